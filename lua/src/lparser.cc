// Parser: one pass from tokens to prototypes, driving the code generator.
#include <cstring>

#include "llex.h"

namespace lua_engine {

// Compiles tokens into function prototypes in a single pass: recursive-descent functions read from
// the shared LexState and emit code for ls->fs, the function being compiled, without building a
// syntax tree. luaY_parser opens the main function and runs chunk, which calls statement until the
// block ends; expressions travel between functions as expdesc values, so that their final place
// can be chosen late. Nested functions are linked through prev and open blocks through fs->bl,
// both kept on the C++ stack. Jumps whose target is not yet known are kept in lists and patched
// later.
struct BlockCnt {
  BlockCnt* previous;
  // Pending break jumps, which leaveblock patches to the code after the block.
  int breaklist;
  // Number of locals active on entry; registers from this number up belong to the block.
  lu_byte nactvar;
  // Set by markupval when an inner function captures a local of this block, so that leaving it
  // must emit OP_CLOSE.
  lu_byte upval;
  lu_byte isbreakable;
};

static void chunk(LexState* ls);
static void expr(LexState* ls, expdesc* v);

// i is the position among the active locals, which is also the local's register; actvar maps it to
// the debug entry in locvars.
static inline LocVar& getlocvar(FuncState* fs, int i) {
  return fs->f->locvars[fs->actvar[i]];
}

// Makes the string of the current token again, so that it is held by the function ls->fs now
// names.
static void anchor_token(LexState* ls) {
  if (ls->t.token == TK_NAME || ls->t.token == TK_STRING) {
    TString* ts = ls->t.seminfo.ts;
    luaX_newstring(ls, ts->data(), ts->len);
  }
}

[[noreturn]] static void error_expected(LexState* ls, int token) {
  luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected", luaX_token2str(ls, token)));
}

// A linedefined of 0 stands for the main function, since body sets a real line for the others.
[[noreturn]] static void errorlimit(FuncState* fs, int limit, const char* what) {
  const char* msg = (fs->f->linedefined == 0)
                        ? luaO_pushfstring(fs->L, "main function has more than %d %s", limit, what)
                        : luaO_pushfstring(fs->L, "function at line %d has more than %d %s",
                                           fs->f->linedefined, limit, what);
  luaX_lexerror(fs->ls, msg, 0);
}

static inline void luaY_checklimit(FuncState* fs, int v, int l, const char* m) {
  if (v > l)
    errorlimit(fs, l, m);
}

static bool testnext(LexState* ls, int c) {
  if (ls->t.token == c) {
    luaX_next(ls);
    return true;
  }
  return false;
}

static void check(LexState* ls, int c) {
  if (ls->t.token != c)
    error_expected(ls, c);
}

static void checknext(LexState* ls, int c) {
  check(ls, c);
  luaX_next(ls);
}

static inline void check_condition(LexState* ls, bool c, const char* msg) {
  if (!c)
    luaX_syntaxerror(ls, msg);
}

// The opening token and its line are named only when they are not on the current line.
static void check_match(LexState* ls, int what, int who, int where) {
  if (!testnext(ls, what)) {
    if (where == ls->linenumber) {
      error_expected(ls, what);
    } else {
      luaX_syntaxerror(ls,
                       luaO_pushfstring(ls->L, "'%s' expected (to close '%s' at line %d)",
                                        luaX_token2str(ls, what), luaX_token2str(ls, who), where));
    }
  }
}

static TString* str_checkname(LexState* ls) {
  check(ls, TK_NAME);
  // The string is taken first because luaX_next overwrites the token.
  TString* ts = ls->t.seminfo.ts;
  luaX_next(ls);
  return ts;
}

static void init_exp(expdesc* e, expkind k, int i) {
  e->f = e->t = NO_JUMP;
  e->k = k;
  e->u.s.info = i;
}

static void codestring(LexState* ls, expdesc* e, TString* s) {
  init_exp(e, VK, luaK_stringK(ls->fs, s));
}

static void checkname(LexState* ls, expdesc* e) {
  codestring(ls, e, str_checkname(ls));
}

// Adds a debug entry and returns its index. Entries stay after their scope ends, so nlocvars only
// grows while nactvar rises and falls.
static int registerlocalvar(LexState* ls, TString* varname) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int oldsize = f->sizelocvars;
  luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, SHRT_MAX,
                  "too many local variables");
  // Fresh slots are cleared at once, since the collector may walk the array before they are
  // filled.
  while (oldsize < f->sizelocvars)
    f->locvars[oldsize++].varname = nullptr;
  f->locvars[fs->nlocvars].varname = varname;
  luaC_objbarrier(ls->L, f, varname);
  return fs->nlocvars++;
}

// Records a name without making it visible: searchvar looks below nactvar, which adjustlocalvars
// raises later. n is the position among the waiting names, so a list of three uses 0, 1 and 2.
static void new_localvar(LexState* ls, TString* name, int n) {
  FuncState* fs = ls->fs;
  luaY_checklimit(fs, fs->nactvar + n + 1, LUAI_MAXVARS, "local variables");
  fs->actvar[fs->nactvar + n] = static_cast<unsigned short>(registerlocalvar(ls, name));
}

static void new_localvarliteral(LexState* ls, const char* v, int n) {
  new_localvar(ls, luaX_newstring(ls, v, std::strlen(v)), n);
}

// Activates the waiting names. With nactvar 3 and nvars 2, nactvar becomes 5 and locals 3 and 4
// start at the current pc.
static void adjustlocalvars(LexState* ls, int nvars) {
  FuncState* fs = ls->fs;
  fs->nactvar = static_cast<lu_byte>(fs->nactvar + nvars);
  for (; nvars; nvars--)
    getlocvar(fs, fs->nactvar - nvars).startpc = fs->pc;
}

