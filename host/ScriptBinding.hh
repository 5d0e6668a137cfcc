// The glue between script calls and native bodies: the host functions and
// the bodies of the Lumbo classes.
//
// A body is a plain function with a typed signature, for example
//   bool setImage(ScriptImage& image, std::string file, Optional<std::string> options);
// and `bound<setImage>` is the lua_CFunction that serves it: it fetches every
// argument with the binding library's typed getters (raising the uniform
// argument error), runs the body, pushes its result and frees the call's
// temporaries. A class is then one list of {name, bound<body>} entries.
//
// Bodies may throw std::exception (allocation failure, codec errors): the
// glue prints one "warning: " line and returns the body's failure value
// instead (false, 0 or nothing). So do argument fetchers that refuse a value
// of the right type (a name with a zero byte). The engine's own errors are
// no std::exception and pass through untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "HostState.hh"
#include "LuaWrapper.hh"
#include "lauxlib.h"
#include "lua.h"

namespace lumbo::ScriptBinding {

// An optional argument: absent when nil or missing; the body applies the
// default.
template <typename T>
using Optional = std::optional<T>;

// A string argument seen in place, without a copy (pixel data can be large).
// Valid for the whole call: the argument stays on the stack.
struct Bytes {
  const char* data = nullptr;
  size_t size = 0;
};

// A string the system takes zero-terminated: a file, directory or device
// name, an environment variable. One holding a zero byte would name
// something else (its start), so it is refused: the call prints "warning:
// <function>: argument #N holds a zero byte" and gives its failure value.
// Seen in place, valid for the whole call.
struct CString {
  const char* text = nullptr;
  size_t size = 0;
  const char* c_str() const { return text; }
  operator std::string() const { return std::string(text, size); }
};

// A count or an index (a page, a bin count, an option number): a whole
// number in the range of int. A fraction is refused with the argument error
// ("... to whole number") rather than cut, as the plain int arguments cut
// theirs.
struct Whole {
  int value = 0;
  operator int() const { return value; }
};

// A table argument read in place (no registry reference). Valid for the
// whole call: the argument stays on the stack.
struct Table {
  lua_State* state = nullptr;
  int index = 0;
  // t[name] as a number (numeric strings converted); 0 when absent or not a
  // number, as the binding library's field reader gives.
  double number(const char* name) const {
    lua_getfield(state, index, name);
    const double value = lua_tonumber(state, -1);
    lua_pop(state, 1);
    return value;
  }
  // t[i] (raw, no metamethods) as an integer; 0 when not a number.
  lua_Integer integer(int i) const {
    lua_rawgeti(state, index, i);
    const lua_Integer value = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return value;
  }
  // t[i] (raw, no metamethods); false when nil.
  bool entry(int i, double& value) const {
    lua_rawgeti(state, index, i);
    const bool present = !lua_isnil(state, -1);
    value = lua_tonumber(state, -1);
    lua_pop(state, 1);
    return present;
  }
};

// A script function argument seen in place (no registry reference, so an
// argument error raised after it leaks nothing). Valid for the whole call.
struct Function {
  lua_State* state = nullptr;
  int index = 0;
};

// An argument of any type, or none, that the body converts once it knows
// the type it needs (a scanner option takes the type of its descriptor).
// as<T>() fetches it as an argument of type T would be, raising the same
// argument error.
struct Value {
  lua_State* state = nullptr;
  int index = 0;
  template <typename T>
  T as() const;
};

// Result of a body that pushed its results itself (any number of them).
struct Pushed {
  int count = 0;
};

// ---------------------------------------------------------------------------
// Argument fetching. `width` is the number of stack slots an argument takes:
// 0 for the script state itself, which a body may ask for.

template <typename T>
struct Arg {
  static constexpr int width = 1;
  using Stored = T;
  static T get(lua_State* L, int index) { return LuaWrapper::check<T>(L, index); }
};

template <>
struct Arg<lua_State*> {
  static constexpr int width = 0;
  using Stored = lua_State*;
  static lua_State* get(lua_State* L, int) { return L; }
};

template <>
struct Arg<Bytes> {
  static constexpr int width = 1;
  using Stored = Bytes;
  static Bytes get(lua_State* L, int index) {
    Bytes bytes;
    int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
      bytes.data = lua_tolstring(L, index, &bytes.size);
    if (!bytes.data)
      LuaWrapper::argumentError(L, index, "std::string");
    return bytes;
  }
};

template <>
struct Arg<CString> {
  static constexpr int width = 1;
  using Stored = CString;
  static CString get(lua_State* L, int index) {
    const Bytes bytes = Arg<Bytes>::get(L, index);
    if (std::memchr(bytes.data, 0, bytes.size))
      throw std::invalid_argument("argument #" + std::to_string(index) + " holds a zero byte");
    return CString{bytes.data, bytes.size};
  }
};

template <>
struct Arg<Whole> {
  static constexpr int width = 1;
  using Stored = Whole;
  static Whole get(lua_State* L, int index) {
    const int value = LuaWrapper::check<int>(L, index);
    if (lua_tonumber(L, index) != double(value))
      LuaWrapper::argumentError(L, index, "whole number");
    return Whole{value};
  }
};

template <>
struct Arg<Table> {
  static constexpr int width = 1;
  using Stored = Table;
  static Table get(lua_State* L, int index) {
    if (!lua_istable(L, index))
      LuaWrapper::argumentError(L, index, "LuaWrapper::LuaTable");
    return Table{L, index};
  }
};

template <>
struct Arg<Value> {
  static constexpr int width = 1;
  using Stored = Value;
  static Value get(lua_State* L, int index) { return Value{L, index}; }
};

template <typename T>
T Value::as() const {
  return Arg<T>::get(state, index);
}

template <typename T>
struct Arg<std::optional<T>> {
  static constexpr int width = 1;
  using Stored = std::optional<T>;
  static Stored get(lua_State* L, int index) {
    if (!LuaWrapper::isPresent(L, index))
      return std::nullopt;
    return Arg<T>::get(L, index);
  }
};

template <>
struct Arg<Function> {
  static constexpr int width = 1;
  using Stored = Function;
  static Function get(lua_State* L, int index) {
    if (!lua_isfunction(L, index))
      LuaWrapper::argumentError(L, index, "LuaWrapper::LuaFunction");
    return Function{L, index};
  }
};

// A native object of a script class (the class's ClassRecord decides).
template <typename T>
struct Arg<T&> {
  static constexpr int width = 1;
  using Stored = T&;
  static T& get(lua_State* L, int index) { return *LuaWrapper::checkObject<T>(L, index); }
};

// ---------------------------------------------------------------------------
// Results: push() returns the number of values pushed; failure() pushes the
// value that stands for "did not work" (false, 0, or nothing).

template <typename T, typename = void>
struct Result;

template <typename T>
struct Result<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
  static int push(lua_State* L, T value) {
    if constexpr (std::is_same_v<T, bool>)
      lua_pushboolean(L, value);
    else if constexpr (std::is_integral_v<T>)
      lua_pushinteger(L, lua_Integer(value));
    else
      lua_pushnumber(L, lua_Number(value));
    return 1;
  }
  static int failure(lua_State* L) { return push(L, T(0)); }
};

