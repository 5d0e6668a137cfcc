// The script classes Transform (an affine transform) and Path (a canvas
// path), and the readers that the drawing methods of Image and Vectorial
// share for them.
#pragma once

#include <agg_trans_affine.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "LuaWrapper.hh"
#include "ScriptBinding.hh"
#include "canvas/Path.hh"
#include "canvas/Text.hh"

namespace lumbo::bindings {

// A coordinate, radius, width or transform value given by a script. NaN and
// the infinities are refused with the argument error ("cannot convert
// argument #N from number to finite number"), so that they never reach the
// geometry.
struct Finite {
  double value = 0;
  operator double() const { return value; }
};

}  // namespace lumbo::bindings

namespace lumbo::ScriptBinding {

template <>
struct Arg<bindings::Finite> {
  static constexpr int width = 1;
  using Stored = bindings::Finite;
  static bindings::Finite get(lua_State* L, int index) {
    const double value = LuaWrapper::check<double>(L, index);
    if (!std::isfinite(value))
      LuaWrapper::argumentError(L, index, "finite number");
    return {value};
  }
};

}  // namespace lumbo::ScriptBinding

namespace lumbo::bindings {

typedef agg::trans_affine ScriptTransform;
typedef canvas::Path ScriptPath;
typedef canvas::Text ScriptText;

// The Transform at `index`, null when the argument is absent; anything
// else raises the argument error naming "Transform".
const ScriptTransform* optionalTransform(lua_State* L, int index);

// The line-style rule (cap, join, miter limit from argument 2 on) and the
// dash-list rule (numbers from argument 2 up to the first absent one).
void readLineStyle(lua_State* L, LineStyle& style);
void readLineDash(lua_State* L, LineStyle& style);

struct ScriptImage;

// The drawing methods of Image (ImageDrawing.cc).
namespace ImageDrawing {
void fillPath(ScriptImage& image, ScriptPath& path, std::optional<int> rule);
void strokePath(ScriptImage& image, ScriptPath& path, Finite width);
void color(ScriptImage& image, double r, double g, double b, double a);
void fillPathImage(lua_State* L, ScriptImage& image, ScriptPath& path, ScriptImage& paint,
                   std::optional<double> opacity);
void setLineStyle(lua_State* L, ScriptImage& image);
void setLineDash(lua_State* L, ScriptImage& image);
void setTransform(lua_State* L, ScriptImage& image);
void setCompOp(ScriptImage& image, std::optional<std::string> name);
}  // namespace ImageDrawing

void registerTransformClass(lua_State* L);
void registerPathClass(lua_State* L);
void registerTextClass(lua_State* L);

}  // namespace lumbo::bindings
