// Colour operations against formula references, on padded rows too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/ColorOps.hh"
#include "image/Image.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Deterministic bytes over the whole buffer, padding included.
void fill(Image& img, unsigned seed) {
  uint8_t* p = img.pixelData();
  const size_t n = size_t(img.stride()) * img.height;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The middle bits are taken because the low bits of a generator that wraps at a power of two
    // repeat after a few steps. Unsigned overflow is well defined, so a seed gives the same bytes
    // on every run.
    p[i] = uint8_t(seed >> 16);
  }
}

TEST(Mask2RGBA, ColoursSetBitsOpaque) {
  Image mask = makeImage(11, 3, 1, 1, {}, 4);  // 2 bytes of pixels, 2 of padding
  fill(mask, 7);
  // The conversion replaces the pixels in place, so the mask bits must be saved first.
  const std::vector<uint8_t> before = bufferBytes(mask);
  mask2rgba(mask, 255, 10, 20);
  ASSERT_EQ(mask.spp, 4);
  ASSERT_EQ(mask.bps, 8);
  ASSERT_EQ(mask.width, 11);
  EXPECT_TRUE(mask.modified);
  const uint8_t* p = mask.pixelData();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) {
      // The leftmost pixel is the highest bit: x = 9 is in byte 1 of its row, shifted down by 6.
      // The 4 is the padded source stride.
      const bool set = (before[size_t(y) * 4 + x / 8] >> (7 - x % 8)) & 1;
      // The result is read as tightly packed rows of 44 bytes, so pixel (2,1) starts at byte 52.
      // The colour is expected under clear bits too; only alpha tells them apart.
      const uint8_t* px = p + (size_t(y) * 11 + x) * 4;
      EXPECT_EQ(px[0], 255);
      EXPECT_EQ(px[1], 10);
      EXPECT_EQ(px[2], 20);
      EXPECT_EQ(px[3], set ? 255 : 0) << x << "," << y;
    }

  // Anything but a 1-bit mask must be refused with a message. fill writes through the raw pointer
  // without marking the image, so the flag checked at the end reflects mask2rgba alone.
  Image gray = makeImage(4, 4, 1, 8);
  fill(gray, 3);
  const std::vector<uint8_t> grayBefore = bufferBytes(gray);
  testing::internal::CaptureStderr();
  mask2rgba(gray, 1, 2, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no 1 bit mask\n");
  EXPECT_EQ(bufferBytes(gray), grayBefore);
  EXPECT_FALSE(gray.modified);
}

// Results are narrowed to float before clamping because the caller truncates them to bytes: a
// double just under a whole number can round up to it as a float, which changes the byte by one.
void referenceYUV(double Y, double Cb, double Cr, double out[3]) {
  out[0] = 1.164 * (Y - 16) + 1.596 * (Cr - 128);
  out[1] = 1.164 * (Y - 16) - 0.813 * (Cr - 128) - 0.391 * (Cb - 128);
  out[2] = 1.164 * (Y - 16) + 2.018 * (Cb - 128);
  for (int i = 0; i < 3; ++i)
    out[i] = std::min(255.0, std::max(0.0, double(float(out[i]))));
}

TEST(YUV, ConvertsByTheFormulaRowByRow) {
  // At Y = 16 with both chroma values at 128 every term is exactly zero, so an exact comparison is
  // fair. The arguments are converted in place and must be set again before the next call.
  float a = 16, b = 128, c = 128;
  yuvToRGB(a, b, c);
  EXPECT_EQ(a + b + c, 0.0f);
  // 1.164 x 219 = 254.916 stays just under the clamp, and neutral chroma must leave the three
  // channels identical.
  a = 235;
  b = 128;
  c = 128;
  yuvToRGB(a, b, c);
  EXPECT_NEAR(a, 254.916f, 1e-3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);

  Image img = makeImage(7, 5, 3, 8, {}, 23);  // 21 bytes of pixels, 2 of padding
  fill(img, 11);
  const std::vector<uint8_t> before = bufferBytes(img);
  colorspaceYUV8ToRGB8(img);
  const std::vector<uint8_t> after = bufferBytes(img);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      const size_t at = size_t(y) * 23 + size_t(x) * 3;
      double rgb[3];
      referenceYUV(before[at], before[at + 1], before[at + 2], rgb);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(after[at + i], uint8_t(rgb[i])) << x << "," << y;
    }
    EXPECT_EQ(after[size_t(y) * 23 + 21], before[size_t(y) * 23 + 21]);  // padding
    EXPECT_EQ(after[size_t(y) * 23 + 22], before[size_t(y) * 23 + 22]);
  }
  EXPECT_TRUE(img.modified);
}

