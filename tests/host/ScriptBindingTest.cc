// The glue between script calls and native bodies: argument positions and
// defaults, results, and how failures of a body reach the script.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "LuaWrapper.hh"
#include "ScriptBinding.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "tests/support/LuaStateTest.hh"

namespace lumbo::bindings {

using ScriptBinding::Bytes;
using ScriptBinding::Optional;
using ScriptBinding::Pushed;

namespace {

// A native class for the object arguments.
struct Counter {
  // Starts at 0, so the first add returns just its own product.
  int value = 0;
};

// The object is argument 1, amount is 2 and times is 3, and error messages count the same way. A
// missing or nil times counts as 1: add(2) gives 2 and add(2, 3) gives 6.
int add(Counter& counter, int amount, Optional<int> times) {
  counter.value += amount * times.value_or(1);
  return counter.value;
}
// The returned pointer becomes a userdata owned by the script and is freed through deleteObject.
Counter* newCounter() {
  return new Counter;
}
// The lua_State parameter takes no argument position, so a is argument 1. The last part of the
// result is the stack height, which shows that the conversions leave nothing behind: it equals the
// number of arguments passed.
std::string describe(lua_State* L, std::string a, Optional<std::string> b, Bytes c,
                     Optional<bool> d) {
  // An absent d and a given false must stay distinct, so the optional is tested before its value.
  return a + "|" + b.value_or("default") + "|" + std::to_string(c.size) + "|" +
         (d ? (*d ? "true" : "false") : "absent") + "|" + std::to_string(lua_gettop(L));
}
bool failsWithBadAlloc(Counter&) {
  throw std::bad_alloc();
}
int failsWithRuntimeError() {
  throw std::runtime_error("codec trouble");
}
Optional<std::string> failsOptional() {
  throw std::runtime_error("no string");
}
Counter* failsConstructor() {
  throw std::bad_alloc();
}
void raisesScriptError(lua_State* L) {
  luaL_error(L, "script error from a body");
}
std::pair<double, bool> pair() {
  return {1.5, true};
}
// The body leaves its results on the stack itself and returns how many there are, here the
// integers 1 to 3.
Pushed three(lua_State* L) {
  for (int i = 1; i <= 3; ++i)
    lua_pushinteger(L, i);
  return {3};
}

// A name the system takes, and a page index.
std::pair<bool, std::string> makeName(ScriptBinding::CString name) {
  // The size is measured up to the first zero byte of the C string, as a system call would see it;
  // 'ab' gives ab/2.
  return {true, std::string(name) + "/" + std::to_string(std::string(name.c_str()).size())};
}
int page(ScriptBinding::Whole index, Optional<ScriptBinding::Whole> last) {
  return index + (last ? int(*last) : 0);
}

// An argument whose type the body decides, as a scanner option's does.
std::string convert(const char* type, ScriptBinding::Value value) {
  // The conversion happens when as is called, so a wrong value raises from inside the body. Types
  // other than int and bool are read as strings.
  if (std::string(type) == "int")
    return std::to_string(value.as<int>());
  if (std::string(type) == "bool")
    return value.as<bool>() ? "yes" : "no";
  return value.as<std::string>();
}
// The handle is not released here, since the table still has to be pushed as the second result;
// the test on references checks that it is given back afterwards.
std::pair<int, LuaWrapper::LuaTable> record(lua_State* L) {
  LuaWrapper::LuaTable table(L);
  table.setField("name", "x");
  table.setIndex(1, 2.5);
  table.setIndex(2, "b");
  return {7, table};
}

// These bodies need no object and are called with a dot, as Test.Counter.pair().
const ScriptBinding::Method functions[] = {
    {"new", ScriptBinding::bound<newCounter>},
    {"describe", ScriptBinding::bound<describe>},
    {"failsWithRuntimeError", ScriptBinding::bound<failsWithRuntimeError>},
    {"failsOptional", ScriptBinding::bound<failsOptional>},
    {"failsConstructor", ScriptBinding::bound<failsConstructor>},
    {"raisesScriptError", ScriptBinding::bound<raisesScriptError>},
    {"pair", ScriptBinding::bound<pair>},
    {"three", ScriptBinding::bound<three>},
    {"convert", ScriptBinding::bound<convert>},
    {"record", ScriptBinding::bound<record>},
    {"makeName", ScriptBinding::bound<makeName>},
    {"page", ScriptBinding::bound<page>},
};
// Both names run the same deletion, so an object deleted by the script is met again by the
// collector.
const ScriptBinding::Method methods[] = {
    {"delete", ScriptBinding::deleteObject<Counter>},
    {"__gc", ScriptBinding::deleteObject<Counter>},
    {"add", ScriptBinding::bound<add>},
    {"failsWithBadAlloc", ScriptBinding::bound<failsWithBadAlloc>},
};

class ScriptBindingTest : public testsupport::LuaStateTest {
 protected:
  // The class record is shared by all tests of the suite, while each test registers the class anew
  // in its own fresh state.
  static void SetUpTestSuite() { LuaWrapper::createClassRecord<Counter>("Counter"); }
  static void TearDownTestSuite() { LuaWrapper::freeClassRecord<Counter>(); }

