// Code generator: emits instructions for the parser, folds constants and
// manages registers and jump lists.
#include <cmath>
#include <cstdlib>

#include "llex.h"

namespace lua_engine {

// A jump belongs to one list at a time, so equal heads mean that both lists are empty.
static bool hasjumps(const expdesc* e) {
  return e->t != e->f;
}

// A numeral with pending jumps is excluded, since its value depends on the path taken and folding
// would lose those exits.
static bool isnumeral(const expdesc* e) {
  return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP;
}

void luaK_nil(FuncState* fs, int from, int n) {
  // If a jump lands here, control may arrive without running the previous LOADNIL, so merging into
  // it would leave registers unset.
  if (fs->pc > fs->lasttarget) {  // no jump to the current position?
    if (fs->pc == 0) {
      // Registers below nactvar may hold parameters at this point and still need an explicit
      // LOADNIL.
      if (from >= fs->nactvar)
        return;  // registers are nil at function start
    } else {
      Instruction* previous = &fs->f->code[fs->pc - 1];
      if (GET_OPCODE(*previous) == OP_LOADNIL) {
        int pfrom = GETARG_A(*previous);
        int pto = GETARG_B(*previous);
        // The new range must start inside the previous one or directly after it. With 2 to 4
        // already cleared, a request for 5 and 6 just raises B to 6.
        if (pfrom <= from && from <= pto + 1) {
          if (from + n - 1 > pto)
            SETARG_B(*previous, from + n - 1);
          return;
        }
      }
    }
  }
  luaK_codeABC(fs, OP_LOADNIL, from, from + n - 1, 0);
}

// Returns a list headed by the new JMP. The pending list is detached first, because emitting an
// instruction would otherwise patch it to this very JMP; joined to the list, those jumps go
// straight to the final target.
int luaK_jump(FuncState* fs) {
  int jpc = fs->jpc;  // pending jumps to here now go with this jump
  fs->jpc = NO_JUMP;
  int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
  luaK_concat(fs, &j, jpc);
  return j;
}

// The count is stored plus one, so LUA_MULTRET (-1) becomes 0, which stands for a variable number
// of values.
void luaK_ret(FuncState* fs, int first, int nret) {
  luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0);
}

// Emits the test directly followed by its JMP. getjumpcontrol depends on the two being adjacent.
static int condjump(FuncState* fs, OpCode op, int A, int B, int C) {
  luaK_codeABC(fs, op, A, B, C);
  return luaK_jump(fs);
}

static void fixjump(FuncState* fs, int pc, int dest) {
  Instruction* jmp = &fs->f->code[pc];
  // Offsets count from the instruction after the jump: from pc 10 to 15 the stored offset is 4.
  int offset = dest - (pc + 1);
  if (std::abs(offset) > MAXARG_sBx)
    luaX_syntaxerror(fs->ls, "control structure too long");
  SETARG_sBx(*jmp, offset);
}

// Recording the position as a jump target stops luaK_nil from merging across it.
int luaK_getlabel(FuncState* fs) {
  fs->lasttarget = fs->pc;
  return fs->pc;
}

// Unpatched jumps form a linked list through their own offset fields. The end is stored as the raw
// value NO_JUMP, so it has to be recognised before the offset is made absolute.
static int getjump(FuncState* fs, int pc) {
  int offset = GETARG_sBx(fs->f->code[pc]);
  return offset == NO_JUMP ? NO_JUMP : (pc + 1) + offset;
}

// Gives the test that governs the jump at pc, or the jump itself when no test precedes it.
static Instruction* getjumpcontrol(FuncState* fs, int pc) {
  Instruction* pi = &fs->f->code[pc];
  if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1))))
    return pi - 1;
  return pi;
}

// Whether some jump of the list needs a value (is not controlled by TESTSET).
static bool need_value(FuncState* fs, int list) {
  for (; list != NO_JUMP; list = getjump(fs, list)) {
    Instruction i = *getjumpcontrol(fs, list);
    if (GET_OPCODE(i) != OP_TESTSET)
      return true;
  }
  return false;
}

