// Event handlers that reach the script state: a window's script function,
// and garbage collection when the loop is idle.
#pragma once

#include "EventHandler.hh"
#include "LuaWrapper.hh"

namespace lumbo::host {

// Turns a window's input, frame and close events into calls of its script
// function with one table argument. Script errors are reported on standard
// error and never leave the event loop. Does not own the function's
// reference.
class LuaHandler : public renderers::EventHandler {
 public:
  LuaHandler(renderers::Renderer* window, const LuaWrapper::LuaFunction& function, lua_State* L)
      : window(window), function(function), L(L) {}
  void input(renderers::Renderer* renderer, const renderers::InputEvent& event) override;
  void frame(renderers::Renderer* renderer, int x, int y, unsigned width, unsigned height,
             bool force) override;
  void shouldClose(renderers::Renderer* renderer) override;

  renderers::Renderer* window;
  LuaWrapper::LuaFunction function;
  lua_State* L;

 private:
  void deliver(LuaWrapper::LuaTable& event);
};

// The root renderer's handler: a full collection of the main script state
// when the loop has nothing else to do.
class IdleHandler : public renderers::EventHandler {
 public:
  void idle(renderers::Renderer* renderer, double seconds) override;
  void collectGarbage() override;
};

}  // namespace lumbo::host
