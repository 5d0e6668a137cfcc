// The C programming interface.
#include <cstring>

#include "lopcodes.h"

using namespace lua_engine;

namespace {

// There is no bounds check: the caller must have made room, with lua_checkstack when it pushes
// more than the guaranteed slots.
inline void api_incr_top(lua_State* L) {
  L->top++;
}

// Positive indices count from the base of the current function, small negative ones from the top,
// and the rest are pseudo-indices. A position without a value yields the address of the shared
// luaO_nilobject, which callers compare against to tell "no value" from nil and must not write to.
TValue* index2adr(lua_State* L, int idx) {
  if (idx > 0) {
    TValue* o = L->base + (idx - 1);
    if (o >= L->top)
      return const_cast<TValue*>(luaO_nilobject);
    return o;
  }
  if (idx > LUA_REGISTRYINDEX)
    return L->top + idx;
  switch (idx) {
    case LUA_REGISTRYINDEX:
      return registry(L);
    case LUA_ENVIRONINDEX: {
      Closure* func = clvalue(L->ci->func);
      // The closure stores a bare table pointer, so a value is made in L->env to have something to
      // point at. Writing to that value does not change the closure, which is why lua_replace
      // treats this index separately.
      sethvalue(&L->env, func->c.env);
      return &L->env;
    }
    case LUA_GLOBALSINDEX:
      return gt(L);
    default: {
      Closure* func = clvalue(L->ci->func);
      // Upvalue pseudo-indices lie just below LUA_GLOBALSINDEX: one below it gives 1 and so
      // upvalue[0].
      idx = LUA_GLOBALSINDEX - idx;
      return (idx <= func->c.nupvalues) ? &func->c.upvalue[idx - 1]
                                        : const_cast<TValue*>(luaO_nilobject);
    }
  }
}

Table* getcurrenv(lua_State* L) {
  // At the base level there is no closure to ask, so new objects get the thread's globals as their
  // environment.
  if (L->ci == L->base_ci)
    return hvalue(gt(L));  // no function running
  return clvalue(L->ci->func)->c.env;
}

}  // namespace

LUA_API int lua_checkstack(lua_State* L, int size) {
  // The limit applies to the slots of the current C function, counted from its base. Exceeding it
  // returns 0 and raises no error.
  if (size > LUAI_MAXCSTACK || (L->top - L->base + size) > LUAI_MAXCSTACK)
    return 0;
  if (size > 0) {
    // Grow the stack first: this can reallocate it, and the frame limit below is then computed
    // from the current L->top.
    luaD_checkstack(L, size);
    if (L->ci->top < L->top + size)
      L->ci->top = L->top + size;
  }
  return 1;
}

LUA_API void lua_xmove(lua_State* from, lua_State* to, int n) {
  if (from == to)
    return;
  // Lowering the top first makes from->top + i address the moved values in their original order.
  // The target needs n free slots, and both threads must belong to the same global state.
  from->top -= n;
  for (int i = 0; i < n; i++) {
    setobj(to->top, from->top + i);
    to->top++;
  }
}

LUA_API void lua_setlevel(lua_State* from, lua_State* to) {
  to->nCcalls = from->nCcalls;
}

LUA_API lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
  lua_CFunction old = G(L)->panic;
  G(L)->panic = panicf;
  return old;
}

LUA_API lua_State* lua_newthread(lua_State* L) {
  // The collector runs before the new object exists. Between creation and the push nothing refers
  // to the thread, so a collection there could free it.
  luaC_checkGC(L);
  lua_State* L1 = luaE_newthread(L);
  setthvalue(L->top, L1);
  api_incr_top(L);
  return L1;
}

// ---- stack ----------------------------------------------------------------

LUA_API int lua_gettop(lua_State* L) {
  return static_cast<int>(L->top - L->base);
}

LUA_API void lua_settop(lua_State* L, int idx) {
  if (idx >= 0) {
    // Growing fills the new slots with nil, so stale values do not become visible.
    while (L->top < L->base + idx)
      setnilvalue(L->top++);
    L->top = L->base + idx;
  } else {
    // -1 changes nothing and -2 removes one value, hence the + 1.
    L->top += idx + 1;
  }
}

