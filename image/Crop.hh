// Operations that change the extent of an image in place: crop, append and
// trimming of identical bottom rows.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Keeps the rectangle at (x, y) of the given size, clipped to the image. A
// negative origin shrinks the size; an origin beyond the image moves to its
// last column or row. Cropping the whole image changes nothing. While the
// image is unmodified the clipped rectangle is first offered to the attached
// codec.
void crop(Image& image, int x, int y, unsigned width, unsigned height);

// Converts `other` in place to the colour type of `image` and appends its
// rows below the rows of `image`. A narrower `other` leaves the rest of each
// new row white; a wider one is cut at the row length of `image`.
void append(Image& image, Image& other);

// The same for images of equal width; refuses other widths with a message.
void appendSameWidth(Image& image, Image& other);

// Removes the last row and every row directly above it that equals it.
void trimBottomRows(Image& image);

}  // namespace lumbo
