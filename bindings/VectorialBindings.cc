// The class Vectorial: window surfaces, views and surfaces of their own, the
// drawing methods of the canvas and the window operations that a surface
// hands to its renderer.
#include "VectorialBindings.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "HostState.hh"
#include "PathBindings.hh"
#include "ScriptBinding.hh"
#include "ScriptCanvas.hh"
#include "ScriptImage.hh"
#include "ScriptVectorial.hh"

namespace lumbo::bindings {

using host::LuaHandler;
using host::rootRenderer;
using renderers::Renderer;
using ScriptBinding::bound;
using ScriptBinding::Optional;
using ScriptBinding::Pushed;

// Without a renderer, or while the renderer has no pixels, the result is a default PixelBuffer.
// The stride is in bytes at four bytes a pixel, so a buffer 300 pixels wide has rows of 1200
// bytes.
canvas::PixelBuffer WindowLink::pixels() const {
  canvas::PixelBuffer buffer;
  if (renderer && renderer->getPixels()) {
    buffer.data = renderer->getPixels();
    buffer.width = renderer->getWidth();
    buffer.height = renderer->getHeight();
    buffer.stride = ptrdiff_t(buffer.width) * 4;
  }
  return buffer;
}

ScriptVectorial::~ScriptVectorial() {
  // This local hides the member of the same name, which is why the link is reached through
  // this->window further down. It is null for an off-screen surface and for a view whose owner has
  // gone.
  Renderer* window = renderer();
  if (ownsWindow && window) {
    // The handler is detached only if it is still the installed one; a handler that someone else
    // has set since stays in place.
    if (handler && window->getEventHandler() == handler)
      window->setEventHandler(nullptr);
    window->close();
    // The link is shared with the views and may outlive this object through them. Clearing its
    // renderer makes renderer() return null in each of them, so none reaches the closed window.
    this->window->renderer = nullptr;
  }
  // Runs whether or not a window was left to close. The function has to be released before the
  // handler that holds it is deleted.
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
    // No handler will take over the event function on this path, so it is released here before the
    // exception leaves.
    function.release();
    throw std::runtime_error("cannot create a window");
  }
  auto surface = std::make_unique<ScriptVectorial>();
  surface->L = L;
  surface->ownsWindow = true;
  surface->window = std::make_shared<WindowLink>();
  surface->window->renderer = window;
  // The size and scale come from the created window, not from the arguments, so the surface fits
  // what the renderer really provides.
  surface->surface = std::make_unique<canvas::Surface>(surface->window, window->getWidth(),
                                                       window->getHeight(), window->getScale());
  // From here on the handler belongs to the surface, whose destructor releases the function and
  // deletes the handler. It is installed last, when the surface it serves is complete.
  surface->handler = new LuaHandler(window, function, L);
  window->setEventHandler(surface->handler);
  return surface.release();
}

using canvas::devicePixels;