static bool patchtestreg(FuncState* fs, int node, int reg) {
  Instruction* i = getjumpcontrol(fs, node);
  if (GET_OPCODE(*i) != OP_TESTSET)
    return false;
  // The TESTSET gets reg as its destination. If no value is wanted, or the tested register already
  // is reg, a plain TEST does the job without a copy.
  if (reg != NO_REG && reg != GETARG_B(*i))
    SETARG_A(*i, reg);
  else
    *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
  return true;
}

static void removevalues(FuncState* fs, int list) {
  for (; list != NO_JUMP; list = getjump(fs, list))
    patchtestreg(fs, list, NO_REG);
}

// Resolves a list with two destinations: jumps whose TESTSET delivers a value go to vtarget, the
// others to dtarget. Callers with a single destination pass it twice.
static void patchlistaux(FuncState* fs, int list, int vtarget, int reg, int dtarget) {
  while (list != NO_JUMP) {
    // Read before patching, since fixjump overwrites the link with the real offset.
    int next = getjump(fs, list);
    if (patchtestreg(fs, list, reg))
      fixjump(fs, list, vtarget);
    else
      fixjump(fs, list, dtarget);
    list = next;
  }
}

// Run by luaK_code before it stores an instruction, which is when "here" becomes a definite
// address. The jumps bring no value, so their TESTSETs turn into TESTs.
static void dischargejpc(FuncState* fs) {
  patchlistaux(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
  fs->jpc = NO_JUMP;
}

void luaK_patchlist(FuncState* fs, int list, int target) {
  // No instruction exists at the current position yet, so the jumps are kept pending and a
  // following luaK_jump can still take them over.
  if (target == fs->pc)
    luaK_patchtohere(fs, list);
  else
    patchlistaux(fs, list, target, NO_REG, target);
}

void luaK_patchtohere(FuncState* fs, int list) {
  luaK_getlabel(fs);
  luaK_concat(fs, &fs->jpc, list);
}

// Appends list l2 to the end of *l1. Either may be NO_JUMP, the empty list.
void luaK_concat(FuncState* fs, int* l1, int l2) {
  if (l2 == NO_JUMP)
    return;
  if (*l1 == NO_JUMP) {
    *l1 = l2;
    return;
  }
  int list = *l1;
  int next;
  while ((next = getjump(fs, list)) != NO_JUMP)
    list = next;
  // Links and targets share one encoding, so patching the last jump to the head of l2 joins the
  // lists.
  fixjump(fs, list, l2);
}

// Raises the recorded stack size to the highest use so far without reserving anything.
void luaK_checkstack(FuncState* fs, int n) {
  int newstack = fs->freereg + n;
  if (newstack > fs->f->maxstacksize) {
    if (newstack >= MAXSTACK)
      luaX_syntaxerror(fs->ls, "function or expression too complex");
    fs->f->maxstacksize = static_cast<lu_byte>(newstack);
  }
}

void luaK_reserveregs(FuncState* fs, int n) {
  luaK_checkstack(fs, n);
  fs->freereg += n;
}

// Only temporaries are released; constants and active locals are left alone. Because this is a
// bare decrement, registers must be freed in the reverse order of their reservation.
static void freereg(FuncState* fs, int reg) {
  if (!ISK(reg) && reg >= fs->nactvar)
    fs->freereg--;
}

static void freeexp(FuncState* fs, expdesc* e) {
  if (e->k == VNONRELOC)
    freereg(fs, e->u.s.info);
}

// Returns the index of a constant, adding it if new. The table fs->h maps key k to that index, so
// equal constants share one slot; v is what is stored, and differs from k just for nil.
static int addk(FuncState* fs, TValue* k, TValue* v) {
  lua_State* L = fs->L;
  TValue* idx = luaH_set(L, fs->h, k);
  Proto* f = fs->f;
  if (ttisnumber(idx))
    return static_cast<int>(nvalue(idx));
  setnvalue(idx, fs->nk);
  int oldsize = f->sizek;
  luaM_growvector(L, f->k, fs->nk, f->sizek, MAXARG_Bx, "constant table overflow");
  // Slots gained by growing are set to nil so that the collector does not meet uninitialised
  // values.
  while (oldsize < f->sizek)
    setnilvalue(&f->k[oldsize++]);
  setobj(&f->k[fs->nk], v);
  // The prototype may already have been marked by the collector, so storing a new object in it has
  // to be reported.
  luaC_barrier(L, f, v);
  return fs->nk++;
}

int luaK_stringK(FuncState* fs, TString* s) {
  TValue o;
  setsvalue(&o, s);
  return addk(fs, &o, &o);
}

int luaK_numberK(FuncState* fs, lua_Number r) {
  TValue o;
  setnvalue(&o, r);
  return addk(fs, &o, &o);
}

static int boolK(FuncState* fs, int b) {
  TValue o;
  setbvalue(&o, b);
  return addk(fs, &o, &o);
}

static int nilK(FuncState* fs) {
  TValue k, v;
  setnilvalue(&v);
  sethvalue(&k, fs->h);  // nil cannot be a key: the table itself stands for it
  return addk(fs, &k, &v);
}

// Fixes how many results an open call or vararg delivers, again stored plus one. A vararg also
// needs its first target register, the next free one; a call's results start at its own base
// register.
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults) {
  if (e->k == VCALL) {
    SETARG_C(getcode(fs, e), nresults + 1);
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), nresults + 1);
    SETARG_A(getcode(fs, e), fs->freereg);
    luaK_reserveregs(fs, 1);
  }
}

