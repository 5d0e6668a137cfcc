// The script classes Transform (an affine transform) and Path (a canvas
// path), and the readers that the drawing methods of Image and Vectorial
// share for them.
#pragma once

#include <agg_trans_affine.h>

#include <optional>
#include <string>
#include <vector>

#include "LuaWrapper.hh"
#include "canvas/Path.hh"
#include "canvas/Text.hh"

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
void strokePath(ScriptImage& image, ScriptPath& path, double width);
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
