// Error-diffusion dithering to a number of evenly spaced levels; the layout
// keeps its type, only the sample values are restricted to the levels.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Floyd-Steinberg (7, 5, 3, 1 sixteenths) along serpentine rows, every
// layout; RGBA8 dithers its colours and keeps alpha. Errors beyond 63 (16383
// for 16-bit samples) are clamped before they spread. Fewer than 2 shades do
// nothing.
void floydSteinberg(Image& image, int shades);

// Riemersma dither: the weighted error of the last 16 samples travels along a
// Hilbert curve over the image, one channel after the other, for images of
// 8-bit samples. The error history is kept from one call to the next.
void hilbertDither(Image& image, int shades);

}  // namespace lumbo
