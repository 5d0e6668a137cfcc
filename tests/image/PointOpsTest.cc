// Point operations: invert against ImageMagick -negate, and the worked
// values of the brightness/contrast/gamma and hue/saturation/lightness rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/Colorspace.hh"
#include "image/PointOps.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Checks the point operations against results known beforehand: bytes from ImageMagick for
// inversion, numbers written in tables for tone and colour changes, and the transfer function
// itself for large images. Apart from the byte-map test, which works on a bare buffer, each test
// builds images with makeImage, changes them in place and compares the stored bytes. The expected
// tone values are cut to whole levels, not rounded, so a change of rounding shows up as a
// difference of one.
TEST(Invert, AgreesWithImageMagickNegate) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick missing");
  TempDir tmp;
  const int w = 21, h = 13;
  struct Case {
    const char* name;
    int spp, bps;
    const char* raw;
    // Plain -negate leaves alpha alone while invert flips it too, hence the channel option for
    // rgba8.
    const char* negate;
  } cases[] = {
      {"gray1", 1, 1, "-depth 1 gray:", "-negate"},
      {"gray2", 1, 2, "-depth 2 gray:", "-negate"},
      {"gray4", 1, 4, "-depth 4 gray:", "-negate"},
      {"gray8", 1, 8, "-depth 8 gray:", "-negate"},
      {"gray16", 1, 16, "-endian LSB -depth 16 gray:", "-negate"},
      {"rgb8", 3, 8, "-depth 8 rgb:", "-negate"},
      {"rgb16", 3, 16, "-endian LSB -depth 16 rgb:", "-negate"},
      {"rgba8", 4, 8, "-depth 8 rgba:", "-channel RGBA -negate"},
  };
  for (const auto& c : cases) {
    Image image = makeImage(w, h, c.spp, c.bps, randomBytes(size_t(w) * h * 8, 17));
    // Padding bits of packed rows are zero in the reference.
    std::vector<uint8_t> in = rows(image);
    if (c.bps < 8) {
      // For 21 pixels of 1 bit this gives 3 bytes with 5 bits used in the last, so the mask is
      // 0xF8; for 4 bits, 11 bytes, 4 bits used and 0xF0.
      const int rowBytes = (w * c.bps + 7) / 8, used = w * c.bps % 8;
      if (used)
        for (int y = 0; y < h; ++y)
          in[y * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (8 - used));
      // Rebuilt from the masked bytes, so that invert starts from what convert reads.
      image = makeImage(w, h, c.spp, c.bps, in);
    }
    writeFile(tmp.file("in"), in.data(), in.size());
    int status;
    std::string size = "-size " + std::to_string(w) + "x" + std::to_string(h) + " ";
    std::string expected = capture(std::string("/usr/bin/convert ") + size + c.raw +
                                       tmp.file("in") + " " + c.negate + " " + c.raw + "-",
                                   &status);
    ASSERT_EQ(status, 0) << c.name;
    invert(image);
    EXPECT_TRUE(image.modified) << c.name;
    EXPECT_EQ(toString(rows(image)), expected) << c.name;
    invert(image);
    EXPECT_EQ(rows(image), in) << c.name << ": twice restores";
  }
}

TEST(BrightnessContrastGamma, WorkedValuesOnGray8) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int level;
    double b, c, g;
    int expected;
  } cases[] = {
      {100, 0.5, 0, 1, 177},
      {100, -0.5, 0, 1, 50},
      {100, 0, 0.5, 1, 78},
      {200, 0, 0.5, 1, 231},
      {100, 0, -0.5, 1, 112},
      {100, 0, 0, 2, 159},
      {100, 0, 1, 1, 0},
      {127, 0, 1, 1, 77},
      {128, 0, 1, 1, 177},
      // Outside the ranges: clamped, NaN as 0.
      {100, 0, 0, 0, 0},
      {255, 0, 0, 0, 255},
      {100, 0, 0, -1, 255},
      {0, 0, 0, -1, 255},
      {100, 0, 0, nan, 0},
      {100, nan, 0, 1, 100},
      {100, 2, 0, 1, 255},
      {100, -3, 0, 1, 0},
      {10, 0, 2, 1, 255},
  };
  for (const auto& c : cases) {
    Image image = makeImage(1, 1, 1, 8, {uint8_t(c.level)});
    // Brightness 0.5 goes half the way to white: 100 + 77.5 = 177.5, cut to 177. Contrast 0.5
    // agrees with 255 * 0.5 * (200 / 255)^2 = 78.4, cut to 78, and gamma 2 with 255 * sqrt(100 /
    // 255) = 159.7, cut to 159. Brightness 2 would reach 410 and ends at 255.
    brightnessContrastGamma(image, c.b, c.c, c.g);
    EXPECT_EQ(image.pixelData()[0], c.expected)
        << c.level << " (" << c.b << ", " << c.c << ", " << c.g << ")";
  }
  // Neutral parameters change no level.
  Image ramp = makeImage(256, 1, 1, 8, {});
  for (int i = 0; i < 256; ++i)
    ramp.pixelData()[i] = uint8_t(i);
  const std::vector<uint8_t> before = rows(ramp);
  // Because results are cut, a product just below a whole level would lose one; the ramp tries all
  // 256 levels for that. The image still counts as modified.
  brightnessContrastGamma(ramp, 0, 0, 1);
  EXPECT_EQ(rows(ramp), before);
  EXPECT_TRUE(ramp.modified);
}

