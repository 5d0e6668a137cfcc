// Preparing scanned pages for black and white, the empty-page test and
// de-interlacing of rows.
#pragma once

#include "image/Image.hh"

namespace lumbo {

// Stretches the contrast between `low` and `high` (0 = derived from the
// page's histogram), reduces the page to gray8 and, for radius >= 1,
// sharpens it by subtracting a Gaussian blur of that radius and standard
// deviation. Gray1 pages are left as they are. The two unnamed integers are
// not used (callers pass 0, 0 or 128, 0).
void optimize2bw(Image& image, int low, int high, int, int, int radius, double sd);

// True when the black pixels inside the margins (marginX rounded down to
// whole bytes; negative margins count as 0) make up less than `percent` per
// cent of the whole page. `blackCount`, when given, receives their number.
// The image is not changed.
bool detectEmptyPage(Image& image, int marginX, int marginY, int* blackCount, double percent);

// Even rows first, then the odd rows; each move is logged on standard error
// as "row - destination".
void deinterlace(Image& image);

}  // namespace lumbo
