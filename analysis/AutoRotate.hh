// Orientation of the text on a scanned page: the quarter turn that stands
// it upright, and the residual skew of its lines.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// 0, 90, 180 or 270: the angle the image must be turned by (clockwise, as
// `rotate` turns) for its text to stand upright. Character-sized groups of
// ink are chained into lines; lines running downward mean the page lies on
// its side, and where character tops, bottoms and small marks (dots,
// accents) gather within the lines tells upright from upside down. `skew`,
// when given, receives the skew of the lines in degrees when enough lines
// were measured and is left alone otherwise. The image is not changed.
int autoRotate(Image& image, float* skew);

}  // namespace lumbo::analysis
