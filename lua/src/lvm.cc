// The virtual machine: runs the instructions of script functions.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lopcodes.h"

namespace lua_engine {

// Executes bytecode and supplies the value operations behind it: conversion, table access,
// comparison, concatenation and arithmetic. luaV_execute fetches an instruction, handles the
// common operand types in place and passes the rest to helpers, which try metamethods and
// otherwise raise an error. Metamethods run through callTMres and callTM and can move the stack,
// so the interpreter saves pc before such calls and reloads base after them. Calls from script to
// script stay within one C activation: luaV_execute jumps back to its start and keeps count in
// nexeccalls.
const TValue* luaV_tonumber(const TValue* obj, TValue* n) {
  lua_Number num;
  if (ttisnumber(obj))
    return obj;
  // A converted string goes into the caller's n and obj stays as it was, while a number returns
  // obj itself and leaves n unset. Callers must therefore use the returned pointer, not n.
  if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
    setnvalue(n, num);
    return n;
  }
  return nullptr;
}

// Converts in place, overwriting the number in obj with its string. A value that is already a
// string also returns 0, so callers that accept strings must test for them first.
int luaV_tostring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj))
    return 0;
  char s[LUAI_MAXNUMBER2STR];
  lua_number2str(s, nvalue(obj));
  setsvalue(obj, luaS_new(L, s));
  return 1;
}

// Called with pc already past the instruction about to run, hence the - 1 in npc. The previous
// L->savedpc is read before it is replaced, since it tells where execution came from.
static void traceexec(lua_State* L, const Instruction* pc) {
  lu_byte mask = L->hookmask;
  const Instruction* oldpc = L->savedpc;
  L->savedpc = pc;
  // vmfetch counts hookcount down; at 0 it is reloaded before the hook runs. The -1 says that a
  // count event has no line.
  if ((mask & LUA_MASKCOUNT) && L->hookcount == 0) {
    L->hookcount = L->basehookcount;
    luaD_callhook(L, LUA_HOOKCOUNT, -1);
  }
  if (mask & LUA_MASKLINE) {
    Proto* p = ci_func(L->ci)->l.p;
    int npc = static_cast<int>(pc - p->code) - 1;
    int newline = p->lineinfo ? p->lineinfo[npc] : 0;
    int oldline = p->lineinfo && oldpc > p->code ? p->lineinfo[oldpc - p->code - 1] : 0;
    // A line event fires at the first instruction of a function, on a jump backwards, so that a
    // loop on a single line reports each turn, and on a change of line.
    if (npc == 0 || pc <= oldpc || newline != oldline)
      luaD_callhook(L, LUA_HOOKLINE, newline);
  }
}

static void callTMres(lua_State* L, StkId res, const TValue* f, const TValue* p1,
                      const TValue* p2) {
  // The stack can move during luaD_checkstack and the call, so res is kept as an offset and made a
  // pointer again afterwards.
  ptrdiff_t result = savestack(L, res);
  // p1 and p2 may point into the stack themselves, so they are copied before the check that can
  // move it.
  setobj(L->top, f);
  setobj(L->top + 1, p1);
  setobj(L->top + 2, p2);
  luaD_checkstack(L, 3);
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  res = restorestack(L, result);
  L->top--;
  setobj(res, L->top);
}

// Variant for handlers that take three arguments and whose results are dropped, as "__newindex"
// needs. The operands are copied before the stack check, as in callTMres.
static void callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2,
                   const TValue* p3) {
  setobj(L->top, f);
  setobj(L->top + 1, p1);
  setobj(L->top + 2, p2);
  setobj(L->top + 3, p3);
  luaD_checkstack(L, 4);
  L->top += 4;
  luaD_call(L, L->top - 4, 0);
}

// Each round either finishes or moves on to a handler that is not a function, as when "__index" is
// another table. MAXTAGLOOP ends chains that run in a circle.
void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      const TValue* res = luaH_get(h, key);
      // A present value wins without a look at the metatable; an absent one with no "__index"
      // yields nil as the result.
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
        setobj(val, res);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTMres(L, val, tm, t, key);
      return;
    }
    t = tm;
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  TValue temp;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      // luaH_set returns the slot of key and creates it when absent, so the value can be written
      // straight into it. The old content decides whether "__newindex" is consulted: only a nil
      // slot lets the handler act.
      TValue* oldval = luaH_set(L, h, key);
      if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        setobj(oldval, val);
        // h may already be marked in the current collection, so the collector must learn of the
        // new reference or it could free val.
        luaC_barriert(L, h, val);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
      luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val);
      return;
    }
    setobj(&temp, tm);  // the handler may live in a table that is resized
    t = &temp;
  }
  luaG_runerror(L, "loop in settable");
}