// Makes a view that draws into the parent's pixels through an offset. It shares the parent's
// window link but leaves ownsWindow false and the handler null, so deleting a view never closes
// the window. Position and size are logical pixels of the parent and are multiplied by its scale.
ScriptVectorial* newSubClip(ScriptVectorial& parent, int x, int y, int width, int height) {
  const canvas::Surface& from = *parent.surface;
  const double s = from.scale;
  const int ox = devicePixels(x * s), oy = devicePixels(y * s);
  auto view = std::make_unique<ScriptVectorial>();
  view->L = parent.L;
  view->window = parent.window;
  view->width = devicePixels(width * s);
  view->height = devicePixels(height * s);
  view->surface = std::make_unique<canvas::Surface>(
      std::make_shared<canvas::ViewPixels>(from.pixels, ox, oy), view->width, view->height, s);
  canvas::Surface& to = *view->surface;
  // Boxes include their last pixel, hence the -1. With scale 2, x = 10 and width = 5 the box runs
  // from 20 to 29, ten device pixels; the start is rounded down and the end up, so that a
  // fractional scale loses no edge pixel.
  const canvas::Box wanted{devicePixels(std::floor(x * s)), devicePixels(std::floor(y * s)),
                           devicePixels(std::ceil((double(x) + width) * s - 1)),
                           devicePixels(std::ceil((double(y) + height) * s - 1))};
  // Worked out in double and kept within int: a view far outside its
  // parent is empty, not wrapped around.
  const canvas::Box inParent = wanted.intersect(from.extent);
  // Moves the visible part from the parent's coordinates to the view's by taking off the offset:
  // 20 to 29 with an offset of 20 becomes 0 to 9.
  if (!inParent.empty())
    to.extent =
        canvas::Box{devicePixels(double(inParent.x1) - ox), devicePixels(double(inParent.y1) - oy),
                    devicePixels(double(inParent.x2) - ox), devicePixels(double(inParent.y2) - oy)};
  else
    to.extent = canvas::Box{};
  // The clip starts as the whole extent, before the parent's clip is applied to it.
  to.clip = to.extent;
  const canvas::Box& c = from.clip;
  // The parent's clip is in device pixels of the parent, so it is divided by the scale and shifted
  // by the view's logical position. At scale 2 a clip from 20 to 59 and x = 5 give a start of 20 /
  // 2 - 5 = 5 and a width of 40 / 2 = 20.
  to.setClip(std::trunc(c.x1 / s - x), std::trunc(c.y1 / s - y),
             std::trunc((double(c.x2) - c.x1 + 1) / s), std::trunc((double(c.y2) - c.y1 + 1) / s));
  // The parent's current transform becomes the view's base as well as its drawing transform. This
  // and the settings below are copied once; later changes to the parent's do not reach the view.
  to.base = to.drawing = from.drawing;
  to.r = from.r;
  to.g = from.g;
  to.b = from.b;
  to.a = from.a;
  to.compOp = from.compOp;
  // Cap, join and miter limit are taken over one by one; a dash list set on the parent is not.
  to.style.cap = from.style.cap;
  to.style.join = from.style.join;
  to.style.miterLimit = from.style.miterLimit;
  // Copies the pointer only, so parent and view refer to the same gradient object.
  to.gradient = from.gradient;
  return view.release();
}

// Makes a surface on a buffer of its own that takes only the scale and the Lua state from the
// parent. Its window stays null, so the window operations do nothing on it; colour, clip and line
// style are not inherited.
ScriptVectorial* newTemporary(ScriptVectorial& parent, int width, int height) {
  const double s = parent.surface->scale;
  auto surface = std::make_unique<ScriptVectorial>();
  surface->L = parent.L;
  // A negative size is raised to 0 before the buffer is made.
  surface->width = std::max(devicePixels(width * s), 0);
  surface->height = std::max(devicePixels(s * height), 0);
  surface->surface = std::make_unique<canvas::Surface>(
      std::make_shared<canvas::OwnPixels>(surface->width, surface->height), surface->width,
      surface->height, s);
  // The extent holds the last pixel, not the size: 100 logical pixels at scale 2 make a buffer 200
  // wide and an x2 of 199. The clip is set afterwards because it copies the finished extent.
  surface->surface->extent.x2 = devicePixels(width * s - 1);
  surface->surface->extent.y2 = devicePixels(height * s - 1);
  surface->surface->clip = surface->surface->extent;
  return surface.release();
}

// --- window operations: nothing without a renderer ---------------------------

double width(ScriptVectorial& s) {
  return s.renderer() ? s.renderer()->getWidth() / s.renderer()->getScale() : s.width;
}

double height(ScriptVectorial& s) {
  return s.renderer() ? s.renderer()->getHeight() / s.renderer()->getScale() : s.height;
}

void move(ScriptVectorial& s, int x, int y) {
  if (s.renderer())
    s.renderer()->move(x, y);
}

// Only a surface that owns its window resizes it; the pixels follow the
// renderer's buffer by themselves.
void resize(ScriptVectorial& s, int width, int height) {
  // Negative sizes are dropped before the casts below, which would turn them into huge unsigned
  // numbers.
  if (!s.renderer() || !s.ownsWindow || width < 0 || height < 0)
    return;
  s.renderer()->resizeBuffer(unsigned(width), unsigned(height));
  const double scale = s.surface->scale;
  // The extent has to follow the new size, again as the last pixel: a width of 100 at scale 2
  // gives 199.
  s.surface->extent.x2 = devicePixels(width * scale - 1);
  s.surface->extent.y2 = devicePixels(height * scale - 1);
}

