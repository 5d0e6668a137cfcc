#include "LuaWrapper.hh"

#include <climits>
#include <cmath>

namespace lumbo::LuaWrapper {

namespace {

AutoReleaseItem* releaseListHead(lua_State* L) {
  void* head = nullptr;
  lua_getallocf(L, &head);
  return static_cast<AutoReleaseItem*>(head);
}

void setReleaseListHead(lua_State* L, AutoReleaseItem* head) {
  void* unused = nullptr;
  lua_Alloc allocator = lua_getallocf(L, &unused);
  lua_setallocf(L, allocator, head);
}

// Registry key (its address) under which prepareState keeps the main thread.
const char mainThreadKey = 0;

}  // namespace

AutoReleaseItem::AutoReleaseItem(lua_State* L) : next(releaseListHead(L)) {
  setReleaseListHead(L, this);
}

void releaseTemporaries(lua_State* L) {
  while (AutoReleaseItem* head = releaseListHead(L)) {
    setReleaseListHead(L, head->next);
    delete head;
  }
}

void prepareState(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&mainThreadKey));
  lua_pushthread(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

lua_State* mainThread(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&mainThreadKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main ? main : L;
}

void argumentError(lua_State* L, int index, const char* wanted) {
  lua_Debug ar;
  const char* function = "?";
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name)
    function = ar.name;
  luaL_error(L, "cannot convert argument #%d from %s to %s (current stackframe: '%s' )", index,
             lua_typename(L, lua_type(L, index)), wanted, function);
  throw std::logic_error("luaL_error returned");  // not reached
}

std::string errorMessage(lua_State* L, int index) {
  size_t length = 0;
  if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
    lua_pushvalue(L, index);  // convert a copy: the original may be a key in a walk
    const char* text = lua_tolstring(L, -1, &length);
    std::string message = text ? std::string(text, length) : std::string();
    lua_pop(L, 1);
    return message;
  }
  return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
}

// ---------------------------------------------------------------------------
// Typed getters

namespace {

// The whole part of the number (or numeric string) at `index` when it lies
// in [low, high]; NaN, the infinities and numbers outside never wrap into
// the range.
bool wholePartInRange(lua_State* L, int index, double low, double high, double& value) {
  if (!lua_isnumber(L, index))
    return false;
  value = std::trunc(lua_tonumber(L, index));
  return value >= low && value <= high;
}

}  // namespace

template <>
int check<int>(lua_State* L, int index) {
  double value = 0;
  if (!wholePartInRange(L, index, INT_MIN, INT_MAX, value))
    argumentError(L, index, "int");
  return int(value);
}

template <>
unsigned int check<unsigned int>(lua_State* L, int index) {
  double value = 0;
  if (!wholePartInRange(L, index, 0, UINT_MAX, value))
    argumentError(L, index, "unsigned int");
  return static_cast<unsigned int>(value);
}

template <>
double check<double>(lua_State* L, int index) {
  lua_Number value = lua_tonumber(L, index);
  if (value == 0 && !lua_isnumber(L, index))
    argumentError(L, index, "double");
  return value;
}

template <>
bool check<bool>(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TBOOLEAN)
    argumentError(L, index, "bool");
  return lua_toboolean(L, index) != 0;
}

template <>
std::string check<std::string>(lua_State* L, int index) {
  size_t length = 0;
  const char* bytes = lua_tolstring(L, index, &length);
  if (!bytes)
    argumentError(L, index, "std::string");
  return std::string(bytes, length);
}

template <>
const std::string& check<const std::string&>(lua_State* L, int index) {
  size_t length = 0;
  const char* bytes = lua_tolstring(L, index, &length);
  if (!bytes)
    argumentError(L, index, "std::string");
  auto* item = new EncapsulatedReleaseItem<std::string>(L, std::string(bytes, length));
  return item->value;
}

template <>
const char* check<const char*>(lua_State* L, int index) {
  const char* bytes = lua_tolstring(L, index, nullptr);
  if (!bytes)
    argumentError(L, index, "const char*");
  return bytes;
}

template <>
LuaTable check<LuaTable>(lua_State* L, int index) {
  if (!lua_istable(L, index))
    argumentError(L, index, "LuaWrapper::LuaTable");
  return LuaTable(L, index);
}

