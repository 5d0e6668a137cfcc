// Debug interface: activation records, names of values in error messages,
// run-time errors and the code checker.
#include <cstring>

#include "lopcodes.h"

namespace lua_engine {

int luaG_currentpc(lua_State* L, CallInfo* ci) {
  if (!isLua(ci))
    return -1;
  if (ci == L->ci)
    ci->savedpc = L->savedpc;
  return static_cast<int>(ci->savedpc - ci_func(ci)->l.p->code) - 1;
}

int luaG_currentline(lua_State* L, CallInfo* ci) {
  int pc = luaG_currentpc(L, ci);
  if (pc < 0)
    return -1;
  const Proto* p = ci_func(ci)->l.p;
  return p->lineinfo ? p->lineinfo[pc] : 0;
}

// ---- code checker and symbolic execution --------------------------------------

static bool precheck(const Proto* pt) {
  if (pt->maxstacksize > MAXSTACK)
    return false;
  if (pt->numparams + (pt->is_vararg & VARARG_HASARG) > pt->maxstacksize)
    return false;
  if ((pt->is_vararg & VARARG_NEEDSARG) && !(pt->is_vararg & VARARG_HASARG))
    return false;
  if (pt->sizeupvalues > pt->nups)
    return false;
  if (!(pt->sizelineinfo == pt->sizecode || pt->sizelineinfo == 0))
    return false;
  if (!(pt->sizecode > 0 && GET_OPCODE(pt->code[pt->sizecode - 1]) == OP_RETURN))
    return false;
  return true;
}

static bool checkopenop(const Proto* pt, int pc) {
  Instruction i = pt->code[pc + 1];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_RETURN:
    case OP_SETLIST:
      return GETARG_B(i) == 0;
    default:
      return false;
  }
}

static bool checkArgMode(const Proto* pt, int r, OpArgMask mode) {
  switch (mode) {
    case OpArgN:
      return r == 0;
    case OpArgU:
      return true;
    case OpArgR:
      return r < pt->maxstacksize;
    case OpArgK:
      return ISK(r) ? INDEXK(r) < pt->sizek : r < pt->maxstacksize;
  }
  return true;
}

// A constructor's size hints cannot exceed what the function's code can
// store: a SETLIST flushes at most LFIELDS_PER_FLUSH items, a SETTABLE stores
// one field, and the encoding rounds up by less than an eighth. Bounding the
// hints by the code size keeps a forged hint from preallocating gigabytes.
static bool tablesizesfit(const Proto* pt, int b, int c) {
  int64_t instructions = pt->sizecode;
  return luaO_fb2int(b) <= 2 * LFIELDS_PER_FLUSH * instructions &&
         luaO_fb2int(c) <= 2 * instructions;
}

// The block number of a SETLIST counts the flushes of its constructor, each
// one a SETLIST of its own; the second bound keeps the VM's index arithmetic
// inside int.
static bool setlistblockfits(const Proto* pt, int64_t block) {
  return 1 <= block && block <= pt->sizecode && block <= INT_MAX / (2 * LFIELDS_PER_FLUSH);
}

#define check(x) \
  if (!(x))      \
    return 0;
#define checkreg(pt, reg) check((reg) < (pt)->maxstacksize)

