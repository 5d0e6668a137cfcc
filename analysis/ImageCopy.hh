// Moving pixels between images or inside one image: rectangle copy, border
// fill by mirroring, horizontal append and quadrilateral warp.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// Copies the w x h rectangle at (sx, sy) of source to (x, y) of target,
// clipped to both images. The target is first converted to the source's
// colour type (only when something is copied; a target that cannot be
// converted is left alone). Source and target may be the same image:
// overlapping rectangles copy like memmove.
void copy(Image& target, int x, int y, int w, int h, Image& source, int sx, int sy);

// Fills borders of w columns at the left and right and h rows at the top
// and bottom with the mirror image of the band inside them (mirrored about
// the first and last interior column and row). Each border is limited to
// 0 .. (size - 1) / 2 so the mirror stays inside the image.
void borderFill(Image& image, int w, int h);

// Places other (converted to the image's colour type) to the right of the
// image; what other does not cover is white.
void appendHorizontal(Image& image, Image& other);

// Fills the whole target from the quadrilateral with corners top left
// (x0, y0), top right (x1, y1), bottom left (x2, y2) and bottom right
// (x3, y3) of the source, sampled bilinearly. Both images must have the
// same pixel layout.
void quadWarp(Image& target, Image& source, int x0, int y0, int x1, int y1, int x2, int y2, int x3,
              int y3);

// Sets every pixel of the image to the colour (given as a value of the
// image's colour type).
void fillImage(Image& image, const Image::iterator& colour);

}  // namespace lumbo::analysis