// The left operand's handler takes precedence over the right one's, and p1 and p2 are passed in
// that order whichever supplied it. False means neither has a handler, and the caller raises the
// error.
static bool call_binTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event) {
  const TValue* tm = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm))
    tm = luaT_gettmbyobj(L, p2, event);
  if (ttisnil(tm))
    return false;
  callTMres(L, res, tm, p1, p2);
  return true;
}

// The "__eq" handler shared by two metatables, or null.
static const TValue* get_compTM(lua_State* L, Table* mt1, Table* mt2, TMS event) {
  const TValue* tm1 = fasttm(L, mt1, event);
  if (tm1 == nullptr)
    return nullptr;
  // Two different metatables are accepted below as well, provided that their handlers are raw
  // equal.
  if (mt1 == mt2)
    return tm1;
  const TValue* tm2 = fasttm(L, mt2, event);
  if (tm2 == nullptr)
    return nullptr;
  return luaO_rawequalObj(tm1, tm2) ? tm1 : nullptr;
}

// Returns 1 or 0 from the handler, or -1 when the operands do not share one. Callers must test for
// -1 before using the result as a truth value.
static int call_orderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
  const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1))
    return -1;
  const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2))
    return -1;
  // The slot at L->top serves as scratch space for the result, which is read at once.
  callTMres(L, L->top, tm1, p1, p2);
  return !l_isfalse(L->top);
}

// Compares with strcoll piece by piece so that embedded zeros count.
static int l_strcmp(const TString* ls, const TString* rs) {
  const char* l = ls->data();
  size_t ll = ls->len;
  const char* r = rs->data();
  size_t lr = rs->len;
  for (;;) {
    // strcoll stops at the first zero byte, so equal pieces are skipped together with their zero
    // and the rest is compared. For "a\0b" against "a" the first pieces match, len is 1, which is
    // all of rs but not of ls, and the result is 1.
    int temp = std::strcoll(l, r);
    if (temp != 0)
      return temp;
    size_t len = std::strlen(l);
    if (len == lr)
      return (len == ll) ? 0 : 1;
    if (len == ll)
      return -1;
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

// Operands of different types are an error and not converted, so 1 < "2" fails. Types other than
// numbers and strings depend on "__lt".
int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r) {
  if (ttype(l) != ttype(r))
    luaG_ordererror(L, l, r);
  if (ttisnumber(l))
    return nvalue(l) < nvalue(r);
  if (ttisstring(l))
    return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
  int res = call_orderTM(L, l, r, TM_LT);
  if (res != -1)
    return res;
  luaG_ordererror(L, l, r);
}

static int lessequal(lua_State* L, const TValue* l, const TValue* r) {
  if (ttype(l) != ttype(r))
    luaG_ordererror(L, l, r);
  if (ttisnumber(l))
    return nvalue(l) <= nvalue(r);
  if (ttisstring(l))
    return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
  int res = call_orderTM(L, l, r, TM_LE);
  if (res != -1)
    return res;
  // Without a shared "__le", l <= r is answered as not (r < l), which is why the operands are
  // swapped and the result is negated.
  res = call_orderTM(L, r, l, TM_LT);
  if (res != -1)
    return !res;
  luaG_ordererror(L, l, r);
}

// Chooses by the type of t1 alone, so both values must already have the same type. Strings reach
// the default case and are compared by address, which is enough because equal strings are interned
// as one object.
int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2) {
  const TValue* tm;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    case LUA_TUSERDATA:
      // Identity settles the question before any "__eq" handler is asked, here and for tables.
      if (uvalue(t1) == uvalue(t2))
        return 1;
      tm = get_compTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2))
        return 1;
      tm = get_compTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == nullptr)
    return 0;
  callTMres(L, L->top, tm, t1, t2);
  return !l_isfalse(L->top);
}

