// Black and white from the edges of a scanned page: a threshold that adapts
// to uneven lighting, learned tile by tile from the midpoints of steep level
// changes.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// Turns the image into gray8 holding only 0 and 255, in place. The darker
// pixel of every step of more than 32 levels between neighbours becomes
// black; every other pixel is black when its level is at most the mean of
// the edge midpoints of its 32 x 32 tile (tiles with fewer than 32 samples
// borrow them from rings of neighbouring tiles, and fall back toward 128).
// A gray1 image is left unchanged.
void optimize2bw2(Image& image);

}  // namespace lumbo::analysis
