// The plain functions of the script table Lumbo: the event loop, timers,
// watched descriptors, environment and file-system services.
#pragma once

#include <exception>
#include <iostream>

#include "LuaWrapper.hh"

namespace lumbo::host {

// Registers, in this order: finit, run, runLoop, exit, addTimer, addCallback,
// removeCallback, gettime, getenv, execute, mkdir, stat, setenv into the
// global table Lumbo; the directory iterator metatable; then dir and uname.
void registerHostFunctions(lua_State* L);

// Frees the script callbacks that timers and descriptor watches still hold;
// for shutdown, after the script state is closed.
void freeScriptCallbacks();

// The frame of a native function: runs `body` (which returns its result
// count), releases the call's temporaries and returns. A std::exception
// (allocation failure included) is reported as a "warning: " line and
// `onFailure` supplies the failure results. The engine's own error is not a
// std::exception and passes through to the protected call.
template <typename Body, typename Failure>
int guardedNative(lua_State* L, const char* name, Body body, Failure onFailure) {
  int results;
  try {
    results = body();
  } catch (const std::exception& e) {
    std::cerr << "warning: " << name << ": " << e.what() << std::endl;
    lua_settop(L, 0);  // drop anything half-pushed
    results = onFailure();
  }
  LuaWrapper::releaseTemporaries(L);
  return results;
}

template <typename Body>
int guardedNative(lua_State* L, const char* name, Body body) {
  return guardedNative(L, name, body, [] { return 0; });
}

}  // namespace lumbo::host
