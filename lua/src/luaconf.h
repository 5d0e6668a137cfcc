/* Build configuration of the Lumbo script engine: numeric types, limits and
 * the linkage macros shared by the public headers. Usable from C and C++. */
#ifndef LUMBO_LUACONF_H
#define LUMBO_LUACONF_H

#include <limits.h>
#include <stddef.h>

/* Every public entry point keeps C linkage so that prebuilt C modules written
 * against the classic 5.1 interface link against this engine. */
#ifdef __cplusplus
#define LUA_API extern "C"
#else
#define LUA_API extern
#endif
#define LUALIB_API LUA_API

#define LUA_NUMBER double
#define LUA_NUMBER_SCAN "%lf"
#define LUA_NUMBER_FMT "%.14g"
#define LUAI_MAXNUMBER2STR 32
#define LUA_INTEGER ptrdiff_t

#define LUA_IDSIZE 60
#define LUAL_BUFFERSIZE 8192 /* BUFSIZ on the target platform */

#define LUAI_MAXCCALLS 200
#define LUAI_MAXCALLS 20000
#define LUAI_MAXCSTACK 8000
#define LUAI_MAXVARS 200
#define LUAI_MAXUPVALUES 60
#define LUAI_GCPAUSE 200
#define LUAI_GCMUL 200

#define LUA_PATH "LUA_PATH"
#define LUA_CPATH "LUA_CPATH"
#define LUA_INIT "LUA_INIT"
#define LUA_ROOT "/usr/"
#define LUA_LDIR LUA_ROOT "share/lua/5.1/"
#define LUA_CDIR LUA_ROOT "lib64/lua/5.1/"
#define LUA_PATH_DEFAULT \
  "./?.lua;" LUA_LDIR "?.lua;" LUA_LDIR "?/init.lua;" LUA_CDIR "?.lua;" LUA_CDIR "?/init.lua"
#define LUA_CPATH_DEFAULT "./?.so;" LUA_CDIR "?.so;" LUA_CDIR "loadall.so"
#define LUA_DIRSEP "/"
#define LUA_PATHSEP ";"
#define LUA_PATH_MARK "?"
#define LUA_EXECDIR "!"
#define LUA_IGMARK "-"

#define LUA_QL(x) "'" x "'"
#define LUA_QS LUA_QL("%s")

#define LUA_COMPAT_GETN 0
#define LUA_COMPAT_VARARG 1

#endif
