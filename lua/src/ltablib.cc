// Table library: every access is raw and lengths are borders.

#include "lauxlib.h"
#include "lobject.h"
#include "lua.h"
#include "lualib.h"

using namespace lua_engine;

namespace {

int checkedBorder(lua_State* L, int narg) {
  luaL_checktype(L, narg, LUA_TTABLE);
  return luaL_getn(L, narg);
}

int tab_foreachi(lua_State* L) {
  int n = checkedBorder(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, 2);
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1))
      return 1;
    lua_pop(L, 1);
  }
  return 0;
}

int tab_foreach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);  // key
    lua_pushvalue(L, -3);  // value
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1))
      return 1;
    lua_pop(L, 2);  // result and value; the key stays for lua_next
  }
  return 0;
}

int tab_maxn(lua_State* L) {
  lua_Number max = 0;
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    lua_pop(L, 1);  // value
    if (lua_type(L, -1) == LUA_TNUMBER) {
      lua_Number v = lua_tonumber(L, -1);
      if (v > max)
        max = v;
    }
  }
  lua_pushnumber(L, max);
  return 1;
}

int tab_getn(lua_State* L) {
  lua_pushinteger(L, checkedBorder(L, 1));
  return 1;
}

int tab_setn(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  return luaL_error(L, "'setn' is obsolete");
}

int tab_insert(lua_State* L) {
  int e = checkedBorder(L, 1) + 1;  // first empty slot
  int pos;
  switch (lua_gettop(L)) {
    case 2:
      pos = e;
      break;
    case 3:
      pos = luaL_checkint(L, 2);
      if (pos > e)
        e = pos;
      for (int i = e; i > pos; i--) {  // open a hole at pos
        lua_rawgeti(L, 1, i - 1);
        lua_rawseti(L, 1, i);
      }
      break;
    default:
      return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_rawseti(L, 1, pos);
  return 0;
}

int tab_remove(lua_State* L) {
  int e = checkedBorder(L, 1);
  int pos = luaL_optint(L, 2, e);
  if (!(1 <= pos && pos <= e))
    return 0;  // also covers an empty table
  lua_rawgeti(L, 1, pos);
  for (; pos < e; pos++) {
    lua_rawgeti(L, 1, pos + 1);
    lua_rawseti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, e);
  return 1;
}

void addConcatField(lua_State* L, luaL_Buffer* b, int i) {
  lua_rawgeti(L, 1, i);
  if (!lua_isstring(L, -1))
    luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1), i);
  luaL_addvalue(b);
}

int tab_concat(lua_State* L) {
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optint(L, 3, 1);
  int last = luaL_opt(L, luaL_checkint, 4, luaL_getn(L, 1));
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (; i < last; i++) {
    addConcatField(L, &b, i);
    luaL_addlstring(&b, sep, lsep);
  }
  if (i == last)
    addConcatField(L, &b, i);
  luaL_pushresult(&b);
  return 1;
}

// ------------------------------------------------------------------ sort
// Quicksort on t = argument 1 with the optional comparator at argument 2.
// The comparison sequence is part of the observable behaviour (scripts can
// count comparator calls), so it is kept exactly as specified.

// The sort keeps the table at stack slot 1 and the comparator (or nil) at
// slot 2 throughout and never pushes more than a handful of values (checked
// in tab_sort), so its element moves and comparisons reach the stack and the
// table directly instead of resolving API indices on every step.

// Pushes t[n].
inline void pushElement(lua_State* L, int n) {
  Table* t = hvalue(L->base);
  const TValue* slot = (static_cast<unsigned int>(n) - 1u < static_cast<unsigned int>(t->sizearray))
                           ? &t->array[n - 1]
                           : luaH_getnum(t, n);
  setobj(L->top, slot);
  L->top++;
}

// Pops the top value into t[n].
inline void popElement(lua_State* L, int n) {
  Table* t = hvalue(L->base);
  TValue* v = L->top - 1;
  TValue* slot = (static_cast<unsigned int>(n) - 1u < static_cast<unsigned int>(t->sizearray))
                     ? &t->array[n - 1]
                     : luaH_setnum(L, t, n);
  setobj(slot, v);
  luaC_barriert(L, t, v);
  L->top--;
}

