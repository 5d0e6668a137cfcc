// Debug library: the `debug` table over the debug interface.

#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// LUA_REGISTRYINDEX is a pseudo-index, so the registry has to be copied onto the real stack before
// it can be returned.
int db_getregistry(lua_State* L) {
  lua_pushvalue(L, LUA_REGISTRYINDEX);
  return 1;
}

int db_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  // lua_getmetatable pushes nothing when there is no metatable, so nil is pushed to keep the
  // result count at one.
  if (!lua_getmetatable(L, 1))
    lua_pushnil(L);
  return 1;
}

int db_setmetatable(lua_State* L) {
  // A missing second argument has type LUA_TNONE and fails the check below, so removing a
  // metatable takes an explicit nil.
  int t = lua_type(L, 2);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  lua_settop(L, 2);
  lua_pushboolean(L, lua_setmetatable(L, 1));
  return 1;
}

int db_getfenv(lua_State* L) {
  luaL_checkany(L, 1);
  lua_getfenv(L, 1);
  return 1;
}

int db_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  // Extra arguments are dropped because lua_setfenv takes the table from the top of the stack. It
  // pops that table, which leaves the object itself as the result.
  lua_settop(L, 2);
  if (lua_setfenv(L, 1) == 0)
    luaL_error(L, "'setfenv' cannot change environment of given object");
  return 1;
}

// The thread argument is optional: when present, the other arguments are
// one place further right (*arg tells how far).
lua_State* threadArgument(lua_State* L, int* arg) {
  if (lua_isthread(L, 1)) {
    *arg = 1;
    return lua_tothread(L, 1);
  }
  *arg = 0;
  return L;
}

// A null value is pushed as nil, so the field simply stays absent from the result table; this
// happens to "name" when no name is known.
void setStringField(lua_State* L, const char* key, const char* value) {
  lua_pushstring(L, value);
  lua_setfield(L, -2, key);
}

void setIntField(lua_State* L, const char* key, int value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

// Moves the value that lua_getinfo pushed on L1 into the result table.
void takeInfoValue(lua_State* L, lua_State* L1, const char* key) {
  // On a shared stack the value lies just below the result table: from [value, table] the copy and
  // the removal make [table, value], the layout lua_setfield needs. With separate stacks the value
  // only has to be moved across.
  if (L == L1) {
    lua_pushvalue(L, -2);
    lua_remove(L, -3);
  } else {
    lua_xmove(L1, L, 1);
  }
  lua_setfield(L, -2, key);
}

// Accepts a stack level or a function. A level is resolved through lua_getstack into ar; a
// function is handed to lua_getinfo on L1's stack. For getinfo(co, 1, "S") arg is 1, so the level
// is read at index 2 and the options at index 3.
int db_getinfo(lua_State* L) {
  lua_Debug ar;
  int arg;
  lua_State* L1 = threadArgument(L, &arg);
  const char* options = luaL_optstring(L, arg + 2, "flnSu");
  if (lua_isnumber(L, arg + 1)) {
    if (!lua_getstack(L1, static_cast<int>(lua_tointeger(L, arg + 1)), &ar)) {
      lua_pushnil(L);  // level beyond the stack
      return 1;
    }
  } else if (lua_isfunction(L, arg + 1)) {
    // The '>' prefix makes lua_getinfo pop its function from the top of L1. The new string stays
    // on L's stack, which keeps the options pointer valid for the strchr tests below.
    lua_pushfstring(L, ">%s", options);
    options = lua_tostring(L, -1);
    lua_pushvalue(L, arg + 1);
    lua_xmove(L, L1, 1);
  } else {
    return luaL_argerror(L, arg + 1, "function or level expected");
  }
  if (!lua_getinfo(L1, options, &ar))
    return luaL_argerror(L, arg + 2, "invalid option");
  lua_createtable(L, 0, 2);
  if (std::strchr(options, 'S') != nullptr) {
    setStringField(L, "source", ar.source);
    setStringField(L, "short_src", ar.short_src);
    setIntField(L, "linedefined", ar.linedefined);
    setIntField(L, "lastlinedefined", ar.lastlinedefined);
    setStringField(L, "what", ar.what);
  }
  if (std::strchr(options, 'l') != nullptr)
    setIntField(L, "currentline", ar.currentline);
  if (std::strchr(options, 'u') != nullptr)
    setIntField(L, "nups", ar.nups);
  if (std::strchr(options, 'n') != nullptr) {
    setStringField(L, "name", ar.name);
    setStringField(L, "namewhat", ar.namewhat);
  }
  // lua_getinfo pushes the function first and the line table second, so 'L' must be taken before
  // 'f'; swapping the two would exchange the fields.
  if (std::strchr(options, 'L') != nullptr)
    takeInfoValue(L, L1, "activelines");
  if (std::strchr(options, 'f') != nullptr)
    takeInfoValue(L, L1, "func");
  return 1;
}

int db_getlocal(lua_State* L) {
  int arg;
  lua_State* L1 = threadArgument(L, &arg);
  lua_Debug ar;
  if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar))
    return luaL_argerror(L, arg + 1, "level out of range");
  // Nothing is pushed on L1 when no local has this index, so the nil branch has nothing to clean
  // up there.
  const char* name = lua_getlocal(L1, &ar, luaL_checkint(L, arg + 2));
  if (name == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  lua_xmove(L1, L, 1);
  lua_pushstring(L, name);
  // The stack is now value, name, value; the upper two are returned as name and value.
  lua_pushvalue(L, -2);
  return 2;
}