template <>
LuaFunction check<LuaFunction>(lua_State* L, int index) {
  if (!lua_isfunction(L, index))
    argumentError(L, index, "LuaWrapper::LuaFunction");
  return LuaFunction(L, index);
}

// ---------------------------------------------------------------------------
// LuaTable

LuaTable::LuaTable(lua_State* state) {
  lua_createtable(state, 0, 0);
  ref = luaL_ref(state, LUA_REGISTRYINDEX);
  L = mainThread(state);
}

LuaTable::LuaTable(lua_State* state, int index) {
  if (!lua_istable(state, index))
    return;
  lua_pushvalue(state, index);
  ref = luaL_ref(state, LUA_REGISTRYINDEX);
  L = mainThread(state);
}

void LuaTable::push() const {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

void LuaTable::push(lua_State* on) const {
  lua_rawgeti(on, LUA_REGISTRYINDEX, ref);
}

void LuaTable::release() {
  if (!L)
    return;
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  L = nullptr;
  ref = 0;
}

bool LuaTable::hasField(const char* name) const {
  push();
  lua_getfield(L, -1, name);
  bool present = !lua_isnil(L, -1);
  lua_pop(L, 2);
  return present;
}

bool LuaTable::hasIndex(int i) const {
  push();
  lua_pushinteger(L, i);
  lua_gettable(L, -2);
  bool present = !lua_isnil(L, -1);
  lua_pop(L, 2);
  return present;
}

namespace {

template <typename T>
void setTableField(lua_State* L, int ref, const char* name, const T& value) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  pushValue(L, value);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

template <typename T>
void setTableIndex(lua_State* L, int ref, int i, const T& value) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  pushValue(L, value);
  lua_rawseti(L, -2, i);
  lua_pop(L, 1);
}

}  // namespace

void LuaTable::setField(const char* name, const LuaTable& value) {
  setTableField(L, ref, name, value);
}
void LuaTable::setField(const char* name, int value) {
  setTableField(L, ref, name, value);
}
void LuaTable::setField(const char* name, unsigned int value) {
  setTableField(L, ref, name, value);
}
void LuaTable::setField(const char* name, bool value) {
  setTableField(L, ref, name, value);
}
void LuaTable::setField(const char* name, double value) {
  setTableField(L, ref, name, value);
}
void LuaTable::setField(const char* name, const char* value) {
  setTableField(L, ref, name, value);
}
void LuaTable::setField(const char* name, const std::string& value) {
  setTableField(L, ref, name, value);
}

void LuaTable::setIndex(int i, const LuaTable& value) {
  setTableIndex(L, ref, i, value);
}
void LuaTable::setIndex(int i, int value) {
  setTableIndex(L, ref, i, value);
}
void LuaTable::setIndex(int i, double value) {
  setTableIndex(L, ref, i, value);
}
void LuaTable::setIndex(int i, bool value) {
  setTableIndex(L, ref, i, value);
}
void LuaTable::setIndex(int i, const char* value) {
  setTableIndex(L, ref, i, value);
}
void LuaTable::setIndex(int i, const std::string& value) {
  setTableIndex(L, ref, i, value);
}

template <>
std::string LuaTable::getField<std::string>(const char* name) const {
  push();
  lua_getfield(L, -1, name);
  std::string result;
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    result.assign(bytes, length);
  }
  lua_pop(L, 2);
  return result;
}

template <>
double LuaTable::getField<double>(const char* name) const {
  push();
  lua_getfield(L, -1, name);
  double result = to<double>(L, -1);
  lua_pop(L, 2);
  return result;
}

template <>
int LuaTable::getField<int>(const char* name) const {
  push();
  lua_getfield(L, -1, name);
  int result = to<int>(L, -1);
  lua_pop(L, 2);
  return result;
}

template <>
int LuaTable::getIndex<int>(int i) const {
  push();
  lua_pushinteger(L, i);
  lua_gettable(L, -2);
  int result = to<int>(L, -1);
  lua_pop(L, 2);
  return result;
}

double FieldOrIndex::getNumber(const char* name, double defaultValue) {
  if (table.hasField(name))
    return table.getField<double>(name);
  ++position;
  if (!table.hasIndex(position))
    return defaultValue;
  lua_State* L = table.state();
  table.push();
  lua_pushinteger(L, position);
  lua_gettable(L, -2);
  double result = to<double>(L, -1);
  lua_pop(L, 2);
  return result;
}

