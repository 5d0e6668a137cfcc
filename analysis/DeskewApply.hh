// Straightening a page that deskew detection found (DeskewDetect.hh):
// cutting it out upright by a copy, a shear or a rotation.
#pragma once

#include "analysis/DeskewRect.hh"
#include "image/Image.hh"

namespace lumbo::analysis {

// Cuts the page out of the source as a new upright image owned by the
// caller: a plain copy for |angle| <= 0.05 degrees, a horizontal shear up to
// 0.1, an interpolated rotated copy above. With `back` the back-side corner
// and the negated angle are used. What lies outside the source is white
// (opaque for RGBA). A rectangle without area gives a copy of the source.
// Null for a rectangle beyond 4 x the source size, a layout without a colour
// type, or when memory runs out.
Image* deskew(Image& source, const DeskewRect& rect, bool back);

// Detection then front-side cut-out, replacing the image. False (image
// unchanged) when no cut-out could be made.
bool deskewInPlace(Image& image, int top, int bottom);

// A width x height cut-out at (x, y) of the source sheared horizontally by
// xAngle degrees: output row j is source row y + j, shifted by
// tan(xAngle) per source row and linearly interpolated. yAngle is checked
// but not applied. Null for layouts without a colour type.
Image* shearCrop(Image& source, int x, int y, int width, int height,
                 const Image::iterator& background, double xAngle, double yAngle);

// Shears the whole image horizontally in place, widening it to hold every
// sheared row.
void shear(Image& image, const Image::iterator& background, double xAngle, double yAngle);

// The value deskew fills with: full-scale white in the image's colour type,
// alpha opaque.
Image::iterator whiteBackground(const Image& image);

}  // namespace lumbo::analysis
