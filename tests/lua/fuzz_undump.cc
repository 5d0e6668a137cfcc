// Fuzz target for the compiled-chunk loader: any input must load or be
// refused with a message, never crash, hang or leak. Loaded code is not run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lua.h"
#include "fuzz_input.hh"

namespace {

using fuzz_input::allocate;
using fuzz_input::Input;
using fuzz_input::read_all;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = lua_newstate(allocate, nullptr);
  if (L == nullptr)
    return 0;
  Input in = {data, size};
  lua_load(L, read_all, &in, "=fuzz");
  lua_close(L);
  return 0;
}
