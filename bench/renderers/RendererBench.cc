// Full-window updates of a 1920x1080 buffer per second through the "x11"
// and "xshm" renderers on a private Xvfb, and the pixel conversion's time
// per megapixel next to memcpy of the same bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RendererFactory.hh"
#include "RendererX11.hh"
#include "tests/support/TestTools.hh"
#include "tests/support/XvfbServer.hh"

namespace lumbo::renderers {
namespace {

// Prints two sets of figures: the cost of converting pixels in memory, and the update rates of two
// renderers on a private X server. Both rest on timePerRun, which repeats a piece of work and
// returns the mean seconds per run. The conversion figures need no display and come first, so they
// are printed even where the server is missing or fails to start.
constexpr int kWidth = 1920, kHeight = 1080;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Repeats `work` for about `budget` seconds; returns seconds per run.
template <typename Work>
double timePerRun(Work work, double budget = 1.0) {
  // The warm-up run is not counted, so first-use costs such as page faults stay out of the mean.
  work();  // warm up
  int runs = 0;
  const Clock::time_point start = Clock::now();
  // The body runs at least once, so the division below never sees zero. Work of 0.4 s with a
  // budget of 1 s runs three times.
  do {
    work();
    ++runs;
  } while (secondsSince(start) < budget);
  return secondsSince(start) / runs;
}

void conversionFigures() {
  const double megapixels = kWidth * kHeight / 1e6;
  std::vector<uint8_t> source(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = uint8_t(i * 131 + (i >> 9));
  std::vector<uint8_t> destination(source.size());

  const double copy = timePerRun([&] {
    std::memcpy(destination.data(), source.data(), source.size());
    // The destination is never read, so this empty statement tells the compiler that its memory is
    // used and the copy must stay.
    asm volatile("" : : "r"(destination.data()) : "memory");
  });
  std::printf("memcpy              %7.3f ms/MP\n", copy * 1e3 / megapixels);

  // Each entry gives the red, green and blue masks and the depth. The 5-5-5 entry has 15
  // significant bits but is still stored in 16.
  struct Path {
    const char* name;
    VisualLayout layout;
    int bitsPerPixel;
  } paths[] = {
      {"8-bit xrgb (depth 24)", layoutFromMasks(0xFF0000, 0xFF00, 0xFF, 24), 32},
      {"8-bit argb (depth 32)", layoutFromMasks(0xFF0000, 0xFF00, 0xFF, 32), 32},
      {"8-bit xbgr (depth 24)", layoutFromMasks(0xFF, 0xFF00, 0xFF0000, 24), 32},
      {"5-6-5 (depth 16)", layoutFromMasks(0xF800, 0x7E0, 0x1F, 16), 16},
      {"5-5-5 (generic)", layoutFromMasks(0x7C00, 0x3E0, 0x1F, 15), 16},
  };
  for (const Path& path : paths) {
    // The stride is 7680 bytes at 32 bits per pixel and 3840 at 16, so the destination, sized for
    // four bytes per pixel, fits both.
    const size_t stride = size_t(kWidth) * path.bitsPerPixel / 8;
    const double convert = timePerRun([&] {
      convertToVisual(source.data(), size_t(kWidth) * 4, 0, 0, kWidth, kHeight, path.bitsPerPixel,
                      destination.data(), stride, path.layout);
      asm volatile("" : : "r"(destination.data()) : "memory");
    });
    // The ratio compares time per run with a memcpy of the 32-bit source; above 1 means slower
    // than the copy, even for 16-bit output.
    std::printf("convert %-22s %7.3f ms/MP  %.2fx memcpy\n", path.name, convert * 1e3 / megapixels,
                convert / copy);
  }
}

void updateFigures() {
  if (!testsupport::haveTool("/usr/bin/Xvfb")) {
    std::printf("Xvfb missing: no update figures\n");
    return;
  }
  testsupport::XvfbServer server("1920x1080x24", 96);
  if (!server.running()) {
    std::printf("Xvfb did not start: %s\n", server.failure().c_str());
    return;
  }
  // Set before the renderers are initialised, so that opening the default display reaches the
  // private server.
  setenv("DISPLAY", server.display().c_str(), 1);
  double rates[2] = {0, 0};
  const char* names[2] = {"x11", "xshm"};
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<Renderer> root(RendererFactory::lookup(names[i])->create());
    // Leaves the whole function, so the ratio at the end is computed only when both renderers have
    // been measured.
    if (!root->init(nullptr, nullptr))
      return;
    std::unique_ptr<Renderer> window(root->createWindow(0, 0, kWidth, kHeight, false));
    window->setHidden(false);
    std::memset(window->getPixels(), 0x5A, window->getBufferSize());
    const double perUpdate = timePerRun([&] { window->update(0, 0, kWidth, kHeight); }, 2.0);
    rates[i] = 1.0 / perUpdate;
    std::printf("%-4s full-window updates %dx%d: %7.1f /s (%.2f ms each)\n", names[i], kWidth,
                kHeight, rates[i], perUpdate * 1e3);
    // A small region: x11 converts the whole buffer for it, xshm the region.
    const double perRegion = timePerRun([&] { window->update(800, 400, 256, 256); }, 1.0);
    std::printf("%-4s 256x256 region updates: %7.1f /s\n", names[i], 1.0 / perRegion);
    // Releases the window while its root renderer is still alive.
    window.reset();
  }
  // The indices follow the order of names, so a value above 1 means xshm is faster.
  std::printf("xshm / x11: %.2fx\n", rates[1] / rates[0]);
}

}  // namespace
}  // namespace lumbo::renderers

int main() {
  using namespace lumbo::renderers;
  conversionFigures();
  updateFigures();
  return 0;
}
