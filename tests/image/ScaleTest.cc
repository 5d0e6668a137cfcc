// Resampling: box means, bilinear and nearest against a Python transcription
// of their integer formulas and against scipy, the choice rule, resolutions,
// refused requests, triangulation, the fast reduction and the cubic.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "image/Scale.hh"
#include "image/ScaleDDT.hh"
#include "image/ScaleFast.hh"
#include "tests/image/GeometryTestSupport.hh"

namespace lumbo {

using namespace geometry_test;

namespace {

bool haveScipy() {
  static const bool ok = run("/usr/bin/python3 -c 'import numpy, scipy.ndimage'");
  return ok;
}

// --- box averaging ---------------------------------------------------------

// Floor mean of each block, computed here from the samples.
Samples blockMean(Image& image, int factor) {
  Samples s;
  s.width = image.width / factor;
  s.height = image.height / factor;
  s.depth = image.spp;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int ch = 0; ch < image.spp; ++ch) {
        uint64_t sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx)
            sum += levelOf(sampleAt(image, x * factor + dx, y * factor + dy, ch), image.bps);
        const uint32_t mean = uint32_t(sum / uint64_t(factor * factor));
        s.v.push_back(image.bps < 8 ? mean >> (8 - image.bps) : mean);
      }
  return s;
}

TEST(ScaleBox, HalfAndQuarterAreFloorBlockMeans) {
  // 1/20 takes blocks of 400 samples, beyond the table of small quotients.
  for (const Layout& layout : allLayouts()) {
    for (int factor : {2, 4, 20}) {
      Image image = makeRandomImage(80, 60, layout.spp, layout.bps, 11, 0);
      const Samples expected = blockMean(image, factor);
      Image scaled = image;
      scale(scaled, 1.0 / factor, 1.0 / factor);
      EXPECT_EQ(samplesOf(scaled), expected) << layout.name << " 1/" << factor;
    }
  }
}

TEST(ScaleBox, UnevenBlocksAndPaddedStride) {
  // 5 x 5 to 2 x 2: blocks of 3 and 2 columns and rows.
  Image image = makeRandomImage(5, 5, 1, 8, 3, 9);
  Image scaled = image;
  scaleBox(scaled, 0.4, 0.4);
  ASSERT_EQ(scaled.width, 2);
  ASSERT_EQ(scaled.height, 2);
  uint32_t sum = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      sum += sampleAt(image, x, y);
  EXPECT_EQ(sampleAt(scaled, 0, 0), sum / 9);
  sum = 0;
  for (int y = 3; y < 5; ++y)
    for (int x = 3; x < 5; ++x)
      sum += sampleAt(image, x, y);
  EXPECT_EQ(sampleAt(scaled, 1, 1), sum / 4);
  EXPECT_EQ(scaled.stride(), scaled.naturalStride());
}

TEST(ScaleBox, BilevelMeanNeedsHalfWhitePlusOne) {
  // Two white of four give 127 (black), three give 191 (white).
  Image image;
  image.spp = 1;
  image.bps = 1;
  image.resize(4, 2);
  image.pixelData()[0] = 0xC0 | 0x20;  // row 0: 1 1 1 0
  image.pixelData()[1] = 0x80 | 0x20;  // row 1: 1 0 1 0
  scaleBox(image, 0.5, 0.5);
  EXPECT_EQ(sampleAt(image, 0, 0), 1u);  // three white
  EXPECT_EQ(sampleAt(image, 1, 0), 0u);  // two white
}

TEST(ScaleBox, SixteenBitSumsDoNotWrap) {
  // A 1/64 reduction of full-scale 16-bit samples sums 4096 x 65535 per
  // channel, far beyond 32 bits when several rows add up.
  Image image;
  image.spp = 3;
  image.bps = 16;
  image.resize(256, 256);
  std::memset(image.pixelData(), 0xFF, image.stride() * 256);
  scaleBox(image, 1.0 / 64, 1.0 / 64);
  ASSERT_EQ(image.width, 4);
  EXPECT_EQ(sampleAt(image, 3, 3, 2), 65535u);
}

