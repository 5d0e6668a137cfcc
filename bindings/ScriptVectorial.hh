// The native object of the script class Vectorial: a drawing surface of the
// canvas on a window's buffer, on a part of another surface (a view) or on
// a buffer of its own, with the window operations of its window. The
// members of both classes below that are not defined in them are in
// VectorialBindings.cc.
#pragma once

#include <memory>

#include "EventHandlers.hh"
#include "LuaWrapper.hh"
#include "Renderer.hh"
#include "canvas/Surface.hh"

namespace lumbo::bindings {

// The window of a surface, shared with the views made from it. The pixels
// are looked up in the renderer at every drawing call, so a resized buffer
// is never drawn through an old pointer; when the owning surface goes the
// link is cut and the views draw nothing and ignore window operations.
struct WindowLink : canvas::PixelSource {
  renderers::Renderer* renderer = nullptr;
  canvas::PixelBuffer pixels() const override;
};

struct ScriptVectorial {
  ScriptVectorial() = default;
  ScriptVectorial(const ScriptVectorial&) = delete;
  ScriptVectorial& operator=(const ScriptVectorial&) = delete;
  // Closes an owned window (it goes after the current loop pass), detaches
  // the handler from it first so that no event reaches a freed handler,
  // releases the event function and cuts the views' link to the window.
  ~ScriptVectorial();

  renderers::Renderer* renderer() const { return window ? window->renderer : nullptr; }

  lua_State* L = nullptr;
  bool ownsWindow = false;
  std::shared_ptr<WindowLink> window;   // null for surfaces without a window
  host::LuaHandler* handler = nullptr;  // the owner's only
  std::unique_ptr<canvas::Surface> surface;
  int width = 0, height = 0;  // device pixels of a surface without a window
};

}  // namespace lumbo::bindings
