// Base library (global functions) and coroutine library.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Looks up "tostring" once per call, as scripts may replace it.
int luaB_print(lua_State* L) {
  int n = lua_gettop(L);
  // The function is fetched once and stays at index n + 1 for the whole loop.
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    // lua_call consumes the function and its argument, so a copy is called and the fetched one
    // survives for the next argument.
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* s = lua_tostring(L, -1);
    if (s == nullptr)
      return luaL_error(L, "'tostring' must return a string to 'print'");
    if (i > 1)
      std::fputs("\t", stdout);
    size_t len;
    // Reading again with a length lets fwrite print strings that contain zero bytes, where fputs
    // would stop at the first.
    s = lua_tolstring(L, -1, &len);
    std::fwrite(s, 1, len, stdout);
    // Dropping the result brings the fetched function back to the top, where the next round's
    // lua_pushvalue(L, -1) expects it.
    lua_pop(L, 1);
  }
  std::fputs("\n", stdout);
  return 0;
}

// Base 10 accepts numbers and numeric strings. Another base needs a string that strtoul consumes
// completely, apart from trailing white space: ("ff ", 16) gives 255, while ("fg", 16) stops at
// 'g' and gives nil. Text that does not convert yields nil, but a missing argument or a base
// outside 2 to 36 raises an error.
int luaB_tonumber(lua_State* L) {
  int base = luaL_optint(L, 2, 10);
  if (base == 10) {
    luaL_checkany(L, 1);
    if (lua_isnumber(L, 1)) {
      lua_pushnumber(L, lua_tonumber(L, 1));
      return 1;
    }
  } else {
    const char* s1 = luaL_checkstring(L, 1);
    char* s2;
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    unsigned long n = std::strtoul(s1, &s2, base);
    // Equal pointers mean that strtoul found no digits, so the value 0 it returned is not a
    // result.
    if (s1 != s2) {
      while (isspace(static_cast<unsigned char>(*s2)))
        s2++;
      if (*s2 == '\0') {
        lua_pushnumber(L, static_cast<lua_Number>(n));
        return 1;
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

// Raises the value at index 1 as the error. Position text goes in front only when the value is a
// string or number and the level is positive; tables and other values reach the handler unchanged.
int luaB_error(lua_State* L) {
  int level = luaL_optint(L, 2, 1);
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && level > 0) {
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int luaB_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  // When the field is absent nothing is pushed, which leaves the metatable on top as the result.
  luaL_getmetafield(L, 1, "__metatable");
  return 1;  // the __metatable field, or the metatable itself
}

int luaB_setmetatable(lua_State* L) {
  // A missing second argument has type LUA_TNONE and fails the check below, so removing a
  // metatable takes an explicit nil.
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  if (luaL_getmetafield(L, 1, "__metatable"))
    luaL_error(L, "cannot change a protected metatable");
  // Cutting the stack to two puts the new metatable on top for lua_setmetatable, which pops it and
  // leaves the table as the return value.
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

// Leaves one function on top of the stack: the argument itself, or the function active at the
// given call level. Level 0 is the native function now running and level 1 is its caller. A
// nonzero opt makes the level optional with default 1.
void getfunc(lua_State* L, int opt) {
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
  } else {
    lua_Debug ar;
    int level = opt ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    if (lua_getstack(L, level, &ar) == 0)
      luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    // A level lost to a tail call has an activation record but no function, so "f" pushes nil for
    // it.
    if (lua_isnil(L, -1))
      luaL_error(L, "no function environment for tail call at level %d", level);
  }
}

// With level 0, getfunc pushes this native function itself, so getfenv(0) takes the first branch
// and gives the globals.
int luaB_getfenv(lua_State* L) {
  getfunc(L, 1);
  if (lua_iscfunction(L, -1))
    lua_pushvalue(L, LUA_GLOBALSINDEX);  // native functions report the globals
  else
    lua_getfenv(L, -1);
  return 1;
}

int luaB_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  getfunc(L, 0);
  lua_pushvalue(L, 2);
  // Level 0 addresses the running thread instead of a function. The thread is slipped in below the
  // table, because lua_setfenv takes the table from the top, and nothing is returned.
  if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
    lua_pushthread(L);
    lua_insert(L, -2);
    lua_setfenv(L, -2);
    return 0;
  }
  // Native functions are refused before lua_setfenv is tried. On success that call pops the table,
  // so the function is on top and becomes the result.
  if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
    luaL_error(L, "'setfenv' cannot change environment of given object");
  return 1;
}

int luaB_rawequal(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawget(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  // Extra arguments are dropped so that the key is on top, where lua_rawget replaces it with the
  // value.
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int luaB_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  // Key and value must be the top two slots; lua_rawset pops both and the table remains as the
  // result.
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;
}

int luaB_gcinfo(lua_State* L) {
  lua_pushinteger(L, lua_getgccount(L));
  return 1;
}

int luaB_collectgarbage(lua_State* L) {
  static const char* const opts[] = {"stop", "restart",  "collect",    "count",
                                     "step", "setpause", "setstepmul", nullptr};
  // Must stay in the same order as opts, since the index found in one array selects from the
  // other.
  static const int optsnum[] = {LUA_GCSTOP, LUA_GCRESTART,  LUA_GCCOLLECT,   LUA_GCCOUNT,
                                LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};
  int o = luaL_checkoption(L, 1, "collect", opts);
  int ex = luaL_optint(L, 2, 0);
  int res = lua_gc(L, optsnum[o], ex);
  switch (optsnum[o]) {
    case LUA_GCCOUNT: {
      // LUA_GCCOUNT gives whole kilobytes and LUA_GCCOUNTB the remaining bytes, so 20 KB and 512
      // bytes are reported as 20.5.
      int b = lua_gc(L, LUA_GCCOUNTB, 0);
      lua_pushnumber(L, res + (static_cast<lua_Number>(b) / 1024));
      return 1;
    }
    case LUA_GCSTEP:
      lua_pushboolean(L, res);
      return 1;
    default:
      lua_pushnumber(L, res);
      return 1;
  }
}

// Requiring an argument keeps type() an error while type(nil) returns "nil".
int luaB_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

int luaB_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);  // a missing key starts the traversal
  // lua_next pops the key and pushes the following key and value; at the end it pushes nothing,
  // and a single nil is returned instead.
  if (lua_next(L, 1))
    return 2;
  lua_pushnil(L);
  return 1;
}

int luaB_pairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, lua_upvalueindex(1));  // the 'next' iterator
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

