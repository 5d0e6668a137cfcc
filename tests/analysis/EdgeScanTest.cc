// The pixel tests, the running mean and the line geometry of the edge scans.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/EdgeScan.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

// Expects three 8-bit channels and a position inside the image, since nothing is checked here;
// levels outside 0 to 255 would wrap in the cast.
void setRGB(Image& image, int x, int y, int r, int g, int b) {
  uint8_t* p = image.pixelData() + size_t(y) * image.stride() + size_t(x) * 3;
  p[0] = uint8_t(r);
  p[1] = uint8_t(g);
  p[2] = uint8_t(b);
}

// Keeps the order of the list, so the comparisons below also pin the order in which points
// survive.
std::vector<std::pair<int, int>> asPairs(const EdgePointList& list) {
  std::vector<std::pair<int, int>> out;
  for (const EdgePoint& p : list)
    out.push_back({p.a, p.b});
  return out;
}

}  // namespace

TEST(EdgeTest, ThresholdIsInclusiveAndDominantChannelKeepsItsSign) {
  Image reference = makeImage(4, 1, 3, 8);
  Image image = makeImage(4, 1, 3, 8);
  for (int x = 0; x < 4; ++x) {
    setRGB(reference, x, 0, 100, 100, 100);
    setRGB(image, x, 0, 80, 120, 100);  // r -20, g +20: the tie keeps r
  }
  // Both iterators stay at column 1 while setRGB rewrites pixels further down, so the later checks
  // rely on them reading the image itself and on edgeTest leaving their position alone.
  rgb_iterator ref(reference), img(image);
  ref.at(1, 0);
  img.at(1, 0);
  EXPECT_EQ(edgeTest(ref, img, 1, 0, 20), -20);
  EXPECT_EQ(edgeTest(ref, img, 1, 0, 21), 0);
  // Stepping left pairs column 1 with column 0, which holds the same colour, so the sign comes
  // from image minus reference and not from the scan direction.
  EXPECT_EQ(edgeTest(ref, img, -1, 0, 20), -20);
  // Blue larger in magnitude wins.
  setRGB(image, 1, 0, 100, 100, 150);
  setRGB(image, 2, 0, 100, 100, 150);
  EXPECT_EQ(edgeTest(ref, img, 1, 0, 10), 50);
  // The image side is the pair average with the next pixel of the scan.
  setRGB(image, 2, 0, 100, 100, 50);
  // Blue averages (150 + 50) / 2 = 100, equal to the reference, so even a threshold of 1 finds
  // nothing.
  EXPECT_EQ(edgeTest(ref, img, 1, 0, 1), 0);
}

TEST(EdgeTest, GrayAndPackedGrayCompareTheirLevels) {
  // The reference has a single row: it stays at row 0 while the image is stepped downwards.
  Image reference = makeImage(4, 1, 1, 8);
  Image image = makeImage(4, 4, 1, 8);
  std::memset(reference.pixelData(), 50, 4);
  std::memset(image.pixelData(), 50, size_t(image.stride()) * 4);
  image.pixelData()[image.stride() * 2 + 1] = 90;
  image.pixelData()[image.stride() * 3 + 1] = 90;
  gray_iterator ref(reference), img(image);
  ref.at(1, 0);
  img.at(1, 2);
  EXPECT_EQ(edgeTest(ref, img, 0, 1, 40), 40);  // rows 2 and 3: 90
  img.at(1, 1);
  // 70 - 50 = 20 misses the threshold of 40 but meets the 20 asked for next.
  EXPECT_EQ(edgeTest(ref, img, 0, 1, 40), 0);  // rows 1 and 2: 70
  EXPECT_EQ(edgeTest(ref, img, 0, 1, 20), 20);
  // Going down from row 1 the image brightens relative to the background.
  EXPECT_EQ(edgeStep(ref, img, 0, 1), 20);

  Image packedRef = makeImage(16, 1, 1, 1);  // black background
  Image packed = makeImage(16, 1, 1, 1);
  // Columns 7 and 8 lie in different bytes, so the pair tested below straddles a byte boundary.
  packed.pixelData()[1] = 0xff;  // columns 8..15 white
  bit_iterator<1u> pref(packedRef), pimg(packed);
  pref.at(7, 0);
  pimg.at(7, 0);
  EXPECT_EQ(edgeTest(pref, pimg, 1, 0, 100), 127);  // (0 + 255) / 2
  pimg.at(8, 0);
  pref.at(8, 0);
  // From column 8 leftwards the pair is again columns 8 and 7, hence the same 127.
  EXPECT_EQ(edgeTest(pref, pimg, -1, 0, 100), 127);
}

TEST(RunningMean, AveragesTheLastThreeAfterThreePushes) {
  RunningMean mean;
  EXPECT_EQ(mean.push(5), 0);
  EXPECT_EQ(mean.push(5), 0);
  // The third push is the first to give a mean: (5 + 5 - 3) / 3 = 7 / 3, truncated to 2. Until
  // then the result is 0.
  EXPECT_EQ(mean.push(-3), 2);
  EXPECT_EQ(mean.push(-9), -2);  // (5 - 3 - 9) / 3, truncated towards zero
}

