// Bit library: 32-bit bitwise operations on numbers, population count and
// the CPUID instruction. Not opened by luaL_openlibs.

#include <cstdint>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

using Bits = uint32_t;

// Operand conversion: truncate toward zero to 64 bits the way the
// interface does (NaN and out-of-range give the most negative integer),
// then keep the low 32 bits.
Bits toBits(lua_State* L, int idx) {
  return static_cast<Bits>(static_cast<uint64_t>(lua_tointeger(L, idx)));
}

// Conversion gives 0 for values that are not numbers, so the type is examined only when the result
// is 0. Numeric strings pass as numbers.
Bits checkBits(lua_State* L, int narg) {
  Bits b = toBits(L, narg);
  if (b == 0 && !lua_isnumber(L, narg))
    luaL_typerror(L, narg, "number");
  return b;
}

// Results are pushed as signed values: the pattern 0xFFFFFFFF becomes -1.
int pushBits(lua_State* L, Bits b) {
  lua_pushnumber(L, static_cast<lua_Number>(static_cast<int32_t>(b)));
  return 1;
}

int bit_tobit(lua_State* L) {
  return pushBits(L, checkBits(L, 1));
}

int bit_bnot(lua_State* L) {
  return pushBits(L, ~checkBits(L, 1));
}

enum class Fold { And, Or, Xor };

// Needs at least one argument and folds the others in from the last to the second; the order does
// not affect the result. With a single argument it just normalises it to 32 bits.
template <Fold op>
int foldArgs(lua_State* L) {
  Bits b = checkBits(L, 1);
  for (int i = lua_gettop(L); i > 1; i--) {
    Bits v = checkBits(L, i);
    if (op == Fold::And)
      b &= v;
    if (op == Fold::Or)
      b |= v;
    if (op == Fold::Xor)
      b ^= v;
  }
  return pushBits(L, b);
}

// Keeps the count within 0 to 31, as shifting a 32-bit value by 32 or more is undefined in C++. A
// count of 33 acts as 1, and -1 as 31.
unsigned shiftCount(lua_State* L) {
  return checkBits(L, 2) & 31u;
}

int bit_lshift(lua_State* L) {
  Bits b = checkBits(L, 1);
  return pushBits(L, b << shiftCount(L));
}

int bit_rshift(lua_State* L) {
  Bits b = checkBits(L, 1);
  return pushBits(L, b >> shiftCount(L));
}

int bit_arshift(lua_State* L) {
  Bits b = checkBits(L, 1);
  unsigned n = shiftCount(L);
  // Supplies the sign bits that the unsigned shift leaves as zeros. For b = 0x80000000 and n = 4
  // the fill is 0xF0000000 and the result 0xF8000000.
  Bits fill = (b & 0x80000000u) != 0 && n != 0 ? ~(~Bits{0} >> n) : 0;
  return pushBits(L, (b >> n) | fill);
}

int bit_rol(lua_State* L) {
  Bits b = checkBits(L, 1);
  unsigned n = shiftCount(L);
  // A count of 0 is handled apart because the opposite shift would then be by 32.
  return pushBits(L, n == 0 ? b : (b << n) | (b >> (32 - n)));
}

int bit_ror(lua_State* L) {
  Bits b = checkBits(L, 1);
  unsigned n = shiftCount(L);
  return pushBits(L, n == 0 ? b : (b >> n) | (b << (32 - n)));
}

int bit_bswap(lua_State* L) {
  Bits b = checkBits(L, 1);
  // Reverses the byte order: 0x12345678 becomes 0x78563412.
  b = (b >> 24) | ((b >> 8) & 0xff00u) | ((b & 0xff00u) << 8) | (b << 24);
  return pushBits(L, b);
}

int bit_tohex(lua_State* L) {
  Bits b = checkBits(L, 1);
  // The width is a signed 32-bit pattern; its magnitude is taken in 64 bits
  // so that the most negative width does not overflow.
  int64_t n = lua_isnone(L, 2) ? 8 : static_cast<int64_t>(static_cast<int32_t>(checkBits(L, 2)));
  const char* digits = "0123456789abcdef";
  // A negative width selects upper case digits, and its magnitude gives the length.
  if (n < 0) {
    n = -n;
    digits = "0123456789ABCDEF";
  }
  if (n > 8)
    n = 8;
  char buf[8];
  // Fills from the right with the lowest digits, so width 4 of 0x12345678 gives "5678". Width 0
  // skips the loop and pushes an empty string.
  for (int64_t i = n; --i >= 0;) {
    buf[i] = digits[b & 15u];
    b >>= 4;
  }
  lua_pushlstring(L, buf, static_cast<size_t>(n));
  return 1;
}

