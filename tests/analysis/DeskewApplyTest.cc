// Cutting the page out: the three methods chosen by the angle, the back
// side, the background of uncovered pixels, refusals, and the straightened
// page measured by ImageMagick.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include <cmath>
#include <memory>

#include "analysis/DeskewApply.hh"
#include "analysis/DeskewDetect.hh"
#include "image/Colorspace.hh"
#include "image/Rotate.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

// The horizontal shear cut-out written out plainly: output row j is source
// row y + j starting at column x + t (y + j), interpolated in 1/256 steps,
// white outside.
Image expectedShear(const Image& source, int x, int y, int w, int h, double degrees) {
  Image out = makeImage(w, h, 1, 8);
  const double t = std::tan(degrees * M_PI / 180);
  const int W = source.width, H = source.height;
  const int Ws = int(W + std::fabs(t) * H);
  const int shift = t > 0 ? int(t * H) : 0;
  const int off = t > 0 ? W - Ws : 0;
  for (int j = 0; j < h; ++j) {
    const int sy = y + j;
    const double fx = off + sy * t + (x + shift);
    const int ix = int(std::floor(fx + 0.0001));
    const int f = int((fx - ix) * 256);
    for (int i = 0; i < w; ++i) {
      auto at = [&](int sx) -> int {
        return sx >= 0 && sx < W && sy >= 0 && sy < H ? int(sampleAt(source, sx, sy)) : 255;
      };
      const int v = sy < 0 || sy >= H ? 255 : (at(ix + i) * (256 - f) + at(ix + i + 1) * f) / 256;
      out.pixelData()[size_t(j) * out.stride() + i] = uint8_t(v);
    }
  }
  return out;
}

Image plainCrop(const Image& source, int x, int y, int w, int h) {
  Image out = makeImage(w, h, source.spp, source.bps);
  for (int j = 0; j < h; ++j)
    std::memcpy(out.pixelData() + size_t(j) * out.stride(),
                source.pixelData() + size_t(y + j) * source.stride() +
                    size_t(x) * source.spp * source.bps / 8,
                size_t(w) * source.spp * source.bps / 8);
  return out;
}

}  // namespace

TEST(DeskewApply, AngleChoosesCopyShearOrRotation) {
  Image source = makeRandomImage(60, 50, 1, 8, 11);
  const int x = 7, y = 5, w = 40, h = 30;
  const Image::iterator white = whiteBackground(source);
  struct Case {
    float angle;
    const char* method;
  };
  // The bounds compare in float: 0.05f and 0.1f belong to the lower range.
  const Case cases[] = {{0.05f, "copy"},   {-0.05f, "copy"}, {0.0501f, "shear"},
                        {0.1f, "shear"},   {-0.1f, "shear"}, {0.1001f, "rotate"},
                        {-0.3f, "rotate"}, {2.5f, "rotate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle));
    DeskewRect rect;
    rect.x = x;
    rect.y = y;
    rect.width = w;
    rect.height = h;
    rect.angle = c.angle;
    std::unique_ptr<Image> out(deskew(source, rect, false));
    ASSERT_TRUE(out);
    const std::string method = c.method;
    if (method == "copy") {
      EXPECT_TRUE(samePixels(*out, plainCrop(source, x, y, w, h)));
    } else if (method == "shear") {
      EXPECT_TRUE(samePixels(*out, expectedShear(source, x, y, w, h, c.angle)));
    } else {
      std::unique_ptr<Image> turned(copyCropRotate(source, x, y, w, h, c.angle, white));
      EXPECT_TRUE(samePixels(*out, *turned));
    }
    EXPECT_TRUE(out->modified);
  }
}

TEST(DeskewApply, BackSideUsesMirroredCornerAndNegatedAngle) {
  Image source = makeRandomImage(60, 50, 1, 8, 12);
  DeskewRect rect;
  rect.x = 1;
  rect.y = 2;
  rect.x_back = 9;
  rect.y_back = 4;
  rect.width = 30;
  rect.height = 20;
  rect.angle = 0.07f;
  std::unique_ptr<Image> out(deskew(source, rect, true));
  ASSERT_TRUE(out);
  // Negative angle: no shift added.
  EXPECT_TRUE(samePixels(*out, expectedShear(source, 9, 4, 30, 20, -0.07f)));

  rect.angle = -2;
  out.reset(deskew(source, rect, true));
  std::unique_ptr<Image> turned(copyCropRotate(source, 9, 4, 30, 20, 2, whiteBackground(source)));
  EXPECT_TRUE(samePixels(*out, *turned));
}

TEST(DeskewApply, UncoveredPixelsAreOpaqueFullScaleWhite) {
  struct Layout {
    int spp, bps;
    uint32_t white;
  };
  const Layout layouts[] = {{1, 1, 1},      {1, 2, 3},   {1, 4, 15},     {1, 8, 255},
                            {1, 16, 65535}, {3, 8, 255}, {3, 16, 65535}, {4, 8, 255}};
  for (const Layout& l : layouts) {
    for (float angle : {0.f, 0.08f, 1.f}) {
      SCOPED_TRACE(std::to_string(l.spp) + "x" + std::to_string(l.bps) + " angle " +
                   std::to_string(angle));
      Image source = makeImage(20, 16, l.spp, l.bps);  // all zero
      DeskewRect rect;
      rect.x = 10;
      rect.y = -4;
      rect.width = 24;
      rect.height = 30;
      rect.angle = angle;
      std::unique_ptr<Image> out(deskew(source, rect, false));
      ASSERT_TRUE(out);
      ASSERT_EQ(out->width, 24);
      ASSERT_EQ(out->height, 30);
      ASSERT_EQ(out->spp, l.spp);
      ASSERT_EQ(out->bps, l.bps);
      // Far right and bottom lie outside the source.
      for (int c = 0; c < l.spp; ++c) {
        EXPECT_EQ(sampleAt(*out, 23, 29, c), l.white);
        EXPECT_EQ(sampleAt(*out, 20, 10, c), l.white);
      }
      // Inside: the black source (bilinear from black stays black).
      EXPECT_EQ(sampleAt(*out, 2, 8, 0), 0u);
    }
  }
}

TEST(DeskewApply, InvalidAndOversizedRectangles) {
  Image source = makeRandomImage(30, 20, 3, 8, 5);
  DeskewRect rect;
  rect.width = 0;
  rect.height = 12;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<Image> out(deskew(source, rect, false));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("deskew: invalid size: 0 12"),
            std::string::npos);
  ASSERT_TRUE(out);
  EXPECT_TRUE(samePixels(*out, source));

  // Script-given sizes beyond 4 x the source are refused, not allocated.
  for (auto size : {std::pair<int, int>{121, 20}, {30, 81}, {2000000000, 2000000000}}) {
    rect.width = size.first;
    rect.height = size.second;
    rect.angle = 3;
    ::testing::internal::CaptureStderr();
    out.reset(deskew(source, rect, false));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out);
  }
  rect.width = 120;
  rect.height = 80;
  out.reset(deskew(source, rect, false));
  EXPECT_TRUE(out);

  Image twoSamples = makeRandomImage(30, 20, 2, 8, 6);
  rect.width = 10;
  rect.height = 10;
  ::testing::internal::CaptureStderr();
  out.reset(deskew(twoSamples, rect, false));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(out);
  EXPECT_FALSE(deskewInPlace(twoSamples, 2, 2));
  EXPECT_EQ(twoSamples.width, 30);
}