LUA_API void lua_remove(lua_State* L, int idx) {
  StkId p = index2adr(L, idx);
  while (++p < L->top)
    setobj(p - 1, p);
  L->top--;
}

LUA_API void lua_insert(lua_State* L, int idx) {
  StkId p = index2adr(L, idx);
  // Shifting up from the top uses the slot at L->top as a temporary: it ends up holding the old
  // top value, which then goes to p. The stack height stays the same, but one free slot is needed.
  for (StkId q = L->top; q > p; q--)
    setobj(q, q - 1);
  setobj(p, L->top);
}

LUA_API void lua_replace(lua_State* L, int idx) {
  // At the base level there is no running closure whose environment could be replaced.
  if (idx == LUA_ENVIRONINDEX && L->ci == L->base_ci)
    luaG_runerror(L, "no calling environment");
  StkId o = index2adr(L, idx);
  if (idx == LUA_ENVIRONINDEX) {
    Closure* func = clvalue(L->ci->func);
    func->c.env = hvalue(L->top - 1);
    // The closure may already have been marked by the collector, so it has to be told about the
    // new reference. The same holds for the upvalue case below, while plain stack slots need no
    // barrier.
    luaC_barrier(L, func, L->top - 1);
  } else {
    setobj(o, L->top - 1);
    if (idx < LUA_GLOBALSINDEX)
      luaC_barrier(L, clvalue(L->ci->func), L->top - 1);
  }
  L->top--;
}

LUA_API void lua_pushvalue(lua_State* L, int idx) {
  setobj(L->top, index2adr(L, idx));
  api_incr_top(L);
}

// ---- access ------------------------------------------------------------------

LUA_API int lua_type(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  // Compared by address: an unused position is LUA_TNONE, while a stored nil has its own slot and
  // gives LUA_TNIL.
  return (o == luaO_nilobject) ? LUA_TNONE : ttype(o);
}

LUA_API const char* lua_typename(lua_State*, int t) {
  return (t == LUA_TNONE) ? "no value" : luaT_typenames[t];
}

LUA_API int lua_iscfunction(lua_State* L, int idx) {
  return iscfunction(index2adr(L, idx));
}

LUA_API int lua_isnumber(lua_State* L, int idx) {
  TValue n;
  const TValue* o = index2adr(L, idx);
  // Strings that can be converted to a number count too. The result goes to n, so the stack value
  // is not changed.
  return tonumber(o, &n);
}

LUA_API int lua_isstring(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

LUA_API int lua_isuserdata(lua_State* L, int idx) {
  const TValue* o = index2adr(L, idx);
  return ttisuserdata(o) || ttislightuserdata(o);
}

LUA_API int lua_rawequal(lua_State* L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  // Positions without a value compare unequal to everything, even to each other. Metamethods are
  // not consulted.
  return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : luaO_rawequalObj(o1, o2);
}

LUA_API int lua_equal(lua_State* L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  // Unlike lua_rawequal this can call an __eq metamethod, so it may run Lua code and raise errors.
  return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : equalobj(L, o1, o2);
}

LUA_API int lua_lessthan(lua_State* L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  if (o1 == luaO_nilobject || o2 == luaO_nilobject)
    return 0;
  // Two numbers (table.sort's usual case) are compared without a call.
  if (ttisnumber(o1) && ttisnumber(o2))
    return nvalue(o1) < nvalue(o2);
  return luaV_lessthan(L, o1, o2);
}

LUA_API lua_Number lua_tonumber(lua_State* L, int idx) {
  TValue n;
  const TValue* o = index2adr(L, idx);
  // tonumber redirects o to n when it converts a string, so nvalue(o) is valid in both cases.
  if (tonumber(o, &n))
    return nvalue(o);
  return 0;
}

LUA_API lua_Integer lua_tointeger(lua_State* L, int idx) {
  TValue n;
  const TValue* o = index2adr(L, idx);
  if (tonumber(o, &n))
    return static_cast<lua_Integer>(luaO_num2int64(nvalue(o)));
  return 0;
}

LUA_API int lua_toboolean(lua_State* L, int idx) {
  // Only nil and false count as false, and a position without a value is nil here. The number 0 is
  // true.
  return !l_isfalse(index2adr(L, idx));
}

LUA_API const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
  StkId o = index2adr(L, idx);
  if (!ttisstring(o)) {
    // A number is converted in its stack slot, not in a copy. Doing this to a key during a
    // lua_next traversal would change the key and confuse the next step.
    if (!luaV_tostring(L, o)) {
      if (len != nullptr)
        *len = 0;
      return nullptr;
    }
    luaC_checkGC(L);
    o = index2adr(L, idx);  // the collector may have moved the stack
  }
  if (len != nullptr)
    *len = tsvalue(o)->len;
  // The pointer refers to the string object itself, so it stays valid only while that string is
  // still reachable.
  return svalue(o);
}

