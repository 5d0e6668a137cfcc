// Fuzz target for the compiled-chunk loader: any input must load or be
// refused with a message, never crash, hang or leak. Loaded code is not run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lua.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
};

const char *read_all(lua_State *, void *ud, size_t *size) {
  Input *in = static_cast<Input *>(ud);
  *size = in->size;
  in->size = 0;
  return reinterpret_cast<const char *>(in->data);
}

void *allocate(void *, void *block, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, nsize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lua_State *L = lua_newstate(allocate, nullptr);
  if (L == nullptr) return 0;
  Input in = {data, size};
  lua_load(L, read_all, &in, "=fuzz");
  lua_close(L);
  return 0;
}