void luaK_setoneret(FuncState* fs, expdesc* e) {
  if (e->k == VCALL) {
    e->k = VNONRELOC;
    // A call's result has a fixed place, the A register of the instruction. A vararg's target is
    // still open, so it becomes relocatable; its operand 2 means one value.
    e->u.s.info = GETARG_A(getcode(fs, e));
  } else if (e->k == VVARARG) {
    SETARG_B(getcode(fs, e), 2);
    e->k = VRELOCABLE;
  }
}

// Turns a variable reference into a value. Reads are emitted with A = 0 as a placeholder, which
// discharge2reg fills in once the destination is known.
void luaK_dischargevars(FuncState* fs, expdesc* e) {
  switch (e->k) {
    case VLOCAL:
      e->k = VNONRELOC;
      break;
    case VUPVAL:
      e->u.s.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.s.info, 0);
      e->k = VRELOCABLE;
      break;
    case VGLOBAL:
      e->u.s.info = luaK_codeABx(fs, OP_GETGLOBAL, 0, static_cast<unsigned>(e->u.s.info));
      e->k = VRELOCABLE;
      break;
    case VINDEXED:
      // The key is released before the table, the reverse of the order in which they took
      // registers.
      freereg(fs, e->u.s.aux);
      freereg(fs, e->u.s.info);
      e->u.s.info = luaK_codeABC(fs, OP_GETTABLE, 0, e->u.s.info, e->u.s.aux);
      e->k = VRELOCABLE;
      break;
    case VVARARG:
    case VCALL:
      luaK_setoneret(fs, e);
      break;
    default:
      break;
  }
}

// Emits a LOADBOOL that can be jumped to; a nonzero jump operand makes it skip the next
// instruction.
static int code_label(FuncState* fs, int A, int b, int jump) {
  luaK_getlabel(fs);
  return luaK_codeABC(fs, OP_LOADBOOL, A, b, jump);
}

static void discharge2reg(FuncState* fs, expdesc* e, int reg) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
      luaK_nil(fs, reg, 1);
      break;
    case VFALSE:
    case VTRUE:
      luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0);
      break;
    case VK:
      luaK_codeABx(fs, OP_LOADK, reg, static_cast<unsigned>(e->u.s.info));
      break;
    case VKNUM:
      luaK_codeABx(fs, OP_LOADK, reg, static_cast<unsigned>(luaK_numberK(fs, e->u.nval)));
      break;
    case VRELOCABLE: {
      Instruction& pc = getcode(fs, e);
      // The instruction was emitted without a destination and receives it now, which saves a MOVE.
      SETARG_A(pc, reg);
      break;
    }
    case VNONRELOC:
      if (reg != e->u.s.info)
        luaK_codeABC(fs, OP_MOVE, reg, e->u.s.info, 0);
      break;
    default:
      return;  // VVOID or VJMP: nothing to do
  }
  e->u.s.info = reg;
  e->k = VNONRELOC;
}

