// Image::iterator and Image::const_iterator: positions, values, conversions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/Image.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo {

using testsupport::makeImage;

namespace {

// Colour type -> (spp, bps) of its layout.
std::pair<uint16_t, uint16_t> layoutOf(int type) {
  switch (type) {
    case Image::GRAY1:
      return {1, 1};
    case Image::GRAY2:
      return {1, 2};
    case Image::GRAY4:
      return {1, 4};
    case Image::GRAY8:
      return {1, 8};
    case Image::GRAY16:
      return {1, 16};
    case Image::RGB8:
      return {3, 8};
    case Image::RGBA8:
      return {4, 8};
    // Stands for RGB16 in the loops below, which run from GRAY1 to RGB16 and pass no other
    // unlisted type.
    default:
      return {3, 16};
  }
}

}  // namespace

TEST(GenericIterator, PackedLevels) {
  Image g2 = makeImage(4, 1, 1, 2);
  // Bits 10 in the top pair are level 2 of 3, read as 2 * 255 / 3 = 170.
  g2.pixelData()[0] = 0x80;  // first pixel holds 2
  Image::iterator it = g2.begin();
  EXPECT_EQ((*it).L, 170);
  Image::iterator second = it.at(1, 0);
  second.L = 170;
  // An iterator is both a position and a colour value: set() writes the argument's channels at the
  // iterator's own position. Level 170 goes back to bits 10 in the second pair, and the first
  // pixel must survive, hence 0xA0.
  second.set(second);
  EXPECT_EQ(g2.pixelData()[0], 0xA0);

  Image g4 = makeImage(2, 1, 1, 4);
  g4.pixelData()[0] = 0x0F;
  EXPECT_EQ((*g4.begin().at(1, 0)).L, 255);
}

TEST(GenericIterator, AtOnPackedImage) {
  Image g1 = makeImage(20, 2, 1, 1);
  // Twenty 1-bit pixels take 3 bytes a row. Column 9 is the second pixel of byte 1, and bitpos
  // counts down from 7, so it is 6.
  Image::iterator it = g1.begin().at(9, 0);
  EXPECT_EQ(it.ptr, g1.pixelData() + 1);
  EXPECT_EQ(it.bitpos, 6);
  EXPECT_EQ(it.x, 9);
  // Coordinates are absolute: called on an iterator at (9, 0), this still gives column 3 of row 1,
  // at byte 3 and bit 4.
  Image::iterator row1 = it.at(3, 1);
  EXPECT_EQ(row1.ptr, g1.pixelData() + 3);
  EXPECT_EQ(row1.bitpos, 4);
}

TEST(GenericIterator, RowOrderOverNaturalPackedRows) {
  Image g1 = makeImage(10, 2, 1, 1);
  Image::iterator it = g1.begin();
  for (int i = 0; i < 10; ++i)
    ++it;
  // Ten pixels use 10 of the 16 bits in a row, so the tenth step has to skip 6 padding bits to
  // reach the next row's first byte.
  EXPECT_EQ(it.ptr, g1.pixelData() + 2);
  EXPECT_EQ(it.x, 0);
  EXPECT_EQ(it.bitpos, 7);
}

// Walks every layout with a padded stride: exactly width x height pixels in
// row order, each at its own position, never past the buffer end.
TEST(GenericIterator, PaddedStrideWalkVisitsEachPixelOnce) {
  for (int type = Image::GRAY1; type <= Image::RGB16; ++type) {
    const auto layout = layoutOf(type);
    Image im = makeImage(13, 5, layout.first, layout.second);
    const unsigned padded = im.stride() + 3;
    ASSERT_TRUE(setStride(im, padded));

    int count = 0;
    for (Image::iterator it = im.begin(), end = im.end(); it != end; ++it, ++count) {
      const int x = count % 13, y = count / 13;
      // Ends a walk that misses end() instead of letting it run on through memory.
      ASSERT_LT(count, 13 * 5) << "type " << type;
      // at() computes the position directly from x and y, which makes it the reference for the
      // stepwise walk.
      Image::iterator expected = it.at(x, y);
      EXPECT_EQ(it.ptr, expected.ptr) << "type " << type << " pixel " << x << "," << y;
      EXPECT_EQ(it.bitpos, expected.bitpos);
      EXPECT_EQ(it.x, x);
      EXPECT_LT(it.ptr, im.pixelDataEnd());
    }
    EXPECT_EQ(count, 65) << "type " << type;
  }
}

