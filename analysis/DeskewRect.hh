// The page rectangle that deskew detection finds and straightening takes.
#pragma once

#include <cstdint>

namespace lumbo::analysis {

struct DeskewRect {
  int32_t x = 0;  // top-left corner of the page
  int32_t y = 0;
  int32_t width = 0;  // page size in pixels
  int32_t height = 0;
  // Top-left corner of the same page on the back side of a duplex scan,
  // which arrives mirrored left to right: the front's top-right corner,
  // its column mirrored.
  int32_t x_back = 0;
  int32_t y_back = 0;
  // Degrees, handed unchanged to the straightening rotation. A page turned
  // clockwise on screen has a negative angle.
  float angle = 0;
};

}  // namespace lumbo::analysis
