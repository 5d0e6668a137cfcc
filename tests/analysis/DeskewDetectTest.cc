// Page detection on pages rendered from text and turned by known angles, in
// every colour type, plus the fallbacks of small, empty and odd inputs.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include <cmath>
#include <map>
#include <memory>

#include "analysis/DeskewDetect.hh"
#include "image/Colorspace.hh"
#include "image/Flip.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

const double kAngles[] = {-3, -1.5, -0.3, 0.3, 1.5, 3};

// The rendered RGB8 page for an angle, made once per test run.
const Image& renderedPage(double degrees) {
  static std::map<double, std::unique_ptr<Image>> pages;
  auto& slot = pages[degrees];
  if (!slot) {
    slot.reset(new Image);
    const std::string path = renderPage(degrees, "page" + std::to_string(int(degrees * 10)));
    if (path.empty() || !readPNM(path, *slot))
      slot.reset(new Image);
  }
  return *slot;
}

Image pageAs(double degrees, const char* colorType) {
  Image page = renderedPage(degrees);
  if (page.width > 0 && std::string(colorType) != "rgb8")
    colorspaceByName(page, colorType, 127);
  return page;
}

// Where a corner of the unturned page lands: ImageMagick turns about the
// centre, and the border is added evenly, so the page centre is the centre
// of the final image.
struct Corner {
  double x, y;
};
Corner turnedCorner(const Image& image, double degrees, double px, double py) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double dx = px - kPageWidth / 2.0, dy = py - kPageHeight / 2.0;
  return {image.width / 2.0 + c * dx - s * dy, image.height / 2.0 + s * dx + c * dy};
}

const int kStrip = 30;  // rows of pure background at top and bottom

}  // namespace

class RenderedPageDetection : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderedPageDetection, FindsAngleAndCornersOfTurnedPages) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick not installed");
  for (double degrees : kAngles) {
    SCOPED_TRACE("turned by " + std::to_string(degrees));
    Image page = pageAs(degrees, GetParam());
    ASSERT_GT(page.width, 0);
    const DeskewRect r = deskewParameters(page, kStrip, kStrip);
    // A page turned clockwise has a negative angle.
    EXPECT_NEAR(r.angle, -degrees, 0.1);
    const Corner tl = turnedCorner(page, degrees, 0, 0);
    const Corner tr = turnedCorner(page, degrees, kPageWidth, 0);
    EXPECT_NEAR(r.x, tl.x, 3);
    EXPECT_NEAR(r.y, tl.y, 3);
    EXPECT_NEAR(r.x_back, (page.width - 1) - tr.x, 3);
    EXPECT_NEAR(r.y_back, tr.y, 3);
    // Each side is found where a run of hits completes, a pixel or two
    // inside the page.
    EXPECT_NEAR(r.width, kPageWidth, 6);
    EXPECT_NEAR(r.height, kPageHeight, 6);
  }
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, RenderedPageDetection,
                         ::testing::Values("gray8", "rgb8", "gray16", "bw"));

TEST(DeskewDetect, OtherColourTypesFindTheSameAngle) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick not installed");
  for (const char* type : {"rgba8", "rgb16", "gray2", "gray4"}) {
    SCOPED_TRACE(type);
    Image page = pageAs(1.5, type);
    ASSERT_GT(page.width, 0);
    const DeskewRect r = deskewParameters(page, kStrip, kStrip);
    EXPECT_NEAR(r.angle, -1.5, 0.1);
    EXPECT_NEAR(r.width, kPageWidth, 6);
  }
}

TEST(DeskewDetect, MirroredPageGivesBackSideCornerAndNegatedAngle) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick not installed");
  for (double degrees : {-1.5, 3.0}) {
    Image front = pageAs(degrees, "gray8");
    ASSERT_GT(front.width, 0);
    Image back = front;
    back.markModified();
    flipX(back);
    const DeskewRect f = deskewParameters(front, kStrip, kStrip);
    const DeskewRect b = deskewParameters(back, kStrip, kStrip);
    EXPECT_NEAR(b.x_back, f.x, 3);
    EXPECT_NEAR(b.y_back, f.y, 3);
    EXPECT_NEAR(b.angle, -f.angle, 0.05);
  }
}

TEST(DeskewDetect, ReadsOnlyTheImage) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick not installed");
  Image page = pageAs(0.3, "gray8");
  const Image before = page;
  deskewParameters(page, kStrip, kStrip);
  EXPECT_TRUE(samePixels(page, before));
}

// A light page on a uniform mid-gray background, turned by `degrees`.
static Image syntheticPage(int W, int H, double degrees, int background, int margin) {
  Image image = makeImage(W, H, 1, 8);
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = W / 2.0, cy = H / 2.0, hw = W / 2.0 - margin, hh = H / 2.0 - margin;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Back into page coordinates.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double u = c * dx + s * dy, v = -s * dx + c * dy;
      image.pixelData()[size_t(y) * image.stride() + x] =
          uint8_t(std::fabs(u) < hw && std::fabs(v) < hh ? 245 : background);
    }
  return image;
}

