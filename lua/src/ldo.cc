// Calls, returns, errors, the stack and coroutines.
#include <cstdlib>
#include <cstring>

#include "lopcodes.h"

namespace lua_engine {

// The recovery point of a protected call. Errors are thrown as a private C++
// exception so that native frames in between unwind with their destructors;
// it derives from nothing, so code that catches std::exception lets it pass.
struct lua_longjmp {
  // Points to the enclosing recovery point, so nested protected calls form a chain whose innermost
  // link is L->errorJmp.
  lua_longjmp* previous;
  // Stays 0 until luaD_throw stores an error code here; luaD_rawrunprotected returns it.
  volatile int status;
};

// Carries the recovery point that was current at the throw, so a catch can compare it with its
// own.
struct LuaError {
  lua_longjmp* target;
};

// Leaves the error value at oldtop as the last live slot. Run-time and syntax errors take their
// message from L->top - 1, so L->top must still be where the throw left it.
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM:
      setsvalue(oldtop, luaS_newliteral(L, "not enough memory"));
      break;
    case LUA_ERRERR:
      setsvalue(oldtop, luaS_newliteral(L, "error in error handling"));
      break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN:
      setobj(oldtop, L->top - 1);
      break;
    default:
      break;
  }
  L->top = oldtop + 1;
}

// Gives back the extra CallInfo entries once an overflow has unwound. While size_ci stays above
// the limit, growCI treats further growth as an error inside error handling.
static void restore_stack_limit(lua_State* L) {
  if (L->size_ci > LUAI_MAXCALLS) {  // there was an overflow
    int inuse = static_cast<int>(L->ci - L->base_ci);
    if (inuse + 1 < LUAI_MAXCALLS)
      luaD_reallocCI(L, LUAI_MAXCALLS);
  }
}

static void resetstack(lua_State* L, int status) {
  L->ci = L->base_ci;
  L->base = L->ci->base;
  luaF_close(L, L->base);
  luaD_seterrorobj(L, status, L->base);
  L->nCcalls = L->baseCcalls;
  L->allowhook = 1;
  restore_stack_limit(L);
  L->errfunc = 0;
  L->errorJmp = nullptr;
}

void luaD_throw(lua_State* L, int errcode) {
  if (L->errorJmp) {
    L->errorJmp->status = errcode;
    throw LuaError{L->errorJmp};
  }
  // No protected call is active. Even if panic returns, the process exits, so a host that wants to
  // survive must leave panic by another way.
  L->status = static_cast<lu_byte>(errcode);
  if (G(L)->panic) {
    resetstack(L, errcode);
    G(L)->panic(L);
  }
  std::exit(EXIT_FAILURE);
}

// Returns 0 if f finished, otherwise the code given to luaD_throw. lj lives in this frame, so
// every way out must first put L->errorJmp back to the previous point.
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  lua_longjmp lj;
  lj.status = 0;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  try {
    (*f)(L, ud);
  } catch (LuaError& e) {
    if (e.target != &lj) {  // meant for an outer recovery point
      L->errorJmp = lj.previous;
      throw;
    }
  } catch (...) {
    // A foreign exception crossing the engine: at least leave no dangling
    // recovery point behind.
    L->errorJmp = lj.previous;
    throw;
  }
  L->errorJmp = lj.previous;
  return lj.status;
}

// ---- stack -------------------------------------------------------------------

static void correctstack(lua_State* L, TValue* oldstack) {
  // Pointers are rebased by their distance from the old array: a top 7 slots in ends up 7 slots
  // into the new one. Whatever points into the stack has to be moved here.
  L->top = (L->top - oldstack) + L->stack;
  for (GCObject* up = L->openupval; up != nullptr; up = up->gch.next)
    up->uv.v = (up->uv.v - oldstack) + L->stack;
  for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = (ci->top - oldstack) + L->stack;
    ci->base = (ci->base - oldstack) + L->stack;
    ci->func = (ci->func - oldstack) + L->stack;
  }
  L->base = (L->base - oldstack) + L->stack;
}

// newsize is the distance from stack to stack_last; the block holds 1 + EXTRA_STACK slots more. A
// StkId kept across this call is stale, which is why callers go through savestack and
// restorestack.
void luaD_reallocstack(lua_State* L, int newsize) {
  TValue* oldstack = L->stack;
  int realsize = newsize + 1 + EXTRA_STACK;
  luaM_reallocvector(L, L->stack, L->stacksize, realsize);
  for (int i = L->stacksize; i < realsize; i++)
    setnilvalue(L->stack + i);
  L->stacksize = realsize;
  L->stack_last = L->stack + newsize;
  correctstack(L, oldstack);
}

