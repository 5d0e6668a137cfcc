// The 28 compositing operations of the canvas, numbered as scripts know them
// (0 "clear" ... 27 "invert-rgb"), on premultiplied RGBA8 pixels.
#pragma once

#include "image/agg_color_rgba.hh"

#include <cstdint>
#include <string>

namespace lumbo::canvas {

constexpr int kCompOpCount = 28;
constexpr int kSrcOver = 3;

extern const char* const compOpNames[kCompOpCount];

// The number of a name, -1 for a name outside the table.
int compOpByName(const std::string& name);

// Composes the (straight, not premultiplied) colour under `cover` (0..255)
// onto the premultiplied pixel p (R, G, B, A bytes). A partly covered pixel
// becomes the old pixel mixed with the operation's result by the coverage.
void composePixel(int op, uint8_t* p, const agg::rgba8& color, unsigned cover);

}  // namespace lumbo::canvas
