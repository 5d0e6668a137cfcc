// The native types of the script classes Transform (an affine transform),
// Path (a canvas path) and Text, and the finite-number argument that the
// drawing methods of Image and Vectorial take.
#pragma once

#include <agg_trans_affine.h>

#include <cmath>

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

}  // namespace lumbo::bindings
