// Script calls into the Image class: 4 million Image:pixel and 4 million
// Image:setPixel calls per iteration on a 2000 x 2000 RGB8 image (the loops
// of pixel-calls.lua), with the heap allocations made during the loops.
// Then one page of the scan job (scan-page.lua) on the A4 300 dpi sample
// scans of tools/make-samples: deskew alone, and deskew, bilevel, Group 4
// TIFF and PDF together, for the colour JPEG and the gray TIFF page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <unistd.h>
#include <stdexcept>
#include <string>

#include "LuaWrapper.hh"
#include "LumboBindings.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace lumbo::bindings {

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
    if (luaL_dofile(L, LUMBO_PIXEL_CALLS_SCRIPT) != 0)
      throw std::runtime_error(lua_tostring(L, -1));
    lua_setglobal(L, "pixelCalls");
    run("image = pixelCalls.newImage()");
  }
  ~ScriptBench() { lua_close(L); }
  void run(const char* chunk) {
    if (luaL_dostring(L, chunk) != 0)
      throw std::runtime_error(lua_tostring(L, -1));
  }
};

void measure(benchmark::State& state, const char* chunk) {
  ScriptBench script;
  size_t before = allocations;
  for (auto _ : state)
    script.run(chunk);
  const double calls = 4e6 * double(state.iterations());
  state.SetItemsProcessed(int64_t(calls));
  state.counters["allocations_per_call"] = double(allocations - before) / calls;
}

void BM_PixelCalls(benchmark::State& state) {
  measure(state, "pixelCalls.readAll(image)");
}
void BM_SetPixelCalls(benchmark::State& state) {
  measure(state, "pixelCalls.writeAll(image)");
}

// The sample scans, made once per run of the benchmark program (ImageMagick)
// and removed at its end.
std::string scanDirectory;
void removeSampleScans() {
  if (!scanDirectory.empty())
    std::system(("rm -rf '" + scanDirectory + "'").c_str());
}

const char* sampleScans() {
  static bool made = false, tried = false;
  if (!tried) {
    tried = true;
    char pattern[] = "/tmp/lumbo-bench-scans.XXXXXX";
    if (!mkdtemp(pattern))
      return nullptr;
    scanDirectory = pattern;
    std::atexit(removeSampleScans);
    const std::string command =
        std::string("'" LUMBO_SOURCE_DIR "/tools/make-samples' --scan-pages ") + pattern +
        " 300 >/dev/null 2>&1";
    made = std::system(command.c_str()) == 0;
  }
  return made ? scanDirectory.c_str() : nullptr;
}

void scanBench(benchmark::State& state, const char* chunk) {
  const char* directory = sampleScans();
  if (!directory) {
    state.SkipWithError("tools/make-samples --scan-pages failed");
    return;
  }
  ScriptBench script;
  script.run("scanPage = dofile('" LUMBO_SCAN_PAGE_SCRIPT "')");
  script.run(("scanPage.load('" + std::string(directory) + "')").c_str());
  for (auto _ : state)
    script.run(chunk);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DeskewColourPage(benchmark::State& state) {
  scanBench(state, "scanPage.deskew(scanPage.colour)");
}
void BM_DeskewGrayPage(benchmark::State& state) {
  scanBench(state, "scanPage.deskew(scanPage.gray)");
}
void BM_ScanJobColourPage(benchmark::State& state) {
  scanBench(state, "scanPage.job(scanPage.colour)");
}
void BM_ScanJobGrayPage(benchmark::State& state) {
  scanBench(state, "scanPage.job(scanPage.gray)");
}

}  // namespace

BENCHMARK(BM_PixelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPixelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeskewColourPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeskewGrayPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanJobColourPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanJobGrayPage)->Unit(benchmark::kMillisecond);

}  // namespace lumbo::bindings

// Replaced to count allocations; GCC cannot tell that the delete below pairs
// with this new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++lumbo::bindings::allocations;
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

BENCHMARK_MAIN();
