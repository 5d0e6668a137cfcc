// Cost of the binding layer per native call and of the loop's timer walk.
#include <benchmark/benchmark.h>

#include <string>

#include "LoopClock.hh"
#include "LuaWrapper.hh"
#include "RendererNull.hh"
#include "lualib.h"

namespace lumbo::host {

namespace {

int takeIntAndString(lua_State* L) {
  int n = LuaWrapper::check<int>(L, 1);
  const std::string& s = LuaWrapper::check<const std::string&>(L, 2);
  lua_pushinteger(L, n + lua_Integer(s.size()));
  LuaWrapper::releaseTemporaries(L);
  return 1;
}

// Calls a native function with typed arguments 1000 times from a script loop.
void BM_NativeCallWithTypedArguments(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  LuaWrapper::prepareState(L);
  luaL_openlibs(L);
  lua_register(L, "take", takeIntAndString);
  luaL_loadstring(L, "local take = take for i = 1, 1000 do take(i, 'text') end");
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    if (lua_pcall(L, 0, 0, 0) != 0)
      state.SkipWithError(lua_tostring(L, -1));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  lua_close(L);
}
BENCHMARK(BM_NativeCallWithTypedArguments);

class ManualClock : public renderers::LoopClock {
 public:
  uint64_t nowMicroseconds() override { return now; }
  uint64_t now = 1;
};

class PassRenderer : public renderers::RendererNull {};

// One loop pass in which all of N re-arming timers are due.
void BM_LoopPassWithDueTimers(benchmark::State& state) {
  ManualClock clock;
  renderers::setLoopClock(&clock);
  PassRenderer root;
  const int count = int(state.range(0));
  for (int i = 0; i < count; ++i)
    root.addTimer([](void*) { return true; }, nullptr, 0.001);
  for (auto _ : state) {
    clock.now += 1000;
    root.runLoopPass(1e-6);
  }
  state.SetItemsProcessed(state.iterations() * count);
  renderers::setLoopClock(nullptr);
}
BENCHMARK(BM_LoopPassWithDueTimers)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace

}  // namespace lumbo::host

BENCHMARK_MAIN();
