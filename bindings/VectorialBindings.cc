// The class Vectorial: window surfaces and the window operations that the
// surface hands to its renderer.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "HostState.hh"
#include "LumboClasses.hh"
#include "ScriptBinding.hh"
#include "ScriptVectorial.hh"

namespace lumbo::bindings {

using host::LuaHandler;
using host::rootRenderer;
using renderers::Renderer;
using ScriptBinding::bound;

ScriptVectorial::~ScriptVectorial() {
  if (renderer && renderer->getEventHandler() == handler)
    renderer->setEventHandler(nullptr);
  if (ownsWindow && renderer)
    renderer->close();
  if (handler) {
    handler->function.release();
    delete handler;
  }
}

namespace {

// --- construction ----------------------------------------------------------

ScriptVectorial* newWindowSurface(lua_State* L, LuaWrapper::LuaFunction function, int x, int y,
                                  int width, int height, bool argb) {
  Renderer* window = rootRenderer ? rootRenderer->createWindow(x, y, width, height, argb) : nullptr;
  if (!window) {
    function.release();
    throw std::runtime_error("cannot create a window");
  }
  ScriptVectorial* surface = new ScriptVectorial;
  surface->L = L;
  surface->ownsWindow = true;
  surface->renderer = window;
  surface->handler = new LuaHandler(window, function, L);
  window->setEventHandler(surface->handler);
  return surface;
}

// --- window operations: nothing without a renderer ---------------------------

double width(ScriptVectorial& s) {
  return s.renderer ? s.renderer->getWidth() / s.renderer->getScale() : 0;
}

double height(ScriptVectorial& s) {
  return s.renderer ? s.renderer->getHeight() / s.renderer->getScale() : 0;
}

void move(ScriptVectorial& s, int x, int y) {
  if (s.renderer)
    s.renderer->move(x, y);
}

void resize(ScriptVectorial& s, int width, int height) {
  if (s.renderer && width >= 0 && height >= 0)
    s.renderer->resizeBuffer(unsigned(width), unsigned(height));
}

void resizeWindow(ScriptVectorial& s, int width, int height) {
  if (s.renderer && width >= 0 && height >= 0)
    s.renderer->resizeWindow(unsigned(width), unsigned(height));
}

void resizeMinMax(ScriptVectorial& s, int minWidth, int minHeight, int maxWidth, int maxHeight) {
  if (s.renderer)
    s.renderer->resizeMinMax(unsigned(minWidth), unsigned(minHeight), unsigned(maxWidth),
                             unsigned(maxHeight));
}

void setInputPos(ScriptVectorial& s, int x, int y, int width, int height) {
  if (s.renderer)
    s.renderer->setInputPos(unsigned(x), unsigned(y), unsigned(width), unsigned(height));
}

void setDecoration(ScriptVectorial& s, bool decorated) {
  if (s.renderer)
    s.renderer->setDecoration(decorated);
}

void setFloating(ScriptVectorial& s, bool floating) {
  if (s.renderer)
    s.renderer->setFloating(floating);
}

void setTitle(ScriptVectorial& s, std::string title) {
  if (s.renderer)
    s.renderer->setTitle(title.c_str());
}

void setHidden(ScriptVectorial& s, bool hidden) {
  if (s.renderer)
    s.renderer->setHidden(hidden);
}

void grabPointer(ScriptVectorial& s, bool grab) {
  if (s.renderer)
    s.renderer->grabPointer(grab);
}

bool writeClip(ScriptVectorial& s, std::string text) {
  return s.renderer && s.renderer->writeClip(text);
}

std::string readClip(ScriptVectorial& s) {
  return s.renderer ? s.renderer->readClip() : std::string();
}

// Shows a rectangle of the buffer (device pixels), cut to the buffer. The
// renderer takes logical pixels: the rectangle is widened to whole logical
// pixels so that every given device pixel is shown at any scale.
void update(ScriptVectorial& s, int x, int y, int width, int height) {
  if (!s.renderer)
    return;
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  width = std::min(width, s.renderer->getWidth() - x);
  height = std::min(height, s.renderer->getHeight() - y);
  if (width < 1 || height < 1)
    return;
  const double scale = s.renderer->getScale();
  const int left = int(std::floor(x / scale)), top = int(std::floor(y / scale));
  const int right = int(std::ceil((x + width) / scale));
  const int bottom = int(std::ceil((y + height) / scale));
  s.renderer->update(unsigned(left), unsigned(top), unsigned(right - left), unsigned(bottom - top));
}

void sync(ScriptVectorial& s) {
  if (s.renderer)
    s.renderer->sync();
}

const ScriptBinding::Method vectorialClassFunctions[] = {
    {"new", bound<newWindowSurface>},
    // newSubClip, newTemporary: with the canvas.
};

const ScriptBinding::Method vectorialMethods[] = {
    {"delete", ScriptBinding::deleteObject<ScriptVectorial>},
    {"__gc", ScriptBinding::deleteObject<ScriptVectorial>},
    {"width", bound<width>},
    {"height", bound<height>},
    {"move", bound<move>},
    {"resize", bound<resize>},
    {"resizeWindow", bound<resizeWindow>},
    {"resizeMinMax", bound<resizeMinMax>},
    {"setInputPos", bound<setInputPos>},
    {"setDecoration", bound<setDecoration>},
    {"setFloating", bound<setFloating>},
    // applyLut and the drawing methods: with the canvas.
    {"setTitle", bound<setTitle>},
    {"setHidden", bound<setHidden>},
    {"grabPointer", bound<grabPointer>},
    {"writeClip", bound<writeClip>},
    {"readClip", bound<readClip>},
    {"update", bound<update>},
    {"sync", bound<sync>},
};

}  // namespace

void registerVectorialClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptVectorial>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptVectorial>(L, vectorialClassFunctions);
  ScriptBinding::registerMethods<ScriptVectorial>(L, vectorialMethods);
}

}  // namespace lumbo::bindings
