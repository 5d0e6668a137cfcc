// Surfaces of their own for the canvas tests, their pixels as bytes, and
// the outside oracles (rsvg-convert, numpy, shapely).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestTools.hh"
#include "canvas/Surface.hh"

namespace lumbo::canvas::test {

constexpr const char* kRsvg = "/usr/bin/rsvg-convert";

// A width x height surface at scale 1, every pixel set to `fill` (RGBA).
inline std::unique_ptr<Surface> makeSurface(int width, int height,
                                            std::array<uint8_t, 4> fill = {255, 255, 255, 255}) {
  auto pixels = std::make_shared<OwnPixels>(width, height);
  auto surface = std::make_unique<Surface>(pixels, width, height, 1.0);
  const PixelBuffer buffer = pixels->pixels();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        buffer.at(x, y)[c] = fill[c];
  return surface;
}

// The surface's pixels, rows of RGBA.
inline std::vector<uint8_t> surfaceBytes(const Surface& surface) {
  const PixelBuffer buffer = surface.pixels->pixels();
  std::vector<uint8_t> out;
  for (int y = 0; y <= surface.extent.y2; ++y)
    for (int x = 0; x <= surface.extent.x2; ++x)
      out.insert(out.end(), buffer.at(x, y), buffer.at(x, y) + 4);
  return out;
}

}  // namespace lumbo::canvas::test
