// Rotation by any angle, Exif orientation and the extraction of turned
// rectangles (flips and quarter turns are in image/Flip.hh). Angles are
// degrees; a positive angle turns the image clockwise as displayed.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Pi, for the turn from degrees to radians.
constexpr double kPi = 3.141592653589793;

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

}  // namespace lumbo
