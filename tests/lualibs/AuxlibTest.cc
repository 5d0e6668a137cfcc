// Auxiliary-library behaviour that scripts cannot observe directly: buffer
// stack discipline, registration, references, metafields, loading names.
#include <gtest/gtest.h>

#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Gives each test a fresh state with the standard libraries open, so globals, registry entries and
// stack contents don't carry over from one test to the next. The tests drive the state directly
// from native code and mostly compare stack heights and values by index; code expected to raise an
// error goes through a protected call, either protect or the one inside luaL_dostring.
class AuxLib : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
  }
  void TearDown() override { lua_close(L); }

  // Runs f in protected mode; returns "" or the error message.
  std::string protect(lua_CFunction f) {
    lua_pushcfunction(L, f);
    if (lua_pcall(L, 0, 0, 0) == 0)
      return "";
    // The message is copied before the pop, since the state may collect the string once it is off
    // the stack.
    std::string msg = lua_tostring(L, -1);
    lua_pop(L, 1);
    return msg;
  }

  lua_State* L = nullptr;
};

// Carries the measurement out of manyPieces, which as a plain lua_CFunction can't capture a local
// of the test.
int maxDepthSeen = 0;

// Builds one large string from 20,000 short pieces and 2,858 long ones (i = 0, 7, ... 19999), over
// 25 MB in total. It never asks for more stack, so it depends on the buffer joining its partial
// strings as it goes.
int manyPieces(lua_State* L) {
  int base = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 0; i < 20000; i++) {
    lua_pushfstring(L, "piece %d;", i);
    // luaL_addvalue takes the value from the top of the stack, so nothing else may be left above
    // the buffer's own strings.
    luaL_addvalue(&b);
    if (i % 7 == 0) {  // also strings longer than the free area
      lua_pushstring(L, std::string(9000, 'z').c_str());
      luaL_addvalue(&b);
    }
    // With each added value consumed, what remains above base is the buffer's partial strings.
    int depth = lua_gettop(L) - base;
    if (depth > maxDepthSeen)
      maxDepthSeen = depth;
  }
  luaL_pushresult(&b);
  return 1;
}

TEST_F(AuxLib, BufferKeepsFewPartialStrings) {
  maxDepthSeen = 0;
  lua_pushcfunction(L, manyPieces);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  // Rebuilds the text in the same order as manyPieces; the two loops must change together.
  std::string expect;
  for (int i = 0; i < 20000; i++) {
    expect += "piece " + std::to_string(i) + ";";
    if (i % 7 == 0)
      expect += std::string(9000, 'z');
  }
  EXPECT_EQ(std::string(s, len), expect);
  EXPECT_LE(maxDepthSeen, 12);  // about 10 partial strings at most
}

// Registers into a nested name and checks three effects: the table is left on the stack, it is
// reachable through the globals, and package.loaded holds that same table.
TEST_F(AuxLib, RegisterDottedNameMakesTablesAndLoadedEntry) {
  static const luaL_Reg fns[] = {{"f",
                                  [](lua_State* L) {
                                    lua_pushinteger(L, lua_upvalueindex(1) != 0);
                                    return 1;
                                  }},
                                 {nullptr, nullptr}};
  int top = lua_gettop(L);
  luaL_register(L, "a.b", fns);
  EXPECT_EQ(lua_gettop(L), top + 1);
  ASSERT_EQ(luaL_dostring(L,
                          "return type(a), type(a.b), type(a.b.f), "
                          "package.loaded['a.b'] == a.b"),
            0);
  EXPECT_STREQ(lua_tostring(L, -4), "table");
  EXPECT_STREQ(lua_tostring(L, -3), "table");
  EXPECT_STREQ(lua_tostring(L, -2), "function");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_settop(L, top);
  // A second registration reuses the recorded table.
  luaL_register(L, "a.b", fns);
  lua_getglobal(L, "a");
  lua_getfield(L, -1, "b");
  // Raw equality compares identity: the table the second call left at top + 1 must be the very one
  // stored in a.b, not a copy.
  EXPECT_TRUE(lua_rawequal(L, -1, top + 1));
  lua_settop(L, top);
}