int db_setlocal(lua_State* L) {
  int arg;
  lua_State* L1 = threadArgument(L, &arg);
  lua_Debug ar;
  if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar))
    return luaL_argerror(L, arg + 1, "level out of range");
  luaL_checkany(L, arg + 3);
  // Cutting the stack here puts the new value on top, where lua_xmove picks it up for L1.
  // lua_setlocal pops it whether or not the local exists, and a null name is returned as nil.
  lua_settop(L, arg + 3);
  lua_xmove(L, L1, 1);
  lua_pushstring(L, lua_setlocal(L1, &ar, luaL_checkint(L, arg + 2)));
  return 1;
}

// Shared by both upvalue functions. Returning 0 gives the script no results at all, for a C
// function as well as for an index out of range.
int upvalueAccess(lua_State* L, bool get) {
  int n = luaL_checkint(L, 2);
  luaL_checktype(L, 1, LUA_TFUNCTION);
  if (lua_iscfunction(L, 1))
    return 0;  // native upvalues have no names
  const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
  if (name == nullptr)
    return 0;
  lua_pushstring(L, name);
  // When reading, the name is moved below the value, so the results are name, value. When writing,
  // lua_setupvalue has already popped the value and inserting at -1 changes nothing.
  lua_insert(L, -(get ? 2 : 1));
  return get ? 2 : 1;
}

int db_getupvalue(lua_State* L) {
  return upvalueAccess(L, true);
}

int db_setupvalue(lua_State* L) {
  luaL_checkany(L, 3);
  return upvalueAccess(L, false);
}

// ------------------------------------------------------------------ hooks

const char kHookTableKey = 'h';  // its address keys the hook table

// Leaves the hook table on the stack, creating it on first use. One registry table serves all
// threads: the key is the thread's address as light userdata, the value its hook function.
void pushHookTable(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kHookTableKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kHookTableKey));
    // lua_rawset pops key and value, so a copy is stored and the original remains on top for the
    // caller.
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
}

