// The parts of the programming interface that the rest of the system relies
// on and that no script can observe: finalizers at lua_close, the allocator
// and its user-data word, native hooks and their event codes, activation
// records and locals seen from native code, and error positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

struct State {
  lua_State* L = luaL_newstate();
  State() { luaL_openlibs(L); }
  ~State() {
    if (L != nullptr)
      lua_close(L);
  }
  void run(const char* src) {
    ASSERT_EQ(luaL_loadstring(L, src), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  }
};

// Counts finalizer calls in a C variable, since the state is gone afterwards.
int finalized = 0;
int countFinalizer(lua_State*) {
  finalized++;
  return 0;
}

// A state with six objects due for finalization, none finalized yet.
lua_State* stateWithSixFinalizers() {
  finalized = 0;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_newmetatable(L, "counted");
  lua_pushcfunction(L, countFinalizer);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
  // Reachable from a global, from the registry, from the stack, and garbage.
  for (int i = 0; i < 4; i++) {
    lua_newuserdata(L, 8);
    luaL_getmetatable(L, "counted");
    lua_setmetatable(L, -2);
  }
  lua_setglobal(L, "global_object");
  luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pop(L, 1);  // garbage; the last one stays on the stack
  // A script finalizer, and one on an object made inside a coroutine.
  EXPECT_EQ(
      luaL_loadstring(
          L,
          "local p = newproxy(true) getmetatable(p).__gc = function() count_gc() end keep = p "
          "coroutine.wrap(function() local q = newproxy(p) local r = q end)()"),
      0);
  lua_pushcfunction(L, countFinalizer);
  lua_setglobal(L, "count_gc");
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_EQ(finalized, 0);
  return L;
}

TEST(Services, CloseRunsEveryPendingFinalizer) {
  lua_State* L = stateWithSixFinalizers();
  lua_close(L);
  EXPECT_EQ(finalized, 6);
}

// The end of the process: every finalizer runs once, and closing the state
// afterwards (as sanitizer builds do) runs none again.
TEST(Services, FinalizeAllRunsEachFinalizerOnce) {
  lua_State* L = stateWithSixFinalizers();
  lua_finalizeall(L);
  EXPECT_EQ(finalized, 6);
  lua_close(L);
  EXPECT_EQ(finalized, 6);
}

struct Counting {
  long allocations = 0;
  long frees = 0;
};

void* countingAlloc(void* ud, void* block, size_t, size_t nsize) {
  Counting* c = static_cast<Counting*>(ud);
  if (nsize == 0) {
    if (block != nullptr)
      c->frees++;
    std::free(block);
    return nullptr;
  }
  if (block == nullptr)
    c->allocations++;
  return std::realloc(block, nsize);
}

TEST(Services, AllocatorWordIsTheHostsAndSharedByThreads) {
  State s;
  void* ud = reinterpret_cast<void*>(1);
  lua_Alloc standard = lua_getallocf(s.L, &ud);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(ud, nullptr);  // free for the host

  Counting counts;
  lua_setallocf(s.L, countingAlloc, &counts);
  lua_State* thread = lua_newthread(s.L);
  EXPECT_EQ(lua_getallocf(thread, &ud), countingAlloc);
  EXPECT_EQ(ud, &counts);
  s.run("local t = {} for i = 1, 100 do t[i] = {i} end");
  EXPECT_GE(counts.allocations, 100);
  lua_pop(s.L, 1);
  lua_gc(s.L, LUA_GCCOLLECT, 0);
  EXPECT_GE(counts.frees, 100);
  // Blocks made by either allocator are plain malloc blocks, so handing the
  // standard one back is safe.
  lua_setallocf(s.L, standard, nullptr);
}

std::vector<std::string>* hookLog = nullptr;

void recordingHook(lua_State* L, lua_Debug* ar) {
  lua_getinfo(L, "nSl", ar);
  std::string entry = std::to_string(ar->event) + ":";
  entry += ar->name != nullptr ? ar->name : "-";
  if (ar->event == LUA_HOOKLINE)
    entry += ":" + std::to_string(ar->currentline);
  hookLog->push_back(entry);
}

TEST(Services, NativeHookEventCodes) {
  State s;
  std::vector<std::string> log;
  hookLog = &log;
  ASSERT_EQ(luaL_loadstring(s.L,
                            "local function leaf() return 1 end\n"
                            "local function viatail() return leaf() end\n"
                            "return viatail()\n"),
            0);
  lua_sethook(s.L, recordingHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
  EXPECT_EQ(lua_gethookmask(s.L), LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE);
  ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0);
  lua_sethook(s.L, recordingHook, 0, 0);  // mask 0 removes the hook
  EXPECT_EQ(lua_gethook(s.L), nullptr);
  hookLog = nullptr;
  // Both calls are tail calls, so leaf's return also ends the two frames
  // they replaced (two tail-return events) and the chunk has no return of
  // its own. A tail-called function is named at its call event (from the
  // calling instruction) but not later, when its frame is marked.
  std::vector<std::string> want = {
      "0:-",                          // the chunk
      "2:-:1",     "2:-:2", "2:-:3",  // its lines
      "0:viatail", "2:-:2",           // return viatail()
      "0:leaf",    "2:-:1",           // return leaf()
      "1:-",       "4:-",   "4:-",
  };
  EXPECT_EQ(log, want);

  // Count events: every 10 instructions. The chunk runs 206: four
  // constants, the loop set-up, 100 times an addition and a loop step, and
  // the return.
  int counted = 0;
  static int* counter;
  counter = &counted;
  lua_sethook(
      s.L, [](lua_State*, lua_Debug* ar) { *counter += ar->event == LUA_HOOKCOUNT; }, LUA_MASKCOUNT,
      10);
  s.run("local x = 0 for i = 1, 100 do x = x + i end");
  lua_sethook(s.L, nullptr, 0, 0);
  EXPECT_EQ(counted, 20);
}

int inspectCaller(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 1, &ar))
    return luaL_error(L, "no caller");
  lua_getinfo(L, "nSl", &ar);
  lua_pushstring(L, ar.what);
  lua_pushinteger(L, ar.currentline);
  lua_pushstring(L, ar.short_src);
  // The caller's locals: name and value of each, then its live temporaries
  // (here the table being built), then nothing.
  std::string locals;
  for (int n = 1;; n++) {
    const char* name = lua_getlocal(L, &ar, n);
    if (name == nullptr)
      break;
    locals += std::string(name) + "=" + luaL_typename(L, -1) + " ";
    lua_pop(L, 1);
  }
  lua_pushstring(L, locals.c_str());
  lua_Debug self;
  lua_getstack(L, 0, &self);
  lua_getinfo(L, "nS", &self);
  lua_pushstring(L, self.what);
  lua_pushstring(L, self.name != nullptr ? self.name : "(none)");
  return 6;
}