static void discharge2anyreg(FuncState* fs, expdesc* e) {
  if (e->k != VNONRELOC) {
    luaK_reserveregs(fs, 1);
    discharge2reg(fs, e, fs->freereg - 1);
  }
}

// Puts the final value into reg, including what arrives through the jump lists. A comparison such
// as a < b becomes the test, a JMP to the second load, a LOADBOOL false that skips one
// instruction, and a LOADBOOL true.
static void exp2reg(FuncState* fs, expdesc* e, int reg) {
  discharge2reg(fs, e, reg);
  // A comparison's own jump is taken when it holds, so it joins the true exits.
  if (e->k == VJMP)
    luaK_concat(fs, &e->t, e->u.s.info);
  if (hasjumps(e)) {
    int p_f = NO_JUMP, p_t = NO_JUMP;
    if (need_value(fs, e->t) || need_value(fs, e->f)) {
      // An ordinary value must jump over the two loads. After a comparison, falling through means
      // false and should run into the first load, so no jump is needed.
      int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
      p_f = code_label(fs, reg, 0, 1);
      p_t = code_label(fs, reg, 1, 0);
      luaK_patchtohere(fs, fj);
    }
    int final = luaK_getlabel(fs);
    // Exits that carry a value in a TESTSET go past the loads; the rest go to the load of false or
    // true.
    patchlistaux(fs, e->f, final, reg, p_f);
    patchlistaux(fs, e->t, final, reg, p_t);
  }
  e->f = e->t = NO_JUMP;
  e->u.s.info = reg;
  e->k = VNONRELOC;
}

void luaK_exp2nextreg(FuncState* fs, expdesc* e) {
  luaK_dischargevars(fs, e);
  // Releasing the operand first lets the result reuse the same register.
  freeexp(fs, e);
  luaK_reserveregs(fs, 1);
  exp2reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState* fs, expdesc* e) {
  luaK_dischargevars(fs, e);
  if (e->k == VNONRELOC) {
    if (!hasjumps(e))
      return e->u.s.info;
    // An active local's register is not used for this, as merging the jump values there would
    // overwrite the variable; the value goes to a new register instead.
    if (e->u.s.info >= fs->nactvar) {  // a temporary can take the result
      exp2reg(fs, e, e->u.s.info);
      return e->u.s.info;
    }
  }
  luaK_exp2nextreg(fs, e);
  return e->u.s.info;
}

void luaK_exp2val(FuncState* fs, expdesc* e) {
  if (hasjumps(e))
    luaK_exp2anyreg(fs, e);
  else
    luaK_dischargevars(fs, e);
}

// Produces an operand that is either a register or a marked constant index. Constants beyond
// MAXINDEXRK do not fit the operand and are loaded into a register.
int luaK_exp2RK(FuncState* fs, expdesc* e) {
  luaK_exp2val(fs, e);
  switch (e->k) {
    case VKNUM:
    case VTRUE:
    case VFALSE:
    case VNIL:
      if (fs->nk <= MAXINDEXRK) {
        e->u.s.info = (e->k == VNIL)    ? nilK(fs)
                      : (e->k == VKNUM) ? luaK_numberK(fs, e->u.nval)
                                        : boolK(fs, e->k == VTRUE);
        e->k = VK;
        return RKASK(e->u.s.info);
      }
      break;
    case VK:
      if (e->u.s.info <= MAXINDEXRK)
        return RKASK(e->u.s.info);
      break;
    default:
      break;
  }
  return luaK_exp2anyreg(fs, e);
}

