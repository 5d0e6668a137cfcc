// Typed pixel iterators and their accumulators.
#include <gtest/gtest.h>

#include "image/ImageIterator.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo {

using testsupport::makeImage;

// Levels go in and out as 0..255 whatever the sample depth; the iterator does the scaling to and
// from the packed bits.
TEST(BitIterator, ReadAndWriteLevels) {
  Image g4 = makeImage(2, 1, 1, 4);
  g4.pixelData()[0] = 0x50;
  bit_iterator<4u> it4(g4);
  // The leftmost sample sits in the high bits: 0x50 holds 5 and 0, and 5 widened to eight bits is
  // 5 * 17 = 85.
  EXPECT_EQ(int(*it4), 85);
  it4.set(255);
  EXPECT_EQ(g4.pixelData()[0], 0xF0);
  // Writing must clear the old bits first. The nibble is 0xF from the call above, so merely or-ing
  // in 8 would leave 0xF0 instead of 0x80.
  it4.set(136);
  EXPECT_EQ(g4.pixelData()[0], 0x80);
  ++it4;
  it4.set(255);
  EXPECT_EQ(g4.pixelData()[0], 0x8F) << "the other sample of the byte is kept";

  Image g2 = makeImage(4, 1, 1, 2);
  g2.pixelData()[0] = 0x20;  // second sample holds 2
  bit_iterator<2u> it2(g2);
  // Bits 00 10 00 00: sample 1 holds 2, which widens to 2 * 85 = 170.
  EXPECT_EQ(int(*it2.at(1, 0)), 170);

  Image g1 = makeImage(8, 1, 1, 1);
  bit_iterator<1u> it1(g1);
  // 127 and 128 straddle the black/white threshold. Column 3 is bit 7 - 3 = 4, hence the 0x10
  // below.
  for (int level : {0, 127, 128, 255}) {
    // at() moves it1 itself, so the *it1 that follows reads the sample just written.
    it1.at(3, 0).set(level);
    EXPECT_EQ(int(*it1), level >= 128 ? 255 : 0) << level;
    EXPECT_EQ(g1.pixelData()[0], level >= 128 ? 0x10 : 0x00);
  }
  // Out-of-range levels never touch neighbouring samples.
  g1.pixelData()[0] = 0;
  // Only the neighbours are checked; the mask leaves open what the written sample becomes.
  it1.at(3, 0).set(-1);
  EXPECT_EQ(g1.pixelData()[0] & ~0x10, 0);
}

// Five 1-bit pixels fill a byte with three padding bits. Stepping past column 4 must skip them and
// land on the top bit of the next row's byte.
TEST(BitIterator, StepsAcrossRowEnd) {
  Image g1 = makeImage(5, 2, 1, 1);
  bit_iterator<1u> it(g1);
  it.at(4, 0);
  ++it;
  EXPECT_EQ(it.column, 0);
  EXPECT_EQ(it.ptr, g1.pixelData() + 1);
  EXPECT_EQ(it.bitpos, 7);
}

// bitpos is the highest bit of the current sample, so with 4 bits it is 7 for even columns and 3
// for odd ones.
TEST(BitIterator, StepsBack) {
  Image g4 = makeImage(8, 2, 1, 4);
  bit_iterator<4u> it(g4);
  it.at(3, 0);
  --it;
  EXPECT_EQ(it.column, 2);
  EXPECT_EQ(it.ptr, g4.pixelData() + 1);
  EXPECT_EQ(it.bitpos, 7);
  --it;
  EXPECT_EQ(it.column, 1);
  EXPECT_EQ(it.ptr, g4.pixelData());
  EXPECT_EQ(it.bitpos, 3);

  // From column 0 of a later row: the lowest sample of the previous byte,
  // the last of the row above with natural rows; ++ comes back.
  it.at(0, 1);
  --it;
  EXPECT_EQ(it.ptr, g4.pixelData() + 3);
  EXPECT_EQ(it.bitpos, 3);
  ++it;
  EXPECT_EQ(it.ptr, g4.pixelData() + 4);
  EXPECT_EQ(it.column, 0);
  EXPECT_EQ(it.bitpos, 7);

  // A relative move after stepping back stays consistent with the row.
  it.at(0, 1);
  --it;
  // The step back left the iterator one column before row 1, not in row 0, so the move gives -1 +
  // 2 = 1 in row 1, whose first byte is 4.
  it.at(2, 0, true);
  EXPECT_EQ(it.column, 1);
  EXPECT_EQ(it.ptr, g4.pixelData() + 4);
  EXPECT_EQ(it.bitpos, 3);

  // Pixel (0, 0) has nothing before it.
  it.at(0, 0);
  --it;
  EXPECT_EQ(it.ptr, g4.pixelData());
  EXPECT_EQ(it.column, 0);
  EXPECT_EQ(it.bitpos, 7);
  // Shows that the refused step left no hidden offset: one column on from 0 is 1.
  it.at(1, 0, true);
  EXPECT_EQ(it.column, 1);
  EXPECT_EQ(it.bitpos, 3);
}