// The single C hook installed for script hooks; it finds the Lua function by the running thread.
// The event number indexes kEventNames, so their order must match the LUA_HOOK* constants.
// lua_call is unprotected, so an error in the hook propagates into the hooked code.
void callScriptHook(lua_State* L, lua_Debug* ar) {
  static const char* const kEventNames[] = {"call", "return", "line", "count", "tail return"};
  pushHookTable(L);
  lua_pushlightuserdata(L, L);
  lua_rawget(L, -2);
  if (lua_isfunction(L, -1)) {
    lua_pushstring(L, kEventNames[ar->event]);
    if (ar->currentline >= 0)
      lua_pushinteger(L, ar->currentline);
    else
      lua_pushnil(L);
    lua_call(L, 2, 0);
    lua_pop(L, 1);  // hook table
  } else {
    // Drops the non-function value and the hook table.
    lua_pop(L, 2);
  }
}

int makeMask(const char* smask, int count) {
  int mask = 0;
  if (std::strchr(smask, 'c') != nullptr)
    mask |= LUA_MASKCALL;
  if (std::strchr(smask, 'r') != nullptr)
    mask |= LUA_MASKRET;
  if (std::strchr(smask, 'l') != nullptr)
    mask |= LUA_MASKLINE;
  // Count events have no letter; a positive count alone enables them. For example, "cl" with count
  // 100 gives the call, line and count bits.
  if (count > 0)
    mask |= LUA_MASKCOUNT;
  return mask;
}

// Reverses makeMask except for the count bit, which db_gethook reports as a number instead. smask
// needs room for four characters: three letters and the terminator.
const char* maskLetters(int mask, char* smask) {
  int i = 0;
  if (mask & LUA_MASKCALL)
    smask[i++] = 'c';
  if (mask & LUA_MASKRET)
    smask[i++] = 'r';
  if (mask & LUA_MASKLINE)
    smask[i++] = 'l';
  smask[i] = '\0';
  return smask;
}

