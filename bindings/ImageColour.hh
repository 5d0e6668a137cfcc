// Bodies of the Image colour methods (masks, alpha from another image,
// lookup tables, colour dropout, ICC profiles); the method list of the class
// is in ImageBindings.cc.
#pragma once

#include "ScriptBinding.hh"

namespace lumbo::bindings {

struct ScriptImage;

namespace ImageColour {

using ScriptBinding::Optional;
using ScriptBinding::Table;

ScriptImage* color2mask(ScriptImage& image, int rmin, int rmax, int gmin, int gmax, int bmin,
                        int bmax);
void mask2rgba(ScriptImage& image);
void rgbaFromImage(ScriptImage& image, ScriptImage& alphaSource, bool invert);
void lut(ScriptImage& image, Optional<Table> red, Optional<Table> green, Optional<Table> blue);
void dropout(ScriptImage& image, double r, double g, double b, Optional<double> threshold);
bool applyICC(ScriptImage& image, ScriptBinding::Bytes profile);

}  // namespace ImageColour

}  // namespace lumbo::bindings