// Packed pixels sharing a byte are distinct positions; so are the same
// columns of different rows.
TEST(GenericIterator, PackedEqualityComparesFullPosition) {
  Image g1 = makeImage(8, 2, 1, 1);
  Image::iterator a = g1.begin();
  // Same byte, different bit; the next pair has the same bit in different bytes.
  EXPECT_FALSE(a.at(0, 0) == a.at(1, 0));
  EXPECT_FALSE(a.at(3, 0) == a.at(3, 1));
  EXPECT_TRUE(a.at(3, 1) == a.at(3, 1));
  EXPECT_FALSE(a.at(0, 0) == g1.end());
}

TEST(GenericIterator, ColumnOrder) {
  Image g8 = makeImage(2, 2, 1, 8);
  uint8_t* d = g8.pixelData();
  d[0] = 1;
  d[1] = 2;
  d[2] = 3;
  d[3] = 4;
  const Image& view = g8;
  std::vector<int> seen;
  // From the bottom row down() goes to the top of the next column, and after the last column it
  // must equal the same end() that ++ reaches.
  for (Image::const_iterator it = view.begin(), end = view.end(); it != end; it.down())
    seen.push_back((*it).L);
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 2, 4}));
}

TEST(GenericIterator, ColumnOrderAllLayoutsPadded) {
  for (int type = Image::GRAY1; type <= Image::RGB16; ++type) {
    const auto layout = layoutOf(type);
    // In gray1 these widths are a single pixel, one full byte, and a full byte plus a partly used
    // one.
    for (int w : {1, 8, 13}) {
      Image im = makeImage(w, 3, layout.first, layout.second);
      ASSERT_TRUE(setStride(im, im.stride() + 2));
      // Every pixel gets a distinct level; the column walk must meet
      // them column by column.
      Image::iterator wr = im.begin();
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) {
          Image::iterator p = wr.at(x, y);
          p.setRawRGBA(0, 0, 0, 0);
          // Both L and R are set so that gray and colour layouts alike receive the value. Packed
          // layouts get a checkerboard of 0 and 255, the two levels gray1 can hold; deeper ones
          // get the pixel's index in the column walk, so (2, 1) holds 7.
          p.L = p.R = (type <= Image::GRAY4) ? ((x + y) % 2) * 255 : x * 3 + y;
          p.set(p);
        }
      const Image& view = im;
      int count = 0;
      for (Image::const_iterator it = view.begin(), end = view.end(); it != end;
           it.down(), ++count) {
        ASSERT_LT(count, w * 3) << "type " << type;
        // The inverse of x * 3 + y for three rows: step 7 is column 2, row 1.
        const int x = count / 3, y = count % 3;
        const int want = (type <= Image::GRAY4) ? ((x + y) % 2) * 255 : x * 3 + y;
        EXPECT_EQ((*it).L, want) << "type " << type << " at " << x << "," << y;
      }
      EXPECT_EQ(count, w * 3) << "type " << type << " width " << w;
    }
  }
}

TEST(GenericIterator, ColourConversions) {
  Image g8 = makeImage(1, 1, 1, 8);
  Image::iterator v = g8.begin();
  v.setRGB(1, 1, 1);
  EXPECT_EQ(v.L, 255);
  // Clamping gives 1, 0, 1, so only the red and blue weights remain: 0.28484 * 255 = 72.6, cut to
  // 72.
  v.setRGB(2, -1, 7);  // clamped fractions
  EXPECT_EQ(v.L, int((0.21267 + 0.07217) * 255));

  Image g16 = makeImage(1, 1, 1, 16);
  Image::iterator v16 = g16.begin();
  v16.setRGB(1, 1, 1);
  EXPECT_EQ(v16.L, 65535);
  double r, g, b;
  v16.getRGB(r, g, b);
  EXPECT_DOUBLE_EQ(r, 1.0);

  Image rgb = makeImage(1, 1, 3, 8);
  Image::iterator c = rgb.begin();
  c.setRawRGBA(255, 255, 255, 0);
  EXPECT_EQ(c.luminance(), 255);
  c.setRGB(0.5, 0.25, 1.0);
  // Fractions are cut, not rounded: 127.5 becomes 127 and 63.75 becomes 63.
  EXPECT_EQ(c.R, 127);
  EXPECT_EQ(c.G, 63);
  EXPECT_EQ(c.B, 255);
  uint16_t rr, gg, bb;
  c.getRawRGB(rr, gg, bb);
  EXPECT_EQ(rr, 127);
  EXPECT_EQ(bb, 255);

  Image rgba = makeImage(1, 1, 4, 8);
  Image::iterator a = rgba.begin();
  // Raw values are not clamped; only the low 16 bits are kept, so 65541 becomes 5.
  a.setRawRGBA(5 + 65536, 0, 0, 7);
  EXPECT_EQ(a.R, 5);
  EXPECT_EQ(a.A, 7);
  a.set(a);
  EXPECT_EQ(rgba.pixelData()[0], 5);
  EXPECT_EQ(rgba.pixelData()[3], 7);

  Image rgb16 = makeImage(1, 1, 3, 16);
  Image::iterator c16 = rgb16.begin();
  c16.setRGB(1, 0, 0.5);
  EXPECT_EQ(c16.R, 65535);
  EXPECT_EQ(c16.B, 32767);
  c16.set(c16);
  // Read through a fresh iterator, so the value comes from the pixel data and not from c16.
  EXPECT_EQ((*rgb16.begin()).B, 32767);
}

