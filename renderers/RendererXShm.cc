#include "RendererXShm.hh"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "RendererFactory.hh"

namespace lumbo::renderers {

namespace {

// Whether the display has the shared-memory extension at all; a server
// that has it may still refuse our segment (a remote display).
bool serverHasSharedMemory = false;

bool attachRefused = false;

int noteAttachError(Display*, XErrorEvent*) {
  attachRefused = true;
  return 0;
}

}  // namespace

bool RendererXShm::init(void (*startFunction)(), Renderer** rootLocation) {
  if (!RendererX11::init(startFunction, rootLocation))
    return false;
  serverHasSharedMemory = XShmQueryExtension(display);
  return true;
}

RendererXShm::~RendererXShm() {
  dropImage();
}

RendererX11* RendererXShm::newWindow() {
  return new RendererXShm(this);
}

void RendererXShm::dropImage() {
  if (!sharedImage) {
    RendererX11::dropImage();
    return;
  }
  XShmDetach(display, &segment);
  XSync(display, False);
  image->data = nullptr;  // the segment is not Xlib's to free
  XDestroyImage(image);
  image = nullptr;
  shmdt(segment.shmaddr);
  segment = {};
  sharedImage = false;
}

bool RendererXShm::attachSharedImage() {
  image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &segment,
                          unsigned(width), unsigned(height));
  if (!image)
    return false;
  const size_t size = size_t(image->bytes_per_line) * size_t(image->height);
  // Only this user (and the server acting for it) may see the pixels.
  segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  void* address =
      segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    std::cerr << "lumbo: xshm: shared memory of " << size << " bytes: " << std::strerror(errno)
              << std::endl;
    if (segment.shmid >= 0)
      shmctl(segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    image = nullptr;
    segment = {};
    return false;
  }
  // Removed once the last user detaches, so a crash leaves nothing behind.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  segment.shmaddr = image->data = static_cast<char*>(address);
  segment.readOnly = False;

  // A server that cannot reach our memory answers with an error; catch it
  // (after the sync, nothing else is outstanding) rather than let Xlib's
  // default handler end the process.
  XSync(display, False);
  attachRefused = false;
  XErrorHandler previous = XSetErrorHandler(&noteAttachError);
  const Status attached = XShmAttach(display, &segment);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!attached || attachRefused) {
    std::cerr << "XShmAttach failed!" << std::endl;
    image->data = nullptr;
    XDestroyImage(image);
    image = nullptr;
    shmdt(address);
    segment = {};
    sharingRefused = true;
    return false;
  }
  sharedImage = true;
  return true;
}

void RendererXShm::update(unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!hasWindow() || !pixels)
    return;
  if (!serverHasSharedMemory || sharingRefused) {
    RendererX11::update(x, y, w, h);
    return;
  }
  int region[4];
  if (!deviceRegion(scale, width, height, x, y, w, h, region))
    return;
  if (!image && !attachSharedImage()) {
    RendererX11::update(x, y, w, h);
    return;
  }
  // Alpha goes into the bits outside the colour masks whatever the depth.
  VisualLayout layout = layoutFromMasks(visual->red_mask, visual->green_mask, visual->blue_mask,
                                        image->bits_per_pixel > 24 ? 32 : depth);
  convertToVisual(pixels, size_t(width) * 4, unsigned(region[0]), unsigned(region[1]),
                  unsigned(region[2]), unsigned(region[3]), image->bits_per_pixel,
                  reinterpret_cast<uint8_t*>(image->data), size_t(image->bytes_per_line), layout);
  XShmPutImage(display, window, gc, image, region[0], region[1], region[0], region[1],
               unsigned(region[2]), unsigned(region[3]), False);
  XSync(display, False);
}

void RendererXShm::expose(int x, int y, int w, int h) {
  if (!sharedImage) {
    RendererX11::expose(x, y, w, h);
    return;
  }
  XShmPutImage(display, window, gc, image, x, y, x, y, unsigned(w), unsigned(h), False);
  XSync(display, False);
}

namespace {

class XShmFactory : public RendererFactory {
 public:
  XShmFactory() : RendererFactory("xshm") {}
  std::string description() override { return "XShm bitmap based renderer"; }
  Renderer* create() override { return new RendererXShm(); }
};

XShmFactory xshmFactory;

}  // namespace

}  // namespace lumbo::renderers