// Iterator step for luaB_ipairs: takes the table and the previous index, which starts at 0, and
// returns the next index with its value. The first nil element ends the loop by returning no
// values. The read is raw, so __index is not consulted.
int ipairsaux(lua_State* L) {
  int i = luaL_checkint(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  i++;
  lua_pushinteger(L, i);
  lua_rawgeti(L, 1, i);
  return lua_isnil(L, -1) ? 0 : 2;
}

int luaB_ipairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 0);
  return 3;
}

// Turns a load status into Lua results for the loaders below: the compiled function alone, or nil
// followed by the message that the failed load left on top.
int load_aux(lua_State* L, int status) {
  if (status == 0)
    return 1;  // the function is on the stack
  lua_pushnil(L);
  lua_insert(L, -2);  // nil before the message
  return 2;
}

int luaB_loadstring(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // Without a name the source text itself serves as the chunk name.
  const char* chunkname = luaL_optstring(L, 2, s);
  return load_aux(L, luaL_loadbuffer(L, s, l, chunkname));
}

int luaB_loadfile(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  return load_aux(L, luaL_loadfile(L, fname));
}

// Reader of 'load': calls the function at index 1 for each piece and keeps
// the piece in the reserved slot 3 so that it stays alive while read.
const char* generic_reader(lua_State* L, void*, size_t* size) {
  // The reader runs in the middle of lua_load, so it asks for its own stack room before pushing
  // the function.
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    *size = 0;
    return nullptr;
  }
  if (lua_isstring(L, -1)) {
    lua_replace(L, 3);
    return lua_tolstring(L, 3, size);
  }
  luaL_error(L, "reader function must return a string");
  return nullptr;
}

int luaB_load(lua_State* L) {
  const char* cname = luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // Fixes the layout that generic_reader relies on: function at 1, name at 2, and slot 3 holding
  // nil until the first piece replaces it.
  lua_settop(L, 3);
  int status = lua_load(L, generic_reader, nullptr, cname);
  return load_aux(L, status);
}

int luaB_dofile(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  // Taken before the chunk is pushed, so that the difference after the call counts just the
  // chunk's results.
  int n = lua_gettop(L);
  if (luaL_loadfile(L, fname) != 0)
    lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

// A true first argument returns the complete argument list unchanged. Nil or false raises the
// message, which passes through "%s" so that percent signs in it are not read as formats.
int luaB_assert(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_toboolean(L, 1))
    return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
  return lua_gettop(L);
}

int luaB_unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optint(L, 2, 1);
  int e = luaL_opt(L, luaL_checkint, 3, static_cast<int>(lua_objlen(L, 1)));
  if (i > e)
    return 0;
  // Computed in 64 bits because the span may exceed an int: from -2147483648 to 2147483647 it is
  // 4294967296. The limit test then runs before the value is narrowed.
  long long count = static_cast<long long>(e) - i + 1;
  if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count)))
    return luaL_error(L, "too many results to unpack");
  int n = static_cast<int>(count);
  // The first element is pushed ahead of the loop, which increments before each further push: i =
  // 2 and e = 4 push elements 2, 3 and 4. Nil elements are pushed and counted too.
  lua_rawgeti(L, 1, i);
  while (i++ < e)
    lua_rawgeti(L, 1, i);
  return n;
}

