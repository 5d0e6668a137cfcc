// Fuzz target for the lexer, parser and code generator: any source text must
// compile or be refused with a message, and whatever compiles must pass the
// code checker (the same rules that guard compiled chunks). Nothing is run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lobject.h"
#include "FuzzInput.hh"

namespace {

using fuzz_input::allocate;
using fuzz_input::Input;
using fuzz_input::read_all;

bool check_all(lua_State* L, const lua_engine::Proto* f) {
  if (!lua_engine::luaG_checkcode(L, f))
    return false;
  for (int i = 0; i < f->sizep; i++)
    if (!check_all(L, f->p[i]))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0x8E)
    return 0;  // compiled chunks have their own target
  lua_State* L = lua_newstate(allocate, nullptr);
  if (L == nullptr)
    return 0;
  Input in = {data, size};
  if (lua_load(L, read_all, &in, "=fuzz") == 0) {
    const lua_engine::TValue* f = L->top - 1;
    if (!check_all(L, lua_engine::clvalue(f)->l.p)) {
      std::fprintf(stderr, "compiled code refused by the code checker\n");
      std::abort();
    }
  }
  lua_close(L);
  return 0;
}