TEST(ScaleBox, EnlargingDirectionIsInterpolated) {
  Image image = makeRandomImage(20, 4, 1, 8, 5);
  Image expected = image;
  scaleBilinear(expected, 0.5, 3);
  scaleBox(image, 0.5, 3);  // rows would otherwise get no source row
  EXPECT_EQ(samplesOf(image), samplesOf(expected));
}

// --- bilinear and nearest against the transcription ----------------------

struct Request {
  double sx, sy;
  bool fixed;
};

// Every layout and request against the transcription of `method`.
void expectTranscription(const std::string& method, void (*scaler)(Image&, double, double, bool)) {
  LUMBO_REQUIRE_ORACLE(run("/usr/bin/python3 -c 'import numpy'"), "no numpy");
  const Request requests[] = {{1.7, 0.6, false}, {50, 11, true}, {0.3, 1.9, false}, {1, 5, true}};
  Oracle oracle;
  std::vector<Samples> ours;
  std::vector<std::string> names;
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(37, 23, layout.spp, layout.bps, 17, 0);
    for (const Request& r : requests) {
      Image scaled = image;
      scaler(scaled, r.sx, r.sy, r.fixed);
      oracle.add(image, method, scaled.width, scaled.height);
      ours.push_back(samplesOf(scaled));
      names.push_back(std::string(layout.name) + " " + std::to_string(r.sx) + " x " +
                      std::to_string(r.sy));
    }
  }
  ASSERT_TRUE(oracle.run());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(ours[i], oracle.result(i)) << method << " " << names[i];
}

TEST(ScaleBilinear, EqualsTranscriptionOnRandomImages) {
  expectTranscription("bilinear", scaleBilinear);
}

TEST(ScaleNearest, EqualsTranscriptionOnRandomImages) {
  expectTranscription("nearest", scaleNearest);
}

TEST(ScaleBilinear, WithinOneLevelOfScipyZoomOnSmoothInput) {
  LUMBO_REQUIRE_ORACLE(haveScipy(), "no numpy/scipy");
  Oracle oracle;
  std::vector<Samples> ours;
  std::vector<int64_t> levels;
  for (const Layout& layout : {allLayouts()[3], allLayouts()[4], allLayouts()[5]}) {
    Image image = makeSmoothImage(64, 48, layout.spp, layout.bps);
    for (const Request& r : {Request{100, 70, true}, Request{40, 30, true}}) {
      Image scaled = image;
      scale(scaled, r.sx, r.sy, r.fixed);
      ours.push_back(samplesOf(scaled));
      oracle.add(image, "zoom", int(r.sx), int(r.sy));
      levels.push_back(layout.bps == 16 ? 257 : 1);
    }
  }
  ASSERT_TRUE(oracle.run());
  for (size_t n = 0; n < ours.size(); ++n) {
    const Samples zoom = oracle.result(n);
    ASSERT_EQ(ours[n].v.size(), zoom.v.size());
    int64_t worst = 0;
    for (size_t i = 0; i < zoom.v.size(); ++i)
      worst = std::max<int64_t>(worst, std::llabs(int64_t(ours[n].v[i]) - int64_t(zoom.v[i])));
    EXPECT_LE(worst, levels[n]) << "case " << n;
  }
}

TEST(ScaleBilinear, PartExamples) {
  // 0 and 255 widened to three columns: 0, 127, 255 in every row.
  Image image;
  image.spp = 1;
  image.bps = 8;
  image.resize(2, 2);
  uint8_t* p = image.pixelData();
  p[0] = p[2] = 0;
  p[1] = p[3] = 255;
  scaleBilinear(image, 3, 2, true);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(sampleAt(image, 0, y), 0u);
    EXPECT_EQ(sampleAt(image, 1, y), 127u);
    EXPECT_EQ(sampleAt(image, 2, y), 255u);
  }
  // Its own size keeps every pixel (and the resolution), but marks modified.
  Image same = makeRandomImage(9, 7, 3, 8, 4);
  same.setResolution(300, 200);
  const Samples before = samplesOf(same);
  same.modified = false;
  scaleBilinear(same, 9, 7, true);
  EXPECT_EQ(samplesOf(same), before);
  EXPECT_TRUE(same.modified);
  EXPECT_EQ(same.xres, 300);
  EXPECT_EQ(same.yres, 200);
}

