// The script class Vectorial: window surfaces and their window operations
// (the native object is in ScriptVectorial.hh).
#pragma once

struct lua_State;

namespace lumbo::bindings {

void registerVectorialClass(lua_State* L);

}  // namespace lumbo::bindings
