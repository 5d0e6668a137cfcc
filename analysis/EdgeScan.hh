// Edge scans and line fitting for page detection: per-position tests of an
// image against a learned background row, a short running mean, and the
// geometry that turns collected edge points into straight page sides.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <list>

#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"

namespace lumbo::analysis {

// One edge point (a, b); the fitted line gives b as a function of a. Left
// and right sides store (row, column), top and bottom (column, row).
struct EdgePoint {
  int32_t a;
  int32_t b;
};
// In scan order; points are erased from the middle.
using EdgePointList = std::list<EdgePoint>;

struct Point2 {
  double x = 0, y = 0;
};
struct Segment {
  Point2 p1, p2;
};

// Channels compared by the edge tests: colour without alpha, or the level.
template <typename T>
constexpr int comparedChannels() {
  return PixelTraits<T>::channels > 3 ? 3 : PixelTraits<T>::channels;
}

// The pixel at `it`, or when (dx, dy) is not (0, 0) the per-channel mean of
// it and the pixel dx columns and dy rows further (alpha averaged as well).
template <typename T>
typename T::accumulator pairAverage(const T& it, int dx, int dy) {
  typename T::accumulator p = *it;
  if (dx == 0 && dy == 0)
    return p;
  T other = it;
  other.at(dx, dy, true);
  const typename T::accumulator q = *other;
  for (int k = 0; k < PixelTraits<T>::channels; ++k)
    setChannel(p, k, (getChannel(p, k) + getChannel(q, k)) / 2);
  return p;
}

// The channel difference of largest magnitude; ties keep the earlier channel
// so its sign survives.
template <typename T>
int64_t dominantDifference(const typename T::accumulator& a, const typename T::accumulator& b) {
  int64_t d = getChannel(a, 0) - getChannel(b, 0);
  for (int k = 1; k < comparedChannels<T>(); ++k) {
    const int64_t dk = getChannel(a, k) - getChannel(b, k);
    if (std::llabs(dk) > std::llabs(d))
      d = dk;
  }
  return d;
}

// Signed departure of the image (at `image`, paired with its neighbour in
// the scan direction) from the background (`reference` at the same column,
// paired with its horizontal neighbour); 0 below the threshold. Positive:
// brighter than the background. The reference may be of another iterator
// type R with the same accumulator (an 8-bit row for a packed gray image).
template <typename T, typename R = T>
int64_t edgeTest(const R& reference, const T& image, int dx, int dy, int64_t threshold) {
  const typename T::accumulator ref = pairAverage(reference, dx > 0 ? 1 : dx < 0 ? -1 : 0, 0);
  const typename T::accumulator img = pairAverage(image, dx, dy);
  const int64_t d = dominantDifference<T>(img, ref);
  return std::llabs(d) >= threshold ? d : 0;
}

// How the image-minus-background difference changes one step further in the
// scan direction; positive when the image gets brighter going inwards.
template <typename T, typename R = T>
int64_t edgeStep(const R& reference, const T& image, int dx, int dy) {
  using Acc = typename T::accumulator;
  const Acc img0 = pairAverage(image, dx, dy);
  const Acc ref0 = pairAverage(reference, dx, 0);
  R nextRef = reference;
  nextRef.at(dx, 0, true);
  T nextImg = image;
  nextImg.at(dx, dy, true);
  const Acc img1 = pairAverage(nextImg, dx, dy);
  const Acc ref1 = pairAverage(nextRef, dx, 0);
  int64_t best = 0;
  for (int k = 0; k < comparedChannels<T>(); ++k) {
    const int64_t d0 = getChannel(img0, k) - getChannel(ref0, k);
    const int64_t d1 = getChannel(img1, k) - getChannel(ref1, k);
    const int64_t step = d1 - d0;
    if (k == 0 || std::llabs(step) > std::llabs(best))
      best = step;
  }
  return best;
}

// Mean of the last three pushed values; 0 until three were pushed.
class RunningMean {
 public:
  int push(int value);

 private:
  static constexpr int size = 3;
  int32_t sum_ = 0;
  int32_t count_ = 0;
  int32_t ring_[size] = {0, 0, 0};
};

double pointDistance(const EdgePoint& p, const EdgePoint& q);

// Erases every point that has no list neighbour (as the list stands at that
// moment) within `distance`.
void removeIsolatedPoints(EdgePointList& points, double distance);

// Least-squares line b = slope * a + intercept.
struct LineFit {
  int64_t count = 0;
  double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
  double slope = 0, intercept = 0;

  void reset();
  // Adds every point and solves.
  void addPoints(const EdgePointList& points);
  // Fewer than three points or a degenerate spread give slope and
  // intercept 0.
  void solve();
};

// Erases the points farther than 32 (in b) from the fitted line.
void removeOutliers(EdgePointList& points, const LineFit& fit);

Point2 segmentMidpoint(const Segment& s);
// Direction from the first to the second point in [0, 2pi), y downwards.
double segmentAngle(const Segment& s);
double segmentLength(const Segment& s);
// Where the infinite lines through the segments cross; false when parallel.
bool intersectLines(const Segment& s, const Segment& t, Point2& crossing);

}  // namespace lumbo::analysis