TEST(ScaleNearest, PartExamples) {
  Image image = makeRandomImage(3, 1, 1, 8, 8);
  Image wide = image;
  scaleNearest(wide, 5, 1, true);
  const uint32_t expected[] = {0, 1, 1, 2, 2};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(sampleAt(wide, x, 0), sampleAt(image, expected[x], 0)) << x;
  Image five = makeRandomImage(5, 1, 1, 8, 9);
  Image narrow = five;
  scaleNearest(narrow, 3, 1, true);
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(sampleAt(narrow, x, 0), sampleAt(five, 2 * x, 0)) << x;
}

// --- the choice rule, resolution and refused requests ---------------------

TEST(Scale, ChoosesBoxOnlyForStrongFactorReductions) {
  Image image = makeRandomImage(40, 30, 3, 8, 12);
  struct Case {
    Request request;
    void (*method)(Image&, double, double, bool);
  } cases[] = {
      {{0.5, 0.5, false}, scaleBox},        {{0.5, 0.8, false}, scaleBox},
      {{0.51, 0.51, false}, scaleBilinear}, {{20, 15, true}, scaleBilinear},
      {{1.5, 0.25, false}, scaleBilinear},
  };
  for (const Case& c : cases) {
    Image viaScale = image, direct = image;
    scale(viaScale, c.request.sx, c.request.sy, c.request.fixed);
    c.method(direct, c.request.sx, c.request.sy, c.request.fixed);
    EXPECT_EQ(samplesOf(viaScale), samplesOf(direct)) << c.request.sx << " x " << c.request.sy;
  }
}

// The reduced copy is what scale() makes of a copy, for every colour type,
// odd sizes and padded rows, box and bilinear, and the source is untouched.
TEST(Scale, ScaledCopyEqualsScaleOfACopy) {
  const double factors[][2] = {{0.5, 0.5}, {0.37, 0.5}, {0.25, 0.9},
                               {0.8, 0.6}, {1, 1},      {1.5, 0.4}};
  for (const Layout& layout : allLayouts()) {
    const unsigned paddedStride = unsigned(37 * layout.spp * layout.bps + 7) / 8 + 3;
    Image source = makeRandomImage(37, 23, layout.spp, layout.bps, 7, paddedStride);
    source.setResolution(300, 200);
    const Samples before = samplesOf(source);
    for (const auto& f : factors) {
      Image copy = source, target;
      scale(copy, f[0], f[1]);
      scaledCopy(source, target, f[0], f[1]);
      ASSERT_TRUE(target.hasPixelData()) << layout.name;
      EXPECT_EQ(target.width, copy.width);
      EXPECT_EQ(target.height, copy.height);
      EXPECT_EQ(target.colorType(), copy.colorType());
      EXPECT_EQ(target.xres, copy.xres);
      EXPECT_EQ(target.yres, copy.yres);
      EXPECT_EQ(samplesOf(target), samplesOf(copy)) << layout.name << " " << f[0] << " x " << f[1];
      EXPECT_EQ(samplesOf(source), before) << layout.name;
    }
  }
}

TEST(Scale, IdentityChangesNothing) {
  for (auto method : {scale, scaleBox, scaleBilinear, scaleNearest, scaleBicubic}) {
    Image image = makeRandomImage(6, 4, 1, 8, 2);
    image.setResolution(300, 300);
    image.modified = false;
    image.metaModified = false;
    const Samples before = samplesOf(image);
    method(image, 1, 1, false);
    EXPECT_EQ(samplesOf(image), before);
    EXPECT_FALSE(image.modified);
    EXPECT_FALSE(image.metaModified);
  }
}

