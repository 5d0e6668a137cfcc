// luaL_openlibs: the standard libraries a new state gets. The bit library
// is opened separately by the code that wants it.

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

const luaL_Reg kStandardLibs[] = {
    {"", luaopen_base},  // also opens the coroutine library
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug},
    {nullptr, nullptr},
};

}  // namespace

LUALIB_API void luaL_openlibs(lua_State* L) {
  for (const luaL_Reg* lib = kStandardLibs; lib->func != nullptr; lib++) {
    lua_pushcfunction(L, lib->func);
    lua_pushstring(L, lib->name);
    lua_call(L, 1, 0);
  }
}