// n counts the selector as well, and returning n - i hands back that many values from the top. For
// select(2, a, b, c), n is 4 and two values, b and c, are returned.
int luaB_select(lua_State* L) {
  int n = lua_gettop(L);
  if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
    lua_pushinteger(L, n - 1);
    return 1;
  }
  int i = luaL_checkint(L, 1);
  // Negative positions count from the end: with n = 4, -1 becomes 3 and returns the last value. A
  // position past the end is clamped to n and returns nothing; 0, or a negative one reaching past
  // the start, fails the check.
  if (i < 0)
    i = n + i;
  else if (i > n)
    i = n;
  luaL_argcheck(L, 1 <= i, 1, "index out of range");
  return n - i;
}

int luaB_pcall(lua_State* L) {
  luaL_checkany(L, 1);
  // Function and arguments are consumed, so afterwards the stack holds just the results or the one
  // error value, and the status can be inserted at the bottom.
  int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);  // the status and all results
}

int luaB_xpcall(lua_State* L) {
  luaL_checkany(L, 2);
  // Extra arguments are discarded; the function is called with none.
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler goes below the function
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

int luaB_tostring(lua_State* L) {
  luaL_checkany(L, 1);
  // The metamethod's result is returned as it is, with no check here that it is a string.
  if (luaL_callmeta(L, 1, "__tostring"))
    return 1;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushstring(L, lua_tostring(L, 1));
      break;
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, (lua_toboolean(L, 1) ? "true" : "false"));
      break;
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      break;
    default:
      lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
      break;
  }
  return 1;
}

int luaB_newproxy(lua_State* L) {
  // Exactly one argument slot, nil if absent, puts the new userdata at index 2, which the final
  // lua_setmetatable addresses.
  lua_settop(L, 1);
  lua_newuserdata(L, 0);
  if (lua_toboolean(L, 1) == 0)
    return 1;  // no metatable
  if (lua_isboolean(L, 1)) {
    lua_newtable(L);
    // The copy serves as the key of the record and is popped by lua_rawset; the metatable below it
    // stays for lua_setmetatable.
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(1));  // record the new metatable as valid
  } else {
    // A value other than a boolean must be an existing proxy, recognised by its metatable being
    // recorded in the upvalue table. The new proxy then shares that metatable.
    int validproxy = 0;
    if (lua_getmetatable(L, 1)) {
      lua_rawget(L, lua_upvalueindex(1));
      validproxy = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    luaL_argcheck(L, validproxy, 1, "boolean or proxy expected");
    // The lookup above replaced the metatable with its record, so it is pushed again.
    lua_getmetatable(L, 1);
  }
  lua_setmetatable(L, 2);
  return 1;
}

// pairs, ipairs and newproxy are absent because they need upvalues; base_open registers them
// separately. The null pair ends the list.
const luaL_Reg base_funcs[] = {{"assert", luaB_assert},
                               {"collectgarbage", luaB_collectgarbage},
                               {"dofile", luaB_dofile},
                               {"error", luaB_error},
                               {"gcinfo", luaB_gcinfo},
                               {"getfenv", luaB_getfenv},
                               {"getmetatable", luaB_getmetatable},
                               {"loadfile", luaB_loadfile},
                               {"load", luaB_load},
                               {"loadstring", luaB_loadstring},
                               {"next", luaB_next},
                               {"pcall", luaB_pcall},
                               {"print", luaB_print},
                               {"rawequal", luaB_rawequal},
                               {"rawget", luaB_rawget},
                               {"rawset", luaB_rawset},
                               {"select", luaB_select},
                               {"setfenv", luaB_setfenv},
                               {"setmetatable", luaB_setmetatable},
                               {"tonumber", luaB_tonumber},
                               {"tostring", luaB_tostring},
                               {"type", luaB_type},
                               {"unpack", luaB_unpack},
                               {"xpcall", luaB_xpcall},
                               {nullptr, nullptr}};

// ---- coroutines ---------------------------------------------------------------

enum { CO_RUN, CO_SUS, CO_NOR, CO_DEAD };
// Indexed by the CO_ constants, so both must keep the same order.
const char* const statnames[] = {"running", "suspended", "normal", "dead"};

// lua_status gives 0 for a coroutine that has not started, has finished, or is waiting for one it
// resumed. An active call level marks the waiting one, and an empty stack the finished one. A
// status that is neither 0 nor a yield is an error and counts as dead.
int costatus(lua_State* L, lua_State* co) {
  if (L == co)
    return CO_RUN;
  switch (lua_status(co)) {
    case LUA_YIELD:
      return CO_SUS;
    case 0: {
      lua_Debug ar;
      if (lua_getstack(co, 0, &ar) > 0)
        return CO_NOR;  // it resumed another
      if (lua_gettop(co) == 0)
        return CO_DEAD;
      return CO_SUS;  // fresh, holding its function
    }
    default:
      return CO_DEAD;
  }
}