void luaK_storevar(FuncState* fs, expdesc* var, expdesc* ex) {
  switch (var->k) {
    case VLOCAL:
      // Releasing the expression first and evaluating it straight into the local's register avoids
      // a temporary and a MOVE. The early return keeps it from being freed twice.
      freeexp(fs, ex);
      exp2reg(fs, ex, var->u.s.info);
      return;
    case VUPVAL: {
      int e = luaK_exp2anyreg(fs, ex);
      luaK_codeABC(fs, OP_SETUPVAL, e, var->u.s.info, 0);
      break;
    }
    case VGLOBAL: {
      int e = luaK_exp2anyreg(fs, ex);
      luaK_codeABx(fs, OP_SETGLOBAL, e, static_cast<unsigned>(var->u.s.info));
      break;
    }
    case VINDEXED: {
      int e = luaK_exp2RK(fs, ex);
      luaK_codeABC(fs, OP_SETTABLE, var->u.s.info, var->u.s.aux, e);
      break;
    }
    default:
      break;
  }
  freeexp(fs, ex);
}

void luaK_self(FuncState* fs, expdesc* e, expdesc* key) {
  luaK_exp2anyreg(fs, e);
  // The object's register is released before the two new ones are taken, so the function may
  // occupy the same place, with the object itself in the next register.
  freeexp(fs, e);
  int func = fs->freereg;
  luaK_reserveregs(fs, 2);
  luaK_codeABC(fs, OP_SELF, func, e->u.s.info, luaK_exp2RK(fs, key));
  freeexp(fs, key);
  e->u.s.info = func;
  e->k = VNONRELOC;
}

static void invertjump(FuncState* fs, expdesc* e) {
  Instruction* pc = getjumpcontrol(fs, e->u.s.info);
  // Flipping A reverses the outcome on which the comparison jumps.
  SETARG_A(*pc, !(GETARG_A(*pc)));
}

// Emits a jump taken when the truth of e equals cond. The TESTSET has no destination yet;
// patchtestreg supplies one or reduces it to a TEST.
static int jumponcond(FuncState* fs, expdesc* e, int cond) {
  if (e->k == VRELOCABLE) {
    Instruction ie = getcode(fs, e);
    if (GET_OPCODE(ie) == OP_NOT) {
      fs->pc--;  // drop the NOT and test its operand the other way
      return condjump(fs, OP_TEST, GETARG_B(ie), 0, !cond);
    }
  }
  discharge2anyreg(fs, e);
  freeexp(fs, e);
  return condjump(fs, OP_TESTSET, NO_REG, e->u.s.info, cond);
}

// Whether a constant condition may become one unconditional JMP. Not when it
// carries jump lists of its own, nor when jumps are pending to here: luaK_jump
// would take those along into the condition's list, and a TESTSET among them
// would later store its tested operand as the value of the whole expression.
static bool constant_jumps(const FuncState* fs, const expdesc* e) {
  return !hasjumps(e) && fs->jpc == NO_JUMP;
}

// Makes control continue here when e is true. The exit for false joins e->f, while jumps in e->t
// are resolved to the current position. Constants that are true need no jump.
void luaK_goiftrue(FuncState* fs, expdesc* e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VK:
    case VKNUM:
    case VTRUE:
      pc = NO_JUMP;
      break;
    case VFALSE:
      pc = constant_jumps(fs, e) ? luaK_jump(fs) : jumponcond(fs, e, 0);
      break;
    case VJMP:
      // The comparison jumps when it holds; inverted, it jumps when it fails and falls through
      // when true.
      invertjump(fs, e);
      pc = e->u.s.info;
      break;
    default:
      pc = jumponcond(fs, e, 0);
      break;
  }
  luaK_concat(fs, &e->f, pc);
  luaK_patchtohere(fs, e->t);
  e->t = NO_JUMP;
}

