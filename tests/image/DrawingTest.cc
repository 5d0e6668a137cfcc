// Anti-aliased drawing into images: the pixel format's blend rules, paths
// against ImageMagick's +antialias rendering on every layout, an
// anti-aliased circle against its exact coverage.
#include <gtest/gtest.h>

#include <agg_ellipse.h>
#include <agg_renderer_base.h>
#include <agg_trans_affine.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/Image.hh"
#include "image/ImagePath.hh"
#include "image/agg_pixfmt_image.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// ImageMagick's non-anti-aliased drawing on a black canvas, as gray or RGB.
std::vector<uint8_t> magick(int w, int h, const std::string& draw, bool rgb = false) {
  return pnmSamples(capture(std::string(kConvert) + " -size " + std::to_string(w) + "x" +
                            std::to_string(h) + " xc:black +antialias " + draw + " -depth 8 " +
                            (rgb ? "ppm:-" : "pgm:-") + " 2>/dev/null"));
}

// Whether every bit of pixel (x, y) is set (true), clear (false); -1 mixed.
int pixelBits(Image& img, int x, int y) {
  const int bpp = img.spp * img.bps;
  const uint8_t* row = img.pixelData() + size_t(y) * img.stride();
  int set = 0;
  for (int b = x * bpp; b < (x + 1) * bpp; ++b)
    set += (row[b / 8] >> (7 - b % 8)) & 1;
  return set == bpp ? 1 : set == 0 ? 0 : -1;
}

struct Layout {
  const char* name;
  int spp, bps;
};
const Layout kLayouts[] = {{"gray1", 1, 1},   {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
                           {"gray16", 1, 16}, {"rgb8", 3, 8},  {"rgba8", 4, 8}, {"rgb16", 3, 16}};

// --- the pixel format ----------------------------------------------------------

TEST(ImagePixfmt, BlendRules) {
  {
    Image img = makeImage(1, 1, 4, 8);
    ImagePixfmt pf(img);
    pf.blend_pixel(0, 0, agg::rgba8(200, 100, 50, 128), 255);
    const uint8_t want[4] = {100, 50, 25, 128};
    EXPECT_EQ(0, std::memcmp(img.pixelData(), want, 4));
    pf.blend_pixel(0, 0, agg::rgba8(9, 9, 9, 0), 255);  // transparent: nothing
    EXPECT_EQ(0, std::memcmp(img.pixelData(), want, 4));
  }
  {
    Image img = makeImage(2, 1, 1, 8);
    ImagePixfmt pf(img);
    pf.copy_pixel(0, 0, agg::rgba8(255, 0, 0, 255));
    EXPECT_EQ(img.pixelData()[0], 54);
    pf.blend_pixel(1, 0, agg::rgba8(255, 255, 255, 255), 254);  // alpha 254: blended
    EXPECT_EQ(img.pixelData()[1], (255 * 254) >> 8);
  }
  {
    Image img = makeImage(2, 1, 1, 1);
    ImagePixfmt pf(img);
    pf.copy_pixel(0, 0, agg::rgba8(128, 128, 128, 255));
    pf.copy_pixel(1, 0, agg::rgba8(127, 127, 127, 255));
    EXPECT_EQ(img.pixelData()[0] & 0xC0, 0x80);
  }
  {
    // 16 bits: the colour scaled by 257 and blended in 16 bits.
    Image img = makeImage(2, 1, 3, 16);
    ImagePixfmt pf(img);
    pf.copy_pixel(0, 0, agg::rgba8(255, 128, 0, 255));
    pf.blend_pixel(1, 0, agg::rgba8(255, 255, 255, 128), 255);
    uint16_t px[6];
    std::memcpy(px, img.pixelData(), 12);
    EXPECT_EQ(px[0], 65535);
    EXPECT_EQ(px[1], 128 * 257);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], (65535 * 128) >> 8);
  }
}

