// Script engine benchmarks: a recursive fib run in-process, so the cost of
// calls, returns and arithmetic is measured without process start-up.
#include <benchmark/benchmark.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

static void BM_Fib(benchmark::State &state) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  const char *src = "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end "
                    "return fib(...)";
  if (luaL_loadstring(L, src) != 0) state.SkipWithError("load failed");
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    lua_pushinteger(L, state.range(0));
    if (lua_pcall(L, 1, 1, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}
BENCHMARK(BM_Fib)->Arg(25)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
