// The letter grid turns over with its line exactly, and the known shapes
// vote for the way up a letter stands in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "analysis/LetterShapes.hh"

namespace lumbo::analysis {
namespace {

LetterShape turnedOver(const LetterShape& shape) {
  LetterShape turned;
  std::reverse_copy(shape.begin(), shape.end(), turned.begin());
  return turned;
}

float distance(const LetterShape& a, const LetterShape& b) {
  float sum = 0;
  for (int i = 0; i < kShapeCells; ++i)
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

LetterShape known(int k) {
  LetterShape shape;
  for (int i = 0; i < kShapeCells; ++i)
    shape[i] = kKnownShapes[k][i] / 255.0f;
  return shape;
}

// Random letters of every width, some narrower than the grid's columns and
// some wider, on bands of every height and fraction of a row: a page
// turned by half a turn gives each letter the grid turned over, and every
// pixel within the grid's rows is counted whole.
TEST(LetterShapes, GridTurnsOverWithTheLine) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int width = 3 + int(random() % 40), band = 4 + int(random() % 30);
    const double bandTop = 50 + (random() % 1000) / 100.0;
    const int pageWidth = 200, pageHeight = 200, left = 40;
    std::vector<std::pair<int, int>> pixels;
    // Rows wholly within the grid's, which reach three quarters of a band
    // beyond the band each way.
    const int firstRow = int(std::ceil(bandTop - 0.75 * band));
    const int lastRow = int(std::floor(bandTop + 1.75 * band)) - 1;
    for (int y = firstRow; y <= lastRow; ++y)
      for (int x = left; x < left + width; ++x)
        if (random() % 3 == 0)
          pixels.push_back({x, y});
    LetterGrid grid(left, width, bandTop, band);
    // Turned over: columns and rows count from the other edge of the page.
    LetterGrid turned(pageWidth - left - width, width, pageHeight - bandTop - band, band);
    for (auto [x, y] : pixels) {
      grid.add(x, y);
      turned.add(pageWidth - 1 - x, pageHeight - 1 - y);
    }
    const LetterShape expected = turnedOver(grid.shape());
    for (int i = 0; i < kShapeCells; ++i)
      ASSERT_NEAR(turned.shape()[i], expected[i], 1e-4) << "trial " << trial << " cell " << i;
    float ink = 0;
    for (float cell : grid.shape())
      ink += cell;
    const double pixelInCells = (kShapeColumns / double(width)) * (kShapeRows / (2.5 * band));
    ASSERT_NEAR(ink, pixels.size() * pixelInCells, 1e-3 * pixels.size()) << "trial " << trial;
  }
}

// The known shape least like any known shape turned over: as it stands it
// votes upright, turned over it votes inverted, at no distance either
// way; a page of letters that look alike both ways does not vote.
TEST(LetterShapes, KnownShapesVote) {
  ASSERT_GT(kKnownShapeCount, 0);
  int clearest = 0;
  float clearestDistance = -1;
  for (int k = 0; k < kKnownShapeCount; ++k) {
    float nearestTurned = HUGE_VALF;
    for (int j = 0; j < kKnownShapeCount; ++j)
      nearestTurned = std::min(nearestTurned, distance(known(k), turnedOver(known(j))));
    if (nearestTurned > clearestDistance) {
      clearestDistance = nearestTurned;
      clearest = k;
    }
  }
  const ShapeVotes upright = voteShapes({known(clearest), known(clearest)});
  EXPECT_EQ(upright.upright, 2);
  EXPECT_EQ(upright.inverted, 0);
  EXPECT_NEAR(upright.distance, 0, 1e-6);
  const ShapeVotes inverted = voteShapes({turnedOver(known(clearest))});
  EXPECT_EQ(inverted.upright, 0);
  EXPECT_EQ(inverted.inverted, 1);

  // A letter as much like a shape as like that shape turned over.
  LetterShape even;
  const LetterShape a = known(clearest), b = turnedOver(a);
  for (int i = 0; i < kShapeCells; ++i)
    even[i] = (a[i] + b[i]) / 2;
  const ShapeVotes none = voteShapes({even});
  EXPECT_EQ(none.upright + none.inverted, 0);
  EXPECT_EQ(voteShapes({}).upright, 0);
}

}  // namespace
}  // namespace lumbo::analysis
