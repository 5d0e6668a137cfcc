// Operating-system library: time, environment, processes and file names.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// true, or nil + "name: error text" + errno.
int pushFileResult(lua_State* L, bool ok, const char* filename) {
  // errno is saved first because the Lua calls below may change it.
  int err = errno;
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", filename, std::strerror(err));
  lua_pushinteger(L, err);
  return 3;
}

// Without an argument, std::system gets null and only reports whether a shell is available,
// nonzero meaning yes. With a command, the script gets the status as the platform encodes it.
int os_execute(lua_State* L) {
  lua_pushinteger(L, std::system(luaL_optstring(L, 1, nullptr)));
  return 1;
}

int os_remove(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  return pushFileResult(L, std::remove(filename) == 0, filename);
}

int os_rename(lua_State* L) {
  const char* fromname = luaL_checkstring(L, 1);
  const char* toname = luaL_checkstring(L, 2);
  // The message carries the source name even when the target caused the failure.
  return pushFileResult(L, std::rename(fromname, toname) == 0, fromname);
}

int os_tmpname(lua_State* L) {
  // mkstemp overwrites the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/lua_XXXXXX";
  int fd = mkstemp(name);
  if (fd == -1)
    return luaL_error(L, "unable to generate a unique filename");
  close(fd);  // the file itself stays, reserving the name
  lua_pushstring(L, name);
  return 1;
}

int os_getenv(lua_State* L) {
  lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));  // null -> nil
  return 1;
}

int os_clock(lua_State* L) {
  lua_pushnumber(L,
                 static_cast<lua_Number>(std::clock()) / static_cast<lua_Number>(CLOCKS_PER_SEC));
  return 1;
}

// Whole seconds; NaN and out-of-range values become an unrepresentable
// time (gmtime/localtime then fail) rather than an undefined conversion.
std::time_t checkTime(lua_State* L, int narg) {
  return static_cast<std::time_t>(luaL_checkinteger(L, narg));
}

