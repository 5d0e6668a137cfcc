// Rotation by any angle, quarter turns of larger bilevel images, refused
// depths, backgrounds and turned-rectangle extraction.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/Flip.hh"
#include "image/Rotate.hh"
#include "tests/image/GeometryTestSupport.hh"

namespace lumbo {

using namespace geometry_test;

namespace {

// A colour value (not tied to a position) of the given layout.
Image::iterator colourOf(Image& layoutOf, double r, double g, double b) {
  Image::iterator colour = layoutOf.begin();
  colour.setRGB(r, g, b);
  colour.A = 255;  // opaque where the layout has alpha
  return colour;
}

TEST(Rotate, FreeAngleStaysCloseToImageMagickOnASmoothImage) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/convert"), "ImageMagick not installed");
  TempDir dir;
  for (const Layout& layout : {allLayouts()[3], allLayouts()[5]}) {
    Image image = makeSmoothImage(160, 120, layout.spp, layout.bps);
    const std::string in = dir.file("in.pam"), out = dir.file("out.pam");
    writePam(image, in);
    ASSERT_TRUE(run("/usr/bin/convert " + in + " -virtual-pixel white -distort SRT 37 " + out));
    const Samples reference = readPnm(out);
    Image turned = image;
    rotate(turned, 37, colourOf(image, 1, 1, 1));
    const Samples ours = samplesOf(turned);
    ASSERT_EQ(ours.width, reference.width);
    ASSERT_EQ(ours.height, reference.height);
    // Interior only: the corners are background in both, but edges differ
    // by how each treats the border.
    std::vector<double> a, b;
    for (int y = 30; y < 90; ++y)
      for (int x = 40; x < 120; ++x)
        for (int ch = 0; ch < layout.spp; ++ch) {
          const size_t i = (size_t(y) * ours.width + x) * layout.spp + ch;
          a.push_back(ours.v[i]);
          b.push_back(reference.v[i]);
        }
    EXPECT_GT(psnr(a, b, 255), 30.0) << layout.name;
  }
}

// A background colour in the image's own unit, exact through the typed
// accumulators: full or zero colour channels, any gray level.
Image::iterator exactBackground(Image& image, std::string& channels) {
  Image::iterator colour = image.begin();
  const uint32_t full = image.bps == 16 ? 65535 : 255;
  colour.R = image.spp >= 3 ? int32_t(full) : int32_t(full * 3 / 5);  // also L
  colour.G = 0;
  colour.B = int32_t(full);
  colour.A = 255;
  channels.clear();
  const int32_t values[] = {colour.R, colour.G, colour.B, colour.A};
  for (int ch = 0; ch < image.spp; ++ch)
    channels += " " + std::to_string(values[ch]);
  return colour;
}

TEST(Rotate, FreeAngleEqualsTranscription) {
  LUMBO_REQUIRE_ORACLE(run("/usr/bin/python3 -c 'import numpy'"), "no numpy");
  Oracle oracle;
  std::vector<Samples> ours;
  std::vector<std::string> names;
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(23, 17, layout.spp, layout.bps, 31);
    for (double angle : {37.0, 3.5, 200.25, -45.0}) {
      std::string channels;
      const Image::iterator background = exactBackground(image, channels);
      Image turned = image;
      rotate(turned, angle, background);
      ours.push_back(samplesOf(turned));
      oracle.add(image, "rotate", 23, 17, std::to_string(foldAngle(angle)) + channels);
      names.push_back(std::string(layout.name) + " " + std::to_string(angle));
    }
  }
  ASSERT_TRUE(oracle.run());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(ours[i], oracle.result(i)) << names[i];
}

