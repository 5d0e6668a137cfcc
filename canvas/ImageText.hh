// UTF-8 text laid onto an Image with the one font engine, along an
// ImagePath or under an affine transformation, in the path's colour.
#pragma once

#include <agg_trans_affine.h>

#include "image/Image.hh"
#include "image/ImagePath.hh"

namespace lumbo::canvas {

// Lays text along the path (x along it, y across), or at the origin when
// the path is empty; moves the path to the end pen position. A null font
// file takes the system's DejaVu Sans, or fontconfig's nearest font where
// that is not installed. False for null text or a font that cannot be
// loaded ("failed to load ttf font: <file>"; nothing drawn).
bool drawText(ImagePath& path, Image& image, const char* text, const char* fontFile, double height);

// Text under `matrix` followed by a translation to the path's current
// point; mode kImagePathStroke strokes the glyphs (the path's line width),
// others fill them. Without width and height outputs it draws and moves
// the path to the end pen position; with them it only measures: the box
// size, and in x/y the text origin relative to the box's top-left corner.
// Outputs that are null are not written.
bool drawTextTransformed(ImagePath& path, Image& image, const char* text, const char* fontFile,
                         int mode, double* widthOut, double height, const agg::trans_affine& matrix,
                         double* heightOut = nullptr, double* xOut = nullptr,
                         double* yOut = nullptr);

}  // namespace lumbo::canvas
