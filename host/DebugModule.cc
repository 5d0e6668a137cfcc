#include "DebugModule.hh"

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "LuaWrapper.hh"
#include "ScriptBinding.hh"
#include "ScriptModules.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace lumbo::host {

namespace {

using ScriptBinding::Pushed;

// The second state, shared with the DataRefs made from it: when the
// debugger closes the state, `state` becomes null and the DataRefs know.
struct SecondState {
  lua_State* state = nullptr;
};

// The hook function of the first state, kept in a userdata of the second
// state's registry (key "hook").
struct HookCall {
  LuaWrapper::LuaFunction function;
};

struct DebuggedState {
  std::shared_ptr<SecondState> second = std::make_shared<SecondState>();
  int running = 0;             // LuaState:run calls in progress
  int hooks = 0;               // hook calls in progress
  bool deletePending = false;  // deleted while the second state was running
  lua_State* S2() const { return second->state; }
};

struct DataRef {
  std::shared_ptr<SecondState> second;
  int ref = 0;  // 0: no value
};

// The activation record of the hook call in progress and its debugger; only
// one hook call can be in progress at a time.
lua_Debug* currentHook = nullptr;
DebuggedState* currentDebugger = nullptr;

const char* const kHookKey = "hook";
const char* const kDebuggerKey = "___debugger";

void warn(const std::string& text) {
  std::cerr << "warning: " << text << std::endl;
}

// True when `index` names a value of S2's stack or one of the pseudo-indices
// a script may use (registry, globals).
bool validIndex(lua_State* S2, int index) {
  const int top = lua_gettop(S2);
  if (index == LUA_REGISTRYINDEX || index == LUA_GLOBALSINDEX)
    return true;
  return (index >= 1 && index <= top) || (index < 0 && index >= -top);
}

// Absolute form of a valid index, so that later pushes do not move it.
int absoluteIndex(lua_State* S2, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(S2) + index + 1 : index;
}

// Releases the hook function kept in S2's registry.
void releaseHook(lua_State* S2) {
  lua_pushstring(S2, kHookKey);
  lua_rawget(S2, LUA_REGISTRYINDEX);
  if (HookCall** slot = LuaWrapper::testObjectSlot<HookCall>(S2, -1)) {
    if (HookCall* hook = *slot) {
      hook->function.release();
      delete hook;
      *slot = nullptr;
    }
  }
  lua_pop(S2, 1);
}

void closeDebugger(DebuggedState* debugger) {
  if (lua_State* S2 = debugger->S2()) {
    releaseHook(S2);
    debugger->second->state = nullptr;
    lua_close(S2);
  }
  delete debugger;
}

// The hook installed in S2 by setMask.
void debugHook(lua_State* S2, lua_Debug* ar) {
  lua_pushstring(S2, kDebuggerKey);
  lua_rawget(S2, LUA_REGISTRYINDEX);
  DebuggedState* debugger = static_cast<DebuggedState*>(lua_touserdata(S2, -1));
  lua_pop(S2, 1);
  if (!debugger)
    return;
  // Deleted from inside an earlier hook call: end the chunk, so that run can
  // close the state once it is no longer executing.
  if (debugger->deletePending)
    luaL_error(S2, "debugger deleted");
  lua_getinfo(S2, "Sl", ar);

  lua_pushstring(S2, kHookKey);
  lua_rawget(S2, LUA_REGISTRYINDEX);
  const int holder = lua_gettop(S2);
  HookCall* hook = LuaWrapper::testObject<HookCall>(S2, holder);
  if (!hook)
    LuaWrapper::argumentError(S2, holder, "HookCall");  // ends the running chunk

  lua_State* L = hook->function.state();
  if (!lua_checkstack(L, 4)) {
    lua_pop(S2, 1);
    return;
  }
  currentHook = ar;
  currentDebugger = debugger;
  ++debugger->hooks;
  try {
    LuaWrapper::call(L, hook->function, ar->currentline, std::string(ar->source ? ar->source : ""),
                     1 << ar->event);
  } catch (const std::exception& error) {
    std::cerr << "debugHook: " << error.what() << std::endl;
  }
  --debugger->hooks;
  currentHook = nullptr;
  currentDebugger = nullptr;
  lua_settop(S2, holder - 1);
  if (debugger->deletePending)
    luaL_error(S2, "debugger deleted");
}

bool insideHook(const DebuggedState& debugger) {
  if (currentHook && currentDebugger == &debugger)
    return true;
  warn("not inside hook");
  return false;
}

// Every call on a debugger whose state was closed does nothing.
lua_State* liveState(const DebuggedState& debugger) {
  return debugger.S2();
}

// --- Debug.LuaState --------------------------------------------------------

int openLibraries(lua_State* S2) {
  luaL_openlibs(S2);
  LuaWrapper::registerScriptClass<HookCall>(S2, "___debug");
  return 0;
}

DebuggedState* newDebugger() {
  lua_State* S2 = luaL_newstate();
  if (!S2) {
    warn("cannot create a script state");
    return nullptr;
  }
  if (lua_cpcall(S2, &openLibraries, nullptr) != 0) {
    warn("cannot open the libraries of a new script state");
    lua_close(S2);
    return nullptr;
  }
  auto* debugger = new DebuggedState;
  debugger->second->state = S2;
  lua_pushstring(S2, kDebuggerKey);
  lua_pushlightuserdata(S2, debugger);
  lua_rawset(S2, LUA_REGISTRYINDEX);
  currentHook = nullptr;
  currentDebugger = nullptr;
  return debugger;
}

int deleteDebugger(lua_State* L) {
  if (DebuggedState** slot = LuaWrapper::testObjectSlot<DebuggedState>(L, 1)) {
    if (DebuggedState* debugger = *slot) {
      *slot = nullptr;
      // Inside its own hook or run the state is executing: it is closed when
      // the outermost run returns.
      if (debugger->running > 0 || debugger->hooks > 0)
        debugger->deletePending = true;
      else
        closeDebugger(debugger);
    }
  }
  LuaWrapper::releaseTemporaries(L);
  return 0;
}

void setHook(DebuggedState& debugger, LuaWrapper::LuaFunction function) {
  lua_State* S2 = liveState(debugger);
  if (!S2 || !lua_checkstack(S2, 3)) {
    function.release();
    return;
  }
  releaseHook(S2);
  lua_pushstring(S2, kHookKey);
  LuaWrapper::pushObject<HookCall>(S2, new HookCall{function});
  lua_rawset(S2, LUA_REGISTRYINDEX);
}

void setMask(lua_State* L, DebuggedState& debugger) {
  // The count (argument 3) is fetched before the mask.
  const int count = LuaWrapper::check<int>(L, 3);
  const int mask = LuaWrapper::check<int>(L, 2);
  if (lua_State* S2 = liveState(debugger))
    lua_sethook(S2, mask ? &debugHook : nullptr, mask, count);
}

std::optional<std::string> run(DebuggedState& debugger, std::string file) {
  // The loader would read the name only up to a zero byte.
  if (file.find('\0') != std::string::npos)
    return "cannot open " + file.substr(0, file.find('\0')) + "...: the name holds a zero byte";
  lua_State* S2 = liveState(debugger);
  if (!S2 || !lua_checkstack(S2, 2))
    return std::nullopt;
  std::optional<std::string> failure;
  ++debugger.running;
  if (luaL_loadfile(S2, file.c_str()) != 0 || lua_pcall(S2, 0, 0, 0) != 0)
    failure = LuaWrapper::errorMessage(S2, -1);  // the message stays on S2's stack
  --debugger.running;
  // Deleted while it ran: the state is no longer executing, close it now.
  if (debugger.deletePending && debugger.running == 0 && debugger.hooks == 0)
    closeDebugger(&debugger);
  return failure;
}

// Copies S2's value at `index` into the first state: plain values as they
// are, the rest as a DataRef.
Pushed pushCopy(lua_State* L, DebuggedState& debugger, int index) {
  lua_State* S2 = debugger.S2();
  switch (lua_type(S2, index)) {
    case LUA_TNIL:
      lua_pushnil(L);
      break;
    case LUA_TBOOLEAN:
      lua_pushboolean(L, lua_toboolean(S2, index));
      break;
    case LUA_TNUMBER:
      lua_pushnumber(L, lua_tonumber(S2, index));
      break;
    case LUA_TSTRING:
      lua_pushstring(L, lua_tostring(S2, index));  // up to the first zero byte
      break;
    default: {
      if (!lua_checkstack(S2, 1))
        return {0};
      lua_pushvalue(S2, index);
      auto* ref = new DataRef{debugger.second, luaL_ref(S2, LUA_REGISTRYINDEX)};
      LuaWrapper::pushObject<DataRef>(L, ref);
    }
  }
  return {1};
}

Pushed get(lua_State* L, DebuggedState& debugger, int index) {
  lua_State* S2 = liveState(debugger);
  if (!S2 || !validIndex(S2, index) || lua_isnone(S2, index)) {
    warn("nothing to get");
    lua_pushnil(L);
    return {1};
  }
  return pushCopy(L, debugger, index);
}

void push(lua_State* L, DebuggedState& debugger) {
  lua_State* S2 = liveState(debugger);
  if (!S2)
    return;
  if (lua_isnone(L, 2)) {
    warn("nothing to push");
    return;
  }
  if (!lua_checkstack(S2, 1)) {
    warn("the debugged state's stack is full");
    return;
  }
  switch (lua_type(L, 2)) {
    case LUA_TNIL:
      lua_pushnil(S2);
      return;
    case LUA_TBOOLEAN:
      lua_pushboolean(S2, lua_toboolean(L, 2));
      return;
    case LUA_TNUMBER:
      lua_pushnumber(S2, lua_tonumber(L, 2));
      return;
    case LUA_TSTRING:
      lua_pushstring(S2, lua_tostring(L, 2));
      return;
    case LUA_TUSERDATA:
      if (DataRef* ref = LuaWrapper::testObject<DataRef>(L, 2)) {
        if (ref->second != debugger.second) {
          warn("cannot push data from another lua state");
          lua_pushnil(S2);
        } else if (ref->ref) {
          lua_rawgeti(S2, LUA_REGISTRYINDEX, ref->ref);
        } else {
          lua_pushnil(S2);
        }
        return;
      }
      warn("cannot push this userdata type");
      return;
    default:
      warn(std::string("don't know how to push ") + luaL_typename(L, 2));
  }
}

void newtable(DebuggedState& debugger) {
  lua_State* S2 = liveState(debugger);
  if (S2 && lua_checkstack(S2, 1))
    lua_newtable(S2);
}

// lua_next raises an error for a key that is not in the table; in S2 that
// would be outside any protected call, so it runs in one.
int protectedNext(lua_State* S2) {
  lua_settop(S2, 2);
  return lua_next(S2, 1) ? 2 : 0;
}

int next(DebuggedState& debugger, int table) {
  lua_State* S2 = liveState(debugger);
  if (!S2)
    return 0;
  if (lua_gettop(S2) == 0) {
    warn("no key on stack");
    return 0;
  }
  if (!validIndex(S2, table) || !lua_istable(S2, table)) {
    warn("cannot execute 'next' on non-table object");
    return 0;
  }
  if (!lua_checkstack(S2, 4))
    return 0;
  table = absoluteIndex(S2, table);
  const int key = lua_gettop(S2);
  lua_pushcfunction(S2, &protectedNext);
  lua_pushvalue(S2, table);
  lua_pushvalue(S2, key);
  if (lua_pcall(S2, 2, LUA_MULTRET, 0) != 0) {
    warn("next: " + LuaWrapper::errorMessage(S2, -1));
    lua_settop(S2, key - 1);
    return 0;
  }
  const bool more = lua_gettop(S2) > key;
  lua_remove(S2, key);  // lua_next's contract: the key is replaced
  return more ? 1 : 0;
}

void popValues(lua_State* S2, int count) {
  const int present = lua_gettop(S2);
  if (count > present) {
    std::cerr << "warning: only " << present << " objects on stack instead of " << count
              << std::endl;
    lua_settop(S2, 0);
  } else {
    lua_pop(S2, count);
  }
}

void pop(DebuggedState& debugger, int count) {
  lua_State* S2 = liveState(debugger);
  if (!S2)
    return;
  if (count < 0) {
    warn("cannot pop " + std::to_string(count) + " objects");
    return;
  }
  popValues(S2, count);
}

void rawget(DebuggedState& debugger, int table) {
  lua_State* S2 = liveState(debugger);
  if (!S2)
    return;
  const char* problem = nullptr;
  if (!validIndex(S2, table) || lua_isnone(S2, table))
    problem = "rawget invoked with invalid table index";
  else if (!lua_istable(S2, table))
    problem = "rawget invoked on non table object";
  else if (lua_gettop(S2) == 0 || lua_isnil(S2, -1))
    problem = "rawget invoked with invalid key";
  if (!problem) {
    lua_rawget(S2, absoluteIndex(S2, table));
    return;
  }
  warn(problem);
  if (lua_gettop(S2) > 0)
    lua_pop(S2, 1);
  lua_pushnil(S2);
}

void rawset(DebuggedState& debugger, int table) {
  lua_State* S2 = liveState(debugger);
  if (!S2)
    return;
  const char* problem = nullptr;
  if (!validIndex(S2, table) || lua_isnone(S2, table))
    problem = "rawset invoked with invalid table index";
  else if (!lua_istable(S2, table))
    problem = "rawset invoked on non table object";
  else if (lua_gettop(S2) < 2 || lua_isnil(S2, -2) ||
           (lua_type(S2, -2) == LUA_TNUMBER && lua_tonumber(S2, -2) != lua_tonumber(S2, -2)))
    problem = "rawset invoked with invalid key/value";  // a nil or NaN key
  // The table must not be the key or the value being stored.
  else if (table > 0 && table >= lua_gettop(S2) - 1)
    problem = "rawset invoked with invalid table index";
  if (!problem) {
    lua_rawset(S2, absoluteIndex(S2, table));
    return;
  }
  warn(problem);
  popValues(S2, 2);
}

Pushed getinfo(lua_State* L, DebuggedState& debugger, std::string what) {
  if (!liveState(debugger) || !insideHook(debugger))
    return {0};
  // Only the options that fill fields: 'f' and 'L' would push onto S2's
  // stack and '>' would pop from it.
  std::string options;
  for (char c : what)
    if (std::strchr("nSlu", c))
      options += c;
  lua_Debug& ar = *currentHook;
  if (!lua_getinfo(debugger.S2(), options.c_str(), &ar))
    return {0};
  lua_createtable(L, 0, 8);
  auto setString = [L](const char* key, const char* value) {
    if (value) {
      lua_pushstring(L, value);
      lua_setfield(L, -2, key);
    }
  };
  auto setInteger = [L](const char* key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
  };
  if (options.find('n') != std::string::npos) {
    setString("name", ar.name);
    setString("namewhat", ar.namewhat);
  }
  if (options.find('S') != std::string::npos) {
    setString("what", ar.what);
    setString("source", ar.source);
  }
  setInteger("currentline", ar.currentline);
  setInteger("nups", ar.nups);
  setInteger("linedefined", ar.linedefined);
  setInteger("lastlinedefined", ar.lastlinedefined);
  return {1};
}

std::optional<std::string> getlocal(DebuggedState& debugger, int number) {
  lua_State* S2 = liveState(debugger);
  if (!S2 || !insideHook(debugger) || !lua_checkstack(S2, 1))
    return std::nullopt;
  const char* name = lua_getlocal(S2, currentHook, number);
  if (!name)
    return std::nullopt;
  return std::string(name);
}

int getstack(DebuggedState& debugger, int level) {
  if (!liveState(debugger) || !insideHook(debugger))
    return 0;
  return lua_getstack(debugger.S2(), level, currentHook) ? 1 : 0;
}

// --- Debug.DataRef -----------------------------------------------------------

DataRef* newDataRef(DebuggedState& debugger) {
  return new DataRef{debugger.second, 0};
}

void releaseRef(DataRef& ref) {
  if (ref.ref && ref.second->state)
    luaL_unref(ref.second->state, LUA_REGISTRYINDEX, ref.ref);
  ref.ref = 0;
}

int deleteDataRef(lua_State* L) {
  if (DataRef** slot = LuaWrapper::testObjectSlot<DataRef>(L, 1)) {
    if (DataRef* ref = *slot) {
      releaseRef(*ref);
      delete ref;
      *slot = nullptr;
    }
  }
  LuaWrapper::releaseTemporaries(L);
  return 0;
}

void pushRef(DataRef& ref) {
  lua_State* S2 = ref.second->state;
  if (!S2 || !lua_checkstack(S2, 1))
    return;
  if (ref.ref)
    lua_rawgeti(S2, LUA_REGISTRYINDEX, ref.ref);
  else
    lua_pushnil(S2);
}

void setRef(DataRef& ref) {
  releaseRef(ref);
  lua_State* S2 = ref.second->state;
  if (!S2 || lua_gettop(S2) == 0 || lua_isnil(S2, -1) || !lua_checkstack(S2, 1))
    return;
  lua_pushvalue(S2, -1);
  ref.ref = luaL_ref(S2, LUA_REGISTRYINDEX);
}

std::string typeOf(DataRef& ref) {
  lua_State* S2 = ref.second->state;
  if (!S2 || !ref.ref || !lua_checkstack(S2, 1))
    return "nil";
  lua_rawgeti(S2, LUA_REGISTRYINDEX, ref.ref);
  std::string name = luaL_typename(S2, -1);
  lua_pop(S2, 1);
  return name;
}

double id(DataRef& ref) {
  lua_State* S2 = ref.second->state;
  if (!S2 || !ref.ref || !lua_checkstack(S2, 1))
    return 0;
  lua_rawgeti(S2, LUA_REGISTRYINDEX, ref.ref);
  const double identity = double(reinterpret_cast<uintptr_t>(lua_topointer(S2, -1)));
  lua_pop(S2, 1);
  return identity;
}

// --- Registration --------------------------------------------------------

using ScriptBinding::bound;
using ScriptBinding::Method;

const Method luaStateClassFunctions[] = {{"new", bound<newDebugger>}};
const Method luaStateMethods[] = {
    {"delete", deleteDebugger},  {"__gc", deleteDebugger},      {"setHook", bound<setHook>},
    {"setMask", bound<setMask>}, {"run", bound<run>},           {"get", bound<get>},
    {"push", bound<push>},       {"newtable", bound<newtable>}, {"next", bound<next>},
    {"pop", bound<pop>},         {"rawget", bound<rawget>},     {"rawset", bound<rawset>},
    {"getinfo", bound<getinfo>}, {"getlocal", bound<getlocal>}, {"getstack", bound<getstack>},
};

const Method dataRefClassFunctions[] = {{"new", bound<newDataRef>}};
const Method dataRefMethods[] = {
    {"delete", deleteDataRef}, {"__gc", deleteDataRef}, {"push", bound<pushRef>},
    {"set", bound<setRef>},    {"type", bound<typeOf>}, {"id", bound<id>},
};

struct ClassRecords {
  ClassRecords() {
    LuaWrapper::createClassRecord<DebuggedState>("LuaState");
    LuaWrapper::createClassRecord<DataRef>("DataRef");
    LuaWrapper::createClassRecord<HookCall>("HookCall");
  }
  ~ClassRecords() {
    LuaWrapper::freeClassRecord<DebuggedState>();
    LuaWrapper::freeClassRecord<DataRef>();
    LuaWrapper::freeClassRecord<HookCall>();
  }
} classRecords;

}  // namespace

