#include "analysis/EdgeScan.hh"

#include <cfloat>
#include <cmath>
#include <iterator>

namespace lumbo::analysis {

int RunningMean::push(int value) {
  const int slot = count_ % size;
  ++count_;
  sum_ += value - ring_[slot];
  ring_[slot] = value;
  return count_ < size ? 0 : sum_ / size;
}

double pointDistance(const EdgePoint& p, const EdgePoint& q) {
  const double da = double(p.a) - double(q.a), db = double(p.b) - double(q.b);
  return std::sqrt(da * da + db * db);
}

void removeIsolatedPoints(EdgePointList& points, double distance) {
  for (auto it = points.begin(); it != points.end();) {
    bool nearPrev = false, nearNext = false;
    if (it != points.begin())
      nearPrev = pointDistance(*std::prev(it), *it) <= distance;
    const auto next = std::next(it);
    if (next != points.end())
      nearNext = pointDistance(*it, *next) <= distance;
    if (!nearPrev && !nearNext)
      it = points.erase(it);
    else
      ++it;
  }
}

void LineFit::reset() {
  count = 0;
  sumA = sumB = sumAA = sumBB = sumAB = 0;
}

void LineFit::addPoints(const EdgePointList& points) {
  for (const EdgePoint& p : points) {
    const double a = p.a, b = p.b;
    ++count;
    sumA += a;
    sumB += b;
    sumAA += a * a;
    sumBB += b * b;
    sumAB += a * b;
  }
  solve();
}

void LineFit::solve() {
  slope = 0;
  intercept = 0;
  const double n = double(count);
  const double det = n * sumAA - sumA * sumA;
  if (count > 2 && std::fabs(det) > DBL_EPSILON) {
    slope = (n * sumAB - sumB * sumA) / det;
    intercept = (sumB - slope * sumA) / n;
  }
}

void removeOutliers(EdgePointList& points, const LineFit& fit) {
  for (auto it = points.begin(); it != points.end();) {
    if (std::fabs(it->a * fit.slope + fit.intercept - it->b) > 32)
      it = points.erase(it);
    else
      ++it;
  }
}

Point2 segmentMidpoint(const Segment& s) {
  return {s.p1.x + (s.p2.x - s.p1.x) * 0.5, s.p1.y + (s.p2.y - s.p1.y) * 0.5};
}

double segmentAngle(const Segment& s) {
  if (s.p2.x >= s.p1.x) {
    double a = std::atan((s.p2.y - s.p1.y) / (s.p2.x - s.p1.x));
    if (a < 0)
      a += 2 * M_PI;
    return a;
  }
  return std::atan((s.p1.y - s.p2.y) / (s.p1.x - s.p2.x)) + M_PI;
}

double segmentLength(const Segment& s) {
  const double dx = s.p2.x - s.p1.x, dy = s.p2.y - s.p1.y;
  return std::sqrt(dx * dx + dy * dy);
}

bool intersectLines(const Segment& s, const Segment& t, Point2& crossing) {
  const double x1 = s.p1.x, y1 = s.p1.y, x2 = s.p2.x, y2 = s.p2.y;
  const double x3 = t.p1.x, y3 = t.p1.y, x4 = t.p2.x, y4 = t.p2.y;
  const double denominator = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
  if (denominator == 0)
    return false;
  const double a = x1 * y2 - y1 * x2, b = x3 * y4 - y3 * x4;
  crossing.x = (a * (x3 - x4) - (x1 - x2) * b) / denominator;
  crossing.y = (a * (y3 - y4) - (y1 - y2) * b) / denominator;
  return true;
}

}  // namespace lumbo::analysis
