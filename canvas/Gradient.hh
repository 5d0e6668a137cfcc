// Gradient paint: the seven gradient shapes and the one colour table that
// every surface's gradient fills read (setting stops on any surface changes
// the colours for all of them; the shape stays per surface).
#pragma once

#include "image/agg_color_rgba.hh"
#include <agg_gradient_lut.h>

#include <string>
#include <vector>

namespace lumbo::canvas {

// A gradient shape: its value at (x, y) in 1/16 units of gradient space,
// reflected into 0..d.
class GradientShape {
 public:
  virtual ~GradientShape() = default;
  virtual int calculate(int x, int y, int d) const = 0;
};

// The shape of a name ("linear"/"x", "y", "xy", "diamond", "conic",
// "radial", "sqrt"), null for any other name.
const GradientShape* gradientShapeByName(const std::string& name);
const GradientShape& linearGradient();

typedef agg::gradient_lut<agg::color_interpolator<agg::rgba8>, 256> GradientTable;
GradientTable& gradientTable();

struct GradientStop {
  double r = 0, g = 0, b = 0, a = 0;  // 0..1
  bool hasOffset = false;
  double offset = 0;
};

// Replaces the stops of the shared table (offsets checked as scripts give
// them: the first must be 0 and the last 1, else a warning and that value)
// and returns the shape for `type` ("x" when absent; an unknown name warns
// and gives "x").
const GradientShape& setGradient(const std::vector<GradientStop>& stops, const std::string* type);

}  // namespace lumbo::canvas
