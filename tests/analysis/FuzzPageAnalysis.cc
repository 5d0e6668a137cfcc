// Fuzz entry of the page analysis a scan job runs on every page it reads:
// any image, of any layout, size and resolution, must come through page
// finding, straightening, the negative and colour tests, orientation and
// both bilevel methods without a fault, and each must answer within its
// range. The image is made from the bytes: a layout, a size of up to
// 256 x 256, a resolution, then pixels repeated to fill it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "analysis/AutoRotate.hh"
#include "analysis/Bilevel.hh"
#include "analysis/DeskewApply.hh"
#include "analysis/DeskewDetect.hh"
#include "analysis/Flatbed.hh"
#include "analysis/PageClass.hh"
#include "analysis/PageContent.hh"
#include "image/Image.hh"

namespace {

using lumbo::Image;
using namespace lumbo::analysis;

// The layouts that codecs hand a scan job: samples per pixel, bits.
constexpr struct {
  uint16_t spp, bps;
} kLayouts[] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};

void check(bool holds) {
  if (!holds)
    std::abort();
}

// The bilevel page keeps the size of the page it was made from, and a
// 1-bit page made bilevel again passes the check.
void bilevel(const Image& page, BilevelMethod method, int resolution) {
  Image copy = page;
  makeBilevel(copy, method, resolution);
  check(copy.width == page.width && copy.height == page.height);
  if (copy.bps == 1) {
    const InkCheck ink = makeBilevel(copy, method, resolution);
    check(ink.keepsInk());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5)
    return 0;
  const auto layout = kLayouts[data[0] % (sizeof kLayouts / sizeof kLayouts[0])];
  const int width = 1 + data[1], height = 1 + data[2];
  const int resolution = data[3] < 8 ? 0 : data[3] * 4;
  const int edgeRows = data[4] % 32;
  const uint8_t* pixels = data + 5;
  const size_t count = size - 5;

  Image page;
  page.spp = layout.spp;
  page.bps = layout.bps;
  if (!page.resize(width, height))
    return 0;
  uint8_t* buffer = page.pixelData();
  const size_t bytes = size_t(page.stride()) * size_t(height);
  for (size_t i = 0; i < bytes; ++i)
    buffer[i] = count ? pixels[i % count] : 0xff;
  page.setResolution(resolution, resolution);

  {
    Image copy = page;
    const DeskewRect found = deskewParameters(copy, edgeRows, edgeRows);
    check(std::isfinite(found.angle));
    checkPage(copy, found);
    std::unique_ptr<Image> straightened(deskew(copy, found, false));
  }
  {
    Image copy = page;
    const DeskewRect found = deskewFlatbed(copy);
    check(std::isfinite(found.angle));
  }
  {
    Image copy = page;
    autoInvert(copy);
    check(copy.width == width && copy.height == height);
  }
  {
    Image copy = page;
    autoColor(copy, 10, 10);
  }
  {
    Image copy = page;
    float skew = 0;
    const int turn = autoRotate(copy, &skew);
    check(turn == 0 || turn == 90 || turn == 180 || turn == 270);
    check(std::isfinite(skew));
  }
  bilevel(page, BilevelMethod::Stretch, resolution);
  bilevel(page, BilevelMethod::Paper, resolution);
  return 0;
}