LUA_API size_t lua_objlen(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    case LUA_TSTRING:
      return tsvalue(o)->len;
    case LUA_TUSERDATA:
      return uvalue(o)->len;
    case LUA_TTABLE:
      return static_cast<size_t>(luaH_getn(hvalue(o)));
    case LUA_TNUMBER:
      // As in lua_tolstring, asking for the length of a number turns the stack value into a
      // string.
      return luaV_tostring(L, o) ? tsvalue(o)->len : 0;
    default:
      return 0;
  }
}

LUA_API lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  // Lua functions give null as well, not only values that are not functions.
  return (!iscfunction(o)) ? nullptr : clvalue(o)->c.f;
}

LUA_API void* lua_touserdata(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    case LUA_TUSERDATA:
      return uvalue(o)->block();
    case LUA_TLIGHTUSERDATA:
      return pvalue(o);
    default:
      return nullptr;
  }
}

LUA_API lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  return (!ttisthread(o)) ? nullptr : thvalue(o);
}

LUA_API const void* lua_topointer(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    case LUA_TTABLE:
      return hvalue(o);
    case LUA_TFUNCTION:
      return clvalue(o);
    case LUA_TTHREAD:
      return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
      // Full userdata gives the address of its block, the same pointer lua_touserdata returns, and
      // not that of the internal header.
      return lua_touserdata(L, idx);
    default:
      return nullptr;
  }
}

// ---- push --------------------------------------------------------------------

LUA_API void lua_pushnil(lua_State* L) {
  setnilvalue(L->top);
  api_incr_top(L);
}

LUA_API void lua_pushnumber(lua_State* L, lua_Number n) {
  setnvalue(L->top, n);
  api_incr_top(L);
}

LUA_API void lua_pushinteger(lua_State* L, lua_Integer n) {
  // Stored as lua_Number, so an integer beyond its exact range loses low digits.
  setnvalue(L->top, static_cast<lua_Number>(n));
  api_incr_top(L);
}

LUA_API void lua_pushlstring(lua_State* L, const char* s, size_t len) {
  // As elsewhere in this group, the collector runs before the allocation, because the new string
  // is unprotected until it is on the stack. The explicit length allows zero bytes inside it.
  luaC_checkGC(L);
  setsvalue(L->top, luaS_newlstr(L, s, len));
  api_incr_top(L);
}

LUA_API void lua_pushstring(lua_State* L, const char* s) {
  // A null pointer pushes nil instead of reaching strlen. Otherwise the string ends at its first
  // zero byte.
  if (s == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, s, std::strlen(s));
}

LUA_API const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

LUA_API const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  const char* ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

LUA_API void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
  luaC_checkGC(L);
  Closure* cl = luaF_newCclosure(L, n, getcurrenv(L));
  cl->c.f = fn;
  // The n values are popped first but remain in place above the top, so they can still be copied.
  // The closure is written only afterwards, because it takes the slot of the first one. With n = 2
  // the loop copies index 1 and then 0.
  L->top -= n;
  while (n--)
    setobj(&cl->c.upvalue[n], L->top + n);
  setclvalue(L->top, cl);
  api_incr_top(L);
}

LUA_API void lua_pushboolean(lua_State* L, int b) {
  setbvalue(L->top, (b != 0));
  api_incr_top(L);
}

LUA_API void lua_pushlightuserdata(lua_State* L, void* p) {
  setpvalue(L->top, p);
  api_incr_top(L);
}

LUA_API int lua_pushthread(lua_State* L) {
  setthvalue(L->top, L);
  api_incr_top(L);
  // 1 tells the caller that this is the main thread of the state.
  return (G(L)->mainthread == L);
}

