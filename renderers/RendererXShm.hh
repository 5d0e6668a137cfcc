// The X11 renderer showing its buffer through shared memory.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "RendererX11.hh"

namespace lumbo::renderers {

// Shows the buffer through an MIT shared-memory image kept per window size,
// and falls back to the plain path when the server cannot share memory.
class RendererXShm : public RendererX11 {
 public:
  RendererXShm() = default;
  ~RendererXShm() override;
  bool init(void (*startFunction)(), Renderer** rootLocation) override;
  void update(unsigned x, unsigned y, unsigned width, unsigned height) override;
  void expose(int x, int y, int width, int height) override;
  bool initDefault() { return init(nullptr, nullptr); }

 protected:
  explicit RendererXShm(RendererX11* parent) : RendererX11(parent) {}
  RendererX11* newWindow() override;
  void dropImage() override;
  // Creates and attaches the shared image of the buffer's size; false when
  // the server refused it (the window then uses the plain path).
  bool attachSharedImage();

  XShmSegmentInfo segment = {};
  bool sharedImage = false;     // `image` is the shared one
  bool sharingRefused = false;  // the server could not attach our memory
};

}  // namespace lumbo::renderers
