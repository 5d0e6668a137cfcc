// Script engine benchmarks, run in-process so that the cost of the engine is
// measured without process start-up: calls (fib), table stores and reads,
// string building, method calls through metatables, and allocation-heavy
// work that keeps the collector busy (binary trees).
#include <benchmark/benchmark.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Compiles `src` (a chunk returning a function of one number) once and calls
// the function with state.range(0) per iteration.
void RunScript(benchmark::State& state, const char* src) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, src) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    lua_pushinteger(L, state.range(0));
    if (lua_pcall(L, 1, 1, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

void BM_Fib(benchmark::State& state) {
  RunScript(
      state,
      "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end return fib");
}
BENCHMARK(BM_Fib)->Arg(25)->Unit(benchmark::kMillisecond);

void BM_TableFillAndSum(benchmark::State& state) {
  RunScript(state,
            "return function(n) local t = {} for i = 1, n do t[i] = i * 2 end "
            "local h = {} for i = 1, n do h['k' .. (i % 1000)] = i end "
            "local s = 0 for i = 1, #t do s = s + t[i] end for k, v in pairs(h) do s = s + v end "
            "return s end");
}
BENCHMARK(BM_TableFillAndSum)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StringBuild(benchmark::State& state) {
  RunScript(state,
            "return function(n) local parts = {} for i = 1, n do parts[#parts + 1] = 'item' .. i "
            ".. ';' end "
            "local s = table.concat(parts) local c = 0 for w in s:gmatch('%d+') do c = c + 1 end "
            "return c end");
}
BENCHMARK(BM_StringBuild)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MethodCalls(benchmark::State& state) {
  RunScript(state,
            "local Point = {} Point.__index = Point "
            "function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end "
            "function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end "
            "function Point:len2() return self.x * self.x + self.y * self.y end "
            "return function(n) local p = Point.new(0, 0) local d = Point.new(1, 2) "
            "for i = 1, n do p = p:add(d) end return p:len2() end");
}
BENCHMARK(BM_MethodCalls)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_BinaryTrees(benchmark::State& state) {
  RunScript(
      state,
      "local function make(d) if d == 0 then return {} end d = d - 1 return {make(d), make(d)} end "
      "local function check(t) if t[1] then return 1 + check(t[1]) + check(t[2]) end return 1 end "
      "return function(n) local c = 0 for i = 1, 20 do c = c + check(make(n)) end return c end");
}
BENCHMARK(BM_BinaryTrees)->Arg(14)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