TEST(CopyCropRotate, EqualsTranscription) {
  LUMBO_REQUIRE_ORACLE(run("/usr/bin/python3 -c 'import numpy'"), "no numpy");
  Oracle oracle;
  std::vector<Samples> ours;
  std::vector<std::string> names;
  // The small cases on a 25 x 19 image; the large ones on 120 x 90, whose
  // rows are long enough for the eight-pixel steps of gray8 and rgb8 (rows
  // read side by side at small angles, gathered at large ones), part of
  // them outside the image and reaching its last row and column.
  const struct {
    int x, y, w, h;
    double angle;
    bool large;
  } cases[] = {{3, 2, 15, 11, 30, false},   {10, 12, 14, 9, 3.5, false},
               {20, 5, 12, 12, 123, false}, {-4, -3, 9, 30, -10, false},
               {-3, 2, 118, 85, 1.5, true}, {4, 6, 116, 84, -0.7, true},
               {60, -20, 90, 70, 45, true}, {0, 0, 120, 90, 0.3, true}};
  for (const Layout& layout : allLayouts()) {
    for (const auto& c : cases) {
      Image image = c.large ? makeRandomImage(120, 90, layout.spp, layout.bps, 41)
                            : makeRandomImage(25, 19, layout.spp, layout.bps, 37);
      std::string channels;
      const Image::iterator background = exactBackground(image, channels);
      std::unique_ptr<Image> cut(
          copyCropRotate(image, c.x, c.y, unsigned(c.w), unsigned(c.h), c.angle, background));
      ours.push_back(samplesOf(*cut));
      oracle.add(image, "croprotate", c.w, c.h,
                 std::to_string(c.x) + " " + std::to_string(c.y) + " " +
                     std::to_string(foldAngle(c.angle)) + channels);
      names.push_back(std::string(layout.name) + " " + std::to_string(c.angle));
    }
  }
  ASSERT_TRUE(oracle.run());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(ours[i], oracle.result(i)) << names[i];
}

TEST(Rotate, FortyFiveDegreesKeepsSizeCentreAndFillsCorners) {
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(21, 15, layout.spp, layout.bps, 5);
    Image::iterator white = colourOf(image, 1, 1, 1);
    Image turned = image;
    rotate(turned, 45, white);
    ASSERT_EQ(turned.width, 21);
    ASSERT_EQ(turned.height, 15);
    const uint32_t full = layout.bps == 16 ? 65535 : (1u << layout.bps) - 1;
    for (int ch = 0; ch < layout.spp; ++ch) {
      EXPECT_EQ(sampleAt(turned, 10, 7, ch), sampleAt(image, 10, 7, ch)) << layout.name;
      for (auto corner : {std::pair<int, int>{0, 0}, {20, 0}, {0, 14}, {20, 14}})
        EXPECT_EQ(sampleAt(turned, corner.first, corner.second, ch), full)
            << layout.name << " corner " << corner.first << "," << corner.second;
    }
    EXPECT_TRUE(turned.modified);
  }
}

TEST(Rotate, OneColourStaysOneColourInsideTheFrame) {
  Image image;
  image.spp = 3;
  image.bps = 8;
  image.resize(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      setSample(image, x, y, 0, 10);
      setSample(image, x, y, 1, 200);
      setSample(image, x, y, 2, 77);
    }
  rotate(image, 30, colourOf(image, 1, 1, 1));
  int inside = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const uint32_t r = sampleAt(image, x, y, 0), g = sampleAt(image, x, y, 1),
                     b = sampleAt(image, x, y, 2);
      const bool background = r == 255 && g == 255 && b == 255;
      const bool colour = r == 10 && g == 200 && b == 77;
      EXPECT_TRUE(background || colour) << x << "," << y << ": " << r << " " << g << " " << b;
      inside += colour;
    }
  EXPECT_GT(inside, 300);
}

TEST(Rotate, NotANumberFillsWithTheBackground) {
  Image image = makeRandomImage(7, 5, 1, 8, 1);
  Image::iterator grey = image.begin();
  grey.L = 99;
  rotate(image, NAN, grey);
  for (uint32_t v : samplesOf(image).v)
    EXPECT_EQ(v, 99u);
}

TEST(Rotate, BackgroundIsClampedToTheSampleRange) {
  // A 16-bit level given to an 8-bit or packed image fills with white,
  // never with its low bits.
  Image deep;
  deep.spp = 1;
  deep.bps = 16;
  deep.resize(1, 1);
  Image::iterator bright = deep.begin();
  bright.L = 300;  // low 8 bits: 44
  for (int bps : {8, 4, 2, 1}) {
    Image image = makeRandomImage(9, 9, 1, bps, 2);
    rotate(image, 45, bright);
    EXPECT_EQ(sampleAt(image, 0, 0), (1u << bps) - 1) << bps << " bits";
  }
}

TEST(Rotate, HalfTurnOfAnUnsupportedDepthChangesNothing) {
  Image image = makeRandomImage(5, 4, 4, 16, 3);  // 64-bit pixels
  const Samples before = samplesOf(image);
  image.modified = false;
  ::testing::internal::CaptureStderr();
  const Image::iterator background;  // never read for a half turn
  rotate(image, 180, background);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "flipX: unsupported depth.\n");
  EXPECT_EQ(samplesOf(image), before);
  EXPECT_FALSE(image.modified);

  ::testing::internal::CaptureStderr();
  flipX(image);
  rot90(image, 90);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "flipX: unsupported depth.\nrot90: unsupported depth. spp: 4, bpp:16\n");
  EXPECT_EQ(samplesOf(image), before);
  EXPECT_FALSE(image.modified);
}

