// The spectrum transform against numpy.fft, its round trips, the display
// of pure patterns, and the spectrum image's own conventions.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/FrequencyDomain.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

using namespace lumbo;
using namespace lumbo::analysis;
using namespace analysis_test;

namespace {

struct Size {
  unsigned w, h;
};
// Even and odd sizes in both directions, and the degenerate single column and single row, where
// one of the two transforms has length 1.
const Size kSizes[] = {{8, 6}, {7, 5}, {64, 48}, {33, 17}, {1, 9}, {10, 1}};

// The samples are whole levels from 0 to 255 and depend only on the size and seed, so a failing
// size can be run again with the same data.
std::vector<double> randomSamples(unsigned w, unsigned h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255);
  std::vector<double> v(size_t(w) * h);
  for (double& x : v)
    x = level(rng);
  return v;
}

// A gray8 image of f(x, y) rounded.
template <typename F>
Image grayImage(int w, int h, F f) {
  // f must stay within 0 to 255, since a negative result would wrap to a huge value in the
  // unsigned cast.
  Image image = makeImage(w, h, 1, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      setSample(image, x, y, 0, uint32_t(std::lround(f(x, y))));
  return image;
}

// The pixel deviating most from 128, other than the zero frequency's.
void strongestPixel(const Image& s, int& bx, int& by) {
  // The zero frequency has to be skipped because it shows the image mean and could outweigh the
  // peak looked for. Its column is 31 for a width of 64 and also for 63.
  const int zx = (s.width + 1) / 2 - 1, zy = spectrumRow(0, s.height);
  // Starting at -1 lets the first eligible pixel win even when it equals 128. Ties keep the
  // earlier pixel in row order, and a one-pixel image leaves bx and by as the caller set them.
  int best = -1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const int d = std::abs(int(sampleAt(s, x, y)) - 128);
      if ((x != zx || y != zy) && d > best) {
        best = d;
        bx = x;
        by = y;
      }
    }
}

}  // namespace

TEST(ImageSpectrum, HalfSpectrumAgreesWithNumpyForEvenAndOddSizes) {
  LUMBO_REQUIRE_TOOLS(kPython);
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    const std::vector<double> samples = randomSamples(size.w, size.h, size.w * 31 + size.h);
    const std::vector<double> ours = halfSpectrum(samples, size.w, size.h);
    // Each column holds real and imaginary parts in turn, so frequency k sits at 2k and 2k + 1.
    // The column length is our stride, while the oracle's is counted in complex numbers, so the
    // two arrays are indexed separately below.
    const unsigned column = spectrumColumnLength(size.h);
    ASSERT_EQ(ours.size(), size_t(size.w) * column);
    const std::string in = scratchFile("spectrum-in"), out = scratchFile("spectrum-out");
    writeFile(in, samples.data(), samples.size() * sizeof(double));
    const std::string cmd = std::string(kPython) + " " + SPECTRUM_ORACLE + " " + in + " " +
                            std::to_string(size.w) + " " + std::to_string(size.h) + " " + out;
    ASSERT_EQ(runCommand(cmd), 0) << cmd;
    const std::string bytes = readFile(out);
    // For real samples the remaining frequencies are conjugates of these, so h / 2 + 1 of them are
    // enough: 25 for a height of 48 and 9 for 17. Each takes 16 bytes, two doubles.
    const unsigned half = size.h / 2 + 1;
    ASSERT_EQ(bytes.size(), size_t(size.w) * half * 16);
    double largest = 0, worst = 0;
    for (unsigned x = 0; x < size.w; ++x)
      for (unsigned k = 0; k < half; ++k) {
        double re, im;
        std::memcpy(&re, bytes.data() + 16 * (size_t(x) * half + k), 8);
        std::memcpy(&im, bytes.data() + 16 * (size_t(x) * half + k) + 8, 8);
        const std::complex<double> mine(ours[size_t(x) * column + 2 * k],
                                        ours[size_t(x) * column + 2 * k + 1]);
        // The error is judged against the largest value, not bin by bin, because rounding error
        // scales with the big terms and a relative test would fail on bins near zero.
        largest = std::max(largest, std::abs(std::complex<double>(re, im)));
        worst = std::max(worst, std::abs(mine - std::complex<double>(re, im)));
      }
    // Single precision: a few units of 1e-7 of the largest value.
    EXPECT_LT(worst, 2e-6 * largest) << "worst " << worst << " of " << largest;
  }
}

TEST(ImageSpectrum, TransformRoundTripReturnsTheSamples) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    const std::vector<double> samples = randomSamples(size.w, size.h, size.h * 7 + size.w);
    const std::vector<double> back =
        inverseHalfSpectrum(halfSpectrum(samples, size.w, size.h), size.w, size.h);
    ASSERT_EQ(back.size(), samples.size());
    // Neither direction divides by the sample count, so a round trip returns each sample times w *
    // h, for example 48 times for 8x6.
    const double n = double(size.w) * size.h;
    for (size_t i = 0; i < samples.size(); ++i)
      ASSERT_NEAR(back[i] / n, samples[i], 1e-3) << "sample " << i;
  }
}

