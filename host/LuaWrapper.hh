// The layer through which native code talks to the script state: typed
// argument getters with one uniform argument error, native objects as
// userdata recognised by their class metatable, handles that keep script
// tables and functions across native calls, calls into scripts, and the
// per-call temporaries that argument conversion may create.
//
// Script errors raised through this layer (argument errors) leave the native
// function without running C++ destructors of its locals, so native
// functions fetch their arguments before they create objects that own
// resources, and temporaries live on the release list instead.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "lauxlib.h"
#include "lua.h"

namespace lumbo::LuaWrapper {

// ---------------------------------------------------------------------------
// Per-call temporaries

// An item on the release list of a script state. The list head lives in the
// state's allocator user-data slot (shared by all threads of the state), so
// every native function reaches the list of the state it runs on.
class AutoReleaseItem {
 public:
  explicit AutoReleaseItem(lua_State* L);
  AutoReleaseItem(const AutoReleaseItem&) = delete;
  AutoReleaseItem& operator=(const AutoReleaseItem&) = delete;
  virtual ~AutoReleaseItem() {}
  AutoReleaseItem* next;
};

template <typename T>
class EncapsulatedReleaseItem : public AutoReleaseItem {
 public:
  EncapsulatedReleaseItem(lua_State* L, T v) : AutoReleaseItem(L), value(std::move(v)) {}
  T value;
};

// Frees every item on the state's release list. Every native function calls
// it as its last step; items left by a native function that raised an error
// are freed by the next call on the same state.
void releaseTemporaries(lua_State* L);

// ---------------------------------------------------------------------------
// State set-up

// Records the state's main thread in its registry; call once right after the
// state is created. Handles made in a coroutine then keep the main thread,
// which outlives every coroutine.
void prepareState(lua_State* L);
// The main thread of L's state (L itself when prepareState was not called).
lua_State* mainThread(lua_State* L);

// ---------------------------------------------------------------------------
// Errors

// Raises "cannot convert argument #N from <type> to <wanted> (current
// stackframe: '<function>' )" prefixed with the calling script's position.
[[noreturn]] void argumentError(lua_State* L, int index, const char* wanted);

// The script error at `index` as text: strings and numbers as they are, any
// other value as "(error object is a <type> value)".
std::string errorMessage(lua_State* L, int index);

// An optional argument counts as absent when it is nil or missing.
inline bool isPresent(lua_State* L, int index) {
  return lua_type(L, index) > LUA_TNIL;
}

// ---------------------------------------------------------------------------
// Handles of script tables and functions

// A registry reference to a script table. Copies share the reference: the
// owner calls release() exactly once. An empty handle (state null) must not
// be used. The handle works on the main thread of its state, which outlives
// any coroutine it was made in; push(on) puts the table on another thread's
// stack, such as that of a native function running in a coroutine.
class LuaTable {
 public:
  LuaTable() {}
  // A new empty table.
  explicit LuaTable(lua_State* state);
  // The table at `index`; any other value gives the empty handle.
  LuaTable(lua_State* state, int index);

  bool empty() const { return L == nullptr; }
  lua_State* state() const { return L; }
  void push() const;
  void push(lua_State* on) const;  // onto another thread of the same state
  void release();

  bool hasField(const char* name) const;
  bool hasIndex(int i) const;

  void setField(const char* name, const LuaTable& value);
  void setField(const char* name, int value);
  void setField(const char* name, unsigned int value);
  void setField(const char* name, bool value);
  void setField(const char* name, double value);
  void setField(const char* name, const char* value);
  void setField(const char* name, const std::string& value);
  // t[i] = value, raw (for arrays the table itself builds).
  void setIndex(int i, const LuaTable& value);
  void setIndex(int i, int value);
  void setIndex(int i, double value);
  void setIndex(int i, bool value);
  void setIndex(int i, const char* value);
  void setIndex(int i, const std::string& value);

  // Strings (numbers converted) or "" for anything else.
  template <typename T>
  T getField(const char* name) const;
  template <typename T>
  T getIndex(int i) const;

