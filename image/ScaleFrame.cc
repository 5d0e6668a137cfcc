// The checks on a scaling request and the frame that moves the source aside,
// shared by every scaler.
#include "image/ScaleFrame.hh"

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "image/Image.hh"

namespace lumbo {

namespace scale_detail {

bool targetSize(const Image& image, double sx, double sy, bool fixed, const char* who, int& tw,
                int& th) {
  auto refuse = [who](const char* why) {
    std::cerr << "warning: " << who << ": " << why << ", image left unchanged" << std::endl;
    return false;
  };
  if (!std::isfinite(sx) || !std::isfinite(sy))
    return refuse(fixed ? "target size is not finite" : "scale factor is not finite");
  double w, h;
  if (fixed) {
    if (sx < 0 || sy < 0)
      return refuse("negative target size");
    w = std::trunc(sx);
    h = std::trunc(sy);
  } else {
    if (sx <= 0 || sy <= 0)
      return refuse("scale factor is not above 0");
    w = std::trunc(double(image.width) * sx);
    h = std::trunc(double(image.height) * sy);
  }
  if (w > INT_MAX || h > INT_MAX)
    return refuse("target too large");
  if (!pixelBufferFits(int64_t(w), int64_t(h), image.spp, image.bps))
    return refuse("target buffer would reach 4 GiB");
  tw = int(w);
  th = int(h);
  return true;
}

namespace {

// The target sized tw x th from `source`: its resolution follows the size,
// and it counts as modified. False for an empty target.
bool finishFrame(Image& target, const Image& source, int tw, int th) {
  target.setResolution(int(int64_t(tw) * source.xres / source.width),
                       int(int64_t(th) * source.yres / source.height));
  target.markModified();
  return tw > 0 && th > 0;
}

}  // namespace

bool beginScale(Image& image, Image& source, int tw, int th, int spp, int bps) {
  if (image.width <= 0 || image.height <= 0 || !image.pixelData())
    return false;  // nothing to resample; the resolution formula needs a size
  source.takeOver(image);
  if (spp) {
    image.spp = uint16_t(spp);
    image.bps = uint16_t(bps);
  }
  try {
    image.resize(tw, th, 0);
  } catch (...) {
    // Previous geometry, no pixels: the layout must not have changed.
    image.spp = source.spp;
    image.bps = source.bps;
    throw;
  }
  return finishFrame(image, source, tw, th);
}

bool beginScaleInto(Image& image, Image& target, int tw, int th) {
  if (image.width <= 0 || image.height <= 0 || !image.pixelData() || &image == &target)
    return false;
  target = Image();
  target.spp = image.spp;
  target.bps = image.bps;
  target.resize(tw, th, 0);
  return finishFrame(target, image, tw, th);
}

}  // namespace scale_detail

}  // namespace lumbo
