// Scan-line bundles and the tokenizer, on images and difference profiles
// built here so that every expected value can be worked out by hand.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "BarDecodeTestSupport.hh"
#include "bardecode/PixelIterator.hh"
#include "bardecode/Tokenizer.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo::BarDecode {

namespace {

// Row y of a gray8 image holds the value y * 10 + x (columns: x * 10 + y).
Image ramp(int width, int height) {
  Image image = testsupport::makeImage(width, height, 1, 8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      testsupport::setSample(image, x, y, 0, uint32_t(y * 10 + x));
  return image;
}

// The first pixel's value at every bundle position.
template <bool vertical>
std::vector<int> bundleStarts(const Image& image, int lines, int skip) {
  PixelIterator<vertical> it(&image, lines, skip);
  std::vector<int> starts;
  const int n = it.lineLength();
  while (!it.end()) {
    starts.push_back(*it);
    for (int i = 0; i < n; ++i)
      ++it;
  }
  return starts;
}

TEST(PixelIterator, BundlesMoveBySkipAndRepeatTheLastRow) {
  // Three lines, skip 8, 20 rows: rows 0-2, 8-10, 16-18; the mean of
  // rows r, r+1, r+2 at column 0 is (r + 1) * 10.
  const Image tall = ramp(4, 20);
  EXPECT_EQ(bundleStarts<false>(tall, 3, 8), (std::vector<int>{10, 90, 170}));
  // Five rows hold a single bundle.
  EXPECT_EQ(bundleStarts<false>(ramp(4, 5), 3, 8), (std::vector<int>{10}));
  // Fewer rows than lines: lines below the image read the last row, so
  // rows 0, 1, 1, 1 average to 7 (30 / 4, truncated).
  EXPECT_EQ(bundleStarts<false>(ramp(4, 2), 4, 1), (std::vector<int>{7}));
  // Near the bottom the bundle repeats the last row: rows 6, 7, 7.
  EXPECT_EQ(bundleStarts<false>(ramp(2, 8), 3, 6), (std::vector<int>{10, 66}));
}

TEST(PixelIterator, ValuesAlongRowsAndColumns) {
  const Image image = ramp(5, 4);
  PixelIterator<false> rows(&image, 1, 1);
  std::vector<int> first;
  for (int i = 0; i < 6; ++i, ++rows)
    first.push_back(*rows);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3, 4, 10}));
  PixelIterator<true> columns(&image, 2, 1);
  std::vector<int> down;
  for (int i = 0; i < 5; ++i, ++columns)
    down.push_back(*columns);
  // Columns 0 and 1 averaged: (y * 10 + 0 + y * 10 + 1) / 2 = y * 10.
  EXPECT_EQ(down, (std::vector<int>{0, 10, 20, 30, 1}));
  EXPECT_EQ(columns.get_x(), 1);
  EXPECT_EQ(columns.get_y(), 1);
}

TEST(PixelIterator, SixteenBitAndPackedLayoutsReadAs0To255) {
  Image gray16 = testsupport::makeImage(2, 1, 1, 16, testsupport::words({65535, 257 * 100}));
  PixelIterator<false> it16(&gray16, 1, 1);
  EXPECT_EQ(*it16, 255);
  ++it16;
  EXPECT_EQ(*it16, 100);
  Image rgb16 = testsupport::makeImage(1, 1, 3, 16, testsupport::words({65535, 65535, 65535}));
  EXPECT_EQ(*PixelIterator<false>(&rgb16, 1, 1), 255);
  Image bilevel = testsupport::makeImage(2, 1, 1, 1, {0x80});
  PixelIterator<false> it1(&bilevel, 1, 1);
  EXPECT_EQ(*it1, 255);
  ++it1;
  EXPECT_EQ(*it1, 0);
}

TEST(PixelIterator, RefusesCountsBelowOneAndEndsAtOnceWithoutPixels) {
  const Image image = ramp(4, 4);
  EXPECT_THROW(PixelIterator<false>(&image, 0, 8), std::invalid_argument);
  EXPECT_THROW(PixelIterator<true>(&image, 3, 0), std::invalid_argument);
  EXPECT_THROW(PixelIterator<false>(&image, -1, -1), std::invalid_argument);
  Image empty;
  empty.spp = 1;
  empty.bps = 8;
  EXPECT_TRUE(PixelIterator<false>(&empty, 3, 8).end());
  EXPECT_TRUE(PixelIterator<true>(&empty, 3, 8).end());
  // Huge counts and skips: one bundle, no overflow, no huge allocation.
  EXPECT_EQ(bundleStarts<false>(image, INT_MAX, INT_MAX).size(), 1u);
  EXPECT_EQ(bundleStarts<true>(image, INT_MAX, 1).size(), 3u);
}

// --- tokenizer on difference profiles -----------------------------------

token_vector tokenize(const std::vector<int>& d, std::vector<int>* thresholds = nullptr) {
  std::vector<int> s, thr;
  token_vector tokens;
  tokenizeDifferences(d, s, thr, tokens);
  if (thresholds)
    *thresholds = thr;
  return tokens;
}

TEST(Tokenizer, FlatAndWeakLinesAreOneSpace) {
  EXPECT_EQ(tokenize(std::vector<int>(99, 0)), (token_vector{{false, 99}}));
  // 15 is below the least threshold, whatever its neighbours.
  std::vector<int> weak(50, 0);
  weak[20] = 15;
  weak[30] = -15;
  EXPECT_EQ(tokenize(weak), (token_vector{{false, 50}}));
}

