// The script classes Transform and Path, and the readers of a Transform
// argument and of line-style arguments that the drawing methods of Image and
// Vectorial share.
#pragma once

#include "ScriptCanvas.hh"
#include "image/Stroke.hh"

namespace lumbo::bindings {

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