// Unlike resize, this needs no ownership, so a view can ask for it too, and it leaves the
// surface's extent alone.
void resizeWindow(ScriptVectorial& s, int width, int height) {
  if (s.renderer() && width >= 0 && height >= 0)
    s.renderer()->resizeWindow(unsigned(width), unsigned(height));
}

void resizeMinMax(ScriptVectorial& s, int minWidth, int minHeight, int maxWidth, int maxHeight) {
  if (s.renderer())
    s.renderer()->resizeMinMax(unsigned(minWidth), unsigned(minHeight), unsigned(maxWidth),
                               unsigned(maxHeight));
}

void setInputPos(ScriptVectorial& s, int x, int y, int width, int height) {
  if (s.renderer())
    s.renderer()->setInputPos(unsigned(x), unsigned(y), unsigned(width), unsigned(height));
}

void setDecoration(ScriptVectorial& s, bool decorated) {
  if (s.renderer())
    s.renderer()->setDecoration(decorated);
}

void setFloating(ScriptVectorial& s, bool floating) {
  if (s.renderer())
    s.renderer()->setFloating(floating);
}

void setTitle(ScriptVectorial& s, std::string title) {
  if (s.renderer())
    s.renderer()->setTitle(title.c_str());
}

void setHidden(ScriptVectorial& s, bool hidden) {
  if (s.renderer())
    s.renderer()->setHidden(hidden);
}

void grabPointer(ScriptVectorial& s, bool grab) {
  if (s.renderer())
    s.renderer()->grabPointer(grab);
}

// False without a renderer; otherwise the renderer's own answer.
bool writeClip(ScriptVectorial& s, std::string text) {
  return s.renderer() && s.renderer()->writeClip(text);
}

std::string readClip(ScriptVectorial& s) {
  return s.renderer() ? s.renderer()->readClip() : std::string();
}

// Shows a rectangle of the buffer (device pixels), cut to the buffer. The
// renderer takes logical pixels: the rectangle is widened to whole logical
// pixels so that every given device pixel is shown at any scale.
void update(ScriptVectorial& s, int x, int y, int width, int height) {
  if (!s.renderer())
    return;
  // The part left of the buffer is taken off the width before x becomes 0: x = -3 with a width of
  // 10 becomes x = 0 with a width of 7. In the other order the width would stay too large.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  // For a rectangle that starts beyond the buffer the difference is zero or negative; the test
  // below then drops it before any cast to unsigned.
  width = std::min(width, s.renderer()->getWidth() - x);
  height = std::min(height, s.renderer()->getHeight() - y);
  if (width < 1 || height < 1)
    return;
  const double scale = s.renderer()->getScale();
  // At scale 1.5, x = 1 and width = 2 give left = floor(0.67) = 0 and right = ceil(2) = 2, so two
  // logical pixels cover the two device pixels asked for.
  const int left = int(std::floor(x / scale)), top = int(std::floor(y / scale));
  const int right = int(std::ceil((x + width) / scale));
  const int bottom = int(std::ceil((y + height) / scale));
  s.renderer()->update(unsigned(left), unsigned(top), unsigned(right - left),
                       unsigned(bottom - top));
}

void sync(ScriptVectorial& s) {
  if (s.renderer())
    s.renderer()->sync();
}

// --- drawing -----------------------------------------------------------------

// Entries 1..256 of a table as bytes (0 for entries that are not numbers,
// and beyond the table's end).
void readLut(lua_State* L, int index, uint8_t (&lut)[256]) {
  for (int i = 0; i < 256; ++i)
    lut[i] = 0;
  for (int i = 1; i <= 256; ++i) {
    lua_rawgeti(L, index, i);
    const bool present = !lua_isnil(L, -1);
    // Only the low eight bits are kept: 256 becomes 0 and -1 becomes 255. Lua counts from 1, the
    // array from 0.
    lut[i - 1] = uint8_t(int(lua_tointeger(L, -1)));
    // The pop comes before the break so that the stack is level on both ways out of the loop.
    lua_pop(L, 1);
    if (!present)
      break;
  }
}

