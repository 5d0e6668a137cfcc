// Bodies of the Image processing methods (colour spaces, tone, geometry,
// binarisation); the method list of the class is in ImageBindings.cc.
#pragma once

#include <string>
#include <utility>

#include "ScriptBinding.hh"

namespace lumbo::bindings {

// Declares operations that take a script's image by reference, which is why the name of
// ScriptImage is enough here. Arguments typed Optional arrive empty when the script leaves them
// out, and the bodies choose the defaults. Only histogram needs the Lua state, because the number
// of its results depends on the image.
struct ScriptImage;

namespace ImageProcessing {

using ScriptBinding::Optional;
using ScriptBinding::Pushed;

// An absent sy takes the value of sx, so a single factor of 2 scales both directions by 2.
void scale(ScriptImage& image, double sx, Optional<double> sy);
void colorspace(ScriptImage& image, std::string name);
void colorspaceRGB8ToGray8(ScriptImage& image, Optional<int> wr, Optional<int> wg,
                           Optional<int> wb);
void colorspaceGray8ToGray1(ScriptImage& image);
void colorspaceGray8DenoiseNeighbours(ScriptImage& image);
void floydSteinberg(ScriptImage& image, Optional<ScriptBinding::Whole> shades);
void normalize(ScriptImage& image);
void brightnessContrastGamma(ScriptImage& image, double brightness, double contrast, double gamma);
ScriptBinding::Pushed histogram(lua_State* L, ScriptImage& image, ScriptBinding::Whole bins);
void optimize2bw(ScriptImage& image);
void rotate(ScriptImage& image, double angle);
// A width or height below 0 is taken as 0.
void crop(ScriptImage& image, int x, int y, int width, int height);
void append(ScriptImage& image, ScriptImage& other);
void invert(ScriptImage& image);
void cmyk2rgb(ScriptImage& image);
void dePalette(ScriptImage& image, ScriptBinding::Whole count, std::string palette,
               Optional<ScriptBinding::Whole> bytesPerEntry);
// An absent marginY takes the value of marginX.
Optional<std::pair<bool, int>> detectEmptyPage(ScriptImage& image, double percent, int marginX,
                                               Optional<int> marginY);

}  // namespace ImageProcessing

}  // namespace lumbo::bindings