// Expects the table on top of the stack. Pushing the value moves the table to -2, and lua_setfield
// pops the value again.
void setIntField(lua_State* L, const char* key, int value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

// tm_isdst is negative when unknown; the field is then left out, so scripts read nil rather than
// false.
void setBoolField(lua_State* L, const char* key, int value) {
  if (value < 0)
    return;  // undefined
  lua_pushboolean(L, value);
  lua_setfield(L, -2, key);
}

int os_date(lua_State* L) {
  const char* s = luaL_optstring(L, 1, "%c");
  std::time_t t = lua_isnoneornil(L, 2) ? std::time(nullptr) : checkTime(L, 2);
  struct tm tmbuf;
  struct tm* stm;
  if (*s == '!') {  // UTC
    stm = gmtime_r(&t, &tmbuf);
    s++;
  } else {
    stm = localtime_r(&t, &tmbuf);
  }
  if (stm == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  if (std::strcmp(s, "*t") == 0) {
    lua_createtable(L, 0, 9);
    setIntField(L, "sec", stm->tm_sec);
    setIntField(L, "min", stm->tm_min);
    setIntField(L, "hour", stm->tm_hour);
    setIntField(L, "day", stm->tm_mday);
    // tm counts months from 0 and years from 1900, so March 2024 is held as 2 and 124.
    setIntField(L, "month", stm->tm_mon + 1);
    setIntField(L, "year", stm->tm_year + 1900);
    setIntField(L, "wday", stm->tm_wday + 1);
    setIntField(L, "yday", stm->tm_yday + 1);
    setBoolField(L, "isdst", stm->tm_isdst);
    return 1;
  }
  // Each conversion goes to strftime on its own, so the 200-byte limit applies per conversion and
  // not to the whole result. "%H:%M" becomes a call with "%H", a copied ':' and a call with "%M".
  char conv[3] = {'%', '\0', '\0'};
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (; *s != '\0'; s++) {
    if (*s != '%' || *(s + 1) == '\0') {  // a final lone '%' is kept
      luaL_addchar(&b, *s);
      continue;
    }
    char out[200];
    conv[1] = *(++s);
    size_t len = std::strftime(out, sizeof out, conv, stm);
    luaL_addlstring(&b, out, len);
  }
  luaL_pushresult(&b);
  return 1;
}

// Reads one field of the table on top of the stack and pops it again. A negative default marks a
// required field, whose absence raises an error that does not return here.
int getDateField(lua_State* L, const char* key, int def) {
  lua_getfield(L, -1, key);
  int res;
  if (lua_isnumber(L, -1)) {
    res = static_cast<int>(lua_tointeger(L, -1));
  } else {
    if (def < 0)
      return luaL_error(L, "field '%s' missing in date table", key);
    res = def;
  }
  lua_pop(L, 1);
  return res;
}

// An absent isdst gives -1, which leaves mktime to work out daylight saving itself.
int getDateBoolField(lua_State* L, const char* key) {
  lua_getfield(L, -1, key);
  int res = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
  lua_pop(L, 1);
  return res;
}

int os_time(lua_State* L) {
  std::time_t t;
  if (lua_isnoneornil(L, 1)) {
    t = std::time(nullptr);
  } else {
    luaL_checktype(L, 1, LUA_TTABLE);
    // Drops extra arguments so that the table is on top, where getDateField looks for it.
    lua_settop(L, 1);
    struct tm ts;
    std::memset(&ts, 0, sizeof ts);
    ts.tm_sec = getDateField(L, "sec", 0);
    ts.tm_min = getDateField(L, "min", 0);
    ts.tm_hour = getDateField(L, "hour", 12);
    ts.tm_mday = getDateField(L, "day", -1);
    ts.tm_mon = getDateField(L, "month", -1) - 1;
    ts.tm_year = getDateField(L, "year", -1) - 1900;
    ts.tm_isdst = getDateBoolField(L, "isdst");
    // mktime normalizes out-of-range fields, so month 14 of 2023 means February 2024. Only ts
    // changes, not the script's table.
    t = std::mktime(&ts);
  }
  if (t == static_cast<std::time_t>(-1))
    lua_pushnil(L);
  else
    lua_pushnumber(L, static_cast<lua_Number>(t));
  return 1;
}

int os_difftime(lua_State* L) {
  std::time_t t2 = checkTime(L, 1);
  std::time_t t1 = lua_isnoneornil(L, 2) ? 0 : checkTime(L, 2);
  lua_pushnumber(L, std::difftime(t2, t1));
  return 1;
}

int os_setlocale(lua_State* L) {
  // The two arrays run in parallel: the index found in names selects the category.
  static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char* const names[] = {"all",     "collate", "ctype", "monetary",
                                      "numeric", "time",    nullptr};
  const char* locale = luaL_optstring(L, 1, nullptr);
  int op = luaL_checkoption(L, 2, "all", names);
  // A null locale only queries the current setting; otherwise the change affects the whole
  // process. A locale that cannot be set gives null, hence nil.
  lua_pushstring(L, std::setlocale(categories[op], locale));
  return 1;
}

int os_exit(lua_State* L) {
  // std::exit does not unwind the stack, so destructors of live local objects do not run.
  std::exit(luaL_optint(L, 1, EXIT_SUCCESS));
}

const luaL_Reg kOsFunctions[] = {
    {"clock", os_clock},     {"date", os_date},       {"difftime", os_difftime},
    {"execute", os_execute}, {"exit", os_exit},       {"getenv", os_getenv},
    {"remove", os_remove},   {"rename", os_rename},   {"setlocale", os_setlocale},
    {"time", os_time},       {"tmpname", os_tmpname}, {nullptr, nullptr},
};

}  // namespace

LUALIB_API int luaopen_os(lua_State* L) {
  luaL_register(L, LUA_OSLIBNAME, kOsFunctions);
  return 1;
}
