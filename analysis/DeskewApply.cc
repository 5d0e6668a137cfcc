// Straightening a found page: a plain copy, a horizontal shear or an
// interpolated rotated copy, chosen by the size of the skew.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <new>

#include "analysis/DeskewApply.hh"
#include "analysis/DeskewDetect.hh"
#include "analysis/ImageCopy.hh"
#include "image/Image.hh"
#include "image/ImageIterator.hh"
#include "image/Rotate.hh"

namespace lumbo::analysis {

namespace {

// Keeps positions computed from script-given rectangles and steep angles
// within a range where integer conversion is defined.
int64_t clampPosition(double v) {
  const double limit = 1e15;
  // NaN is the one value that differs from itself. It needs this test because std::min and
  // std::max would pass it on to the conversion.
  if (!(v == v))
    return 0;
  // The bound lies far inside int64_t, so callers can add a column index or an image width to the
  // result without overflow.
  return int64_t(std::min(std::max(v, -limit), limit));
}

// Output row j is source row sy shifted to start at column fx0 + t * sy,
// linearly interpolated with one fraction for the whole row.
template <typename T>
void shearRows(Image& source, Image& result, int64_t firstRow, double fx0, double t,
               const Image::iterator& background) {
  using Acc = typename T::accumulator;
  // The background is held in the same form as the pixels, so a column outside the source can be
  // blended with one inside it.
  Acc bg;
  bg.fromColor(background);
  bg.saturate();
  const int W = source.width, H = source.height;
  const int w = result.width, h = result.height;
  T src(source), dst(result);
  for (int j = 0; j < h; ++j) {
    const int64_t sy = firstRow + j;
    dst.at(0, j);
    // firstRow may be negative or reach past the last source row. Such rows become background as a
    // whole, which leaves only the column to be checked in the loop below.
    if (sy < 0 || sy >= H) {
      for (int i = 0; i < w; ++i, ++dst)
        dst.set(bg);
      continue;
    }
    const double fx = fx0 + double(sy) * t;
    // The small bias keeps rounding errors from picking the column before: 2.99996 gives column 3,
    // not 2. The fraction then comes out slightly negative, hence the clamp to 0 on the next line.
    const int64_t ix = clampPosition(std::floor(fx + 0.0001));
    const int f = std::min(std::max(int((fx - double(ix)) * 256), 0), 255);
    for (int i = 0; i < w; ++i, ++dst) {
      const int64_t sx = ix + i;
      const Acc p0 = sx >= 0 && sx < W ? *src.at(int(sx), int(sy)) : bg;
      const Acc p1 = sx + 1 >= 0 && sx + 1 < W ? *src.at(int(sx + 1), int(sy)) : bg;
      // The weights add up to 256, so a flat area keeps its level. For fx = 10.25, ix is 10 and f
      // is 64, and the first pixel of the row is (192 * p0 + 64 * p1) / 256.
      dst.set(Acc((p0 * (256 - f) + p1 * f) / 256));
    }
  }
}

// Width of the whole source once sheared by t.
int64_t shearedWidth(const Image& source, double t) {
  // The last row drifts by almost |t| * height against the first: 1000 x 500 pixels at t = 0.1
  // need 1050 columns.
  return clampPosition(double(source.width) + std::fabs(t) * double(source.height));
}

template <typename T>
struct shearCrop_template {
  Image* operator()(Image& source, int x, int y, int width, int height, double xAngle,
                    const Image::iterator& background) {
    const double t = std::tan(xAngle * kPi / 180);
    // With t > 0 later rows start further right in the source, so row 0 has to start left of it,
    // at -50 for 1000 x 500 pixels and t = 0.1. With t <= 0 row 0 already has the rightmost start
    // and needs no offset.
    const int64_t off = t > 0 ? int64_t(source.width) - shearedWidth(source, t) : 0;
    std::unique_ptr<Image> result(new Image);
    result->copyGeometry(source);
    result->resize(width, height, 0);
    if (source.pixelData() && result->pixelData())
      shearRows<T>(source, *result, y, double(off) + double(x), t, background);
    result->markModified();
    return result.release();
  }
};

template <typename T>
struct shear_template {
  void operator()(Image& image, const Image::iterator& background, double xAngle) {
    const double t = std::tan(xAngle * kPi / 180);
    const int64_t Ws = shearedWidth(image, t);
    // Close to 90 degrees the tangent explodes and the width no longer fits an int; the image then
    // stays as it is.
    if (Ws > std::numeric_limits<int32_t>::max() || !image.pixelData())
      return;
    const int64_t off = t > 0 ? int64_t(image.width) - Ws : 0;
    // Built aside first, so a failed allocation leaves the image intact.
    std::unique_ptr<Image> result(new Image);
    result->copyGeometry(image);
    result->resize(int(Ws), image.height, 0);
    shearRows<T>(image, *result, 0, double(off), t, background);
    image.takeOver(*result);
    image.markModified();
  }
};

// Exactly 90 passes. The callers react differently: shearCrop goes on with a plain unsheared
// cut-out, shear leaves the image alone.
bool shearAngleTooHigh(double xAngle, double yAngle) {
  if (std::fabs(xAngle) > 90 || std::fabs(yAngle) > 90) {
    std::cerr << "shaer: angle too high" << std::endl;
    return true;
  }
  return false;
}

}  // namespace

Image::iterator whiteBackground(const Image& image) {
  Image::iterator white;
  white.type = isPixelType(image) ? image.colorType() : 0;
  if (white.type) {
    white.setRGB(1, 1, 1);
    white.A = 255;
  }
  return white;
}

Image* shearCrop(Image& source, int x, int y, int width, int height,
                 const Image::iterator& background, double xAngle, double yAngle) {
  if (shearAngleTooHigh(xAngle, yAngle))
    xAngle = yAngle = 0;
  if (!isPixelType(source))
    return nullptr;
  return dispatchByPixelType<shearCrop_template>(source, x, y, width, height, xAngle, background);
}

void shear(Image& image, const Image::iterator& background, double xAngle, double yAngle) {
  if (xAngle == 0 && yAngle == 0)
    return;
  if (shearAngleTooHigh(xAngle, yAngle) || !isPixelType(image))
    return;
  dispatchByPixelType<shear_template>(image, background, xAngle);
}

Image* deskew(Image& source, const DeskewRect& rect, bool back) {
  const int x = back ? rect.x_back : rect.x;
  const int y = back ? rect.y_back : rect.y;
  // Seen from the back, the sheet leans the other way.
  const float angle = back ? -rect.angle : rect.angle;
  const int width = rect.width, height = rect.height;
  try {
    if (width <= 0 || height <= 0) {
      std::cerr << "deskew: invalid size: " << width << " " << height << std::endl;
      return new Image(source);
    }
    if (!isPixelType(source)) {
      std::cerr << "deskew: unsupported pixel layout: " << source.spp << " samples of "
                << source.bps << " bits" << std::endl;
      return nullptr;
    }
    // Rectangles come from scripts too; a page is never much larger
    // than the scan it was found in.
    if (int64_t(width) > 4 * int64_t(source.width) ||
        int64_t(height) > 4 * int64_t(source.height)) {
      std::cerr << "deskew: rectangle too large: " << width << " " << height << std::endl;
      return nullptr;
    }
    const Image::iterator background = whiteBackground(source);
    // The thresholds compare the angle as it is stored, in float.
    if (std::fabs(angle) <= 0.05f) {
      // At 0.05 degrees a row drifts by less than one pixel per 1000 rows, so the skew is ignored
      // here.
      std::unique_ptr<Image> result(new Image);
      result->copyGeometry(source);
      result->resize(width, height, 0);
      // This has to precede the copy, which would otherwise be painted over; it supplies the white
      // where the rectangle reaches beyond the source.
      fillImage(*result, background);
      copy(*result, 0, 0, width, height, source, x, y);
      result->markModified();
      return result.release();
    }
    if (std::fabs(angle) <= 0.1f) {
      const double t = std::tan(angle * kPi / 180);
      // Cancels the negative offset shearCrop adds for t > 0. With 3000 rows at 0.08 degrees both
      // are 4 columns, so source row sy is read from about x + t * sy.
      const int64_t shift = t > 0 ? int64_t(t * source.height) : 0;
      const int shiftedX =
          int(std::min<int64_t>(int64_t(x) + shift, std::numeric_limits<int32_t>::max()));
      return shearCrop(source, shiftedX, y, width, height, background, angle, 0);
    }
    return copyCropRotate(source, x, y, unsigned(width), unsigned(height), angle, background);
  } catch (const std::bad_alloc&) {
    std::cerr << "deskew: out of memory for " << width << " x " << height << std::endl;
    return nullptr;
  }
}

bool deskewInPlace(Image& image, int top, int bottom) {
  const DeskewRect rect = deskewParameters(image, top, bottom);
  std::unique_ptr<Image> page(deskew(image, rect, false));
  // The image has only been read up to here, so a failed cut-out leaves it unchanged.
  if (!page)
    return false;
  image.takeOver(*page);
  return true;
}

}  // namespace lumbo::analysis