static void removevars(LexState* ls, int tolevel) {
  FuncState* fs = ls->fs;
  while (fs->nactvar > tolevel)
    getlocvar(fs, --fs->nactvar).endpc = fs->pc;
}

// Reuses an entry whose kind and index match, so a variable used many times takes one slot. The
// name is not compared, because two different variables can share it.
static int indexupvalue(FuncState* fs, TString* name, expdesc* v) {
  Proto* f = fs->f;
  int oldsize = f->sizeupvalues;
  for (int i = 0; i < f->nups; i++) {
    if (fs->upvalues[i].k == v->k && fs->upvalues[i].info == v->u.s.info)
      return i;
  }
  luaY_checklimit(fs, f->nups + 1, LUAI_MAXUPVALUES, "upvalues");
  luaM_growvector(fs->L, f->upvalues, f->nups, f->sizeupvalues, MAX_INT, "");
  while (oldsize < f->sizeupvalues)
    f->upvalues[oldsize++] = nullptr;
  f->upvalues[f->nups] = name;
  luaC_objbarrier(fs->L, f, name);
  fs->upvalues[f->nups].k = static_cast<lu_byte>(v->k);
  fs->upvalues[f->nups].info = static_cast<lu_byte>(v->u.s.info);
  return f->nups++;
}

// Runs from the newest local down, so an inner declaration hides an outer one. Comparing pointers
// is enough because Lua interns these strings.
static int searchvar(FuncState* fs, TString* n) {
  for (int i = fs->nactvar - 1; i >= 0; i--) {
    if (n == getlocvar(fs, i).varname)
      return i;
  }
  return -1;
}

// Finds the block that declared the local, the innermost one with nactvar at or below level. For
// level 3, blocks entered with 5 or 4 active locals are skipped and one entered with 2 is marked.
// No block is found for a local of the function body itself.
static void markupval(FuncState* fs, int level) {
  BlockCnt* bl = fs->bl;
  while (bl && bl->nactvar > level)
    bl = bl->previous;
  if (bl)
    bl->upval = 1;
}

// Resolves a name from the innermost function outwards. If x is local to A and used in C, which
// sits in B inside A, then A reports VLOCAL, B records an upvalue of kind VLOCAL, and C records
// one of kind VUPVAL that indexes B's list. base is 1 only for the function that uses the name, so
// a local is marked as captured only when the search came from an inner function. A global adds no
// upvalue on the way.
static expkind singlevaraux(FuncState* fs, TString* n, expdesc* var, int base) {
  if (fs == nullptr) {
    init_exp(var, VGLOBAL, NO_REG);
    return VGLOBAL;
  }
  int v = searchvar(fs, n);
  if (v >= 0) {
    init_exp(var, VLOCAL, v);
    if (!base)
      markupval(fs, v);  // captured by an inner function
    return VLOCAL;
  }
  if (singlevaraux(fs->prev, n, var, 0) == VGLOBAL)
    return VGLOBAL;
  var->u.s.info = indexupvalue(fs, n, var);
  var->k = VUPVAL;
  return VUPVAL;
}

static void singlevar(LexState* ls, expdesc* var) {
  TString* varname = str_checkname(ls);
  FuncState* fs = ls->fs;
  // For a global, info changes from NO_REG to the constant index of its name.
  if (singlevaraux(fs, varname, var, 1) == VGLOBAL)
    var->u.s.info = luaK_stringK(fs, varname);
}

// Matches the number of values to nvars. With three targets and one call, extra is 2 and then 3:
// the call is asked for three results, and two registers are reserved beyond the one it already
// holds. With three targets and the single value 1, the other two registers get nil. Surplus
// values are not removed here.
static void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e) {
  FuncState* fs = ls->fs;
  int extra = nvars - nexps;
  if (hasmultret(e->k)) {
    extra++;  // the call itself provides one
    if (extra < 0)
      extra = 0;
    luaK_setreturns(fs, e, extra);
    if (extra > 1)
      luaK_reserveregs(fs, extra - 1);
  } else {
    if (e->k != VVOID)
      luaK_exp2nextreg(fs, e);
    if (extra > 0) {
      int reg = fs->freereg;
      luaK_reserveregs(fs, extra);
      luaK_nil(fs, reg, extra);
    }
  }
}

// Counts the nesting of chunk and subexpr, so that deeply nested source ends in an error rather
// than exhausting the C++ stack. Each normal exit must be paired with leavelevel.
static void enterlevel(LexState* ls) {
  if (++ls->L->nCcalls > LUAI_MAXCCALLS)
    luaX_lexerror(ls, "chunk has too many syntax levels", 0);
}

static inline void leavelevel(LexState* ls) {
  ls->L->nCcalls--;
}

// bl lives in the caller's frame, so leaveblock must unlink it before that caller returns.
static void enterblock(FuncState* fs, BlockCnt* bl, lu_byte isbreakable) {
  bl->breaklist = NO_JUMP;
  bl->isbreakable = isbreakable;
  bl->nactvar = fs->nactvar;
  bl->upval = 0;
  bl->previous = fs->bl;
  fs->bl = bl;
}

static void leaveblock(FuncState* fs) {
  BlockCnt* bl = fs->bl;
  fs->bl = bl->previous;
  removevars(fs->ls, bl->nactvar);
  // Emitted before the breaks are patched, so a break lands after it; breakstat emits its own
  // OP_CLOSE when one is needed.
  if (bl->upval)
    luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
  fs->freereg = fs->nactvar;
  luaK_patchtohere(fs, bl->breaklist);
  fs->lastret = 0;  // code after a block always needs its own return
}

