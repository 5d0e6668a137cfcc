/* Layout facts of the engine's own public headers, compiled against them,
 * for comparison with a test compiled against the stock 5.1 headers. */
#include <stddef.h>

#include "lauxlib.h"
#include "lua.h"

/* The caller supplies room for 24 longs. A fact is known only by its index, so the list it is
   compared with must use the same order, and new facts belong at the end. */
void lumbo_abi_facts(long* out) {
  out[0] = (long)sizeof(lua_Debug);
  out[1] = (long)offsetof(lua_Debug, event);
  out[2] = (long)offsetof(lua_Debug, name);
  out[3] = (long)offsetof(lua_Debug, namewhat);
  out[4] = (long)offsetof(lua_Debug, what);
  out[5] = (long)offsetof(lua_Debug, source);
  out[6] = (long)offsetof(lua_Debug, currentline);
  out[7] = (long)offsetof(lua_Debug, nups);
  out[8] = (long)offsetof(lua_Debug, linedefined);
  out[9] = (long)offsetof(lua_Debug, lastlinedefined);
  out[10] = (long)offsetof(lua_Debug, short_src);
  out[11] = (long)offsetof(lua_Debug, i_ci);
  out[12] = (long)sizeof(luaL_Buffer);
  out[13] = (long)offsetof(luaL_Buffer, p);
  out[14] = (long)offsetof(luaL_Buffer, lvl);
  out[15] = (long)offsetof(luaL_Buffer, L);
  out[16] = (long)offsetof(luaL_Buffer, buffer);
  /* Pseudo-indices and the short_src size are compiled into C modules as constants, so a changed
     value would break existing binaries even if all struct offsets agreed. */
  out[17] = LUA_REGISTRYINDEX;
  out[18] = LUA_ENVIRONINDEX;
  out[19] = LUA_GLOBALSINDEX;
  out[20] = (long)sizeof(lua_Number);
  out[21] = (long)sizeof(lua_Integer);
  out[22] = (long)sizeof(luaL_Reg);
  out[23] = LUA_IDSIZE;
}
