// Cleanup filters for scanned pages: an edge-preserving smoothing and a
// square-window median, each per channel in the image's own pixel type.
#pragma once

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

}  // namespace lumbo::analysis