// Stores the finished prototype in the enclosing function and emits OP_CLOSURE followed by one
// pseudo-instruction per upvalue. OP_MOVE captures a register of the enclosing function, and
// OP_GETUPVAL passes on one of its upvalues. They must follow directly and in upvalue order.
static void pushclosure(LexState* ls, FuncState* func, expdesc* v) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int oldsize = f->sizep;
  luaM_growvector(ls->L, f->p, fs->np, f->sizep, MAXARG_Bx, "constant table overflow");
  while (oldsize < f->sizep)
    f->p[oldsize++] = nullptr;
  f->p[fs->np++] = func->f;
  luaC_objbarrier(ls->L, f, func->f);
  init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, static_cast<unsigned>(fs->np - 1)));
  for (int i = 0; i < func->f->nups; i++) {
    OpCode o = (func->upvalues[i].k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
    luaK_codeABC(fs, o, 0, func->upvalues[i].info, 0);
  }
}

// Makes fs the current function and links it to the enclosing one. It leaves two values on the Lua
// stack, which close_func pops.
static void open_func(LexState* ls, FuncState* fs) {
  lua_State* L = ls->L;
  Proto* f = luaF_newproto(L);
  fs->f = f;
  fs->prev = ls->fs;
  fs->ls = ls;
  fs->L = L;
  ls->fs = fs;
  fs->pc = 0;
  fs->lasttarget = -1;
  fs->jpc = NO_JUMP;
  fs->freereg = 0;
  fs->nk = 0;
  fs->np = 0;
  fs->nlocvars = 0;
  fs->nactvar = 0;
  fs->bl = nullptr;
  fs->lastret = 0;
  f->source = ls->source;
  f->maxstacksize = 2;  // registers 0 and 1 are always valid
  fs->h = luaH_new(L, 0, 0);
  // Anchor the prototype and the constant table on the stack while compiling.
  sethvalue(L->top, fs->h);
  incr_top(L);
  setptvalue(L->top, f);
  incr_top(L);
}

static void close_func(LexState* ls) {
  lua_State* L = ls->L;
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  removevars(ls, 0);
  if (!fs->lastret)
    luaK_ret(fs, 0, 0);
  // The arrays grow with spare room; from here on they are cut to the used length, so the size
  // fields become exact counts.
  luaM_reallocvector(L, f->code, f->sizecode, fs->pc);
  f->sizecode = fs->pc;
  luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc);
  f->sizelineinfo = fs->pc;
  luaM_reallocvector(L, f->k, f->sizek, fs->nk);
  f->sizek = fs->nk;
  luaM_reallocvector(L, f->p, f->sizep, fs->np);
  f->sizep = fs->np;
  luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars);
  f->sizelocvars = fs->nlocvars;
  luaM_reallocvector(L, f->upvalues, f->sizeupvalues, f->nups);
  f->sizeupvalues = f->nups;
  ls->fs = fs->prev;
  // The current token was read while the closed function was current, so its string is made again
  // for the enclosing one. This has to come after ls->fs is switched and before the stack is
  // popped.
  if (ls->fs)
    anchor_token(ls);
  L->top -= 2;
}

Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, const char* name) {
  LexState lexstate;
  FuncState funcstate;
  lexstate.buff = buff;
  // The reader may run scripts (and so the collector) from the first
  // character on: keep the source name on the stack until the end.
  TString* source = luaS_new(L, name);
  setsvalue(L->top, source);
  incr_top(L);
  // The order matters: open_func reads L, fs and source from lexstate, and reading a string or
  // name token needs a current function to hold it.
  luaX_setinput(L, &lexstate, z, source);
  open_func(&lexstate, &funcstate);
  funcstate.f->is_vararg = VARARG_ISVARARG;
  luaX_next(&lexstate);
  chunk(&lexstate);
  // chunk stops at any token that can end a block, so a stray 'end' is caught here.
  check(&lexstate, TK_EOS);
  close_func(&lexstate);
  L->top--;
  // The prototype is no longer on the stack, so the caller must keep it reachable for the
  // collector.
  return funcstate.f;
}

// ---- rules for expressions -----------------------------------------------------

static void field(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  expdesc key;
  luaK_exp2anyreg(fs, v);
  luaX_next(ls);  // skip the dot or colon
  checkname(ls, &key);
  luaK_indexed(fs, v, &key);
}

static void yindex(LexState* ls, expdesc* v) {
  luaX_next(ls);  // skip '['
  expr(ls, v);
  luaK_exp2val(ls->fs, v);
  checknext(ls, ']');
}

// State of one table constructor. v holds the latest list item uncoded, because only the next
// token shows whether it is the last and may yield many values. nh counts keyed fields, na list
// items, and tostore the list items not yet written to the table.
struct ConsControl {
  expdesc v;
  expdesc* t;
  int nh;
  int na;
  int tostore;
};

static void recfield(LexState* ls, ConsControl* cc) {
  FuncState* fs = ls->fs;
  int reg = ls->fs->freereg;
  expdesc key, val;
  if (ls->t.token == TK_NAME) {
    luaY_checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
    checkname(ls, &key);
  } else {
    yindex(ls, &key);
  }
  cc->nh++;
  checknext(ls, '=');
  int rkkey = luaK_exp2RK(fs, &key);
  expr(ls, &val);
  luaK_codeABC(fs, OP_SETTABLE, cc->t->u.s.info, rkkey, luaK_exp2RK(fs, &val));
  // Frees the registers of key and value, so that list items waiting above the table stay
  // contiguous.
  fs->freereg = reg;
}