static Instruction symbexec(const Proto* pt, int lastpc, int reg) {
  int last = pt->sizecode - 1;  // the final RETURN: a neutral result
  check(precheck(pt));
  for (int pc = 0; pc < lastpc; pc++) {
    Instruction i = pt->code[pc];
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    int b = 0, c = 0;
    check(op < NUM_OPCODES);
    checkreg(pt, a);
    switch (getOpMode(op)) {
      case iABC:
        b = GETARG_B(i);
        c = GETARG_C(i);
        check(checkArgMode(pt, b, getBMode(op)));
        check(checkArgMode(pt, c, getCMode(op)));
        break;
      case iABx:
        b = GETARG_Bx(i);
        if (getBMode(op) == OpArgK)
          check(b < pt->sizek);
        break;
      case iAsBx:
        b = GETARG_sBx(i);
        if (getBMode(op) == OpArgR) {
          int dest = pc + 1 + b;
          check(0 <= dest && dest < pt->sizecode);
          if (dest > 0) {
            // A jump must not land on the count word of a SETLIST.
            int j;
            for (j = 0; j < dest; j++) {
              Instruction d = pt->code[dest - 1 - j];
              if (!(GET_OPCODE(d) == OP_SETLIST && GETARG_C(d) == 0))
                break;
            }
            check((j & 1) == 0);
          }
        }
        break;
    }
    if (testAMode(op)) {
      if (a == reg)
        last = pc;
    }
    if (testTMode(op)) {
      check(pc + 2 < pt->sizecode);
      check(GET_OPCODE(pt->code[pc + 1]) == OP_JMP);
    }
    switch (op) {
      case OP_LOADBOOL:
        if (c != 0) {  // skips the next instruction
          check(pc + 2 < pt->sizecode);
          check(GET_OPCODE(pt->code[pc + 1]) != OP_SETLIST || GETARG_C(pt->code[pc + 1]) != 0);
        }
        break;
      case OP_LOADNIL:
        if (a <= reg && reg <= b)
          last = pc;
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        check(b < pt->nups);
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        check(ttisstring(&pt->k[b]));
        break;
      case OP_SELF:
        checkreg(pt, a + 1);
        if (reg == a + 1)
          last = pc;
        break;
      case OP_CONCAT:
        check(b < c);
        break;
      case OP_TFORLOOP:
        check(c >= 1);
        checkreg(pt, a + 2 + c);
        if (reg >= a + 2)
          last = pc;
        break;
      case OP_FORLOOP:
      case OP_FORPREP:
        checkreg(pt, a + 3);
      // fall through
      case OP_JMP: {
        int dest = pc + 1 + b;
        if (reg != NO_REG && pc < dest && dest <= lastpc)
          pc += b;  // follow forward jumps
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
        if (b != 0)
          checkreg(pt, a + b - 1);
        c--;
        if (c == LUA_MULTRET) {
          check(checkopenop(pt, pc));
        } else if (c != 0) {
          checkreg(pt, a + c - 1);
        }
        if (reg >= a)
          last = pc;
        break;
      case OP_RETURN:
        b--;
        if (b > 0)
          checkreg(pt, a + b - 1);
        break;
      case OP_NEWTABLE:
        check(tablesizesfit(pt, b, c));
        break;
      case OP_SETLIST: {
        if (b > 0)
          checkreg(pt, a + b);
        int64_t block = c;
        if (c == 0) {
          pc++;
          check(pc < pt->sizecode - 1);
          block = pt->code[pc];
        }
        check(setlistblockfits(pt, block));
        break;
      }
      case OP_CLOSURE: {
        check(b < pt->sizep);
        int nup = pt->p[b]->nups;
        check(pc + nup < pt->sizecode);
        for (int j = 1; j <= nup; j++) {
          OpCode op1 = GET_OPCODE(pt->code[pc + j]);
          check(op1 == OP_GETUPVAL || op1 == OP_MOVE);
        }
        if (reg != NO_REG)
          pc += nup;
        break;
      }
      case OP_VARARG:
        check((pt->is_vararg & VARARG_ISVARARG) && !(pt->is_vararg & VARARG_NEEDSARG));
        b--;
        if (b == LUA_MULTRET)
          check(checkopenop(pt, pc));
        checkreg(pt, a + b - 1);
        break;
      default:
        break;
    }
  }
  return pt->code[last];
}

#undef check
#undef checkreg

// ---- SETLIST targets ----------------------------------------------------------
//
// SETLIST stores into its register without looking at the type, so the
// checker proves that the register holds the table of a NEWTABLE on every path
// that reaches the SETLIST. The items of a constructor may contain jumps (`{a
// and b}`, `{x == 1}`), so this is a forward pass over the code that tracks the
// set of registers known to hold such a table, meets the sets of all transfers
// at their targets and knows nothing at the target of a backward jump
// (constructors contain no loops). The words after a CLOSURE and the block
// number after a SETLIST are data, never a transfer target.

namespace {

// A vector from the state's allocator that lives as long as one check; a
// memory error unwinds through it as a Lua error.
template <typename T>
class Scratch {
 public:
  Scratch(lua_State* L, size_t size) : L_(L), size_(size), v_(luaM_newvector<T>(L, size)) {}
  ~Scratch() { luaM_freearray(L_, v_, size_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* data() { return v_; }
  T& operator[](size_t index) { return v_[index]; }

 private:
  lua_State* L_;
  size_t size_;
  T* v_;
};

void setall(uint64_t* set, int words, uint64_t value) {
  for (int w = 0; w < words; w++)
    set[w] = value;
}

void meet(uint64_t* into, const uint64_t* from, int words) {
  for (int w = 0; w < words; w++)
    into[w] &= from[w];
}

bool contains(const uint64_t* set, int reg) {
  return (set[reg / 64] >> (reg % 64)) & 1;
}

// Registers from..to (to clipped to the set) no longer hold a known table.
void forget(uint64_t* set, int words, int from, int to) {
  to = to < words * 64 - 1 ? to : words * 64 - 1;
  for (int reg = from; reg <= to; reg++)
    set[reg / 64] &= ~(uint64_t{1} << (reg % 64));
}

// The registers an instruction may write; a call's frame overlaps every
// register from its function slot up, and CONCAT works in place over B..C.
void forgetwritten(uint64_t* set, int words, Instruction i) {
  int a = GETARG_A(i);
  switch (OpCode op = GET_OPCODE(i)) {
    case OP_LOADNIL:
      forget(set, words, a, GETARG_B(i));
      break;
    case OP_SELF:
      forget(set, words, a, a + 1);
      break;
    case OP_CONCAT:
      forget(set, words, a, a);
      forget(set, words, GETARG_B(i), GETARG_C(i));
      break;
    case OP_CALL:
    case OP_TAILCALL:
    case OP_TFORLOOP:
    case OP_VARARG:
      forget(set, words, a, MAXSTACK);
      break;
    case OP_FORLOOP:
    case OP_FORPREP:
      forget(set, words, a, a + 3);
      break;
    case OP_TEST:
      break;
    default:
      if (testAMode(op))
        forget(set, words, a, a);
      break;
  }
}

// Where an instruction may continue other than at the next one: -1 for none.
int transfertarget(Instruction i, int pc) {
  OpCode op = GET_OPCODE(i);
  switch (op) {
    case OP_JMP:
    case OP_FORLOOP:
    case OP_FORPREP:
      return pc + 1 + GETARG_sBx(i);
    case OP_LOADBOOL:
      return GETARG_C(i) != 0 ? pc + 2 : -1;
    default:
      return testTMode(op) ? pc + 2 : -1;  // skips the jump that follows
  }
}

// The number of data words that follow the instruction at pc.
int datawords(const Proto* pt, int pc) {
  Instruction i = pt->code[pc];
  switch (GET_OPCODE(i)) {
    case OP_CLOSURE:
      return pt->p[GETARG_Bx(i)]->nups;
    case OP_SETLIST:
      return GETARG_C(i) == 0 ? 1 : 0;
    default:
      return 0;
  }
}

// Runs on code symbexec accepted: operands, jump targets and data words are in
// range.
bool setlisttargetsaretables(lua_State* L, const Proto* pt) {
  const int n = pt->sizecode;
  const int words = pt->maxstacksize / 64 + 1;  // registers 0..maxstacksize - 1
  // incoming[pc]: the meet of the sets transferred to pc; without transfers it
  // is "every register", the neutral element. The last set is the state.
  Scratch<uint64_t> sets(L, static_cast<size_t>(n + 1) * words);
  auto incoming = [&](int pc) { return sets.data() + static_cast<size_t>(pc) * words; };
  Scratch<lu_byte> data(L, static_cast<size_t>(n));
  for (int pc = 0; pc < n; pc++) {
    setall(incoming(pc), words, ~uint64_t{0});
    data[pc] = 0;
  }
  for (int pc = 0; pc < n; pc++) {
    int skip = datawords(pt, pc);
    for (int j = 1; j <= skip; j++)
      data[pc + j] = 1;
    pc += skip;
  }
  for (int pc = 0; pc < n; pc++) {
    if (data[pc])
      continue;
    int target = transfertarget(pt->code[pc], pc);
    if (target < 0)
      continue;
    if (data[target])
      return false;
    if (target <= pc)
      setall(incoming(target), words, 0);
  }
  uint64_t* state = incoming(n);
  setall(state, words, 0);
  for (int pc = 0; pc < n; pc++) {
    if (data[pc])
      continue;
    meet(state, incoming(pc), words);
    Instruction i = pt->code[pc];
    int a = GETARG_A(i);
    if (GET_OPCODE(i) == OP_SETLIST && !contains(state, a))
      return false;
    forgetwritten(state, words, i);
    if (GET_OPCODE(i) == OP_NEWTABLE)
      state[a / 64] |= uint64_t{1} << (a % 64);
    int target = transfertarget(i, pc);
    if (target > pc)
      meet(incoming(target), state, words);
  }
  return true;
}

}  // namespace

int luaG_checkcode(lua_State* L, const Proto* pt) {
  return symbexec(pt, pt->sizecode, NO_REG) != 0 && setlisttargetsaretables(L, pt);
}

static const char* kname(const Proto* p, int c) {
  if (ISK(c) && ttisstring(&p->k[INDEXK(c)]))
    return svalue(&p->k[INDEXK(c)]);
  return "?";
}

static const char* getobjname(lua_State* L, CallInfo* ci, int stackpos, const char** name) {
  if (!isLua(ci))
    return nullptr;
  const Proto* p = ci_func(ci)->l.p;
  int pc = luaG_currentpc(L, ci);
  *name = luaF_getlocalname(p, stackpos + 1, pc);
  if (*name)
    return "local";
  Instruction i = symbexec(p, pc, stackpos);
  switch (GET_OPCODE(i)) {
    case OP_GETGLOBAL: {
      int g = GETARG_Bx(i);
      *name = svalue(&p->k[g]);
      return "global";
    }
    case OP_MOVE: {
      int a = GETARG_A(i);
      int b = GETARG_B(i);
      if (b < a)
        return getobjname(L, ci, b, name);
      break;
    }
    case OP_GETTABLE: {
      *name = kname(p, GETARG_C(i));
      return "field";
    }
    case OP_GETUPVAL: {
      int u = GETARG_B(i);
      *name = u < p->sizeupvalues ? p->upvalues[u]->data() : "?";
      return "upvalue";
    }
    case OP_SELF: {
      *name = kname(p, GETARG_C(i));
      return "method";
    }
    default:
      break;
  }
  return nullptr;
}

static const char* getfuncname(lua_State* L, CallInfo* ci, const char** name) {
  if ((isLua(ci) && ci->tailcalls > 0) || !isLua(ci - 1))
    return nullptr;
  ci--;
  Instruction i = ci_func(ci)->l.p->code[luaG_currentpc(L, ci)];
  if (GET_OPCODE(i) == OP_CALL || GET_OPCODE(i) == OP_TAILCALL || GET_OPCODE(i) == OP_TFORLOOP)
    return getobjname(L, ci, GETARG_A(i), name);
  return nullptr;
}

static bool isinstack(CallInfo* ci, const TValue* o) {
  for (StkId p = ci->base; p < ci->top; p++)
    if (o == p)
      return true;
  return false;
}

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
  const char* name = nullptr;
  const char* t = luaT_typenames[ttype(o)];
  const char* kind =
      isinstack(L->ci, o) ? getobjname(L, L->ci, static_cast<int>(o - L->base), &name) : nullptr;
  if (kind)
    luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, t);
  else
    luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
  if (ttisstring(p1) || ttisnumber(p1))
    p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2, const char* opname) {
  TValue temp;
  if (luaV_tonumber(p1, &temp) == nullptr)
    p2 = p1;  // the first operand is wrong
  luaG_typeerror(L, p2, opname);
}

void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2) {
  const char* t1 = luaT_typenames[ttype(p1)];
  const char* t2 = luaT_typenames[ttype(p2)];
  if (std::strcmp(t1, t2) == 0)
    luaG_runerror(L, "attempt to compare two %s values", t1);
  else
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

static void addinfo(lua_State* L, const char* msg) {
  CallInfo* ci = L->ci;
  if (isLua(ci)) {
    char buff[LUA_IDSIZE];
    int line = luaG_currentline(L, ci);
    luaO_chunkid(buff, ci_func(ci)->l.p->source->data(), LUA_IDSIZE);
    luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
  }
}

void luaG_errormsg(lua_State* L) {
  if (L->errfunc != 0) {
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc))
      luaD_throw(L, LUA_ERRERR);
    setobj(L->top, L->top - 1);  // the message becomes the argument
    setobj(L->top - 1, errfunc);
    incr_top(L);
    luaD_call(L, L->top - 2, 1);
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  addinfo(L, luaO_pushvfstring(L, fmt, argp));
  va_end(argp);
  luaG_errormsg(L);
}

