// Flips, quarter turns, rotation by any angle, Exif orientation and the
// extraction of turned rectangles. Angles are degrees; a positive angle
// turns the image clockwise as displayed.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Mirror left to right / top to bottom, in place. While the image is
// unmodified the flip is first offered to the attached codec. flipX refuses
// pixels that are neither 1, 2 or 4 bits nor 1 to 6 whole bytes.
void flipX(Image& image);
void flipY(Image& image);

// A quarter turn: clockwise for 90, counter-clockwise for any other value.
// Not offered to the codec (its callers have done that).
void rot90(Image& image, int angle);

// Turns the image in place, keeping its size; half and quarter turns move
// pixels exactly, other angles interpolate bilinearly and fill what comes
// from outside with the background colour.
void rotate(Image& image, double angle, const Image::iterator& background);

// Brings an image with the given Exif orientation (1 to 8) upright.
void exifRotate(Image& image, unsigned orientation);

// Cuts the rectangle whose top-left corner is (x, y) and whose edges are
// turned by `angle` out of the image and returns it upright as a new image
// of width x height (owned by the caller). Outside the source: background.
Image* copyCropRotate(Image& image, int x, int y, unsigned width, unsigned height, double angle,
                      const Image::iterator& background);
// The same taking the nearest source pixel instead of interpolating.
Image* copyCropRotateNearest(Image& image, int x, int y, unsigned width, unsigned height,
                             double angle, const Image::iterator& background);

// Angle folded into [0, 360): the remainder keeps the angle's sign, so
// negative remainders get 360 added. NaN stays NaN.
double foldAngle(double angle);

// Whether flips and quarter turns can move pixels of this many bits.
bool isMovablePixelDepth(unsigned bitsPerPixel);

}  // namespace lumbo