// Another field may follow, so the pending item is cut to one value and put in the next register.
// Flushing full batches limits how many registers a long list needs.
static void closelistfield(FuncState* fs, ConsControl* cc) {
  if (cc->v.k == VVOID)
    return;
  luaK_exp2nextreg(fs, &cc->v);
  cc->v.k = VVOID;
  if (cc->tostore == LFIELDS_PER_FLUSH) {
    luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
    cc->tostore = 0;
  }
}

static void lastlistfield(FuncState* fs, ConsControl* cc) {
  if (cc->tostore == 0)
    return;
  // A trailing call or '...' is left open, so {1, f()} stores all results of f.
  if (hasmultret(cc->v.k)) {
    luaK_setmultret(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.s.info, cc->na, LUA_MULTRET);
    cc->na--;  // the open call is not counted
  } else {
    // v is VVOID here when a keyed field followed the last list item; the earlier items still need
    // storing.
    if (cc->v.k != VVOID)
      luaK_exp2nextreg(fs, &cc->v);
    luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
  }
}

static void listfield(LexState* ls, ConsControl* cc) {
  expr(ls, &cc->v);
  luaY_checklimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
  cc->na++;
  cc->tostore++;
}

static void constructor(LexState* ls, expdesc* t) {
  FuncState* fs = ls->fs;
  int line = ls->linenumber;
  // Emitted with zero sizes; B and C are patched through pc at the end, once the items have been
  // counted.
  int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
  ConsControl cc;
  cc.na = cc.nh = cc.tostore = 0;
  cc.t = t;
  init_exp(t, VRELOCABLE, pc);
  init_exp(&cc.v, VVOID, 0);
  // The table takes its register first, so that list items land in the registers right after it.
  luaK_exp2nextreg(ls->fs, t);
  checknext(ls, '{');
  do {
    if (ls->t.token == '}')
      break;
    closelistfield(fs, &cc);
    switch (ls->t.token) {
      case TK_NAME:
        // A name can be a value, as in {x}, or a key, as in {x = 1}; only the token after it
        // tells.
        luaX_lookahead(ls);
        if (ls->lookahead.token != '=')
          listfield(ls, &cc);
        else
          recfield(ls, &cc);
        break;
      case '[':
        recfield(ls, &cc);
        break;
      default:
        listfield(ls, &cc);
        break;
    }
  } while (testnext(ls, ',') || testnext(ls, ';'));
  check_match(ls, '}', '{', line);
  lastlistfield(fs, &cc);
  SETARG_B(fs->f->code[pc], luaO_int2fb(static_cast<unsigned>(cc.na)));
  SETARG_C(fs->f->code[pc], luaO_int2fb(static_cast<unsigned>(cc.nh)));
}

static void parlist(LexState* ls) {
  FuncState* fs = ls->fs;
  Proto* f = fs->f;
  int nparams = 0;
  f->is_vararg = 0;
  if (ls->t.token != ')') {
    do {
      switch (ls->t.token) {
        case TK_NAME:
          new_localvar(ls, str_checkname(ls), nparams++);
          break;
        case TK_DOTS:
          luaX_next(ls);
          new_localvarliteral(ls, "arg", nparams++);
          f->is_vararg = VARARG_HASARG | VARARG_NEEDSARG;
          f->is_vararg |= VARARG_ISVARARG;
          break;
        default:
          luaX_syntaxerror(ls, "<name> or '...' expected");
      }
    } while (!f->is_vararg && testnext(ls, ','));
  }
  adjustlocalvars(ls, nparams);
  // The "arg" local takes a register but is not a declared parameter, so it is subtracted. A
  // method declared as m(a, ...) has the locals self, a and arg, and numparams is 2.
  f->numparams = static_cast<lu_byte>(fs->nactvar - (f->is_vararg & VARARG_HASARG));
  luaK_reserveregs(fs, fs->nactvar);
}

static void body(LexState* ls, expdesc* e, int needself, int line) {
  FuncState new_fs;
  open_func(ls, &new_fs);
  new_fs.f->linedefined = line;
  checknext(ls, '(');
  // self is activated before parlist runs, so the declared parameters follow it from register 1.
  if (needself) {
    new_localvarliteral(ls, "self", 0);
    adjustlocalvars(ls, 1);
  }
  parlist(ls);
  checknext(ls, ')');
  chunk(ls);
  new_fs.f->lastlinedefined = ls->linenumber;
  check_match(ls, TK_END, TK_FUNCTION, line);
  close_func(ls);
  // By now ls->fs is the enclosing function again, so OP_CLOSURE goes into its code.
  pushclosure(ls, &new_fs, e);
}

// Leaves the last expression uncoded in v, so the caller can choose how many results it yields;
// earlier ones are cut to one value each, in successive registers.
static int explist1(LexState* ls, expdesc* v) {
  int n = 1;
  expr(ls, v);
  while (testnext(ls, ',')) {
    luaK_exp2nextreg(ls->fs, v);
    expr(ls, v);
    n++;
  }
  return n;
}