TEST(Rot90, BilevelImagesOfManySizesMoveEveryPixel) {
  const std::pair<int, int> sizes[] = {{10, 8},  {8, 10}, {5, 3},  {1, 1},
                                       {37, 29}, {64, 8}, {9, 17}, {100, 3}};
  for (const auto& size : sizes) {
    for (unsigned extra : {0u, 2u}) {
      const int W = size.first, H = size.second;
      Image image = makeRandomImage(W, H, 1, 1, unsigned(W * 31 + H), 0);
      if (extra) {
        Image padded = makeRandomImage(W, H, 1, 1, 1, image.stride() + extra);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            setSample(padded, x, y, 0, sampleAt(image, x, y));
        image = padded;
      }
      for (int angle : {90, 270}) {
        Image turned = image;
        rot90(turned, angle);
        ASSERT_EQ(turned.width, H);
        ASSERT_EQ(turned.height, W);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const int tx = angle == 90 ? H - 1 - y : y;
            const int ty = angle == 90 ? x : W - 1 - x;
            ASSERT_EQ(sampleAt(turned, tx, ty), sampleAt(image, x, y))
                << W << "x" << H << " angle " << angle << " at " << x << "," << y;
          }
        // Bits after the last pixel of each row are clear.
        const unsigned tail = unsigned(H % 8);
        for (int r = 0; r < W && tail; ++r) {
          const uint8_t last =
              turned.pixelData()[size_t(r) * turned.stride() + turned.stride() - 1];
          ASSERT_EQ(last & (0xFF >> tail), 0);
        }
      }
    }
  }
}

TEST(Rot90, SwapsResolution) {
  Image image = makeRandomImage(4, 3, 3, 8, 1);
  image.setResolution(300, 150);
  image.metaModified = false;
  rot90(image, 90);
  EXPECT_EQ(image.xres, 150);
  EXPECT_EQ(image.yres, 300);
  EXPECT_TRUE(image.metaModified);
  image.setResolution(200, 200);
  image.metaModified = false;
  rot90(image, 270);
  EXPECT_FALSE(image.metaModified);
}

TEST(FoldAngle, KeepsTheRangeZeroToThreeSixty) {
  EXPECT_EQ(foldAngle(-90), 270);
  EXPECT_EQ(foldAngle(450), 90);
  EXPECT_EQ(foldAngle(-360), 0);
  EXPECT_EQ(foldAngle(-1e-20), 0);
  EXPECT_TRUE(std::isnan(foldAngle(NAN)));
}

// --- turned rectangles -------------------------------------------------------

TEST(CopyCropRotate, PastTheEdgeIsBackground) {
  Image image = makeRandomImage(20, 10, 3, 8, 4);
  std::unique_ptr<Image> cut(copyCropRotate(image, 15, 2, 10, 5, 0, colourOf(image, 1, 1, 1)));
  ASSERT_EQ(cut->width, 10);
  ASSERT_EQ(cut->height, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(sampleAt(*cut, x, y, ch), x < 5 ? sampleAt(image, 15 + x, 2 + y, ch) : 255u);
  EXPECT_TRUE(cut->modified);
  EXPECT_EQ(cut->attachedCodec(), nullptr);
}

TEST(CopyCropRotate, EveryLayoutGivesTheAskedSize) {
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(50, 60, layout.spp, layout.bps, 4);
    image.setResolution(300, 200);
    std::unique_ptr<Image> cut(copyCropRotate(image, 5, 6, 30, 40, 12.5, image.begin()));
    EXPECT_EQ(cut->width, 30) << layout.name;
    EXPECT_EQ(cut->height, 40) << layout.name;
    EXPECT_EQ(cut->spp, layout.spp);
    EXPECT_EQ(cut->bps, layout.bps);
    EXPECT_EQ(cut->xres, 300);
    EXPECT_FALSE(cut->metaModified);
  }
  // A layout without a member still gives an image of the asked size.
  Image odd = makeRandomImage(6, 6, 2, 4, 1);
  std::unique_ptr<Image> cut(copyCropRotate(odd, 0, 0, 3, 2, 10, odd.begin()));
  EXPECT_EQ(cut->width, 3);
  EXPECT_EQ(cut->height, 2);
}

