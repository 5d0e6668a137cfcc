// Event handlers that reach the script state: a window's script function,
// and garbage collection when the loop is idle.
#pragma once

#include "EventHandler.hh"
#include "LuaWrapper.hh"

// Turns a window's input, frame and close events into calls of its script
// function with one table argument. Script errors are reported on standard
// error and never leave the event loop. Does not own the function's
// reference.
class LuaHandler : public EventHandler {
 public:
  LuaHandler(Renderer* window, const LuaWrapper::LuaFunction& function, lua_State* L)
      : window(window), function(function), L(L) {}
  void input(Renderer* renderer, const InputEvent& event) override;
  void frame(Renderer* renderer, int x, int y, unsigned width, unsigned height,
             bool force) override;
  void shouldClose(Renderer* renderer) override;

  Renderer* window;
  LuaWrapper::LuaFunction function;
  lua_State* L;

 private:
  void deliver(LuaWrapper::LuaTable& event);
};

// The root renderer's handler: a full collection of the main script state
// when the loop has nothing else to do.
class IdleHandler : public EventHandler {
 public:
  void idle(Renderer* renderer, double seconds) override;
  void collectGarbage() override;
};
