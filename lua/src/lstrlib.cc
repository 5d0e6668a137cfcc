// String library: the `string` table, pattern matching and formatting.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Implements the functions of the Lua string table on byte strings with explicit lengths. Searches
// share one backtracking matcher: a caller fills a MatchState, skips ahead to a position where a
// match can start, clears the capture level and calls doMatch, which recurses through the
// expansion and capture helpers and returns the end of the match or null. The captures left in the
// MatchState are then pushed as results or used to build replacements. Formatting copies each
// directive into a small checked buffer and lets snprintf render it. Results are mostly assembled
// in a luaL_Buffer, and errors leave through luaL_error, which does not return.
unsigned char uchar(char c) {
  return static_cast<unsigned char>(c);
}

// Turns a 1-based, possibly negative position into a non-negative one
// (negative counts from the end; too far left becomes 0).
ptrdiff_t relativePosition(ptrdiff_t pos, size_t len) {
  // With len 5, -2 becomes 4, while -9 becomes -3 and then 0. Positions past the end are returned
  // as they are, so callers clamp them.
  if (pos < 0)
    pos += static_cast<ptrdiff_t>(len) + 1;
  return pos >= 0 ? pos : 0;
}

int str_len(lua_State* L) {
  size_t l;
  luaL_checklstring(L, 1, &l);
  lua_pushinteger(L, static_cast<lua_Integer>(l));
  return 1;
}

// Both ends are inclusive. For "hello" with start -3 and no end, the range becomes 3..5 and three
// bytes from s + 2 are pushed: "llo".
int str_sub(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  ptrdiff_t start = relativePosition(luaL_checkinteger(L, 2), l);
  ptrdiff_t end = relativePosition(luaL_optinteger(L, 3, -1), l);
  if (start < 1)
    start = 1;
  if (end > static_cast<ptrdiff_t>(l))
    end = static_cast<ptrdiff_t>(l);
  if (start <= end)
    lua_pushlstring(L, s + start - 1, static_cast<size_t>(end - start + 1));
  else
    lua_pushliteral(L, "");
  return 1;
}

// Works on bytes, so the bytes of a multi-byte character come out in reverse order too.
int str_reverse(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (l > 0)
    luaL_addchar(&b, s[--l]);
  luaL_pushresult(&b);
  return 1;
}

// Map is a template argument so that each instantiation is an ordinary C function that fits the
// registration table. Bytes go through uchar first because the ctype functions accept just
// unsigned char values and EOF.
template <int (*Map)(int)>
int mapBytes(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (size_t i = 0; i < l; i++)
    luaL_addchar(&b, Map(uchar(s[i])));
  luaL_pushresult(&b);
  return 1;
}

// str_rep divides this by the piece length instead of multiplying, which could overflow: with a
// 1000-byte piece, counts above 2147483 are refused.
constexpr size_t kMaxRepResult = 0x7fffffff;  // bytes

int str_rep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  // The count is an int argument: numbers beyond the int range narrow to
  // it (2^31 repeats nothing, 2^32 + 3 three times), NaN counts as 0.
  int n = luaL_checkint(L, 2);
  // Refuse results that could only end in exhausting memory piece by piece.
  if (l > 0 && n > 0 && static_cast<size_t>(n) > kMaxRepResult / l)
    return luaL_error(L, "resulting string too large");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (l > 0)  // an empty piece adds nothing however often it is repeated
    for (; n > 0; --n)
      luaL_addlstring(&b, s, l);
  luaL_pushresult(&b);
  return 1;
}

int str_byte(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  ptrdiff_t posi = relativePosition(luaL_optinteger(L, 2, 1), l);
  // The default end is the start after conversion, so byte(s, -1) on a 5-byte string reads 5..5. A
  // start too far left gives 0 for both; the start is then raised to 1 and the interval is empty.
  ptrdiff_t pose = relativePosition(luaL_optinteger(L, 3, posi), l);
  if (posi <= 0)
    posi = 1;
  if (pose > static_cast<ptrdiff_t>(l))
    pose = static_cast<ptrdiff_t>(l);
  if (posi > pose)
    return 0;  // empty interval
  ptrdiff_t count = pose - posi + 1;
  if (count <= 0 || count > INT32_MAX)
    return luaL_error(L, "string slice too long");
  int n = static_cast<int>(count);
  // Each byte becomes a separate result on the Lua stack, so the room must be reserved before the
  // pushes.
  luaL_checkstack(L, n, "string slice too long");
  for (int i = 0; i < n; i++)
    lua_pushinteger(L, uchar(s[posi + i - 1]));
  return n;
}

