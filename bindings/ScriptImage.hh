// The object behind a script Image: the raster image plus the drawing state
// that the image's own path drawing uses.
#pragma once

#include <vector>

#include "image/Image.hh"

namespace lumbo::bindings {

struct ScriptImage : Image {
  ScriptImage() = default;
  // Geometry and pixels of the source; the attached codec, the modified
  // flags and the drawing state are not copied (the drawing state starts
  // afresh).
  explicit ScriptImage(const Image& source) { Image::operator=(source); }
  ScriptImage(const ScriptImage&) = delete;
  ScriptImage& operator=(const ScriptImage&) = delete;

  // Paint colour, 0..1 each: opaque black until the script sets one.
  double r = 0, g = 0, b = 0, a = 1;
  int lineCap = 0;   // 0 butt, 1 square, 2 round
  int lineJoin = 0;  // 0 miter, 2 round, 3 bevel
  float miterLimit = 1.0f;
  float dashStart = 0.0f;
  double transform[6] = {1, 0, 0, 1, 0, 0};  // sx, shy, shx, sy, tx, ty
  std::vector<float> dashes;                 // dash and gap lengths; empty: solid
};

}  // namespace lumbo::bindings
