#pragma once

#include <string>

#include <gtest/gtest.h>

#include "LuaWrapper.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace lumbo::host {

// A fresh script state with the standard libraries for each test.
class LuaStateTest : public ::testing::Test {
 protected:
  lua_State* L = nullptr;

  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(nullptr, L);
    LuaWrapper::prepareState(L);
    luaL_openlibs(L);
  }
  void TearDown() override {
    LuaWrapper::releaseTemporaries(L);
    lua_close(L);
  }

  // Runs a chunk named "test"; returns "" on success or the error message.
  std::string run(const std::string& code) {
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      std::string message = LuaWrapper::errorMessage(L, -1);
      lua_pop(L, 1);
      return message;
    }
    return "";
  }
  // Runs `return <expression>` and gives the result as a string ("<error>"
  // plus the message when it fails).
  std::string eval(const std::string& expression) {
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

}  // namespace lumbo::host