template <>
struct Result<std::string> {
  static int push(lua_State* L, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    return 1;
  }
  static int failure(lua_State* L) { return 0; }
};

template <typename T>
struct Result<std::optional<T>> {
  static int push(lua_State* L, const std::optional<T>& value) {
    return value ? Result<T>::push(L, *value) : 0;
  }
  static int failure(lua_State* L) { return 0; }
};

// A success flag with more: its failure is the flag false alone.
template <typename A, typename B>
struct Result<std::pair<A, B>> {
  static int push(lua_State* L, const std::pair<A, B>& value) {
    return Result<A>::push(L, value.first) + Result<B>::push(L, value.second);
  }
  static int failure(lua_State* L) {
    if constexpr (std::is_same_v<A, bool>)
      return Result<A>::failure(L);
    return 0;
  }
};

// A table the body made: pushed, and the body's reference released.
template <>
struct Result<LuaWrapper::LuaTable> {
  static int push(lua_State* L, LuaWrapper::LuaTable table) {
    table.push(L);
    table.release();
    return 1;
  }
  static int failure(lua_State* L) { return 0; }
};

template <>
struct Result<Pushed> {
  static int push(lua_State* L, Pushed pushed) { return pushed.count; }
  static int failure(lua_State* L) { return 0; }
};

// A new native object: the script state takes ownership.
template <typename T>
struct Result<T*> {
  static int push(lua_State* L, T* object) {
    if (!object)
      return 0;
    LuaWrapper::pushObject<T>(L, object);
    return 1;
  }
  static int failure(lua_State* L) { return 0; }
};

// ---------------------------------------------------------------------------
// The glue itself.

// "warning: <function>: <what>" on standard error.
void reportFailure(lua_State* L, const std::exception& error);

// The fetcher of a body parameter: references name objects, everything else
// is fetched by value.
template <typename A>
using ArgOf = Arg<std::conditional_t<std::is_lvalue_reference_v<A>, A, std::decay_t<A>>>;

template <typename... A>
constexpr std::array<int, sizeof...(A)> stackPositions() {
  std::array<int, sizeof...(A)> positions{};
  const int widths[] = {ArgOf<A>::width..., 0};
  int at = 1;
  for (size_t i = 0; i < sizeof...(A); ++i) {
    positions[i] = at;
    at += widths[i];
  }
  return positions;
}

// The order in which arguments are fetched, and so which wrong argument is
// reported first.
enum class FetchOrder { LeftToRight, RightToLeft };