TEST(Dropout, WhitensNearColoursOnly) {
  struct Case {
    int spp;
    unsigned stride;
  };
  for (const Case& c : {Case{3, 0}, Case{3, 20}, Case{1, 9}, Case{4, 0}}) {
    Image img = makeImage(6, 3, c.spp, 8, {}, c.stride);
    fill(img, 5);
    uint8_t* p = img.pixelData();
    // A gray level counts once for each of the three colour channels, so one byte value gives the
    // same distance in every layout. At 240 it is 3 x 15/255, beyond the 0.1 threshold.
    std::memset(p, 250, size_t(c.spp));          // (250,...) distance 3 x 5/255
    std::memset(p + c.spp, 240, size_t(c.spp));  // distance ~0.176
    const std::vector<uint8_t> before = bufferBytes(img);
    Image white = makeImage(1, 1, 3, 8);
    std::memset(white.pixelData(), 255, 3);
    dropout(img, *white.begin(), 0.1f);
    const std::vector<uint8_t> after = bufferBytes(img);
    // Read back from the image because a case may give 0 as its stride.
    const unsigned stride = img.stride();
    for (int y = 0; y < 3; ++y)
      for (size_t i = 0; i < stride; ++i) {
        const size_t at = size_t(y) * stride + i;
        if (i >= size_t(6 * c.spp)) {
          EXPECT_EQ(after[at], before[at]);  // padding untouched
          continue;
        }
        // Taken from the offset in the row, not in the buffer: with 3 samples and a stride of 20,
        // row 1 starts at byte 20, which is no multiple of 3.
        const size_t px = at - i % c.spp;
        double dist = 0;
        for (int k = 0; k < 3; ++k)
          dist += std::abs(before[px + (c.spp == 1 ? 0 : k)] / 255.0 - 1.0);
        // Alpha neither adds to the distance nor gets whitened.
        const bool alpha = c.spp == 4 && i % 4 == 3;
        EXPECT_EQ(after[at], dist < 0.1 && !alpha ? 255 : before[at])
            << "spp " << c.spp << " at " << at;
      }
    EXPECT_EQ(after[0], 255);
    EXPECT_EQ(after[size_t(c.spp)], 240);
  }
}

TEST(RGBAFromImage, AlphaFromLuminanceAfterScaling) {
  {
    // The source is larger here, so the image grows to the source's size.
    Image img = makeImage(100, 50, 3, 8);
    Image src = makeImage(200, 100, 1, 8);
    std::memset(src.pixelData(), 255, 200 * 100);
    rgbaFromImage(img, src, true);
    ASSERT_EQ(img.width, 200);
    ASSERT_EQ(img.height, 100);
    ASSERT_EQ(img.spp, 4);
    EXPECT_EQ(img.pixelData()[3], 0);  // white, inverted
  }
  {
    // With a smaller source the image keeps its own size, and alpha must still reach the very last
    // pixel, whose fourth byte is checked.
    Image img = makeImage(100, 50, 3, 8);
    Image src = makeImage(50, 25, 1, 8);
    std::memset(src.pixelData(), 77, 50 * 25);
    rgbaFromImage(img, src, false);
    ASSERT_EQ(img.width, 100);
    EXPECT_EQ(img.pixelData()[4 * 100 * 50 - 1], 77);
    EXPECT_EQ(src.width, 50);  // the caller's source is not scaled
  }
  {
    // A 16-bit source gives its high byte; padded rows on both sides.
    Image img = makeImage(5, 2, 4, 8, {}, 24);
    Image src = makeImage(5, 2, 1, 16, {}, 12);
    fill(src, 9);
    const std::vector<uint8_t> s = bufferBytes(src);
    const std::vector<uint8_t> before = bufferBytes(img);
    rgbaFromImage(img, src, false);
    const std::vector<uint8_t> after = bufferBytes(img);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) {
        uint16_t level;
        // Copied out as a host-order sample, since the saved buffer is plain bytes. A level of
        // 0x1234 must give alpha 0x12.
        std::memcpy(&level, &s[size_t(y) * 12 + 2 * x], 2);
        EXPECT_EQ(after[size_t(y) * 24 + 4 * x + 3], level >> 8);
        EXPECT_EQ(after[size_t(y) * 24 + 4 * x], before[size_t(y) * 24 + 4 * x]);
      }
  }
}

