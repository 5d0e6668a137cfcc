// The script classes Transform (an affine transform) and Path (a canvas
// path), and the readers that the drawing methods of Image and Vectorial
// share for them.
#pragma once

#include <agg_trans_affine.h>

#include <optional>
#include <vector>

#include "LuaWrapper.hh"
#include "canvas/Path.hh"

namespace lumbo::bindings {

typedef agg::trans_affine ScriptTransform;
typedef canvas::Path ScriptPath;

// The Transform at `index`, null when the argument is absent; anything
// else raises the argument error naming "Transform".
const ScriptTransform* optionalTransform(lua_State* L, int index);

// The line-style rule (cap, join, miter limit from argument 2 on) and the
// dash-list rule (numbers from argument 2 up to the first absent one).
void readLineStyle(lua_State* L, LineStyle& style);
void readLineDash(lua_State* L, LineStyle& style);

void registerTransformClass(lua_State* L);
void registerPathClass(lua_State* L);

}  // namespace lumbo::bindings
