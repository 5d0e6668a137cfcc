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

// tesseract's "Rotate:" answer: the clockwise turn that makes the page
// upright, as autoRotate reports it. One thread: its worker threads spin
// for a long time on a busy machine.
int tesseractTurn(const std::string& file) {
  const std::string out =
      capture("OMP_THREAD_LIMIT=1 " + std::string(kTesseract) + " " + file + " - --psm 0 2>&1");
  const size_t at = out.find("Rotate: ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
}

}  // namespace

// Twelve A4 pages at 200 dpi, every quarter turn three times, skews up to 3
// degrees. 200 dpi is the lowest resolution the detector scales for: below
// it the character size limits stay at their 200 dpi values, and at 150 dpi
// the upside-down votes of small sans-serif text come out nearly even, so
// the answer there depends on the noise.
TEST(AutoRotate, AgreesWithTesseractAndFindsTheSkew) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  LUMBO_REQUIRE_TOOLS(kPython);
  LUMBO_REQUIRE_TOOLS(kTesseract);
  const std::string dir = scratchFile("pages");
  ASSERT_EQ(runCommand("mkdir -p " + dir), 0);
  int status = 0;
  const std::string list =
      capture(std::string(kPython) + " " + TEXT_PAGES + " " + dir + " 200 12", &status);
  ASSERT_EQ(status, 0) << list;
  std::istringstream lines(list);
  std::string file;
  int turn = 0, pages = 0, skews = 0;
  double skewDegrees = 0;
  while (lines >> file >> turn >> skewDegrees) {
    SCOPED_TRACE(file + " turned " + std::to_string(turn));
    Image page;
    ASSERT_TRUE(readPNM(file, page));
    const std::vector<uint8_t> before = rows(page);
    float skew = std::nanf("");
    const int angle = autoRotate(page, &skew);
    EXPECT_EQ(angle, tesseractTurn(file));
    EXPECT_EQ(angle, (360 - turn) % 360);
    EXPECT_EQ(rows(page), before) << "the image is not changed";
    if (!std::isnan(skew)) {
      // ImageMagick turns clockwise; a clockwise skew is reported negative.
      EXPECT_NEAR(skew, -skewDegrees, 0.25);
      ++skews;
    }
    ++pages;
  }
  EXPECT_EQ(pages, 12);
  EXPECT_GE(skews, 9);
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
