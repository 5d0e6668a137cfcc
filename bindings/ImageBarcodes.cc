// Image:bardecode, the script face of the barcode reader in bardecode/.
#include "ImageBarcodes.hh"

#include <cstdio>
#include <stdexcept>

#include "ScriptImage.hh"
#include "bardecode/Decode.hh"

namespace lumbo::bindings {

namespace ImageBarcodes {

// Argument 3 is fetched (so a non-number is still an argument error) but
// has no effect. A line count or skip below 1 is refused with one line on
// standard error and an empty result.
Pushed bardecode(lua_State* L, ScriptImage& image, std::string types, Optional<int> unused,
                 Optional<ScriptBinding::Whole> lines, Optional<ScriptBinding::Whole> skip,
                 Optional<int> directions) {
  namespace bd = BarDecode;
  bd::DecodeOptions options;
  if (lines)
    options.concurrentLines = *lines;
  if (skip)
    options.lineSkip = *skip;
  options.directions = unsigned(directions.value_or(int(options.directions)));
  std::vector<bd::scanner_result_t> found;
  if (!bd::typeMaskFor(types, options.typeMask)) {
    std::fprintf(stderr, "Unmatched bardecode types: %s\n", types.c_str());
  } else {
    try {
      found = bd::decodeBarcodes(image, options);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "lumbo: bardecode: %s\n", e.what());
    }
  }
  lua_createtable(L, int(found.size()), 0);
  int key = 0;
  for (const bd::scanner_result_t& code : found) {
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, code.code.data(), code.code.size());
    lua_setfield(L, -2, "code");
    lua_pushstring(L, bd::type_name(code.type));
    lua_setfield(L, -2, "type");
    lua_pushinteger(L, code.x);
    lua_setfield(L, -2, "x");
    lua_pushinteger(L, code.y);
    lua_setfield(L, -2, "y");
    lua_rawseti(L, -2, ++key);
  }
  return {1};
}

}  // namespace ImageBarcodes

}  // namespace lumbo::bindings
