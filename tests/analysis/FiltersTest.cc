// The smoothing and median filters against ImageMagick's median and a numpy
// transcription of the smoothing rule, on noisy scanner-like fixtures in
// every byte layout, plus the hand-worked cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/Filters.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

const int kW = 61, kH = 47;

// A plasma with impulse noise and some hard edges, as ImageMagick makes it;
// spp 1 or 3 at 8 bits. RGBA gets a random alpha on top of the RGB page.
Image noisyFixture(int spp, int bps = 8) {
  const std::string raw = scratchFile("noisy" + std::to_string(spp) + "-" + std::to_string(bps));
  const std::string cmd = std::string(kConvert) + " -seed 7 -size " + std::to_string(kW) + "x" +
                          std::to_string(kH) +
                          " plasma: -fill black -draw 'rectangle 10,10 30,20' -seed 3 "
                          "-attenuate 0.6 +noise Impulse " +
                          (spp == 1 ? "-colorspace gray " : "") + "-depth " + std::to_string(bps) +
                          " -endian LSB " + (spp == 1 ? "gray:" : "rgb:") + raw;
  int status = 0;
  capture(cmd + " 2>&1", &status);
  const std::string bytes = status == 0 ? readFile(raw) : "";
  const int channels = spp == 1 ? 1 : 3;
  const size_t want = size_t(kW) * kH * channels * (bps / 8);
  if (bytes.size() != want)
    return Image();
  if (spp != 4)
    return makeImage(kW, kH, spp, bps, toBytes(bytes));
  std::vector<uint8_t> rgba;
  const std::vector<uint8_t> alpha = randomBytes(size_t(kW) * kH, 11);
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    rgba.insert(rgba.end(), bytes.begin() + 3 * i, bytes.begin() + 3 * i + 3);
    rgba.push_back(alpha[i]);
  }
  return makeImage(kW, kH, 4, 8, rgba);
}

// Colour channels only (RGBA without alpha), natural rows.
std::vector<uint8_t> colourBytes(const Image& image) {
  std::vector<uint8_t> all = rows(image), out;
  if (image.spp != 4)
    return all;
  for (size_t i = 0; i < all.size(); i += 4)
    out.insert(out.end(), all.begin() + i, all.begin() + i + 3);
  return out;
}

std::string shapeOf(const Image& image) {
  return std::to_string(image.height) + "," + std::to_string(image.width) + "," +
         std::to_string(image.spp);
}

// The numpy oracle's answer for the image ("smooth" or "median R").
std::string numpyFilter(const Image& image, const std::string& op) {
  const std::string in = scratchFile("oracle-in"), out = scratchFile("oracle-out");
  writeRaw(image, in);
  const std::string verb = op.substr(0, op.find(' '));
  const std::string extra = op.size() > verb.size() ? op.substr(verb.size()) : "";
  int status = 0;
  const std::string log = capture(
      std::string(kPython) + " " + FILTER_ORACLE + " " + verb + " " + in + " " + shapeOf(image) +
          " " + (image.bps == 16 ? "uint16" : "uint8") + extra + " " + out + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << log;
  return readFile(out);
}

}  // namespace

class MedianAgainstImageMagick : public ::testing::TestWithParam<int> {};

