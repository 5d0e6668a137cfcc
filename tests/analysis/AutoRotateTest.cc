// Orientation and skew of text pages against tesseract's orientation
// detection and the angles the pages were turned by.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "analysis/AutoRotate.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

constexpr const char* kTesseract = "/usr/bin/tesseract";
constexpr const char* kZint = "/usr/bin/zint";

// tesseract's "Rotate:" answer: the clockwise turn that makes the page
// upright, as autoRotate reports it; -1 when it gives none (too little
// text). One thread: its worker threads spin for a long time on a busy
// machine.
int tesseractTurn(const std::string& file) {
  const std::string out =
      capture("OMP_THREAD_LIMIT=1 " + std::string(kTesseract) + " " + file + " - --psm 0 2>&1");
  const size_t at = out.find("Rotate: ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
}

}  // namespace

// The table of text_pages.py: serif, sans-serif and monospaced text, dense,
// sparse and cut out, from 150 to 600 dpi, turned by every quarter turn and
// up to 2.5 degrees; pictures and a lone barcode, upright and on their
// side, which have no text lines and are never turned. autoRotate gives
// each page's true turn and skew, so it agrees with tesseract at least as
// often as tesseract is right.
TEST(AutoRotate, OrientationTableAgainstTesseract) {
  LUMBO_REQUIRE_TOOLS(kConvert, kPython, kTesseract, kZint);
  const std::string dir = scratchFile("pages");
  ASSERT_EQ(runCommand("mkdir -p " + dir), 0);
  int status = 0;
  const std::string list = capture(std::string(kPython) + " " + TEXT_PAGES + " " + dir, &status);
  ASSERT_EQ(status, 0) << list;
  std::istringstream lines(list);
  std::string file, skewText, kind;
  int dpi = 0, turn = 0, pages = 0, tesseractRight = 0, agreeing = 0;
  while (lines >> file >> dpi >> turn >> skewText >> kind) {
    SCOPED_TRACE(file + " turned " + std::to_string(turn));
    Image page;
    ASSERT_TRUE(readPNM(file, page));
    page.setResolution(dpi, dpi);
    const std::vector<uint8_t> before = rows(page);
    float skew = std::nanf("");
    const int angle = autoRotate(page, &skew);
    EXPECT_EQ(rows(page), before) << "the image is not changed";
    ++pages;
    if (kind != "text") {
      EXPECT_EQ(angle, 0) << "no text lines: left as it lies";
      EXPECT_TRUE(std::isnan(skew));
      continue;
    }
    const int truth = (360 - turn) % 360;
    EXPECT_EQ(angle, truth);
    // ImageMagick turns clockwise; a clockwise skew is reported negative.
    EXPECT_NEAR(skew, -std::stod(skewText), 0.2);
    const int tesseract = tesseractTurn(file);
    tesseractRight += tesseract == truth;
    agreeing += tesseract == angle;
  }
  EXPECT_EQ(pages, 15);
  EXPECT_GE(agreeing, tesseractRight);
}

TEST(AutoRotate, BlankPagesAndOddInputs) {
  // A blank page: 0 and the skew untouched.
  Image blank = makeImage(300, 200, 1, 8, std::vector<uint8_t>(60000, 255));
  float skew = 42;
  EXPECT_EQ(autoRotate(blank, &skew), 0);
  EXPECT_EQ(skew, 42);
  // Noise, bilevel and tiny images give an answer without a crash.
  for (const auto& l : {std::make_pair(1, 1), std::make_pair(3, 16), std::make_pair(4, 8)}) {
    Image noise = makeRandomImage(97, 61, l.first, l.second, 5);
    const int a = autoRotate(noise, nullptr);
    EXPECT_TRUE(a == 0 || a == 90 || a == 180 || a == 270);
  }
  Image tiny = makeImage(1, 1, 1, 8, {0});
  EXPECT_EQ(autoRotate(tiny, &skew), 0);
  Image empty;
  EXPECT_EQ(autoRotate(empty, &skew), 0);
}

}  // namespace lumbo::analysis
