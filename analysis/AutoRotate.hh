// Orientation of the text on a scanned page: the quarter turn that stands
// it upright, and the residual skew of its lines.
#pragma once

#include "image/Image.hh"

namespace lumbo::analysis {

// 0, 90, 180 or 270: the angle the image must be turned by (clockwise, as
// `rotate` turns) for its text to stand upright. Character-sized groups of
// ink are chained into lines; the lines that look like text (most letters
// share a top or a bottom edge) tell the orientation by three signs, each
// weighed by how many letters and lines show it: whether the bottoms or the
// tops align (Latin text sits on its baseline), whether more letters reach
// above or below the band between them (ascenders outnumber descenders),
// and where the small marks sit (dots and accents above, stops on the
// baseline). Lines that run downward, or more text read sideways, mean the
// page lies on its side. A page whose text is sparse, whose signs are weak
// or contradict each other, or that holds no text lines at all (a picture,
// a lone barcode) is left as it lies: 0. `skew`, when given, receives the
// skew of the text lines in degrees when at least 4 were measured and is
// left alone otherwise. The image is not changed.
int autoRotate(Image& image, float* skew);

}  // namespace lumbo::analysis
