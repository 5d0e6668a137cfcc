// Page detection of sheet-fed scans: finding the page and its skew on a
// uniform scanner background.
#pragma once

#include "analysis/DeskewRect.hh"
#include "image/Image.hh"

namespace lumbo::analysis {

// Finds the page in a scan whose first `top` and last `bottom` rows show
// only scanner background (both 0 or less: the background is learned from
// whole columns at the left and right edges; a negative value also skips
// the vertical scans). Reads the image only. Without a usable answer (too
// few rows, parallel sides, images under 8 x 8, layouts without a colour
// type, fewer than two sides where the page stands out brighter than a
// darker background, or a page that would leave out content, see
// checkPage) the whole image with angle 0 is returned.
DeskewRect deskewParameters(Image& image, int top, int bottom);

}  // namespace lumbo::analysis