inline void popValues(lua_State* L, int n) {
  L->top -= n;
}

// Stores the two values on top into t[i] (top-1) and t[j] (top).
void storeTwo(lua_State* L, int i, int j) {
  popElement(L, i);
  popElement(L, j);
}

// a < b for the stack values at the negative indices a and b (taken before
// anything is pushed).
bool sortLess(lua_State* L, int a, int b) {
  const TValue* comparator = L->base + 1;
  if (ttisnil(comparator)) {
    const TValue* x = L->top + a;
    const TValue* y = L->top + b;
    if (ttisnumber(x) && ttisnumber(y))
      return nvalue(x) < nvalue(y);
    return luaV_lessthan(L, x, y) != 0;
  }
  StkId func = L->top;
  setobj(func, comparator);
  setobj(func + 1, func + a);
  setobj(func + 2, func + b);
  L->top = func + 3;
  luaD_call(L, func, 1);
  bool res = !l_isfalse(L->top - 1);
  L->top--;
  return res;
}

// Raises the sort error; does not return.
int invalidOrder(lua_State* L) {
  return luaL_error(L, "invalid order function for sorting");
}

void sortRange(lua_State* L, int l, int u) {
  while (l < u) {
    // Order t[l] and t[u].
    pushElement(L, l);
    pushElement(L, u);
    if (sortLess(L, -1, -2))  // t[u] < t[l]
      storeTwo(L, l, u);
    else
      popValues(L, 2);
    if (u - l == 1)
      break;
    // Median of three into t[i].
    int i = (l + u) / 2;
    pushElement(L, i);
    pushElement(L, l);
    if (sortLess(L, -2, -1)) {  // t[i] < t[l]
      storeTwo(L, i, l);
    } else {
      popValues(L, 1);
      pushElement(L, u);
      if (sortLess(L, -1, -2))  // t[u] < t[i]
        storeTwo(L, i, u);
      else
        popValues(L, 2);
    }
    if (u - l == 2)
      break;
    // Pivot P = t[i], parked at t[u-1]; P stays on the stack.
    pushElement(L, i);
    setobj(L->top, L->top - 1);
    L->top++;
    pushElement(L, u - 1);
    storeTwo(L, i, u - 1);
    i = l;
    int j = u - 1;
    for (;;) {
      // An inconsistent comparator could run the scans off the range;
      // refuse before touching anything outside l..u.
      for (;;) {
        if (i >= u)
          invalidOrder(L);
        pushElement(L, ++i);
        if (!sortLess(L, -1, -2))
          break;  // t[i] < P
        popValues(L, 1);
      }
      for (;;) {
        if (j <= l)
          invalidOrder(L);
        pushElement(L, --j);
        if (!sortLess(L, -3, -1))
          break;  // P < t[j]
        popValues(L, 1);
      }
      if (j < i) {
        popValues(L, 3);  // t[i], t[j] and P
        break;
      }
      storeTwo(L, i, j);
    }
    // Move the pivot into place.
    pushElement(L, u - 1);
    pushElement(L, i);
    storeTwo(L, u - 1, i);
    // Recurse into the smaller part, loop on the larger one.
    int lo, hi;
    if (i - l < u - i) {
      lo = l;
      hi = i - 1;
      l = i + 1;
    } else {
      lo = i + 1;
      hi = u;
      u = i - 1;
    }
    sortRange(L, lo, hi);
  }
}

int tab_sort(lua_State* L) {
  int n = checkedBorder(L, 1);
  luaL_checkstack(L, 40, "");
  if (!lua_isnoneornil(L, 2))
    luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  sortRange(L, 1, n);
  return 0;
}

const luaL_Reg kTableFunctions[] = {
    {"concat", tab_concat}, {"foreach", tab_foreach}, {"foreachi", tab_foreachi},
    {"getn", tab_getn},     {"maxn", tab_maxn},       {"insert", tab_insert},
    {"remove", tab_remove}, {"setn", tab_setn},       {"sort", tab_sort},
    {nullptr, nullptr},
};

}  // namespace

LUALIB_API int luaopen_table(lua_State* L) {
  luaL_register(L, LUA_TABLIBNAME, kTableFunctions);
  return 1;
}
