// Buffered input streams over a reader function, and growable text buffers.
#include <cstring>

#include "lobject.h"

namespace lua_engine {

int luaZ_fill(ZIO* z) {
  size_t size;
  const char* buff = z->reader(z->L, z->data, &size);
  if (buff == nullptr || size == 0)
    return EOZ;
  z->n = size - 1;
  z->p = buff;
  return static_cast<unsigned char>(*(z->p++));
}

int luaZ_lookahead(ZIO* z) {
  if (z->n == 0) {
    if (luaZ_fill(z) == EOZ)
      return EOZ;
    z->n++;  // luaZ_fill consumed the first byte: put it back
    z->p--;
  }
  return static_cast<unsigned char>(*z->p);
}

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data) {
  z->L = L;
  z->reader = reader;
  z->data = data;
  z->n = 0;
  z->p = nullptr;
}

void luaZ_resizebuffer(lua_State* L, Mbuffer* b, size_t size) {
  b->buffer = static_cast<char*>(luaM_realloc_(L, b->buffer, b->buffsize, size));
  b->buffsize = size;
}

char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n) {
  if (n > buff->buffsize) {
    if (n < LUA_MINBUFFER)
      n = LUA_MINBUFFER;
    luaZ_resizebuffer(L, buff, n);
  }
  return buff->buffer;
}

}  // namespace lua_engine
