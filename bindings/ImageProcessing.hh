// Bodies of the Image processing methods (colour, tone, geometry,
// binarisation); the method list of the class is in ImageBindings.cc.
#pragma once

#include <string>
#include <utility>

#include "ScriptBinding.hh"

namespace lumbo::bindings {

struct ScriptImage;

namespace ImageProcessing {

using ScriptBinding::Optional;
using ScriptBinding::Pushed;
using ScriptBinding::Table;

void scale(ScriptImage& image, double sx, Optional<double> sy);
void colorspace(ScriptImage& image, std::string name);
void colorspaceRGB8ToGray8(ScriptImage& image, Optional<int> wr, Optional<int> wg,
                           Optional<int> wb);
void colorspaceGray8ToGray1(ScriptImage& image);
void colorspaceGray8DenoiseNeighbours(ScriptImage& image);
void floydSteinberg(ScriptImage& image, Optional<int> shades);
void normalize(ScriptImage& image);
void brightnessContrastGamma(ScriptImage& image, double brightness, double contrast, double gamma);
ScriptBinding::Pushed histogram(lua_State* L, ScriptImage& image, int bins);
void optimize2bw(ScriptImage& image);
void rotate(ScriptImage& image, double angle);
void crop(ScriptImage& image, int x, int y, int width, int height);
void append(ScriptImage& image, ScriptImage& other);
void invert(ScriptImage& image);
void cmyk2rgb(ScriptImage& image);
void dePalette(ScriptImage& image, int count, std::string palette, Optional<int> bytesPerEntry);
Optional<std::pair<bool, int>> detectEmptyPage(ScriptImage& image, double percent, int marginX,
                                               Optional<int> marginY);

// The page analysis library (ImageAnalysis.cc; builds with lumbo_analysis).
void deskew(ScriptImage& image, int top, int bottom);
Pushed deskewParameters(lua_State* L, ScriptImage& image, int top, int bottom);
ScriptImage* deskewApply(ScriptImage& image, Table rect, bool back);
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
Pushed deskewFlatbed(lua_State* L, ScriptImage& image);

// Barcode reading (ImageBarcodes.cc).
Pushed bardecode(lua_State* L, ScriptImage& image, std::string types, Optional<int> unused,
                 Optional<int> lines, Optional<int> skip, Optional<int> directions);

// Colour operations (ImageColour.cc; with image/ColorOps and image2's ICC).
ScriptImage* color2mask(ScriptImage& image, int rmin, int rmax, int gmin, int gmax, int bmin,
                        int bmax);
void mask2rgba(ScriptImage& image);
void rgbaFromImage(ScriptImage& image, ScriptImage& alphaSource, bool invert);
void lut(ScriptImage& image, Optional<Table> red, Optional<Table> green, Optional<Table> blue);
void dropout(ScriptImage& image, double r, double g, double b, Optional<double> threshold);
bool applyICC(ScriptImage& image, ScriptBinding::Bytes profile);

}  // namespace ImageProcessing

}  // namespace lumbo::bindings
