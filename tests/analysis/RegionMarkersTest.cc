// Region markers: which pixels count, how regions grow and merge, and the
// markers drawn over colour and gray images.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/RegionMarkers.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

using namespace lumbo;
using namespace lumbo::analysis;
using namespace analysis_test;

namespace {

// An RGB8 image of one colour with a square of another at (x, y).
Image withSpot(int w, int h, const std::vector<uint8_t>& ground, int x0, int y0, int size,
               const std::vector<uint8_t>& spot) {
  Image image = makeImage(w, h, 3, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= x0 && y >= y0 && x < x0 + size && y < y0 + size;
      for (int c = 0; c < 3; ++c)
        setSample(image, x, y, c, in ? spot[c] : ground[c]);
    }
  return image;
}

}  // namespace

TEST(RegionMarkers, PointsGrowRegionsAndMergingDropsSmallOnes) {
  regions list;
  addRegionPoint(list, 10, 10);
  addRegionPoint(list, 15, 12);  // within 5 of the box
  addRegionPoint(list, 21, 10);  // 6 beyond the box: a new region
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].x2, 15);
  EXPECT_EQ(list[0].y2, 12);
  EXPECT_EQ(list[0].count, 2);
  EXPECT_TRUE(list[0].near(20, 17));
  EXPECT_FALSE(list[0].near(21, 12));

  // A region with a corner near the first is folded into it: both corners
  // added, count 2 + 2 + (3 - 2) = 5. A far region of four points is
  // dropped, and so is the lone point.
  list[1] = {19, 14, 30, 20, 3};
  list.push_back({100, 100, 102, 102, 4});
  mergeRegions(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].x2, 30);
  EXPECT_EQ(list[0].y2, 20);
  EXPECT_EQ(list[0].count, 5);
}

TEST(RegionMarkers, MidLevelsAndTheCentreAreLeftAlone) {
  Image mid = withSpot(120, 100, {128, 128, 128}, 0, 0, 0, {0, 0, 0});
  const Image before = mid;
  EXPECT_FALSE(markRegions(mid));
  EXPECT_TRUE(samePixels(mid, before));
  // A dark spot inside the central box counts for nothing.
  Image centre = withSpot(120, 100, {128, 128, 128}, 55, 45, 8, {0, 0, 0});
  EXPECT_FALSE(markRegions(centre));
  Image empty;
  EXPECT_FALSE(markRegions(empty));
}

TEST(RegionMarkers, DarkCornerSpotGetsOneMarkerPerChannel) {
  // A black spot: dark in all three channels, so three markers land on it
  // and the gray blends three times; a spot dark in red only gets one.
  struct Case {
    std::vector<uint8_t> spot;
    int blends[3];
  };
  const Case cases[] = {{{0, 0, 0}, {3, 3, 3}}, {{0, 153, 153}, {1, 1, 1}}};
  for (const Case& c : cases) {
    Image image = withSpot(200, 160, {153, 153, 153}, 10, 10, 12, c.spot);
    ASSERT_TRUE(markRegions(image));
    EXPECT_TRUE(image.modified);
    for (int ch = 0; ch < 3; ++ch) {
      // Half gray at half alpha over the spot's centre, once per marker.
      double level = c.spot[ch];
      for (int i = 0; i < c.blends[ch]; ++i)
        level = (level + 127.5) / 2;
      EXPECT_NEAR(sampleAt(image, 15, 15, ch), level, 2) << "channel " << ch;
      EXPECT_EQ(sampleAt(image, 100, 20, ch), 153u) << "far from the spot";
      EXPECT_EQ(sampleAt(image, 15, 40, ch), 153u) << "outside the oval";
    }
  }
  // Gray images give their level for all three channels: three markers.
  Image gray = makeImage(200, 160, 1, 8, std::vector<uint8_t>(200 * 160, 153));
  for (int y = 150; y < 158; ++y)
    for (int x = 185; x < 195; ++x)
      setSample(gray, x, y, 0, 250);  // bright counts too
  ASSERT_TRUE(markRegions(gray));
  double level = 250;
  for (int i = 0; i < 3; ++i)
    level = (level + 127.5) / 2;
  EXPECT_NEAR(sampleAt(gray, 189, 153), level, 2);
}
