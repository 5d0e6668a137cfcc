// Lexer, parser and code generator: shared structures.
#ifndef LUMBO_LLEX_H
#define LUMBO_LLEX_H

#include "lobject.h"
#include "lopcodes.h"

namespace lua_engine {

// Carries Lua source to bytecode in one pass through structures that the scanner, parser and code
// generator share. The scanner fills the tokens in LexState, the parser describes operands as
// expdesc values, and the luaK_ functions turn those into instructions in the Proto of the current
// FuncState. FuncStates link through prev from a nested function to its enclosing one. Token codes
// start at 257, above the byte values, so a one-character token can be its own code.
const int FIRST_RESERVED = 257;

// Keywords must stay in one run from FIRST_RESERVED to TK_WHILE, because NUM_RESERVED is worked
// out from those two ends.
enum RESERVED {
  TK_AND = FIRST_RESERVED,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_SHL,
  TK_SHR,
  TK_XOR,
  TK_UNUSED,
  TK_NUMBER,
  TK_NAME,
  TK_STRING,
  TK_EOS
};
// TK_WHILE is 277, so this gives 277 - 257 + 1 = 21; the operators and literal kinds that follow
// are not counted.
const int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1;

// The token code tells which member is live: r for TK_NUMBER, ts for TK_NAME and TK_STRING.
union SemInfo {
  lua_Number r;
  TString* ts;
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct FuncState;

struct LexState {
  int current;
  int linenumber;
  int lastline;
  Token t;
  Token lookahead;
  FuncState* fs;
  lua_State* L;
  ZIO* z;
  Mbuffer* buff;
  TString* source;
  char decpoint;
};

void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
void luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_lexerror(LexState* ls, const char* msg, int token);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* msg);
const char* luaX_token2str(LexState* ls, int token);

// ---- parser / code generator ----------------------------------------------

enum expkind {
  VVOID,
  VNIL,
  VTRUE,
  VFALSE,
  VK,
  VKNUM,
  VLOCAL,
  VUPVAL,
  VGLOBAL,
  VINDEXED,
  VJMP,
  VRELOCABLE,
  VNONRELOC,
  VCALL,
  VVARARG
};

// Test k before reading u: nval, used for VKNUM, shares its storage with info and aux.
struct expdesc {
  expkind k;
  union {
    struct {
      int info, aux;
    } s;
    lua_Number nval;
  } u;
  // Head of the list of jumps taken when the expression is true, as f is for false; NO_JUMP means
  // an empty list.
  int t;
  int f;
};

struct upvaldesc {
  lu_byte k;
  lu_byte info;
};

struct BlockCnt;

struct FuncState {
  Proto* f;
  Table* h;
  FuncState* prev;
  LexState* ls;
  lua_State* L;
  BlockCnt* bl;
  int pc;
  int lasttarget;
  // Jumps waiting for the address of the next instruction; they are patched when it is emitted.
  int jpc;
  int freereg;
  int nk;
  int np;
  short nlocvars;
  lu_byte nactvar;
  upvaldesc upvalues[LUAI_MAXUPVALUES];
  unsigned short actvar[LUAI_MAXVARS];
  unsigned short lastret;
};

const int NO_JUMP = -1;

enum BinOpr {
  OPR_ADD,
  OPR_SUB,
  OPR_MUL,
  OPR_DIV,
  OPR_MOD,
  OPR_POW,
  OPR_BOR,
  OPR_BAND,
  OPR_BXOR,
  OPR_SHL,
  OPR_SHR,
  OPR_INTDIV,
  OPR_CONCAT,
  OPR_NE,
  OPR_EQ,
  OPR_LT,
  OPR_LE,
  OPR_GT,
  OPR_GE,
  OPR_AND,
  OPR_OR,
  OPR_NOBINOPR
};
enum UnOpr { OPR_MINUS, OPR_NOT, OPR_LEN, OPR_BNOT, OPR_NOUNOPR };

// Valid only while info holds an instruction index, as it does for VJMP, VRELOCABLE and VCALL. The
// reference allows editing in place, but goes stale if the code array is reallocated.
inline Instruction& getcode(FuncState* fs, const expdesc* e) {
  return fs->f->code[e->u.s.info];
}

int luaK_code(FuncState* fs, Instruction i, int line);
int luaK_codeABC(FuncState* fs, OpCode o, int a, int b, int c);
int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned int bc);
// The signed offset is stored with a bias, so -MAXARG_sBx becomes 0 and 0 becomes MAXARG_sBx.
inline int luaK_codeAsBx(FuncState* fs, OpCode o, int a, int sbx) {
  return luaK_codeABx(fs, o, a, static_cast<unsigned>(sbx + MAXARG_sBx));
}
void luaK_fixline(FuncState* fs, int line);
void luaK_nil(FuncState* fs, int from, int n);
void luaK_reserveregs(FuncState* fs, int n);
void luaK_checkstack(FuncState* fs, int n);
int luaK_stringK(FuncState* fs, TString* s);
int luaK_numberK(FuncState* fs, lua_Number r);
void luaK_dischargevars(FuncState* fs, expdesc* e);
int luaK_exp2anyreg(FuncState* fs, expdesc* e);
void luaK_exp2nextreg(FuncState* fs, expdesc* e);
void luaK_exp2val(FuncState* fs, expdesc* e);
int luaK_exp2RK(FuncState* fs, expdesc* e);
void luaK_self(FuncState* fs, expdesc* e, expdesc* key);
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k);
void luaK_goiftrue(FuncState* fs, expdesc* e);
void luaK_storevar(FuncState* fs, expdesc* var, expdesc* e);
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults);
void luaK_setoneret(FuncState* fs, expdesc* e);
int luaK_jump(FuncState* fs);
void luaK_ret(FuncState* fs, int first, int nret);
void luaK_patchlist(FuncState* fs, int list, int target);
void luaK_patchtohere(FuncState* fs, int list);
void luaK_concat(FuncState* fs, int* l1, int l2);
int luaK_getlabel(FuncState* fs);
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* e);
// Runs once the operator is known but before the second operand is compiled, so that "and" and
// "or" can emit their jump in between; luaK_posfix then finishes the operation.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v);
void luaK_posfix(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2);
void luaK_setlist(FuncState* fs, int base, int nelems, int tostore);
inline void luaK_setmultret(FuncState* fs, expdesc* e) {
  luaK_setreturns(fs, e, LUA_MULTRET);
}
inline bool hasmultret(expkind k) {
  return k == VCALL || k == VVARARG;
}

}  // namespace lua_engine

#endif
