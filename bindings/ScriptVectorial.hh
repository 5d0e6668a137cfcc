// The native object of the script class Vectorial. Here it is the surface
// of a window: the window renderer, the handler of its events and whether
// the surface made (and so closes) the window. Drawing state joins it with
// the canvas.
#pragma once

#include "EventHandlers.hh"
#include "LuaWrapper.hh"
#include "Renderer.hh"

namespace lumbo::bindings {

struct ScriptVectorial {
  ScriptVectorial() = default;
  ScriptVectorial(const ScriptVectorial&) = delete;
  ScriptVectorial& operator=(const ScriptVectorial&) = delete;
  // Closes an owned window (it goes after the current loop pass), detaches
  // the handler from it first so that no event reaches a freed handler, and
  // releases the event function.
  ~ScriptVectorial();

  lua_State* L = nullptr;
  bool ownsWindow = false;
  renderers::Renderer* renderer = nullptr;
  host::LuaHandler* handler = nullptr;
};

}  // namespace lumbo::bindings