TEST(GenericIterator, ValueArithmetic) {
  Image rgba = makeImage(1, 1, 4, 8);
  Image::iterator v = rgba.begin();
  v.setRawRGBA(1, 2, 3, 4);
  Image::iterator twice = v.multiply(2);
  EXPECT_EQ(twice.R, 2);
  EXPECT_EQ(twice.A, 8);
  // Computes v * 3 + twice per channel: R is 1 * 3 + 2 = 5 and A is 4 * 3 + 8 = 20. It also shows
  // that multiply(2) left v itself unchanged.
  Image::iterator sum = v.multiplyAdd(3, twice);
  EXPECT_EQ(sum.R, 5);
  EXPECT_EQ(sum.B, 15);
  EXPECT_EQ(sum.A, 20);

  Image rgb = makeImage(1, 1, 3, 8);
  Image::iterator c = rgb.begin();
  c.setRawRGBA(1, 2, 3, 0);
  c.A = 9;
  EXPECT_EQ(c.multiply(2).A, 9) << "alpha is no RGB8 channel";

  Image g = makeImage(1, 1, 1, 4);
  Image::iterator l = g.begin();
  l.L = 10;
  // Arithmetic works on the held value without fitting it to the 4-bit depth: 10 * 2 + 10 = 30.
  EXPECT_EQ(l.multiplyAdd(2, l).L, 30);
}

TEST(GenericIterator, UnhandledTypeReportsEachOperation) {
  // Five samples per pixel match no colour type, so begin() reports once and returns an iterator
  // of type 0, which the operations below rely on.
  Image odd = makeImage(2, 2, 5, 8);
  testing::internal::CaptureStderr();
  Image::iterator it = odd.begin();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled spp/bps in image/Image:267\n");
  ASSERT_EQ(it.type, 0);

  struct Op {
    std::function<void()> run;
    int line;
  };
  double d;
  uint16_t u;
  // The messages are compared whole, number included, so if an operation reports a different
  // number, its entry here has to change too. All the lambdas share the one iterator by reference.
  const Op ops[] = {
      {[&] { it.at(1, 1); }, 128},
      {[&] { *it; }, 178},
      {[&] { ++it; }, 481},
      {[&] { EXPECT_EQ(it.luminance(), 0); }, 651},
      {[&] { it.getRawRGB(u, u, u); }, 679},
      {[&] { it.getRGB(d, d, d); }, 710},
      {[&] { it.setRawRGBA(1, 2, 3, 4); }, 791},
      {[&] { it.setRGB(1, 1, 1); }, 824},
      {[&] { it.set(it); }, 889},
      {[&] { it.multiply(2); }, 341},
  };
  const uint8_t* before = it.ptr;
  for (const Op& op : ops) {
    testing::internal::CaptureStderr();
    op.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unhandled spp/bps in image/ImageIterator:" + std::to_string(op.line) + "\n");
  }
  // Neither ++ nor any other operation may have moved the shared iterator.
  EXPECT_EQ(it.ptr, before);

  testing::internal::CaptureStderr();
  // Kept out of the table, which expects one message per operation: a single call gives three, in
  // this order.
  it.multiplyAdd(2, it);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unhandled spp/bps in image/ImageIterator:298\n"
            "unhandled spp/bps in image/ImageIterator:384\n"
            "unhandled spp/bps in image/ImageIterator:216\n");

  const Image& view = odd;
  testing::internal::CaptureStderr();
  // The const view selects the const begin(), which must report the same way as the other one;
  // down() then adds its own message to the same capture.
  Image::const_iterator cit = view.begin();
  cit.down();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unhandled spp/bps in image/Image:267\n"
            "unhandled spp/bps in image/ImageIterator:580\n");
}

}  // namespace lumbo
