#include "analysis/TextSkew.hh"

#include <algorithm>
#include <cmath>

namespace lumbo::analysis {

namespace {

// A line's ends are known to about a pixel each: the slope of a line of
// `length` columns is good to about 2 / length.
double uncertainty(const LineSlope& line) {
  return std::atan(2.0 / line.length) * 180 / M_PI;
}

// Shorter lines cannot tell a slope to within a degree (about 115 columns).
constexpr double kMeasurable = 1.0;
// How far a line may stray beyond its own uncertainty and still agree:
// the lines of a real page bend (paper curling towards the binding, a
// typewriter's uneven feed, a hand's lines).
constexpr double kBend = 1.0;
constexpr size_t kMinLines = 4;

}  // namespace

bool agreedSkew(const std::vector<LineSlope>& lines, float& skew) {
  std::vector<LineSlope> measurable;
  double totalLength = 0;
  for (const LineSlope& line : lines)
    if (line.length > 0 && uncertainty(line) <= kMeasurable) {
      measurable.push_back(line);
      totalLength += line.length;
    }
  if (measurable.size() < kMinLines)
    return false;
  // The slope that lines of half the length lie below: long lines weigh
  // most, being both the surest and the likeliest to be text.
  std::sort(measurable.begin(), measurable.end(),
            [](const LineSlope& a, const LineSlope& b) { return a.degrees < b.degrees; });
  float median = measurable.back().degrees;
  double below = 0;
  for (const LineSlope& line : measurable) {
    below += line.length;
    if (2 * below >= totalLength) {
      median = line.degrees;
      break;
    }
  }
  size_t agreeing = 0;
  double agreeingLength = 0;
  for (const LineSlope& line : measurable)
    if (std::fabs(line.degrees - median) <= uncertainty(line) + kBend) {
      ++agreeing;
      agreeingLength += line.length;
    }
  if (agreeing < kMinLines || 3 * agreeingLength < 2 * totalLength)
    return false;
  skew = -median;
  return true;
}

}  // namespace lumbo::analysis