template <auto Body, FetchOrder Order>
struct Binding;

template <typename R, typename... A, R (*Body)(A...), FetchOrder Order>
struct Binding<Body, Order> {
  static int call(lua_State* L) { return invoke(L, std::index_sequence_for<A...>{}); }

  template <size_t... I>
  static int invoke(lua_State* L, std::index_sequence<I...>) {
    constexpr std::array<int, sizeof...(A)> at = stackPositions<A...>();
    (void)at;
    try {
      // Braced lists are evaluated left to right, so the first argument
      // fetched is the first one reported when wrong.
      if constexpr (Order == FetchOrder::LeftToRight) {
        std::tuple<typename ArgOf<A>::Stored...> args{ArgOf<A>::get(L, at[I])...};
        return run(L, std::move(args));
      } else {
        constexpr size_t n = sizeof...(A);
        using Params = std::tuple<A...>;
        std::tuple<typename ArgOf<std::tuple_element_t<n - 1 - I, Params>>::Stored...> reversed{
            ArgOf<std::tuple_element_t<n - 1 - I, Params>>::get(L, at[n - 1 - I])...};
        std::tuple<typename ArgOf<A>::Stored...> args{std::get<n - 1 - I>(std::move(reversed))...};
        return run(L, std::move(args));
      }
    } catch (const std::exception& error) {  // an argument refused (run catches its own)
      reportFailure(L, error);
      int results = 0;
      if constexpr (!std::is_void_v<R>)
        results = Result<std::decay_t<R>>::failure(L);
      LuaWrapper::releaseTemporaries(L);
      return results;
    }
  }

  template <typename Args>
  static int run(lua_State* L, Args&& args) {
    int results = 0;
    try {
      if constexpr (std::is_void_v<R>)
        std::apply(Body, std::move(args));
      else
        results = Result<std::decay_t<R>>::push(L, std::apply(Body, std::move(args)));
    } catch (const std::exception& error) {
      reportFailure(L, error);
      if constexpr (!std::is_void_v<R>)
        results = Result<std::decay_t<R>>::failure(L);
    }
    LuaWrapper::releaseTemporaries(L);
    return results;
  }
};

template <auto Body>
int bound(lua_State* L) {
  return Binding<Body, FetchOrder::LeftToRight>::call(L);
}

// For functions whose later arguments are checked first.
template <auto Body>
int boundRightToLeft(lua_State* L) {
  return Binding<Body, FetchOrder::RightToLeft>::call(L);
}

// "delete" and "__gc" of every class: destroys the object once; any other
// value, or an object already destroyed, is ignored.
template <typename T>
int deleteObject(lua_State* L) {
  if (T** slot = LuaWrapper::testObjectSlot<T>(L, 1)) {
    delete *slot;
    *slot = nullptr;
  }
  LuaWrapper::releaseTemporaries(L);
  return 0;
}

// "delete" of a class whose objects complete a file when they go (T has
// `bool close()`): true when the file was completed, false (after the
// object's own line naming the file) when not; nothing for an object already
// destroyed or any other value.
template <typename T>
int closeObject(lua_State* L) {
  int results = 0;
  if (T** slot = LuaWrapper::testObjectSlot<T>(L, 1)) {
    if (T* object = *slot) {
      *slot = nullptr;
      lua_pushboolean(L, object->close());
      delete object;
      results = 1;
    }
  }
  LuaWrapper::releaseTemporaries(L);
  return results;
}

// "__gc" of the same classes: a file that cannot be completed when the
// script state collects its object makes the process's exit status fail
// (not one the script dropped on purpose: T's `discarded`).
template <typename T>
int collectObject(lua_State* L) {
  if (T** slot = LuaWrapper::testObjectSlot<T>(L, 1)) {
    if (T* object = *slot) {
      *slot = nullptr;
      if (!object->close() && !object->discarded)
        ++host::incompleteDocuments;
      delete object;
    }
  }
  LuaWrapper::releaseTemporaries(L);
  return 0;
}

// One entry of a class's method list.
struct Method {
  const char* name;
  lua_CFunction function;
};

// Registers the list in order; names beginning with "__" land in the class
// table itself (metamethods), all others in its methods table.
void registerMethodList(lua_State* L, const LuaWrapper::ClassRecord& record, const Method* methods,
                        size_t count);
template <typename T, size_t N>
void registerMethods(lua_State* L, const Method (&methods)[N]) {
  registerMethodList(L, *LuaWrapper::classRecord<T>(), methods, N);
}

// Class functions (constructors): stored in the class table itself.
template <typename T, size_t N>
void registerClassFunctions(lua_State* L, const Method (&functions)[N]) {
  for (const Method& function : functions) {
    const luaL_Reg entry[] = {{function.name, function.function}, {nullptr, nullptr}};
    LuaWrapper::registerFunctions<T>(L, entry);
  }
}

}  // namespace lumbo::ScriptBinding