TEST(Services, ActivationRecordsAndLocalsFromNativeCode) {
  State s;
  lua_register(s.L, "inspect", inspectCaller);
  const char* src =
      "local a, b = 1, 'two'\n"
      "local t = {}\n"
      "local results = {inspect()}\n"
      "return unpack(results)\n";
  ASSERT_EQ(luaL_loadbuffer(s.L, src, std::strlen(src), "=probe"), 0);
  ASSERT_EQ(lua_pcall(s.L, 0, 6, 0), 0) << lua_tostring(s.L, -1);
  EXPECT_STREQ(lua_tostring(s.L, 1), "main");
  EXPECT_EQ(lua_tointeger(s.L, 2), 3);
  EXPECT_STREQ(lua_tostring(s.L, 3), "probe");
  EXPECT_STREQ(lua_tostring(s.L, 4), "a=number b=string t=table (*temporary)=table ");
  EXPECT_STREQ(lua_tostring(s.L, 5), "C");
  EXPECT_STREQ(lua_tostring(s.L, 6), "inspect");
  lua_settop(s.L, 0);
  lua_Debug ar;
  EXPECT_EQ(lua_getstack(s.L, 0, &ar), 0);  // nothing runs
}

int raiseHere(lua_State* L) {
  return luaL_error(L, "failed with %d", 42);
}

