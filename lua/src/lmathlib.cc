// Math library: thin wrappers over the C mathematical functions and the C
// library's random generator.

#include <cmath>
#include <cstdlib>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Fills the Lua math table with functions that check their arguments on the stack, compute with
// the C library and return the number of results pushed. Two templates turn plain double functions
// into Lua C functions at compile time; the others are written by hand. luaopen_math registers
// them all through kMathFunctions, then adds the constants and an alias. The random functions
// share the generator state of the C library, which belongs to the process, so seeding in one Lua
// state also affects any other.
constexpr lua_Number kPi = 3.141592653589793;
constexpr lua_Number kRadiansPerDegree = kPi / 180.0;

// F is a template argument, so each instantiation is a separate function with the plain signature
// Lua needs, and no closure data is required.
template <double (*F)(double)>
int unary(lua_State* L) {
  lua_pushnumber(L, F(luaL_checknumber(L, 1)));
  return 1;
}

// C++ leaves the order of the two checks open. Neither moves the stack, so only which of two bad
// arguments gets reported can differ.
template <double (*F)(double, double)>
int binary(lua_State* L) {
  lua_pushnumber(L, F(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

// Named wrappers pin down the double overloads of <cmath>.
double c_fabs(double x) {
  return std::fabs(x);
}
double c_sin(double x) {
  return std::sin(x);
}
double c_sinh(double x) {
  return std::sinh(x);
}
double c_cos(double x) {
  return std::cos(x);
}
double c_cosh(double x) {
  return std::cosh(x);
}
double c_tan(double x) {
  return std::tan(x);
}
double c_tanh(double x) {
  return std::tanh(x);
}
double c_asin(double x) {
  return std::asin(x);
}
double c_acos(double x) {
  return std::acos(x);
}
double c_atan(double x) {
  return std::atan(x);
}
double c_ceil(double x) {
  return std::ceil(x);
}
double c_floor(double x) {
  return std::floor(x);
}
double c_sqrt(double x) {
  return std::sqrt(x);
}
double c_log(double x) {
  return std::log(x);
}
double c_log10(double x) {
  return std::log10(x);
}
double c_exp(double x) {
  return std::exp(x);
}
double c_atan2(double y, double x) {
  return std::atan2(y, x);
}
double c_fmod(double a, double b) {
  return std::fmod(a, b);
}
double c_pow(double a, double b) {
  return std::pow(a, b);
}

// Dividing by pi/180 takes pi to 180, up to rounding.
int math_deg(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) / kRadiansPerDegree);
  return 1;
}

int math_rad(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) * kRadiansPerDegree);
  return 1;
}

// The integral part is returned first and both parts keep the sign: -3.5 gives -3 and -0.5.
int math_modf(lua_State* L) {
  double ip;
  double fp = std::modf(luaL_checknumber(L, 1), &ip);
  lua_pushnumber(L, ip);
  lua_pushnumber(L, fp);
  return 2;
}

int math_frexp(lua_State* L) {
  int e;
  // This must run before the next push, since frexp is what sets e. For 8 the results are 0.5 and
  // 4, as 8 = 0.5 * 2^4.
  lua_pushnumber(L, std::frexp(luaL_checknumber(L, 1), &e));
  lua_pushinteger(L, e);
  return 2;
}

int math_ldexp(lua_State* L) {
  lua_pushnumber(L, std::ldexp(luaL_checknumber(L, 1), luaL_checkint(L, 2)));
  return 1;
}

int math_min(lua_State* L) {
  int n = lua_gettop(L);
  // Checking argument 1 outside the loop makes a call without arguments an error and gives best
  // its starting value.
  lua_Number best = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    lua_Number d = luaL_checknumber(L, i);
    // Comparisons with NaN are false, so a NaN in first place stays the result while a later one
    // is passed over.
    if (d < best)
      best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}

int math_max(lua_State* L) {
  int n = lua_gettop(L);
  lua_Number best = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    lua_Number d = luaL_checknumber(L, i);
    if (d > best)
      best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}

// The random number is drawn before the arguments are looked at, so even a call that ends in an
// error advances the generator.
int math_random(lua_State* L) {
  // The modulo keeps r strictly below 1.
  lua_Number r =
      static_cast<lua_Number>(std::rand() % RAND_MAX) / static_cast<lua_Number>(RAND_MAX);
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      break;
    case 1: {
      int u = luaL_checkint(L, 1);
      luaL_argcheck(L, 1 <= u, 1, "interval is empty");
      // r * u lies in [0, u), so the floor is 0 to u - 1 and the result 1 to u. With u = 6 and r =
      // 0.5 this gives 3 + 1 = 4.
      lua_pushnumber(L, std::floor(r * u) + 1);
      break;
    }
    case 2: {
      int l = luaL_checkint(L, 1);
      int u = luaL_checkint(L, 2);
      luaL_argcheck(L, l <= u, 2, "interval is empty");
      // The interval's width is int arithmetic that wraps (computed
      // unsigned, so without overflow), as in Lua 5.1: seeded sequences
      // stay the same for every pair of bounds, including those whose
      // width leaves the int range (2^31 narrows to -2^31, so
      // random(2^31, 1) lies below -2^31).
      const int width = static_cast<int>(static_cast<unsigned>(u) - static_cast<unsigned>(l) + 1u);
      // For bounds 3 and 5 the width is 3; r = 0.5 gives floor(1.5) + 3 = 4.
      lua_pushnumber(L, std::floor(r * width) + l);
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
  return 1;
}

// A negative seed wraps to unsigned, so -1 becomes the largest unsigned value.
int math_randomseed(lua_State* L) {
  std::srand(static_cast<unsigned>(luaL_checkint(L, 1)));
  return 0;
}

// The null pair ends the list for luaL_register and must stay last.
const luaL_Reg kMathFunctions[] = {
    {"abs", unary<c_fabs>},
    {"acos", unary<c_acos>},
    {"asin", unary<c_asin>},
    {"atan2", binary<c_atan2>},
    {"atan", unary<c_atan>},
    {"ceil", unary<c_ceil>},
    {"cosh", unary<c_cosh>},
    {"cos", unary<c_cos>},
    {"deg", math_deg},
    {"exp", unary<c_exp>},
    {"floor", unary<c_floor>},
    {"fmod", binary<c_fmod>},
    {"frexp", math_frexp},
    {"ldexp", math_ldexp},
    {"log10", unary<c_log10>},
    {"log", unary<c_log>},
    {"max", math_max},
    {"min", math_min},
    {"modf", math_modf},
    {"pow", binary<c_pow>},
    {"rad", math_rad},
    {"random", math_random},
    {"randomseed", math_randomseed},
    {"sinh", unary<c_sinh>},
    {"sin", unary<c_sin>},
    {"sqrt", unary<c_sqrt>},
    {"tanh", unary<c_tanh>},
    {"tan", unary<c_tan>},
    {nullptr, nullptr},
};

}  // namespace

LUALIB_API int luaopen_math(lua_State* L) {
  luaL_register(L, LUA_MATHLIBNAME, kMathFunctions);
  // luaL_register leaves the math table on top; with a value pushed above it the table is at -2,
  // and lua_setfield pops the value again.
  lua_pushnumber(L, kPi);
  lua_setfield(L, -2, "pi");
  lua_pushnumber(L, HUGE_VAL);
  lua_setfield(L, -2, "huge");
  // Reads the field back so that mod and fmod hold the same function value.
  lua_getfield(L, -1, "fmod");
  lua_setfield(L, -2, "mod");
  return 1;
}
