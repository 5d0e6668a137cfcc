// Bodies of the Image methods of the page analysis library (deskew,
// rectangle copies, cleanup filters, page classifiers, orientation, white
// level, edge-based binarisation, bilevel pages checked against the page);
// the method list of the class is in
// ImageBindings.cc.
#pragma once

#include <string>

#include "ScriptBinding.hh"

namespace lumbo::bindings {

struct ScriptImage;

namespace ImageAnalysis {

using ScriptBinding::Optional;
using ScriptBinding::Pushed;
using ScriptBinding::Table;

void deskew(ScriptImage& image, int top, int bottom);
Pushed deskewParameters(lua_State* L, ScriptImage& image, int top, int bottom);
ScriptImage* deskewApply(ScriptImage& image, Table table, bool back);
void copy(ScriptImage& image, int x, int y, int width, int height, ScriptImage& source, int sourceX,
          int sourceY);
void borderFill(ScriptImage& image, int width, int height);
void smooth(ScriptImage& image);
void median(ScriptImage& image);
Optional<std::string> autoColor(ScriptImage& image, Optional<double> colourPercent,
                                Optional<double> midPercent);
void autoInvert(ScriptImage& image);
Pushed autoRotate(lua_State* L, ScriptImage& image);
void autoWhite(ScriptImage& image);
void optimize2bw2(ScriptImage& image);
Pushed bilevel(lua_State* L, ScriptImage& image, std::string method, Optional<int> resolution);
Pushed deskewFlatbed(lua_State* L, ScriptImage& image);

}  // namespace ImageAnalysis

}  // namespace lumbo::bindings