// ---- activation records ------------------------------------------------------------

static void funcinfo(lua_Debug* ar, Closure* cl) {
  if (cl->c.isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  } else {
    ar->source = cl->l.p->source->data();
    ar->linedefined = cl->l.p->linedefined;
    ar->lastlinedefined = cl->l.p->lastlinedefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static void info_tailcall(lua_Debug* ar) {
  ar->name = nullptr;
  ar->namewhat = "";
  ar->what = "tail";
  ar->lastlinedefined = ar->linedefined = ar->currentline = -1;
  ar->source = "=(tail call)";
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
  ar->nups = 0;
}

static void collectvalidlines(lua_State* L, Closure* f) {
  if (f == nullptr || f->c.isC) {
    setnilvalue(L->top);
  } else {
    Table* t = luaH_new(L, 0, 0);
    int* lineinfo = f->l.p->lineinfo;
    for (int i = 0; i < f->l.p->sizelineinfo; i++)
      setbvalue(luaH_setnum(L, t, lineinfo[i]), 1);
    sethvalue(L->top, t);
  }
  incr_top(L);
}

static int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, Closure* f, CallInfo* ci) {
  int status = 1;
  if (f == nullptr) {
    info_tailcall(ar);
    return status;
  }
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        funcinfo(ar, f);
        break;
      case 'l':
        ar->currentline = (ci) ? luaG_currentline(L, ci) : -1;
        break;
      case 'u':
        ar->nups = f->c.nupvalues;
        break;
      case 'n':
        ar->namewhat = (ci) ? getfuncname(L, ci, &ar->name) : nullptr;
        if (ar->namewhat == nullptr) {
          ar->namewhat = "";
          ar->name = nullptr;
        }
        break;
      case 'L':
      case 'f':
        break;
      default:
        status = 0;
    }
  }
  return status;
}

}  // namespace lua_engine