// ------------------------------------------------------ processor access

struct CpuidResult {
  uint32_t eax, ebx, ecx, edx;
};

// On processors other than x86 the inputs are ignored and the four registers read as zero, so
// choosePopcount is built without the feature test there.
CpuidResult cpuid(uint32_t leaf, uint32_t subleaf, uint32_t edxIn) {
  CpuidResult r{0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("cpuid"
                   : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                   : "a"(leaf), "c"(subleaf), "d"(edxIn));
#else
  (void)leaf;
  (void)subleaf;
  (void)edxIn;
#endif
  return r;
}

// Runs once per bit up to the highest one set: binary 1011 takes four rounds and gives 3.
unsigned popcountLoop(Bits b) {
  unsigned n = 0;
  while (b != 0) {
    n += b & 1u;
    b >>= 1;
  }
  return n;
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute lets the compiler use the instruction in this function alone. It may be
// called only after choosePopcount has found the feature bit.
__attribute__((target("popcnt"))) unsigned popcountInstruction(Bits b) {
  return static_cast<unsigned>(__builtin_popcount(b));
}
#endif

using PopcountFn = unsigned (*)(Bits);

// Chosen once per process: the instruction when the processor has it.
PopcountFn choosePopcount() {
#if defined(__x86_64__) || defined(__i386__)
  constexpr uint32_t kPopcntFeature = 1u << 23;  // leaf 1, ECX
  if ((cpuid(1, 0, 0).ecx & kPopcntFeature) != 0)
    return popcountInstruction;
#endif
  return popcountLoop;
}

int bit_popcnt(lua_State* L) {
  // Initialised on the first call and kept, so the processor is queried once.
  static const PopcountFn popcount = choosePopcount();
  lua_pushinteger(L, static_cast<lua_Integer>(popcount(checkBits(L, 1))));
  return 1;
}

// Omitted inputs count as 0, but an explicit nil is an error, since lua_isnone accepts just absent
// arguments. The second argument is still type checked.
int bit_cpuid(lua_State* L) {
  Bits leaf = checkBits(L, 1);
  if (!lua_isnone(L, 2))
    checkBits(L, 2);  // accepted, no effect
  Bits subleaf = lua_isnone(L, 3) ? 0 : checkBits(L, 3);
  Bits edxIn = lua_isnone(L, 4) ? 0 : checkBits(L, 4);
  CpuidResult r = cpuid(leaf, subleaf, edxIn);
  // Registers are pushed unsigned, unlike pushBits results, so a set top bit gives a large
  // positive number.
  lua_pushnumber(L, r.eax);
  lua_pushnumber(L, r.ebx);
  lua_pushnumber(L, r.ecx);
  lua_pushnumber(L, r.edx);
  return 4;
}

const luaL_Reg kBitFunctions[] = {
    {"tobit", bit_tobit},
    {"bnot", bit_bnot},
    {"band", foldArgs<Fold::And>},
    {"bor", foldArgs<Fold::Or>},
    {"bxor", foldArgs<Fold::Xor>},
    {"lshift", bit_lshift},
    {"rshift", bit_rshift},
    {"arshift", bit_arshift},
    {"rol", bit_rol},
    {"ror", bit_ror},
    {"bswap", bit_bswap},
    {"tohex", bit_tohex},
    {"popcnt", bit_popcnt},
    {"cpuid", bit_cpuid},
    {nullptr, nullptr},
};

}  // namespace

LUALIB_API int luaopen_bit(lua_State* L) {
  // The number-to-bits conversion must work on this build before the
  // library is offered to scripts.
  lua_pushnumber(L, 1437217655.0);
  // 1437217655 is 0x55AA3377, so a working conversion returns exactly that pattern.
  Bits b = toBits(L, -1);
  if (b != 0x55AA3377u) {
    const char* why = b == 0x43380000u ? "not compiled with SWAPPED_DOUBLE"
                                       : "compiled with incompatible luaconf";
    return luaL_error(L, "bit library self-test failed (%s)", why);
  }
  luaL_register(L, LUA_BITLIBNAME, kBitFunctions);
  return 1;
}
