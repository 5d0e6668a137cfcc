// histogram against netpbm's pgmhist, and the worked values of normalize.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "image/Histogram.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Takes the expected count of each level from pgmhist and compares it with histogram() twice, once
// on tightly packed rows and once on the same pixels with padded rows.
TEST(Histogram, Gray8MatchesPgmhist) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/pgmhist"), "netpbm missing");
  TempDir tmp;
  const int w = 123, h = 45;
  // Skewed levels so that counts differ widely between bins.
  std::vector<uint8_t> bytes = randomBytes(size_t(w) * h, 9);
  // bytes[i] / 4 is at most 63, so every third byte lands in 100..163 on top of the random ones
  // there; 200, for example, becomes 150.
  for (size_t i = 0; i < bytes.size(); i += 3)
    bytes[i] = uint8_t(bytes[i] / 4 + 100);
  // A maximum of 255 means one byte per sample, and P5 rows have no padding, so the pixel bytes
  // can follow the header unchanged.
  std::string pgm =
      "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + toString(bytes);
  writeFile(tmp.file("in.pgm"), pgm);
  int status;
  std::string listing = capture("/usr/bin/pgmhist -machine " + tmp.file("in.pgm"), &status);
  ASSERT_EQ(status, 0);
  // A level the listing does not mention keeps the count 0.
  std::vector<uint32_t> expected(256, 0);
  std::istringstream in(listing);
  for (unsigned level, count; in >> level >> count;) {
    // Must come before the indexing, since a larger level would write past the 256 entries.
    ASSERT_LT(level, 256u);
    expected[level] = count;
  }

  Image image = makeImage(w, h, 1, 8, bytes);
  // With 256 bins an 8-bit image has one bin per level, which makes the table directly comparable
  // with the listing.
  auto table = histogram(image, 256);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], expected);
  EXPECT_FALSE(image.modified);

  // Rows padded with random bytes: the padding is not counted.
  Image padded = makeRandomImage(w, h, 1, 8, 4, w + 7);
  // Source rows lie w bytes apart and target rows stride() apart, so each row is copied on its own
  // and the bytes behind it keep their random content.
  for (int y = 0; y < h; ++y)
    std::copy(bytes.begin() + ptrdiff_t(y) * w, bytes.begin() + ptrdiff_t(y + 1) * w,
              padded.pixelData() + size_t(y) * padded.stride());
  EXPECT_EQ(histogram(padded, 256), (std::vector<std::vector<uint32_t>>{expected}));
}

TEST(Histogram, BinsAndLayouts) {
  Image gray = makeImage(3, 1, 1, 8, {84, 85, 255});
  // The counts fit level * (bins - 1) / 255 rounded down: 84 * 3 / 255 gives 0, 85 * 3 / 255 is
  // exactly 1 and 255 gives 3. Scaling by 4 / 256 instead would put 84 into bin 1.
  auto four = histogram(gray, 4);
  EXPECT_EQ(four, (std::vector<std::vector<uint32_t>>{{1, 1, 0, 1}}));
  EXPECT_EQ(histogram(gray, 1), (std::vector<std::vector<uint32_t>>{{3}}));
  EXPECT_TRUE(histogram(gray, 0).empty());
  EXPECT_TRUE(histogram(gray, -3).empty());

  // Three pixels in two bytes, high nibble first: 5, 15 and 3. The low nibble of 0x30 is unused.
  Image g4 = makeImage(3, 1, 1, 4, {0x5F, 0x30});
  auto h4 = histogram(g4, 16);
  EXPECT_EQ(h4[0][5], 1u);
  EXPECT_EQ(h4[0][15], 1u);
  EXPECT_EQ(h4[0][3], 1u);

  // 256 * 255 / 65535 is just below 1 and falls into bin 0, while 257 is the first value of bin 1.
  Image rgb16 = makeImage(1, 1, 3, 16, words({256, 257, 65535}));
  auto h16 = histogram(rgb16, 256);
  ASSERT_EQ(h16.size(), 3u);
  EXPECT_EQ(h16[0][0], 1u);
  EXPECT_EQ(h16[1][1], 1u);
  EXPECT_EQ(h16[2][255], 1u);

  Image rgba = makeImage(1, 1, 4, 8, {1, 2, 3, 4});
  auto ha = histogram(rgba, 256);
  ASSERT_EQ(ha.size(), 4u);
  EXPECT_EQ(ha[3][4], 1u);

  // 32-bit samples get no table at all, not a table of zeros.
  Image floats = makeImage(1, 1, 1, 32, {0, 0, 0, 0});
  EXPECT_TRUE(histogram(floats, 256).empty());
}