TEST(ImagePixfmt, RendererClipsSpans) {
  Image img = makeImage(8, 2, 1, 8);
  ImagePixfmt pf(img);
  agg::renderer_base<ImagePixfmt> ren(pf);
  ren.blend_hline(10, 0, 3, agg::rgba8(255, 255, 255, 255), 255);   // swapped, clipped at 7
  ren.blend_hline(-9, 1, -2, agg::rgba8(255, 255, 255, 255), 255);  // left of the image
  const agg::int8u covers[5] = {10, 20, 30, 40, 50};
  ren.blend_solid_hspan(-2, 1, 5, agg::rgba8(255, 255, 255, 255), covers);
  const uint8_t* p = img.pixelData();
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ(p[x], x >= 3 ? 255 : 0) << x;
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(p[8 + x], (255 * (((covers[x + 2] + 1) * 255) >> 8)) >> 8) << x;
  for (int x = 3; x < 8; ++x)
    EXPECT_EQ(p[8 + x], 0);
}

// --- paths -----------------------------------------------------------------------

// A filled rectangle and an even-odd hole, white on black, on all eight
// layouts: ImageMagick's corner pixels are inclusive, so its 10,10 19,19 is
// our 10,10 to 20,20.
TEST(ImagePathDraw, RectanglesMatchImageMagickOnEveryLayout) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick missing");
  const int w = 40, h = 40;
  const std::vector<uint8_t> rect = magick(w, h, "-fill white -draw 'rectangle 10,10 19,19'");
  const std::vector<uint8_t> hole = magick(
      w, h, "-fill white -draw 'rectangle 4,4 35,35' -fill black -draw 'rectangle 12,12 27,27'");
  ASSERT_EQ(rect.size(), size_t(w * h));
  ASSERT_EQ(hole.size(), size_t(w * h));
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Image a = makeImage(w, h, layout.spp, layout.bps);
    ImagePath p;
    p.setColor(1, 1, 1, 1);
    p.addRect(10, 10, 20, 20);
    p.draw(a, 0);
    EXPECT_TRUE(a.modified);
    Image b = makeImage(w, h, layout.spp, layout.bps);
    ImagePath q;
    q.setColor(1, 1, 1, 1);
    q.addRect(4, 4, 36, 36);
    q.addRect(12, 12, 28, 28);  // same direction: only even-odd leaves a hole
    q.draw(b, 1);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        wrong += pixelBits(a, x, y) != (rect[size_t(y) * w + x] == 255);
        wrong += pixelBits(b, x, y) != (hole[size_t(y) * w + x] == 255);
      }
    EXPECT_EQ(wrong, 0);
  }
  // With the non-zero rule both rectangles fill.
  Image c = makeImage(w, h, 1, 8);
  ImagePath r;
  r.setColor(1, 1, 1, 1);
  r.addRect(4, 4, 36, 36);
  r.addRect(12, 12, 28, 28);
  r.draw(c, 0);
  EXPECT_EQ(c.pixelData()[20 * w + 20], 255);
}

TEST(ImagePathDraw, ColourMatchesImageMagick) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick missing");
  const std::vector<uint8_t> want =
      magick(30, 20, "-fill 'rgb(200,100,50)' -draw 'rectangle 3,2 24,15'", true);
  Image img = makeImage(30, 20, 3, 8, {}, 93);  // padded rows
  ImagePath p;
  p.setColor(200 / 255.0, 100 / 255.0, 50 / 255.0, 1);
  p.addRect(3, 2, 25, 16);
  p.draw(img, 0);
  ASSERT_EQ(want.size(), 30u * 20 * 3);
  for (int y = 0; y < 20; ++y)
    EXPECT_EQ(0, std::memcmp(img.pixelData() + size_t(y) * 93, &want[size_t(y) * 90], 90)) << y;
}

