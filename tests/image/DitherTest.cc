// Floyd-Steinberg against a Python transcription of the rule, its worked
// examples, and the Hilbert-curve dither's levels and mean.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "image/Dither.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Checks two in-place dithers by three kinds of evidence: a byte-for-byte match with a Python
// script, small cases worked by hand, and properties such as the allowed output levels and a
// preserved mean. Each test builds an image from known bytes, dithers it and compares the result
// with those bytes or with a separate expectation. The source bytes therefore have to stay apart
// from the image, which the dither overwrites. Calls with too few shades must leave the pixels as
// they were.
TEST(FloydSteinberg, EqualsPythonTranscription) {
  TempDir tmp;
  const int w = 37, h = 23;
  for (int spp : {1, 3})
    for (int shades : {2, 4}) {
      // Smooth gradients with noise: long error runs and clamped errors both occur.
      std::vector<uint8_t> bytes = randomBytes(size_t(w) * h * spp, 40 + spp);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * spp; ++x) {
          uint8_t& b = bytes[y * w * spp + x];
          // A ramp along the row plus 3 per row plus noise of 0 to 23. Near the right edge the sum
          // passes 255 and wraps, which adds sharp edges to the gradient.
          b = uint8_t((x * 255 / (w * spp) + y * 3 + b % 24) % 256);
        }
      writeFile(tmp.file("in"), bytes.data(), bytes.size());
      int status;
      capture(std::string(kPython) + " " FILTERS_TEST_DIR "/fs_reference.py " + tmp.file("in") +
                  " " + tmp.file("out") + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                  std::to_string(spp) + " " + std::to_string(shades),
              &status);
      // Stops here when the script fails, since its output file would then be no reference.
      ASSERT_EQ(status, 0);
      Image image = makeImage(w, h, spp, 8, bytes);
      floydSteinberg(image, shades);
      EXPECT_TRUE(image.modified);
      EXPECT_EQ(toString(rows(image)), readFile(tmp.file("out")))
          << "spp " << spp << ", shades " << shades;
    }
}

TEST(FloydSteinberg, WorkedExamples) {
  // With an error limit of 63, {100, 90} gives 0 and passes on 63 * 7/16, about 27, so 90 becomes
  // 117 and stays black. The full error of 100 would add about 43 and turn it white. In the
  // serpentine case the equal second row makes direction visible: the right pixel goes black first
  // and lifts the left one over the threshold.
  struct Case {
    const char* name;
    int w, h, bps;
    std::vector<uint8_t> in;
    int shades;
    std::vector<uint8_t> out;
  } cases[] = {
      {"127 goes black", 1, 1, 8, {127}, 2, {0}},
      {"128 goes white", 1, 1, 8, {128}, 2, {255}},
      {"first error clamped to 63", 2, 1, 8, {100, 90}, 2, {0, 0}},
      {"3 shades", 3, 1, 8, {0, 127, 255}, 3, {0, 127, 255}},
      {"5 shades", 5, 1, 8, {0, 64, 127, 191, 255}, 5, {0, 64, 127, 191, 255}},
      // Second row right to left: its 7/16 goes to the left neighbour.
      {"serpentine", 2, 2, 8, {0, 0, 100, 100}, 2, {0, 0, 255, 0}},
      {"gray1 unchanged", 13, 1, 1, {0xA5, 0x58}, 2, {0xA5, 0x58}},
  };
  for (const auto& c : cases) {
    Image image = makeImage(c.w, c.h, 1, c.bps, c.in);
    floydSteinberg(image, c.shades);
    EXPECT_EQ(rows(image), c.out) << c.name;
  }
}