void luaD_reallocCI(lua_State* L, int newsize) {
  CallInfo* oldci = L->base_ci;
  luaM_reallocvector(L, L->base_ci, L->size_ci, newsize);
  L->size_ci = newsize;
  L->ci = (L->ci - oldci) + L->base_ci;
  // Points to the last entry itself, not one past it, because inc_ci grows the array when ci
  // equals end_ci.
  L->end_ci = L->base_ci + L->size_ci - 1;
}

// Doubles the stack unless n is larger than its present size. With a stacksize of 45, n = 20 asks
// for 90 slots and n = 100 asks for 145.
void luaD_growstack(lua_State* L, int n) {
  if (n <= L->stacksize)
    luaD_reallocstack(L, 2 * L->stacksize);
  else
    luaD_reallocstack(L, L->stacksize + n);
}

// The growth that crosses LUAI_MAXCALLS is carried out before the error is raised, so a handler
// has entries to run in. Needing still more while above the limit throws LUA_ERRERR.
static CallInfo* growCI(lua_State* L) {
  if (L->size_ci > LUAI_MAXCALLS) {  // overflow while handling overflow
    luaD_throw(L, LUA_ERRERR);
  } else {
    luaD_reallocCI(L, 2 * L->size_ci);
    if (L->size_ci > LUAI_MAXCALLS)
      luaG_runerror(L, "stack overflow");
  }
  return ++L->ci;
}

void luaD_callhook(lua_State* L, int event, int line) {
  lua_Hook hook = L->hook;
  if (hook && L->allowhook) {
    // Kept as offsets, since the stack may be reallocated before they are restored.
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    if (event == LUA_HOOKTAILRET)
      ar.i_ci = 0;
    else
      ar.i_ci = static_cast<int>(L->ci - L->base_ci);
    luaD_checkstack(L, LUA_MINSTACK);
    L->ci->top = L->top + LUA_MINSTACK;
    // Keeps calls made by the hook from triggering hooks themselves.
    L->allowhook = 0;
    (*hook)(L, &ar);
    L->allowhook = 1;
    L->ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
  }
}

// Copies the fixed parameters above the arguments and returns the new base, leaving the extra
// arguments just below it. With two parameters and arguments 10, 20, 30 the stack becomes func,
// nil, nil, 30, then base with 10, 20.
static StkId adjust_varargs(lua_State* L, Proto* p, int actual) {
  int nfixargs = p->numparams;
  Table* htab = nullptr;
  for (; actual < nfixargs; ++actual)
    setnilvalue(L->top++);
  if (p->is_vararg & VARARG_NEEDSARG) {  // the compatibility table 'arg'
    int nvar = actual - nfixargs;
    luaC_checkGC(L);
    luaD_checkstack(L, p->maxstacksize);
    htab = luaH_new(L, nvar, 1);
    for (int i = 0; i < nvar; i++)
      setobj(luaH_setnum(L, htab, i + 1), L->top - nvar + i);
    TValue nv;
    setnvalue(&nv, static_cast<lua_Number>(nvar));
    setobj(luaH_setstr(L, htab, luaS_newliteral(L, "n")), &nv);
  }
  StkId fixed = L->top - actual;
  StkId base = L->top;
  for (int i = 0; i < nfixargs; i++) {
    setobj(L->top++, fixed + i);
    // Clears the original so that it does not keep the value alive after the function reassigns
    // its parameter.
    setnilvalue(fixed + i);
  }
  if (htab) {
    sethvalue(L->top++, htab);
  }
  return base;
}

// Makes the called object the first argument of its call metamethod: obj, a becomes tm, obj, a.
// The offset is needed because incr_top can move the stack.
static StkId tryfuncTM(lua_State* L, StkId func) {
  const TValue* tm = luaT_gettmbyobj(L, func, TM_CALL);
  ptrdiff_t funcr = savestack(L, func);
  if (!ttisfunction(tm))
    luaG_typeerror(L, func, "call");
  for (StkId p = L->top; p > func; p--)
    setobj(p, p - 1);
  incr_top(L);
  func = restorestack(L, funcr);
  setobj(func, tm);
  return func;
}

static inline CallInfo* inc_ci(lua_State* L) {
  return (L->ci == L->end_ci) ? growCI(L) : ++L->ci;
}