// An anti-aliased white circle on opaque black RGBA against the exact
// coverage of each pixel.
TEST(ImagePathDraw, CircleCoverageWithinOneLevel) {
  const int size = 48;
  const double cx = 23.3, cy = 24.6, radius = 17.2;
  Image img = makeImage(size, size, 4, 8);
  for (int i = 0; i < size * size; ++i)
    img.pixelData()[4 * i + 3] = 255;  // opaque black
  ImagePath p;
  p.setColor(1, 1, 1, 1);
  agg::ellipse circle(cx, cy, radius, radius, 1024);
  p.path().concat_path(circle);
  p.draw(img, 0);
  int worst = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Area inside the circle by integration across the pixel.
      const int steps = 512;
      double area = 0;
      for (int s = 0; s < steps; ++s) {
        const double px = x + (s + 0.5) / steps, dx = px - cx;
        if (std::abs(dx) >= radius)
          continue;
        const double half = std::sqrt(radius * radius - dx * dx);
        area += std::max(0.0, std::min(y + 1.0, cy + half) - std::max(double(y), cy - half));
      }
      area /= steps;
      const int want = int(std::lround(area * 255));
      const uint8_t* px = img.pixelData() + 4 * (size_t(y) * size + x);
      worst = std::max(worst, std::abs(px[0] - want));
      EXPECT_EQ(px[0], px[2]);
      EXPECT_EQ(px[3], 255);
    }
  EXPECT_LE(worst, 1);
}

TEST(ImagePathDraw, DashPairsAndOddValue) {
  auto drawLine = [](const std::vector<double>& dashes) {
    Image img = makeImage(40, 5, 1, 8);
    ImagePath p;
    p.setColor(1, 1, 1, 1);
    p.setLineWidth(2);
    p.moveTo(0, 2.5);
    p.lineTo(40, 2.5);
    if (!dashes.empty())
      p.setLineDash(dashes, 0);
    p.draw(img, kImagePathStroke);
    return bufferBytes(img);
  };
  const std::vector<uint8_t> pair = drawLine({4, 2});
  EXPECT_EQ(drawLine({4, 2, 1}), pair);
  EXPECT_NE(drawLine({}), pair);
  // Row 2, the line's middle: 4 on, 2 off.
  EXPECT_EQ(pair[80 + 1], 255);
  EXPECT_EQ(pair[80 + 5], 0);
  EXPECT_EQ(pair[80 + 7], 255);
  // A pattern without length strokes solid instead of never advancing.
  EXPECT_EQ(drawLine({0, 0}), drawLine({}));
  EXPECT_EQ(drawLine({-1, 3}), drawLine({}));
}

TEST(DrawRectangle, SignedClippedAndEmpty) {
  Image img = makeImage(20, 10, 1, 8);
  const std::vector<uint8_t> blank = bufferBytes(img);
  drawRectangle({5, 5, 0, 4}, img, 255, 255, 255);
  drawRectangle({4000000000u, 1, 5, 5}, img, 255, 255, 255);
  EXPECT_EQ(bufferBytes(img), blank);
  // Far wider than the image: the right edge stays out of view.
  drawRectangle({5, 2, 4000000000u, 5}, img, 255, 255, 255);
  const uint8_t* p = img.pixelData();
  EXPECT_GT(p[2 * 20 + 10], 0);  // top edge
  EXPECT_GT(p[4 * 20 + 5], 0);   // left edge
  EXPECT_EQ(p[4 * 20 + 19], 0);  // no right edge at the border
  EXPECT_EQ(p[4 * 20 + 10], 0);  // inside
  // An ordinary outline is symmetric about its centre.
  Image sym = makeImage(12, 12, 1, 8);
  drawRectangle({2, 3, 8, 6}, sym, 255, 255, 255);
  const uint8_t* s = sym.pixelData();
  // Edges on x = 2 and 9, y = 3 and 8 each cover half of two pixels.
  for (int y = 0; y <= 10; ++y)
    for (int x = 0; x <= 10; ++x)
      EXPECT_EQ(s[y * 12 + x], s[(10 - y) * 12 + (10 - x)]) << x << "," << y;
  EXPECT_EQ(s[2 * 12 + 5], 127);  // top edge, y 2.5 to 3.5
  EXPECT_EQ(s[3 * 12 + 5], 127);
  EXPECT_EQ(s[3 * 12 + 2], 191);  // corner: three quarters
  EXPECT_EQ(s[5 * 12 + 5], 0);
}

}  // namespace

}  // namespace lumbo