  void SetUp() override {
    LuaStateTest::SetUp();
    // The class has to exist in the state before its functions and methods can be added to it.
    LuaWrapper::registerScriptClass<Counter>(L, "Test");
    ScriptBinding::registerClassFunctions<Counter>(L, functions);
    ScriptBinding::registerMethods<Counter>(L, methods);
  }
  // `return <expression>` with every result joined by ","; "error: ..." on
  // a script error.
  static std::string eval(const std::string& expression) {
    // Counting with select('#') keeps nil results visible: a nil becomes the text "nil", while a
    // call with no results gives an empty string. The extra parentheses around select cut its
    // results to one value.
    std::string code =
        "return table.concat((function(...) local t = {} for i = 1, select('#', ...) do "
        "t[i] = tostring((select(i, ...))) end return t end)(" +
        expression + "), ',')";
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      std::string message = "error: " + LuaWrapper::errorMessage(L, -1);
      lua_pop(L, 1);
      return message;
    }
    // table.concat returns a string whenever the chunk succeeds, so this pointer is not null.
    std::string result = lua_tostring(L, -1);
    lua_pop(L, 1);
    return result;
  }
};

TEST_F(ScriptBindingTest, ArgumentsAndDefaults) {
  EXPECT_EQ("2", eval("Test.Counter.new():add(2)"));
  EXPECT_EQ("6", eval("Test.Counter.new():add(2, 3)"));
  EXPECT_EQ("2", eval("Test.Counter.new():add(2, nil)"));
  EXPECT_EQ("x|default|3|absent|3", eval("Test.Counter.describe('x', nil, 'abc')"));
  EXPECT_EQ("x|y|4|false|4", eval("Test.Counter.describe('x', 'y', 'a\\0bc', false)"));
  // Numbers are accepted as text, also for Bytes: 1 reads as "1" and 22 has size 2.
  EXPECT_EQ("1|default|2|true|4", eval("Test.Counter.describe(1, nil, 22, true)"));
}

TEST_F(ScriptBindingTest, WrongArgumentsRaiseTheUniformError) {
  EXPECT_EQ(
      "error: test:1: cannot convert argument #2 from string to int (current stackframe: 'add' )",
      eval("Test.Counter.new():add('two')"));
  // Optional forgives only a missing or nil argument; a value of the wrong type still raises.
  EXPECT_EQ(
      "error: test:1: cannot convert argument #3 from boolean to int (current stackframe: 'add' )",
      eval("Test.Counter.new():add(1, true)"));
  EXPECT_EQ(
      "error: test:1: cannot convert argument #3 from table to std::string (current stackframe: "
      "'describe' )",
      eval("Test.Counter.describe('x', nil, {})"));
  // The method is fetched from __index and called with a plain table, which makes the object
  // itself the bad argument 1.
  EXPECT_EQ(
      "error: test:1: cannot convert argument #1 from table to Counter (current stackframe: 'add' "
      ")",
      eval("Test.Counter.__index.add({}, 1)"));
}

TEST_F(ScriptBindingTest, ResultsOfEveryKind) {
  EXPECT_EQ("1.5,true", eval("Test.Counter.pair()"));
  EXPECT_EQ("1,2,3", eval("Test.Counter.three()"));
  EXPECT_EQ("userdata", eval("type(Test.Counter.new())"));
}

TEST_F(ScriptBindingTest, AValueIsConvertedByTheBodyWithTheUniformError) {
  EXPECT_EQ("42", eval("Test.Counter.convert('int', '42')"));
  EXPECT_EQ("yes", eval("Test.Counter.convert('bool', true)"));
  EXPECT_EQ("7", eval("Test.Counter.convert('string', 7)"));
  EXPECT_EQ(
      "error: test:1: cannot convert argument #2 from string to int (current stackframe: "
      "'convert' )",
      eval("Test.Counter.convert('int', 'x')"));
  EXPECT_EQ(
      "error: test:1: cannot convert argument #2 from no value to bool (current stackframe: "
      "'convert' )",
      eval("Test.Counter.convert('bool')"));
}

TEST_F(ScriptBindingTest, ATableResultKeepsNoReference) {
  EXPECT_EQ("7,x,2.5,b", eval("(function() local n, t = Test.Counter.record() "
                              "return n, t.name, t[1], t[2] end)()"));
  // Released references are reused: many calls leave the registry as one.
  const std::string count =
      "(function() local n = 0 for _ in pairs(debug.getregistry()) do n = n + 1 end "
      "return n end)()";
  // A first call before counting lets the registry gain any slot that is kept for reuse, so the
  // 100 calls below must add nothing to it.
  eval("Test.Counter.record()");
  const std::string once = eval(count);
  eval("(function() for i = 1, 100 do Test.Counter.record() end end)()");
  EXPECT_EQ(once, eval(count));
}

TEST_F(ScriptBindingTest, BodyExceptionsBecomeFailureValuesWithAWarning) {
  testing::internal::CaptureStderr();
  EXPECT_EQ("false", eval("Test.Counter.new():failsWithBadAlloc()"));
  EXPECT_EQ("0", eval("Test.Counter.failsWithRuntimeError()"));
  // The empty text means that no value was returned at all; a nil result would read "nil". The
  // failure value follows the return type: false for bool, 0 for int, nothing for an optional or a
  // pointer.
  EXPECT_EQ("", eval("Test.Counter.failsOptional()"));
  EXPECT_EQ("", eval("Test.Counter.failsConstructor()"));
  // This also ends the capture, so later output goes to the real stderr again.
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, warnings.find("warning: failsWithBadAlloc: std::bad_alloc\n"));
  EXPECT_NE(std::string::npos, warnings.find("warning: failsWithRuntimeError: codec trouble\n"));
  EXPECT_NE(std::string::npos, warnings.find("warning: failsOptional: no string\n"));
}

