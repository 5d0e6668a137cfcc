/* Openers of the standard libraries of the Lumbo script engine. */
#ifndef LUMBO_LUALIB_H
#define LUMBO_LUALIB_H

#include "lua.h"

#define LUA_FILEHANDLE "FILE*"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"
#define LUA_LOADLIBNAME "package"
#define LUA_BITLIBNAME "bit"

LUALIB_API int luaopen_base(lua_State* L);
LUALIB_API int luaopen_table(lua_State* L);
LUALIB_API int luaopen_io(lua_State* L);
LUALIB_API int luaopen_os(lua_State* L);
LUALIB_API int luaopen_string(lua_State* L);
LUALIB_API int luaopen_math(lua_State* L);
LUALIB_API int luaopen_debug(lua_State* L);
LUALIB_API int luaopen_package(lua_State* L);
LUALIB_API int luaopen_bit(lua_State* L);

/* Opens base, package, table, io, os, string, math and debug. */
LUALIB_API void luaL_openlibs(lua_State* L);

#endif
