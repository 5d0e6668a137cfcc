// What both engine fuzz targets hand the loader: the whole input as one
// chunk, and a plain allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lua.h"

namespace fuzz_input {

struct Input {
  const uint8_t* data;
  size_t size;
};

inline const char* read_all(lua_State*, void* ud, size_t* size) {
  Input* in = static_cast<Input*>(ud);
  *size = in->size;
  in->size = 0;
  return reinterpret_cast<const char*>(in->data);
}

inline void* allocate(void*, void* block, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, nsize);
}

}  // namespace fuzz_input
