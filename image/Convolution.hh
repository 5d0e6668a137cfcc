// Linear filters: separable with a ring of rows, Gaussian blur, full 2-D
// kernels with mirrored edges.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Symmetric kernels given by radius: h[0] weights the pixel itself, h[j]
// each of the two neighbours at distance j (rx + 1 and ry + 1 entries).
// Result = sourceWeight * pixel + vertical pass of the horizontal pass;
// samples beyond the image contribute nothing. Works in place, reading every
// row once; results are truncated and clamped to the sample range.
void convolveSeparable(Image& image, const double* h, const double* v, int rx, int ry,
                       double sourceWeight);

// The radius chosen for a standard deviation when none is given: the first r
// whose weight, relative to the squared kernel sum, is at most 1/255.
int gaussianAutoRadius(double sd);

// Normalised Gaussian blur; radius < 1 chooses it from sd. A standard
// deviation of 0 or less (or not a number) is no blur.
void gaussianBlur(Image& image, int radius, double sd);

// Full kernel of kw x kh weights, row after row, each truncated to an
// integer; the sum is divided by the divisor truncated to an integer. Pixels
// beyond the edges are mirrored (the edge pixel is not repeated). The result
// has the natural stride. A divisor whose integer part is 0 leaves the image.
void convolve(Image& image, const double* kernel, int kw, int kh, double divisor);

// Separable filter with two full kernels (kw and kh entries, entry k weights
// the k-th pixel of the window) for 8-bit one-sample images; a frame of
// kw / 2 columns left, (kw + 1) / 2 right, kh / 2 rows on top and
// (kh + 1) / 2 at the bottom keeps its values.
void convolveSeparableGray8(Image& image, const double* h, const double* v, int kw, int kh,
                            double sourceWeight);

}  // namespace lumbo