TEST(Scale, ResolutionFollowsTheSize) {
  const struct {
    int width, xres, target, expected;
  } cases[] = {{1000, 300, 500, 150}, {3, 300, 2, 200}, {10, 0, 5, 0}, {10, 72, 25, 180}};
  for (const auto& c : cases) {
    Image image = makeRandomImage(c.width, 2, 1, 8, 1);
    image.setResolution(c.xres, c.xres);
    image.metaModified = false;
    scale(image, c.target, 2, true);
    EXPECT_EQ(image.xres, c.expected) << c.width << " -> " << c.target;
    EXPECT_EQ(image.yres, c.xres);
    EXPECT_EQ(image.metaModified, c.expected != c.xres);
  }
}

TEST(Scale, RefusedRequestsLeaveTheImageWithAWarning) {
  const double inf = INFINITY, nan = NAN;
  const Request refused[] = {
      {-0.5, 0.5, false},   {0, 0.5, false}, {0.5, 0, false}, {nan, 1, false},
      {inf, 1, false},      {2, -3, true},   {nan, 5, true},  {1e10, 1, false},  // width beyond int
      {70000, 70000, true},  // 4.9 G pixels of 3 bytes
  };
  for (auto method : {scale, scaleBox, scaleBilinear, scaleNearest, scaleBicubic, scaleFast}) {
    for (const Request& r : refused) {
      Image image = makeRandomImage(8, 6, 3, 8, 3);
      image.modified = false;
      const Samples before = samplesOf(image);
      ::testing::internal::CaptureStderr();
      method(image, r.sx, r.sy, r.fixed);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.rfind("warning: ", 0), 0u) << r.sx << " x " << r.sy << ": " << err;
      EXPECT_EQ(samplesOf(image), before);
      EXPECT_FALSE(image.modified);
    }
  }
}

TEST(Scale, EmptyTargetsLeaveAnEmptyImage) {
  for (auto method : {scale, scaleBox, scaleBilinear, scaleNearest, scaleBicubic}) {
    Image image = makeRandomImage(8, 6, 3, 8, 3);
    image.setResolution(300, 300);
    method(image, 0.01, 0.5, false);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.xres, 0);
    EXPECT_EQ(image.pixelData(), nullptr);
  }
}

// --- data-dependent triangulation ------------------------------------------

Image gray8(int width, int height, std::initializer_list<int> values) {
  Image image;
  image.spp = 1;
  image.bps = 8;
  image.resize(width, height);
  int i = 0;
  for (int v : values) {
    setSample(image, i % width, i / width, 0, uint32_t(v));
    ++i;
  }
  return image;
}

TEST(ScaleDDT, EqualsTranscriptionOnRandomImages) {
  LUMBO_REQUIRE_ORACLE(run("/usr/bin/python3 -c 'import numpy'"), "no numpy");
  const Request requests[] = {{1.9, 2.3, false}, {7, 5, true}, {0.6, 0.7, false}};
  Oracle oracle;
  std::vector<Samples> ours;
  std::vector<std::string> names;
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(13, 11, layout.spp, layout.bps, 41, 0);
    for (const Request& r : requests) {
      for (bool smooth : {false, true}) {
        Image scaled = image;
        scaleDDT(scaled, r.sx, r.sy, r.fixed, smooth);
        oracle.add(image, "ddt", scaled.width, scaled.height, smooth ? "1" : "0");
        ours.push_back(samplesOf(scaled));
        names.push_back(std::string(layout.name) + " " + std::to_string(r.sx) +
                        (smooth ? " voted" : ""));
      }
    }
  }
  ASSERT_TRUE(oracle.run());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(ours[i], oracle.result(i)) << names[i];
}

TEST(ScaleDDT, FlatSourceLosesOneLevelBetweenGridPoints) {
  Image image = gray8(3, 3, {200, 200, 200, 200, 200, 200, 200, 200, 200});
  scaleDDT(image, 7, 7, true);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(sampleAt(image, x, y), (x % 3 == 0 && y % 3 == 0) ? 200u : 199u) << x << "," << y;
}

