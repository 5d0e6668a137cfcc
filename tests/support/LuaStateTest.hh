// Script-state fixtures for native tests that run chunks. LuaStateTest gives
// every test a fresh state with the standard libraries; SuiteLuaStateTest
// keeps one state for the whole test suite, for modules whose connection is
// made once and kept for the process, as in the executable.
//
// Header-only: the suites that use it link lumbo_host, which the rest of
// the support library does not need.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "LuaWrapper.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace lumbo::testsupport {

class LuaStateTest : public ::testing::Test {
 protected:
  static inline lua_State* L = nullptr;

  void SetUp() override { openState(); }
  void TearDown() override { closeState(); }

  static void openState() {
    L = luaL_newstate();
    ASSERT_NE(nullptr, L);
    LuaWrapper::prepareState(L);
    luaL_openlibs(L);
  }
  static void closeState() {
    if (!L)
      return;
    LuaWrapper::releaseTemporaries(L);
    lua_close(L);
    L = nullptr;
  }

  // Runs a chunk named "test"; returns "" on success or the error message.
  static std::string run(const std::string& code) {
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      std::string message = LuaWrapper::errorMessage(L, -1);
      lua_pop(L, 1);
      return message;
    }
    return "";
  }
  // Runs `return <expression>` and gives the result as a string: numbers and
  // strings as text, "true", "false", "nil" ("<error>" plus the message when
  // it fails).
  static std::string eval(const std::string& expression) {
    std::string code = "return " + expression;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      std::string message = "<error>" + LuaWrapper::errorMessage(L, -1);
      lua_pop(L, 1);
      return message;
    }
    std::string result = LuaWrapper::errorMessage(L, -1);
    if (lua_type(L, -1) == LUA_TBOOLEAN)
      result = lua_toboolean(L, -1) ? "true" : "false";
    if (lua_isnil(L, -1))
      result = "nil";
    lua_pop(L, 1);
    return result;
  }
};

// One state from the suite's start to its end; a suite that sets up more
// overrides SetUpTestSuite and calls openState() first.
class SuiteLuaStateTest : public LuaStateTest {
 protected:
  static void SetUpTestSuite() { openState(); }
  static void TearDownTestSuite() { closeState(); }
  void SetUp() override {}
  void TearDown() override {}
};

}  // namespace lumbo::testsupport