// A name with a zero byte would reach the system as its start: the call
// fails as its body would, with one line.
TEST_F(ScriptBindingTest, NamesWithAZeroByteAreRefused) {
  EXPECT_EQ("true,ab/2", eval("Test.Counter.makeName('ab')"));
  testing::internal::CaptureStderr();
  // The body returns a bool and a string, but on failure the script gets the single value false,
  // without a second result.
  EXPECT_EQ("false", eval("Test.Counter.makeName('a\\0b')"));
  EXPECT_EQ("false", eval("Test.Counter.makeName('\\0')"));
  EXPECT_EQ(
      "warning: makeName: argument #1 holds a zero byte\n"
      "warning: makeName: argument #1 holds a zero byte\n",
      testing::internal::GetCapturedStderr());
  // A value of the wrong type is still a script error; only a proper string with a zero byte
  // becomes a failure value with a warning.
  EXPECT_EQ(
      "error: test:1: cannot convert argument #1 from table to std::string (current stackframe: "
      "'makeName' )",
      eval("Test.Counter.makeName({})"));
}

// Counts and indexes are whole numbers of int's range.
TEST_F(ScriptBindingTest, IndexesAreWholeNumbers) {
  EXPECT_EQ("7", eval("Test.Counter.page(3, 4)"));
  EXPECT_EQ("3", eval("Test.Counter.page('3')"));
  EXPECT_EQ("-2147483648", eval("Test.Counter.page(-2^31)"));
  // Fractions are refused instead of cut, even where cutting would give a valid index: -0.5 and
  // 1e-300 would both become 0.
  for (const char* bad : {"2.5", "-0.5", "1e-300"})
    EXPECT_EQ(std::string("error: test:1: cannot convert argument #1 from number to whole number "
                          "(current stackframe: 'page' )"),
              eval(std::string("Test.Counter.page(") + bad + ")"))
        << bad;
  // Values outside int's range, infinity and NaN are reported as a failed conversion to int, not
  // as missing wholeness; 2^31 is one above the largest int.
  for (const char* bad : {"2^32", "0/0", "-1/0", "2^31"})
    EXPECT_EQ(std::string("error: test:1: cannot convert argument #1 from number to int "
                          "(current stackframe: 'page' )"),
              eval(std::string("Test.Counter.page(") + bad + ")"))
        << bad;
  EXPECT_EQ(std::string("error: test:1: cannot convert argument #2 from number to whole number "
                        "(current stackframe: 'page' )"),
            eval("Test.Counter.page(1, 0.5)"));
}

TEST_F(ScriptBindingTest, ScriptErrorsOfABodyPassThrough) {
  EXPECT_EQ("error: test:1: script error from a body", eval("Test.Counter.raisesScriptError()"));
  EXPECT_EQ("2", eval("Test.Counter.new():add(2)"));  // the state is still fine
}

TEST_F(ScriptBindingTest, DeleteOnceThenTheObjectIsGone) {
  // A repeated delete, an explicit __gc on the emptied object and a __gc on a file handle, which
  // is a userdata of another class, all have to pass without an error.
  EXPECT_EQ("", eval("(function() local c = Test.Counter.new() c:delete() c:delete() "
                     "getmetatable(c).__gc(c) getmetatable(c).__gc(io.stdout) end)()"));
  // Deleting is forgiving but using is not: the userdata still exists, yet without its object it
  // is refused like a foreign one.
  EXPECT_EQ(
      "error: test:1: cannot convert argument #1 from userdata to Counter (current stackframe: "
      "'add' )",
      eval("(function() local c = Test.Counter.new() c:delete() return c:add(1) end)()"));
}

}  // namespace

}  // namespace lumbo::bindings
