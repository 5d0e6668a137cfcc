// White level of a scanned page from one object on it (a photograph, a
// coloured card): its darkest and brightest tenth are stretched to black
// and white.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// Finds the largest group of mid-tone or coloured pixels that fits a box of
// 35 x 45 mm at the image's resolution, samples the centre of it together
// with nearby groups, and maps the levels of every channel so that the
// sample's darkest and brightest tenth become black and white (stretching
// at least 25 .. 229). The measured values go to standard error. Nothing
// changes for 1-bit images, pages without such a group, a group larger than
// the box ("best cluster too big" on standard error), and images without a
// plausible resolution (none, or above 10000 dpi).
void autoWhite(Image& image);

}  // namespace lumbo::analysis