 private:
  lua_State* L = nullptr;
  int ref = 0;
};

template <>
std::string LuaTable::getField<std::string>(const char* name) const;
template <>
double LuaTable::getField<double>(const char* name) const;
template <>
int LuaTable::getField<int>(const char* name) const;
template <>
int LuaTable::getIndex<int>(int i) const;

// Something native code can call as a script function.
class LuaFunctionBase {
 public:
  virtual ~LuaFunctionBase() {}
  // Pushes the callable (and its extra arguments); false when it cannot, and
  // then nothing is pushed.
  virtual bool push(lua_State* L) = 0;
  // Undoes what push left besides the callable, after the call.
  virtual void cleanup(lua_State* L) {}
  int extraArguments = 0;
};

// A script function kept in the registry. Copies share the reference; the
// owner of the last copy calls release() (the destructor does not).
class LuaFunction : public LuaFunctionBase {
 public:
  LuaFunction() {}
  LuaFunction(lua_State* state, int index);
  bool push(lua_State* on) override;
  void release();
  lua_State* state() const { return L; }  // the main thread of its state
  bool empty() const { return L == nullptr; }

 private:
  lua_State* L = nullptr;
  int ref = LUA_NOREF;
};

// A global function looked up by name at call time.
class Global : public LuaFunctionBase {
 public:
  explicit Global(const char* name) : name(name) {}
  bool push(lua_State* L) override;

 private:
  const char* name;
};

// A table whose numbers may be given by name or by position.
class FieldOrIndex {
 public:
  explicit FieldOrIndex(const LuaTable& table) : table(table) {}
  double getNumber(const char* name, double defaultValue);

