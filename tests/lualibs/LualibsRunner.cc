// Runs a Lua script with the standard libraries plus the bit library
// (which luaL_openlibs leaves out), for the library tests that need it.
// Usage: lualibs-runner SCRIPT [ARGS...]; SCRIPT "-" reads standard input.
// Exit status 1 on any error.
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

int traceback(lua_State* L) {
  lua_getglobal(L, "debug");
  lua_getfield(L, -1, "traceback");
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s script [args]\n", argv[0]);
    return 2;
  }
  lua_State* L = luaL_newstate();
  if (L == nullptr)
    return 1;
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_bit);
  lua_pushstring(L, LUA_BITLIBNAME);
  lua_call(L, 1, 0);
  lua_createtable(L, argc - 1, 0);
  for (int i = 1; i < argc; i++) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - 1);
  }
  lua_setglobal(L, "arg");
  lua_pushcfunction(L, traceback);
  const char* script = std::strcmp(argv[1], "-") == 0 ? nullptr : argv[1];
  int status = luaL_loadfile(L, script);
  if (status == 0) {
    for (int i = 2; i < argc; i++)
      lua_pushstring(L, argv[i]);
    status = lua_pcall(L, argc - 2, 0, 1);
  }
  if (status != 0) {
    const char* msg = lua_tostring(L, -1);
    std::fprintf(stderr, "%s\n", msg != nullptr ? msg : "(non-string error)");
  }
  lua_close(L);
  return status == 0 ? 0 : 1;
}
