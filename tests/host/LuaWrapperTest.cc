// The script binding library: typed getters and the argument error,
// temporaries, handles of tables and functions, calls, native objects.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/LuaStateTest.hh"

namespace lumbo::host {

using namespace LuaWrapper;
using testsupport::LuaStateTest;

namespace {

// Native probes: each fetches argument 1 with one getter and returns what it
// got as a string.
int probeInt(lua_State* L) {
  // A refused argument leaves through a script error raised inside check, so the push and the
  // release below run only for an accepted value.
  int v = check<int>(L, 1);
  lua_pushstring(L, std::to_string(v).c_str());
  releaseTemporaries(L);
  return 1;
}
int probeUnsigned(lua_State* L) {
  // The value stays unsigned up to std::to_string, so 2^32 - 1 comes back as 4294967295 and not as
  // -1.
  unsigned v = check<unsigned int>(L, 1);
  lua_pushstring(L, std::to_string(v).c_str());
  releaseTemporaries(L);
  return 1;
}
int probeDouble(lua_State* L) {
  double v = check<double>(L, 1);
  // With %g the text has at most six significant digits and no trailing zeros: '1e3' gives 1000
  // and -2.5 gives -2.5.
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  lua_pushstring(L, text);
  releaseTemporaries(L);
  return 1;
}
int probeBool(lua_State* L) {
  bool v = check<bool>(L, 1);
  lua_pushstring(L, v ? "true" : "false");
  releaseTemporaries(L);
  return 1;
}
int probeString(lua_State* L) {
  std::string v = check<std::string>(L, 1);
  // The size goes in front so that the result shows the byte count as well as the text: 'xy' gives
  // [2]xy, and a zero byte inside the string is counted too.
  push(L, "[" + std::to_string(v.size()) + "]" + v);
  releaseTemporaries(L);
  return 1;
}
int probeStringRef(lua_State* L) {
  // The reference points into a string that the state keeps as a temporary, so v must not be read
  // after releaseTemporaries; the result is built and pushed first.
  const std::string& v = check<const std::string&>(L, 1);
  push(L, "[" + std::to_string(v.size()) + "]" + v);
  releaseTemporaries(L);
  return 1;
}
int probeCString(lua_State* L) {
  const char* v = check<const char*>(L, 1);
  // Report the argument's type afterwards: a number is converted in place.
  push(L, std::string(v) + ":" + lua_typename(L, lua_type(L, 1)));
  releaseTemporaries(L);
  return 1;
}
int probeTable(lua_State* L) {
  LuaTable t = check<LuaTable>(L, 1);
  std::string v = t.getField<std::string>("name");
  // The handle is given back by hand, which is safe to do here because v already holds its own
  // copy of the field.
  t.release();
  push(L, "table:" + v);
  releaseTemporaries(L);
  return 1;
}
int probeFunction(lua_State* L) {
  LuaFunction f = check<LuaFunction>(L, 1);
  f.release();
  lua_pushstring(L, "function");
  releaseTemporaries(L);
  return 1;
}

// One accepted call. The test joins the first two fields to a call, so {"probe_int", "3.9", "3"}
// evaluates probe_int(3.9) and expects the text 3.
struct GetterCase {
  const char* probe;
  const char* argument;  // Lua expression, "" for no argument
  const char* expected;  // the probe's result, or the argument error text
};

// Builds the whole text that eval gives for a refused argument 1: its <error> mark, the chunk name
// and line, the two type names and the called name. The argument number is fixed, so a failure of
// argument 2 has to be spelled out by the test.
std::string errorText(const char* given, const char* wanted, const char* function) {
  return std::string("<error>test:1: cannot convert argument #1 from ") + given + " to " + wanted +
         " (current stackframe: '" + function + "' )";
}

// Makes the probes callable from scripts. The base SetUp has to run first because it creates the
// state that lua_register writes to.
class GetterTest : public LuaStateTest {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    lua_register(L, "probe_int", probeInt);
    lua_register(L, "probe_unsigned", probeUnsigned);
    lua_register(L, "probe_double", probeDouble);
    lua_register(L, "probe_bool", probeBool);
    lua_register(L, "probe_string", probeString);
    lua_register(L, "probe_stringref", probeStringRef);
    lua_register(L, "probe_cstring", probeCString);
    lua_register(L, "probe_table", probeTable);
    lua_register(L, "probe_function", probeFunction);
  }
};

TEST_F(GetterTest, ConversionsAndRefusals) {
  // Fractions are cut toward zero before the range is judged: -2^31 - 0.5 becomes -2147483648 and
  // is accepted, and -0.5 becomes 0 and is accepted even as unsigned.
  const GetterCase accepted[] = {
      {"probe_int", "0", "0"},
      {"probe_int", "'0'", "0"},
      {"probe_int", "'12'", "12"},
      {"probe_int", "3.9", "3"},
      {"probe_int", "-3.9", "-3"},
      {"probe_int", "2^31 - 1", "2147483647"},
      {"probe_int", "-2^31", "-2147483648"},
      {"probe_int", "-2^31 - 0.5", "-2147483648"},
      {"probe_unsigned", "7", "7"},
      {"probe_unsigned", "2^32 - 1", "4294967295"},
      {"probe_unsigned", "-0.5", "0"},
      {"probe_double", "'1e3'", "1000"},
      {"probe_double", "0", "0"},
      {"probe_double", "-2.5", "-2.5"},
      {"probe_double", "0/0", "-nan"},
      {"probe_bool", "true", "true"},
      {"probe_bool", "false", "false"},
      {"probe_string", "'a\\0b'", ""},  // compared below
      {"probe_string", "5", "[1]5"},
      {"probe_stringref", "'xy'", "[2]xy"},
      {"probe_cstring", "5", "5:string"},
      {"probe_cstring", "'s'", "s:string"},
      {"probe_table", "{name = 'n'}", "table:n"},
      {"probe_function", "print", "function"},
  };
  for (const GetterCase& c : accepted) {
    const std::string expression = std::string(c.probe) + "(" + c.argument + ")";
    // The expected text in the 0/0 row is therefore not compared at all.
    if (std::string(c.argument) == "0/0") {
      // NaN's sign in text is not portable; it only has to be accepted.
      EXPECT_EQ(std::string::npos, eval(expression).find("<error>")) << expression;
      continue;
    }
    // A const char* field would end at the zero byte, so this row is compared with a string of
    // explicit length: three bytes for [3], then a, the zero byte and b make 6.
    if (std::string(c.probe) == "probe_string" && std::string(c.argument) == "'a\\0b'") {
      EXPECT_EQ(std::string("[3]a\0b", 6), eval(expression)) << expression;
      continue;
    }
    EXPECT_EQ(c.expected, eval(expression)) << expression;
  }

  // One refused call. The given field is the Lua type name of the value as it was passed, or "no
  // value"; wanted is the type name in the message, which for const std::string& is plain
  // std::string.
  struct Refusal {
    const char* probe;
    const char* argument;
    const char* given;
    const char* wanted;
  };
  // A string that converts to a number outside the range is still reported by its own type:
  // '4294967296' is refused as a string, not as a number. Bool takes no substitutes, so both nil
  // and 0 are refused.
  const Refusal refused[] = {
      {"probe_int", "'abc'", "string", "int"},
      {"probe_int", "nil", "nil", "int"},
      {"probe_int", "", "no value", "int"},
      {"probe_int", "true", "boolean", "int"},
      {"probe_int", "{}", "table", "int"},
      // Numbers outside the range never wrap into it.
      {"probe_int", "2^32 + 5", "number", "int"},
      {"probe_int", "2^31", "number", "int"},
      {"probe_int", "-2^31 - 1", "number", "int"},
      {"probe_int", "-2^53", "number", "int"},
      {"probe_int", "1e308", "number", "int"},
      {"probe_int", "0/0", "number", "int"},
      {"probe_int", "1/0", "number", "int"},
      {"probe_int", "-1/0", "number", "int"},
      {"probe_int", "'4294967296'", "string", "int"},
      {"probe_unsigned", "'x'", "string", "unsigned int"},
      {"probe_unsigned", "-1", "number", "unsigned int"},
      {"probe_unsigned", "2^32", "number", "unsigned int"},
      {"probe_unsigned", "0/0", "number", "unsigned int"},
      {"probe_double", "{}", "table", "double"},
      {"probe_double", "'1e3x'", "string", "double"},
      {"probe_bool", "nil", "nil", "bool"},
      {"probe_bool", "0", "number", "bool"},
      {"probe_string", "{}", "table", "std::string"},
      {"probe_stringref", "false", "boolean", "std::string"},
      {"probe_cstring", "print", "function", "const char*"},
      {"probe_table", "'t'", "string", "LuaWrapper::LuaTable"},
      {"probe_function", "{}", "table", "LuaWrapper::LuaFunction"},
  };
  for (const Refusal& r : refused) {
    // An empty argument gives probe_int(), a call with nothing on the stack, which is reported as
    // "no value" and so differs from passing nil.
    const std::string expression = std::string(r.probe) + "(" + r.argument + ")";
    EXPECT_EQ(errorText(r.given, r.wanted, r.probe), eval(expression)) << expression;
  }
}

TEST_F(GetterTest, ArgumentErrorNamesTheMethodAndTheArgument) {
  // Called as a field of a table, and with the bad value as argument 2.
  lua_register(L, "probe_second", [](lua_State* L) -> int {
    // Argument 1 is valid in the call below, so the error can come only from the second check.
    check<int>(L, 1);
    check<int>(L, 2);
    return 0;
  });
  EXPECT_EQ("", run("obj = {method = probe_int}"));
  // The function was registered as probe_int, yet the message says 'method': the name is taken
  // from the way the call is written, not from the registration.
  EXPECT_EQ(errorText("table", "int", "method"), eval("obj.method(obj)"));
  EXPECT_EQ(
      "<error>test:1: cannot convert argument #2 from string to int (current stackframe: "
      "'probe_second' )",
      eval("probe_second(1, 'two')"));
}

// An item that counts its destruction.
int destroyedItems = 0;
// Created with plain new and left to the state: the base constructor receives L, and
// releaseTemporaries deletes the item, which is when the count rises.
struct CountingItem : AutoReleaseItem {
  explicit CountingItem(lua_State* L) : AutoReleaseItem(L) {}
  ~CountingItem() override { ++destroyedItems; }
};

TEST_F(GetterTest, TemporariesSurviveAnArgumentErrorUntilTheNextRelease) {
  // The counter is a global that outlives the test, so it is set back before the exact counts
  // below.
  destroyedItems = 0;
  lua_register(L, "make_then_fail", [](lua_State* L) -> int {
    new CountingItem(L);
    const std::string& kept = check<const std::string&>(L, 1);  // a second item
    (void)kept;
    // The error jumps out of the function, so the release below is skipped and both items stay
    // with the state.
    check<int>(L, 2);  // raises for a bad argument 2
    releaseTemporaries(L);
    return 0;
  });
  lua_register(L, "release_only", [](lua_State* L) -> int {
    releaseTemporaries(L);
    return 0;
  });
  // The table as argument 2 raises after the item was made, so the count stays 0. The next call
  // releases that item and the count becomes 1; the call with 3 passes both checks, releases its
  // own item and makes it 2.
  EXPECT_NE(std::string::npos, eval("make_then_fail('s', {})").find("to int"));
  EXPECT_EQ(0, destroyedItems) << "the failing call cannot release its own items";
  // The function returns no values; lua_pcall asks for one result and fills it with nil.
  EXPECT_EQ("nil", eval("release_only()"));
  EXPECT_EQ(1, destroyedItems) << "the next call on the state releases them";
  EXPECT_EQ("nil", eval("make_then_fail('s', 3)"));
  EXPECT_EQ(2, destroyedItems);
  // The list belongs to the state, not to the thread: an item left by a
  // call in a coroutine is released by the main thread.
  EXPECT_NE(std::string::npos, eval("select(2, coroutine.resume(coroutine.create(function() "
                                    "make_then_fail('c', nil) end)))")
                                   .find("from nil to int"));
  // The coroutine made a third item and failed before its own release, so the count moves only
  // with the release on the main thread below.
  EXPECT_EQ(2, destroyedItems);
  releaseTemporaries(L);
  EXPECT_EQ(3, destroyedItems);
}

TEST_F(LuaStateTest, ErrorMessagesOfEveryKind) {
  lua_pushstring(L, "text");
  lua_pushinteger(L, 42);
  lua_newtable(L);
  lua_pushnil(L);
  lua_pushboolean(L, 1);
  EXPECT_EQ("text", errorMessage(L, 1));
  EXPECT_EQ("42", errorMessage(L, 2));
  // lua_tolstring turns a number into a string in its stack slot, so this fails if errorMessage
  // applies it to the error value directly.
  EXPECT_EQ(LUA_TNUMBER, lua_type(L, 2)) << "the error value itself is not converted";
  EXPECT_EQ("(error object is a table value)", errorMessage(L, 3));
  EXPECT_EQ("(error object is a nil value)", errorMessage(L, 4));
  EXPECT_EQ("(error object is a boolean value)", errorMessage(L, 5));
  lua_settop(L, 0);
}

TEST_F(LuaStateTest, CallsAndTheirErrors) {
  ASSERT_EQ("", run("log = {} function record(a, b) log[#log + 1] = tostring(a) .. ',' .. "
                    "tostring(b) end function fail() error('broken') end "
                    "function failTable() error({}) end function failNil() error() end "
                    "notAFunction = 5"));
  // Only the name is given here; the state comes with the later call or push.
  Global record("record");
  call(L, record, 1, std::string("two"));
  EXPECT_EQ("1,two", eval("log[1]"));

  // Lua's error puts the position in front of a string message. A table or nil has no text of its
  // own, so the exception carries the description of its type instead.
  for (auto c : {std::make_pair("fail", "test:1: broken"),
                 std::make_pair("failTable", "(error object is a table value)"),
                 std::make_pair("failNil", "(error object is a nil value)")}) {
    Global f(c.first);
    const int top = lua_gettop(L);
    // A script error has to reach C++ as std::runtime_error; a call that returns normally is
    // reported as a failure of the test.
    try {
      call(L, f);
      ADD_FAILURE() << c.first << " did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.second, std::string(e.what()));
    }
    EXPECT_EQ(top, lua_gettop(L)) << "the error message is popped";
  }

  Global number("notAFunction"), missing("noSuchGlobal");
  const int top = lua_gettop(L);
  // The value 5 and the missing global are treated alike: push says false and leaves nothing on
  // the stack for the caller to pop.
  EXPECT_FALSE(number.push(L));
  EXPECT_FALSE(missing.push(L));
  EXPECT_EQ(top, lua_gettop(L));
  call(L, number, 1);  // silently not called
  // The argument 1 given to the call must not be left on the stack either.
  EXPECT_EQ(top, lua_gettop(L));
}

TEST_F(LuaStateTest, FunctionMadeInACoroutineKeepsTheMainThread) {
  // Static because a lambda used as a lua_CFunction cannot capture, so the handle cannot be a
  // local variable of the test.
  static LuaFunction kept;
  lua_register(L, "keep", [](lua_State* L) -> int {
    kept = check<LuaFunction>(L, 1);
    releaseTemporaries(L);
    return 0;
  });
  ASSERT_EQ("", run("hits = 0 local co = coroutine.create(function() keep(function(x) hits = hits "
                    "+ x end) end) assert(coroutine.resume(co)) co = nil collectgarbage()"));
  // The handle was made from the coroutine's lua_State, and that coroutine has since been dropped
  // and collected. Keeping its pointer would leave the handle with a dead thread, so it has to
  // hold the main one.
  EXPECT_EQ(L, kept.state());
  call(L, kept, 5);
  EXPECT_EQ("5", eval("hits"));

  lua_State* other = luaL_newstate();
  EXPECT_FALSE(kept.push(other)) << "a function of another state is not pushed there";
  EXPECT_EQ(0, lua_gettop(other));
  lua_close(other);
  // The handle is static and outlives L, so it must let go before TearDown closes the state.
  kept.release();
}

TEST_F(LuaStateTest, TableHandles) {
  LuaTable t(L);
  t.setField("i", -5);
  // This value is above the largest int; pushed as a signed 32-bit number it would read back as
  // -294967296.
  t.setField("u", 4000000000u);
  t.setField("b", true);
  t.setField("d", 2.5);
  t.setField("c", "text");
  t.setField("s", std::string("a\0b", 3));
  LuaTable inner(L);
  inner.setField("x", 1);
  t.setField("inner", inner);
  // lua_setglobal pops the pushed table, but the handle keeps its own hold, so t and the script's
  // global are the same table.
  t.push();
  lua_setglobal(L, "t");
  EXPECT_EQ("-5", eval("t.i"));
  EXPECT_EQ("4000000000", eval("t.u")) << "unsigned values are not sign-extended";
  EXPECT_EQ("true", eval("t.b"));
  EXPECT_EQ("2.5", eval("t.d"));
  EXPECT_EQ("3", eval("#t.s"));
  EXPECT_EQ("1", eval("t.inner.x"));

  EXPECT_EQ("text", t.getField<std::string>("c"));
  EXPECT_EQ("-5", t.getField<std::string>("i")) << "numbers read as strings";
  // Reading a field that is absent or of another kind raises nothing: strings come back empty and
  // numbers as 0, so the caller cannot tell a missing number from a stored 0.
  EXPECT_EQ("", t.getField<std::string>("inner"));
  EXPECT_EQ("", t.getField<std::string>("missing"));
  EXPECT_EQ(2.5, t.getField<double>("d"));
  EXPECT_EQ(0.0, t.getField<double>("c"));
  EXPECT_EQ(2, t.getField<int>("d"));
  EXPECT_TRUE(t.hasField("b"));
  EXPECT_FALSE(t.hasField("missing"));

  ASSERT_EQ("", run("arr = setmetatable({10, 20}, {__index = function(_, k) if k == 'virtual' "
                    "then return 1 end end})"));
  lua_getglobal(L, "arr");
  // The handle takes its own hold on the table, so the stack value can be popped right after.
  LuaTable arr(L, -1);
  lua_pop(L, 1);
  EXPECT_TRUE(arr.hasField("virtual")) << "metamethods are honoured";
  EXPECT_TRUE(arr.hasIndex(2));
  EXPECT_FALSE(arr.hasIndex(3));
  EXPECT_EQ(20, arr.getIndex<int>(2));
  EXPECT_EQ(0, arr.getIndex<int>(7));

  lua_pushinteger(L, 3);
  LuaTable notATable(L, -1);
  lua_pop(L, 1);
  EXPECT_TRUE(notATable.empty());

  ASSERT_EQ("", run("stop = {r = 0.5, 0.25, 0.75}"));
  lua_getglobal(L, "stop");
  LuaTable stopTable(L, -1);
  lua_pop(L, 1);
  // Positions are counted over the names that are absent, not over all names asked for. Here r is
  // found by name, g takes index 1 (0.25), b takes index 2 (0.75), and a finds nothing at index 3
  // and gets the default 9. The order of the getNumber calls therefore matters.
  FieldOrIndex stop(stopTable);
  EXPECT_EQ(0.5, stop.getNumber("r", 9));
  EXPECT_EQ(0.25, stop.getNumber("g", 9)) << "by position when the name is absent";
  EXPECT_EQ(0.75, stop.getNumber("b", 9));
  EXPECT_EQ(9.0, stop.getNumber("a", 9));

  // The handles are released while L is still open; the empty one has nothing to give back.
  for (LuaTable* handle : {&t, &inner, &arr, &stopTable})
    handle->release();
  EXPECT_EQ(0, lua_gettop(L));
}

// Native classes for object recognition.
struct Widget {
  int value;
};
// Holds nothing; it exists to be a userdata of a class other than Widget.
struct Gadget {};

// Serves both as the delete method and as __gc, so it can run twice for one userdata. Clearing the
// slot makes the second run harmless, and testObjectSlot gives null for a foreign value instead of
// raising an error.
int widgetDelete(lua_State* L) {
  if (Widget** slot = testObjectSlot<Widget>(L, 1)) {
    delete *slot;
    *slot = nullptr;
  }
  releaseTemporaries(L);
  return 0;
}
int widgetValue(lua_State* L) {
  Widget* w = checkObject<Widget>(L, 1);
  lua_pushinteger(L, w->value);
  releaseTemporaries(L);
  return 1;
}
int widgetNew(lua_State* L) {
  int value = check<int>(L, 1);
  // The object is made after the argument check, so a refused argument leaves nothing allocated.
  // From here the script's userdata owns it, and widgetDelete frees it.
  pushObject(L, new Widget{value});
  releaseTemporaries(L);
  return 1;
}
int gadgetNew(lua_State* L) {
  pushObject(L, new Gadget);
  releaseTemporaries(L);
  return 1;
}
int gadgetDelete(lua_State* L) {
  if (Gadget** slot = testObjectSlot<Gadget>(L, 1)) {
    delete *slot;
    *slot = nullptr;
  }
  return 0;
}

class ObjectTest : public LuaStateTest {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    // The class records come before the registrations that use them, and they are process-wide,
    // not part of L.
    createClassRecord<Widget>("Widget");
    createClassRecord<Gadget>("Gadget");
    registerScriptClass<Widget>(L, "Lumbo");
    static const luaL_Reg widgetFunctions[] = {{"new", widgetNew}, {nullptr, nullptr}};
    registerFunctions<Widget>(L, widgetFunctions);
    registerMethod<Widget>(L, "value", widgetValue);
    registerMethod<Widget>(L, "delete", widgetDelete);
    registerMethod<Widget>(L, "__gc", widgetDelete);
    // Without a namespace name the class is not put in Lumbo; scripts get a Gadget through
    // newGadget.
    registerScriptClass<Gadget>(L, nullptr);
    registerMethod<Gadget>(L, "__gc", gadgetDelete);
    lua_register(L, "newGadget", gadgetNew);
    lua_register(L, "widgetValue", widgetValue);
  }
  void TearDown() override {
    // Closing the state runs the __gc methods of the remaining objects, and these look up the
    // class, so the records are freed only afterwards.
    LuaStateTest::TearDown();
    freeClassRecord<Widget>();
    freeClassRecord<Gadget>();
  }
};

