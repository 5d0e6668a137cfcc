// Data-dependent-triangulation resampling in place, with the request and
// refusal conventions of every scaler (Scale.hh).
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Data-dependent triangulation: each cell of four source pixels is split
// along its diagonal of smaller difference and interpolated linearly in the
// triangle; smoothDiagonals evens the choice of diagonals by a 3 x 3 vote.
void scaleDDT(Image& image, double sx, double sy, bool fixed = false, bool smoothDiagonals = false);

}  // namespace lumbo