TEST(Tokenizer, FirstStrongRiseMakesABarFirst) {
  std::vector<int> d(30, 0);
  d[9] = 200;    // dark to light: the run before is a bar
  d[19] = -200;  // light to dark
  EXPECT_EQ(tokenize(d), (token_vector{{true, 9}, {false, 10}, {true, 11}}));
}

TEST(Tokenizer, ThresholdsFollowStrongDifferences) {
  std::vector<int> d(80, 0);
  d[40] = 100;
  std::vector<int> thr;
  tokenize(d, &thr);
  // Half of it, falling off by a quarter of that per pixel, not below 16.
  EXPECT_EQ(thr[40], 50);
  EXPECT_EQ(thr[39], 37);
  EXPECT_EQ(thr[41], 37);
  EXPECT_EQ(thr[42], 25);
  EXPECT_EQ(thr[37], 16);
  EXPECT_EQ(thr[0], 16);
  // So a weaker edge two pixels from a strong one still counts: the
  // shallow edges of a narrow space between two bars.
  std::vector<int> narrow(30, 0);
  narrow[10] = -180;  // into the first bar
  narrow[12] = 80;    // the narrow space
  narrow[14] = -80;
  narrow[20] = 180;  // out of the second bar
  EXPECT_EQ(tokenize(narrow),
            (token_vector{{false, 10}, {true, 2}, {false, 2}, {true, 6}, {false, 10}}));
  // |s| up to 33 leaves the threshold at 16.
  std::vector<int> small(20, 0);
  small[10] = 33;
  tokenize(small, &thr);
  EXPECT_EQ(thr, std::vector<int>(20, 16));
}

TEST(Tokenizer, EqualPairPutsTheEdgeHalfAPixelBack) {
  // Two equal differences of opposite-sign-free neighbours: smoothing adds
  // two thirds of each to the other (90 + 60 = 150 both), the edge is the
  // second and moves half a pixel toward the first.
  std::vector<int> d(20, 0);
  d[8] = d[9] = 90;
  d[15] = -200;
  // Edge at 9 with correction -0.5: bar 8.5 -> 8; space 15 - 9 + 0.5 = 6.5 -> 6.
  EXPECT_EQ(tokenize(d), (token_vector{{true, 8}, {false, 6}, {true, 5}}));
}

TEST(Tokenizer, RepairsRunsOfOneColour) {
  // Two rises in a row: bar, space, space -> the spaces join.
  std::vector<int> two(30, 0);
  two[5] = 100;
  two[15] = 100;
  EXPECT_EQ(tokenize(two), (token_vector{{true, 5}, {false, 25}}));
  // Three rises: bar, space, space, space -> the middle space turns bar.
  std::vector<int> three(40, 0);
  three[5] = 100;
  three[15] = 100;
  three[25] = 100;
  EXPECT_EQ(tokenize(three), (token_vector{{true, 5}, {false, 10}, {true, 10}, {false, 15}}));
}

// Differences of a profile given pixel by pixel.
std::vector<int> differencesOf(const std::vector<int>& profile) {
  std::vector<int> d;
  for (size_t i = 1; i < profile.size(); ++i)
    d.push_back(profile[i] - profile[i - 1]);
  return d;
}

TEST(Tokenizer, EndsToAFractionOfAPixel) {
  // A sharp bar over pixels 4 to 7; a blurred one whose edges cross the
  // middle level (127.5) between the centres of pixels 12 and 13, and 17
  // and 18; a narrow bar blurred to 180 that never reaches it, whose edges
  // are only where the luminance changes fastest.
  const std::vector<int> profile = {255, 255, 255, 255, 0,   0,   0,   0,   255, 255,
                                    255, 255, 191, 0,   0,   0,   0,   64,  255, 255,
                                    255, 255, 255, 180, 180, 255, 255, 255, 255, 255};
  std::vector<int> s, thr;
  token_vector tokens;
  edge_vector ends;
  tokenizeDifferences(differencesOf(profile), s, thr, tokens, &ends);
  ASSERT_EQ(tokens.size(), 7u);
  ASSERT_EQ(ends.size(), 7u);
  const double expected[7] = {4, 8, 12.5 + 63.5 / 191, 17.5 + 63.5 / 191, 23, 25, 30};
  const bool resolved[7] = {true, true, true, true, false, false, true};
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_NEAR(ends[k].at, expected[k], 1e-9) << k;
    EXPECT_EQ(ends[k].resolved, resolved[k]) << k;
  }
}

TEST(Tokenizer, ReadsWholeLinesOfTheBundle) {
  // A bundle's first line stays above the last row: two bundles in three
  // rows with skip 1.
  const Image image = fixtures::drawModules("0011100", 3, 0, 3);
  Tokenizer<false> tokenizer(&image, 1, 1);
  token_vector tokens;
  tokenizer.next(tokens);
  EXPECT_EQ(tokens, (token_vector{{false, 5}, {true, 9}, {false, 6}}));
  EXPECT_FALSE(tokenizer.end());
  tokenizer.next(tokens);
  EXPECT_EQ(tokens, (token_vector{{false, 5}, {true, 9}, {false, 6}}));
  EXPECT_TRUE(tokenizer.end());
  tokenizer.next(tokens);
  EXPECT_TRUE(tokens.empty());
  // Columns of the same image are flat.
  Tokenizer<true> columns(&image, 1, 1);
  columns.next(tokens);
  EXPECT_EQ(tokens, (token_vector{{false, 2}}));
}

}  // namespace

}  // namespace lumbo::BarDecode
