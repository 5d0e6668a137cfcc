// Resampling of an image in place: box averaging, bilinear and nearest
// neighbour, and the choice between them (ScaleFast.hh and ScaleDDT.hh hold
// the other scalers). Every scaler takes (sx, sy, fixed):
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

// What scale() makes of a copy of the image, written into `target` (which
// gets the pixel type, size and resolution, nothing else), without the
// full-size copy: the image is left as it is. The codec is not offered the
// work, as a copy has none. `target` is left alone where scale() would
// leave the copy unchanged.
void scaledCopy(Image& image, Image& target, double sx, double sy);

// Truncated mean of each destination pixel's source block (reductions; a
// direction that would enlarge is interpolated bilinearly instead).
void scaleBox(Image& image, double sx, double sy, bool fixed = false);
// Corner-aligned bilinear interpolation with 8-bit weights.
void scaleBilinear(Image& image, double sx, double sy, bool fixed = false);
// Corner-aligned nearest source pixel.
void scaleNearest(Image& image, double sx, double sy, bool fixed = false);

}  // namespace lumbo