// Mirror of luaK_goiftrue: control continues when e is false. A comparison already jumps when
// true, so it is used without inversion.
static void luaK_goiffalse(FuncState* fs, expdesc* e) {
  int pc;
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
    case VFALSE:
      pc = NO_JUMP;
      break;
    case VTRUE:
      pc = constant_jumps(fs, e) ? luaK_jump(fs) : jumponcond(fs, e, 1);
      break;
    case VJMP:
      pc = e->u.s.info;
      break;
    default:
      pc = jumponcond(fs, e, 1);
      break;
  }
  luaK_concat(fs, &e->t, pc);
  luaK_patchtohere(fs, e->f);
  e->f = NO_JUMP;
}

static void codenot(FuncState* fs, expdesc* e) {
  luaK_dischargevars(fs, e);
  switch (e->k) {
    case VNIL:
    case VFALSE:
      e->k = VTRUE;
      break;
    case VK:
    case VKNUM:
    case VTRUE:
      e->k = VFALSE;
      break;
    case VJMP:
      invertjump(fs, e);
      break;
    case VRELOCABLE:
    case VNONRELOC: {
      discharge2anyreg(fs, e);
      freeexp(fs, e);
      e->u.s.info = luaK_codeABC(fs, OP_NOT, 0, e->u.s.info, 0);
      e->k = VRELOCABLE;
      break;
    }
    default:
      break;
  }
  // Negation exchanges the two exits. Their TESTSETs must then stop delivering values, because the
  // result of "not" is a boolean and not the tested operand.
  int temp = e->f;
  e->f = e->t;
  e->t = temp;
  removevalues(fs, e->f);
  removevalues(fs, e->t);
}

// Emits no access yet: table register and key operand are only recorded, so the same description
// can serve a later read or a store.
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k) {
  t->u.s.aux = luaK_exp2RK(fs, k);
  t->k = VINDEXED;
}

// The one place where numbers become 32-bit operands at compile time; the VM
// uses the same helpers, so folding and run time agree.
static bool constfolding(OpCode op, expdesc* e1, expdesc* e2) {
  if (!isnumeral(e1) || !isnumeral(e2))
    return false;
  lua_Number v1 = e1->u.nval, v2 = e2->u.nval, r;
  switch (op) {
    case OP_ADD:
      r = v1 + v2;
      break;
    case OP_SUB:
      r = v1 - v2;
      break;
    case OP_MUL:
      r = v1 * v2;
      break;
    case OP_DIV:
      // Division by a zero constant is left to run time.
      if (v2 == 0)
        return false;
      r = v1 / v2;
      break;
    case OP_MOD:
      if (v2 == 0)
        return false;
      // Rounding down gives the result the sign of the divisor: -5 % 3 is -5 + 2 * 3 = 1.
      r = v1 - std::floor(v1 / v2) * v2;
      break;
    case OP_INTDIV:
      if (v2 == 0)
        return false;
      r = std::floor(v1 / v2);
      break;
    case OP_POW:
      r = std::pow(v1, v2);
      break;
    case OP_UNM:
      r = -v1;
      break;
    case OP_BOR:
      r = luaO_num2bits(v1) | luaO_num2bits(v2);
      break;
    case OP_BAND:
      r = luaO_num2bits(v1) & luaO_num2bits(v2);
      break;
    case OP_BXOR:
      r = luaO_num2bits(v1) ^ luaO_num2bits(v2);
      break;
    case OP_BLSHFT:
      r = static_cast<uint32_t>(luaO_num2bits(v1) << (luaO_num2bits(v2) & 31));
      break;
    case OP_BRSHFT:
      r = static_cast<int32_t>(luaO_num2bits(v1)) >> (luaO_num2bits(v2) & 31);
      break;
    case OP_BNOT:
      r = static_cast<uint32_t>(~luaO_num2bits(v1));
      break;
    case OP_LEN:
      return false;
    default:
      return false;
  }
  // NaN cannot be a key in the constant table that addk uses, so such an operation is emitted as
  // code.
  if (std::isnan(r))
    return false;
  e1->u.nval = r;
  return true;
}

