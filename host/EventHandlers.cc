/*
 * Packs window events into Lua tables keyed by the kind of event, calls the window's script
 * function with them, and collects garbage in idle time. Each event method builds its tables,
 * hands the outer one to deliver and then drops the registry references, since deliver releases
 * nothing itself. What the script function returns is not read, so a script can answer an event
 * only through the calls it makes.
 */
#include "EventHandlers.hh"

#include <cstring>
#include <iostream>
#include <string>

#include "HostState.hh"

namespace lumbo::host {

void LuaHandler::deliver(LuaWrapper::LuaTable& event) {
  // The script may delete its window, and with it this handler, during the
  // call: call through copies and touch no member afterwards.
  lua_State* state = L;
  LuaWrapper::LuaFunction callee = function;
  try {
    LuaWrapper::call(state, callee, event);
  } catch (const std::exception& e) {
    std::cerr << "LuaHandler: " << e.what() << std::endl;
  }
}

void LuaHandler::input(renderers::Renderer* renderer, const renderers::InputEvent& event) {
  LuaWrapper::LuaTable outer(L);
  LuaWrapper::LuaTable inner;
  switch (event.type) {
    case renderers::InputPointerMove:
    case renderers::InputButtonPress:
    case renderers::InputButtonRelease: {
      inner = LuaWrapper::LuaTable(L);
      inner.setField("x", event.x);
      inner.setField("y", event.y);
      const bool touch = event.flags & renderers::InputFlagTouch,
                 pen = event.flags & renderers::InputFlagPen;
      inner.setField("touch", touch);
      inner.setField("pen", pen);
      if (touch || pen)
        inner.setField("pressure", double(event.pressure));
      if (event.type == renderers::InputPointerMove) {
        inner.setField("type", "move");
      } else {
        inner.setField("type", event.type == renderers::InputButtonPress ? "press" : "release");
        inner.setField("button", event.button);
      }
      outer.setField("pointer", inner);
      break;
    }
    case renderers::InputKeyPress:
    case renderers::InputKeyRelease: {
      inner = LuaWrapper::LuaTable(L);
      inner.setField("x", event.x);
      inner.setField("y", event.y);
      inner.setField("type", event.type == renderers::InputKeyPress ? "press" : "release");
      inner.setField("autoRepeat", bool(event.flags & renderers::InputFlagAutoRepeat));
      inner.setField("keycode", event.keycode);
      if (event.flags & renderers::InputFlagDeadKey)
        inner.setField("dead", true);
      // The text may fill its whole array with no closing zero, so the length is bounded by the
      // array's size.
      inner.setField("string", std::string(event.text, strnlen(event.text, sizeof event.text)));
      outer.setField("key", inner);
      break;
    }
    // An event of any other type still reaches the script, as an empty table.
    default:
      break;
  }
  deliver(outer);
  // Only locals are used from here on, as the handler may be gone. For an event type without a
  // case, inner never got a state and its release does nothing.
  inner.release();
  outer.release();
}

void LuaHandler::frame(renderers::Renderer* renderer, int x, int y, unsigned width, unsigned height,
                       bool force) {
  LuaWrapper::LuaTable outer(L), inner(L);
  inner.setField("x", x);
  inner.setField("y", y);
  inner.setField("w", width);
  inner.setField("h", height);
  if (force)
    inner.setField("force", true);
  outer.setField("frame", inner);
  deliver(outer);
  inner.release();
  outer.release();
}

void LuaHandler::shouldClose(renderers::Renderer* renderer) {
  LuaWrapper::LuaTable outer(L);
  outer.setField("shouldClose", true);
  deliver(outer);
  outer.release();
}

void IdleHandler::idle(renderers::Renderer* renderer, double seconds) {
  // A value of 0.1 skips the collection, while 0 and 0.4 both run it.
  if (seconds == 0 || seconds >= 0.4)
    collectGarbage();
}

void IdleHandler::collectGarbage() {
  // mainState starts out null, so a call before it is set does nothing.
  if (mainState)
    lua_gc(mainState, LUA_GCCOLLECT, 0);
}

}  // namespace lumbo::host