int db_sethook(lua_State* L) {
  int arg;
  lua_State* L1 = threadArgument(L, &arg);
  lua_Hook func = nullptr;
  int mask = 0;
  int count = 0;
  if (lua_isnoneornil(L, arg + 1)) {
    // Makes index arg + 1 exist even when the argument was omitted, so the nil stored below clears
    // this thread's entry.
    lua_settop(L, arg + 1);  // turn the hook off
  } else {
    const char* smask = luaL_checkstring(L, arg + 2);
    luaL_checktype(L, arg + 1, LUA_TFUNCTION);
    count = luaL_optint(L, arg + 3, 0);
    func = callScriptHook;
    mask = makeMask(smask, count);
  }
  // The function is stored before lua_sethook activates the hook, so callScriptHook can find it
  // from the first event on.
  pushHookTable(L);
  lua_pushlightuserdata(L, L1);
  lua_pushvalue(L, arg + 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_sethook(L1, func, mask, count);
  return 0;
}

int db_gethook(lua_State* L) {
  int arg;
  lua_State* L1 = threadArgument(L, &arg);
  char buff[5];
  int mask = lua_gethookmask(L1);
  lua_Hook hook = lua_gethook(L1);
  // A hook set by other C code has no entry in the hook table, so a fixed string stands in for the
  // function. With no hook set, the lookup below is still used.
  if (hook != nullptr && hook != callScriptHook) {
    lua_pushliteral(L, "external hook");
  } else {
    pushHookTable(L);
    lua_pushlightuserdata(L, L1);
    lua_rawget(L, -2);
    lua_remove(L, -2);
  }
  lua_pushstring(L, maskLetters(mask, buff));
  lua_pushinteger(L, lua_gethookcount(L1));
  return 3;
}

// -------------------------------------------------------- interactive loop

int db_debug(lua_State* L) {
  // Each input line is compiled as its own chunk, so locals do not carry over to the next one.
  // Input beyond 249 characters is read as a further chunk.
  for (;;) {
    char line[250];
    std::fputs("lua_debug> ", stderr);
    std::fflush(stderr);
    if (std::fgets(line, sizeof line, stdin) == nullptr || std::strcmp(line, "cont\n") == 0)
      return 0;
    // A load error skips lua_pcall; either failure leaves its error value on top.
    if (luaL_loadbuffer(L, line, std::strlen(line), "=(debug command)") || lua_pcall(L, 0, 0, 0)) {
      const char* msg = lua_tostring(L, -1);
      std::fputs(msg != nullptr ? msg : "(error object is not a string)", stderr);
      std::fputs("\n", stderr);
    }
    // Discards the error value, so the stack cannot grow from one command to the next.
    lua_settop(L, 0);
  }
}

// -------------------------------------------------------------- traceback

constexpr int kLevelsHead = 12;  // levels listed before the gap
constexpr int kLevelsTail = 10;  // levels listed after it

int db_traceback(lua_State* L) {
  int arg;
  lua_State* L1 = threadArgument(L, &arg);
  int level;
  if (lua_isnumber(L, arg + 2)) {
    level = static_cast<int>(lua_tointeger(L, arg + 2));
    // Popping the level leaves the message, if one was given, on top; the checks below depend on
    // that.
    lua_pop(L, 1);
  } else {
    level = (L == L1) ? 1 : 0;  // level 1 skips traceback itself
  }
  if (lua_gettop(L) == arg)
    lua_pushliteral(L, "");
  else if (!lua_isstring(L, arg + 1))
    return 1;  // a non-string message is passed through
  else
    lua_pushliteral(L, "\n");
  lua_pushliteral(L, "stack traceback:");
  bool head = true;
  lua_Debug ar;
  while (lua_getstack(L1, level++, &ar)) {
    // level is already one past the record just fetched. Starting at 1 with levels up to 39,
    // levels 1 to 11 are listed; at 12 level is 13 and level 23 exists, so level advances to 30
    // and 30 to 39 follow the dots. If 22 were the last level, the decrement would bring 12 back
    // and nothing would be skipped.
    if (level > kLevelsHead && head) {
      if (!lua_getstack(L1, level + kLevelsTail, &ar)) {
        level--;  // few levels left: list them all
      } else {
        lua_pushliteral(L, "\n\t...");
        while (lua_getstack(L1, level + kLevelsTail, &ar))
          level++;
      }
      head = false;
      // The probes may have overwritten ar, so the loop fetches the record for the adjusted level
      // again.
      continue;
    }
    lua_pushliteral(L, "\n\t");
    lua_getinfo(L1, "Snl", &ar);
    lua_pushfstring(L, "%s:", ar.short_src);
    if (ar.currentline > 0)
      lua_pushfstring(L, "%d:", ar.currentline);
    if (ar.namewhat != nullptr && *ar.namewhat != '\0') {
      lua_pushfstring(L, " in function '%s'", ar.name);
    } else if (*ar.what == 'm') {
      lua_pushliteral(L, " in main chunk");
    } else if (*ar.what == 'C' || *ar.what == 't') {
      lua_pushliteral(L, " ?");
    } else {
      lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
    }
    // Folds the pieces into one string per level, keeping stack use constant; arg leaves out the
    // thread at index 1.
    lua_concat(L, lua_gettop(L) - arg);
  }
  lua_concat(L, lua_gettop(L) - arg);
  return 1;
}

// The null pair ends the list for luaL_register.
const luaL_Reg kDebugFunctions[] = {
    {"debug", db_debug},
    {"getfenv", db_getfenv},
    {"gethook", db_gethook},
    {"getinfo", db_getinfo},
    {"getlocal", db_getlocal},
    {"getregistry", db_getregistry},
    {"getmetatable", db_getmetatable},
    {"getupvalue", db_getupvalue},
    {"setfenv", db_setfenv},
    {"sethook", db_sethook},
    {"setlocal", db_setlocal},
    {"setmetatable", db_setmetatable},
    {"setupvalue", db_setupvalue},
    {"traceback", db_traceback},
    {nullptr, nullptr},
};

}  // namespace

// luaL_register leaves the library table on the stack, and that table is the result.
LUALIB_API int luaopen_debug(lua_State* L) {
  luaL_register(L, LUA_DBLIBNAME, kDebugFunctions);
  return 1;
}
