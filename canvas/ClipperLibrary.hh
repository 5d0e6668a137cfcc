// Clipper (polygon clipping), opened when the first clip needs it.
//
// Clipper is a C++ shared library, and loading it also loads the shared C++
// runtime, which the executable otherwise has built in: at start-up the two
// cost half a millisecond, paid by every script, while only Path:clip uses
// them. So the library is opened with the dynamic loader on first use and
// its entry points are looked up by their (Itanium C++ ABI) names.
#pragma once

#include <polyclipping/clipper.hpp>

namespace lumbo::canvas {

// The intersection of the subject and clip polygons, both with the fill
// rule given, into `result`. False when Clipper cannot be opened (one line
// on standard error says why, the first time) or fails.
bool clipperIntersection(const ClipperLib::Paths& subject, const ClipperLib::Paths& clip,
                         ClipperLib::PolyFillType fill, ClipperLib::Paths& result);

}  // namespace lumbo::canvas