TEST(Services, ErrorPositionsAndArgumentErrors) {
  State s;
  lua_register(s.L, "raise", raiseHere);
  ASSERT_EQ(luaL_loadbuffer(s.L, "\n\nraise()", 9, "@scripts/job.lua"), 0);
  ASSERT_NE(lua_pcall(s.L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(s.L, -1), "scripts/job.lua:3: failed with 42");
  lua_pop(s.L, 1);
  // Called straight from native code there is no script position.
  lua_pushcfunction(s.L, raiseHere);
  ASSERT_NE(lua_pcall(s.L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(s.L, -1), "failed with 42");
  lua_pop(s.L, 1);
  // Argument errors name the function, and a method's own object is "self".
  s.run("Obj = {} function Obj.size(o, n) return n end");
  lua_pushcfunction(s.L,
                    [](lua_State* L) -> int { return luaL_argerror(L, 2, "number expected"); });
  lua_setglobal(s.L, "check");
  ASSERT_EQ(luaL_loadstring(s.L, "local o = {check = check} o:check(1)"), 0);
  ASSERT_NE(lua_pcall(s.L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(s.L, -1),
               "[string \"local o = {check = check} o:check(1)\"]:1: "
               "bad argument #1 to 'check' (number expected)");
  lua_pop(s.L, 1);
  lua_pushcfunction(s.L,
                    [](lua_State* L) -> int { return luaL_argerror(L, 1, "object expected"); });
  lua_setglobal(s.L, "check");
  ASSERT_EQ(luaL_loadstring(s.L, "local o = {check = check} o:check()"), 0);
  ASSERT_NE(lua_pcall(s.L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(s.L, -1),
               "[string \"local o = {check = check} o:check()\"]:1: "
               "calling 'check' on bad self (object expected)");
}

TEST(Services, ValuesAndPseudoIndices) {
  State s;
  lua_State* L = s.L;
  EXPECT_EQ(lua_upvalueindex(1), LUA_GLOBALSINDEX - 1);
  lua_pushnumber(L, -3.9);
  EXPECT_EQ(lua_tointeger(L, -1), -3);  // toward zero
  lua_pushlstring(L, "a\0b", 3);
  size_t len = 0;
  const char* bytes = lua_tolstring(L, -1, &len);
  EXPECT_EQ(std::string(bytes, len), std::string("a\0b", 3));
  lua_pushstring(L, " 0x10 ");
  EXPECT_TRUE(lua_isnumber(L, -1));
  EXPECT_EQ(lua_tonumber(L, -1), 16);
  EXPECT_EQ(lua_type(L, 10), LUA_TNONE);
  lua_settop(L, 0);

  EXPECT_EQ(luaL_newmetatable(L, "Lumbo.Thing"), 1);
  EXPECT_EQ(luaL_newmetatable(L, "Lumbo.Thing"), 0);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_getfield(L, LUA_REGISTRYINDEX, "Lumbo.Thing");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  lua_pushinteger(L, 7);
  lua_setfield(L, LUA_GLOBALSINDEX, "seven");
  s.run("assert(seven == 7)");

  // A native closure reads its upvalues through the pseudo-indices.
  lua_pushstring(L, "first");
  lua_pushstring(L, "second");
  lua_pushcclosure(
      L,
      [](lua_State* L1) -> int {
        lua_pushvalue(L1, lua_upvalueindex(2));
        lua_pushvalue(L1, lua_upvalueindex(1));
        lua_concat(L1, 2);
        return 1;
      },
      2);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "secondfirst");
}

int appendChunk(lua_State*, const void* p, size_t size, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
  return 0;
}

// An empty string may come with no buffer at all: from a native caller, and
// from a compiled chunk whose first string is empty, loaded into a state
// that has not needed its scratch buffer yet. (The sanitizer build stops on
// the null pointer reaching the C library.)
TEST(Services, EmptyStringsWithoutABuffer) {
  State s;
  lua_pushlstring(s.L, nullptr, 0);
  lua_pushlstring(s.L, nullptr, 0);  // found again in the string table
  size_t len = 1;
  EXPECT_STREQ(lua_tolstring(s.L, -1, &len), "");
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(lua_rawequal(s.L, -1, -2));

  ASSERT_EQ(luaL_loadbuffer(s.L, "return ...", 10, ""), 0);  // empty source name
  std::string chunk;
  ASSERT_EQ(lua_dump(s.L, appendChunk, &chunk), 0);
  lua_State* fresh = lua_newstate(
      [](void*, void* block, size_t, size_t nsize) -> void* {
        if (nsize == 0) {
          std::free(block);
          return nullptr;
        }
        return std::realloc(block, nsize);
      },
      nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(luaL_loadbuffer(fresh, chunk.data(), chunk.size(), "=chunk"), 0)
      << lua_tostring(fresh, -1);
  lua_pushlstring(fresh, nullptr, 0);
  ASSERT_EQ(lua_pcall(fresh, 1, 1, 0), 0);
  EXPECT_STREQ(lua_tostring(fresh, -1), "");
  lua_close(fresh);
}

}  // namespace