static void codearith(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2) {
  if (constfolding(op, e1, e2))
    return;
  // Unary operators get a zero second operand instead of a real one.
  int o2 = (op != OP_UNM && op != OP_LEN && op != OP_BNOT) ? luaK_exp2RK(fs, e2) : 0;
  int o1 = luaK_exp2RK(fs, e1);
  // The operand in the higher register is released first, as freereg requires.
  if (o1 > o2) {
    freeexp(fs, e1);
    freeexp(fs, e2);
  } else {
    freeexp(fs, e2);
    freeexp(fs, e1);
  }
  e1->u.s.info = luaK_codeABC(fs, op, 0, o1, o2);
  e1->k = VRELOCABLE;
}

static void codecomp(FuncState* fs, OpCode op, int cond, expdesc* e1, expdesc* e2) {
  int o1 = luaK_exp2RK(fs, e1);
  int o2 = luaK_exp2RK(fs, e2);
  freeexp(fs, e2);
  freeexp(fs, e1);
  // a > b is emitted as b < a with the condition set to 1. Inequality keeps cond 0 and its operand
  // order, since it is OP_EQ with the outcome reversed.
  if (cond == 0 && op != OP_EQ) {  // '>' and '>=' swap their operands
    int temp = o1;
    o1 = o2;
    o2 = temp;
    cond = 1;
  }
  e1->u.s.info = condjump(fs, op, cond, o1, o2);
  e1->k = VJMP;
}

// The dummy numeral e2 satisfies constfolding's demand for two numerals, so that a unary operator
// on a constant can be folded.
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* e) {
  expdesc e2;
  e2.t = e2.f = NO_JUMP;
  e2.k = VKNUM;
  e2.u.nval = 0;
  switch (op) {
    case OPR_MINUS:
      if (!isnumeral(e))
        luaK_exp2anyreg(fs, e);
      codearith(fs, OP_UNM, e, &e2);
      break;
    case OPR_BNOT:
      if (!isnumeral(e))
        luaK_exp2anyreg(fs, e);
      codearith(fs, OP_BNOT, e, &e2);
      break;
    case OPR_NOT:
      codenot(fs, e);
      break;
    case OPR_LEN:
      luaK_exp2anyreg(fs, e);
      codearith(fs, OP_LEN, e, &e2);
      break;
    default:
      break;
  }
}

// Runs after the left operand and before the right one, so the left value, or the jump that skips
// the right side, is fixed before more code follows.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v) {
  switch (op) {
    case OPR_AND:
      luaK_goiftrue(fs, v);
      break;
    case OPR_OR:
      luaK_goiffalse(fs, v);
      break;
    case OPR_CONCAT:
      // OP_CONCAT works on a run of consecutive registers, so the operand must take the next one.
      luaK_exp2nextreg(fs, v);
      break;
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD:
    case OPR_POW:
      // A numeral is left as it is, because luaK_exp2RK would turn it into a constant index that
      // constfolding does not accept.
      if (!isnumeral(v))
        luaK_exp2RK(fs, v);
      break;
    default:
      luaK_exp2RK(fs, v);
      break;
  }
}