TEST(ScaleDDT, SlashCellFollowsItsDiagonal) {
  // A = 0, B = C = D = 255: the cell is slash and the centre is 255.
  Image image = gray8(2, 2, {0, 255, 255, 255});
  Image bilinear = image;
  scaleDDT(image, 3, 3, true);
  EXPECT_EQ(sampleAt(image, 1, 1), 255u);
  EXPECT_EQ(sampleAt(image, 0, 0), 0u);
  EXPECT_EQ(sampleAt(image, 2, 0), 255u);
  EXPECT_EQ(sampleAt(image, 0, 2), 255u);
  EXPECT_EQ(sampleAt(image, 2, 2), 255u);
  scaleBilinear(bilinear, 3, 3, true);
  EXPECT_EQ(sampleAt(bilinear, 1, 1), 191u);
}

TEST(ScaleDDT, BackslashCellFollowsItsDiagonal) {
  // A = C = 255, B = D = 0 with B and D further apart than A and C... the
  // diagonal A-C (equal ends) wins, so the centre lies on it: 255.
  Image image = gray8(2, 2, {255, 0, 10, 255});
  scaleDDT(image, 3, 3, true);
  EXPECT_EQ(sampleAt(image, 1, 1), 255u);
}

TEST(ScaleDDT, MajorityVoteEvensOutLoneDiagonals) {
  // One raised pixel (2, 3) in a 6 x 6 field of 0 makes exactly two cells
  // backslash: (2, 2), where it is corner B, and (1, 3), where it is D.
  // Each sees only two backslash cells in its 3 x 3 neighbourhood, so the
  // vote turns both to slash.
  Image image = gray8(6, 6, {});
  setSample(image, 2, 3, 0, 200);
  Image smooth = image, plain = image;
  scaleDDT(plain, 11, 11, true, false);
  scaleDDT(smooth, 11, 11, true, true);
  // Destination (5, 5) is the centre of cell (2, 2). Split A-C, its
  // triangle A, D, C holds only zeros; split B-D, it takes half of B.
  EXPECT_EQ(sampleAt(plain, 5, 5), 0u);
  EXPECT_EQ(sampleAt(smooth, 5, 5), 100u);
  // The raised pixel itself sits on the grid at (4, 6) either way.
  EXPECT_EQ(sampleAt(plain, 4, 6), 200u);
  EXPECT_EQ(sampleAt(smooth, 4, 6), 200u);
}

TEST(ScaleDDT, PackedGrayAndIdentity) {
  Image image;
  image.spp = 1;
  image.bps = 1;
  image.resize(2, 2);
  image.pixelData()[0] = 0x40;  // 0 1
  image.pixelData()[1] = 0xC0;  // 1 1
  Image same = image;
  same.modified = false;
  scaleDDT(same, 1, 1, false, true);
  EXPECT_FALSE(same.modified);
  scaleDDT(image, 3, 3, true);
  EXPECT_EQ(image.bps, 1);
  EXPECT_EQ(sampleAt(image, 1, 1), 1u);  // centre 255 -> set
  EXPECT_EQ(sampleAt(image, 0, 0), 0u);
}

// --- fast reduction and the cubic ------------------------------------------

TEST(ScaleFast, BilevelHalvesIntoGrayMeans) {
  Image image;
  image.spp = 1;
  image.bps = 1;
  image.resize(8, 2);
  // blocks: 1 white, 2 white, 4 white, 0 white
  image.pixelData()[0] = 0x80 | 0x30 | 0x0C;  // row 0: 1 0 | 1 1 | 1 1 | 0 0
  image.pixelData()[1] = 0x0C;                // row 1: 0 0 | 0 0 | 1 1 | 0 0
  scaleFast(image, 0.5, 0.5);
  ASSERT_EQ(image.bps, 8);
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 1);
  EXPECT_EQ(sampleAt(image, 0, 0), 63u);
  EXPECT_EQ(sampleAt(image, 1, 0), 127u);
  EXPECT_EQ(sampleAt(image, 2, 0), 255u);
  EXPECT_EQ(sampleAt(image, 3, 0), 0u);
}