TEST_F(ObjectTest, ObjectsAreRecognisedByTheirClassMetatable) {
  EXPECT_EQ("7", eval("Lumbo.Widget.new(7):value()"));
  // Both values are full userdata, so the Lua type alone cannot tell them apart; the metatable
  // decides.
  EXPECT_EQ(errorText("userdata", "Widget", "widgetValue"), eval("widgetValue(newGadget())"));
  EXPECT_EQ(errorText("table", "Widget", "widgetValue"),
            eval("widgetValue(setmetatable({}, Lumbo.Widget))"))
      << "a plain table carrying the class metatable";
  EXPECT_EQ(errorText("number", "Widget", "widgetValue"), eval("widgetValue(1)"));
  EXPECT_EQ(errorText("userdata", "Widget", "value"),
            eval("(function() local w = Lumbo.Widget.new(1) w:delete() return w:value() end)()"))
      << "a deleted object";
  EXPECT_EQ("nil", eval("Lumbo.Widget.value")) << "methods live in __index";
  EXPECT_EQ("function", eval("type(Lumbo.Widget.__gc)")) << "metamethods in the metatable";

  // A light userdata is never an object.
  lua_pushlightuserdata(L, &L);
  EXPECT_EQ(nullptr, testObject<Widget>(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ObjectTest, RegisteringAgainGivesAnEmptyMethodsTable) {
  ASSERT_EQ("", run("w = Lumbo.Widget.new(3)"));
  // The object w was made before this and still loses its method, so the new methods table reaches
  // existing objects through the metatable they already carry.
  registerScriptClass<Widget>(L, "Lumbo");
  EXPECT_EQ("nil", eval("w.value"));
  EXPECT_EQ("function", eval("type(Lumbo.Widget.new)")) << "class functions stay";
  registerMethod<Widget>(L, "value", widgetValue);
  EXPECT_EQ("3", eval("w:value()"));
}

}  // namespace

}  // namespace lumbo::host