int str_char(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; i++) {
    int c = luaL_checkint(L, i);
    // The round trip through char changes any value outside 0..255 (256 becomes 0, -1 becomes
    // 255), so the comparison rejects it.
    luaL_argcheck(L, uchar(static_cast<char>(c)) == c, i, "invalid value");
    luaL_addchar(&b, uchar(static_cast<char>(c)));
  }
  luaL_pushresult(&b);
  return 1;
}

int writeToBuffer(lua_State*, const void* p, size_t size, void* ud) {
  luaL_addlstring(static_cast<luaL_Buffer*>(ud), static_cast<const char*>(p), size);
  // Zero tells lua_dump to go on; another value would make it stop and report failure.
  return 0;
}

int str_dump(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 1);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (lua_dump(L, writeToBuffer, &b) != 0)
    return luaL_error(L, "unable to dump given function");
  luaL_pushresult(&b);
  return 1;
}

// ------------------------------------------------------ pattern matching

constexpr int kMaxCaptures = 32;
// Each pattern item that may back off costs one native frame; past this
// depth the pattern is refused instead of exhausting the native stack.
constexpr int kMaxMatchDepth = 5000;
// Real capture lengths are never negative, so these two markers can share the len field with them.
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;
constexpr char kEsc = '%';
// Decides whether find can use a plain search and whether a pattern has a required first byte. A
// ')' is not in the list, so requiredFirstByte tests for it separately.
constexpr const char* kSpecials = "^$*+?.([%-";

// Lives for one library call and can serve many match attempts. Entries of capture at or above
// level are stale and must not be read.
struct MatchState {
  const char* src_init;  // subject start
  const char* src_end;   // one past the subject's last byte
  lua_State* L;
  int level;  // captures in use
  int depth;  // native recursion depth of doMatch
  struct {
    const char* init;
    ptrdiff_t len;  // length, kCapUnfinished or kCapPosition
  } capture[kMaxCaptures];
};

void initMatch(MatchState* ms, lua_State* L, const char* s, size_t len) {
  ms->src_init = s;
  ms->src_end = s + len;
  ms->L = L;
  ms->level = 0;
  ms->depth = 0;
}

const char* doMatch(MatchState* ms, const char* s, const char* p);

// l is the digit character from the pattern: '1' gives index 0, and '0' gives -1 and is refused. A
// capture that is still open has no length yet, so it cannot be referred to either.
int checkCapture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
    return luaL_error(ms->L, "invalid capture index");
  return l;
}

