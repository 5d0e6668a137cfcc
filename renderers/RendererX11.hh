// Windows on the X Window System through Xlib. The root object holds the
// display connection and the input method and runs the event loop; each
// child is one top-level window whose RGBA buffer is converted into the
// visual's pixel layout and put on the screen.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>

#include "Renderer.hh"

namespace lumbo::renderers {

// Where a visual keeps one channel of a pixel: shift a source byte right by
// `drop` (8 minus the channel width) and left by `position`.
struct ChannelLayout {
  int drop = 0;
  int position = 0;
};

// The pixel layout of a visual, derived from its colour masks.
struct VisualLayout {
  ChannelLayout red, green, blue, alpha;
  bool withAlpha = false;
};

// The layout of a visual with these masks; alpha takes the bits of the
// 32-bit word that no colour mask covers, used only above depth 24.
VisualLayout layoutFromMasks(unsigned long redMask, unsigned long greenMask, unsigned long blueMask,
                             int depth);

// Converts the rectangle (x, y, width, height) of an RGBA buffer with
// `sourceStride` bytes per row into `destination` (same coordinates) at
// `bitsPerPixel` with `destinationStride` bytes per row, words in the
// machine's byte order.
void convertToVisual(const uint8_t* source, size_t sourceStride, unsigned x, unsigned y,
                     unsigned width, unsigned height, int bitsPerPixel, uint8_t* destination,
                     size_t destinationStride, const VisualLayout& layout);

// Scale of a display: half steps of 48 dpi (96 dpi gives 1, 144 gives 1.5),
// 1 for displays below 48 dpi.
float scaleForDpi(int dpi);

// The device-pixel rectangle of a logical one (truncated), cut to the
// buffer; false when nothing of it is left. `region` gets x, y, w, h.
bool deviceRegion(float scale, int bufferWidth, int bufferHeight, unsigned x, unsigned y,
                  unsigned width, unsigned height, int region[4]);

class RendererX11 : public Renderer {
 public:
  RendererX11();  // a root, not yet connected
  ~RendererX11() override;

  Renderer* createWindow(int x, int y, int width, int height, bool argb) override;
  void close() override;
  bool init(void (*startFunction)(), Renderer** rootLocation) override;
  int run() override;
  void runLoop(double seconds) override;
  void exit(int code) override;
  void move(int x, int y) override;
  bool resizeBuffer(unsigned width, unsigned height) override;
  void resizeMinMax(unsigned minWidth, unsigned minHeight, unsigned maxWidth,
                    unsigned maxHeight) override;
  void resizeWindow(unsigned width, unsigned height) override;
  void setInputPos(unsigned x, unsigned y, unsigned width, unsigned height) override;
  void setTitle(const char* utf8) override;
  void setHidden(bool hidden) override;
  void setDecoration(bool decorated) override;
  void setFloating(bool floating) override;
  void grabPointer(bool grab) override;
  void update(unsigned x, unsigned y, unsigned width, unsigned height) override;
  // Shows a rectangle of the buffer (device pixels, within the buffer) again
  // after the server lost it.
  virtual void expose(int x, int y, int width, int height);

  Window windowId() const { return window; }
  Display* connection() const { return display; }

 protected:
  // A child window of `parent`; set up by setUpWindow.
  explicit RendererX11(RendererX11* parent);
  void setUpWindow(int x, int y, int width, int height);
  // Makes the child window object this root's backend uses.
  virtual RendererX11* newWindow();
  virtual void dropImage();
  void translateEvent(XEvent& event, InputEvent& input);
  void deliverKeyText(XKeyEvent& key, InputEvent& input);
  VisualLayout visualLayout() const;
  void processEvents();
  // A child whose X window exists: not yet destroyed from outside.
  bool hasWindow() const { return parent && window; }

  RendererX11* parent = nullptr;
  bool argb = true;
  Display* display = nullptr;
  int screen = 0;
  Visual* visual = nullptr;
  Window window = 0;
  int depth = 0;
  GC gc = nullptr;
  XIC inputContext = nullptr;
  Atom deleteAtom = 0;
  XImage* image = nullptr;
  bool grabPending = false;
  int frameLeft = -1, frameTop = -1;
  Colormap ownColormap = 0;
};

}  // namespace lumbo::renderers
