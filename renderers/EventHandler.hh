// Receivers of window events and the input record a backend fills for them.
#pragma once

namespace lumbo::renderers {

class Renderer;

enum InputEventType {
  InputPointerMove = 1,
  InputButtonPress = 2,
  InputButtonRelease = 3,
  InputKeyPress = 4,
  InputKeyRelease = 5,
};

// Pointer flags: bit 0 touch, bit 1 pen. Key flags: bit 0 auto-repeat,
// bit 1 dead key.
enum InputEventFlags {
  InputFlagTouch = 1,
  InputFlagPen = 2,
  InputFlagAutoRepeat = 1,
  InputFlagDeadKey = 2,
};

// One input event; backends zero-fill it before filling the fields they know.
struct InputEvent {
  int type;
  int x, y;  // logical pixels, 0 for keys
  int button;
  int flags;
  union {
    float pressure;  // touch and pen
    int keycode;     // key symbol
  };
  char text[4];  // key text, zero-padded, not necessarily terminated
};

class EventHandler {
 public:
  virtual ~EventHandler() {}
  virtual void input(Renderer* renderer, const InputEvent& event) {}
  virtual void frame(Renderer* renderer, int x, int y, unsigned width, unsigned height,
                     bool force) {}
  virtual void shouldClose(Renderer* renderer) {}
  // Called by the loop when no timer is active (with 0 seconds).
  virtual void idle(Renderer* renderer, double seconds) {}
  virtual void collectGarbage() {}
};

}  // namespace lumbo::renderers
