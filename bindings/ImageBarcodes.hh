// The body of Image:bardecode, the script face of the barcode reader; the
// method list of the class is in ImageBindings.cc.
#pragma once

#include <string>

#include "ScriptBinding.hh"

namespace lumbo::bindings {

struct ScriptImage;

namespace ImageBarcodes {

using ScriptBinding::Optional;
using ScriptBinding::Pushed;

Pushed bardecode(lua_State* L, ScriptImage& image, std::string types, Optional<int> unused,
                 Optional<ScriptBinding::Whole> lines, Optional<ScriptBinding::Whole> skip,
                 Optional<int> directions);

}  // namespace ImageBarcodes

}  // namespace lumbo::bindings
