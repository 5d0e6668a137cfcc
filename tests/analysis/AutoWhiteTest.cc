// Automatic white level: a dimmed page with a photograph on it gets its
// white back; pages it must leave alone; its diagnostics stay off standard
// output.
#include <gtest/gtest.h>

#include "analysis/AutoWhite.hh"
#include "image/Colorspace.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

// A white 300 dpi page with text and a 380 x 480 "photograph" (mid-gray
// and white squares), every level times `dim`.
Image photoPage(double dim, int resolution = 300) {
  const std::string file = scratchFile("photo-page.ppm");
  const std::string cmd =
      std::string(kConvert) +
      " -size 1200x1500 xc:white -font DejaVu-Sans -pointsize 12 -fill black"
      " -annotate +100+120 'Holiday pictures, summer 2024' \\( -size 380x480 pattern:checkerboard"
      " -fill '#969696' -opaque '#666666' -fill white -opaque '#999999' \\) -geometry +400+500"
      " -composite -evaluate multiply " +
      std::to_string(dim) + " -depth 8 -type truecolor " + file;
  Image page;
  if (runCommand(cmd) != 0 || !readPNM(file, page))
    return Image();
  page.xres = page.yres = resolution;
  return page;
}

}  // namespace

TEST(AutoWhite, BringsADimmedPageBackToWhite) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  const Image original = photoPage(1.0);
  ASSERT_GT(original.width, 0);
  for (const char* type : {"rgb8", "gray8", "rgb16", "rgba8"}) {
    SCOPED_TRACE(type);
    Image page = photoPage(0.9);
    ASSERT_GT(page.width, 0);
    colorspaceByName(page, type);
    const unsigned white = page.bps == 16 ? 65535 : 255;
    EXPECT_LT(sampleAt(page, 50, 50), white * 0.95);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    autoWhite(page);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "") << "measured values belong on standard error";
    EXPECT_NE(err.find(" px\n"), std::string::npos) << err;
    EXPECT_TRUE(page.modified);
    const double scale = page.bps == 16 ? 257.0 : 1.0;
    // Paper white (blank corner) and the photo's white squares.
    EXPECT_NEAR(sampleAt(page, 50, 50) / scale, sampleAt(original, 50, 50), 2);
    EXPECT_NEAR(sampleAt(page, 1150, 1450) / scale, sampleAt(original, 1150, 1450), 2);
  }
}

TEST(AutoWhite, PagesItLeavesAlone) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  // Without a resolution, or with an implausible one, the expected box is
  // empty: "best cluster too big" and no change.
  for (int resolution : {0, 20000}) {
    Image page = photoPage(0.9, resolution);
    ASSERT_GT(page.width, 0);
    const std::vector<uint8_t> before = rows(page);
    testing::internal::CaptureStderr();
    autoWhite(page);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "best cluster too big\n");
    EXPECT_EQ(rows(page), before);
  }
  // Black text on white: no mid-tones, no change, nothing printed.
  Image text = makeImage(200, 100, 1, 8, std::vector<uint8_t>(20000, 255));
  for (int x = 20; x < 180; x += 3)
    for (int y = 40; y < 52; ++y)
      setSample(text, x, y, 0, 0);
  text.xres = text.yres = 300;
  const std::vector<uint8_t> textRows = rows(text);
  testing::internal::CaptureStderr();
  autoWhite(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rows(text), textRows);
  // Gray1 stays as it is.
  Image bits = makeRandomImage(64, 64, 1, 1, 2);
  bits.xres = bits.yres = 300;
  const std::vector<uint8_t> bitRows = rows(bits);
  autoWhite(bits);
  EXPECT_EQ(rows(bits), bitRows);
}

TEST(AutoWhite, ObjectAtTheImageEdgeSamplesOnlyTheImage) {
  // A mid-gray object in the corner of a small image: the sample box
  // reaches far outside; only image pixels may count.
  Image page = makeImage(120, 120, 1, 8, std::vector<uint8_t>(14400, 230));
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 70; ++x)
      setSample(page, x, y, 0, (x / 10 + y / 10) % 2 ? 120 : 230);
  page.xres = page.yres = 300;
  testing::internal::CaptureStderr();
  autoWhite(page);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" px\n"), std::string::npos) << err;
  // The paper (230) is the brightest tenth: it becomes white (the level
  // above it maps to 255, so 230 itself to 253).
  EXPECT_GE(sampleAt(page, 110, 110), 253u);
}

}  // namespace lumbo::analysis