static void funcargs(LexState* ls, expdesc* f) {
  FuncState* fs = ls->fs;
  expdesc args;
  int line = ls->linenumber;
  switch (ls->t.token) {
    case '(':
      // A '(' on a new line could also begin another statement, so it is refused.
      if (line != ls->lastline)
        luaX_syntaxerror(ls, "ambiguous syntax (function call x new statement)");
      luaX_next(ls);
      if (ls->t.token == ')') {
        args.k = VVOID;
      } else {
        explist1(ls, &args);
        // Only the last argument may stay open: f(a, g()) passes on all results of g.
        luaK_setmultret(fs, &args);
      }
      check_match(ls, ')', '(', line);
      break;
    case '{':
      constructor(ls, &args);
      break;
    case TK_STRING:
      codestring(ls, &args, ls->t.seminfo.ts);
      luaX_next(ls);  // the string must be read after its constant is made
      break;
    default:
      luaX_syntaxerror(ls, "function arguments expected");
  }
  int base = f->u.s.info;
  int nparams;
  if (hasmultret(args.k)) {
    nparams = LUA_MULTRET;
  } else {
    if (args.k != VVOID)
      luaK_exp2nextreg(fs, &args);
    // The function sits in register base with its arguments right after it. With base 3 and
    // arguments in 4 and 5, freereg is 6, nparams is 2 and B becomes 3. LUA_MULTRET is -1, so an
    // open list gives B the value 0.
    nparams = fs->freereg - (base + 1);
  }
  init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
  luaK_fixline(fs, line);
  fs->freereg = base + 1;  // the call leaves one result by default
}

static void prefixexp(LexState* ls, expdesc* v) {
  switch (ls->t.token) {
    case '(': {
      int line = ls->linenumber;
      luaX_next(ls);
      expr(ls, v);
      check_match(ls, ')', '(', line);
      // Parentheses cut a call or '...' to one value, and a parenthesized variable can no longer
      // be assigned to.
      luaK_dischargevars(ls->fs, v);
      return;
    }
    case TK_NAME:
      singlevar(ls, v);
      return;
    default:
      luaX_syntaxerror(ls, "unexpected symbol");
  }
}

// Applies suffixes from left to right; the result of each one in v is the operand of the next.
static void primaryexp(LexState* ls, expdesc* v) {
  FuncState* fs = ls->fs;
  prefixexp(ls, v);
  for (;;) {
    switch (ls->t.token) {
      case '.':
        field(ls, v);
        break;
      case '[': {
        expdesc key;
        luaK_exp2anyreg(fs, v);
        yindex(ls, &key);
        luaK_indexed(fs, v, &key);
        break;
      }
      case ':': {
        expdesc key;
        luaX_next(ls);
        checkname(ls, &key);
        // luaK_self puts the method and its object in adjacent registers, so funcargs counts the
        // object as the first argument.
        luaK_self(fs, v, &key);
        funcargs(ls, v);
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        luaK_exp2nextreg(fs, v);
        funcargs(ls, v);
        break;
      default:
        return;
    }
  }
}

static void simpleexp(LexState* ls, expdesc* v) {
  switch (ls->t.token) {
    case TK_NUMBER:
      init_exp(v, VKNUM, 0);
      v->u.nval = ls->t.seminfo.r;
      break;
    case TK_STRING:
      codestring(ls, v, ls->t.seminfo.ts);
      break;
    case TK_NIL:
      init_exp(v, VNIL, 0);
      break;
    case TK_TRUE:
      init_exp(v, VTRUE, 0);
      break;
    case TK_FALSE:
      init_exp(v, VFALSE, 0);
      break;
    case TK_DOTS: {
      FuncState* fs = ls->fs;
      check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
      // A function that uses '...' directly does not need the "arg" table built for it.
      fs->f->is_vararg &= ~VARARG_NEEDSARG;
      init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
      break;
    }
    // Constructors, functions and primary expressions consume their own last token, so they return
    // before the shared luaX_next below.
    case '{':
      constructor(ls, v);
      return;
    case TK_FUNCTION:
      luaX_next(ls);
      body(ls, v, 0, ls->linenumber);
      return;
    default:
      primaryexp(ls, v);
      return;
  }
  luaX_next(ls);
}

static UnOpr getunopr(int op) {
  switch (op) {
    case TK_NOT:
      return OPR_NOT;
    case '-':
      return OPR_MINUS;
    case '#':
      return OPR_LEN;
    case '~':
      return OPR_BNOT;
    default:
      return OPR_NOUNOPR;
  }
}

static BinOpr getbinopr(int op) {
  switch (op) {
    case '+':
      return OPR_ADD;
    case '-':
      return OPR_SUB;
    case '*':
      return OPR_MUL;
    case '/':
      return OPR_DIV;
    case '%':
      return OPR_MOD;
    case '^':
      return OPR_POW;
    case '|':
      return OPR_BOR;
    case '&':
      return OPR_BAND;
    case TK_XOR:
      return OPR_BXOR;
    case TK_SHL:
      return OPR_SHL;
    case TK_SHR:
      return OPR_SHR;
    case '\\':
      return OPR_INTDIV;
    case TK_CONCAT:
      return OPR_CONCAT;
    case TK_NE:
      return OPR_NE;
    case TK_EQ:
      return OPR_EQ;
    case '<':
      return OPR_LT;
    case TK_LE:
      return OPR_LE;
    case '>':
      return OPR_GT;
    case TK_GE:
      return OPR_GE;
    case TK_AND:
      return OPR_AND;
    case TK_OR:
      return OPR_OR;
    default:
      return OPR_NOBINOPR;
  }
}

// Indexed by BinOpr, so the rows must keep that enum's order. An operator is taken while its left
// priority is above the current limit, and its right priority becomes the limit for its right
// operand.
static const struct {
  lu_byte left;
  lu_byte right;
} priority[] = {
    {6, 6},  {6, 6}, {7, 7}, {7, 7}, {7, 7},          // + - * / %
    {10, 9},                                          // ^ (right associative)
    {6, 6},  {6, 6}, {6, 6},                          // | & ^^
    {7, 7},  {7, 7}, {7, 7},                          // << >> '\'
    {5, 4},                                           // .. (right associative)
    {3, 3},  {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  // comparisons
    {2, 2},  {1, 1}                                   // and, or
};

// Lies between * at 7 and ^ at 10, so -x * 2 means (-x) * 2 but -x ^ 2 means -(x ^ 2).
const int UNARY_PRIORITY = 8;

// Reads an operand and the operators that bind tighter than limit, and returns the first operator
// it did not take. In a + b * c the right side of + has limit 6, so * with 7 is taken there. In a
// - b - c the second - has 6, which is not above 6, so the outer loop takes it and grouping is to
// the left. In a ^ b ^ c the limit is 9 and ^ has 10, so grouping is to the right.
static BinOpr subexpr(LexState* ls, expdesc* v, unsigned int limit) {
  enterlevel(ls);
  UnOpr uop = getunopr(ls->t.token);
  if (uop != OPR_NOUNOPR) {
    luaX_next(ls);
    subexpr(ls, v, UNARY_PRIORITY);
    luaK_prefix(ls->fs, uop, v);
  } else {
    simpleexp(ls, v);
  }
  BinOpr op = getbinopr(ls->t.token);
  while (op != OPR_NOBINOPR && priority[op].left > limit) {
    expdesc v2;
    luaX_next(ls);
    // Must run before the second operand is compiled, since 'and' and 'or' emit their skipping
    // jump here.
    luaK_infix(ls->fs, op, v);
    BinOpr nextop = subexpr(ls, &v2, priority[op].right);
    luaK_posfix(ls->fs, op, v, &v2);
    op = nextop;
  }
  leavelevel(ls);
  return op;
}

static void expr(LexState* ls, expdesc* v) {
  subexpr(ls, v, 0);
}

// ---- rules for statements ---------------------------------------------------------

static bool block_follow(int token) {
  switch (token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
    case TK_EOS:
      return true;
    default:
      return false;
  }
}

static void block(LexState* ls) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 0);
  chunk(ls);
  leaveblock(fs);
}