 private:
  LuaTable table;
  int position = 0;
};

// ---------------------------------------------------------------------------
// Typed getters

// Returns the argument converted to T or raises the argument error. int and
// unsigned int take the whole part of a number (or numeric string) within
// their range (0 to 2^32 - 1 for unsigned); NaN, the infinities and numbers
// outside are refused rather than wrapped. For
// `const std::string&` the string lives on the release list until the next
// releaseTemporaries; for `const char*` it lives while the value stays on the
// stack (a number is converted in place). LuaTable and LuaFunction results
// hold a new registry reference that the caller releases.
template <typename T>
T check(lua_State* L, int index);

template <>
int check<int>(lua_State* L, int index);
template <>
unsigned int check<unsigned int>(lua_State* L, int index);
template <>
double check<double>(lua_State* L, int index);
template <>
bool check<bool>(lua_State* L, int index);
template <>
std::string check<std::string>(lua_State* L, int index);
template <>
const std::string& check<const std::string&>(lua_State* L, int index);
template <>
const char* check<const char*>(lua_State* L, int index);
template <>
LuaTable check<LuaTable>(lua_State* L, int index);
template <>
LuaFunction check<LuaFunction>(lua_State* L, int index);

// Non-raising reads: 0 for values that are not numbers.
template <typename T>
T to(lua_State* L, int index);
template <>
inline double to<double>(lua_State* L, int index) {
  return lua_tonumber(L, index);
}
template <>
inline int to<int>(lua_State* L, int index) {
  return int(lua_tointeger(L, index));
}

// ---------------------------------------------------------------------------
// Pushing values and calling script functions

inline void pushValue(lua_State* L, int v) {
  lua_pushinteger(L, v);
}
inline void pushValue(lua_State* L, unsigned int v) {
  lua_pushinteger(L, lua_Integer(v));
}
inline void pushValue(lua_State* L, double v) {
  lua_pushnumber(L, v);
}
inline void pushValue(lua_State* L, bool v) {
  lua_pushboolean(L, v);
}
inline void pushValue(lua_State* L, const char* v) {
  lua_pushstring(L, v);
}
inline void pushValue(lua_State* L, const std::string& v) {
  lua_pushlstring(L, v.data(), v.size());
}
inline void pushValue(lua_State* L, const LuaTable& v) {
  v.push(L);
}

template <typename T>
void push(lua_State* L, const T& v) {
  pushValue(L, v);
}

// Calls the callable with the arguments and no results in protected mode.
// A script error becomes std::runtime_error with the script's message, to be
// caught by the native boundary that made the call.
template <typename... Args>
void call(lua_State* L, LuaFunctionBase& function, const Args&... args) {
  if (!function.push(L))
    return;
  (pushValue(L, args), ...);
  if (lua_pcall(L, function.extraArguments + int(sizeof...(Args)), 0, 0) != 0) {
    std::string message = errorMessage(L, -1);
    lua_pop(L, 1);
    throw std::runtime_error(message);
  }
  function.cleanup(L);
}

// ---------------------------------------------------------------------------
// Native objects as userdata

// One per script class: its name is the registry key of the class metatable
// and the type name in argument errors. A userdata belongs to the class
// when it was made for it and still has the metatable it was given then,
// its state's class metatable; records never hold addresses of tables,
// which die with their state.
struct ClassRecord {
  explicit ClassRecord(std::string name) : name(std::move(name)) {}
  std::string name;
};

// The record slot of the native class T; filled by createClassRecord.
template <typename T>
ClassRecord*& classRecord() {
  static ClassRecord* record = nullptr;
  return record;
}
template <typename T>
ClassRecord& createClassRecord(const char* name) {
  ClassRecord*& record = classRecord<T>();
  if (!record)
    record = new ClassRecord(name);
  return *record;
}
template <typename T>
void freeClassRecord() {
  delete classRecord<T>();
  classRecord<T>() = nullptr;
}

// The pointer slot of the userdata at `index` when it is an object of the
// class named by `record` in L's state (the pointer itself may be null once
// the object was deleted); null otherwise. Stack balanced.
void** objectSlot(lua_State* L, int index, const ClassRecord* record);
void pushObjectPointer(lua_State* L, void* object, const ClassRecord& record);
void registerClass(lua_State* L, const ClassRecord& record, const char* tablePath);
// A method named "__..." is a metamethod: it goes into the class's
// metatable, any other into its methods table.
inline bool isMetamethodName(const char* name) {
  return std::strncmp(name, "__", 2) == 0;
}
void registerClassMethod(lua_State* L, const ClassRecord& record, const char* name,
                         lua_CFunction function);
void registerClassFunctions(lua_State* L, const ClassRecord& record, const luaL_Reg* functions);

template <typename T>
T** testObjectSlot(lua_State* L, int index) {
  return reinterpret_cast<T**>(objectSlot(L, index, classRecord<T>()));
}
template <typename T>
T* testObject(lua_State* L, int index) {
  T** slot = testObjectSlot<T>(L, index);
  return slot ? *slot : nullptr;
}
template <typename T>
T* checkObject(lua_State* L, int index) {
  T* object = testObject<T>(L, index);
  if (!object) {
    const ClassRecord* record = classRecord<T>();
    argumentError(L, index, record ? record->name.c_str() : "object");
  }
  return object;
}
template <typename T>
void pushObject(lua_State* L, T* object) {
  pushObjectPointer(L, object, *classRecord<T>());
}
// Creates (or reuses) the class metatable, optionally publishes it as field
// <class name> of the table at the dotted path, and gives it a fresh, empty
// methods table.
template <typename T>
void registerScriptClass(lua_State* L, const char* tablePath) {
  registerClass(L, *classRecord<T>(), tablePath);
}
// Methods go into the methods table; names beginning with "__" are
// metamethods and go into the metatable itself.
template <typename T>
void registerMethod(lua_State* L, const char* name, lua_CFunction function) {
  registerClassMethod(L, *classRecord<T>(), name, function);
}
// Class functions such as constructors go into the class table itself.
template <typename T>
void registerFunctions(lua_State* L, const luaL_Reg* functions) {
  registerClassFunctions(L, *classRecord<T>(), functions);
}

}  // namespace lumbo::LuaWrapper
