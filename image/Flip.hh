// Flips and quarter turns: pixels move, their values never change.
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

// Whether flips and quarter turns can move pixels of `bits` bits.
bool isMovablePixelDepth(unsigned bits);

}  // namespace lumbo