TEST(BitIterator, RelativeAt) {
  // Twelve 2-bit samples need 3 bytes, but the stride is 5, so a row move that used the natural
  // width would miss its byte.
  Image g2 = makeImage(12, 3, 1, 2, {}, 5);
  bit_iterator<2u> it(g2);
  it.at(1, 0);
  EXPECT_EQ(it.bitpos, 5);
  it.at(2, 0, true);
  EXPECT_EQ(it.column, 3);
  EXPECT_EQ(it.bitpos, 1);
  EXPECT_EQ(it.ptr, g2.pixelData());
  // Column 3 + 2 = 5 is the second sample of byte 1, and row 2 starts at 2 * 5; bitpos is 7 - 2 *
  // (5 % 4) = 5.
  it.at(2, 2, true);
  EXPECT_EQ(it.column, 5);
  EXPECT_EQ(it.ptr, g2.pixelData() + 2 * 5 + 1);
  EXPECT_EQ(it.bitpos, 5);
  it.at(-5, -1, true);
  EXPECT_EQ(it.column, 0);
  EXPECT_EQ(it.ptr, g2.pixelData() + 5);
  EXPECT_EQ(it.bitpos, 7);
}

TEST(ByteIterators, PositionsHonourStride) {
  Image rgb = makeImage(4, 3, 3, 8, {}, 16);
  rgb_iterator it(rgb);
  it.at(2, 1);
  EXPECT_EQ(it.ptr, rgb.pixelData() + 16 + 6);
  // Relative to (2, 1) this is (1, 2): two strides of 16 plus one pixel of 3 bytes.
  it.at(-1, 1, true);
  EXPECT_EQ(it.ptr, rgb.pixelData() + 32 + 3);
  ++it;
  EXPECT_EQ(it.ptr, rgb.pixelData() + 32 + 6);
  --it;
  --it;
  EXPECT_EQ(it.ptr, rgb.pixelData() + 32);

  Image g16 = makeImage(4, 3, 1, 16, {}, 10);
  gray16_iterator g(g16);
  g.at(3, 2);
  // ptr is cast to bytes because stride and offsets are counted in bytes: row 2 * 10 plus column 3
  // * 2.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g.ptr), g16.pixelData() + 20 + 6);
  g.set(65535);
  EXPECT_EQ(int64_t(*g), 65535);

  Image rgb16 = makeImage(2, 2, 3, 16);
  rgb16_iterator c(rgb16);
  c.at(1, 1).set(rgb16_iterator::accumulator(1, 2, 65535));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(c.ptr), rgb16.pixelData() + 12 + 6);
  EXPECT_EQ((*c).b, 65535);
  EXPECT_EQ(rgb16_iterator::white().r, 65535);
  EXPECT_EQ(rgba_iterator::white().a, 255);
}

TEST(Accumulators, LuminanceSaturateAbs) {
  using A = rgb_iterator::accumulator;
  EXPECT_EQ(A(255, 255, 255).luminance(), 255);
  EXPECT_EQ(A(10, 0, 0).luminance(), 3);
  EXPECT_EQ(A(0, 0, 7).luminance(), 1);
  // Accumulators may hold negative values, so luminance has to mirror the positive case: 10 gives
  // 3 and -10 gives -3.
  EXPECT_EQ(A(-10, 0, 0).luminance(), -3) << "truncates toward zero";

  A s(-5, 300, 128);
  s.saturate();
  EXPECT_EQ(s.r, 0);
  EXPECT_EQ(s.g, 255);
  EXPECT_EQ(s.b, 128);
  A n = A(-3, 4, -5).abs();
  EXPECT_EQ(n.r, 3);
  EXPECT_EQ(n.b, 5);

  rgb16_iterator::accumulator w(65536, -1, 70000);
  w.saturate();
  EXPECT_EQ(w.r, 65535);
  EXPECT_EQ(w.g, 0);

  rgba_iterator::accumulator q(10, 20, 30, 300);
  // Arithmetic does not clamp: alpha passes through 1200 and returns to 300. Only an explicit
  // saturate() limits it.
  q = (q * 3 + q) / 4;
  EXPECT_EQ(q.r, 10);
  EXPECT_EQ(q.a, 300);
  q.saturate();
  EXPECT_EQ(q.a, 255);

  gray_iterator::accumulator g = 300;
  g.saturate();
  EXPECT_EQ(int(g), 255);
  // 255 * 2 - 600 = -90, which saturates to 0.
  g = g * 2 - 600;
  g.saturate();
  EXPECT_EQ(int(g), 0);
  gray16_iterator::accumulator g16 = 70000;
  EXPECT_EQ(int64_t(g16.saturate()), 65535);
  EXPECT_EQ(int64_t(gray16_iterator::white()), 65535);
}

TEST(Accumulators, FromColor) {
  Image rgb = makeImage(1, 1, 3, 8);
  Image::iterator c = rgb.begin();
  c.setRawRGBA(255, 128, 0, 0);
  rgba_iterator::accumulator a;
  // The source has no alpha channel, so alpha becomes opaque 255 although 0 was passed to
  // setRawRGBA.
  a.fromColor(c);
  EXPECT_EQ(a.r, 255);
  EXPECT_EQ(a.g, 128);
  EXPECT_EQ(a.a, 255);

  Image rgba = makeImage(1, 1, 4, 8);
  Image::iterator ca = rgba.begin();
  ca.setRawRGBA(1, 2, 3, 37);
  EXPECT_EQ(rgba_iterator::accumulator().fromColor(ca).a, 37);

  rgb16_iterator::accumulator w;
  // The same 8-bit colour is widened to the accumulator's range, so 255 becomes 65535.
  w.fromColor(c);
  EXPECT_EQ(w.r, 65535);
  EXPECT_EQ(w.b, 0);

  Image g8 = makeImage(1, 1, 1, 8);
  Image::iterator cg = g8.begin();
  cg.L = 77;
  EXPECT_EQ(int(gray_iterator::accumulator().fromColor(cg)), 77);
}

}  // namespace lumbo
