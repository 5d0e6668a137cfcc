/* Compiled against the stock Lua 5.1 headers and linked against the engine:
 * checks that the binary interface agrees and exercises the parts of it that
 * prebuilt C modules use. Exits non-zero on the first failure. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

/* Compares struct sizes, field offsets and constants as the stock headers give them with the
   values the engine reports, then drives the C API through a single Lua state. Small C functions
   registered as globals are called both straight from C and from Lua chunks started by the run
   helper, and their results and exact error texts are compared. A mismatch is printed and added to
   a shared counter while the program runs on; main turns a non-zero count into exit status 1. The
   sections share one Lua stack and must leave it empty, because later ones use absolute indices. */
void lumbo_abi_facts(long* out);

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

static void check_layout(void) {
  /* Position gives each entry its meaning, so both arrays must list the facts in the same order.
     Adding one means changing both sizes, the loop bound and the engine's side together. */
  long ours[24];
  long stock[24];
  int i;
  lumbo_abi_facts(ours);
  stock[0] = (long)sizeof(lua_Debug);
  stock[1] = (long)offsetof(lua_Debug, event);
  stock[2] = (long)offsetof(lua_Debug, name);
  stock[3] = (long)offsetof(lua_Debug, namewhat);
  stock[4] = (long)offsetof(lua_Debug, what);
  stock[5] = (long)offsetof(lua_Debug, source);
  stock[6] = (long)offsetof(lua_Debug, currentline);
  stock[7] = (long)offsetof(lua_Debug, nups);
  stock[8] = (long)offsetof(lua_Debug, linedefined);
  stock[9] = (long)offsetof(lua_Debug, lastlinedefined);
  stock[10] = (long)offsetof(lua_Debug, short_src);
  stock[11] = (long)offsetof(lua_Debug, i_ci);
  /* A C module keeps luaL_Buffer in its own stack frame, and the luaL_addchar macro writes through
     p directly, so size and offsets are compiled into the module. */
  stock[12] = (long)sizeof(luaL_Buffer);
  stock[13] = (long)offsetof(luaL_Buffer, p);
  stock[14] = (long)offsetof(luaL_Buffer, lvl);
  stock[15] = (long)offsetof(luaL_Buffer, L);
  stock[16] = (long)offsetof(luaL_Buffer, buffer);
  /* The pseudo-indices are macros, hence plain numbers inside a compiled module; a different value
     would address another slot. */
  stock[17] = LUA_REGISTRYINDEX;
  stock[18] = LUA_ENVIRONINDEX;
  stock[19] = LUA_GLOBALSINDEX;
  stock[20] = (long)sizeof(lua_Number);
  stock[21] = (long)sizeof(lua_Integer);
  stock[22] = (long)sizeof(luaL_Reg);
  stock[23] = LUA_IDSIZE;
  for (i = 0; i < 24; i++) {
    if (ours[i] != stock[i]) {
      fprintf(stderr, "layout fact %d: engine %ld, stock headers %ld\n", i, ours[i], stock[i]);
      failures++;
    }
  }
}

static int add(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
  return 1;
}

/* Pushes the zero-based position of the matching name, so no argument means "cur" and gives 1, and
   "end" gives 2. An unknown name raises an error instead of returning. */
static int option(lua_State* L) {
  static const char* const names[] = {"set", "cur", "end", NULL};
  lua_pushinteger(L, luaL_checkoption(L, 1, "cur", names));
  return 1;
}

/* Checks a table as self and then a number, so that dot and colon calls can show how the error
   text numbers the arguments. */
static int method(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkinteger(L, 2);
  return 0;
}

/* Level 0 is this function and level 1 its caller. lua_getstack stores the call in the record and
   lua_getinfo reads it back, so both sides must agree on the field offsets. */
static int where(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 1, &ar))
    return luaL_error(L, "no caller");
  lua_getinfo(L, "Sl", &ar);
  lua_pushstring(L, ar.short_src);
  lua_pushinteger(L, ar.currentline);
  lua_pushstring(L, ar.what);
  return 3;
}