// ---- get -------------------------------------------------------------------

LUA_API void lua_gettable(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // The key on top is replaced by the result, so the stack height stays the same. An __index
  // metamethod may run.
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

LUA_API void lua_getfield(lua_State* L, int idx, const char* k) {
  StkId t = index2adr(L, idx);
  TValue key;
  setsvalue(&key, luaS_new(L, k));
  luaV_gettable(L, t, &key, L->top);
  api_incr_top(L);
}

LUA_API void lua_rawget(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // No metamethod is called and the type is not checked: the value at idx has to be a table.
  setobj(L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

LUA_API void lua_rawgeti(lua_State* L, int idx, int n) {
  StkId o = index2adr(L, idx);
  setobj(L->top, luaH_getnum(hvalue(o), n));
  api_incr_top(L);
}

LUA_API void lua_createtable(lua_State* L, int narray, int nrec) {
  luaC_checkGC(L);
  // The two sizes only reserve space, and the table can still grow past them.
  sethvalue(L->top, luaH_new(L, narray, nrec));
  api_incr_top(L);
}

LUA_API int lua_getmetatable(lua_State* L, int objindex) {
  const TValue* obj = index2adr(L, objindex);
  Table* mt;
  switch (ttype(obj)) {
    case LUA_TTABLE:
      mt = hvalue(obj)->metatable;
      break;
    case LUA_TUSERDATA:
      mt = uvalue(obj)->metatable;
      break;
    default:
      // Tables and full userdata carry their own metatable. Other types share one per type, and
      // the range test keeps the tag inside that array.
      mt = (ttype(obj) >= 0 && ttype(obj) < NUM_TYPE_TAGS) ? G(L)->mt[ttype(obj)] : nullptr;
      break;
  }
  // Nothing is pushed in this case, so callers must pop only after a result of 1.
  if (mt == nullptr)
    return 0;
  sethvalue(L->top, mt);
  api_incr_top(L);
  return 1;
}

LUA_API void lua_getfenv(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  switch (ttype(o)) {
    case LUA_TFUNCTION:
      sethvalue(L->top, clvalue(o)->c.env);
      break;
    case LUA_TUSERDATA:
      sethvalue(L->top, uvalue(o)->env);
      break;
    case LUA_TTHREAD:
      setobj(L->top, gt(thvalue(o)));
      break;
    default:
      // Types without an environment push nil, so exactly one value is pushed in every case.
      setnilvalue(L->top);
      break;
  }
  api_incr_top(L);
}

// ---- set -------------------------------------------------------------------

LUA_API void lua_settable(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // May call __newindex. The key and value are popped only after it returns, so they stay on the
  // stack while that code runs.
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;
}

LUA_API void lua_setfield(lua_State* L, int idx, const char* k) {
  StkId t = index2adr(L, idx);
  TValue key;
  setsvalue(&key, luaS_new(L, k));
  luaV_settable(L, t, &key, L->top - 1);
  L->top--;
}

LUA_API void lua_rawset(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  setobj(luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
  // A table the collector has already visited now refers to a new value, so it must be visited
  // again. The barrier reads the value from the stack and therefore comes before the pop.
  luaC_barriert(L, hvalue(t), L->top - 1);
  L->top -= 2;
}

LUA_API void lua_rawseti(lua_State* L, int idx, int n) {
  StkId o = index2adr(L, idx);
  setobj(luaH_setnum(L, hvalue(o), n), L->top - 1);
  luaC_barriert(L, hvalue(o), L->top - 1);
  L->top--;
}

LUA_API int lua_setmetatable(lua_State* L, int objindex) {
  TValue* obj = index2adr(L, objindex);
  // nil on top removes the metatable. Anything else has to be a table.
  Table* mt = ttisnil(L->top - 1) ? nullptr : hvalue(L->top - 1);
  switch (ttype(obj)) {
    case LUA_TTABLE:
      hvalue(obj)->metatable = mt;
      if (mt)
        luaC_objbarriert(L, hvalue(obj), mt);
      break;
    case LUA_TUSERDATA:
      uvalue(obj)->metatable = mt;
      if (mt)
        luaC_objbarrier(L, uvalue(obj), mt);
      break;
    default:
      // This sets the metatable for every value of the type, for example all strings, and not just
      // for the one at objindex.
      G(L)->mt[ttype(obj)] = mt;
      break;
  }
  L->top--;
  return 1;
}

LUA_API int lua_setfenv(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  int res = 1;
  switch (ttype(o)) {
    case LUA_TFUNCTION:
      clvalue(o)->c.env = hvalue(L->top - 1);
      break;
    case LUA_TUSERDATA:
      uvalue(o)->env = hvalue(L->top - 1);
      break;
    case LUA_TTHREAD:
      sethvalue(gt(thvalue(o)), hvalue(L->top - 1));
      break;
    default:
      res = 0;
      break;
  }
  // Only the three types handled above are collectable objects with an environment. The table is
  // popped even when the result is 0.
  if (res)
    luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
  L->top--;
  return res;
}

// ---- load and call -------------------------------------------------------------

static void adjustresults(lua_State* L, int nres) {
  // With LUA_MULTRET the callee may leave more results than the frame had room for, so the frame
  // limit is raised to cover them.
  if (nres == LUA_MULTRET && L->top >= L->ci->top)
    L->ci->top = L->top;
}

LUA_API void lua_call(lua_State* L, int nargs, int nresults) {
  // The function lies below its arguments, and the results start in the same slot.
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
  adjustresults(L, nresults);
}

namespace {
// Carries the arguments of lua_pcall through the single void pointer that luaD_pcall hands to
// f_call.
struct CallS {
  StkId func;
  int nresults;
};

void f_call(lua_State* L, void* ud) {
  CallS* c = static_cast<CallS*>(ud);
  luaD_call(L, c->func, c->nresults);
}

struct CCallS {
  lua_CFunction func;
  void* ud;
};

void f_Ccall(lua_State* L, void* ud) {
  CCallS* c = static_cast<CCallS*>(ud);
  // The closure is created inside the protected call, so running out of memory here is returned as
  // a status and does not reach the panic function.
  Closure* cl = luaF_newCclosure(L, 0, getcurrenv(L));
  cl->c.f = c->func;
  setclvalue(L->top, cl);
  api_incr_top(L);
  setpvalue(L->top, c->ud);
  api_incr_top(L);
  luaD_call(L, L->top - 2, 0);
}
}  // namespace

LUA_API int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
  ptrdiff_t func = 0;
  if (errfunc != 0) {
    StkId o = index2adr(L, errfunc);
    // Kept as an offset, not a pointer, because the stack may be reallocated during the call. 0
    // stands for no handler.
    func = savestack(L, o);
  }
  CallS c;
  c.func = L->top - (nargs + 1);
  c.nresults = nresults;
  int status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  adjustresults(L, nresults);
  return status;
}

LUA_API int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
  CCallS c;
  c.func = func;
  c.ud = ud;
  return luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
}

LUA_API int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname) {
  ZIO z;
  if (!chunkname)
    chunkname = "?";
  luaZ_init(L, &z, reader, data);
  return luaD_protectedparser(L, &z, chunkname);
}

LUA_API int lua_dump(lua_State* L, lua_Writer writer, void* data) {
  TValue* o = L->top - 1;
  // Only Lua functions have bytecode to write. Others give 1, and the function stays on the stack
  // either way.
  if (isLfunction(o))
    return luaU_dump(L, clvalue(o)->l.p, writer, data, 0);
  return 1;
}

LUA_API int lua_status(lua_State* L) {
  return L->status;
}

// ---- garbage collection ---------------------------------------------------------------

LUA_API int lua_gc(lua_State* L, int what, int data) {
  global_State* g = G(L);
  switch (what) {
    case LUA_GCSTOP:
      // Collection is triggered when totalbytes reaches the threshold, so a value this large stops
      // it. Restarting sets the threshold to the current total, which makes the next check
      // collect.
      g->GCthreshold = MAX_SIZET - 2;
      return 0;
    case LUA_GCRESTART:
      g->GCthreshold = g->totalbytes;
      return 0;
    case LUA_GCCOLLECT:
      luaC_fullgc(L);
      return 0;
    case LUA_GCCOUNT:
      // Whole kilobytes here and the remaining bytes in the next case: 5000 bytes give 4 and 904.
      return static_cast<int>(g->totalbytes >> 10);
    case LUA_GCCOUNTB:
      return static_cast<int>(g->totalbytes & 0x3ff);
    case LUA_GCSTEP: {
      lu_mem a = static_cast<lu_mem>(data) << 10;
      // data is in kilobytes. The threshold is lowered by that amount to force steps, and is cut
      // at 0 because the unsigned subtraction would wrap.
      g->GCthreshold = (a <= g->totalbytes) ? g->totalbytes - a : 0;
      int res = 0;
      while (g->GCthreshold <= g->totalbytes) {
        luaC_step(L);
        if (g->gcstate == GCSpause) {  // the step finished a cycle
          res = 1;
          break;
        }
      }
      return res;
    }
    case LUA_GCSETPAUSE: {
      int res = g->gcpause;
      g->gcpause = data;
      return res;
    }
    case LUA_GCSETSTEPMUL: {
      int res = g->gcstepmul;
      g->gcstepmul = data;
      return res;
    }
    default:
      return -1;
  }
}

// ---- miscellaneous ------------------------------------------------------------------

LUA_API int lua_error(lua_State* L) {
  // Raises the value on top of the stack and does not return, so the int result exists only to
  // allow "return lua_error(L)" in C functions.
  luaG_errormsg(L);
}

LUA_API int lua_next(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // The key on top is replaced by the next key and its value is written above it. At the end of
  // the table the old key is popped and nothing is pushed.
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) {
    api_incr_top(L);
  } else {
    L->top -= 1;
  }
  return more;
}