// ImageMagick extends the image by repeating its edge, we clip the window:
// the two agree away from the border, and numpy checks the border.
TEST_P(MedianAgainstImageMagick, InteriorMatchesStatisticMedianAndBorderMatchesNumpy) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  LUMBO_REQUIRE_TOOLS(kPython);
  for (int radius : {1, 2}) {
    SCOPED_TRACE("radius " + std::to_string(radius));
    const Image original = noisyFixture(GetParam());
    ASSERT_GT(original.width, 0);
    Image filtered = original;
    median(filtered, radius);
    EXPECT_TRUE(filtered.modified);

    const int channels = GetParam() == 1 ? 1 : 3;
    const std::string in = scratchFile("median-in"), out = scratchFile("median-out");
    const std::vector<uint8_t> colour = colourBytes(original);
    writeFile(in, colour.data(), colour.size());
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::string window = std::to_string(2 * radius + 1);
    const std::string fmt = channels == 1 ? "gray:" : "rgb:";
    ASSERT_EQ(runCommand(std::string(kConvert) + " -size " + size + " -depth 8 " + fmt + in +
                         " -statistic Median " + window + "x" + window + " -depth 8 " + fmt + out),
              0);
    const std::string magick = readFile(out);
    ASSERT_EQ(magick.size(), size_t(kW) * kH * channels);
    const std::vector<uint8_t> ours = colourBytes(filtered);
    int compared = 0;
    for (int y = radius; y < kH - radius; ++y)
      for (int x = radius; x < kW - radius; ++x)
        for (int k = 0; k < channels; ++k) {
          const size_t i = (size_t(y) * kW + x) * channels + k;
          ASSERT_EQ(int(ours[i]), int(uint8_t(magick[i])))
              << "pixel (" << x << ", " << y << ") channel " << k;
          ++compared;
        }
    EXPECT_GT(compared, 1000);
    // Border too (alpha kept by the oracle as by us).
    EXPECT_EQ(toString(rows(filtered)), numpyFilter(original, "median " + std::to_string(radius)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ByteLayouts, MedianAgainstImageMagick, ::testing::Values(1, 3, 4), [](const auto& info) {
      return std::string(info.param == 1 ? "gray8" : info.param == 3 ? "rgb8" : "rgba8");
    });

TEST(Median, SixteenBitLayoutsMatchNumpy) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  LUMBO_REQUIRE_TOOLS(kPython);
  for (int spp : {1, 3}) {
    const Image original = noisyFixture(spp, 16);
    ASSERT_GT(original.width, 0);
    Image filtered = original;
    median(filtered, 1);
    EXPECT_EQ(toString(rows(filtered)), numpyFilter(original, "median 1")) << "spp " << spp;
  }
}

TEST(Smooth, MatchesNumpyTranscriptionInEveryByteLayout) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  LUMBO_REQUIRE_TOOLS(kPython);
  const std::pair<int, int> layouts[] = {{1, 8}, {3, 8}, {4, 8}, {1, 16}, {3, 16}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE("spp " + std::to_string(layout.first) + " bps " + std::to_string(layout.second));
    const Image original = noisyFixture(layout.first, layout.second);
    ASSERT_GT(original.width, 0);
    Image smoothed = original;
    smooth(smoothed, 1);
    EXPECT_TRUE(smoothed.modified);
    const std::string expected = numpyFilter(original, "smooth");
    EXPECT_EQ(toString(rows(smoothed)), expected);
    EXPECT_NE(toString(rows(smoothed)), toString(rows(original)));
  }
}

TEST(Smooth, HandWorkedCases) {
  // 110 among four neighbours of 100: activity 40, weight 80,
  // (80 * 110 + 175 * 100) / 255 = 103.
  Image lifted = makeImage(3, 3, 1, 8, std::vector<uint8_t>(9, 100));
  setSample(lifted, 1, 1, 0, 110);
  smooth(lifted, 1);
  EXPECT_EQ(sampleAt(lifted, 1, 1), 103u);
  // A black speck in white keeps its value (weight 255).
  Image speck = makeImage(3, 3, 1, 8, std::vector<uint8_t>(9, 255));
  setSample(speck, 1, 1, 0, 0);
  smooth(speck, 1);
  EXPECT_EQ(sampleAt(speck, 1, 1), 0u);
  // Width 2: nothing inside the border.
  const Image narrow = makeRandomImage(2, 9, 1, 8, 5);
  Image copy = narrow;
  smooth(copy, 1);
  EXPECT_EQ(rows(copy), rows(narrow));
  // A border of 0 is taken as 1 rather than reading outside the image.
  Image zero = makeRandomImage(7, 7, 3, 8, 9);
  Image one = zero;
  smooth(zero, 0);
  smooth(one, 1);
  EXPECT_EQ(rows(zero), rows(one));
}

TEST(Median, HandWorkedCases) {
  // A black pixel in white turns white; a corner window holds 4 pixels and
  // gives the third smallest.
  Image speck = makeImage(5, 5, 1, 8, std::vector<uint8_t>(25, 255));
  setSample(speck, 2, 2, 0, 0);
  median(speck, 1);
  EXPECT_EQ(sampleAt(speck, 2, 2), 255u);
  Image corner = makeImage(2, 2, 1, 8, {10, 40, 30, 20});
  median(corner, 1);
  EXPECT_EQ(sampleAt(corner, 0, 0), 30u);
  // Packed gray: a lone black bit in a white gray1 field is removed.
  Image bits = makeImage(16, 3, 1, 1, std::vector<uint8_t>(6, 0xff));
  setSample(bits, 5, 1, 0, 0);
  median(bits, 1);
  EXPECT_EQ(sampleAt(bits, 5, 1), 1u);
  // Radius 0 and a uniform image change nothing.
  const Image random = makeRandomImage(9, 4, 3, 8, 3);
  Image same = random;
  median(same, 0);
  EXPECT_EQ(rows(same), rows(random));
  // A padded stride is read row by row; the result has natural rows.
  const Image padded = makeRandomImage(7, 5, 1, 8, 4, 12);
  Image plain = makeImage(7, 5, 1, 8, rows(padded));
  Image a = padded;
  median(a, 1);
  median(plain, 1);
  EXPECT_EQ(rows(a), rows(plain));
}

}  // namespace lumbo::analysis