TEST(BrightnessContrastGamma, LayoutsAgree) {
  // The same curve on every layout, at its own white; alpha untouched.
  Image rgba = makeImage(2, 1, 4, 8, {100, 200, 0, 33, 255, 100, 100, 200});
  brightnessContrastGamma(rgba, 0.5, 0, 1);
  EXPECT_EQ(rows(rgba), (std::vector<uint8_t>{177, 227, 127, 33, 255, 177, 177, 200}));

  Image g16 = makeImage(2, 1, 1, 16, words({100 * 257, 65535}));
  brightnessContrastGamma(g16, 0, 0, 2);
  // This is 41039. Going through 8 bits would give 159 * 257 = 40863, so the curve must run at
  // 16-bit precision.
  EXPECT_EQ(word(g16, 0), uint16_t(65535 * std::pow(25700.0 / 65535, 1 / 2.0)));
  EXPECT_EQ(word(g16, 2), 65535);

  // Packed samples: 4-bit level 5 (85) with brightness 0.5 gives 170 -> 10;
  // out-of-range results stay within their own sample.
  Image g4 = makeImage(3, 1, 1, 4, {0x5F, 0x30});
  // The third pixel, level 3, stands for 51, goes to 153 and becomes 9. The unused low half of the
  // last byte stays 0.
  brightnessContrastGamma(g4, 0.5, 0, 1);
  EXPECT_EQ(rows(g4), (std::vector<uint8_t>{0xAF, 0x90}));
  // 0x1B holds the levels 0, 1, 2 and 3. All go to full, so each must stop at 3 and not spill into
  // its neighbour.
  Image g2 = makeImage(4, 1, 1, 2, {0x1B});
  brightnessContrastGamma(g2, 0, 0, -1);
  EXPECT_EQ(rows(g2), std::vector<uint8_t>{0xFF});
}

// Large 8-bit images go through the fast byte maps: same values as the
// curve applied sample by sample.
TEST(BrightnessContrastGamma, LargeImagesMatchTheCurve) {
  for (int spp : {1, 3, 4}) {
    const int w = 613, h = 437;  // odd row sizes: pair runs end mid-row
    std::vector<uint8_t> bytes = randomBytes(size_t(w) * h * spp, 77);
    Image image = makeImage(w, h, spp, 8, bytes);
    brightnessContrastGamma(image, 0.1, 0.3, 1.7);
    const uint8_t* out = image.pixelData();
    for (size_t i = 0; i < bytes.size(); ++i) {
      int expected = bytes[i];
      if (spp != 4 || i % 4 != 3)
        expected = int(255 * brightnessContrastGammaTransfer(bytes[i] / 255.0, 0.1, 0.3, 1.7));
      ASSERT_EQ(out[i], expected) << "spp " << spp << ", sample " << i;
    }
  }
}

// Each way of applying a byte table, on runs that end before, at and after
// the 8- and 64-byte steps, unaligned, with guard bytes that must stay.
TEST(ByteMap, EveryMethodMapsEveryRun) {
  uint8_t table[256];
  const std::vector<uint8_t> values = randomBytes(256, 5);
  for (int i = 0; i < 256; ++i)
    table[i] = values[i];
  using Method = ByteMap::Method;
  for (Method method : {Method::Bytes, Method::Pairs, Method::Permute}) {
    // Where permuteAvailable() says no, a map asked for Permute must fall back to Bytes, and the
    // runs below still check its output.
    const ByteMap map(table, 0, method);
    if (method == Method::Permute && !ByteMap::permuteAvailable())
      EXPECT_EQ(map.method(), Method::Bytes);
    else
      EXPECT_EQ(map.method(), method);
    for (size_t n : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 200, 1031}) {
      std::vector<uint8_t> buffer = randomBytes(n + 3, unsigned(n) + 1);
      // Stops one byte short of the end, which stays random. Of the lengths here, 1031 alone has
      // room for all 256 values.
      for (size_t i = 0; i < 256 && i + 1 < n; ++i)
        buffer[1 + i] = uint8_t(i);  // every value
      const std::vector<uint8_t> before = buffer;
      map.apply(buffer.data() + 1, n);
      for (size_t i = 0; i < buffer.size(); ++i) {
        const bool inside = i >= 1 && i < n + 1;
        ASSERT_EQ(buffer[i], inside ? table[before[i]] : before[i])
            << "method " << int(method) << ", run " << n << ", byte " << i;
      }
    }
  }
}