LUA_API void lua_concat(lua_State* L, int n) {
  if (n >= 2) {
    luaC_checkGC(L);
    luaV_concat(L, n, static_cast<int>(L->top - L->base) - 1);
    // The result lies in the slot of the first operand, so n - 1 values go: three operands leave
    // one string. With n = 1 the value stays as it is.
    L->top -= (n - 1);
  } else if (n == 0) {
    setsvalue(L->top, luaS_newlstr(L, "", 0));
    api_incr_top(L);
  }
}

LUA_API lua_Alloc lua_getallocf(lua_State* L, void** ud) {
  if (ud)
    *ud = G(L)->ud;
  return G(L)->frealloc;
}

LUA_API void lua_setallocf(lua_State* L, lua_Alloc f, void* ud) {
  // Existing blocks are later resized and freed through the new function, so it must be able to
  // handle memory from the old one.
  G(L)->ud = ud;
  G(L)->frealloc = f;
}

LUA_API void* lua_newuserdata(lua_State* L, size_t size) {
  luaC_checkGC(L);
  Udata* u = luaS_newudata(L, size, getcurrenv(L));
  setuvalue(L->top, u);
  api_incr_top(L);
  // The block belongs to the collector: the pointer is valid while the userdata pushed here is
  // still reachable.
  return u->block();
}