// The first n / 2 entries are a and the rest b, so an odd n gives b the extra entry.
std::vector<uint8_t> halves(int a, int b, int n) {
  std::vector<uint8_t> v(n, uint8_t(a));
  std::fill(v.begin() + n / 2, v.end(), uint8_t(b));
  return v;
}

TEST(Normalize, WorkedValues) {
  // Derived levels 50 and 150 (factor 652): the halves become 0 and 255.
  Image derived = makeImage(20, 10, 1, 8, halves(50, 150, 200));
  // The factor is 255 * 256 / (150 - 50) = 652, rounded down. 100 * 652 / 256 is 254.7, which must
  // round to 255 and not be cut to 254.
  normalize(derived, 0, 0);
  EXPECT_EQ(rows(derived), halves(0, 255, 200));
  EXPECT_TRUE(derived.modified);

  // A level 100 among them maps to 127.
  std::vector<uint8_t> withMiddle = halves(50, 150, 200);
  // 100 lies between the two halves, so the derived levels stay 50 and 150, and 50 * 652 / 256 =
  // 127.3 gives 127.
  withMiddle[60] = 100;
  Image middle = makeImage(20, 10, 1, 8, withMiddle);
  normalize(middle, 0, 0);
  EXPECT_EQ(middle.pixelData()[60], 127);

  // Given levels 10 and 200 (factor 343): 100 -> 121, 5 -> 0.
  Image given = makeImage(3, 1, 1, 8, {100, 5, 200});
  // The factor is 255 * 256 / 190 = 343; 90 * 343 / 256 = 120.6 rounds to 121. 5 lies below the
  // lower level and is clipped to 0 instead of wrapping.
  normalize(given, 10, 200);
  EXPECT_EQ(rows(given), (std::vector<uint8_t>{121, 0, 255}));

  // RGB8 all (50, 100, 150): mean counts 66 per bin; levels 50 and 150.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 200; ++i)
    rgb.insert(rgb.end(), {50, 100, 150});
  Image colour = makeImage(20, 10, 3, 8, rgb);
  normalize(colour, 0, 0);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(colour.pixelData()[3 * i], 0);
    ASSERT_EQ(colour.pixelData()[3 * i + 1], 127);
    ASSERT_EQ(colour.pixelData()[3 * i + 2], 255);
  }

  // RGBA stretches alpha with the same factor.
  Image rgba = makeImage(1, 1, 4, 8, {100, 5, 200, 100});
  normalize(rgba, 10, 200);
  EXPECT_EQ(rows(rgba), (std::vector<uint8_t>{121, 0, 255, 121}));
}

TEST(Normalize, EqualLevelsLeaveTheImage) {
  // With a single tone both derived levels coincide, which leaves no range to divide by.
  Image flat = makeImage(10, 10, 1, 8, std::vector<uint8_t>(100, 77));
  normalize(flat, 0, 0);
  EXPECT_EQ(rows(flat), std::vector<uint8_t>(100, 77));
  // One RGB pixel: every mean count is 1 / 3 = 0, so both levels are 0.
  Image tiny = makeImage(1, 1, 3, 8, {10, 20, 240});
  normalize(tiny, 0, 0);
  EXPECT_EQ(rows(tiny), (std::vector<uint8_t>{10, 20, 240}));
  Image same = makeImage(2, 1, 1, 8, {10, 240});
  normalize(same, 90, 90);
  normalizeChannels(same, 90, 90);
  EXPECT_EQ(rows(same), (std::vector<uint8_t>{10, 240}));
}

TEST(Normalize, ChannelsUseTheirOwnLevels) {
  // Red spans 20..220, green 100..200; blue is one tone and stays.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 200; ++i)
    rgb.insert(rgb.end(), {uint8_t(i < 100 ? 20 : 220), uint8_t(i < 100 ? 100 : 200), 60});
  Image image = makeImage(20, 10, 3, 8, rgb);
  // 20 and 100 both go to 0 while 60 between them stays 60; no single stretch shared by the
  // channels could do that.
  normalizeChannels(image, 0, 0);
  EXPECT_EQ(image.pixelData()[0], 0);
  EXPECT_EQ(image.pixelData()[1], 0);
  EXPECT_EQ(image.pixelData()[2], 60);
  // Pixel 150 is in the second half, where red is 220 and green 200, the upper level of each
  // channel.
  EXPECT_EQ(image.pixelData()[3 * 150], 255);
  EXPECT_EQ(image.pixelData()[3 * 150 + 1], 255);
}

}  // namespace

}  // namespace lumbo