TEST(DeskewApply, ShearCropRefusesSteepAnglesAndKeepsTheSize) {
  Image source = makeRandomImage(30, 20, 4, 8, 8);
  const Image::iterator white = whiteBackground(source);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<Image> out(shearCrop(source, 2, 3, 17, 11, white, 91, 0));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("shaer: angle too high"),
            std::string::npos);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 17);
  EXPECT_EQ(out->height, 11);
  EXPECT_TRUE(samePixels(*out, plainCrop(source, 2, 3, 17, 11)));  // angle 0: a plain copy

  Image gray = makeRandomImage(30, 20, 1, 8, 9);
  Image sheared = gray;
  shear(sheared, whiteBackground(gray), 10, 0);
  EXPECT_EQ(sheared.width, int(30 + std::tan(10 * M_PI / 180) * 20));
  EXPECT_EQ(sheared.height, 20);
  std::unique_ptr<Image> crop(
      shearCrop(gray, 0, 0, sheared.width, 20, whiteBackground(gray), 10, 0));
  EXPECT_TRUE(samePixels(sheared, *crop));
}

TEST(DeskewApply, StraightenedPagesMeasureStraightInImageMagick) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick not installed");
  for (double degrees : {-3.0, -0.3, 1.5}) {
    SCOPED_TRACE(degrees);
    const std::string path = renderPage(degrees, "straighten" + std::to_string(int(degrees * 10)));
    Image page;
    ASSERT_TRUE(readPNM(path, page));
    colorspaceByName(page, "gray8", 127);
    ASSERT_TRUE(deskewInPlace(page, 30, 30));
    EXPECT_NEAR(page.width, kPageWidth, 6);
    EXPECT_NEAR(page.height, kPageHeight, 6);
    const std::string out = scratchFile("straight.pgm");
    writePNM(page, out);
    const std::string measured =
        capture(std::string(kConvert) + " " + out + " -deskew 40% -format '%[deskew:angle]' info:");
    ASSERT_FALSE(measured.empty());
    EXPECT_LE(std::fabs(std::stod(measured)), 0.15) << measured;
  }
}

TEST(DeskewApply, TinyAngleEqualsImageMagickCrop) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert) && haveTool(kCompare), "ImageMagick not installed");
  const std::string path = renderPage(0, "flat");
  Image page;
  ASSERT_TRUE(readPNM(path, page));
  DeskewRect rect = deskewParameters(page, 30, 30);
  rect.angle = 0.03f;
  std::unique_ptr<Image> cut(deskew(page, rect, false));
  ASSERT_TRUE(cut);
  const std::string ours = scratchFile("cut.ppm"), theirs = scratchFile("imcrop.ppm");
  writePNM(*cut, ours);
  std::ostringstream cmd;
  cmd << kConvert << " " << path << " -crop " << rect.width << "x" << rect.height << "+" << rect.x
      << "+" << rect.y << " +repage " << theirs;
  int status = 0;
  capture(cmd.str(), &status);
  ASSERT_EQ(status, 0);
  const std::string ae =
      capture(std::string(kCompare) + " -metric AE " + ours + " " + theirs + " null: 2>&1");
  EXPECT_EQ(ae, "0") << ae;
}

}  // namespace lumbo::analysis