static const char* aux_upvalue(StkId fi, int n, TValue** val) {
  if (!ttisfunction(fi))
    return nullptr;
  Closure* f = clvalue(fi);
  // n counts from 1 in both branches. C closures hold their values directly and have no names, so
  // they report an empty string. Lua closures reach theirs through a shared upvalue object, and
  // the bound is the number of stored names. Null means there is no such upvalue.
  if (f->c.isC) {
    if (!(1 <= n && n <= f->c.nupvalues))
      return nullptr;
    *val = &f->c.upvalue[n - 1];
    return "";
  }
  Proto* p = f->l.p;
  if (!(1 <= n && n <= p->sizeupvalues))
    return nullptr;
  *val = f->l.upvals[n - 1]->v;
  return p->upvalues[n - 1]->data();
}

LUA_API const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
  TValue* val;
  const char* name = aux_upvalue(index2adr(L, funcindex), n, &val);
  if (name) {
    setobj(L->top, val);
    api_incr_top(L);
  }
  return name;
}

LUA_API const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
  StkId fi = index2adr(L, funcindex);
  TValue* val;
  const char* name = aux_upvalue(fi, n, &val);
  if (name) {
    // The value is popped only when the upvalue exists, and its slot is still intact for the copy
    // and the barrier. On null the caller still has it on the stack.
    L->top--;
    setobj(val, L->top);
    luaC_barrier(L, clvalue(fi), L->top);
  }
  return name;
}
