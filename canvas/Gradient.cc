#include "canvas/Gradient.hh"

#include <agg_span_gradient.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace lumbo::canvas {

namespace {

// The shapes' values are worked out in 64 bits: AGG's own functions square
// or multiply int coordinates (1/16 units), which overflows 2896 pixels from
// the gradient's origin, well inside a page.
struct ShapeX {
  int64_t operator()(int64_t x, int64_t, int64_t) const { return x; }
};
struct ShapeY {
  int64_t operator()(int64_t, int64_t y, int64_t) const { return y; }
};
struct ShapeXY {
  int64_t operator()(int64_t x, int64_t y, int64_t d) const {
    return std::abs(x) * std::abs(y) / d;
  }
};
struct ShapeDiamond {
  int64_t operator()(int64_t x, int64_t y, int64_t) const {
    return std::max(std::abs(x), std::abs(y));
  }
};
struct ShapeConic {
  int64_t operator()(int64_t x, int64_t y, int64_t d) const {
    return agg::gradient_conic::calculate(int(x), int(y), int(d));
  }
};
// AGG's integer square root where its argument fits in 32 bits (its values
// there), a rounded-down one beyond.
int64_t squareRoot(uint64_t v) {
  return v <= UINT32_MAX ? agg::fast_sqrt(unsigned(v)) : int64_t(std::sqrt(double(v)));
}
struct ShapeRadial {
  int64_t operator()(int64_t x, int64_t y, int64_t) const {
    return squareRoot(uint64_t(x * x) + uint64_t(y * y));
  }
};
struct ShapeSqrtXY {
  int64_t operator()(int64_t x, int64_t y, int64_t) const {
    return squareRoot(uint64_t(std::abs(x) * std::abs(y)));
  }
};

// The value reflected into 0..d: v mod 2d made non-negative, then 2d - v
// from d on.
template <class Value>
class ReflectedShape : public GradientShape {
 public:
  int calculate(int x, int y, int d) const override {
    const int64_t d2 = int64_t(d) * 2;
    int64_t v = Value()(x, y, d) % d2;
    if (v < 0)
      v += d2;
    if (v >= d)
      v = d2 - v;
    return int(v);
  }
};

struct Shapes {
  ReflectedShape<ShapeX> x;
  ReflectedShape<ShapeY> y;
  ReflectedShape<ShapeXY> xy;
  ReflectedShape<ShapeDiamond> diamond;
  ReflectedShape<ShapeConic> conic;
  ReflectedShape<ShapeRadial> radial;
  ReflectedShape<ShapeSqrtXY> sqrt;
};

const Shapes& shapes() {
  static const Shapes all;
  return all;
}

}  // namespace

const GradientShape& linearGradient() {
  return shapes().x;
}

const GradientShape* gradientShapeByName(const std::string& name) {
  const Shapes& s = shapes();
  if (name == "linear" || name == "x")
    return &s.x;
  if (name == "y")
    return &s.y;
  if (name == "xy")
    return &s.xy;
  if (name == "diamond")
    return &s.diamond;
  if (name == "conic")
    return &s.conic;
  if (name == "radial")
    return &s.radial;
  if (name == "sqrt")
    return &s.sqrt;
  return nullptr;
}

GradientTable& gradientTable() {
  // Black to white until a script sets stops.
  static GradientTable& table = *[] {
    static GradientTable made;
    made.add_color(0, agg::rgba8(0, 0, 0, 255));
    made.add_color(1, agg::rgba8(255, 255, 255, 255));
    made.build_lut();
    return &made;
  }();
  return table;
}

const GradientShape& setGradient(const std::vector<GradientStop>& stops, const std::string* type) {
  GradientTable& table = gradientTable();
  table.remove_all();
  double running = 0;
  for (size_t i = 0; i < stops.size(); ++i) {
    const GradientStop& stop = stops[i];
    const bool last = i + 1 == stops.size();
    if (last)
      running = 1;
    double offset = stop.hasOffset ? stop.offset : running;
    if (i == 0) {
      if (offset != 0) {
        std::cerr << "warning: colorGradient() first offset != 0" << std::endl;
        offset = 0;
      }
    } else if (last && offset != 1) {
      std::cerr << "warning: colorGradient() last offset != 1" << std::endl;
      offset = 1;
    }
    // The table is filled by offset; one outside 0..1 would write past it.
    if (!(offset >= 0))
      offset = 0;
    offset = std::min(offset, 1.0);
    running = offset;
    auto byte = [](double v) {
      return agg::int8u(int(std::min(std::max(v, 0.0), 1.0) * 255 + 0.5));
    };
    table.add_color(offset, agg::rgba8(byte(stop.r), byte(stop.g), byte(stop.b), byte(stop.a)));
  }
  if (!stops.empty())
    table.build_lut();
  if (!type)
    return linearGradient();
  if (const GradientShape* shape = gradientShapeByName(*type))
    return *shape;
  std::cerr << "warning: colorGradient() unknown gradient type \"" << *type << "\"" << std::endl;
  return linearGradient();
}

}  // namespace lumbo::canvas