void applyLut(lua_State* L, ScriptVectorial& s, ScriptBinding::Table red,
              Optional<ScriptBinding::Table> green, Optional<ScriptBinding::Table> blue) {
  uint8_t r[256], g[256], b[256];
  readLut(L, red.index, r);
  // A missing green table falls back to red, and a missing blue one to green if given, else to
  // red. One table alone therefore serves all three channels.
  readLut(L, green ? green->index : red.index, g);
  readLut(L, blue ? blue->index : green ? green->index : red.index, b);
  s.surface->applyLut(r, g, b);
}

void fillPath(ScriptVectorial& s, ScriptPath& path, Optional<int> rule, Optional<bool> lcd) {
  s.surface->fillPath(path, rule.value_or(0), lcd.value_or(false));
}

// The surface is argument 1 and the path argument 2, so the optional transform is at 3. The index
// is written by hand here and in the other methods that use optionalTransform, and has to move if
// a parameter is added before it.
void fillPathGradient(lua_State* L, ScriptVectorial& s, ScriptPath& path) {
  s.surface->fillPathGradient(path, optionalTransform(L, 3));
}

void strokePath(ScriptVectorial& s, ScriptPath& path, Finite width) {
  s.surface->strokePath(path, width);
}

void strokePathGradient(lua_State* L, ScriptVectorial& s, ScriptPath& path, Finite width) {
  s.surface->strokePathGradient(path, width, optionalTransform(L, 4));
}

void fillPathImage(lua_State* L, ScriptVectorial& s, ScriptPath& path, ScriptImage& paint,
                   Optional<double> opacity) {
  // Arguments 5 and 6 are read by hand after the four declared ones. An absent placement is passed
  // on as null; an absent filter flag means true.
  const ScriptTransform* placement = optionalTransform(L, 5);
  const bool filter = LuaWrapper::isPresent(L, 6) ? LuaWrapper::check<bool>(L, 6) : true;
  s.surface->fillPathImage(path, paint, opacity.value_or(1.0), placement, filter);
}

// The lcd flag defaults to true for text, while fillPath defaults it to false.
void fillText(ScriptVectorial& s, Finite x, Finite y, ScriptText& text, Optional<bool> lcd) {
  s.surface->fillText(text, x, y, lcd.value_or(true));
}

void strokeText(ScriptVectorial& s, Finite x, Finite y, ScriptText& text, Finite width) {
  s.surface->strokeText(text, x, y, width);
}

void fillTextGradient(lua_State* L, ScriptVectorial& s, Finite x, Finite y, ScriptText& text) {
  s.surface->fillTextGradient(text, x, y, optionalTransform(L, 5));
}

void fillTextImage(ScriptVectorial& s, Finite x, Finite y, ScriptText& text, ScriptImage& paint) {
  s.surface->fillTextImage(text, x, y, paint);
}

void blend(ScriptVectorial& s, ScriptVectorial& source, int x, int y, double alpha) {
  s.surface->blend(*source.surface, x, y, alpha);
}

void setClip(ScriptVectorial& s, int x, int y, int width, int height) {
  s.surface->setClip(x, y, width, height);
}

// Without an argument the surface receives null instead of a transform.
void setTransform(lua_State* L, ScriptVectorial& s) {
  s.surface->setTransform(optionalTransform(L, 2));
}

Pushed getClip(lua_State* L, ScriptVectorial& s) {
  for (double v : s.surface->getClip())
    lua_pushnumber(L, v);
  return {4};
}

// The components are stored as given, with no range check. Views made earlier keep the colour they
// copied.
void color(ScriptVectorial& s, double r, double g, double b, double a) {
  s.surface->r = r;
  s.surface->g = g;
  s.surface->b = b;
  s.surface->a = a;
}

Pushed getColor(lua_State* L, ScriptVectorial& s) {
  for (double v : {s.surface->r, s.surface->g, s.surface->b, s.surface->a})
    lua_pushnumber(L, v);
  return {4};
}

void setCompOp(ScriptVectorial& s, Optional<std::string> name) {
  const std::string word = name.value_or("src-over");
  const int op = canvas::compOpByName(word);
  // An unknown name only prints a warning, and the operator set before stays in force. An absent
  // name has already become "src-over" above.
  if (op < 0)
    std::cerr << "unmatched composite op: " << word << std::endl;
  else
    s.surface->compOp = op;
}

void setLineStyle(lua_State* L, ScriptVectorial& s) {
  readLineStyle(L, s.surface->style);
}

