// Orientation of the text on a scanned page: the quarter turn that stands
// it upright, and the residual skew of its lines.
#pragma once

#include <vector>

#include "analysis/LetterShapes.hh"
#include "image/Image.hh"

namespace lumbo::analysis {

// 0, 90, 180 or 270: the angle the image must be turned by (clockwise, as
// `rotate` turns) for its text to stand upright. The page is read at about
// 150 dpi; character-sized groups of ink are chained into lines, as the
// page lies and turned a quarter. The lines that look like text (most
// letters share a top or a bottom edge) tell whether the page lies on its
// side, by the way whose letters stand closer and are more, and which way
// up it stands, by two signs, each weighed by how many letters and lines
// show it and deciding alone when clear or together when both lean the
// same way: whether the bottoms or the tops align (Latin text sits on its
// baseline), and whether more letters reach above or below the band
// between them (ascenders outnumber descenders); where the small marks sit
// (dots and accents above, stops on the baseline) may veto. Where these
// signs do not tell, the letters' shapes may, read against the known
// shapes of print (LetterShapes.hh), as long as they lie near those shapes
// rather than near the shapes of scripts not read here; they alone are
// read where the letters' strokes along the line are the heavier, or their
// large letters hardly ever close a bowl as Latin's o and e do (Hebrew's
// square letters). A page whose text is sparse, whose two readings do not
// clearly agree, whose signs and shapes do not tell, or that holds no text
// lines at all (a picture, a lone barcode, a script whose letters share
// both edges) is left as it lies: 0. `skew`, when given, receives the skew of the text lines in
// degrees when enough of them agree on it (TextSkew.hh), also where the
// orientation stays unanswered, from the reading that chains at least
// twice as many characters into lines as the other; it is left alone
// otherwise. The image is not changed.
int autoRotate(Image& image, float* skew);

// The shapes of the letters of the page's text lines as it lies, read as
// autoRotate reads them (none when the page's lines do not read as text
// that way): on upright pages, what the known shapes are learnt from.
void readLetterShapes(Image& image, std::vector<LetterShape>& shapes);

}  // namespace lumbo::analysis
