// Fast reductions into 8 bits per sample and four-by-four resampling in
// place, with the request and refusal conventions of every scaler
// (Scale.hh).
#pragma once

#include "image/Image.hh"

namespace lumbo {

// A reduction that always ends in 8 bits per sample (enlargements go to
// scale): packed and 8-bit gray by scaleBoxGray, others converted to gray8
// or rgb8 and box-averaged.
void scaleFast(Image& image, double sx, double sy, bool fixed = false);
// Box average over packed gray samples (1 sample of 1 to 8 bits) into gray8.
void scaleBoxGray(Image& image, double sx, double sy, bool fixed = false);
// Four-by-four (Catmull-Rom) resampling, any pixel type.
void scaleBicubic(Image& image, double sx, double sy, bool fixed = false);

}  // namespace lumbo
