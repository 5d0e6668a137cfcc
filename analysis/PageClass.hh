// Page classifiers for scans: whether a page needs colour, gray levels or
// only black and white, and whether it is a negative.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// "gray" or "bw" for a page that needs no colour, null for a colour page.
// A pixel is colour-class when its distance from its own luminance, weighted
// by that luminance, exceeds a fifth of full scale; the page is colour when
// more than colourPercent per cent of its pixels are. Otherwise it is "gray"
// when more than midPercent per cent of the pixels lie between the darkest
// and the lightest fifth. Null also for images without pixels or with fewer
// than 8 bits per sample, and for layouts without a colour type.
const char* autoColor(Image& image, double colourPercent, double midPercent);

// Inverts the image (every sample, alpha included) when it is a negative:
// more than half of its pixels are dark, that is of a luminance below half
// of full scale, and its marks are light on that ground (more pixels stand
// out lighter than the median of their 64 x 64 tile than darker, by an
// eighth of full scale). Returns whether it inverted.
bool autoInvert(Image& image);

}  // namespace lumbo::analysis
