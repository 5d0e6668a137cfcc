/*
 * Makes headless windows that own a pixel buffer and registers the factory for their root under
 * "null".
 */
#include "RendererNull.hh"

#include "RendererFactory.hh"

namespace lumbo::renderers {

Renderer* RendererNull::createWindow(int x, int y, int width, int height, bool argb) {
  RendererNull* window = new RendererNull(this);
  // A negative size would turn huge as unsigned; such a window simply stays without a buffer.
  if (width > 0 && height > 0)
    window->resizeBuffer(unsigned(width), unsigned(height));
  return window;
}

void RendererNull::close() {
  if (parent)
    parent->pendingDeletions.insert(this);
}

namespace {

class NullFactory : public RendererFactory {
 public:
  NullFactory() : RendererFactory("null") {}
  std::string description() override { return "headless and test renderer stub"; }
  Renderer* create() override { return new RendererNull(); }
};

NullFactory nullFactory;

}  // namespace

}  // namespace lumbo::renderers