// Opens a frame for func. PCRLUA means the frame is ready and the caller must run luaV_execute;
// PCRC means a native function has finished and its results are in place; PCRYIELD means it
// returned a negative count.
int luaD_precall(lua_State* L, StkId func, int nresults) {
  if (!ttisfunction(func))
    func = tryfuncTM(L, func);
  ptrdiff_t funcr = savestack(L, func);
  LClosure* cl = &clvalue(func)->l;
  // Saves the caller's position before L->savedpc is reused; luaD_poscall reads it back.
  L->ci->savedpc = L->savedpc;
  if (!cl->isC) {
    Proto* p = cl->p;
    // A vararg function's frame starts above its arguments, which are first
    // padded with nils up to its parameter count.
    luaD_checkstack(L, p->maxstacksize + (p->is_vararg ? p->numparams : 0));
    func = restorestack(L, funcr);
    StkId base;
    if (!p->is_vararg) {
      base = func + 1;
      // Surplus arguments are dropped here; missing ones become nil in the loop below, which
      // starts at L->top.
      if (L->top > base + p->numparams)
        L->top = base + p->numparams;
    } else {
      int nargs = static_cast<int>(L->top - func) - 1;
      base = adjust_varargs(L, p, nargs);
      func = restorestack(L, funcr);
    }
    CallInfo* ci = inc_ci(L);
    ci->func = func;
    L->base = ci->base = base;
    ci->top = L->base + p->maxstacksize;
    L->savedpc = p->code;
    ci->tailcalls = 0;
    ci->nresults = nresults;
    for (StkId st = L->top; st < ci->top; st++)
      setnilvalue(st);
    L->top = ci->top;
    if (L->hookmask & LUA_MASKCALL) {
      L->savedpc++;  // hooks assume pc is already incremented
      luaD_callhook(L, LUA_HOOKCALL, -1);
      L->savedpc--;
    }
    return PCRLUA;
  }
  luaD_checkstack(L, LUA_MINSTACK);
  CallInfo* ci = inc_ci(L);
  ci->func = restorestack(L, funcr);
  L->base = ci->base = ci->func + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->nresults = nresults;
  if (L->hookmask & LUA_MASKCALL)
    luaD_callhook(L, LUA_HOOKCALL, -1);
  int n = (*clvalue(L->ci->func)->c.f)(L);
  if (n < 0)
    return PCRYIELD;
  luaD_poscall(L, L->top - n);
  return PCRC;
}

static StkId callrethooks(lua_State* L, StkId firstResult) {
  ptrdiff_t fr = savestack(L, firstResult);
  luaD_callhook(L, LUA_HOOKRET, -1);
  if (isLua(L->ci)) {
    // Tail calls reuse their caller's frame, so one event is reported for each frame lost that
    // way.
    while ((L->hookmask & LUA_MASKRET) && L->ci->tailcalls--)
      luaD_callhook(L, LUA_HOOKTAILRET, -1);
  }
  return restorestack(L, fr);
}

// Moves the results down over the function slot and returns to the caller's frame. The return
// value is 0 exactly when the call asked for LUA_MULTRET, in which case L->top marks the end of
// the results.
int luaD_poscall(lua_State* L, StkId firstResult) {
  if (L->hookmask & LUA_MASKRET)
    firstResult = callrethooks(L, firstResult);
  CallInfo* ci = L->ci--;
  StkId res = ci->func;
  int wanted = ci->nresults;
  L->base = (ci - 1)->base;
  L->savedpc = (ci - 1)->savedpc;
  int i;
  // With 3 wanted and 1 returned, i stops at 2 and two nils follow. LUA_MULTRET is -1, so i never
  // reaches 0: all results are copied and no nil is added.
  for (i = wanted; i != 0 && firstResult < L->top; i--)
    setobj(res++, firstResult++);
  while (i-- > 0)
    setnilvalue(res++);
  L->top = res;
  return wanted - LUA_MULTRET;
}

void luaD_call(lua_State* L, StkId func, int nResults) {
  if (++L->nCcalls >= LUAI_MAXCCALLS) {
    // The error is raised at the exact limit, leaving an eighth more for handlers. With a limit of
    // 200, call 200 raises it and call 225 throws LUA_ERRERR.
    if (L->nCcalls == LUAI_MAXCCALLS)
      luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3)))
      luaD_throw(L, LUA_ERRERR);
  }
  if (luaD_precall(L, func, nResults) == PCRLUA)
    luaV_execute(L, 1);
  L->nCcalls--;
  luaC_checkGC(L);
}

// ---- coroutines ------------------------------------------------------------------