void luaK_posfix(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2) {
  switch (op) {
    case OPR_AND:
      luaK_dischargevars(fs, e2);
      // The false exits of both sides are joined. The true list of e1 was already emptied by
      // luaK_goiftrue, so e2 can replace e1 entirely.
      luaK_concat(fs, &e2->f, e1->f);
      *e1 = *e2;
      break;
    case OPR_OR:
      luaK_dischargevars(fs, e2);
      luaK_concat(fs, &e2->t, e1->t);
      *e1 = *e2;
      break;
    case OPR_CONCAT:
      luaK_exp2val(fs, e2);
      // Extends the right side's concatenation instead of nesting: with a, b and c in registers 3,
      // 4 and 5, the instruction for 4 to 5 is widened to start at 3.
      if (e2->k == VRELOCABLE && GET_OPCODE(getcode(fs, e2)) == OP_CONCAT) {
        freeexp(fs, e1);
        SETARG_B(getcode(fs, e2), e1->u.s.info);
        e1->k = VRELOCABLE;
        e1->u.s.info = e2->u.s.info;
      } else {
        luaK_exp2nextreg(fs, e2);
        codearith(fs, OP_CONCAT, e1, e2);
      }
      break;
    case OPR_ADD:
      codearith(fs, OP_ADD, e1, e2);
      break;
    case OPR_SUB:
      codearith(fs, OP_SUB, e1, e2);
      break;
    case OPR_MUL:
      codearith(fs, OP_MUL, e1, e2);
      break;
    case OPR_DIV:
      codearith(fs, OP_DIV, e1, e2);
      break;
    case OPR_MOD:
      codearith(fs, OP_MOD, e1, e2);
      break;
    case OPR_POW:
      codearith(fs, OP_POW, e1, e2);
      break;
    case OPR_BOR:
      codearith(fs, OP_BOR, e1, e2);
      break;
    case OPR_BAND:
      codearith(fs, OP_BAND, e1, e2);
      break;
    case OPR_BXOR:
      codearith(fs, OP_BXOR, e1, e2);
      break;
    case OPR_SHL:
      codearith(fs, OP_BLSHFT, e1, e2);
      break;
    case OPR_SHR:
      codearith(fs, OP_BRSHFT, e1, e2);
      break;
    case OPR_INTDIV:
      codearith(fs, OP_INTDIV, e1, e2);
      break;
    case OPR_EQ:
      codecomp(fs, OP_EQ, 1, e1, e2);
      break;
    case OPR_NE:
      codecomp(fs, OP_EQ, 0, e1, e2);
      break;
    case OPR_LT:
      codecomp(fs, OP_LT, 1, e1, e2);
      break;
    case OPR_LE:
      codecomp(fs, OP_LE, 1, e1, e2);
      break;
    case OPR_GT:
      codecomp(fs, OP_LT, 0, e1, e2);
      break;
    case OPR_GE:
      codecomp(fs, OP_LE, 0, e1, e2);
      break;
    default:
      break;
  }
}

void luaK_fixline(FuncState* fs, int line) {
  // pc points past the last instruction, so this corrects the line of the one just emitted.
  fs->f->lineinfo[fs->pc - 1] = line;
}

// Appends one instruction and returns its index. Pending jumps are patched first, as they target
// the slot being filled; code and lineinfo grow together under the same index.
int luaK_code(FuncState* fs, Instruction i, int line) {
  Proto* f = fs->f;
  dischargejpc(fs);
  luaM_growvector(fs->L, f->code, fs->pc, f->sizecode, MAX_INT, "code size overflow");
  f->code[fs->pc] = i;
  luaM_growvector(fs->L, f->lineinfo, fs->pc, f->sizelineinfo, MAX_INT, "code size overflow");
  f->lineinfo[fs->pc] = line;
  fs->lastret = GET_OPCODE(i) == OP_RETURN;
  return fs->pc++;
}

int luaK_codeABC(FuncState* fs, OpCode o, int a, int b, int c) {
  return luaK_code(fs, CREATE_ABC(o, a, b, c), fs->ls->lastline);
}

int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned int bc) {
  return luaK_code(fs, CREATE_ABx(o, a, static_cast<int>(bc)), fs->ls->lastline);
}

void luaK_setlist(FuncState* fs, int base, int nelems, int tostore) {
  // Number of the batch being stored, from 1. With 50 fields per flush, 120 elements give 119 / 50
  // + 1 = 3.
  int c = (nelems - 1) / LFIELDS_PER_FLUSH + 1;
  int b = (tostore == LUA_MULTRET) ? 0 : tostore;
  if (c <= MAXARG_C) {
    luaK_codeABC(fs, OP_SETLIST, base, b, c);
  } else {
    // A batch number too large for C is written as a raw word after the instruction, and C = 0
    // announces it. That word is data and not an opcode.
    luaK_codeABC(fs, OP_SETLIST, base, b, 0);
    luaK_code(fs, static_cast<Instruction>(c), fs->ls->lastline);
  }
  // The stored elements no longer need their registers; just the table at base stays reserved.
  fs->freereg = base + 1;
}

}  // namespace lua_engine
