// Memory manager: every allocation goes through the state's allocator.
#include "lobject.h"

namespace lua_engine {

// Resizes blocks through the state's allocator, keeps totalbytes in step and raises a Lua error
// instead of returning null on failure; array growth doubles on top of that, up to limit.
void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elems, int limit,
                    const char* errormsg) {
  int newsize;
  if (*size >= limit / 2) {
    if (*size >= limit)
      luaG_runerror(L, "%s", errormsg);
    newsize = limit;
  } else {
    newsize = *size * 2;
    if (newsize < MINSIZEARRAY)
      newsize = MINSIZEARRAY;
  }
  // Compared by division because the product newsize * size_elems could wrap.
  if (static_cast<size_t>(newsize) + 1 > MAX_SIZET / size_elems)
    luaM_toobig(L);
  // May raise an error, so *size is updated only afterwards and still matches the old block.
  void* newblock = luaM_realloc_(L, block, *size * size_elems, newsize * size_elems);
  *size = newsize;
  return newblock;
}

void luaM_toobig(lua_State* L) {
  luaG_runerror(L, "memory allocation error: block too big");
}

void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize) {
  global_State* g = G(L);
  block = (*g->frealloc)(g->ud, block, osize, nsize);
  // A null result for nsize 0 is a normal free.
  if (block == nullptr && nsize > 0)
    luaD_throw(L, LUA_ERRMEM);
  g->totalbytes = (g->totalbytes - osize) + nsize;
  return block;
}

}  // namespace lua_engine