TEST(CopyCropRotateNearest, PositionsJustBelowZeroLandOnTheFirstRow) {
  Image image = makeRandomImage(10, 10, 1, 8, 6);
  Image::iterator black = colourOf(image, 0, 0, 0);
  // Turned by 5 degrees at (0, 0), the first row runs to sy = -s * i < 0:
  // -0.087 at i = 1, still truncated to row 0.
  std::unique_ptr<Image> nearest(copyCropRotateNearest(image, 0, 0, 5, 1, 5, black));
  for (int i = 0; i < 5; ++i) {
    const float s = float(std::sin(5 / 180.0 * 3.141592653589793));
    const float c = float(std::cos(5 / 180.0 * 3.141592653589793));
    const float sx = c * float(i), sy = -s * float(i);
    ASSERT_GT(sy, -1.f);
    EXPECT_EQ(sampleAt(*nearest, i, 0), sampleAt(image, int(sx), 0)) << i;
  }
  // The interpolating twin treats those positions as outside.
  std::unique_ptr<Image> smooth(copyCropRotate(image, 0, 0, 5, 1, 5, black));
  EXPECT_EQ(sampleAt(*smooth, 1, 0), 0u);
}

TEST(CopyCropRotate, NinetyDegreesReadsAColumnUpwards) {
  Image image = makeRandomImage(10, 10, 1, 8, 8);
  std::unique_ptr<Image> cut(copyCropRotate(image, 0, 9, 10, 10, 90, image.begin()));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(sampleAt(*cut, i, 0), sampleAt(image, 0, 9 - i)) << i;
}

}  // namespace

// Turned page-sized images take their buffer from the recycled ones, which
// hold whatever the last image left: packed pixels must not be or-ed into
// those bytes. A dirty buffer of the same size is left behind first; a turn
// and a turn back must give the original bytes (rows end on whole bytes).
TEST(Rot90, PackedPixelsIntoARecycledBuffer) {
  struct Case {
    int width, height, bps;
  };
  for (const Case& c : {Case{8192, 8200, 1}, Case{4096, 8200, 2}}) {
    SCOPED_TRACE(c.bps);
    Image image;
    image.spp = 1;
    image.bps = uint16_t(c.bps);
    image.resize(c.width, c.height);
    const size_t size = size_t(image.stride()) * size_t(c.height);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
      state = state * 1103515245u + 12345u;
      image.pixelData()[i] = uint8_t(state >> 24);
    }
    const std::vector<uint8_t> original(image.pixelData(), image.pixelData() + size);
    {
      Image dirty = image;
      std::memset(dirty.pixelData(), 0xFF, size);
    }
    rot90(image, 90);
    ASSERT_EQ(image.width, c.height);
    ASSERT_EQ(image.height, c.width);
    {
      Image dirty = image;
      std::memset(dirty.pixelData(), 0xFF, size);
    }
    rot90(image, 270);
    ASSERT_EQ(size_t(image.stride()) * size_t(image.height), size);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), image.pixelData()));
  }
}

// Page-sized images of every whole-byte layout, rows padded with random
// bytes, turned into buffers recycled from a dirty image of the same size:
// every pixel lands where a plain transcription puts it, and the padding
// goes.
TEST(Rot90, PaddedPageSizedImagesOfEveryLayout) {
  struct Layout {
    int spp, bps, width, height;
  };
  for (const Layout& l :
       {Layout{1, 8, 3001, 2800}, Layout{1, 16, 2101, 2000}, Layout{3, 8, 2001, 1500},
        Layout{4, 8, 1501, 1500}, Layout{3, 16, 1251, 1200}}) {
    SCOPED_TRACE(std::to_string(l.spp) + "x" + std::to_string(l.bps));
    const unsigned natural = unsigned(l.width * l.spp * l.bps / 8);
    const Image source =
        testsupport::makeRandomImage(l.width, l.height, l.spp, l.bps, 77, natural + 13);
    for (int angle : {90, 270}) {
      Image turned = source;
      {
        Image dirty = source;
        std::memset(dirty.pixelData(), 0xA5, size_t(dirty.stride()) * size_t(dirty.height));
      }
      rot90(turned, angle);
      ASSERT_EQ(turned.width, l.height);
      ASSERT_EQ(turned.height, l.width);
      ASSERT_EQ(turned.stride(), turned.naturalStride());
      for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
          const int tx = angle == 90 ? l.height - 1 - y : y;
          const int ty = angle == 90 ? x : l.width - 1 - x;
          for (int ch = 0; ch < l.spp; ++ch)
            ASSERT_EQ(testsupport::sampleAt(turned, tx, ty, ch),
                      testsupport::sampleAt(source, x, y, ch))
                << angle << " at " << x << "," << y;
        }
    }
  }
}

}  // namespace lumbo
