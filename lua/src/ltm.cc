// Metamethod names and lookup.
#include "lobject.h"

namespace lua_engine {

// Holds the printable type names and the metamethod strings, and finds an object's handler by
// looking such a string up in its metatable, which tables and userdata own individually and other
// types share.
const char* const luaT_typenames[] = {"nil",    "boolean", "userdata", "number",
                                      "string", "table",   "function", "userdata",
                                      "thread", "proto",   "upval"};

void luaT_init(lua_State* L) {
  static const char* const eventnames[] = {
      "__index", "__newindex", "__gc",  "__mode", "__eq",  "__add", "__sub", "__mul",
      "__div",   "__mod",      "__pow", "__unm",  "__len", "__lt",  "__le",  "__concat",
      "__call",  "__or",       "__and", "__xor",  "__shl", "__shr", "__not", "__intdiv"};
  // The names must stand in the order of TMS, since position alone links them to events; luaS_fix
  // keeps the collector from freeing them.
  for (int i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, eventnames[i]);
    luaS_fix(G(L)->tmname[i]);
  }
}

// Remembers in the metatable's flags that an event is absent, for the events
// that are looked up most often.
const TValue* luaT_gettm(Table* events, TMS event, TString* ename) {
  const TValue* tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {
    // Only events up to TM_EQ get a bit in the one-byte flags. The table set functions zero flags,
    // so a handler added later is seen.
    if (event <= TM_EQ)
      events->flags |= static_cast<lu_byte>(1u << event);
    return nullptr;
  }
  return tm;
}

const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event) {
  Table* mt;
  switch (ttype(o)) {
    case LUA_TTABLE:
      mt = hvalue(o)->metatable;
      break;
    case LUA_TUSERDATA:
      mt = uvalue(o)->metatable;
      break;
    default:
      mt = G(L)->mt[ttype(o)];
  }
  return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
}

}  // namespace lua_engine
