// Library-heavy script workloads run in a fresh state per iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// A file of 400000 lines of 0..119 bytes for the line-reading workload.
const std::string& linesFile() {
  static const std::string name = [] {
    char path[] = "/tmp/bench_lualibs_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
      std::abort();
    FILE* f = fdopen(fd, "w");
    unsigned seed = 1;
    for (int i = 0; i < 400000; i++) {
      // Unsigned arithmetic wraps, so the line lengths repeat in every run. The length comes from
      // the upper bits, as the low bits of such a generator have short periods; the first line
      // gets 38 bytes.
      seed = seed * 1103515245u + 12345u;
      int len = static_cast<int>((seed >> 16) % 120);
      for (int j = 0; j < len; j++)
        std::fputc('x', f);
      std::fputc('\n', f);
    }
    // Closing the stream flushes it and also closes the descriptor from mkstemp, which fdopen took
    // over.
    std::fclose(f);
    std::atexit([] { std::remove(linesFile().c_str()); });
    return std::string(path);
  }();
  return name;
}

int ignoreOutput(lua_State*) {
  return 0;
}

void runScript(benchmark::State& state, const char* script) {
  // Scripts are named relative to this directory; the path of the lines file is absolute and still
  // resolves.
  if (chdir(LUALIBS_SCRIPT_DIR) != 0) {
    state.SkipWithError("no script directory");
    return;
  }
  // Evaluated before the loop, so creating the file is not timed. The other scripts receive an
  // empty string.
  std::string arg = std::string(script) == "lines.lua" ? linesFile() : "";
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    int status = luaL_loadfile(L, script);
    if (status == 0) {
      lua_pushstring(L, arg.c_str());
      lua_pushcfunction(L, ignoreOutput);  // the workload's summary line
      // Replaces print after luaL_openlibs has defined it. The call pops the function, leaving the
      // chunk and its argument for lua_pcall.
      lua_setglobal(L, "print");
      status = lua_pcall(L, 1, 0, 0);
    }
    if (status != 0)
      state.SkipWithError(lua_tostring(L, -1));
    // Closing comes after the error message is read, because the state owns that string.
    lua_close(L);
  }
}

}  // namespace

BENCHMARK_CAPTURE(runScript, sort, "sort.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, format_concat, "format_concat.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, lines, "lines.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, markdown, "markdown_doc.lua")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runScript, patterns, "patterns.lua")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