// The global is a number, so no field can be created under it and luaL_register raises an error.
// The function is called straight from native code, so the message has no script position in
// front.
TEST_F(AuxLib, RegisterNameConflict) {
  std::string msg = protect([](lua_State* L) {
    lua_pushinteger(L, 1);
    lua_setglobal(L, "occupied");
    static const luaL_Reg none[] = {{nullptr, nullptr}};
    luaL_register(L, "occupied.x", none);
    return 0;
  });
  EXPECT_EQ(msg, "name conflict for module 'occupied.x'");
}

TEST_F(AuxLib, OpenlibSharesUpvalues) {
  static const luaL_Reg fns[] = {{"get",
                                  [](lua_State* L) {
                                    lua_pushvalue(L, lua_upvalueindex(1));
                                    return 1;
                                  }},
                                 {nullptr, nullptr}};
  int top = lua_gettop(L);
  lua_pushstring(L, "shared");
  // The last argument says that one value on the stack becomes an upvalue of each registered
  // function. It is consumed, so the stack grows by the library table alone.
  luaL_openlib(L, "withup", fns, 1);
  EXPECT_EQ(lua_gettop(L), top + 1);  // the table; the upvalue is popped
  ASSERT_EQ(luaL_dostring(L, "return withup.get()"), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "shared");
  lua_settop(L, top);
}

TEST_F(AuxLib, FindTableReportsTheOffendingPart) {
  ASSERT_EQ(luaL_dostring(L, "x = {y = 5}"), 0);
  int top = lua_gettop(L);
  // On failure the result is the rest of the path from the part that is not a table: x is a table
  // but x.y is 5, so "y.z" comes back and nothing is pushed.
  const char* rest = luaL_findtable(L, LUA_GLOBALSINDEX, "x.y.z", 0);
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, "y.z");
  EXPECT_EQ(lua_gettop(L), top);
  // On success the result is null and the last table is pushed. The missing levels p, q and r are
  // created on the way; 4 is just a size hint.
  EXPECT_EQ(luaL_findtable(L, LUA_GLOBALSINDEX, "p.q.r", 4), nullptr);
  EXPECT_EQ(lua_gettop(L), top + 1);
  lua_settop(L, top);
  ASSERT_EQ(luaL_dostring(L, "return type(p.q.r)"), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "table");
}

TEST_F(AuxLib, ReferencesReuseFreedSlots) {
  lua_newtable(L);
  int t = lua_gettop(L);
  lua_pushnil(L);
  // A nil is popped but takes no slot, which is why the first real reference below is still 1.
  EXPECT_EQ(luaL_ref(L, t), LUA_REFNIL);
  EXPECT_EQ(lua_gettop(L), t);
  lua_pushstring(L, "a");
  int r1 = luaL_ref(L, -2);  // relative index taken before the pop
  lua_pushstring(L, "b");
  int r2 = luaL_ref(L, t);
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(r2, 2);
  // Releasing slot 1 while 2 is in use makes the next reference 1 again, not 3.
  luaL_unref(L, t, r1);
  luaL_unref(L, t, LUA_NOREF);  // ignored
  lua_pushstring(L, "c");
  EXPECT_EQ(luaL_ref(L, t), r1);
  lua_rawgeti(L, t, r1);
  EXPECT_STREQ(lua_tostring(L, -1), "c");
  lua_pushstring(L, "d");
  // The libraries may already hold references in the registry, so the test asks for a positive
  // number instead of an exact one.
  EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX) > 0, true);
}

TEST_F(AuxLib, MetafieldsAndCallmeta) {
  ASSERT_EQ(luaL_dostring(L,
                          "return setmetatable({}, {__tostring = function() "
                          "return 'custom' end, __index = false})"),
            0);
  int obj = lua_gettop(L);
  // A missing field pushes nothing, while a found one is pushed and must be popped, as below, to
  // bring the object back to the top.
  EXPECT_EQ(luaL_getmetafield(L, obj, "__missing"), 0);
  EXPECT_EQ(lua_gettop(L), obj);
  EXPECT_EQ(luaL_getmetafield(L, obj, "__index"), 1);  // false is a value
  lua_pop(L, 1);
  EXPECT_EQ(luaL_callmeta(L, -1, "__tostring"), 1);
  EXPECT_STREQ(lua_tostring(L, -1), "custom");
  lua_pushinteger(L, 1);
  // A number has no metatable here, so nothing is called and nothing is pushed.
  EXPECT_EQ(luaL_callmeta(L, -1, "__tostring"), 0);
}

