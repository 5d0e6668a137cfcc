// Resampling of an image in place. Every scaler takes (sx, sy, fixed):
// factors when fixed is false (target trunc(width * sx) x trunc(height * sy)),
// the target width and height when it is true. The resolution follows the
// size: target * resolution / source, in integers.
//
// Factors that are not finite or not above 0, negative or non-finite target
// sizes and targets of 2^32 bytes or more leave the image unchanged with a
// "warning: " line on standard error.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Offers the work to the attached codec while the image is unmodified, then
// box-averages when sx <= 0.5 (factors), else interpolates bilinearly.
void scale(Image& image, double sx, double sy, bool fixed = false);

// Truncated mean of each destination pixel's source block (reductions; a
// direction that would enlarge is interpolated bilinearly instead).
void scaleBox(Image& image, double sx, double sy, bool fixed = false);
// Corner-aligned bilinear interpolation with 8-bit weights.
void scaleBilinear(Image& image, double sx, double sy, bool fixed = false);
// Corner-aligned nearest source pixel.
void scaleNearest(Image& image, double sx, double sy, bool fixed = false);

// Data-dependent triangulation: each cell of four source pixels is split
// along its diagonal of smaller difference and interpolated linearly in the
// triangle; smoothDiagonals evens the choice of diagonals by a 3 x 3 vote.
void scaleDDT(Image& image, double sx, double sy, bool fixed = false, bool smoothDiagonals = false);

// A reduction that always ends in 8 bits per sample (enlargements go to
// scale): packed and 8-bit gray by scaleBoxGray, others converted to gray8
// or rgb8 and box-averaged.
void scaleFast(Image& image, double sx, double sy, bool fixed = false);
// Box average over packed gray samples (1 sample of 1 to 8 bits) into gray8.
void scaleBoxGray(Image& image, double sx, double sy, bool fixed = false);
// Four-by-four (Catmull-Rom) resampling, any pixel type.
void scaleBicubic(Image& image, double sx, double sy, bool fixed = false);

}  // namespace lumbo
