// Prototypes, closures and upvalues.
#include "lobject.h"

namespace lua_engine {

// The struct already contains one element, hence n - 1. For n = 0 the unsigned arithmetic wraps
// round and yields the struct size less one TValue.
static size_t sizeCclosure(int n) {
  return sizeof(CClosure) + sizeof(TValue) * (n - 1);
}
static size_t sizeLclosure(int n) {
  return sizeof(LClosure) + sizeof(UpVal*) * (n - 1);
}

// The upvalue slots are left unset, so the caller must fill them before the collector can traverse
// the closure.
Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e) {
  Closure* c = static_cast<Closure*>(luaM_malloc(L, sizeCclosure(nelems)));
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  c->c.isC = 1;
  c->c.env = e;
  c->c.nupvalues = static_cast<lu_byte>(nelems);
  c->c.gclist = nullptr;
  return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e) {
  Closure* c = static_cast<Closure*>(luaM_malloc(L, sizeLclosure(nelems)));
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  c->l.isC = 0;
  c->l.env = e;
  c->l.nupvalues = static_cast<lu_byte>(nelems);
  c->l.gclist = nullptr;
  c->l.p = nullptr;
  // Null entries let the collector traverse a closure whose upvalues are not all attached yet;
  // traverseclosure skips them.
  while (nelems--)
    c->l.upvals[nelems] = nullptr;
  return c;
}

// Creates an upvalue that is closed from the start: v points to its own storage, which is how the
// other functions recognise the closed state.
UpVal* luaF_newupval(lua_State* L) {
  UpVal* uv = static_cast<UpVal*>(luaM_malloc(L, sizeof(UpVal)));
  luaC_link(L, obj2gco(uv), LUA_TUPVAL);
  uv->v = &uv->u.value;
  setnilvalue(uv->v);
  return uv;
}

// Returns the open upvalue for a stack slot, creating it if needed, so closures capturing the same
// variable share it. The list runs from high slots to low, so the search ends at the first one
// below level.
UpVal* luaF_findupval(lua_State* L, StkId level) {
  global_State* g = G(L);
  GCObject** pp = &L->openupval;
  UpVal* p;
  while (*pp != nullptr && (p = &(*pp)->uv)->v >= level) {
    if (p->v == level) {
      // A sweep in progress may not have reached this upvalue yet, and would free it while the new
      // closure uses it.
      if (isdead(g, obj2gco(p)))
        changewhite(obj2gco(p));  // revive it
      return p;
    }
    pp = &p->next;
  }
  UpVal* uv = static_cast<UpVal*>(luaM_malloc(L, sizeof(UpVal)));
  uv->tt = LUA_TUPVAL;
  uv->marked = luaC_white(g);
  uv->v = level;
  uv->next = *pp;  // keeps the open list sorted, highest slot first
  *pp = obj2gco(uv);
  // Also enters the doubly linked list of open upvalues of all threads, which remarkupvals walks.
  uv->u.l.prev = &g->uvhead;
  uv->u.l.next = g->uvhead.u.l.next;
  uv->u.l.next->u.l.prev = uv;
  g->uvhead.u.l.next = uv;
  return uv;
}

static void unlinkupval(UpVal* uv) {
  uv->u.l.next->u.l.prev = uv->u.l.prev;
  uv->u.l.prev->u.l.next = uv->u.l.next;
}

void luaF_freeupval(lua_State* L, UpVal* uv) {
  // An upvalue still pointing into a stack is open and must leave the global list before its
  // memory goes.
  if (uv->v != &uv->u.value)
    unlinkupval(uv);
  luaM_freemem(L, uv, sizeof(UpVal));
}

// Closes the open upvalues at or above level, which must happen before those slots are reused. The
// survivors take a private copy of the value.
void luaF_close(lua_State* L, StkId level) {
  UpVal* uv;
  global_State* g = G(L);
  while (L->openupval != nullptr && (uv = &L->openupval->uv)->v >= level) {
    GCObject* o = obj2gco(uv);
    L->openupval = uv->next;
    if (isdead(g, o)) {
      luaF_freeupval(L, uv);  // nobody refers to it any more
    } else {
      // Unlinking comes first because it reads the links in u, where the value is about to be
      // stored.
      unlinkupval(uv);
      setobj(&uv->u.value, uv->v);
      uv->v = &uv->u.value;
      luaC_linkupval(L, uv);
    }
  }
}

Proto* luaF_newproto(lua_State* L) {
  Proto* f = static_cast<Proto*>(luaM_malloc(L, sizeof(Proto)));
  luaC_link(L, obj2gco(f), LUA_TPROTO);
  // Empty arrays with zero sizes let the collector traverse or free a prototype that is still
  // being built.
  f->k = nullptr;
  f->sizek = 0;
  f->p = nullptr;
  f->sizep = 0;
  f->code = nullptr;
  f->sizecode = 0;
  f->sizelineinfo = 0;
  f->sizeupvalues = 0;
  f->nups = 0;
  f->upvalues = nullptr;
  f->numparams = 0;
  f->is_vararg = 0;
  f->maxstacksize = 0;
  f->lineinfo = nullptr;
  f->sizelocvars = 0;
  f->locvars = nullptr;
  f->linedefined = 0;
  f->lastlinedefined = 0;
  f->source = nullptr;
  f->gclist = nullptr;
  return f;
}

void luaF_freeproto(lua_State* L, Proto* f) {
  luaM_freearray(L, f->code, f->sizecode);
  luaM_freearray(L, f->p, f->sizep);
  luaM_freearray(L, f->k, f->sizek);
  luaM_freearray(L, f->lineinfo, f->sizelineinfo);
  luaM_freearray(L, f->locvars, f->sizelocvars);
  luaM_freearray(L, f->upvalues, f->sizeupvalues);
  luaM_freemem(L, f, sizeof(Proto));
}

void luaF_freeclosure(lua_State* L, Closure* c) {
  // The size must equal the one used at allocation, so it is recomputed from the closure's kind
  // and upvalue count.
  size_t size = c->c.isC ? sizeCclosure(c->c.nupvalues) : sizeLclosure(c->l.nupvalues);
  luaM_freemem(L, c, size);
}

// Finds the name of the local_number-th variable, counted from 1, that is active at pc. A variable
// covers startpc up to but not including endpc, and the early stop relies on the records being
// ordered by startpc.
const char* luaF_getlocalname(const Proto* f, int local_number, int pc) {
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {
      local_number--;
      if (local_number == 0)
        return f->locvars[i].varname->data();
    }
  }
  return nullptr;
}

}  // namespace lua_engine
