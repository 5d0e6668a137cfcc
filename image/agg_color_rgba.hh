// AGG's colour types, included through here rather than straight from
// <agg_color_rgba.h>. The AGG header's sRGB conversion tables are static
// members of a class template, computed (a thousand calls of pow) by a static
// constructor in every program that includes the header, whether it converts
// sRGB colours or not: an eighth of an empty script's instructions. No code
// of ours converts sRGB colours: the two tables are declared specialised, so
// no file computes them, and a use of them fails to link. Files that include
// other AGG headers that bring in the colours (pixel formats, blur, image
// filters, gradient tables) include this one first.
#pragma once

#include <agg_gamma_lut.h>

namespace agg {
template <>
sRGB_lut<float> sRGB_conv_base<float>::lut;
template <>
sRGB_lut<int16u> sRGB_conv_base<int16u>::lut;
}  // namespace agg

#include <agg_color_rgba.h>
