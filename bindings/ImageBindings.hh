// The script class Image, with the one method list of the class.
#pragma once

struct lua_State;

namespace lumbo::bindings {

void registerImageClass(lua_State* L);

}  // namespace lumbo::bindings
