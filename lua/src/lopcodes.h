// Instruction words: layout, opcodes and their operand modes.
#ifndef LUMBO_LOPCODES_H
#define LUMBO_LOPCODES_H

#include "lobject.h"

namespace lua_engine {

// Packs operands into 32-bit instruction words and takes them apart again. The opcode fills bits
// 0-5, A bits 6-13, C bits 14-22 and B bits 23-31, while Bx overlays C and B together. The CREATE
// functions build a word, the GETARG functions read its fields, and the SETARG functions patch a
// word in place, as the parser does once a table's size is known. The mode table is indexed by
// opcode, so its entries must follow the order of OpCode.
enum OpMode { iABC, iABx, iAsBx };

const int SIZE_C = 9, SIZE_B = 9, SIZE_Bx = SIZE_C + SIZE_B, SIZE_A = 8, SIZE_OP = 6;
const int POS_OP = 0, POS_A = POS_OP + SIZE_OP, POS_C = POS_A + SIZE_A, POS_B = POS_C + SIZE_C,
          POS_Bx = POS_C;
const int MAXARG_Bx = (1 << SIZE_Bx) - 1;
// sBx is stored with this bias of 131071, so a jump of -1 is held as 131070.
const int MAXARG_sBx = MAXARG_Bx >> 1;
const int MAXARG_A = (1 << SIZE_A) - 1;
const int MAXARG_B = (1 << SIZE_B) - 1;
const int MAXARG_C = (1 << SIZE_C) - 1;

enum OpCode {
  OP_MOVE,
  OP_LOADK,
  OP_LOADBOOL,
  OP_LOADNIL,
  OP_GETUPVAL,
  OP_GETGLOBAL,
  OP_GETTABLE,
  OP_SETGLOBAL,
  OP_SETUPVAL,
  OP_SETTABLE,
  OP_NEWTABLE,
  OP_SELF,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_BOR,
  OP_BAND,
  OP_BXOR,
  OP_BLSHFT,
  OP_BRSHFT,
  OP_BNOT,
  OP_INTDIV,
  OP_UNM,
  OP_NOT,
  OP_LEN,
  OP_CONCAT,
  OP_JMP,
  OP_EQ,
  OP_LT,
  OP_LE,
  OP_TEST,
  OP_TESTSET,
  OP_CALL,
  OP_TAILCALL,
  OP_RETURN,
  OP_FORLOOP,
  OP_FORPREP,
  OP_TFORLOOP,
  OP_SETLIST,
  OP_CLOSE,
  OP_CLOSURE,
  OP_VARARG
};
const int NUM_OPCODES = OP_VARARG + 1;

inline OpCode GET_OPCODE(Instruction i) {
  return static_cast<OpCode>(i & 0x3F);
}
inline int GETARG_A(Instruction i) {
  return static_cast<int>((i >> POS_A) & 0xFF);
}
inline int GETARG_B(Instruction i) {
  return static_cast<int>((i >> POS_B) & 0x1FF);
}
inline int GETARG_C(Instruction i) {
  return static_cast<int>((i >> POS_C) & 0x1FF);
}
inline int GETARG_Bx(Instruction i) {
  return static_cast<int>(i >> POS_Bx);
}
inline int GETARG_sBx(Instruction i) {
  return GETARG_Bx(i) - MAXARG_sBx;
}
inline void SET_OPCODE(Instruction& i, int o) {
  i = (i & ~0x3Fu) | static_cast<Instruction>(o);
}
// Clears the field, then ors in v without masking it, so v must lie in 0 to 255; a larger value
// would spill into C.
inline void SETARG_A(Instruction& i, int v) {
  i = (i & ~(0xFFu << POS_A)) | (static_cast<Instruction>(v) << POS_A);
}
inline void SETARG_B(Instruction& i, int v) {
  i = (i & ~(0x1FFu << POS_B)) | (static_cast<Instruction>(v) << POS_B);
}
inline void SETARG_C(Instruction& i, int v) {
  i = (i & ~(0x1FFu << POS_C)) | (static_cast<Instruction>(v) << POS_C);
}
// The mask keeps the low 14 bits, which hold the opcode and A.
inline void SETARG_Bx(Instruction& i, int v) {
  i = (i & 0x3FFFu) | (static_cast<Instruction>(v) << POS_Bx);
}
inline void SETARG_sBx(Instruction& i, int v) {
  SETARG_Bx(i, v + MAXARG_sBx);
}
inline Instruction CREATE_ABC(int o, int a, int b, int c) {
  return static_cast<Instruction>(o) | (static_cast<Instruction>(a) << POS_A) |
         (static_cast<Instruction>(b) << POS_B) | (static_cast<Instruction>(c) << POS_C);
}
inline Instruction CREATE_ABx(int o, int a, int bx) {
  return static_cast<Instruction>(o) | (static_cast<Instruction>(a) << POS_A) |
         (static_cast<Instruction>(bx) << POS_Bx);
}

// RK operands: bit 8 set names a constant.
const int BITRK = 1 << (SIZE_B - 1);
// BITRK is 256, so constants 0 to 255 fit: RKASK(5) gives 261 and INDEXK(261) gives 5.
const int MAXINDEXRK = BITRK - 1;
inline bool ISK(int x) {
  return (x & BITRK) != 0;
}
inline int INDEXK(int x) {
  return x & ~BITRK;
}
inline int RKASK(int x) {
  return x | BITRK;
}
// No real register may use this number, 255.
const int NO_REG = MAXARG_A;

enum OpArgMask { OpArgN, OpArgU, OpArgR, OpArgK };
extern const lu_byte luaP_opmodes[NUM_OPCODES];
extern const char* const luaP_opnames[NUM_OPCODES + 1];
// In a mode byte, bits 0-1 hold the format, 2-3 the C mode, 4-5 the B mode, and bits 6 and 7 the A
// and T flags.
inline OpMode getOpMode(int m) {
  return static_cast<OpMode>(luaP_opmodes[m] & 3);
}
inline OpArgMask getBMode(int m) {
  return static_cast<OpArgMask>((luaP_opmodes[m] >> 4) & 3);
}
inline OpArgMask getCMode(int m) {
  return static_cast<OpArgMask>((luaP_opmodes[m] >> 2) & 3);
}
inline bool testAMode(int m) {
  return (luaP_opmodes[m] & (1 << 6)) != 0;
}
inline bool testTMode(int m) {
  return (luaP_opmodes[m] & (1 << 7)) != 0;
}

}  // namespace lua_engine

#endif