int openDebugModule(lua_State* L) {
  LuaWrapper::registerScriptClass<DebuggedState>(L, "Debug");
  ScriptBinding::registerClassFunctions<DebuggedState>(L, luaStateClassFunctions);
  ScriptBinding::registerMethods<DebuggedState>(L, luaStateMethods);
  LuaWrapper::registerScriptClass<DataRef>(L, "Debug");
  ScriptBinding::registerClassFunctions<DataRef>(L, dataRefClassFunctions);
  ScriptBinding::registerMethods<DataRef>(L, dataRefMethods);
  luaL_findtable(L, LUA_GLOBALSINDEX, "Debug", 8);
  const struct {
    const char* name;
    int value;
  } constants[] = {{"MASKCALL", LUA_MASKCALL},
                   {"MASKRET", LUA_MASKRET},
                   {"MASKLINE", LUA_MASKLINE},
                   {"MASKCOUNT", LUA_MASKCOUNT},
                   {"GLOBALSINDEX", LUA_GLOBALSINDEX}};
  for (const auto& constant : constants) {
    lua_pushinteger(L, constant.value);
    lua_setfield(L, -2, constant.name);
  }
  lua_pop(L, 1);
  return 1;  // require hands back the module name it was called with
}

namespace {
const BuiltinModule debugModule("ldebug", &openDebugModule);
}  // namespace

}  // namespace lumbo::host