int captureToClose(MatchState* ms) {
  // Searching from the newest capture down makes ')' close the innermost open '('.
  for (int level = ms->level - 1; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished)
      return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

// classEnd for items that start with '%' or '['.
const char* escapeOrSetEnd(MatchState* ms, const char* p) {
  char c = *p++;
  if (c == kEsc) {
    if (*p == '\0')
      luaL_error(ms->L, "malformed pattern (ends with '%%')");
    return p + 1;
  }
  if (c == '[') {
    if (*p == '^')
      p++;
    do {  // the first byte after '[' (or "[^") may itself be ']'
      if (*p == '\0')
        luaL_error(ms->L, "malformed pattern (missing ']')");
      // An escaped byte is skipped as a pair, so "%]" does not end the set. If the pattern stops
      // right after '%', p stays on the NUL and the next round reports the missing ']'.
      if (*(p++) == kEsc && *p != '\0')
        p++;
    } while (*p != ']');
    return p + 1;
  }
  return p;
}

// Returns the end of the single-character class starting at p. Most items
// are one plain byte, so that case stays inline in the matcher.
inline const char* classEnd(MatchState* ms, const char* p) {
  if (*p != kEsc && *p != '[')
    return p + 1;
  return escapeOrSetEnd(ms, p);
}

// The byte every match must start with when the pattern's first item is a
// plain byte that has to occur at least once, or -1. No match can start
// anywhere else, so the scans below jump straight to its occurrences
// instead of trying the matcher at every position.
int requiredFirstByte(const char* p) {
  unsigned char c = uchar(*p);
  if (c == '\0' || c == ')' || std::strchr(kSpecials, c) != nullptr)
    return -1;
  // A '+' is let through because it still needs one occurrence: "a+" gives 'a', whereas "a*" gives
  // -1 since it can match without any 'a'.
  char next = *(p + 1);
  if (next == '?' || next == '*' || next == '-')
    return -1;
  return c;
}

// The first position in s..end where a match may start given first (see
// requiredFirstByte), or end when there is none.
const char* nextCandidate(const char* s, const char* end, int first) {
  // Without a required byte every position is a candidate, so s is returned unchanged.
  if (first < 0 || s >= end)
    return s;
  const void* hit = std::memchr(s, first, static_cast<size_t>(end - s));
  return hit ? static_cast<const char*>(hit) : end;
}

// An upper-case class letter negates its class: "%D" accepts whatever "%d" rejects. c must be an
// unsigned byte value, as the ctype functions require, and their answers follow the current C
// locale.
bool matchClass(int c, int cl) {
  // Class letters are ASCII, so the case test needs no locale lookup.
  bool upper = cl >= 'A' && cl <= 'Z';
  bool res;
  switch (upper ? cl - 'A' + 'a' : cl) {
    case 'a':
      res = std::isalpha(c);
      break;
    case 'c':
      res = std::iscntrl(c);
      break;
    case 'd':
      res = std::isdigit(c);
      break;
    case 'l':
      res = std::islower(c);
      break;
    case 'p':
      res = std::ispunct(c);
      break;
    case 's':
      res = std::isspace(c);
      break;
    case 'u':
      res = std::isupper(c);
      break;
    case 'w':
      res = std::isalnum(c);
      break;
    case 'x':
      res = std::isxdigit(c);
      break;
    case 'z':
      // Patterns are read up to their first NUL, so this class is the way to match a zero byte.
      res = (c == 0);
      break;
    default:
      // Returns before the negation below, so an escaped byte that names no class, such as "%." or
      // "%Q", stands for itself.
      return cl == c;  // escaped ordinary character
  }
  return upper ? !res : res;
}

// p points at '[', ec at the closing ']'.
bool matchBracketClass(int c, const char* p, const char* ec) {
  // matched is the answer to give on a hit, and its opposite is the answer when the set is
  // exhausted; a leading '^' swaps the two.
  bool matched = true;
  if (*(p + 1) == '^') {
    matched = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (matchClass(c, uchar(*p)))
        return matched;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      // Moves to the range's upper end, leaving the lower end two bytes back. The p + 2 < ec test
      // makes a '-' just before the closing bracket literal: "[a-]" accepts 'a' and '-'.
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p))
        return matched;
    } else if (uchar(*p) == c) {
      return matched;
    }
  }
  return !matched;
}

bool singleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.':
      return true;
    case kEsc:
      return matchClass(c, uchar(*(p + 1)));
    case '[':
      // ep is one past the item, so ep - 1 is the closing ']'.
      return matchBracketClass(c, p, ep - 1);
    default:
      return uchar(*p) == c;
  }
}

// p points at the two delimiters. With "()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the result
// points just past the seventh byte.
const char* matchBalance(MatchState* ms, const char* s, const char* p) {
  if (*p == '\0' || *(p + 1) == '\0')
    luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->src_end || *s != *p)
    return nullptr;
  char open = *p, close = *(p + 1);
  int depth = 1;
  while (++s < ms->src_end) {
    // The closing byte is tested first, so when both delimiters are the same the next occurrence
    // ends the match.
    if (*s == close) {
      if (--depth == 0)
        return s + 1;
    } else if (*s == open) {
      depth++;
    }
  }
  return nullptr;
}