using namespace lua_engine;

LUA_API int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
  int status;
  CallInfo* ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (isLua(ci))
      level -= ci->tailcalls;  // lost tail calls count as levels
  }
  if (level == 0 && ci > L->base_ci) {
    status = 1;
    ar->i_ci = static_cast<int>(ci - L->base_ci);
  } else if (level < 0) {  // inside a run of lost tail calls
    status = 1;
    ar->i_ci = 0;
  } else {
    status = 0;
  }
  return status;
}

LUA_API int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
  Closure* f = nullptr;
  CallInfo* ci = nullptr;
  if (*what == '>') {
    StkId func = L->top - 1;
    what++;
    f = clvalue(func);
    L->top--;
  } else if (ar->i_ci != 0) {
    ci = L->base_ci + ar->i_ci;
    f = clvalue(ci->func);
  }
  int status = auxgetinfo(L, what, ar, f, ci);
  if (std::strchr(what, 'f')) {
    if (f == nullptr) {
      setnilvalue(L->top);
    } else {
      setclvalue(L->top, f);
    }
    incr_top(L);
  }
  if (std::strchr(what, 'L'))
    collectvalidlines(L, f);
  return status;
}

static const char* findlocal(lua_State* L, CallInfo* ci, int n) {
  const char* name;
  if (isLua(ci)) {
    name = luaF_getlocalname(ci_func(ci)->l.p, n, luaG_currentpc(L, ci));
    if (name)
      return name;
  }
  StkId limit = (ci == L->ci) ? L->top : (ci + 1)->func;
  if (limit - ci->base >= n && n > 0)
    return "(*temporary)";
  return nullptr;
}

LUA_API const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
  CallInfo* ci = L->base_ci + ar->i_ci;
  const char* name = findlocal(L, ci, n);
  if (name) {
    setobj(L->top, ci->base + (n - 1));
    incr_top(L);
  }
  return name;
}

LUA_API const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
  CallInfo* ci = L->base_ci + ar->i_ci;
  const char* name = findlocal(L, ci, n);
  L->top--;  // the value is popped in any case
  if (name)
    setobj(ci->base + (n - 1), L->top);
  return name;
}

LUA_API int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
  if (func == nullptr || mask == 0) {
    mask = 0;
    func = nullptr;
  }
  L->hook = func;
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = static_cast<lu_byte>(mask);
  return 1;
}

LUA_API lua_Hook lua_gethook(lua_State* L) {
  return L->hook;
}
LUA_API int lua_gethookmask(lua_State* L) {
  return L->hookmask;
}
LUA_API int lua_gethookcount(lua_State* L) {
  return L->basehookcount;
}
