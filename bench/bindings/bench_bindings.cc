// Script calls into the Image class: 4 million Image:pixel and 4 million
// Image:setPixel calls per iteration on a 2000 x 2000 RGB8 image (the loops
// of pixel-calls.lua), with the heap allocations made during the loops.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "LuaWrapper.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

void registerLumboBindings(lua_State* L);

namespace {

// Every allocation of the process: C++ operator new and the script state's
// allocator.
size_t allocations = 0;

void* countingAllocator(void* ud, void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  ++allocations;
  return std::realloc(block, newSize);
}

struct ScriptBench {
  lua_State* L = luaL_newstate();
  ScriptBench() {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    lua_setallocf(L, countingAllocator, ud);  // the slot stays the binding library's
    LuaWrapper::prepareState(L);
    luaL_openlibs(L);
    registerLumboBindings(L);
    if (luaL_dofile(L, LUMBO_PIXEL_CALLS_SCRIPT) != 0) throw std::runtime_error(lua_tostring(L, -1));
    lua_setglobal(L, "pixelCalls");
    run("image = pixelCalls.newImage()");
  }
  ~ScriptBench() { lua_close(L); }
  void run(const char* chunk) {
    if (luaL_dostring(L, chunk) != 0) throw std::runtime_error(lua_tostring(L, -1));
  }
};

void measure(benchmark::State& state, const char* chunk) {
  ScriptBench script;
  size_t before = allocations;
  for (auto _ : state) script.run(chunk);
  const double calls = 4e6 * double(state.iterations());
  state.SetItemsProcessed(int64_t(calls));
  state.counters["allocations_per_call"] = double(allocations - before) / calls;
}

void BM_PixelCalls(benchmark::State& state) { measure(state, "pixelCalls.readAll(image)"); }
void BM_SetPixelCalls(benchmark::State& state) { measure(state, "pixelCalls.writeAll(image)"); }

} // namespace

// Replaced to count allocations; GCC cannot tell that the delete below pairs
// with this new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK(BM_PixelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPixelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