TEST(RemoveIsolatedPoints, LooksAtNeighboursAsTheListStands) {
  // The two pairs lie far apart, but one near neighbour on either side is enough to keep a point.
  EdgePointList chain{{10, 5}, {11, 6}, {20, 40}, {21, 40}};
  removeIsolatedPoints(chain, 2.0);
  EXPECT_EQ(asPairs(chain),
            (std::vector<std::pair<int, int>>{{10, 5}, {11, 6}, {20, 40}, {21, 40}}));

  // (10, 5) is about 6.4 away from its only neighbour, beyond the limit of 2, and goes.
  EdgePointList lone{{10, 5}, {15, 9}, {16, 9}};
  removeIsolatedPoints(lone, 2.0);
  EXPECT_EQ(asPairs(lone), (std::vector<std::pair<int, int>>{{15, 9}, {16, 9}}));

  // Two straight steps are near, a knight's move is not.
  EdgePointList steps{{0, 0}, {0, 2}, {5, 5}, {6, 7}};
  // The limit is inclusive: a distance of exactly 2 stays, while (5, 5) to (6, 7) is about 2.24
  // and both points go.
  removeIsolatedPoints(steps, 2.0);
  EXPECT_EQ(asPairs(steps), (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}}));
}

TEST(LineFit, FitsAndRefusesDegenerateLists) {
  LineFit fit;
  fit.addPoints(EdgePointList{{0, 1}, {10, 6}, {20, 11}, {30, 16}});
  EXPECT_NEAR(fit.slope, 0.5, 1e-12);
  EXPECT_NEAR(fit.intercept, 1, 1e-12);
  EXPECT_EQ(fit.count, 4);

  // Each list starts from an empty fit, so only its own points decide the result.
  fit.reset();
  fit.addPoints(EdgePointList{{0, 7}, {10, 9}});  // two points: no line
  EXPECT_EQ(fit.slope, 0);
  EXPECT_EQ(fit.intercept, 0);

  fit.reset();
  // With every a equal to 4 the least-squares denominator is 3 * 48 - 12 * 12 = 0, so the fit must
  // fall back to zeros instead of dividing.
  fit.addPoints(EdgePointList{{4, 1}, {4, 9}, {4, 20}});  // one value of a
  EXPECT_EQ(fit.slope, 0);
  EXPECT_EQ(fit.intercept, 0);
}

TEST(LineFit, OutliersBeyond32AreRemoved) {
  // Deviation counts in both directions: 32 is still kept, -40 is dropped, and the rest keep their
  // order.
  EdgePointList points{{0, 0}, {1, 32}, {2, 0}, {3, -40}, {4, 0}};
  LineFit fit;  // the line b = 0
  removeOutliers(points, fit);
  EXPECT_EQ(asPairs(points), (std::vector<std::pair<int, int>>{{0, 0}, {1, 32}, {2, 0}, {4, 0}}));
}

TEST(SegmentGeometry, AnglesMidpointsAndCrossings) {
  // atan2 would give -pi/4 here; the expected angle is that plus a full turn, so angles do not
  // come out negative.
  EXPECT_NEAR(segmentAngle({{0, 0}, {10, -10}}), 7 * M_PI / 4, 1e-12);
  EXPECT_NEAR(segmentAngle({{10, 0}, {0, 10}}), 3 * M_PI / 4, 1e-12);
  EXPECT_NEAR(segmentAngle({{3, 0}, {3, 10}}), M_PI / 2, 1e-12);
  EXPECT_NEAR(segmentAngle({{0, 0}, {10, 0}}), 0, 1e-12);
  const Point2 mid = segmentMidpoint({{2, 4}, {6, 10}});
  EXPECT_EQ(mid.x, 4);
  EXPECT_EQ(mid.y, 7);
  EXPECT_EQ(segmentLength({{0, 0}, {3, 4}}), 5);

  Point2 crossing;
  // The second segment ends at y = 1, yet the crossing is at y = 2: segments are extended to
  // endless lines.
  ASSERT_TRUE(intersectLines({{0, 2}, {10, 2}}, {{5, 0}, {5, 1}}, crossing));
  EXPECT_NEAR(crossing.x, 5, 1e-12);
  EXPECT_NEAR(crossing.y, 2, 1e-12);
  ASSERT_TRUE(intersectLines({{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, crossing));
  EXPECT_NEAR(crossing.x, 5, 1e-12);
  EXPECT_NEAR(crossing.y, 5, 1e-12);
  // Parallel lines are reported by the return value, so callers must test it before using the
  // point.
  EXPECT_FALSE(intersectLines({{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}, crossing));
}

}  // namespace lumbo::analysis
