// The byte-string filters Lumbo.unpredictPNG, predictPNG, zlibDecode,
// zlibEncode, ccittDecode and lzwDecode.
#pragma once

struct lua_State;

namespace lumbo::bindings {

void registerStreamFilters(lua_State* L);

}  // namespace lumbo::bindings