// ---------------------------------------------------------------------------
// Functions

LuaFunction::LuaFunction(lua_State* state, int index) {
  lua_pushvalue(state, index);
  ref = luaL_ref(state, LUA_REGISTRYINDEX);
  L = mainThread(state);
}

bool LuaFunction::push(lua_State* on) {
  // Any thread of the function's own state may call it.
  if (!L || !on || mainThread(on) != L)
    return false;
  lua_rawgeti(on, LUA_REGISTRYINDEX, ref);
  return true;
}

void LuaFunction::release() {
  if (!L)
    return;
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  L = nullptr;
  ref = LUA_NOREF;
}

bool Global::push(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  if (lua_isfunction(L, -1))
    return true;
  lua_pop(L, 1);
  return false;
}

// ---------------------------------------------------------------------------
// Native objects

namespace {

// The userdata of a native object: the pointer, the record of the class
// that made it and the identity of the metatable it was given, the class
// metatable of its state. The record is checked along with the metatable,
// so a script that swaps metatables (debug.setmetatable) cannot pass one
// class's object where another's is expected; comparing the metatable with
// the one kept here spares a registry lookup on every method call.
struct ObjectBox {
  void* object;
  const ClassRecord* record;
  const void* metatable;
};

// Pushes the class's metatable (nil before the class is registered).
void pushClassMetatable(lua_State* L, const ClassRecord& record) {
  lua_pushlightuserdata(L, const_cast<ClassRecord*>(&record));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace

void** objectSlot(lua_State* L, int index, const ClassRecord* record) {
  if (!record || lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(ObjectBox))
    return nullptr;
  ObjectBox* box = static_cast<ObjectBox*>(lua_touserdata(L, index));
  if (!box || box->record != record || !lua_getmetatable(L, index))
    return nullptr;
  // A table at that address is the one it was given, which its metatable
  // keeps alive, or (after debug.setmetatable and a collection) one that a
  // script set on an object the record already shows to be of the class.
  const bool ours = lua_topointer(L, -1) == box->metatable;
  lua_pop(L, 1);
  return ours ? &box->object : nullptr;
}

void pushObjectPointer(lua_State* L, void* object, const ClassRecord& record) {
  ObjectBox* box = static_cast<ObjectBox*>(lua_newuserdata(L, sizeof(ObjectBox)));
  box->object = object;
  box->record = &record;
  pushClassMetatable(L, record);
  box->metatable = lua_istable(L, -1) ? lua_topointer(L, -1) : nullptr;
  lua_setmetatable(L, -2);
}

void registerClass(lua_State* L, const ClassRecord& record, const char* tablePath) {
  luaL_newmetatable(L, record.name.c_str());
  // The same metatable under the record's address: every method call checks
  // its object against it, and a pointer key is found without hashing the
  // class name.
  lua_pushlightuserdata(L, const_cast<ClassRecord*>(&record));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  if (tablePath) {
    // On a name conflict findtable pushes nothing; the class stays reachable
    // through the registry only.
    if (luaL_findtable(L, LUA_GLOBALSINDEX, tablePath, 1) == nullptr) {
      lua_pushvalue(L, -2);
      lua_setfield(L, -2, record.name.c_str());
      lua_pop(L, 1);
    }
  }
  lua_newtable(L);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
}

void registerClassMethod(lua_State* L, const ClassRecord& record, const char* name,
                         lua_CFunction function) {
  lua_getfield(L, LUA_REGISTRYINDEX, record.name.c_str());
  int pushed = 1;
  if (!isMetamethodName(name)) {
    lua_getfield(L, -1, "__index");
    ++pushed;
  }
  lua_pushcfunction(L, function);
  lua_setfield(L, -2, name);
  lua_pop(L, pushed);
}

void registerClassFunctions(lua_State* L, const ClassRecord& record, const luaL_Reg* functions) {
  lua_getfield(L, LUA_REGISTRYINDEX, record.name.c_str());
  luaL_register(L, nullptr, functions);
  lua_pop(L, 1);
}

}  // namespace lumbo::LuaWrapper