TEST_F(AuxLib, CheckUdataAndTypeErrors) {
  EXPECT_EQ(luaL_newmetatable(L, "Thing"), 1);
  EXPECT_EQ(luaL_newmetatable(L, "Thing"), 0);
  // Both calls pushed the metatable, the second one finding the existing entry, so two values have
  // to go.
  lua_pop(L, 2);
  lua_register(L, "needThing", [](lua_State* L) {
    luaL_checkudata(L, 1, "Thing");
    return 0;
  });
  lua_register(L, "needNumber", [](lua_State* L) {
    luaL_checknumber(L, 2);
    return 0;
  });
  // A file handle is a userdata too, but with another metatable. The refusal shows that
  // luaL_checkudata compares metatables, not just the basic type.
  ASSERT_NE(luaL_dostring(L, "needThing(io.stdout)"), 0);
  EXPECT_STREQ(lua_tostring(L, -1),
               "[string \"needThing(io.stdout)\"]:1: bad argument #1 to "
               "'needThing' (Thing expected, got userdata)");
  ASSERT_NE(luaL_dostring(L, "needNumber(1)"), 0);
  EXPECT_STREQ(lua_tostring(L, -1),
               "[string \"needNumber(1)\"]:1: bad argument #2 to "
               "'needNumber' (number expected, got no value)");
}

// The first character of a chunk name decides how it shows in messages: "@file.lua" appears as
// file.lua, while luaL_loadstring uses the source text itself as the name and shows it as [string
// "..."].
TEST_F(AuxLib, LoadNamesAndStatus) {
  EXPECT_EQ(luaL_loadbuffer(L, "return 1", 8, "=named"), 0);
  EXPECT_EQ(luaL_loadstring(L, "syntax error here"), LUA_ERRSYNTAX);
  EXPECT_STREQ(lua_tostring(L, -1), "[string \"syntax error here\"]:1: '=' expected near 'error'");
  EXPECT_EQ(luaL_loadbuffer(L, "error('x')", 10, "@file.lua"), 0);
  EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "file.lua:1: x");
  // A file that can't be opened has its own status, distinct from a syntax error, and the message
  // ends with the system's error text.
  EXPECT_EQ(luaL_loadfile(L, "/nonexistent/dir/file.lua"), LUA_ERRFILE);
  EXPECT_STREQ(lua_tostring(L, -1),
               "cannot open /nonexistent/dir/file.lua: No such file or directory");
}

TEST_F(AuxLib, Gsub) {
  // The search text is plain, not a pattern: a dot matches just a dot.
  EXPECT_STREQ(luaL_gsub(L, "a.b.c", ".", "::"), "a::b::c");
  // Matching goes left to right without overlap: the first two letters become "b" and the third is
  // copied.
  EXPECT_STREQ(luaL_gsub(L, "aaa", "aa", "b"), "ba");
  EXPECT_STREQ(luaL_gsub(L, "abc", "", "x"), "abc");  // no endless loop
  EXPECT_STREQ(luaL_gsub(L, "", "a", "b"), "");
}

TEST_F(AuxLib, AllocatorWordStaysNull) {
  // Starts as a non-null value, so the null seen afterwards must have been written by
  // lua_getallocf.
  void* ud = reinterpret_cast<void*>(1);
  EXPECT_NE(lua_getallocf(L, &ud), nullptr);
  EXPECT_EQ(ud, nullptr);
}

TEST_F(AuxLib, OpenlibsOpensTheStandardLibrariesOnly) {
  ASSERT_EQ(luaL_dostring(L,
                          "return type(coroutine), type(package), type(table), "
                          "type(io), type(os), type(string), type(math), "
                          "type(debug), type(bit)"),
            0);
  const char* want[] = {"table", "table", "table", "table", "table",
                        "table", "table", "table", "nil"};
  for (int i = 0; i < 9; i++)
    EXPECT_STREQ(lua_tostring(L, -9 + i), want[i]) << i;
}

}  // namespace
