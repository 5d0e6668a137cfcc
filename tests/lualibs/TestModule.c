/* A native module for the package-library tests: loaded by require through
 * package.cpath, it resolves the lua_* interface from the executable. */
#include "lauxlib.h"
#include "lua.h"

static int add(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
  return 1;
}

static const luaL_Reg functions[] = {{"add", add}, {NULL, NULL}};

int luaopen_testmod(lua_State* L) {
  luaL_register(L, lua_tostring(L, 1), functions);
  lua_pushliteral(L, "native");
  lua_setfield(L, -2, "kind");
  return 1;
}

/* Found by the all-in-one searcher for require "testmod.sub". */
int luaopen_testmod_sub(lua_State* L) {
  lua_pushliteral(L, "submodule of testmod");
  return 1;
}