int luaB_costatus(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  lua_pushstring(L, statnames[costatus(L, co)]);
  return 1;
}

// Moves narg values from L to co and runs it. Returns the number of results now on top of L, or -1
// with one error value there; luaB_coresume and luaB_auxwrap differ only in how they report that.
int auxresume(lua_State* L, lua_State* co, int narg) {
  int status = costatus(L, co);
  if (!lua_checkstack(co, narg))
    luaL_error(L, "too many arguments to resume");
  if (status != CO_SUS) {
    lua_pushfstring(L, "cannot resume %s coroutine", statnames[status]);
    return -1;
  }
  lua_xmove(L, co, narg);
  // Carries the nested native call count over, so that coroutines resuming one another still run
  // into the common limit.
  lua_setlevel(L, co);
  status = lua_resume(co, narg);
  if (status == 0 || status == LUA_YIELD) {
    int nres = lua_gettop(co);
    // The extra slot is for the boolean that luaB_coresume adds to the results.
    if (!lua_checkstack(L, nres + 1))
      luaL_error(L, "too many results to resume");
    lua_xmove(co, L, nres);
    return nres;
  }
  lua_xmove(co, L, 1);  // the error message
  return -1;
}

int luaB_coresume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  int r = auxresume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  // Places true below the r results: with r = 2 it goes to index -3, and three values are
  // returned.
  lua_insert(L, -(r + 1));
  return r + 1;
}

// The coroutine sits in the upvalue, so the whole stack is arguments. A failure is raised again in
// the caller instead of being returned as false.
int luaB_auxwrap(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  int r = auxresume(L, co, lua_gettop(L));
  if (r < 0) {
    if (lua_isstring(L, -1)) {  // add the position of the caller
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    lua_error(L);
  }
  return r;
}

int luaB_cocreate(lua_State* L) {
  lua_State* NL = lua_newthread(L);
  luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
  lua_pushvalue(L, 1);
  // The function moves to the new thread's stack, where costatus takes it as the sign of a fresh
  // coroutine; the thread itself stays on L as the result.
  lua_xmove(L, NL, 1);
  return 1;
}

int luaB_cowrap(lua_State* L) {
  // Called directly, it leaves the new thread on top, which lua_pushcclosure then captures as the
  // upvalue.
  luaB_cocreate(L);
  lua_pushcclosure(L, luaB_auxwrap, 1);
  return 1;
}

int luaB_yield(lua_State* L) {
  return lua_yield(L, lua_gettop(L));
}

int luaB_corunning(lua_State* L) {
  if (lua_pushthread(L))
    lua_pushnil(L);  // the main thread is not a coroutine
  return 1;
}

const luaL_Reg co_funcs[] = {{"create", luaB_cocreate},   {"resume", luaB_coresume},
                             {"running", luaB_corunning}, {"status", luaB_costatus},
                             {"wrap", luaB_cowrap},       {"yield", luaB_yield},
                             {nullptr, nullptr}};

// Expects the target table on top and leaves it there. u becomes the single upvalue of f, so the
// iterator is found without a global lookup.
void auxopen(lua_State* L, const char* name, lua_CFunction f, lua_CFunction u) {
  lua_pushcfunction(L, u);
  lua_pushcclosure(L, f, 1);
  lua_setfield(L, -2, name);
}

void base_open(lua_State* L) {
  // _G is set before luaL_register looks up that name, so the functions land in the globals table
  // itself. That table then stays on top for the auxopen calls.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setglobal(L, "_G");
  luaL_register(L, "_G", base_funcs);
  lua_pushliteral(L, LUA_VERSION);
  lua_setglobal(L, "_VERSION");
  auxopen(L, "ipairs", luaB_ipairs, ipairsaux);
  auxopen(L, "pairs", luaB_pairs, luaB_next);
  // newproxy's upvalue: a weak table of valid proxy metatables.
  lua_createtable(L, 0, 1);
  // The table is its own metatable, so the __mode stored in it below makes its own keys and values
  // weak and unused proxy metatables can be collected.
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  lua_pushliteral(L, "kv");
  lua_setfield(L, -2, "__mode");
  lua_pushcclosure(L, luaB_newproxy, 1);
  lua_setglobal(L, "newproxy");
}

}  // namespace

LUALIB_API int luaopen_base(lua_State* L) {
  base_open(L);
  luaL_register(L, LUA_COLIBNAME, co_funcs);
  // The globals table and the coroutine table are both still on the stack.
  return 2;
}
