// The built-in module "lpeg": Debian's LPeg 1.0.2, linked as it is, opened
// behind guards. LPeg sizes its pattern trees in int arithmetic from numbers
// a script gives: p ^ 2147483647 wraps the size of the new tree to a few
// bytes and then writes the whole repetition past them, P(2^32 + 5) wraps to
// P(5) and P(0/0) to P(0). The guards refuse such numbers (and strings too
// long to become a pattern) with the usual argument error before LPeg sees
// them; everything LPeg handles passes through unchanged, with LPeg's own
// checks and messages.
#include <climits>
#include <cmath>

#include "ScriptModules.hh"
#include "lauxlib.h"
#include "lua.h"

extern "C" int luaopen_lpeg(lua_State* L);

namespace lumbo::host {

namespace {

// A number or string becomes a sequence of that many nodes pairs: 2n - 1
// (or 2n for a negative number) must stay an int.
constexpr double kLongestSequence = double(1 << 30) - 1;

// The originals, the same in every script state (one linked library).
lua_CFunction originalP, originalB, originalC, originalCmt, originalCs, originalCt, originalCf,
    originalCg, originalMatch, originalTree, originalArgument, originalSequence, originalChoice,
    originalDifference, originalAnd, originalNot, originalDivide, originalPower;

// What LPeg's int conversion keeps: whole part of a finite number in range.
bool fitsInt(double n) {
  return std::isfinite(n) && std::trunc(n) >= double(INT_MIN) && std::trunc(n) <= double(INT_MAX);
}

// A value LPeg turns into a pattern (numbers and strings become sequences).
void checkPatternOperand(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    const double n = lua_tonumber(L, index);
    if (!std::isfinite(n) || std::fabs(std::trunc(n)) > kLongestSequence)
      luaL_argerror(L, index, "number out of range for a pattern");
  } else if (lua_type(L, index) == LUA_TSTRING) {
    if (double(lua_objlen(L, index)) > kLongestSequence + 1)
      luaL_argerror(L, index, "string too long for a pattern");
  }
}

// An argument LPeg reads as an int index (p / n, Carg(n)).
void checkIntArgument(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER && !fitsInt(lua_tonumber(L, index)))
    luaL_argerror(L, index, "number out of range");
}

template <lua_CFunction* Original, int Operands>
int guardedPatterns(lua_State* L) {
  for (int i = 1; i <= Operands; ++i)
    checkPatternOperand(L, i);
  return (*Original)(L);
}

// p ^ n builds a tree of (|n| + 1) * (size of p + 3) nodes at most, which
// must stay an int. A pattern's size in nodes is below its bytes / 8 + 1
// (nodes are 8 bytes, after a header).
int guardedPower(lua_State* L) {
  checkPatternOperand(L, 1);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const double n = lua_tonumber(L, 2);
    if (!fitsInt(n))
      luaL_argerror(L, 2, "repetition count out of range");
    if (!lua_isuserdata(L, 1)) {
      lua_pushcfunction(L, originalP);
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      lua_replace(L, 1);
    }
    const double nodes = double(lua_objlen(L, 1)) / 8 + 1;
    if ((std::fabs(std::trunc(n)) + 1) * (nodes + 3) > double(INT_MAX))
      luaL_argerror(L, 2, "repetition count out of range");
  }
  return originalPower(L);
}

int guardedDivide(lua_State* L) {
  checkPatternOperand(L, 1);
  checkIntArgument(L, 2);
  return originalDivide(L);
}

int guardedArgument(lua_State* L) {
  checkIntArgument(L, 1);
  return originalArgument(L);
}

// Replaces t[name] (t at the top of the stack) by `guard`, keeping the
// original in `slot`.
void guard(lua_State* L, const char* name, lua_CFunction* slot, lua_CFunction guard) {
  lua_getfield(L, -1, name);
  if (lua_CFunction original = lua_tocfunction(L, -1)) {
    *slot = original;
    lua_pushcfunction(L, guard);
    lua_setfield(L, -3, name);
  }
  lua_pop(L, 1);
}

int openLpeg(lua_State* L) {
  lua_pushcfunction(L, &luaopen_lpeg);
  lua_call(L, 0, 1);
  guard(L, "P", &originalP, &guardedPatterns<&originalP, 1>);
  guard(L, "B", &originalB, &guardedPatterns<&originalB, 1>);
  guard(L, "C", &originalC, &guardedPatterns<&originalC, 1>);
  guard(L, "Cmt", &originalCmt, &guardedPatterns<&originalCmt, 1>);
  guard(L, "Cs", &originalCs, &guardedPatterns<&originalCs, 1>);
  guard(L, "Ct", &originalCt, &guardedPatterns<&originalCt, 1>);
  guard(L, "Cf", &originalCf, &guardedPatterns<&originalCf, 1>);
  guard(L, "Cg", &originalCg, &guardedPatterns<&originalCg, 1>);
  guard(L, "match", &originalMatch, &guardedPatterns<&originalMatch, 1>);
  guard(L, "ptree", &originalTree, &guardedPatterns<&originalTree, 1>);
  guard(L, "Carg", &originalArgument, &guardedArgument);
  // The operators live in the metatable of patterns.
  lua_getfield(L, -1, "P");
  lua_pushboolean(L, 1);
  lua_call(L, 1, 1);
  if (lua_getmetatable(L, -1)) {
    guard(L, "__pow", &originalPower, &guardedPower);
    guard(L, "__div", &originalDivide, &guardedDivide);
    guard(L, "__mul", &originalSequence, &guardedPatterns<&originalSequence, 2>);
    guard(L, "__add", &originalChoice, &guardedPatterns<&originalChoice, 2>);
    guard(L, "__sub", &originalDifference, &guardedPatterns<&originalDifference, 2>);
    guard(L, "__len", &originalAnd, &guardedPatterns<&originalAnd, 1>);
    guard(L, "__unm", &originalNot, &guardedPatterns<&originalNot, 1>);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return 1;
}

const BuiltinModule lpegModule("lpeg", &openLpeg);

}  // namespace

}  // namespace lumbo::host