// Joins total values ending at register last, from right to left, and leaves the result in the
// first of their registers. Each round turns n values into one, so total and last drop by n - 1:
// four values in registers 2 to 5 joined at once end with total 1 and last 2. The top is computed
// from L->base in each round because a metamethod can move the stack.
void luaV_concat(lua_State* L, int total, int last) {
  do {
    StkId top = L->base + last + 1;
    int n = 2;  // values handled in this round
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
      // A metamethod joins just the last two values; its result replaces the left one and takes
      // part in the next round.
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT))
        luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->len == 0) {
      (void)tostring(L, top - 2);  // the result is the left operand as a string
    } else {
      size_t tl = tsvalue(top - 1)->len;
      // Collects as many operands as convert to strings, so their bytes are copied once rather
      // than pair by pair. The first one that does not convert is left for the next round.
      for (n = 1; n < total && tostring(L, top - n - 1); n++) {
        size_t l = tsvalue(top - n - 1)->len;
        // Compares by subtraction, since tl + l could wrap around before the test.
        if (l >= MAX_SIZET - tl)
          luaG_runerror(L, "string length overflow");
        tl += l;
      }
      char* buffer = luaZ_openspace(L, &G(L)->buff, tl);
      tl = 0;
      for (int i = n; i > 0; i--) {
        size_t l = tsvalue(top - i)->len;
        std::memcpy(buffer + tl, svalue(top - i), l);
        tl += l;
      }
      setsvalue(top - n, luaS_newlstr(L, buffer, tl));
    }
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}

static lua_Number arith_op(lua_Number nb, lua_Number nc, TMS op) {
  switch (op) {
    case TM_ADD:
      return nb + nc;
    case TM_SUB:
      return nb - nc;
    case TM_MUL:
      return nb * nc;
    case TM_DIV:
      return nb / nc;
    case TM_MOD:
      // Rounding down gives the result the sign of the divisor: for -5 and 3 the quotient becomes
      // -2, and -5 + 6 is 1.
      return nb - std::floor(nb / nc) * nc;
    case TM_POW:
      return std::pow(nb, nc);
    case TM_UNM:
      return -nb;
    case TM_INTDIV:
      return std::floor(nb / nc);
    default:
      return 0;
  }
}

static lua_Number bit_op(lua_Number nb, lua_Number nc, TMS op) {
  uint32_t a = luaO_num2bits(nb), b = luaO_num2bits(nc);
  switch (op) {
    case TM_BOR:
      return a | b;
    case TM_BAND:
      return a & b;
    case TM_BXOR:
      return a ^ b;
    case TM_SHL:
      // Only the low five bits of the count matter, so a shift by 33 moves by 1.
      return static_cast<uint32_t>(a << (b & 31));
    case TM_SHR:
      // Copies the sign bit and gives a signed result, unlike the other operations: the pattern
      // 0xFFFFFFF8 shifted by 1 is -4.
      return static_cast<int32_t>(a) >> (b & 31);
    case TM_BNOT:
      return static_cast<uint32_t>(~a);
    default:
      return 0;
  }
}

// Numeric strings are converted before metamethods are considered, so "10" + 1 gives 11 without a
// handler. The converted values live in tempb and tempc, which leaves the operand registers
// unchanged.
static void Arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
    setnvalue(ra, arith_op(nvalue(b), nvalue(c), op));
  } else if (!call_binTM(L, rb, rc, ra, op)) {
    luaG_aritherror(L, rb, rc, "perform arithmetic on");
  }
}

// Keeps the same order as Arith: conversion, then metamethod, then error.
static void Bitwise(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
    setnvalue(ra, bit_op(nvalue(b), nvalue(c), op));
  } else if (!call_binTM(L, rb, rc, ra, op)) {
    luaG_aritherror(L, rb, rc, "perform bitwise operation on");
  }
}

// These operand macros use the local base, so a register pointer taken before a Protect must be
// computed again after it.
#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
// An operand field marked by ISK selects a constant of the function, otherwise a register.
#define RKB(i) (ISK(GETARG_B(i)) ? k + INDEXK(GETARG_B(i)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + INDEXK(GETARG_C(i)) : base + GETARG_C(i))
#define KBx(i) (k + GETARG_Bx(i))

#define dojump(L, pc, i) ((pc) += (i))
// Saves pc for error messages and hooks; base may move with the stack.
#define Protect(x)   \
  {                  \
    L->savedpc = pc; \
    { x; }           \
    base = L->base;  \
  }

// Two numbers are computed without Protect, as that can neither raise an error nor move the stack.
#define arith_op_inline(opc, tmop)                           \
  {                                                          \
    TValue* rb = RKB(i);                                     \
    TValue* rc = RKC(i);                                     \
    if (ttisnumber(rb) && ttisnumber(rc)) {                  \
      setnvalue(ra, arith_op(nvalue(rb), nvalue(rc), tmop)); \
    } else {                                                 \
      Protect(Arith(L, ra, rb, rc, tmop));                   \
    }                                                        \
  }