TEST(HueSaturationLightness, WorkedValues) {
  struct Case {
    std::vector<uint8_t> rgb;
    double h, s, l;
    std::vector<uint8_t> out;
  } cases[] = {
      {{255, 0, 0}, 120, 0, 0, {1, 255, 0}},       {{255, 0, 0}, 240, 0, 0, {0, 3, 255}},
      {{255, 0, 0}, -240, 0, 0, {1, 255, 0}},      {{255, 0, 0}, 480, 0, 0, {1, 255, 0}},
      {{255, 0, 0}, 0, -1, 0, {255, 254, 254}},    {{100, 150, 200}, 0, 0, 0.5, {126, 191, 255}},
      {{0, 0, 0}, 77, 0.3, 0.9, {0, 0, 0}},        {{255, 255, 255}, 0, 0, 0, {255, 254, 254}},
      {{200, 200, 200}, 0, 0, 0, {200, 199, 199}},
  };
  for (const auto& c : cases) {
    Image image = makeImage(1, 1, 3, 8, c.rgb);
    // Hue is in degrees and wraps: 120, -240 and 480 give the same green. Neutral parameters are
    // not an identity here: white becomes 255, 254, 254, and such one-level losses are part of the
    // expected values.
    hueSaturationLightness(image, c.h, c.s, c.l);
    EXPECT_EQ(rows(image), c.out) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2])
                                  << " hue " << c.h << " sat " << c.s << " light " << c.l;
  }
  Image gray = makeImage(1, 1, 1, 8, {200});
  hueSaturationLightness(gray, 0, 0, 0);
  EXPECT_EQ(gray.pixelData()[0], 199);
  Image rgba = makeImage(1, 1, 4, 8, {255, 0, 0, 17});
  hueSaturationLightness(rgba, 120, 0, 0);
  EXPECT_EQ(rows(rgba), (std::vector<uint8_t>{1, 255, 0, 17}));
}

TEST(PlanarToInterleaved, GathersChannelBlocks) {
  Image rgb = makeImage(2, 2, 3, 8, {0, 0, 0, 0, 0, 0, 10, 11, 20, 21, 30, 31});
  // The second argument is the row written, the third the row read. Row 1 holds the blocks 10 11,
  // 20 21 and 30 31; one sample from each in turn gives 10 20 30, then 11 21 31.
  planarToInterleaved(rgb, 0, 1);
  EXPECT_EQ(rows(rgb), (std::vector<uint8_t>{10, 20, 30, 11, 21, 31, 10, 11, 20, 21, 30, 31}));
  EXPECT_FALSE(rgb.modified);

  Image rgba = makeImage(2, 1, 4, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  // Reads and writes the same row, so the source must be held apart: storing pixel 0 overwrites
  // the 2 and 4 that pixel 1 needs.
  planarToInterleaved(rgba, 0, 0);
  EXPECT_EQ(rows(rgba), (std::vector<uint8_t>{1, 3, 5, 7, 2, 4, 6, 8}));

  Image rgb16 = makeImage(1, 2, 3, 16, words({0, 0, 0, 100, 200, 300}));
  planarToInterleaved(rgb16, 0, 1);
  EXPECT_EQ(word(rgb16, 0), 100);
  EXPECT_EQ(word(rgb16, 4), 300);

  // Packed: source bytes are levels. A 4-bit image two rows of 4 pixels
  // (2 bytes each); the source row needs 4 bytes, which only row 0 has room
  // for within the buffer.
  Image g4 = makeImage(4, 2, 1, 4, {0, 0, 0x00, 0x00});
  g4.pixelData()[0] = 0xFF;
  g4.pixelData()[1] = 0x10;
  g4.pixelData()[2] = 0x80;
  g4.pixelData()[3] = 0x00;
  // Reads the four bytes FF 10 80 00, the last two lying in row 1, which is also the row written.
  // Their top four bits F, 1, 8 and 0 are packed as F1 80.
  planarToInterleaved(g4, 1, 0);
  EXPECT_EQ(rows(g4), (std::vector<uint8_t>{0xFF, 0x10, 0xF1, 0x80}));
  const std::vector<uint8_t> before = rows(g4);
  // Row 1 starts at byte 2 and would need bytes 2 to 5 of a 4-byte buffer. Like the source rows
  // outside the image in the next two calls, it must change nothing.
  planarToInterleaved(g4, 0, 1);  // would read past the buffer
  planarToInterleaved(g4, 5, 0);
  planarToInterleaved(g4, 0, -1);
  EXPECT_EQ(rows(g4), before);
}

}  // namespace

}  // namespace lumbo
