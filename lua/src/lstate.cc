// Creation and release of states and threads.
#include <cstdlib>
#include <cstring>

#include "lobject.h"

namespace lua_engine {

// The main thread and the global state share one block.
struct LG {
  // Has to stay the first member: close_state hands the lua_State pointer back to the allocator
  // with the size of the whole block, which works because both start at the same address.
  lua_State l;
  global_State g;
};

// L supplies the memory and L1 receives it; f_luaopen passes the same thread for both. Each size
// is stored right after its array is allocated, so if the second allocation fails, freestack still
// sees sizes that match what exists.
static void stack_init(lua_State* L1, lua_State* L) {
  L1->base_ci = luaM_newvector<CallInfo>(L, BASIC_CI_SIZE);
  L1->ci = L1->base_ci;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci - 1;
  L1->stack = luaM_newvector<TValue>(L, BASIC_STACK_SIZE + EXTRA_STACK);
  L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
  L1->top = L1->stack;
  // Works out to stack + BASIC_STACK_SIZE - 1, which leaves the EXTRA_STACK slots beyond the limit
  // as a reserve.
  L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
  L1->ci->func = L1->top;
  setnilvalue(L1->top++);  // the base activation's function slot
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + LUA_MINSTACK;
  L1->ci->nresults = 0;
  L1->ci->tailcalls = 0;
  L1->ci->savedpc = nullptr;
}

static void freestack(lua_State* L, lua_State* L1) {
  luaM_freearray(L, L1->base_ci, L1->size_ci);
  luaM_freearray(L, L1->stack, L1->stacksize);
}

static void f_luaopen(lua_State* L, void*) {
  global_State* g = G(L);
  stack_init(L, L);
  sethvalue(gt(L), luaH_new(L, 0, 2));
  sethvalue(registry(L), luaH_new(L, 0, 2));
  luaS_resize(L, MINSTRTABSIZE);
  luaT_init(L);
  luaX_init(L);
  // Fixing the string keeps the collector from freeing it, so the message exists already when
  // memory has run out.
  luaS_fix(luaS_new(L, "not enough memory"));
  g->GCthreshold = 4 * g->totalbytes;
}

// Allocates nothing, so it cannot fail. The null pointers and zero sizes let a thread be released
// even if stack_init never completed.
static void preinit_state(lua_State* L, global_State* g) {
  L->l_G = g;
  L->stack = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->hook = nullptr;
  L->hookmask = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  L->hookcount = 0;
  L->openupval = nullptr;
  L->size_ci = 0;
  L->nCcalls = L->baseCcalls = 0;
  L->status = 0;
  L->base_ci = L->ci = nullptr;
  L->savedpc = nullptr;
  L->errfunc = 0;
  L->gclist = nullptr;
  setnilvalue(gt(L));
  setnilvalue(&L->env);
}

// The order matters: upvalues are closed while the stack exists, objects go before the string
// buckets, and the block goes last because it holds the allocator pointer and all the bookkeeping
// used above.
static void close_state(lua_State* L) {
  global_State* g = G(L);
  luaF_close(L, L->stack);
  luaC_freeall(L);
  luaS_freeall(L);
  luaZ_freebuffer(L, &g->buff);
  freestack(L, L);
  (*g->frealloc)(g->ud, L, sizeof(LG), 0);
}

lua_State* luaE_newthread(lua_State* L) {
  lua_State* L1 = static_cast<lua_State*>(luaM_malloc(L, sizeof(lua_State)));
  // Linked before stack_init, so that the collector already owns L1 if an allocation there raises
  // an error.
  luaC_link(L, obj2gco(L1), LUA_TTHREAD);
  preinit_state(L1, G(L));
  stack_init(L1, L);
  setobj(gt(L1), gt(L));
  L1->hookmask = L->hookmask;
  L1->basehookcount = L->basehookcount;
  L1->hook = L->hook;
  // Starts from the full interval, not from what is left of L's current countdown.
  L1->hookcount = L1->basehookcount;
  return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
  // Open upvalues point into L1's stack, so they must be closed before freestack releases it.
  luaF_close(L1, L1->stack);
  freestack(L, L1);
  luaM_freemem(L, L1, sizeof(lua_State));
}

}  // namespace lua_engine

using namespace lua_engine;

LUA_API lua_State* lua_newstate(lua_Alloc f, void* ud) {
  void* l = (*f)(ud, nullptr, 0, sizeof(LG));
  if (l == nullptr)
    return nullptr;
  LG* lg = static_cast<LG*>(l);
  lua_State* L = &lg->l;
  global_State* g = &lg->g;
  L->next = nullptr;
  L->tt = LUA_TTHREAD;
  g->currentwhite = static_cast<lu_byte>((1 << WHITE0BIT) | (1 << FIXEDBIT));
  L->marked = static_cast<lu_byte>(luaC_white(g) | (1 << FIXEDBIT) | (1 << SFIXEDBIT));
  preinit_state(L, g);
  g->frealloc = f;
  g->ud = ud;
  g->mainthread = L;
  // An empty circular list is a head that points at itself.
  g->uvhead.u.l.prev = &g->uvhead;
  g->uvhead.u.l.next = &g->uvhead;
  g->GCthreshold = 0;
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  setnilvalue(registry(L));
  luaZ_initbuffer(&g->buff);
  g->panic = nullptr;
  g->gcstate = 0;
  g->rootgc = obj2gco(L);  // never freed by a sweep: it is super-fixed
#ifdef LUMBO_GC_STRESS_HOOK
  const char* stress = std::getenv("LUMBO_GC_STRESS");
  g->gcstress = stress != nullptr && *stress != '\0' && *stress != '0';
#else
  g->gcstress = false;
#endif
  g->infinalizer = false;
  g->sweepstrgc = 0;
  g->sweepgc = &g->rootgc;
  g->gray = g->grayagain = g->weak = nullptr;
  g->tmudata = nullptr;
  // The block came straight from f, so it is counted by hand.
  g->totalbytes = sizeof(LG);
  g->gcpause = LUAI_GCPAUSE;
  g->gcstepmul = LUAI_GCMUL;
  g->gcdept = 0;
  g->estimate = 0;
  for (int i = 0; i < NUM_TYPE_TAGS; i++)
    g->mt[i] = nullptr;
  for (int i = 0; i < TM_N; i++)
    g->tmname[i] = nullptr;
  // Everything that can raise an error runs inside this protected call; on failure the half-built
  // state is released and the caller gets null.
  if (luaD_rawrunprotected(L, f_luaopen, nullptr) != 0) {
    close_state(L);
    return nullptr;
  }
  return L;
}

static void callallgcTM(lua_State* L, void*) {
  luaC_callGCTM(L);
}

LUA_API void lua_finalizeall(lua_State* L) {
  L = G(L)->mainthread;
  luaF_close(L, L->stack);
  luaC_separateudata(L, 1);  // every userdata with a finalizer is due
  L->errfunc = 0;
  // Finalizers run on a clean stack; one that fails is skipped and the rest
  // still run.
  do {
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = L->baseCcalls = 0;
  } while (luaD_rawrunprotected(L, callallgcTM, nullptr) != 0);
}

LUA_API void lua_close(lua_State* L) {
  // Finalizers are Lua calls and need a working state, so they run before anything is freed. L may
  // be any thread of the state.
  lua_finalizeall(L);
  close_state(G(L)->mainthread);
}