static int big_buffer(lua_State* L) {
  luaL_Buffer b;
  int i;
  luaL_buffinit(L, &b);
  for (i = 0; i < 10000; i++)
    luaL_addchar(&b, (char)('a' + i % 26));
  for (i = 0; i < 100; i++)
    luaL_addlstring(&b, "0123456789", 10);
  lua_pushstring(L, "tail");
  /* Takes the string from the stack top. The buffer may keep finished pieces on the stack below
     it, so nothing else may be left there between buffer calls. */
  luaL_addvalue(&b);
  luaL_pushresult(&b);
  return 1;
}

/* The message gets a source position only if the caller is a Lua function: called directly by
   pcall, it stays bare. */
static int raise(lua_State* L) {
  return luaL_error(L, "raised from C %d", 7);
}

/* Leaves one value on the stack, the result or the error message, and returns its text. The caller
   pops it, but only after its last use of the pointer. */
static const char* run(lua_State* L, const char* src) {
  if (luaL_loadstring(L, src) != 0 || lua_pcall(L, 0, 1, 0) != 0)
    return lua_tostring(L, -1);
  return lua_tostring(L, -1);
}

int main(void) {
  lua_State* L = luaL_newstate();
  const char* s;
  size_t len;
  int r1, r2, r3;
  /* Starts non-null so that the check below proves lua_getallocf wrote a null through it. */
  void* ud = (void*)1;

  check_layout();
  CHECK(L != NULL);
  CHECK(lua_getallocf(L, &ud) != NULL && ud == NULL);
  luaL_openlibs(L);

  /* stack and conversions */
  lua_pushinteger(L, 42);
  lua_pushnumber(L, 3.9);
  lua_pushstring(L, "0b101");
  lua_pushnil(L);
  lua_pushstring(L, NULL);
  CHECK(lua_gettop(L) == 5);
  CHECK(lua_tointeger(L, 1) == 42 && lua_tointeger(L, 2) == 3);
  CHECK(lua_isnumber(L, 3) && lua_tonumber(L, 3) == 5);
  /* Slot 5 holds the nil pushed for the NULL string, while slot 6 lies above the top and has no
     type at all. */
  CHECK(lua_isnil(L, 4) && lua_isnil(L, 5) && lua_type(L, 6) == LUA_TNONE);
  s = lua_tolstring(L, 2, &len);
  /* lua_tolstring turns the number in the slot itself into a string, hence the changed type. */
  CHECK(strcmp(s, "3.9") == 0 && len == 3 && lua_type(L, 2) == LUA_TSTRING);
  lua_concat(L, 0);
  CHECK(lua_objlen(L, -1) == 0);
  lua_settop(L, 0);
  CHECK(lua_checkstack(L, 8001) == 0 && lua_checkstack(L, 100) == 1);

  /* functions, calls and protected calls */
  lua_register(L, "add", add);
  lua_register(L, "option", option);
  lua_register(L, "where", where);
  lua_register(L, "big_buffer", big_buffer);
  lua_register(L, "raise", raise);
  lua_getglobal(L, "add");
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  lua_call(L, 2, 1);
  CHECK(lua_tonumber(L, -1) == 3);
  lua_pop(L, 1);
  lua_getglobal(L, "add");
  lua_pushnumber(L, 1);
  CHECK(lua_pcall(L, 1, 1, 0) == LUA_ERRRUN);
  /* The name is '?' because the call comes from C, with no Lua instruction to take a name from. */
  CHECK(strcmp(lua_tostring(L, -1), "bad argument #2 to '?' (number expected, got no value)") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "return add(1, 2) + add('3', 4)"), "10") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "return select(2, pcall(add, 1, {}))"),
               "bad argument #2 to '?' (number expected, got table)") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "return select(2, pcall(raise))"), "raised from C 7") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "local ok, e = pcall(function() raise() end) return e"),
               "[string \"local ok, e = pcall(function() raise() end)...\"]:1: raised from C 7") ==
        0);
  lua_pop(L, 1);

  /* options and method argument renumbering */
  CHECK(strcmp(run(L, "return option()"), "1") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "return option('end')"), "2") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "return select(2, pcall(option, 'top'))"),
               "bad argument #1 to '?' (invalid option 'top')") == 0);
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushcfunction(L, method);
  lua_setfield(L, -2, "m");
  lua_setglobal(L, "obj");
  CHECK(strcmp(run(L, "local ok, e = pcall(function() obj.m(1) end) return e"),
               "[string \"local ok, e = pcall(function() obj.m(1) end...\"]:1: bad argument #1 to "
               "'m' (table expected, got number)") == 0);
  lua_pop(L, 1);
  /* The colon passes obj as argument 1, so 'x' is argument 2 on the stack; the message leaves self
     out and says #1. */
  CHECK(strcmp(run(L, "local ok, e = pcall(function() obj:m('x') end) return e"),
               "[string \"local ok, e = pcall(function() obj:m('x') e...\"]:1: bad argument #1 to "
               "'m' (number expected, got string)") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "local ok, e = pcall(function() local o = {m = obj.m} o.m(5) end) return e"),
               "[string \"local ok, e = pcall(function() local o = {m...\"]:1: bad argument #1 to "
               "'m' (table expected, got number)") == 0);
  lua_pop(L, 1);
  CHECK(strcmp(run(L, "local ok, e = pcall(function() local s = 'x' s.m = obj.m; end) return e"),
               "[string \"local ok, e = pcall(function() local s = 'x...\"]:1: attempt to index "
               "local 's' (a string value)") == 0);
  lua_pop(L, 1);
  /* The string metatable's __index receives the method, so the string becomes self. Argument 1
     minus the uncounted self is 0, which is worded as a bad self. */
  CHECK(strcmp(run(L,
                   "local ok, e = pcall(function() getmetatable('').__index.m = obj.m; ('x'):m() "
                   "end) return e"),
               "[string \"local ok, e = pcall(function() getmetatable...\"]:1: calling 'm' on bad "
               "self (table expected, got string)") == 0);
  lua_pop(L, 1);

  /* debug records through the stock lua_Debug layout */
  CHECK(
      strcmp(run(L, "\n\nlocal src, line, what = where() return src .. ':' .. line .. ':' .. what"),
             "[string \"...\"]:3:main") == 0);
  lua_pop(L, 1);

  /* buffers longer than the in-place area */
  s = run(L, "return big_buffer()");
  CHECK(s != NULL && strlen(s) == 10000 + 1000 + 4 && strncmp(s, "abc", 3) == 0 &&
        strcmp(s + 11000, "tail") == 0);
  lua_pop(L, 1);

  /* references */
  lua_newtable(L);
  lua_pushnil(L);
  /* Nil is popped without being stored and gets the fixed reference LUA_REFNIL. */
  CHECK(luaL_ref(L, 1) == LUA_REFNIL);
  lua_pushstring(L, "a");
  r1 = luaL_ref(L, 1);
  lua_pushstring(L, "b");
  r2 = luaL_ref(L, 1);
  CHECK(r1 > 0 && r2 > 0 && r1 != r2);
  lua_rawgeti(L, 1, r2);
  CHECK(strcmp(lua_tostring(L, -1), "b") == 0);
  lua_pop(L, 1);
  luaL_unref(L, 1, r1);
  lua_pushstring(L, "c");
  r3 = luaL_ref(L, 1);
  /* A released reference is the first to be handed out again, so "c" takes the slot "a" had. */
  CHECK(r3 == r1);
  lua_settop(L, 0);

  /* tables, metatables, environments and userdata */
  lua_createtable(L, 0, 0);
  lua_pushstring(L, "v");
  lua_setfield(L, 1, "k");
  lua_getfield(L, 1, "k");
  CHECK(strcmp(lua_tostring(L, -1), "v") == 0);
  lua_pop(L, 1);
  lua_pushnumber(L, 1);
  lua_newtable(L);
  /* A number has no environment, so the call returns 0, yet it still pops the table: two values
     remain. */
  CHECK(lua_setfenv(L, 2) == 0 && lua_gettop(L) == 2);
  lua_newtable(L);
  /* Numbers have no metatable of their own; this sets the one shared by all numbers in the state. */
  CHECK(lua_setmetatable(L, 2) == 1);
  CHECK(lua_getmetatable(L, 2) == 1);
  lua_settop(L, 0);
  lua_pushnil(L);
  lua_setmetatable(L, LUA_GLOBALSINDEX);
  CHECK(lua_newuserdata(L, 16) != NULL && lua_objlen(L, -1) == 16);
  CHECK(lua_touserdata(L, -1) == lua_topointer(L, -1));
  lua_settop(L, 0);
  CHECK(lua_gc(L, LUA_GCCOUNT, 0) >= 0 && lua_gc(L, LUA_GCCOUNTB, 0) < 1024);

  lua_close(L);
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  return 0;
}