// ep points at the quantifier, so the rest of the pattern starts at ep + 1. For "a*ab" on "aaab",
// i reaches 3, the rest "ab" fails there, and it succeeds with i at 2. Zero repetitions are tried
// last.
const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->src_end && singleMatch(uchar(s[i]), p, ep))
    i++;
  for (; i >= 0; i--) {  // longest first, then back off
    const char* res = doMatch(ms, s + i, ep + 1);
    if (res != nullptr)
      return res;
  }
  return nullptr;
}

// The reverse of maxExpand: the rest of the pattern is tried first, and one more byte is taken
// each time it fails.
const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = doMatch(ms, s, ep + 1);
    if (res != nullptr)
      return res;
    if (s < ms->src_end && singleMatch(uchar(*s), p, ep))
      s++;
    else
      return nullptr;
  }
}

// what is kCapUnfinished for a normal capture, to be closed by endCapture, or kCapPosition for
// "()", which is complete at once. The rest of the pattern is matched from inside this call, so a
// failure can be undone before the caller tries something else.
const char* startCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  int level = ms->level;
  if (level >= kMaxCaptures)
    luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = doMatch(ms, s, p);
  if (res == nullptr)
    ms->level--;  // undo the capture
  return res;
}

const char* endCapture(MatchState* ms, const char* s, const char* p) {
  int l = captureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = doMatch(ms, s, p);
  // Reopens the capture, because an earlier item may back off and reach this ')' again at another
  // position.
  if (res == nullptr)
    ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* matchCapture(MatchState* ms, const char* s, int l) {
  l = checkCapture(ms, l);
  // A position capture's -2 turns into a huge size_t here, longer than any remaining subject, so a
  // back reference to it does not match.
  size_t len = static_cast<size_t>(ms->capture[l].len);
  // The length test must come first; it keeps memcmp inside the subject.
  if (static_cast<size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
    return s + len;
  return nullptr;
}

// Keeps the recursion depth counted across every exit of doMatch.
struct DepthGuard {
  MatchState* ms;
  explicit DepthGuard(MatchState* m) : ms(m) {
    if (++ms->depth > kMaxMatchDepth)
      luaL_error(ms->L, "pattern too complex");
  }
  ~DepthGuard() { ms->depth--; }
};

// Matches pattern p at exactly s and returns the end of the match, or null. After null, the
// capture level and any capture closed on the way are back as they were, which the backtracking
// callers rely on.
const char* doMatch(MatchState* ms, const char* s, const char* p) {
  DepthGuard guard(ms);
  for (;;) {  // each "continue" matches the rest of the pattern in place
    switch (*p) {
      case '(':
        if (*(p + 1) == ')')
          return startCapture(ms, s, p + 2, kCapPosition);
        return startCapture(ms, s, p + 1, kCapUnfinished);
      case ')':
        return endCapture(ms, s, p + 1);
      case '\0':  // end of pattern
        return s;
      case kEsc:
        if (*(p + 1) == 'b') {
          s = matchBalance(ms, s, p + 2);
          if (s == nullptr)
            return nullptr;
          // Skips '%', 'b' and the two delimiters.
          p += 4;
          continue;
        }
        // A frontier consumes nothing: the byte before s must be outside the set and the byte at s
        // inside it. Both edges of the subject count as byte 0, so "%f[%w]" can match at the very
        // start and "%f[%W]" at the very end.
        if (*(p + 1) == 'f') {
          p += 2;
          if (*p != '[')
            luaL_error(ms->L, "missing '[' after '%%f' in pattern");
          const char* ep = classEnd(ms, p);
          int prev = (s == ms->src_init) ? 0 : uchar(*(s - 1));
          int cur = (s < ms->src_end) ? uchar(*s) : 0;
          if (matchBracketClass(prev, p, ep - 1) || !matchBracketClass(cur, p, ep - 1))
            return nullptr;
          p = ep;
          continue;
        }
        if (std::isdigit(uchar(*(p + 1)))) {
          s = matchCapture(ms, s, uchar(*(p + 1)));
          if (s == nullptr)
            return nullptr;
          p += 2;
          continue;
        }
        break;  // an escaped class: a single-character item
      case '$':
        if (*(p + 1) == '\0')
          return (s == ms->src_end) ? s : nullptr;
        break;  // '$' elsewhere is an ordinary character
      default:
        break;
    }
    const char* ep = classEnd(ms, p);
    // False at the end of the subject, where reading *s as a subject byte is not allowed. Items
    // with '?', '*' or '-' can still succeed there with no repetition.
    bool m = s < ms->src_end && singleMatch(uchar(*s), p, ep);
    switch (*ep) {
      case '?': {
        if (m) {
          const char* res = doMatch(ms, s + 1, ep + 1);
          if (res != nullptr)
            return res;
        }
        // Taking the byte did not work out, so the item is skipped and matching goes on in this
        // frame.
        p = ep + 1;
        continue;
      }
      case '*':
        return maxExpand(ms, s, p, ep);
      case '+':
        // The mandatory first occurrence is already matched by m, so the expansion starts one byte
        // later and may add nothing.
        return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return minExpand(ms, s, p, ep);
      default:
        if (!m)
          return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

// s and e delimit the whole match, which stands in for capture 0 when the pattern has no captures.
void pushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i == 0)  // no explicit captures: the whole match
      lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
    else
      luaL_error(ms->L, "invalid capture index");
    return;
  }
  ptrdiff_t l = ms->capture[i].len;
  if (l == kCapUnfinished)
    luaL_error(ms->L, "unfinished capture");
  if (l == kCapPosition)
    lua_pushinteger(ms->L, ms->capture[i].init - ms->src_init + 1);
  else
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

// find passes null for s because it has already pushed the positions; without explicit captures
// nothing more is added. Returns the number of values pushed.
int pushCaptures(MatchState* ms, const char* s, const char* e) {
  int nlevels = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
  luaL_checkstack(ms->L, nlevels, "too many captures");
  for (int i = 0; i < nlevels; i++)
    pushOneCapture(ms, i, s, e);
  return nlevels;
}

const char* findPlain(const char* s, size_t ls, const char* p, size_t lp) {
  if (lp == 0)
    return s;
  if (lp > ls)
    return nullptr;
  // With ls 10 and lp 3 this is s + 7. Stopping there keeps the memcmp below inside the subject.
  const char* last = s + (ls - lp);  // last position where p may start
  while (s <= last) {
    const void* hit = std::memchr(s, *p, static_cast<size_t>(last - s) + 1);
    if (hit == nullptr)
      return nullptr;
    const char* h = static_cast<const char*>(hit);
    if (std::memcmp(h + 1, p + 1, lp - 1) == 0)
      return h;
    s = h + 1;
  }
  return nullptr;
}

int findOrMatch(lua_State* L, bool find) {
  size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  // Converts to a 0-based offset. A start of 0 or too far left gives -1 and is raised to 0; one
  // past the end is lowered to ls, where an empty match is still possible.
  ptrdiff_t init = relativePosition(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init < 0)
    init = 0;
  else if (static_cast<size_t>(init) > ls)
    init = static_cast<ptrdiff_t>(ls);
  if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
    const char* hit = findPlain(s + init, ls - static_cast<size_t>(init), p, lp);
    if (hit != nullptr) {
      // Results are 1-based and inclusive: a hit at offset 2 with lp 3 gives 3 and 5.
      lua_pushinteger(L, hit - s + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(hit - s + lp));
      return 2;
    }
  } else {
    MatchState ms;
    bool anchor = (*p == '^');
    if (anchor)
      p++;
    initMatch(&ms, L, s, ls);
    int first = anchor ? -1 : requiredFirstByte(p);
    const char* s1 = s + init;
    // The test at the bottom lets one attempt run at src_end itself, so "x*" finds its empty match
    // in an empty subject. An anchored pattern gets a single attempt.
    do {
      s1 = nextCandidate(s1, ms.src_end, first);
      if (first >= 0 && s1 == ms.src_end)
        break;
      ms.level = 0;
      const char* res = doMatch(&ms, s1, p);
      if (res != nullptr) {
        if (find) {
          lua_pushinteger(L, s1 - s + 1);
          // The exclusive 0-based end equals the inclusive 1-based end, so no adjustment is
          // needed. For an empty match it is one less than the start.
          lua_pushinteger(L, res - s);
          return pushCaptures(&ms, nullptr, nullptr) + 2;
        }
        return pushCaptures(&ms, s1, res);
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int str_find(lua_State* L) {
  return findOrMatch(L, true);
}

int str_match(lua_State* L) {
  return findOrMatch(L, false);
}

// The upvalues are the subject, the pattern and the offset where the next search begins. There is
// no anchor handling: a leading '^' reaches doMatch as an ordinary byte.
int gmatchStep(lua_State* L) {
  size_t ls;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  MatchState ms;
  initMatch(&ms, L, s, ls);
  int first = requiredFirstByte(p);
  for (const char* src = s + lua_tointeger(L, lua_upvalueindex(3)); src <= ms.src_end; src++) {
    src = nextCandidate(src, ms.src_end, first);
    if (first >= 0 && src == ms.src_end)
      break;
    ms.level = 0;
    const char* e = doMatch(&ms, src, p);
    if (e != nullptr) {
      lua_Integer next = e - s;
      // Without this step the same empty match would be returned forever. At the end of the
      // subject the offset becomes ls + 1, and the next call ends the iteration.
      if (e == src)
        next++;  // an empty match moves one byte on
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return pushCaptures(&ms, src, e);
    }
  }
  return 0;
}

int str_gmatch(lua_State* L) {
  // The check also converts a number argument to a string in place, so the closure captures
  // strings.
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, gmatchStep, 3);
  return 1;
}

// Expands "%0" to the whole match and "%1" to "%9" to captures; '%' before a non-digit adds that
// byte, so "%%" gives '%'. In a pattern without captures "%1" also yields the whole match, through
// pushOneCapture.
void addReplacementString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l;
  const char* news = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != kEsc) {
      luaL_addchar(b, news[i]);
      continue;
    }
    i++;  // may reach the terminating NUL, which is then added
    if (!std::isdigit(uchar(news[i]))) {
      luaL_addchar(b, news[i]);
    } else if (news[i] == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      pushOneCapture(ms, news[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

void addReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  // No default is needed, as str_gsub has already refused other types. A function receives all
  // captures as arguments, while a table is indexed with the first one.
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      addReplacementString(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = pushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      pushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  if (!lua_toboolean(L, -1)) {  // nil or false: keep the original text
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  // Pops the value from the stack while adding it, which keeps the stack level the same for the
  // next match.
  luaL_addvalue(b);
}

int str_gsub(lua_State* L) {
  size_t srcl;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  int tr = lua_type(L, 3);
  // The default cannot cut a search short: an empty pattern matches at most once per byte and once
  // at the end, 4 times for "abc".
  lua_Integer maxN = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  bool anchor = (*p == '^');
  if (anchor)
    p++;
  luaL_argcheck(L,
                tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE,
                3, "string/function/table expected");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  MatchState ms;
  initMatch(&ms, L, src, srcl);
  int first = anchor ? -1 : requiredFirstByte(p);
  lua_Integer n = 0;
  while (n < maxN) {
    if (first >= 0) {  // copy the stretch no match can start in
      const char* next = nextCandidate(src, ms.src_end, first);
      luaL_addlstring(&b, src, static_cast<size_t>(next - src));
      src = next;
      if (src == ms.src_end)
        break;
    }
    // A successful match leaves its captures counted, so the level must be cleared before the next
    // attempt.
    ms.level = 0;
    const char* e = doMatch(&ms, src, p);
    if (e != nullptr) {
      n++;
      addReplacement(&ms, &b, src, e);
    }
    // A non-empty match moves src past it. After an empty match or a failure one byte is copied
    // instead, which guarantees progress: replacing "x*" by "-" in "abc" gives "-a-b-c-".
    if (e != nullptr && e > src)
      src = e;
    else if (src < ms.src_end)
      luaL_addchar(&b, *src++);
    else
      break;
    if (anchor)
      break;
  }
  // Adds what was not scanned, for example after the replacement limit or an anchored attempt.
  luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

// ------------------------------------------------------------ formatting

constexpr const char* kFormatFlags = "-+ #0";
constexpr size_t kMaxFlags = 5;
// The longest number fits: "%.99f" of the largest double needs a sign, 309 digits, a point and 99
// decimals, 410 bytes in all.
constexpr size_t kMaxItem = 512;   // room for one formatted item
// The longest form takes 15 bytes: '%', five flags, two width digits, a point, two precision
// digits, the conversion, "ll" and the NUL.
constexpr size_t kMaxFormat = 32;  // room for one directive

// Writes a literal that Lua can read back. A newline becomes a backslash followed by the real
// newline, and a zero byte takes three digits so that a digit after it is not read as part of the
// escape.
void addQuoted(lua_State* L, luaL_Buffer* b, int arg) {
  size_t l;
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_addchar(b, '"');
  for (size_t i = 0; i < l; i++) {
    switch (s[i]) {
      case '"':
      case '\\':
      case '\n':
        luaL_addchar(b, '\\');
        luaL_addchar(b, s[i]);
        break;
      case '\r':
        luaL_addlstring(b, "\\r", 2);
        break;
      case '\0':
        luaL_addlstring(b, "\\000", 4);
        break;
      default:
        luaL_addchar(b, s[i]);
        break;
    }
  }
  luaL_addchar(b, '"');
}

// Copies one directive (without its conversion's length modifier) into
// form as "%<flags><width><.precision><conversion>"; returns a pointer to
// the conversion character.
const char* scanFormat(lua_State* L, const char* strfrmt, char* form) {
  const char* p = strfrmt;
  // The NUL test is needed because strchr also finds the terminator of kFormatFlags.
  while (*p != '\0' && std::strchr(kFormatFlags, *p) != nullptr)
    p++;
  if (static_cast<size_t>(p - strfrmt) > kMaxFlags)
    luaL_error(L, "invalid format (repeated flags)");
  // Width and precision take at most two digits each; a third one is caught by the check below.
  // This bounds both form and the rendered item.
  if (std::isdigit(uchar(*p)))
    p++;
  if (std::isdigit(uchar(*p)))
    p++;
  if (*p == '.') {
    p++;
    if (std::isdigit(uchar(*p)))
      p++;
    if (std::isdigit(uchar(*p)))
      p++;
  }
  if (std::isdigit(uchar(*p)))
    luaL_error(L, "invalid format (width or precision too long)");
  // The extra one is the conversion character itself.
  size_t n = static_cast<size_t>(p - strfrmt) + 1;
  *form++ = '%';
  std::memcpy(form, strfrmt, n);
  form[n] = '\0';
  return p;
}

// Inserts a length modifier before the conversion character of form.
void addLengthModifier(char* form, const char* mod) {
  // "%5d" with "ll" becomes "%5lld": the modifier overwrites the conversion character, which is
  // then put back behind it. form must have room for the longer text.
  size_t l = std::strlen(form);
  size_t lm = std::strlen(mod);
  char spec = form[l - 1];
  std::memcpy(form + l - 1, mod, lm);
  form[l - 1 + lm] = spec;
  form[l + lm] = '\0';
}

// Unsigned conversions keep values in [2^63, 2^64) exactly; everything
// else goes through the interface's integer conversion, which defines NaN,
// infinities and out-of-range values (they give the most negative integer).
unsigned long long toUnsignedFormatValue(lua_State* L, int arg) {
  lua_Number d = luaL_checknumber(L, arg);
  const lua_Number two63 = 9223372036854775808.0;
  // In this range a signed conversion would lose the value. Negative numbers take the path below
  // and wrap, so -1 prints as ffffffffffffffff with "%x".
  if (d >= two63 && d < 2 * two63)
    return static_cast<unsigned long long>(d);
  return static_cast<unsigned long long>(lua_tointeger(L, arg));
}

long long toSignedFormatValue(lua_State* L, int arg) {
  // Called for its error on a non-number; the value itself comes from lua_tointeger.
  luaL_checknumber(L, arg);
  return static_cast<long long>(lua_tointeger(L, arg));
}

int str_format(lua_State* L) {
  int arg = 1;
  size_t sfl;
  const char* strfrmt = luaL_checklstring(L, arg, &sfl);
  const char* strfrmt_end = strfrmt + sfl;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (strfrmt < strfrmt_end) {
    if (*strfrmt != '%') {
      luaL_addchar(&b, *strfrmt++);
      continue;
    }
    // "%%" is handled before arg is advanced, so it uses up no argument.
    if (*++strfrmt == '%') {
      luaL_addchar(&b, *strfrmt++);
      continue;
    }
    char form[kMaxFormat];
    char buff[kMaxItem];
    int written = 0;
    arg++;
    strfrmt = scanFormat(L, strfrmt, form);
    switch (*strfrmt++) {
      case 'c':
        written =
            std::snprintf(buff, sizeof buff, form, static_cast<int>(toSignedFormatValue(L, arg)));
        break;
      case 'd':
      case 'i':
        addLengthModifier(form, "ll");
        written = std::snprintf(buff, sizeof buff, form, toSignedFormatValue(L, arg));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        addLengthModifier(form, "ll");
        written = std::snprintf(buff, sizeof buff, form, toUnsignedFormatValue(L, arg));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
        written =
            std::snprintf(buff, sizeof buff, form, static_cast<double>(luaL_checknumber(L, arg)));
        break;
      case 'q':
        addQuoted(L, &b, arg);
        // addQuoted has written to b directly, so the copy from buff at the end of the loop must
        // be skipped.
        continue;
      case 's': {
        size_t l;
        const char* s = luaL_checklstring(L, arg, &l);
        // The width is at most 99, so a string of 100 bytes or more gets no padding. With a
        // precision, at most 99 bytes are printed and buff is large enough.
        if (std::strchr(form, '.') == nullptr && l >= 100) {
          // Long strings are kept whole (NUL bytes included); width and
          // flags cannot matter for them.
          lua_pushvalue(L, arg);
          luaL_addvalue(&b);
          continue;
        }
        written = std::snprintf(buff, sizeof buff, form, s);
        break;
      }
      default:
        return luaL_error(L, "invalid option '%%%c' to 'format'", *(strfrmt - 1));
    }
    if (written < 0)
      written = 0;
    // snprintf returns the length it wanted, not what it stored, so the count is cut to the bytes
    // really present in buff.
    if (static_cast<size_t>(written) >= sizeof buff)
      written = static_cast<int>(sizeof buff) - 1;
    luaL_addlstring(&b, buff, static_cast<size_t>(written));
  }
  luaL_pushresult(&b);
  return 1;
}

// Gives mapBytes a function of exactly the type its template parameter asks for. The mapping
// follows the current C locale.
int lowerByte(int c) {
  return std::tolower(c);
}
int upperByte(int c) {
  return std::toupper(c);
}

const luaL_Reg kStringFunctions[] = {
    {"byte", str_byte},
    {"char", str_char},
    {"dump", str_dump},
    {"find", str_find},
    {"format", str_format},
    {"gmatch", str_gmatch},
    {"gsub", str_gsub},
    {"len", str_len},
    {"lower", mapBytes<lowerByte>},
    {"match", str_match},
    {"rep", str_rep},
    {"reverse", str_reverse},
    {"sub", str_sub},
    {"upper", mapBytes<upperByte>},
    {nullptr, nullptr},
};

// Gives every string a metatable whose __index is the string table, so
// that s:upper() works.
void setStringMetatable(lua_State* L) {
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "");
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);  // the dummy string
  // The stack now holds the string table below the metatable, so -2 is the table that __index must
  // refer to.
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);  // the metatable
}

}  // namespace

LUALIB_API int luaopen_string(lua_State* L) {
  luaL_register(L, LUA_STRLIBNAME, kStringFunctions);
  // Registers gfind as a second name for the same function.
  lua_getfield(L, -1, "gmatch");
  lua_setfield(L, -2, "gfind");
  // Expects the string table on top of the stack and leaves it there, where it becomes the result.
  setStringMetatable(L);
  return 1;
}
