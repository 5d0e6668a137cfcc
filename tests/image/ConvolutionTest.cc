// Convolution against scipy.ndimage references of the same arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "image/Convolution.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// Ends in a space, so each test appends a mode (full, gauss or separable) and that mode's
// arguments directly. FILTERS_TEST_DIR has to expand to a string literal, because it is joined to
// its neighbours at compile time.
std::string reference() {
  return std::string(kPython) + " " FILTERS_TEST_DIR "/convolve_reference.py ";
}

// One full two-dimensional kernel. weights must hold kw * kh values, since only kw and kh tell
// convolve how far to read: the 4 x 2 case has eight.
struct KernelCase {
  const char* name;
  int kw, kh;
  std::vector<double> weights;
  double divisor;
};

TEST(Convolve, AgreesWithScipyCorrelateMirror) {
  TempDir tmp;
  const int w = 23, h = 17;
  // The weights of the binomial case add up to its divisor 16 and those of the 4 x 2 case to 24,
  // so they keep the overall brightness. The edge case adds up to 0 and drives many results below
  // the sample range.
  const KernelCase kernels[] = {
      {"binomial", 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},
      {"sharpen", 3, 3, {-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1},
      {"edge, negative results", 3, 3, {1, 0, -1, 2, 0, -2, 1, 0, -1}, 1},
      {"fractions truncate", 3, 3, {1.7, -2.9, 0.5, 3.99, 8.2, -0.7, 1, 1, 1}, 3.9},
      {"negative divisor", 3, 3, {-1, -2, -1, 0, 0, 0, 1, 2, 1}, -2},
      {"even 4 x 2", 4, 2, {1, 3, 3, 1, 2, 6, 6, 2}, 24},
      {"wider than tall 5 x 1", 5, 1, {1, 1, 1, 1, 1}, 5},
  };
  struct Layout {
    const char* name;
    int spp, bps;
  } layouts[] = {{"gray8", 1, 8}, {"rgb8", 3, 8}, {"gray16", 1, 16}, {"rgba8", 4, 8}};
  for (const auto& layout : layouts) {
    const std::vector<uint8_t> bytes = randomBytes(size_t(w) * h * layout.spp * layout.bps / 8, 21);
    writeFile(tmp.file("in"), bytes.data(), bytes.size());
    for (const auto& k : kernels) {
      std::ostringstream args;
      args << "full " << tmp.file("in") << " " << tmp.file("out") << " " << w << " " << h << " "
           << layout.spp << " " << layout.bps << " " << k.divisor << " " << k.kw << " " << k.kh;
      // The stream prints six significant digits by default, which is enough for these short
      // decimals. A weight with more digits would reach the script rounded and the two sides would
      // compute with different kernels.
      for (double v : k.weights)
        args << " " << v;
      int status;
      // The same out file is rewritten for each kernel, so it has to be read before the next run.
      // Checking the status first keeps a failed run from being compared with the result of the
      // kernel before it.
      capture(reference() + args.str(), &status);
      ASSERT_EQ(status, 0) << k.name;
      // convolve works in place, so every kernel needs a fresh image built from the same bytes.
      Image image = makeImage(w, h, layout.spp, layout.bps, bytes);
      convolve(image, k.weights.data(), k.kw, k.kh, k.divisor);
      EXPECT_TRUE(image.modified);
      EXPECT_EQ(toString(rows(image)), readFile(tmp.file("out"))) << layout.name << ", " << k.name;
    }
  }
}

TEST(Convolve, EdgesAndLimits) {
  // A flat region stays flat at the edges too: reflection keeps the window full.
  const double binomial[] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  Image flat = makeImage(5, 4, 1, 8, std::vector<uint8_t>(20, 77));
  // In a corner the kernel covers only 4 + 2 + 2 + 1 = 9 of its 16 parts. Without reflection the
  // result there would be 77 * 9 / 16 = 43 instead of 77.
  convolve(flat, binomial, 3, 3, 16);
  EXPECT_EQ(rows(flat), std::vector<uint8_t>(20, 77));

  // Weights below 1 count as 0.
  const double halves[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  Image black = makeImage(3, 3, 1, 8, std::vector<uint8_t>(9, 200));
  // Used as fractions, the nine weights would add up to 4.5 and give 900 before the division by 1.
  // A result of 0 shows that each weight is truncated on its own, before the sum.
  convolve(black, halves, 3, 3, 1);
  EXPECT_EQ(rows(black), std::vector<uint8_t>(9, 0));

  // GRAY1: an isolated black pixel turns white (510 / 3 = 170, stored as 1).
  const double ones[] = {1, 1, 1};
  Image bits = makeImage(5, 1, 1, 1, {0xD8});  // 1 1 0 1 1
  convolve(bits, ones, 3, 1, 3);
  // 0xF8 is five white pixels followed by three zero bits: the unused end of the byte stays clear.
  EXPECT_EQ(rows(bits), std::vector<uint8_t>{0xF8});

  // A padded stride becomes natural.
  Image padded = makeImage(3, 2, 1, 8, {1, 2, 3, 0, 4, 5, 6, 0}, 4);
  const double identity[] = {1};
  // The 1 x 1 identity kernel changes no sample, so what differs afterwards is the layout: the
  // stride drops from 4 to 3 and the filler zeros are gone.
  convolve(padded, identity, 1, 1, 1);
  EXPECT_EQ(padded.stride(), 3u);
  EXPECT_EQ(rows(padded), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

  // Kernels larger than the image mirror again and again and run clean.
  std::vector<double> big(9 * 7, 1.0);
  Image small = makeImage(3, 2, 3, 8, std::vector<uint8_t>(18, 50));
  // The 63 ones are divided by 63, so each position of the window must find a sample for the flat
  // value to survive. In the 1 x 1 image below, all 63 positions have to land on the one pixel.
  convolve(small, big.data(), 9, 7, 63);
  EXPECT_EQ(rows(small), std::vector<uint8_t>(18, 50));
  Image single = makeImage(1, 1, 1, 8, {9});
  convolve(single, big.data(), 9, 7, 63);
  EXPECT_EQ(rows(single), std::vector<uint8_t>{9});

  // A divisor that truncates to 0 leaves the image.
  Image keep = makeImage(2, 1, 1, 8, {3, 4});
  convolve(keep, binomial, 3, 3, 0.5);
  EXPECT_EQ(rows(keep), (std::vector<uint8_t>{3, 4}));
  // A call that does nothing must not mark the image either. The test does not clear the flag
  // first, so it relies on makeImage returning an image with modified false.
  EXPECT_FALSE(keep.modified);
}

// The radius grows in steps with the deviation and levels off: 2 and 2.1 share 5, while 10 and
// 1000 both give 8.
TEST(Gaussian, AutomaticRadius) {
  const struct {
    double sd;
    int radius;
  } cases[] = {{1, 3}, {2, 5}, {2.1, 5}, {5, 7}, {10, 8}, {1000, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(gaussianAutoRadius(c.sd), c.radius) << c.sd;
}

TEST(Gaussian, WithinOneLevelOfSeparableReference) {
  TempDir tmp;
  const int w = 41, h = 29;
  for (int spp : {1, 3}) {
    std::vector<uint8_t> bytes = randomBytes(size_t(w) * h * spp, 31);
    writeFile(tmp.file("in"), bytes.data(), bytes.size());
    std::ostringstream args;
    // The script receives the radius 5 explicitly, while gaussianBlur below gets 0 and picks its
    // own. Both agree because the automatic radius for a deviation of 2 is 5, as the table above
    // checks. If that rule changes, this argument has to change with it.
    args << "gauss " << tmp.file("in") << " " << tmp.file("out") << " " << w << " " << h << " "
         << spp << " 5 2";
    int status;
    capture(reference() + args.str(), &status);
    ASSERT_EQ(status, 0);
    const std::string expected = readFile(tmp.file("out"));
    Image image = makeImage(w, h, spp, 8, bytes);
    gaussianBlur(image, 0, 2);
    const std::vector<uint8_t> got = rows(image);
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    // expected holds plain chars, which may be signed. Going through uint8_t first keeps a level
    // such as 200 from turning into -56. The loop also relies on the size check above, since it
    // indexes both buffers by the length of one.
    for (size_t i = 0; i < got.size(); ++i)
      worst = std::max(worst, std::abs(int(got[i]) - int(uint8_t(expected[i]))));
    EXPECT_LE(worst, 1) << "spp " << spp;
  }
}

TEST(Gaussian, NoBlurWithoutDeviation) {
  const std::vector<uint8_t> bytes = randomBytes(64, 3);
  // NaN needs its own case because it compares false with everything, so a test such as sd <= 0
  // does not catch it. Each value is tried with the automatic radius and with an explicit one.
  for (double sd : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity()}) {
    Image image = makeImage(8, 8, 1, 8, bytes);
    gaussianBlur(image, 0, sd);
    gaussianBlur(image, 3, sd);
    EXPECT_EQ(rows(image), bytes) << sd;
  }
  // Radii far beyond the image run clean; a flat image stays within a level
  // in its middle.
  Image flat = makeImage(40, 30, 1, 8, std::vector<uint8_t>(1200, 100));
  gaussianBlur(flat, 100000, 1);
  // Row 15, column 20 lies many deviations away from every edge, so practically the whole kernel
  // falls inside the image.
  EXPECT_GE(flat.pixelData()[15 * 40 + 20], 99);
  EXPECT_LT(flat.pixelData()[0], 90);  // nothing beyond the edges: darker there
}

TEST(ConvolveSeparable, Rules) {
  // rx = ry = 0, h0 = 1, v0 = 0.5: halves, truncating.
  const double one[] = {1}, half[] = {0.5};
  Image image = makeImage(3, 1, 1, 8, {255, 100, 1});
  // The vertical weight 0.5 halves each sample and the fraction is dropped: 127.5 becomes 127 and
  // 0.5 becomes 0.
  convolveSeparable(image, one, half, 0, 0, 0);
  EXPECT_EQ(rows(image), (std::vector<uint8_t>{127, 50, 0}));
  EXPECT_TRUE(image.modified);

  // Horizontal only (ry = 0) on RGB16 and RGBA8: rows never mix.
  const double k[] = {0.5, 0.25, 0.0};
  // Four pixels of four bytes make 16 bytes a row, so the bytes from 16 on are the second row. The
  // first row stays 0 and would show anything leaking across.
  Image rgba = makeImage(4, 2, 4, 8, {});
  for (int i = 0; i < 16; ++i)
    rgba.pixelData()[16 + i] = 200;
  // k starts with the centre weight, followed by the weights for distances 1 and 2, each applied
  // on both sides: 0.5 + 2 * 0.25 = 1. Unlike convolve, nothing is reflected, so an edge pixel
  // simply loses the terms that fall outside.
  convolveSeparable(rgba, k, one, 2, 0, 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(rgba.pixelData()[i], 0);
  EXPECT_EQ(rgba.pixelData()[16], 150);  // edge: 0.5 * 200 + 0.25 * 200
  EXPECT_EQ(rgba.pixelData()[16 + 4], 200);
  EXPECT_EQ(rgba.pixelData()[16 + 3], 150);  // alpha filtered like the colours

  Image rgb16 = makeImage(3, 2, 3, 16,
                          words({0, 0, 0, 0, 0, 0, 0, 0, 0, 60000, 60000, 60000, 60000, 60000,
                                 60000, 60000, 60000, 60000}));
  convolveSeparable(rgb16, k, one, 2, 0, 0);
  // word takes byte offsets here: a row is 3 * 3 * 2 = 18 bytes, so 18 is the first pixel of the
  // second row and 18 + 6 the next one. The edge value is 0.75 * 60000 = 45000.
  EXPECT_EQ(word(rgb16, 0), 0);
  EXPECT_EQ(word(rgb16, 18 + 6), 60000);
  EXPECT_EQ(word(rgb16, 18), 45000);

  // Sharpening (k, -k, source weight 2) keeps a flat interior within a level.
  std::vector<double> g = {0.4, 0.2, 0.1};
  std::vector<double> ng = {-0.4, -0.2, -0.1};
  Image flat = makeImage(9, 9, 1, 8, std::vector<uint8_t>(81, 120));
  // g adds up to 0.4 + 2 * 0.2 + 2 * 0.1 = 1, so the interior gets 2 * 120 - 120 = 120. In the
  // corner only 0.7 of each axis remains, which gives 240 - 0.49 * 120, about 181.
  convolveSeparable(flat, g.data(), ng.data(), 2, 2, 2);
  EXPECT_GE(flat.pixelData()[4 * 9 + 4], 119);
  EXPECT_LE(flat.pixelData()[4 * 9 + 4], 120);
  EXPECT_GT(flat.pixelData()[0], 120);  // brighter at the edges

  // Radii beyond the image run clean.
  std::vector<double> wide(200, 0.001);
  Image tiny = makeImage(2, 2, 1, 8, {10, 20, 30, 40});
  // Each array has radius + 1 = 200 entries. The products of two weights are 0.000001, so the blur
  // adds far less than one level and truncation returns the source.
  convolveSeparable(tiny, wide.data(), wide.data(), 199, 199, 1);
  EXPECT_EQ(rows(tiny), (std::vector<uint8_t>{10, 20, 30, 40}));
}

// Every layout (the byte ones have a path of their own) against a
// transcription that sums the same terms in the same order: equal to the
// bit, at the edges too, with rows narrower than the kernel and padded ones.
TEST(ConvolveSeparable, EqualsTranscriptionTermByTerm) {
  LUMBO_REQUIRE_ORACLE(runCommand(std::string(kPython) + " -c 'import numpy'") == 0,
                       "python3 with numpy");
  TempDir tmp;
  // Half kernels with the centre first: h holds rx + 1 weights and v holds ry + 1. The job line
  // carries no other count, so a mismatch would shift the values that follow.
  struct Kernel {
    const char* name;
    int rx, ry;
    double source;
    std::vector<double> h, v;
  };
  const std::vector<double> g = {0.3990434, 0.2420329, 0.0540179, 0.0044318};
  std::vector<double> ng;
  for (double w : g)
    ng.push_back(-w);
  const Kernel kernels[] = {
      {"unsharp mask", 3, 3, 2, g, ng},
      {"uneven, negative taps", 1, 2, 0, {0.7, -0.35}, {0.5, 0.3, -0.05}},
      {"wide, fractional source",
       5,
       4,
       1.5,
       {0.2, 0.15, 0.1, 0.1, 0.05, 0.05},
       {0.3, 0.2, 0.1, 0.05, 0.05}},
      {"single tap", 0, 0, 0, {1.5}, {0.7}},
  };
  struct Layout {
    const char* name;
    int spp, bps;
  } layouts[] = {
      {"gray8", 1, 8}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"gray16", 1, 16}, {"rgb16", 3, 16}};
  const std::pair<int, int> sizes[] = {{37, 23}, {1, 9}, {6, 1}, {2, 3}};
  // layout and kernel point into the local arrays above, which outlive the jobs. The loops must
  // therefore keep iterating by reference; pointers to loop copies would dangle.
  struct Job {
    std::string name, output;
    const Layout* layout;
    int w, h;
    std::vector<uint8_t> bytes;
    const Kernel* kernel;
  };
  std::vector<Job> jobs;
  std::ostringstream lines;
  // Seventeen significant digits carry a double through text unchanged. With fewer, the script
  // would use slightly different weights and the exact comparison could fail.
  lines.precision(17);
  for (const auto& layout : layouts)
    for (const auto& size : sizes) {
      const int w = size.first, h = size.second;
      // jobs.size() is read before the four kernels add their jobs, so they share one input (in0,
      // in4, in8 and so on), while every job gets an output of its own.
      const std::string input = tmp.file("in" + std::to_string(jobs.size()));
      const std::vector<uint8_t> bytes =
          randomBytes(size_t(w) * h * layout.spp * layout.bps / 8, unsigned(w * h));
      writeFile(input, bytes.data(), bytes.size());
      for (const auto& k : kernels) {
        const std::string output = tmp.file("out" + std::to_string(jobs.size()));
        jobs.push_back({std::string(layout.name) + " " + std::to_string(w) + "x" +
                            std::to_string(h) + ", " + k.name,
                        output, &layout, w, h, bytes, &k});
        lines << input << " " << output << " " << w << " " << h << " " << layout.spp << " "
              << layout.bps << " " << k.rx << " " << k.ry << " " << k.source;
        for (double v : k.h)
          lines << " " << v;
        for (double v : k.v)
          lines << " " << v;
        lines << "\n";
      }
    }
  writeFile(tmp.file("jobs"), lines.str());
  int status;
  capture(reference() + "separable " + tmp.file("jobs"), &status);
  ASSERT_EQ(status, 0);
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    const std::string expected = readFile(job.output);
    const Layout& l = *job.layout;
    const unsigned natural = unsigned(job.w * l.spp * l.bps / 8);
    for (unsigned stride : {natural, natural + 5}) {
      Image image = makeImage(job.w, job.h, l.spp, l.bps, {}, stride);
      // job.bytes is packed, so each row is copied to its own place in the padded buffer. The
      // extra 5 bytes also put some 16-bit rows at odd offsets: 37 gray16 pixels take 74 bytes,
      // and the padded stride is 79.
      for (int y = 0; y < job.h; ++y)
        std::copy(job.bytes.begin() + ptrdiff_t(y) * natural,
                  job.bytes.begin() + ptrdiff_t(y + 1) * natural,
                  image.pixelData() + size_t(y) * stride);
      convolveSeparable(image, job.kernel->h.data(), job.kernel->v.data(), job.kernel->rx,
                        job.kernel->ry, job.kernel->source);
      // A plain truth check keeps raw image bytes out of the failure message; the trace above
      // names the job.
      EXPECT_TRUE(toString(rows(image)) == expected) << "stride " << stride;
    }
  }
}

TEST(ConvolveSeparableGray8, FrameKeepsItsValues) {
  const std::vector<uint8_t> bytes = randomBytes(7 * 6, 8);
  Image image = makeImage(7, 6, 1, 8, bytes);
  const double box[] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  // Here the kernels are complete and 3 is their length, unlike the half kernels and radii of
  // convolveSeparable.
  convolveSeparableGray8(image, box, box, 3, 3, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      const uint8_t v = image.pixelData()[y * 7 + x];
      // The untouched frame is uneven: one column on the left but two on the right (5 and 6), and
      // likewise one row above and two below.
      if (x == 0 || x >= 5 || y == 0 || y >= 4) {
        EXPECT_EQ(v, bytes[y * 7 + x]) << x << "," << y;
      } else {
        double t = 0;
        for (int j = -1; j <= 1; ++j) {
          double row = 0;
          for (int i = -1; i <= 1; ++i)
            row += box[i + 1] * bytes[(y + j) * 7 + x + i];
          t += box[j + 1] * row;
        }
        // The thirds are not exact in binary, so a sum that should be whole may land just under it
        // and truncate one level lower.
        EXPECT_NEAR(v, std::trunc(t), 1) << x << "," << y;
      }
    }
  // Kernels longer than the image leave it unchanged.
  Image small = makeImage(2, 2, 1, 8, {1, 2, 3, 4});
  std::vector<double> long5(5, 1);
  convolveSeparableGray8(small, long5.data(), long5.data(), 5, 5, 0);
  EXPECT_EQ(rows(small), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace

}  // namespace lumbo
