// The script debugger, opened by `require "ldebug"`: a script creates a second
// script state, runs a file in it under a debug hook and inspects that state
// (stack, tables, call stack, locals) from the hook's calls. Published as the
// global table Debug with the classes Debug.LuaState and Debug.DataRef.
#pragma once

struct lua_State;

namespace lumbo::host {

// The module opener that the built-in module searcher hands to require.
int openDebugModule(lua_State* L);

}  // namespace lumbo::host