TEST(ImageSpectrum, PureSinePeaksAtItsFrequency) {
  struct Case {
    int w, h;
    int fx, fy;  // cycles across the image
  };
  const Case cases[] = {{64, 48, 3, 0}, {64, 48, 0, 5}, {63, 47, 4, 0}, {63, 47, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.w << "x" << c.h << " frequency " << c.fx << ", " << c.fy);
    // A whole number of cycles fits the image, so the energy falls on a single frequency and its
    // mirror instead of leaking into neighbours. The levels run from 68 to 188 and are not
    // clipped.
    Image image = grayImage(c.w, c.h, [&](int x, int y) {
      return 128 + 60 * std::cos(2 * M_PI * (double(c.fx) * x / c.w + double(c.fy) * y / c.h));
    });
    ASSERT_TRUE(imageSpectrumForward(image));
    EXPECT_TRUE(image.modified);
    int bx = -1, by = -1;
    strongestPixel(image, bx, by);
    // Column frequency f shows f columns right of the centre column; the
    // real part of row frequency k shows k rows above the centre row.
    const int centreColumn = (c.w + 1) / 2 - 1;
    // A horizontal cosine has equal peaks at +fx and -fx, so either side is accepted: for width 64
    // and fx = 3, column 28 or 34. Vertically only non-negative frequencies are kept, so fy = 5
    // has one place, the row of the real part at index 10.
    if (c.fy == 0) {
      EXPECT_EQ(by, spectrumRow(0, c.h));
      EXPECT_EQ(std::abs(bx - centreColumn), c.fx);
    } else {
      EXPECT_EQ(bx, centreColumn);
      EXPECT_EQ(by, spectrumRow(2 * c.fy, c.h));
    }
    EXPECT_GT(sampleAt(image, bx, by), 200u) << "a strong positive real part";
  }
}

TEST(ImageSpectrum, UniformImageShowsOnlyItsMean) {
  for (const Size& size : {Size{16, 12}, Size{15, 11}}) {
    Image image =
        makeImage(int(size.w), int(size.h), 1, 8, std::vector<uint8_t>(size.w * size.h, 77));
    ASSERT_TRUE(imageSpectrumForward(image));
    const int zx = (int(size.w) + 1) / 2 - 1, zy = spectrumRow(0, int(size.h));
    // 128 stands for a value of zero, while the zero frequency shows the mean itself, 77.
    for (int y = 0; y < int(size.h); ++y)
      for (int x = 0; x < int(size.w); ++x)
        EXPECT_EQ(sampleAt(image, x, y), x == zx && y == zy ? 77u : 128u) << x << ", " << y;
  }
}

TEST(ImageSpectrum, ForwardAndInverseReturnTheImageWithinOneLevel) {
  struct Case {
    int w, h, spp;
  };
  for (const Case& c : {Case{64, 48, 1}, Case{45, 37, 1}, Case{40, 30, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.spp);
    // Smooth content: a few low frequencies on a mean level.
    Image image = makeImage(c.w, c.h, c.spp, 8);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < c.spp; ++ch) {
          // Channel 0 stays within 70 to 170 and channel 2 within 110 to 210, so clipping cannot
          // add to the error. The vertical frequency differs by channel, which would reveal
          // channels being mixed up.
          const double v =
              120 + 20 * ch +
              30 * std::cos(2 * M_PI * (x / double(c.w) + (ch + 1) * y / double(c.h))) +
              20 * std::sin(2 * M_PI * 2 * x / double(c.w));
          setSample(image, x, y, ch, uint32_t(std::lround(v)));
        }
    const Image original = image;
    ASSERT_TRUE(imageSpectrum(image, false));
    ::testing::internal::CaptureStderr();
    // Only the inverse runs under capture, as the lines counted below are those it writes to
    // stderr.
    ASSERT_TRUE(imageSpectrum(image, true));
    const std::string dump = ::testing::internal::GetCapturedStderr();
    // Every second transformed value, per channel.
    const size_t perChannel = (size_t(c.w) * c.h + 1) / 2;
    EXPECT_EQ(size_t(std::count(dump.begin(), dump.end(), '\n')), perChannel * c.spp);
    int worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < c.spp; ++ch)
          worst = std::max(
              worst, std::abs(int(sampleAt(image, x, y, ch)) - int(sampleAt(original, x, y, ch))));
    EXPECT_LE(worst, 1);
  }
}

TEST(ImageSpectrum, EmptyImagesAndOtherTypes) {
  Image empty;
  EXPECT_FALSE(imageSpectrum(empty, false));
  EXPECT_FALSE(imageSpectrum(empty, true));
  // Other types are converted first: gray16 to gray8, rgba8 to rgb8.
  Image deep = makeImage(6, 4, 1, 16, words(std::vector<uint16_t>(24, 0x8080)));
  ASSERT_TRUE(imageSpectrumForward(deep));
  EXPECT_EQ(deep.bps, 8);
  EXPECT_EQ(deep.spp, 1);
  Image rgba = makeImage(5, 3, 4, 8, std::vector<uint8_t>(60, 200));
  ASSERT_TRUE(imageSpectrumForward(rgba));
  EXPECT_EQ(rgba.spp, 3);
  // Column 2 is the zero frequency's for a width of 5, (5 + 1) / 2 - 1, so the green mean of 200
  // must appear there.
  EXPECT_EQ(sampleAt(rgba, 2, spectrumRow(0, 3), 1), 200u);
}
