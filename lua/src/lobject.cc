// Shared helpers on values: number syntax, formatted messages, chunk names,
// the floating-point byte and the 64-bit truncation of numbers.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lobject.h"

namespace lua_engine {

const TValue luaO_nilobject_ = {{nullptr}, LUA_TNIL};

// Packs a size into five exponent bits e above three bits m, standing for (m + 8) * 2^(e-1), or
// for m when e is 0. Halving rounds up, so the decoded size may exceed x: 100 goes to 50, 25 and
// 13 with e at 3, is stored as 37 and decodes to 104.
int luaO_int2fb(unsigned int x) {
  int e = 0;
  while (x >= 16) {
    x = (x + 1) >> 1;
    e++;
  }
  if (x < 8)
    return static_cast<int>(x);
  return ((e + 1) << 3) | (static_cast<int>(x) - 8);
}

int luaO_fb2int(int x) {
  int e = (x >> 3) & 31;
  if (e == 0)
    return x;
  // The larger exponents reach past int; the value is a size hint, so it
  // saturates.
  uint64_t value = static_cast<uint64_t>((x & 7) + 8) << (e - 1);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Floor of the base-2 logarithm, found by counting shifts: 8 and 9 both give 3, and 0 gives -1.
int luaO_log2(unsigned int x) {
  int l = -1;
  while (x) {
    l++;
    x >>= 1;
  }
  return l;
}

// Primitive equality that runs no metamethods. 0 and -0 are equal, and NaN differs from itself.
int luaO_rawequalObj(const TValue* t1, const TValue* t2) {
  if (ttype(t1) != ttype(t2))
    return 0;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    // Strings, tables and other collectable values are compared by address, so two strings with
    // the same text are equal here only if they share one object.
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
}

int64_t luaO_num2int64(lua_Number n) {
  // 2^63 is exactly representable; anything at or beyond it (and NaN) has no
  // int64 value.
  if (n >= -9223372036854775808.0 && n < 9223372036854775808.0)
    return static_cast<int64_t>(n);
  return INT64_MIN;
}

// Reads an unsigned whole number in base 2 or 8 from s: at least one digit,
// nothing else. Returns the end or null when there is no digit.
static const char* read_prefixed(const char* s, int base, lua_Number* out) {
  lua_Number v = 0;
  const char* p = s;
  while (*p >= '0' && *p < '0' + base) {
    v = v * base + (*p - '0');
    p++;
  }
  if (p == s)
    return nullptr;
  *out = v;
  return p;
}

// Returns 1 when the whole string, apart from surrounding white space, is a number. The result can
// be overwritten even on failure: "12abc" stores 12 and returns 0.
int luaO_str2d(const char* s, lua_Number* result) {
  const char* p = s;
  while (isspace(static_cast<unsigned char>(*p)))
    p++;
  // Binary and octal prefixes: an optional sign, 0b or 0o, then digits only.
  const char* q = p;
  bool neg = false;
  if (*q == '-' || *q == '+') {
    neg = *q == '-';
    q++;
  }
  const char* endptr;
  // strtod would stop after the leading 0 of these forms, so they are taken first. "-0o17" gives
  // -(1 * 8 + 7) = -15.
  if (q[0] == '0' && (q[1] == 'b' || q[1] == 'B' || q[1] == 'o' || q[1] == 'O')) {
    int base = (q[1] == 'b' || q[1] == 'B') ? 2 : 8;
    lua_Number v;
    endptr = read_prefixed(q + 2, base, &v);
    if (endptr == nullptr)
      return 0;
    *result = neg ? -v : v;
  } else {
    char* e;
    *result = std::strtod(s, &e);
    if (e == s)
      return 0;
    endptr = e;
  }
  while (isspace(static_cast<unsigned char>(*endptr)))
    endptr++;
  return *endptr == '\0';
}

static void pushstr(lua_State* L, const char* str) {
  setsvalue(L->top, luaS_new(L, str));
  incr_top(L);
}

// Pushes the literal pieces and the arguments one by one, joins them with luaV_concat and leaves a
// single string on the stack. The returned pointer refers to the bytes of that string, which must
// stay reachable while the pointer is used.
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  int n = 1;
  pushstr(L, "");
  for (;;) {
    const char* e = std::strchr(fmt, '%');
    if (e == nullptr)
      break;
    setsvalue(L->top, luaS_newlstr(L, fmt, e - fmt));
    incr_top(L);
    switch (*(e + 1)) {
      case 's': {
        const char* s = va_arg(argp, char*);
        if (s == nullptr)
          s = "(null)";
        pushstr(L, s);
        break;
      }
      case 'c': {
        char buff[2];
        buff[0] = static_cast<char>(va_arg(argp, int));
        buff[1] = '\0';
        pushstr(L, buff);
        break;
      }
      case 'd':
        setnvalue(L->top, va_arg(argp, int));
        incr_top(L);
        break;
      case 'f':
        setnvalue(L->top, va_arg(argp, lua_Number));
        incr_top(L);
        break;
      case 'p': {
        char buff[4 * sizeof(void*) + 8];
        std::snprintf(buff, sizeof buff, "%p", va_arg(argp, void*));
        pushstr(L, buff);
        break;
      }
      case '%':
        pushstr(L, "%");
        break;
      default: {
        char buff[3];
        buff[0] = '%';
        buff[1] = *(e + 1);
        buff[2] = '\0';
        pushstr(L, buff);
        break;
      }
    }
    n += 2;
    fmt = e + 2;
  }
  pushstr(L, fmt);
  // n counts the leading empty string plus two values per directive, and the tail adds one more.
  // "%d items" gives n = 3 and four values to join; dropping n slots then leaves the result on
  // top.
  luaV_concat(L, n + 1, static_cast<int>(L->top - L->base) - 1);
  L->top -= n;
  return svalue(L->top - 1);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

void luaO_chunkid(char* out, const char* source, size_t bufflen) {
  if (*source == '=') {
    std::strncpy(out, source + 1, bufflen);
    out[bufflen - 1] = '\0';
  } else if (*source == '@') {
    source++;
    bufflen -= sizeof(" '...' ");
    size_t l = std::strlen(source);
    std::strcpy(out, "");
    // Drops the front of a long name and keeps its end. With a 60-byte buffer 8 bytes are set
    // aside, so the last 52 characters follow the dots.
    if (l > bufflen) {
      source += (l - bufflen);
      std::strcat(out, "...");
    }
    std::strcat(out, source);
  } else {
    size_t len = std::strcspn(source, "\n\r");
    bufflen -= sizeof(" [string \"...\"] ");
    if (len > bufflen)
      len = bufflen;
    std::strcpy(out, "[string \"");
    // A nonzero character here means the text was cut, at a line break or by the limit, so dots
    // mark the cut.
    if (source[len] != '\0') {
      std::strncat(out, source, len);
      std::strcat(out, "...");
    } else {
      std::strcat(out, source);
    }
    std::strcat(out, "\"]");
  }
}

}  // namespace lua_engine