// One assignment target, linked to the targets on its left. Each node lives in the frame of the
// call that parsed it.
struct LHS_assign {
  LHS_assign* prev;
  expdesc v;
};

// When a local that an earlier target uses as table or key is assigned,
// the earlier target must read a copy.
static void check_conflict(LexState* ls, LHS_assign* lh, expdesc* v) {
  FuncState* fs = ls->fs;
  // The copy goes to the first free register, and all conflicting targets share it. With a in
  // register 0, i in 1 and freereg 2, a[i], i = x, y makes the key of a[i] register 2 and emits a
  // move from 1 to 2.
  int extra = fs->freereg;
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.k == VINDEXED) {
      if (lh->v.u.s.info == v->u.s.info) {
        conflict = true;
        lh->v.u.s.info = extra;
      }
      if (lh->v.u.s.aux == v->u.s.info) {
        conflict = true;
        lh->v.u.s.aux = extra;
      }
    }
  }
  if (conflict) {
    luaK_codeABC(fs, OP_MOVE, fs->freereg, v->u.s.info, 0);
    luaK_reserveregs(fs, 1);
  }
}

// Collects targets by recursion and stores values as it unwinds, so the last target is assigned
// first.
static void assignment(LexState* ls, LHS_assign* lh, int nvars) {
  expdesc e;
  // Relies on the assignable kinds being adjacent in expkind; calls are refused as targets.
  check_condition(ls, VLOCAL <= lh->v.k && lh->v.k <= VINDEXED, "syntax error");
  if (testnext(ls, ',')) {
    LHS_assign nv;
    nv.prev = lh;
    primaryexp(ls, &nv.v);
    if (nv.v.k == VLOCAL)
      check_conflict(ls, lh, &nv.v);
    luaY_checklimit(ls->fs, nvars, LUAI_MAXCCALLS - ls->L->nCcalls, "variables in assignment");
    assignment(ls, &nv, nvars + 1);
  } else {
    checknext(ls, '=');
    int nexps = explist1(ls, &e);
    if (nexps != nvars) {
      adjust_assign(ls, nvars, nexps, &e);
      if (nexps > nvars)
        ls->fs->freereg -= nexps - nvars;  // drop extra values
    } else {
      // With equal counts the last value is stored straight into the last target.
      luaK_setoneret(ls->fs, &e);
      luaK_storevar(ls->fs, &lh->v, &e);
      return;
    }
  }
  // Each level takes the value on top of the register stack. For a, b = 1, 2, 3 the 3 is dropped,
  // b gets 2 and then a gets 1.
  init_exp(&e, VNONRELOC, ls->fs->freereg - 1);
  luaK_storevar(ls->fs, &lh->v, &e);
}

// A true condition falls through to the code that follows; the returned list holds the jumps taken
// when it is false, for the caller to patch.
static int cond(LexState* ls) {
  expdesc v;
  expr(ls, &v);
  if (v.k == VNIL)
    v.k = VFALSE;  // nil counts as false
  luaK_goiftrue(ls->fs, &v);
  return v.f;
}

// The jump skips the OP_CLOSE of the blocks it leaves, so if one of them has captured locals, a
// close down to the loop's level is emitted first.
static void breakstat(LexState* ls) {
  FuncState* fs = ls->fs;
  BlockCnt* bl = fs->bl;
  bool upval = false;
  while (bl && !bl->isbreakable) {
    upval |= bl->upval != 0;
    bl = bl->previous;
  }
  if (!bl)
    luaX_syntaxerror(ls, "no loop to break");
  if (upval)
    luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
  luaK_concat(fs, &bl->breaklist, luaK_jump(fs));
}

