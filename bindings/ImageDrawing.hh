// Bodies of the drawing methods of Image; the method list of the class is
// in ImageBindings.cc.
#pragma once

#include <optional>
#include <string>

#include "ScriptCanvas.hh"

namespace lumbo::bindings {

struct ScriptImage;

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

}  // namespace lumbo::bindings