TEST(FloydSteinberg, LevelsOfEveryLayout) {
  // 256 shades on gray8 and 16 on gray4: every sample is a level already.
  std::vector<uint8_t> bytes = randomBytes(40 * 30, 2);
  Image gray = makeImage(40, 30, 1, 8, bytes);
  floydSteinberg(gray, 256);
  EXPECT_EQ(rows(gray), bytes);
  Image g4 = makeImage(40, 30, 1, 4, bytes);
  // Taken from the image before dithering, because 40 x 30 samples of 4 bits use only 600 of the
  // 1200 random bytes.
  const std::vector<uint8_t> g4rows = rows(g4);
  floydSteinberg(g4, 16);
  EXPECT_EQ(rows(g4), g4rows);

  // GRAY16, 2 shades: only 0 and 65535.
  std::vector<uint16_t> words(33 * 7);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = uint16_t(i * 997);
  // Qualified because the local vector hides the helper of the same name.
  Image g16 = makeImage(33, 7, 1, 16, testsupport::words(words));
  floydSteinberg(g16, 2);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint16_t v = word(g16, 2 * i);
    EXPECT_TRUE(v == 0 || v == 65535) << i;
  }

  // GRAY2, 2 shades: every sample 0 or 3, right-to-left rows included.
  Image g2 = makeImage(11, 4, 1, 2, bytes);
  floydSteinberg(g2, 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 11; ++x) {
      // Eleven 2-bit samples fill 3 bytes a row, leftmost in the top bits: x = 5 is in byte 1,
      // shifted down by 4.
      const int v = (g2.pixelData()[y * 3 + x / 4] >> (6 - 2 * (x % 4))) & 3;
      EXPECT_TRUE(v == 0 || v == 3) << x << "," << y;
    }

  // RGBA8: colours to 0 or 255, alpha kept.
  std::vector<uint8_t> rgba = randomBytes(9 * 5 * 4, 6);
  Image image = makeImage(9, 5, 4, 8, rgba);
  floydSteinberg(image, 2);
  for (size_t i = 0; i < rgba.size(); ++i) {
    const uint8_t v = image.pixelData()[i];
    if (i % 4 == 3)
      EXPECT_EQ(v, rgba[i]) << i;
    else
      EXPECT_TRUE(v == 0 || v == 255) << i;
  }

  // Fewer than 2 shades: nothing happens.
  Image keep = makeImage(4, 1, 1, 8, {1, 2, 3, 4});
  floydSteinberg(keep, 1);
  floydSteinberg(keep, 0);
  floydSteinberg(keep, -5);
  EXPECT_EQ(rows(keep), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(keep.modified);
}

TEST(HilbertDither, TwoLevelsKeepTheMean) {
  struct Case {
    int w, h, spp;
  } cases[] = {{64, 48, 1}, {50, 70, 3}, {3, 5, 1}, {1, 1, 1}, {33, 17, 4}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(size_t(c.w) * c.h * c.spp);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w * c.spp; ++x)
        bytes[size_t(y) * c.w * c.spp + x] = uint8_t(40 + (x / c.spp) * 150 / c.w + y * 50 / c.h);
    Image image = makeImage(c.w, c.h, c.spp, 8, bytes);
    hilbertDither(image, 2);
    EXPECT_TRUE(image.modified);
    const std::vector<uint8_t> out = rows(image);
    std::set<int> levels(out.begin(), out.end());
    // Covers the fourth channel of the 4-sample case too, so here alpha is expected to become 0 or
    // 255, whereas floydSteinberg keeps it.
    for (int v : levels)
      EXPECT_TRUE(v == 0 || v == 255) << v;
    // Tiny images cannot hold the mean: in 3 x 5 gray, one flipped pixel moves it by 255 / 15 =
    // 17.
    if (c.w * c.h >= 100) {
      const double inMean = std::accumulate(bytes.begin(), bytes.end(), 0.0) / bytes.size();
      const double outMean = std::accumulate(out.begin(), out.end(), 0.0) / out.size();
      EXPECT_NEAR(outMean, inMean, inMean * 0.01) << c.w << "x" << c.h << "x" << c.spp;
    }
  }
  // Other depths and too few shades are left alone.
  Image g16 = makeImage(2, 2, 1, 16, words({1, 2, 3, 4}));
  hilbertDither(g16, 2);
  EXPECT_EQ(rows(g16), words({1, 2, 3, 4}));
  Image keep = makeImage(2, 1, 1, 8, {5, 6});
  hilbertDither(keep, 1);
  EXPECT_EQ(rows(keep), (std::vector<uint8_t>{5, 6}));
}

}  // namespace

}  // namespace lumbo