#define bit_op_inline(tmop)                                \
  {                                                        \
    TValue* rb = RKB(i);                                   \
    TValue* rc = RKC(i);                                   \
    if (ttisnumber(rb) && ttisnumber(rc)) {                \
      setnvalue(ra, bit_op(nvalue(rb), nvalue(rc), tmop)); \
    } else {                                               \
      Protect(Bitwise(L, ra, rb, rc, tmop));               \
    }                                                      \
  }

// Fetches the next instruction, running the count and line hooks first.
#define vmfetch()                                                \
  {                                                              \
    i = *pc++;                                                   \
    if ((L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) &&        \
        (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE))) { \
      traceexec(L, pc);                                          \
      if (L->status == LUA_YIELD) { /* a hook yielded */         \
        L->savedpc = pc - 1;                                     \
        return;                                                  \
      }                                                          \
      base = L->base;                                            \
    }                                                            \
    ra = RA(i);                                                  \
  }

// The array slot of a number key when it is an integer within the array part
// of h, else null.
static inline TValue* arrayslot(Table* h, const TValue* key) {
  // Written so that NaN fails the test, and done before the cast so that the value fits an int.
  // Key 3 gives array[2], while 2.5 is cut to 2 and then rejected by the comparison.
  const lua_Number n = nvalue(key);
  if (!(n >= 1 && n <= h->sizearray))
    return nullptr;
  const int k = static_cast<int>(n);
  return static_cast<lua_Number>(k) == n ? &h->array[k - 1] : nullptr;
}

// A present (non-nil) value of t[key] found without a call, or null when the
// full lookup is needed: no table, another kind of key, or an absent value
// (which may reach "__index"). A present value never consults the metatable.
static inline const TValue* rawpresent(const TValue* t, const TValue* key) {
  if (!ttistable(t))
    return nullptr;
  Table* h = hvalue(t);
  const TValue* slot;
  if (ttisnumber(key))
    slot = arrayslot(h, key);
  else if (ttisstring(key))
    slot = luaH_getstr(h, rawtsvalue(key));
  else
    return nullptr;
  return slot != nullptr && !ttisnil(slot) ? slot : nullptr;
}

// Closes the open upvalues at or above level. Most returns have none there
// (the open upvalues, if any, belong to outer frames), so that case is
// decided without a call.
static inline void closeupvals(lua_State* L, StkId level) {
  // Open upvalues are listed from the highest stack slot down, so a look at the first one decides.
  if (L->openupval != nullptr && L->openupval->uv.v >= level)
    luaF_close(L, level);
}

// Dispatch: with GCC and clang each handler jumps straight to the next one
// through a table of label addresses; otherwise a switch.
#if defined(__GNUC__)
#define LUMBO_COMPUTED_GOTO 1
#define vmdispatch(o) goto* disptab[o];
#define vmcase(op) L_##op:
#define vmnext                    \
  {                               \
    vmfetch();                    \
    goto* disptab[GET_OPCODE(i)]; \
  }
#else
#define LUMBO_COMPUTED_GOTO 0
#define vmdispatch(o) switch (o)
#define vmcase(op) case op:
// In the switch build, continue goes back to the fetch even from the inner switches of OP_CALL and
// OP_TAILCALL, where break would only leave the inner switch.
#define vmnext continue
#endif