static void resume(lua_State* L, void* ud) {
  StkId firstArg = static_cast<StkId>(ud);
  CallInfo* ci = L->ci;
  if (L->status == 0) {  // fresh
    // The function sits just below its arguments. A native function has already completed or
    // yielded here, so nothing is left to execute.
    if (luaD_precall(L, firstArg - 1, LUA_MULTRET) != PCRLUA)
      return;
  } else {  // resuming from a yield
    L->status = 0;
    if (!isLua(ci)) {  // yielded inside a native function: finish its call
      // The resume arguments become the results of the call that yielded. With a fixed result
      // count, top goes back to the frame's limit, as a Lua function expects.
      if (luaD_poscall(L, firstArg))
        L->top = L->ci->top;
    } else {  // yielded inside a hook: just continue
      L->base = L->ci->base;
    }
  }
  luaV_execute(L, static_cast<int>(L->ci - L->base_ci));
}

// Replaces the resume arguments with the message and leaves L->status alone, so a refused resume
// does not kill the coroutine.
static int resume_error(lua_State* L, const char* msg) {
  L->top = L->ci->base;
  setsvalue(L->top, luaS_new(L, msg));
  incr_top(L);
  return LUA_ERRRUN;
}

}  // namespace lua_engine

using namespace lua_engine;

LUA_API int lua_resume(lua_State* L, int nargs) {
  // Status 0 is accepted only at the base frame, where the coroutine has not started; deeper down
  // it is already running. A status left by an error is refused too.
  if (L->status != LUA_YIELD && (L->status != 0 || L->ci != L->base_ci))
    return resume_error(L, "cannot resume non-suspended coroutine");
  if (L->nCcalls >= LUAI_MAXCCALLS)
    return resume_error(L, "C stack overflow");
  // Records the native depth at entry, which lua_yield compares with the current depth.
  L->baseCcalls = ++L->nCcalls;
  int status = luaD_rawrunprotected(L, resume, L->top - nargs);
  if (status != 0) {
    // The error code stays in the state, so later resumes are refused. The frames are not unwound.
    L->status = static_cast<lu_byte>(status);
    luaD_seterrorobj(L, status, L->top);
    L->ci->top = L->top;
  } else {
    status = L->status;
  }
  --L->nCcalls;
  return status;
}

LUA_API int lua_yield(lua_State* L, int nresults) {
  // A deeper count means a luaD_call is in progress whose native frame could not be continued
  // after the yield.
  if (L->nCcalls > L->baseCcalls)
    luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  // Hides the slots below the yielded values from the resumer.
  L->base = L->top - nresults;
  L->status = LUA_YIELD;
  return -1;
}

namespace lua_engine {

// Runs func and on error puts the state back as it was at entry. The stack and CallInfo positions
// are offsets because both arrays may move meanwhile.
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
  unsigned short oldnCcalls = L->nCcalls;
  ptrdiff_t old_ci = saveci(L, L->ci);
  lu_byte old_allowhooks = L->allowhook;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != 0) {
    StkId oldtop = restorestack(L, old_top);
    // Upvalues must be closed before the error value overwrites the slot at oldtop.
    luaF_close(L, oldtop);
    luaD_seterrorobj(L, status, oldtop);
    L->nCcalls = oldnCcalls;
    L->ci = restoreci(L, old_ci);
    L->base = L->ci->base;
    L->savedpc = L->ci->savedpc;
    L->allowhook = old_allowhooks;
    restore_stack_limit(L);
  }
  L->errfunc = old_errfunc;
  return status;
}

struct SParser {
  ZIO* z;
  Mbuffer buff;
  const char* name;
};

static void f_parser(lua_State* L, void* ud) {
  SParser* p = static_cast<SParser*>(ud);
  int c = luaZ_lookahead(p->z);
  luaC_checkGC(L);
  // The first byte decides: a match with the signature's first byte selects the binary loader,
  // anything else the source parser.
  Proto* tf = (c == (LUA_SIGNATURE[0] & 0xFF)) ? luaU_undump(L, p->z, &p->buff, p->name)
                                               : luaY_parser(L, p->z, &p->buff, p->name);
  Closure* cl = luaF_newLclosure(L, tf->nups, hvalue(gt(L)));
  cl->l.p = tf;
  for (int i = 0; i < tf->nups; i++)
    cl->l.upvals[i] = luaF_newupval(L);
  setclvalue(L->top, cl);
  incr_top(L);
}

// The buffer is released here, after the protected call, so that it is freed on errors as well.
int luaD_protectedparser(lua_State* L, ZIO* z, const char* name) {
  SParser p;
  p.z = z;
  p.name = name;
  luaZ_initbuffer(&p.buff);
  int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
  luaZ_freebuffer(L, &p.buff);
  return status;
}

}  // namespace lua_engine