TEST(DeskewDetect, OneRowStripsLearnTheBackgroundFromTheirSamples) {
  // A single background row at top and bottom leaves no interquartile
  // band; learning black there would make every background pixel an edge.
  Image page = syntheticPage(400, 500, 2, 120, 60);
  for (auto strips : {std::pair<int, int>{1, 0}, {0, 1}, {1, -1}}) {
    SCOPED_TRACE(std::to_string(strips.first) + "," + std::to_string(strips.second));
    const DeskewRect r = deskewParameters(page, strips.first, strips.second);
    EXPECT_NEAR(r.angle, -2, 0.15);
    EXPECT_NEAR(r.width, 400 - 120, 6);
    if (strips.second >= 0) {
      EXPECT_NEAR(r.height, 500 - 120, 6);
    }
  }
}

TEST(DeskewDetect, WholeColumnModeUsesTheEdgeColumns) {
  Image page = syntheticPage(400, 500, -1, 60, 60);
  const DeskewRect r = deskewParameters(page, 0, 0);
  EXPECT_NEAR(r.angle, 1, 0.15);
  EXPECT_NEAR(r.width, 400 - 120, 4);
}

TEST(DeskewDetect, UnusableInputsGiveTheWholeImage) {
  struct Case {
    const char* what;
    int width, height, top, bottom;
    bool message;
  };
  const Case cases[] = {
      {"strips fill the image", 100, 100, 50, 50, true},
      {"strip larger than the image", 100, 100, 500, -1, true},
      {"negative strip with an oversized one", 100, 100, -400, 120, true},
      {"smaller than 8 x 8", 7, 50, 0, 0, false},
      {"one row", 50, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = makeRandomImage(c.width, c.height, 1, 8, 7);
    ::testing::internal::CaptureStderr();
    const DeskewRect r = deskewParameters(image, c.top, c.bottom);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.x_back, 0);
    EXPECT_EQ(r.y_back, 0);
    EXPECT_EQ(r.angle, 0.f);
    EXPECT_EQ(err.find("Not enough lines to deskew") != std::string::npos, c.message) << err;
  }
}

TEST(DeskewDetect, PagesWithoutDarkerBackgroundKeepTheWholeImage) {
  // Nothing to find, a white page whose text the scans meet first, and a
  // dark page on a light background: no side shows the page brighter than
  // the background, so no rectangle may cut anything away.
  Image plain = makeImage(120, 90, 1, 8);
  std::memset(plain.pixelData(), 200, size_t(plain.stride()) * plain.height);
  Image text = makeImage(400, 500, 1, 8);
  std::memset(text.pixelData(), 250, size_t(text.stride()) * text.height);
  for (int y = 60; y < 440; y += 20)
    for (int x = 40; x < 360; ++x)
      for (int k = 0; k < 4; ++k)
        text.pixelData()[size_t(y + k) * text.stride() + x] = (x / 7) % 3 ? 20 : 250;
  Image inverse = syntheticPage(400, 500, 2, 60, 60);
  for (size_t i = 0; i < size_t(inverse.stride()) * inverse.height; ++i)
    inverse.pixelData()[i] = uint8_t(255 - inverse.pixelData()[i]);
  struct Case {
    const char* what;
    Image* image;
    int top, bottom;
  };
  const Case cases[] = {
      {"no edges", &plain, 0, 0},      {"no edges, strips", &plain, 10, 10},
      {"white page", &text, 16, 16},   {"white page, whole columns", &text, 0, 0},
      {"dark page", &inverse, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DeskewRect r = deskewParameters(*c.image, c.top, c.bottom);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, c.image->width);
    EXPECT_EQ(r.height, c.image->height);
    EXPECT_EQ(r.x_back, 0);
    EXPECT_EQ(r.y_back, 0);
    EXPECT_EQ(r.angle, 0.f);
  }
}

TEST(DeskewDetect, APictureWithoutPageKeepsTheWholeImageInEveryDepth) {
  // A checkerboard of 16-pixel squares at 75 dpi (a lineart scan of a
  // picture, no page in it): the bottom strip crosses a row of squares,
  // so each column learns a background between black and white. Stored in
  // a packed image's own levels, that became black or white, only the
  // other colour departed from it, and the departures looked like a light
  // page's edges: 38 rows and 5 columns were cut away.
  const int W = 236, H = 295, side = 16;
  for (const char* type : {"gray8", "gray4", "gray2", "bw"}) {
    SCOPED_TRACE(type);
    Image board = makeImage(W, H, 1, 8);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        board.pixelData()[size_t(y) * board.stride() + x] =
            (int(x / side) + int(y / side)) % 2 ? 0 : 255;
    board.setResolution(75, 75);
    colorspaceByName(board, type, 127);
    const DeskewRect r = deskewParameters(board, 16, 16);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, W);
    EXPECT_EQ(r.height, H);
    EXPECT_EQ(r.angle, 0.f);
  }
}

TEST(DeskewDetect, LayoutWithoutColourTypeGivesTheWholeImage) {
  Image image = makeRandomImage(40, 30, 2, 8, 3);
  const DeskewRect r = deskewParameters(image, 5, 5);
  EXPECT_EQ(r.width, 40);
  EXPECT_EQ(r.height, 30);
  EXPECT_EQ(r.angle, 0.f);
}

}  // namespace lumbo::analysis
