// Paths filled with an Image as paint, drawn into an Image (a surface takes
// the same paint through Surface::fillPathImage).
#pragma once

#include <agg_trans_affine.h>

#include "canvas/Path.hh"
#include "image/Image.hh"

namespace lumbo::canvas {

// Paints `paint` through the path into an Image target: `drawing` places
// the path, `matrix` maps target pixels to paint pixels.
void fillPathImage(Image& target, const Path& path, const agg::trans_affine& drawing, Image& paint,
                   const agg::trans_affine& matrix, bool filter, double opacity);

}  // namespace lumbo::canvas
