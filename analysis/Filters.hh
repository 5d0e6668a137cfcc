// Cleanup filters for scanned pages: an edge-preserving smoothing and a
// square-window median, each per channel in the image's own pixel type;
// and the square minimum and maximum of a plane of levels, for the
// analyses.
#pragma once

#include <cstdint>
#include <vector>

#include "image/Image.hh"

namespace lumbo::analysis {

// Pulls every pixel toward the mean of its four neighbours, the less the
// more it differs from them (a pixel 128 levels or more away from them in
// total keeps its value). Works in place from the top left, so the left and
// upper neighbours are already smoothed. The outer `border` rows and
// columns stay unchanged; a border below 1 counts as 1. Alpha is kept.
void smooth(Image& image, int border);

// Every colour channel becomes the median of the (2 radius + 1)^2 window
// around the pixel, clipped to the image (the upper middle value for an even
// count). Alpha is kept. A negative radius counts as 0.
void median(Image& image, int radius);

// Every level of a w x h plane (rows of w bytes) replaced by the least
// (squareMax: the greatest) in the square of 2 radius + 1 levels around
// it, cut at the plane's edges.
void squareMin(std::vector<uint8_t>& plane, int w, int h, int radius);
void squareMax(std::vector<uint8_t>& plane, int w, int h, int radius);

}  // namespace lumbo::analysis
