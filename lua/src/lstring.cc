// Interned strings and the string table; userdata allocation.
#include <cstring>

#include "lobject.h"

namespace lua_engine {

void luaS_resize(lua_State* L, int newsize) {
  global_State* g = G(L);
  if (g->gcstate == GCSsweepstring)
    return;  // the sweep walks the buckets now
  GCObject** newhash = luaM_newvector<GCObject*>(L, newsize);
  stringtable* tb = &g->strt;
  for (int i = 0; i < newsize; i++)
    newhash[i] = nullptr;
  for (int i = 0; i < tb->size; i++) {
    GCObject* p = tb->hash[i];
    while (p) {
      GCObject* next = p->gch.next;
      unsigned int h = p->ts.hash;
      int h1 = static_cast<int>(h & (newsize - 1));
      p->gch.next = newhash[h1];
      newhash[h1] = p;
      p = next;
    }
  }
  luaM_freearray(L, tb->hash, tb->size);
  tb->size = newsize;
  tb->hash = newhash;
}

static TString* newlstr(lua_State* L, const char* str, size_t l, unsigned int h) {
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char))
    luaM_toobig(L);
  TString* ts = static_cast<TString*>(luaM_malloc(L, (l + 1) * sizeof(char) + sizeof(TString)));
  ts->len = l;
  ts->hash = h;
  ts->marked = luaC_white(G(L));
  ts->tt = LUA_TSTRING;
  ts->reserved = 0;
  if (l > 0)
    std::memcpy(ts->data(), str, l);  // str may be null when l is 0
  ts->data()[l] = '\0';
  stringtable* tb = &G(L)->strt;
  h = h & (tb->size - 1);
  ts->next = tb->hash[h];
  tb->hash[h] = obj2gco(ts);
  tb->nuse++;
  if (tb->nuse > static_cast<lu_int32>(tb->size) && tb->size <= MAX_INT / 2)
    luaS_resize(L, tb->size * 2);
  return ts;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
  unsigned int h = static_cast<unsigned int>(l);
  size_t step = (l >> 5) + 1;  // long strings hash only about 32 bytes
  for (size_t l1 = l; l1 >= step; l1 -= step)
    h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(str[l1 - 1]));
  global_State* g = G(L);
  for (GCObject* o = g->strt.hash[h & (g->strt.size - 1)]; o != nullptr; o = o->gch.next) {
    TString* ts = &o->ts;
    if (ts->len == l && (l == 0 || std::memcmp(str, ts->data(), l) == 0)) {
      if (isdead(g, o))
        changewhite(o);  // found again before the sweep freed it
      return ts;
    }
  }
  return newlstr(L, str, l, h);
}

Udata* luaS_newudata(lua_State* L, size_t s, Table* e) {
  if (s > MAX_SIZET - sizeof(Udata))
    luaM_toobig(L);
  Udata* u = static_cast<Udata*>(luaM_malloc(L, s + sizeof(Udata)));
  u->marked = luaC_white(G(L));
  u->tt = LUA_TUSERDATA;
  u->len = s;
  u->metatable = nullptr;
  u->env = e;
  // Userdata follow the main thread, so they form one run of the list that
  // the collector scans for finalizers.
  u->next = G(L)->mainthread->next;
  G(L)->mainthread->next = obj2gco(u);
  return u;
}

// Releases the bucket vector; the strings are freed with every other object.
void luaS_freeall(lua_State* L) {
  stringtable* tb = &G(L)->strt;
  luaM_freearray(L, tb->hash, tb->size);
  tb->hash = nullptr;
  tb->size = 0;
  tb->nuse = 0;
}

}  // namespace lua_engine