static void whilestat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  luaX_next(ls);
  int whileinit = luaK_getlabel(fs);
  int condexit = cond(ls);
  enterblock(fs, &bl, 1);
  checknext(ls, TK_DO);
  block(ls);
  luaK_patchlist(fs, luaK_jump(fs), whileinit);
  check_match(ls, TK_END, TK_WHILE, line);
  // Breaks are patched here, after the jump back, and the false condition lands at the same place.
  leaveblock(fs);
  luaK_patchtohere(fs, condexit);
}

static void repeatstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  int repeat_init = luaK_getlabel(fs);
  // bl1 catches breaks, while bl2 holds the body's locals and stays open through the condition.
  BlockCnt bl1, bl2;
  enterblock(fs, &bl1, 1);
  enterblock(fs, &bl2, 0);
  luaX_next(ls);
  chunk(ls);
  check_match(ls, TK_UNTIL, TK_REPEAT, line);
  int condexit = cond(ls);  // sees the body's locals
  // Tested after the condition, which may itself contain a function that captures a local. With
  // nothing captured, a false condition jumps straight back to the start.
  if (!bl2.upval) {
    leaveblock(fs);
    luaK_patchlist(ls->fs, condexit, repeat_init);
  } else {
    breakstat(ls);  // true: leave the loop through a break that closes upvalues
    luaK_patchtohere(ls->fs, condexit);
    // On the false path this emits the OP_CLOSE before the jump back, so each pass closes its own
    // locals.
    leaveblock(fs);
    luaK_patchlist(ls->fs, luaK_jump(fs), repeat_init);
  }
  leaveblock(fs);
}

static int exp1(LexState* ls) {
  expdesc e;
  expr(ls, &e);
  int k = e.k;
  luaK_exp2nextreg(ls->fs, &e);
  return k;
}

// The code is laid out as the instruction at prep, the body from prep + 1, and then the loop
// instruction, to which prep jumps first.
static void forbody(LexState* ls, int base, int line, int nvars, bool isnum) {
  BlockCnt bl;
  FuncState* fs = ls->fs;
  adjustlocalvars(ls, 3);  // the control variables
  checknext(ls, TK_DO);
  int prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
  // The declared variables get a block inside the loop, so a captured one is closed on each pass
  // and the next pass has a fresh one.
  enterblock(fs, &bl, 0);
  adjustlocalvars(ls, nvars);
  luaK_reserveregs(fs, nvars);
  block(ls);
  leaveblock(fs);
  luaK_patchtohere(fs, prep);
  int endfor = isnum ? luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP)
                     : luaK_codeABC(fs, OP_TFORLOOP, base, 0, nvars);
  luaK_fixline(fs, line);
  // OP_FORLOOP carries its own jump back to the body, while OP_TFORLOOP needs a separate jump
  // after it.
  luaK_patchlist(fs, isnum ? endfor : luaK_jump(fs), prep + 1);
}

// Start, limit and step fill three registers from base, and the script's variable comes fourth.
// The parentheses in the hidden names keep source code from referring to them.
static void fornum(LexState* ls, TString* varname, int line) {
  FuncState* fs = ls->fs;
  int base = fs->freereg;
  new_localvarliteral(ls, "(for index)", 0);
  new_localvarliteral(ls, "(for limit)", 1);
  new_localvarliteral(ls, "(for step)", 2);
  new_localvar(ls, varname, 3);
  checknext(ls, '=');
  exp1(ls);
  checknext(ls, ',');
  exp1(ls);
  if (testnext(ls, ',')) {
    exp1(ls);
  } else {
    luaK_codeABx(fs, OP_LOADK, fs->freereg, static_cast<unsigned>(luaK_numberK(fs, 1)));
    luaK_reserveregs(fs, 1);
  }
  forbody(ls, base, line, 1, true);
}

static void forlist(LexState* ls, TString* indexname) {
  FuncState* fs = ls->fs;
  expdesc e;
  int nvars = 0;
  int base = fs->freereg;
  new_localvarliteral(ls, "(for generator)", nvars++);
  new_localvarliteral(ls, "(for state)", nvars++);
  new_localvarliteral(ls, "(for control)", nvars++);
  new_localvar(ls, indexname, nvars++);
  while (testnext(ls, ','))
    new_localvar(ls, str_checkname(ls), nvars++);
  checknext(ls, TK_IN);
  int line = ls->linenumber;
  // The loop needs exactly three values. A lone call such as pairs(t) is asked for three results,
  // and a short list is filled with nil.
  adjust_assign(ls, 3, explist1(ls, &e), &e);
  luaK_checkstack(fs, 3);  // room for the call of the generator
  forbody(ls, base, line, nvars - 3, false);
}

static void forstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  BlockCnt bl;
  enterblock(fs, &bl, 1);
  luaX_next(ls);
  TString* varname = str_checkname(ls);
  switch (ls->t.token) {
    case '=':
      fornum(ls, varname, line);
      break;
    case ',':
    case TK_IN:
      forlist(ls, varname);
      break;
    default:
      luaX_syntaxerror(ls, "'=' or 'in' expected");
  }
  check_match(ls, TK_END, TK_FOR, line);
  leaveblock(fs);
}

static int test_then_block(LexState* ls) {
  luaX_next(ls);
  int condexit = cond(ls);
  checknext(ls, TK_THEN);
  block(ls);
  return condexit;
}

