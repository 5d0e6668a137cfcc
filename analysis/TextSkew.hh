// The skew of a page from the slopes of its text lines, taken only where
// enough of them agree.
#pragma once

#include <vector>

namespace lumbo::analysis {

// One text line as measured: its slope in degrees (positive when it falls
// to the right) and how many columns it spans.
struct LineSlope {
  float degrees = 0;
  int length = 0;
};

// The skew that straightening undoes, the median slope weighed by length
// and negated, when at least 4 lines long enough to measure a slope to a
// degree agree with it (within a degree and their own uncertainty) and
// carry two thirds of the length of all such lines; false otherwise (a few
// lines, chains of specks of a cover's grain, handwriting pointing every
// way), and `skew` is left alone.
bool agreedSkew(const std::vector<LineSlope>& lines, float& skew);

}  // namespace lumbo::analysis
