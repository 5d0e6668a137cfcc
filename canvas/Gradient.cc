#include "canvas/Gradient.hh"

#include <agg_span_gradient.h>

#include <algorithm>
#include <iostream>

namespace lumbo::canvas {

namespace {

template <class Function>
class ReflectedShape : public GradientShape {
 public:
  int calculate(int x, int y, int d) const override { return shape_.calculate(x, y, d); }

 private:
  Function function_;
  agg::gradient_reflect_adaptor<Function> shape_{function_};
};

struct Shapes {
  ReflectedShape<agg::gradient_x> x;
  ReflectedShape<agg::gradient_y> y;
  ReflectedShape<agg::gradient_xy> xy;
  ReflectedShape<agg::gradient_diamond> diamond;
  ReflectedShape<agg::gradient_conic> conic;
  ReflectedShape<agg::gradient_radial> radial;
  ReflectedShape<agg::gradient_sqrt_xy> sqrt;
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