// flist holds the false exits of the latest condition, which lead to the next branch; escapelist
// gathers the jumps from the end of finished branches to the end of the statement.
static void ifstat(LexState* ls, int line) {
  FuncState* fs = ls->fs;
  int escapelist = NO_JUMP;
  int flist = test_then_block(ls);
  while (ls->t.token == TK_ELSEIF) {
    luaK_concat(fs, &escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, flist);
    flist = test_then_block(ls);
  }
  if (ls->t.token == TK_ELSE) {
    luaK_concat(fs, &escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, flist);
    luaX_next(ls);
    block(ls);
  } else {
    luaK_concat(fs, &escapelist, flist);
  }
  luaK_patchtohere(fs, escapelist);
  check_match(ls, TK_END, TK_IF, line);
}

static void localfunc(LexState* ls) {
  expdesc v, b;
  FuncState* fs = ls->fs;
  new_localvar(ls, str_checkname(ls), 0);
  // freereg is read before it is reserved, because it is the register the new local will occupy.
  init_exp(&v, VLOCAL, fs->freereg);
  luaK_reserveregs(fs, 1);
  // Activated before the body is compiled, so the function can refer to itself.
  adjustlocalvars(ls, 1);
  body(ls, &b, 0, ls->linenumber);
  luaK_storevar(fs, &v, &b);
  getlocvar(fs, fs->nactvar - 1).startpc =
      fs->pc;  // the local is visible in its body only after this
}

static void localstat(LexState* ls) {
  int nvars = 0;
  int nexps;
  expdesc e;
  do {
    new_localvar(ls, str_checkname(ls), nvars++);
  } while (testnext(ls, ','));
  if (testnext(ls, '=')) {
    nexps = explist1(ls, &e);
  } else {
    e.k = VVOID;
    nexps = 0;
  }
  adjust_assign(ls, nvars, nexps, &e);
  // Activated only after the expressions are compiled, so in local x = x the right side means the
  // outer x.
  adjustlocalvars(ls, nvars);
}

static bool funcname(LexState* ls, expdesc* v) {
  bool needself = false;
  singlevar(ls, v);
  while (ls->t.token == '.')
    field(ls, v);
  if (ls->t.token == ':') {
    needself = true;
    field(ls, v);
  }
  return needself;
}

static void funcstat(LexState* ls, int line) {
  expdesc v, b;
  luaX_next(ls);
  bool needself = funcname(ls, &v);
  body(ls, &b, needself, line);
  luaK_storevar(ls->fs, &v, &b);
  luaK_fixline(ls->fs, line);
}

static void exprstat(LexState* ls) {
  FuncState* fs = ls->fs;
  LHS_assign v;
  primaryexp(ls, &v.v);
  if (v.v.k == VCALL) {
    SETARG_C(getcode(fs, &v.v), 1);  // statement: no results
  } else {
    v.prev = nullptr;
    assignment(ls, &v, 1);
  }
}

static void retstat(LexState* ls) {
  FuncState* fs = ls->fs;
  expdesc e;
  int first, nret;
  luaX_next(ls);
  if (block_follow(ls->t.token) || ls->t.token == ';') {
    first = nret = 0;
  } else {
    nret = explist1(ls, &e);
    if (hasmultret(e.k)) {
      luaK_setmultret(fs, &e);
      // Only a lone call qualifies: return 1, f(x) and return (f(x)) stay ordinary calls.
      if (e.k == VCALL && nret == 1) {
        SET_OPCODE(getcode(fs, &e), OP_TAILCALL);
      }
      // The values start right above the active locals, because a statement begins with freereg
      // equal to nactvar.
      first = fs->nactvar;
      nret = LUA_MULTRET;
    } else {
      if (nret == 1) {
        // A single value can be returned from the register it is already in, such as a local's,
        // without a copy.
        first = luaK_exp2anyreg(fs, &e);
      } else {
        luaK_exp2nextreg(fs, &e);
        first = fs->nactvar;
      }
    }
  }
  luaK_ret(fs, first, nret);
}

// Returns true after 'return' or 'break', which must end their block.
static bool statement(LexState* ls) {
  int line = ls->linenumber;
  switch (ls->t.token) {
    case TK_IF:
      ifstat(ls, line);
      return false;
    case TK_WHILE:
      whilestat(ls, line);
      return false;
    case TK_DO:
      luaX_next(ls);
      block(ls);
      check_match(ls, TK_END, TK_DO, line);
      return false;
    case TK_FOR:
      forstat(ls, line);
      return false;
    case TK_REPEAT:
      repeatstat(ls, line);
      return false;
    case TK_FUNCTION:
      funcstat(ls, line);
      return false;
    case TK_LOCAL:
      luaX_next(ls);
      if (testnext(ls, TK_FUNCTION))
        localfunc(ls);
      else
        localstat(ls);
      return false;
    case TK_RETURN:
      retstat(ls);
      return true;
    case TK_BREAK:
      luaX_next(ls);
      breakstat(ls);
      return true;
    default:
      exprstat(ls);
      return false;
  }
}

// After a last statement the loop stops even if tokens remain; the caller's check for its closing
// token then reports them.
static void chunk(LexState* ls) {
  bool islast = false;
  enterlevel(ls);
  while (!islast && !block_follow(ls->t.token)) {
    islast = statement(ls);
    testnext(ls, ';');
    // Temporaries do not outlive a statement, so the registers above the active locals are freed.
    ls->fs->freereg = ls->fs->nactvar;
  }
  leavelevel(ls);
}

}  // namespace lua_engine