TEST(Lut, TablesBySampleLayout) {
  uint8_t inv[256], half[256], plus[256];
  for (int i = 0; i < 256; ++i) {
    inv[i] = uint8_t(255 - i);
    half[i] = uint8_t(i / 2);
    plus[i] = uint8_t(std::min(255, i + 9));
  }
  struct Case {
    int spp;
    unsigned stride;
    bool three;
  };
  // Without the second and third tables the first one serves every sample. It also does for four
  // samples per pixel, alpha included, even when all three tables are passed.
  for (const Case& c :
       {Case{3, 0, false}, Case{3, 25, true}, Case{4, 0, true}, Case{1, 7, false}}) {
    Image img = makeImage(6, 3, c.spp, 8, {}, c.stride);
    fill(img, 21);
    const std::vector<uint8_t> before = bufferBytes(img);
    lut(img, inv, c.three ? half : nullptr, c.three ? plus : nullptr);
    const std::vector<uint8_t> after = bufferBytes(img);
    const unsigned stride = img.stride();
    const uint8_t* tables[3] = {inv, half, plus};
    for (int y = 0; y < 3; ++y)
      for (size_t i = 0; i < stride; ++i) {
        const size_t at = size_t(y) * stride + i;
        uint8_t want = before[at];
        // Bytes past the pixels keep their old value: with a stride of 25, the last 7 of each row.
        if (i < size_t(6 * c.spp))
          want = (c.three && c.spp == 3) ? tables[i % 3][want] : inv[want];
        EXPECT_EQ(after[at], want) << "spp " << c.spp << " at " << at;
      }
  }

  // 16 bits through the expanded identity: the ends stay exact.
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i)
    identity[i] = uint8_t(i);
  // Index 257 * k has the byte k in both halves, as 0xABAB for 0xAB, so the identity must hold
  // there exactly; 257 * 255 is 65535.
  const std::vector<uint16_t> wide = expandLut16(identity);
  for (int k = 0; k < 256; ++k)
    EXPECT_EQ(wide[257 * k], 257 * k);
  Image g16 = makeImage(3, 1, 1, 16);
  // 30000 lies between the table points 116 * 257 = 29812 and 117 * 257 = 30069, so the result may
  // be off by up to one step of 257.
  const uint16_t levels[3] = {0, 30000, 65535};
  std::memcpy(g16.pixelData(), levels, 6);
  lut(g16, identity);
  uint16_t out[3];
  std::memcpy(out, g16.pixelData(), 6);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[1], 30000, 257);
  EXPECT_EQ(out[2], 65535);

  // From a source: the image takes its geometry and the mapped rows.
  Image src = makeImage(4, 2, 1, 8, {}, 6);
  fill(src, 2);
  // Size and sample count differ from the source on purpose, to show that both are replaced.
  Image dst = makeImage(9, 9, 3, 8);
  lut(dst, inv, nullptr, nullptr, &src);
  ASSERT_EQ(dst.width, 4);
  ASSERT_EQ(dst.spp, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.pixelData()[size_t(y) * dst.stride() + x],
                inv[src.pixelData()[size_t(y) * 6 + x]]);
}

TEST(Color2Mask, RangesPickBlack) {
  // Dark RGB pixels black, others white; padded rows on the source.
  Image rgb = makeImage(5, 2, 3, 8, {}, 17);
  fill(rgb, 4);
  uint8_t* p = rgb.pixelData();
  // The bounds are inclusive: 50 is still inside the range, while 51 in a single channel puts the
  // pixel outside.
  const uint8_t dark[3] = {10, 50, 0}, edge[3] = {51, 0, 0};
  std::memcpy(p, dark, 3);
  std::memcpy(p + 3, edge, 3);
  const std::vector<uint8_t> src = bufferBytes(rgb);
  Image mask;
  ASSERT_TRUE(color2mask(rgb, mask, 0, 50, 0, 50, 0, 50));
  ASSERT_EQ(mask.spp, 1);
  ASSERT_EQ(mask.bps, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t* px = &src[size_t(y) * 17 + 3 * x];
      const bool inside = px[0] <= 50 && px[1] <= 50 && px[2] <= 50;
      EXPECT_EQ(mask.pixelData()[size_t(y) * mask.stride() + x], inside ? 0 : 255) << x << "," << y;
    }
  EXPECT_EQ(mask.pixelData()[0], 0);
  EXPECT_EQ(mask.pixelData()[1], 255);

  // Gray: only the first range counts; 16-bit gray uses the raw level.
  Image gray = makeImage(3, 1, 1, 16);
  const uint16_t levels[3] = {100, 40000, 65535};
  std::memcpy(gray.pixelData(), levels, 6);
  // The 9 to 9 ranges would reject all three levels if they were applied. The mask from the RGB
  // case is reused and must take the new size.
  ASSERT_TRUE(color2mask(gray, mask, 0, 40000, 9, 9, 9, 9));
  EXPECT_EQ(mask.pixelData()[0], 0);
  EXPECT_EQ(mask.pixelData()[1], 0);
  EXPECT_EQ(mask.pixelData()[2], 255);
  // An image without pixels makes the call return false.
  Image none;
  EXPECT_FALSE(color2mask(none, mask, 0, 1, 0, 1, 0, 1));
}

TEST(Lut, ShortTablesArePaddedWithZero) {
  const uint8_t given[3] = {9, 8, 7};
  const LutTable t = makeLutTable(given, 3);
  EXPECT_EQ(t[0], 9);
  EXPECT_EQ(t[2], 7);
  for (size_t i = 3; i < 256; ++i)
    EXPECT_EQ(t[i], 0);
  // More than 256 entries are accepted, and the table is filled up to its last index.
  std::vector<uint8_t> many(300, 5);
  EXPECT_EQ(makeLutTable(many.data(), many.size())[255], 5);
}

}  // namespace

}  // namespace lumbo
