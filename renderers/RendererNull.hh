// The headless renderer: windows get pixel buffers (so drawing works) but
// nothing is shown, and no event loop runs.
#pragma once

#include "Renderer.hh"

namespace lumbo::renderers {

class RendererNull : public Renderer {
 public:
  explicit RendererNull(RendererNull* parent = nullptr) : parent(parent) {}
  Renderer* createWindow(int x, int y, int width, int height, bool argb) override;
  void close() override;
  bool init(void (*startFunction)(), Renderer** rootLocation) override { return true; }
  int run() override { return 0; }
  void runLoop(double seconds) override {}
  void exit(int code) override {}
  void resizeWindow(unsigned width, unsigned height) override {}
  void setHidden(bool hidden) override {}
  void setDecoration(bool decorated) override {}
  void setFloating(bool floating) override {}
  void grabPointer(bool grab) override {}
  void update(unsigned x, unsigned y, unsigned width, unsigned height) override {}

 private:
  RendererNull* parent;
};

}  // namespace lumbo::renderers