// nexeccalls is the number of script frames this C call still has to finish: OP_CALL adds one,
// OP_RETURN takes one off, and at 0 control goes back to the C caller. A yield returns earlier.
void luaV_execute(lua_State* L, int nexeccalls) {
  LClosure* cl;
  StkId base;
  TValue* k;
  const Instruction* pc;
reentry:
  // After a call, tail call or return another frame is current, so all the cached locals are read
  // again from L. The jumps here depend on L->savedpc being up to date.
  pc = L->savedpc;
  cl = &clvalue(L->ci->func)->l;
  base = L->base;
  k = cl->p->k;
  Instruction i;
  StkId ra;
#if LUMBO_COMPUTED_GOTO
  // GET_OPCODE indexes the table, so a new opcode needs its label at the matching position; the
  // assertion checks only the count.
  static_assert(NUM_OPCODES == 45, "the dispatch table lists every opcode in order");
  static const void* const disptab[NUM_OPCODES] = {
      &&L_OP_MOVE,      &&L_OP_LOADK,    &&L_OP_LOADBOOL,  &&L_OP_LOADNIL,  &&L_OP_GETUPVAL,
      &&L_OP_GETGLOBAL, &&L_OP_GETTABLE, &&L_OP_SETGLOBAL, &&L_OP_SETUPVAL, &&L_OP_SETTABLE,
      &&L_OP_NEWTABLE,  &&L_OP_SELF,     &&L_OP_ADD,       &&L_OP_SUB,      &&L_OP_MUL,
      &&L_OP_DIV,       &&L_OP_MOD,      &&L_OP_POW,       &&L_OP_BOR,      &&L_OP_BAND,
      &&L_OP_BXOR,      &&L_OP_BLSHFT,   &&L_OP_BRSHFT,    &&L_OP_BNOT,     &&L_OP_INTDIV,
      &&L_OP_UNM,       &&L_OP_NOT,      &&L_OP_LEN,       &&L_OP_CONCAT,   &&L_OP_JMP,
      &&L_OP_EQ,        &&L_OP_LT,       &&L_OP_LE,        &&L_OP_TEST,     &&L_OP_TESTSET,
      &&L_OP_CALL,      &&L_OP_TAILCALL, &&L_OP_RETURN,    &&L_OP_FORLOOP,  &&L_OP_FORPREP,
      &&L_OP_TFORLOOP,  &&L_OP_SETLIST,  &&L_OP_CLOSE,     &&L_OP_CLOSURE,  &&L_OP_VARARG};
#endif
  for (;;) {
    vmfetch();
    vmdispatch(GET_OPCODE(i)) {
      vmcase(OP_MOVE) setobj(ra, RB(i));
      vmnext;
      vmcase(OP_LOADK) setobj(ra, KBx(i));
      vmnext;
      vmcase(OP_LOADBOOL) setbvalue(ra, GETARG_B(i));
      // A set C skips the next instruction, so two adjacent loads can produce the true and false
      // outcomes of a comparison.
      if (GETARG_C(i))
        pc++;
      vmnext;
      vmcase(OP_LOADNIL) {
        // Clears registers from B down to A, both included.
        TValue* rb = RB(i);
        do {
          setnilvalue(rb--);
        } while (rb >= ra);
        vmnext;
      }
      vmcase(OP_GETUPVAL) setobj(ra, cl->upvals[GETARG_B(i)]->v);
      vmnext;
      vmcase(OP_GETGLOBAL) {
        TValue g;
        // Globals are fields of the closure's environment table; wrapping it in a value lets them
        // share the ordinary table lookup.
        sethvalue(&g, cl->env);
        TValue* key = KBx(i);
        if (const TValue* v = rawpresent(&g, key)) {
          setobj(ra, v);
        } else {
          Protect(luaV_gettable(L, &g, key, ra));
        }
        vmnext;
      }
      vmcase(OP_GETTABLE) {
        TValue* rb = RB(i);
        TValue* rc = RKC(i);
        if (const TValue* v = rawpresent(rb, rc)) {
          setobj(ra, v);
        } else {
          Protect(luaV_gettable(L, rb, rc, ra));
        }
        vmnext;
      }
      vmcase(OP_SETGLOBAL) {
        TValue g;
        sethvalue(&g, cl->env);
        Protect(luaV_settable(L, &g, KBx(i), ra));
        vmnext;
      }
      vmcase(OP_SETUPVAL) {
        UpVal* uv = cl->upvals[GETARG_B(i)];
        setobj(uv->v, ra);
        // The upvalue may already be marked, so the collector is told of the value it now refers
        // to.
        luaC_barrier(L, uv, ra);
        vmnext;
      }
      vmcase(OP_SETTABLE) {
        TValue* rb = RKB(i);
        TValue* rc = RKC(i);
        // Overwriting a present value of the array part needs no metamethod
        // and no new key.
        TValue* slot = ttistable(ra) && ttisnumber(rb) ? arrayslot(hvalue(ra), rb) : nullptr;
        if (slot != nullptr && !ttisnil(slot)) {
          setobj(slot, rc);
          luaC_barriert(L, hvalue(ra), rc);
        } else {
          Protect(luaV_settable(L, ra, rb, rc));
        }
        vmnext;
      }
      vmcase(OP_NEWTABLE) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        // The new table is put in ra before the collector may run, so that it is reachable from
        // the stack.
        sethvalue(ra, luaH_new(L, luaO_fb2int(b), luaO_fb2int(c)));
        Protect(luaC_checkGC(L));
        vmnext;
      }
      vmcase(OP_SELF) {
        StkId rb = RB(i);
        TValue* rc = RKC(i);
        // Copies the object to its argument slot before ra receives the method, because rb and ra
        // can be the same register.
        setobj(ra + 1, rb);
        if (const TValue* v = rawpresent(rb, rc)) {
          setobj(ra, v);
        } else {
          Protect(luaV_gettable(L, rb, rc, ra));
        }
        vmnext;
      }
      vmcase(OP_ADD) arith_op_inline(OP_ADD, TM_ADD);
      vmnext;
      vmcase(OP_SUB) arith_op_inline(OP_SUB, TM_SUB);
      vmnext;
      vmcase(OP_MUL) arith_op_inline(OP_MUL, TM_MUL);
      vmnext;
      vmcase(OP_DIV) arith_op_inline(OP_DIV, TM_DIV);
      vmnext;
      vmcase(OP_MOD) arith_op_inline(OP_MOD, TM_MOD);
      vmnext;
      vmcase(OP_POW) arith_op_inline(OP_POW, TM_POW);
      vmnext;
      vmcase(OP_INTDIV) arith_op_inline(OP_INTDIV, TM_INTDIV);
      vmnext;
      vmcase(OP_BOR) bit_op_inline(TM_BOR);
      vmnext;
      vmcase(OP_BAND) bit_op_inline(TM_BAND);
      vmnext;
      vmcase(OP_BXOR) bit_op_inline(TM_BXOR);
      vmnext;
      vmcase(OP_BLSHFT) bit_op_inline(TM_SHL);
      vmnext;
      vmcase(OP_BRSHFT) bit_op_inline(TM_SHR);
      vmnext;
      vmcase(OP_BNOT) {
        TValue* rb = RB(i);
        if (ttisnumber(rb)) {
          setnvalue(ra, bit_op(nvalue(rb), 0, TM_BNOT));
        } else {
          // The single operand is passed twice, since Bitwise expects two; Arith gets the same
          // treatment for OP_UNM.
          Protect(Bitwise(L, ra, rb, rb, TM_BNOT));
        }
        vmnext;
      }
      vmcase(OP_UNM) {
        TValue* rb = RB(i);
        if (ttisnumber(rb)) {
          setnvalue(ra, -nvalue(rb));
        } else {
          Protect(Arith(L, ra, rb, rb, TM_UNM));
        }
        vmnext;
      }
      vmcase(OP_NOT) {
        // Only nil and false count as false, so not 0 is false.
        int res = l_isfalse(RB(i));
        setbvalue(ra, res);
        vmnext;
      }
      vmcase(OP_LEN) {
        const TValue* rb = RB(i);
        switch (ttype(rb)) {
          case LUA_TTABLE:
            // Tables and strings are measured directly, without asking for "__len"; other types
            // need that handler.
            setnvalue(ra, static_cast<lua_Number>(luaH_getn(hvalue(rb))));
            break;
          case LUA_TSTRING:
            setnvalue(ra, static_cast<lua_Number>(tsvalue(rb)->len));
            break;
          default:
            Protect(if (!call_binTM(L, rb, luaO_nilobject, ra, TM_LEN))
                        luaG_typeerror(L, rb, "get length of"));
        }
        vmnext;
      }
      vmcase(OP_CONCAT) {
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        // Registers B to C are joined in place, which leaves the result in B. It is then copied to
        // A through a fresh RA(i), since the stack may have moved.
        Protect(luaV_concat(L, c - b + 1, c); luaC_checkGC(L));
        setobj(RA(i), base + b);
        vmnext;
      }
      vmcase(OP_JMP) dojump(L, pc, GETARG_sBx(i));
      vmnext;
      vmcase(OP_EQ) {
        TValue* rb = RKB(i);
        TValue* rc = RKC(i);
        int res;
        if (ttisnumber(rb) && ttisnumber(rc)) {
          res = nvalue(rb) == nvalue(rc);
        } else {
          Protect(res = equalobj(L, rb, rc));
        }
        // The instruction after a test is its jump and is consumed here. With that jump at 10 and
        // an offset of 5, a match continues at 16, and otherwise pc++ steps over it to 11.
        if (res == GETARG_A(i))
          dojump(L, pc, GETARG_sBx(*pc));
        pc++;
        vmnext;
      }
      // Two numbers, by far the most common operands, are compared here
      // without a call; everything else (and every error) goes the long way.
      vmcase(OP_LT) {
        const TValue* rb = RKB(i);
        const TValue* rc = RKC(i);
        int res;
        if (ttisnumber(rb) && ttisnumber(rc))
          res = nvalue(rb) < nvalue(rc);
        else
          Protect(res = luaV_lessthan(L, rb, rc));
        if (res == GETARG_A(i))
          dojump(L, pc, GETARG_sBx(*pc));
        pc++;
        vmnext;
      }
      vmcase(OP_LE) {
        const TValue* rb = RKB(i);
        const TValue* rc = RKC(i);
        int res;
        if (ttisnumber(rb) && ttisnumber(rc))
          res = nvalue(rb) <= nvalue(rc);
        else
          Protect(res = lessequal(L, rb, rc));
        if (res == GETARG_A(i))
          dojump(L, pc, GETARG_sBx(*pc));
        pc++;
        vmnext;
      }
      // With C of 0 the jump is taken when the value is false, with C of 1 when it is true.
      vmcase(OP_TEST) if (l_isfalse(ra) != GETARG_C(i)) dojump(L, pc, GETARG_sBx(*pc));
      pc++;
      vmnext;
      vmcase(OP_TESTSET) {
        TValue* rb = RB(i);
        if (l_isfalse(rb) != GETARG_C(i)) {
          // The copy happens only with the jump, so in x = a or b a true a is kept, and otherwise
          // execution goes on to b.
          setobj(ra, rb);
          dojump(L, pc, GETARG_sBx(*pc));
        }
        pc++;
        vmnext;
      }
      vmcase(OP_CALL) {
        int b = GETARG_B(i);
        // C holds the number of wanted results plus one, so 0 becomes -1, which is LUA_MULTRET. B
        // likewise counts the arguments plus one: 3 means two arguments and a top of ra + 3.
        int nresults = GETARG_C(i) - 1;
        if (b != 0)
          L->top = ra + b;  // otherwise the previous instruction set the top
        L->savedpc = pc;
        switch (luaD_precall(L, ra, nresults)) {
          case PCRLUA:
            nexeccalls++;
            goto reentry;
          case PCRC:
            // With a fixed number of results the top returns to the frame's limit; with an open
            // number it stays, marking their end for the next instruction.
            if (nresults >= 0)
              L->top = L->ci->top;
            base = L->base;
            vmnext;
          default:
            return;  // yielded
        }
      }
      vmcase(OP_TAILCALL) {
        int b = GETARG_B(i);
        if (b != 0)
          L->top = ra + b;
        L->savedpc = pc;
        switch (luaD_precall(L, ra, LUA_MULTRET)) {
          case PCRLUA: {
            // Moves the new frame down over the current one.
            CallInfo* ci = L->ci - 1;
            StkId func = ci->func;
            StkId pfunc = (ci + 1)->func;
            // Must come before the move, which overwrites the slots that open upvalues of the old
            // frame still refer to.
            closeupvals(L, ci->base);
            // Keeps the distance between function and base, which exceeds one slot when extra
            // arguments lie between them.
            L->base = ci->base = ci->func + ((ci + 1)->base - pfunc);
            int aux;
            for (aux = 0; pfunc + aux < L->top; aux++)
              setobj(func + aux, pfunc + aux);
            ci->top = L->top = func + aux;
            ci->savedpc = L->savedpc;
            ci->tailcalls++;
            // The callee takes the place of its caller, so nexeccalls stays as it is and chains of
            // tail calls do not pile up frames.
            L->ci--;
            goto reentry;
          }
          case PCRC:
            // A C function has already finished; the top is left marking the end of its results
            // for the return that follows.
            base = L->base;
            vmnext;
          default:
            return;
        }
      }
      vmcase(OP_RETURN) {
        // B is the number of results plus one; 0 keeps the top that an open call or vararg left
        // behind.
        int b = GETARG_B(i);
        if (b != 0)
          L->top = ra + b - 1;
        closeupvals(L, base);
        L->savedpc = pc;
        b = luaD_poscall(L, ra);
        if (--nexeccalls == 0)
          return;
        // Nonzero means the caller asked for a fixed number of results, so its normal top is
        // restored.
        if (b)
          L->top = L->ci->top;
        goto reentry;
      }
      vmcase(OP_FORLOOP) {
        lua_Number step = nvalue(ra + 2);
        lua_Number idx = nvalue(ra) + step;
        lua_Number limit = nvalue(ra + 1);
        // The sign of the step decides in which direction the limit is tested.
        if ((0 < step) ? (idx <= limit) : (limit <= idx)) {
          dojump(L, pc, GETARG_sBx(i));
          setnvalue(ra, idx);
          // The script sees this copy of the counter, so assigning to the loop variable does not
          // alter the iteration.
          setnvalue(ra + 3, idx);
        }
        vmnext;
      }
      vmcase(OP_FORPREP) {
        const TValue* init = ra;
        const TValue* plimit = ra + 1;
        const TValue* pstep = ra + 2;
        L->savedpc = pc;
        if (!tonumber(init, ra))
          luaG_runerror(L, "'for' initial value must be a number");
        if (!tonumber(plimit, ra + 1))
          luaG_runerror(L, "'for' limit must be a number");
        if (!tonumber(pstep, ra + 2))
          luaG_runerror(L, "'for' step must be a number");
        // Takes one step off in advance, because the jump leads to OP_FORLOOP, which adds it
        // before the first test: a loop from 1 to 3 by 1 starts at 0 and runs with 1, 2 and 3.
        setnvalue(ra, nvalue(ra) - nvalue(pstep));
        dojump(L, pc, GETARG_sBx(i));
        vmnext;
      }
      vmcase(OP_TFORLOOP) {
        StkId cb = ra + 3;  // call base
        // The call overwrites its function and argument slots with results, so copies are passed
        // and the iterator, state and control value stay in ra to ra + 2.
        setobj(cb + 2, ra + 2);
        setobj(cb + 1, ra + 1);
        setobj(cb, ra);
        L->top = cb + 3;
        Protect(luaD_call(L, cb, GETARG_C(i)));
        L->top = L->ci->top;
        // Computed again since the call may have moved the stack. The first result becomes the
        // next control value, and nil ends the loop.
        cb = RA(i) + 3;
        if (!ttisnil(cb)) {
          setobj(cb - 1, cb);
          dojump(L, pc, GETARG_sBx(*pc));
        }
        pc++;
        vmnext;
      }
      vmcase(OP_SETLIST) {
        // The code checker proves a table here, but a hook can replace any
        // register through debug.setlocal.
        if (!ttistable(ra))
          Protect(luaG_typeerror(L, ra, "index"));
        int n = GETARG_B(i);
        int c = GETARG_C(i);
        if (n == 0) {
          // An open call or vararg set the top: with three values after the table, top - ra is 4
          // and n is 3.
          n = static_cast<int>(L->top - ra) - 1;
          L->top = L->ci->top;
        }
        // A block number too large for C is kept in the next code word, which must be skipped as
        // it is not an instruction.
        if (c == 0)
          c = static_cast<int>(*pc++);
        Table* h = hvalue(ra);
        // Blocks are numbered from 1. With a flush size of 50, block 2 holding three values ends
        // at index 53; growing the array to that size first spares repeated growth while the loop
        // stores from the end down.
        int last = ((c - 1) * LFIELDS_PER_FLUSH) + n;
        if (last > h->sizearray)
          luaH_resizearray(L, h, last);
        for (; n > 0; n--) {
          TValue* val = ra + n;
          setobj(luaH_setnum(L, h, last--), val);
          luaC_barriert(L, h, val);
        }
        vmnext;
      }
      // Detaches captured locals when their block is left, so each turn of a loop can have
      // variables of its own.
      vmcase(OP_CLOSE) luaF_close(L, ra);
      vmnext;
      vmcase(OP_CLOSURE) {
        Proto* p = cl->p->p[GETARG_Bx(i)];
        int nup = p->nups;
        Closure* ncl = luaF_newLclosure(L, nup, cl->env);
        ncl->l.p = p;
        // The nup instructions that follow are descriptions, not code to run, and pc moves past
        // them. OP_GETUPVAL shares an upvalue of the enclosing closure; otherwise B names a
        // register of this frame, and luaF_findupval returns the open upvalue for it, so closures
        // over the same local share it.
        for (int j = 0; j < nup; j++, pc++) {
          if (GET_OPCODE(*pc) == OP_GETUPVAL) {
            ncl->l.upvals[j] = cl->upvals[GETARG_B(*pc)];
          } else {
            ncl->l.upvals[j] = luaF_findupval(L, base + GETARG_B(*pc));
          }
        }
        setclvalue(ra, ncl);
        // Runs only after ra holds the closure, which keeps it reachable.
        Protect(luaC_checkGC(L));
        vmnext;
      }
      vmcase(OP_VARARG) {
        int b = GETARG_B(i) - 1;
        CallInfo* ci = L->ci;
        // Extra arguments lie just below base. With base 6 slots above func and 2 fixed
        // parameters, 6 - 2 - 1 leaves 3 of them.
        int n = static_cast<int>(ci->base - ci->func) - cl->p->numparams - 1;
        if (b == LUA_MULTRET) {
          Protect(luaD_checkstack(L, n));
          // Growing the stack may have moved it, so the ra from the fetch is no longer usable.
          ra = RA(i);
          b = n;
          L->top = ra + n;
        }
        for (int j = 0; j < b; j++) {
          // Asking for more values than were passed fills the rest with nil: four wanted with
          // three passed gives one nil.
          if (j < n) {
            setobj(ra + j, ci->base - n + j);
          } else {
            setnilvalue(ra + j);
          }
        }
        vmnext;
      }
    }
  }
}

}  // namespace lua_engine