void setLineDash(lua_State* L, ScriptVectorial& s) {
  readLineDash(L, s.surface->style);
}

// Reads the stops from entries 1, 2 and so on up to the first nil, then the optional field "type".
// An entry that is not a table still adds a stop, with the default values of GradientStop.
void setGradient(lua_State* L, ScriptVectorial& s, ScriptBinding::Table stops) {
  std::vector<canvas::GradientStop> list;
  for (int i = 1;; ++i) {
    lua_rawgeti(L, stops.index, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    canvas::GradientStop stop;
    if (lua_istable(L, -1)) {
      // The absolute stack index keeps pointing at this stop while further fields are pushed above
      // it.
      const ScriptBinding::Table fields{L, lua_gettop(L)};
      stop.r = fields.number("r");
      stop.g = fields.number("g");
      stop.b = fields.number("b");
      stop.a = fields.number("a");
      lua_getfield(L, -1, "offset");
      // Records whether an offset was given at all, since lua_tonumber returns 0 for a missing one
      // and that could not be told from a real 0.
      stop.hasOffset = lua_isnumber(L, -1);
      stop.offset = lua_tonumber(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    list.push_back(stop);
  }
  lua_getfield(L, stops.index, "type");
  std::string type;
  const bool hasType = lua_isstring(L, -1);
  // The text is copied before the pop, because Lua guarantees the pointer only while the value is
  // on the stack.
  if (hasType)
    type = lua_tostring(L, -1);
  lua_pop(L, 1);
  // The surface keeps the address of the object that canvas::setGradient returns a reference to,
  // and does not own it. A null type tells that function that the script named none.
  s.surface->gradient = &canvas::setGradient(list, hasType ? &type : nullptr);
}

void blur(ScriptVectorial& s, double radius) {
  s.surface->blur(radius);
}

// The surface's device pixels as a new RGBA Image, so that a drawing made
// off-screen can be written to a file; nothing when it has no pixels.
ScriptImage* toImage(ScriptVectorial& s) {
  auto image = std::make_unique<ScriptImage>();
  // Ownership passes to the caller only when the copy succeeds; otherwise the unique_ptr frees the
  // image and the script gets nothing.
  return s.surface->copyTo(*image) ? image.release() : nullptr;
}

// All three are called on the class. The last two take the parent surface as their first argument,
// whereas "new" begins with the event function.
const ScriptBinding::Method vectorialClassFunctions[] = {
    {"new", bound<newWindowSurface>},
    {"newSubClip", bound<newSubClip>},
    {"newTemporary", bound<newTemporary>},
};

// An explicit "delete" and the garbage collector use the same function for destroying the surface.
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
    {"applyLut", bound<applyLut>},
    {"fillPath", bound<fillPath>},
    {"fillPathGradient", bound<fillPathGradient>},
    {"strokePath", bound<strokePath>},
    {"fillText", bound<fillText>},
    {"strokeText", bound<strokeText>},
    {"strokePathGradient", bound<strokePathGradient>},
    {"fillPathImage", bound<fillPathImage>},
    {"fillTextGradient", bound<fillTextGradient>},
    {"fillTextImage", bound<fillTextImage>},
    {"blend", bound<blend>},
    {"setClip", bound<setClip>},
    {"setTransform", bound<setTransform>},
    {"setTitle", bound<setTitle>},
    {"setHidden", bound<setHidden>},
    {"grabPointer", bound<grabPointer>},
    {"writeClip", bound<writeClip>},
    {"readClip", bound<readClip>},
    {"getClip", bound<getClip>},
    {"update", bound<update>},
    {"sync", bound<sync>},
    {"color", bound<color>},
    {"getColor", bound<getColor>},
    {"setCompOp", bound<setCompOp>},
    {"setLineStyle", bound<setLineStyle>},
    {"setLineDash", bound<setLineDash>},
    {"setGradient", bound<setGradient>},
    {"blur", bound<blur>},
    {"toImage", bound<toImage>},
};

}  // namespace

void registerVectorialClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptVectorial>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptVectorial>(L, vectorialClassFunctions);
  ScriptBinding::registerMethods<ScriptVectorial>(L, vectorialMethods);
}

}  // namespace lumbo::bindings
