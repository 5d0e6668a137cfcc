// Fuzz target for the compiled-chunk loader: any input must load or be
// refused with a message, never crash, hang or leak. What loads is run with
// a few arguments under an instruction budget (a count hook raises an error
// when it is spent), in a state without libraries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lua.h"
#include "FuzzInput.hh"

namespace {

using fuzz_input::allocate;
using fuzz_input::Input;
using fuzz_input::read_all;

const int kHookInterval = 1000;
const int kBudget = 20;  // hook calls: 20,000 instructions

int budget;

void spend(lua_State* L, lua_Debug*) {
  if (--budget < 0) {
    lua_pushstring(L, "instruction budget spent");
    lua_error(L);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = lua_newstate(allocate, nullptr);
  if (L == nullptr)
    return 0;
  Input in = {data, size};
  if (lua_load(L, read_all, &in, "=fuzz") == 0) {
    budget = kBudget;
    lua_sethook(L, spend, LUA_MASKCOUNT, kHookInterval);
    lua_pushinteger(L, 7);
    lua_pushstring(L, "x");
    lua_newtable(L);
    lua_pcall(L, 3, 0, 0);
  }
  lua_close(L);
  return 0;
}