TEST(ScaleFast, PackedGrayMatchesBlockMeans) {
  for (int bps : {1, 2, 4, 8}) {
    Image image = makeRandomImage(24, 12, 1, bps, 7, 0);
    Samples expected = blockMean(image, 2);
    // scaleBoxGray ends in 8 bits: compare levels.
    for (size_t i = 0; i < expected.v.size(); ++i) {
      const int fx = int(i) % 12, fy = int(i) / 12;
      uint32_t sum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          sum += levelOf(sampleAt(image, 2 * fx + dx, 2 * fy + dy), bps);
      expected.v[i] = sum / 4;
    }
    scaleBoxGray(image, 0.5, 0.5);
    EXPECT_EQ(samplesOf(image), expected) << bps << " bits";
  }
}

TEST(ScaleBoxGray, EnlargingInterpolatesLevelsIntoEightBits) {
  Image image = makeRandomImage(4, 3, 1, 2, 9);
  Image scaled = image;
  scaleBoxGray(scaled, 7, 5, true);
  ASSERT_EQ(scaled.bps, 8);
  ASSERT_EQ(scaled.width, 7);
  ASSERT_EQ(scaled.height, 5);
  // Corner-aligned: the corners keep their levels.
  EXPECT_EQ(sampleAt(scaled, 0, 0), sampleAt(image, 0, 0) * 85);
  EXPECT_EQ(sampleAt(scaled, 6, 4), sampleAt(image, 3, 2) * 85);
  // Other layouts are refused.
  Image rgb = makeRandomImage(4, 4, 3, 8, 1);
  ::testing::internal::CaptureStderr();
  scaleBoxGray(rgb, 0.5, 0.5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("warning: ", 0), 0u);
  EXPECT_EQ(rgb.width, 4);
}

TEST(ScaleFast, ConvertsDeepImagesToEightBits) {
  Image rgb16 = makeRandomImage(10, 10, 3, 16, 1);
  scaleFast(rgb16, 0.5, 0.5);
  EXPECT_EQ(rgb16.spp, 3);
  EXPECT_EQ(rgb16.bps, 8);
  Image rgba = makeRandomImage(10, 10, 4, 8, 1);
  scaleFast(rgba, 0.5, 0.5);
  EXPECT_EQ(rgba.spp, 3);
  EXPECT_EQ(rgba.width, 5);
  Image gray16 = makeRandomImage(10, 10, 1, 16, 1);
  scaleFast(gray16, 1, 1);
  EXPECT_EQ(gray16.bps, 8);
  EXPECT_EQ(gray16.width, 10);
  // Enlargement goes to scale.
  Image a = makeRandomImage(10, 10, 3, 8, 2), b = a;
  scaleFast(a, 2, 0.5);
  scale(b, 2, 0.5);
  EXPECT_EQ(samplesOf(a), samplesOf(b));
}

TEST(ScaleBicubic, KeepsGridPointsAndStaysInRange) {
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(9, 7, layout.spp, layout.bps, 23);
    Image scaled = image;
    scaleBicubic(scaled, 2, 3, false);
    ASSERT_EQ(scaled.width, 18);
    ASSERT_EQ(scaled.height, 21);
    // Destination (2x, 3y) sits on source (x, y) with weight 0.
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        for (int ch = 0; ch < layout.spp; ++ch) {
          if (layout.spp == 3 || layout.spp == 4 || ch == 0) {
            ASSERT_EQ(sampleAt(scaled, 2 * x, 3 * y, ch), sampleAt(image, x, y, ch))
                << layout.name << " " << x << "," << y;
          }
        }
  }
  // A step overshoots with Catmull-Rom; the clamp keeps it in range.
  Image step = gray8(4, 1, {0, 0, 255, 255});
  scaleBicubic(step, 16, 1, true);
  bool sawZero = false, sawFull = false;
  for (int x = 0; x < 16; ++x) {
    sawZero |= sampleAt(step, x, 0) == 0;
    sawFull |= sampleAt(step, x, 0) == 255;
  }
  EXPECT_TRUE(sawZero && sawFull);
}

}  // namespace

}  // namespace lumbo
