// Rotation by any angle, Exif orientation and turned-rectangle extraction.
#include "image/Flip.hh"
#include "image/Rotate.hh"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstring>
#include <memory>
#include <vector>
#include <type_traits>

#include "image/ImageCodec.hh"
#include "image/ImageIterator.hh"

namespace lumbo {

namespace {

// The background as a pixel value of the iterator's layout, clamped to the
// sample range (a gray level is the background's luminance).
template <typename T>
typename T::accumulator backgroundValue(const Image::iterator& background) {
  typename T::accumulator value;
  value.fromColor(background);
  value.saturate();
  return value;
}

// Sine and cosine of the folded angle, computed in double precision and
// used in single precision.
void angleTrigonometry(double angle, float& s, float& c) {
  const double radians = angle / 180 * kPi;
  s = float(std::sin(radians));
  c = float(std::cos(radians));
}

// Inside test of a source position; NaN is outside. Inside positions are
// not negative, so truncating them to integers is their floor.
inline bool insideSource(float sx, float sy, int W, int H) {
  return sx >= 0 && sy >= 0 && sx < float(W) && sy < float(H);
}

template <typename T>
struct rotate_template {
  void operator()(Image& image, double angle, const Image::iterator& background) {
    using Acc = typename T::accumulator;
    const int W = image.width, H = image.height;
    if (W <= 0 || H <= 0 || !image.pixelData())
      return;
    const int cx = W / 2, cy = H / 2;
    const Acc fill = backgroundValue<T>(background);
    float s, c;
    angleTrigonometry(angle, s, c);

    Image source;
    source.takeOver(image);
    image.resize(W, H, 0);

    T src(source);
    T dst(image);
    for (int y = 0; y < H; ++y) {
      dst.at(0, y);
      const float dy = float(y - cy);
      for (int x = 0; x < W; ++x, ++dst) {
        const float dx = float(x - cx);
        const float sx = (s * dy + dx * c) + float(cx);
        const float sy = (dy * c + float(cx - x) * s) + float(cy);
        if (!insideSource(sx, sy, W, H)) {
          dst.set(fill);
          continue;
        }
        const int x0 = int(sx), y0 = int(sy);  // floor: sx, sy >= 0
        const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const int fx = int(256.f * (sx - float(x0)));
        const int fy = int(256.f * (sy - float(y0)));
        const Acc p00 = *src.at(x0, y0), p10 = *src.at(x1, y0);
        const Acc p01 = *src.at(x0, y1), p11 = *src.at(x1, y1);
        const Acc v = (p00 * ((256 - fx) * (256 - fy)) + p10 * (fx * (256 - fy)) +
                       p01 * ((256 - fx) * fy) + p11 * (fx * fy)) /
                      65536;
        dst.set(v);
      }
    }
    image.markModified();
  }
};

// What the extraction returns for a layout it has no member for: a blank
// image of the asked size, since the caller expects one. Also the start of
// every extraction.
Image* blankResult(Image& image, unsigned width, unsigned height) {
  std::unique_ptr<Image> result(new Image);
  result->copyGeometry(image);
  result->resize(int(width), int(height), 0);
  return result.release();
}

// The frame both extractions share: pixel (i, j) of the cut-out comes from
// the source position turned by `angle` about (x, y). `sample` reads the
// source there into its last argument, or answers false when the position
// lies outside, and the background is used.
template <typename T, typename Sample>
Image* extractTurnedRectangle(Image& image, int x, int y, unsigned width, unsigned height,
                              double angle, const Image::iterator& background, Sample sample) {
  using Acc = typename T::accumulator;
  const Acc fill = backgroundValue<T>(background);
  float s, c;
  angleTrigonometry(foldAngle(angle), s, c);
  std::unique_ptr<Image> result(blankResult(image, width, height));
  const int W = image.width, H = image.height;
  const bool haveSource = image.pixelData() != nullptr && result->pixelData() != nullptr;

  T src(image);
  T dst(*result);
  for (unsigned j = 0; j < height && haveSource; ++j) {
    dst.at(0, int(j));
    for (unsigned i = 0; i < width; ++i, ++dst) {
      const float sx = (c * float(i) + s * float(j)) + float(x);
      const float sy = (c * float(j) - s * float(i)) + float(y);
      Acc value = fill;
      dst.set(sample(src, sx, sy, W, H, value) ? value : fill);
    }
  }
  return result.release();
}

// Gray8 and RGB8 (one byte per sample, `C` samples a pixel): the positions
// and the integer blend of the generic extraction below, on plain pointers,
// so the result is the same to the bit at a fraction of the cost.
template <typename T, int C>
Image* extractTurnedBytes(Image& image, int x, int y, unsigned width, unsigned height, double angle,
                          const Image::iterator& background) {
  const typename T::accumulator fillValue = backgroundValue<T>(background);
  uint8_t fill[C];
  if constexpr (C == 1) {
    fill[0] = uint8_t(fillValue.v);
  } else {
    fill[0] = uint8_t(fillValue.r);
    fill[1] = uint8_t(fillValue.g);
    fill[2] = uint8_t(fillValue.b);
  }
  float s, c;
  angleTrigonometry(foldAngle(angle), s, c);
  const uint8_t* src = image.pixelData();
  if (!src || width == 0 || height == 0)
    return blankResult(image, width, height);
  // Every byte of the cut-out is written below: its buffer is not cleared.
  std::unique_ptr<Image> result(new Image);
  result->copyGeometry(image);
  uint8_t* dst = result->resizeForOverwrite(int(width), int(height));
  const int W = image.width, H = image.height;
  const size_t srcStride = image.stride(), dstStride = result->stride();
  // The positions of a row first, four pixels at a time (each lane the same
  // float operations as one pixel alone), then the blends; the channels of
  // a pixel blend side by side in 16-bit lanes of one integer, as no
  // product or sum exceeds 255 * 256.
  typedef float Floats4 __attribute__((vector_size(16)));
  typedef int32_t Ints4 __attribute__((vector_size(16)));
  constexpr uint64_t kLanes = C == 1 ? 0xFF : 0xFF00FF00FFull;
  auto lanes = [](const uint8_t* p) -> uint64_t {
    if constexpr (C == 1)
      return p[0];
    else
      return uint64_t(p[0]) | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 32;
  };
  const size_t padded = (size_t(width) + 3) / 4 * 4;
  std::vector<int32_t> positions(5 * padded);
  int32_t* const inside = positions.data();
  int32_t* const x0 = inside + padded;
  int32_t* const y0 = x0 + padded;
  int32_t* const fx = y0 + padded;
  int32_t* const fy = fx + padded;
  auto put = [](int32_t* to, Ints4 v) { std::memcpy(to, &v, sizeof v); };
  const Floats4 steps = {0, 1, 2, 3};
  const float fW = float(W), fH = float(H);
  for (unsigned j = 0; j < height; ++j) {
    const float sj = s * float(j), cj = c * float(j);
    for (unsigned i = 0; i < width; i += 4) {
      const Floats4 fi = float(i) + steps;  // exact below 2^24
      const Floats4 sx = (c * fi + sj) + float(x);
      const Floats4 sy = (cj - s * fi) + float(y);
      const Ints4 in = (sx >= 0) & (sy >= 0) & (sx < fW) & (sy < fH);
      // Lanes outside are never used: their conversions may be anything.
      const Ints4 ix = __builtin_convertvector(in ? sx : Floats4{}, Ints4);
      const Ints4 iy = __builtin_convertvector(in ? sy : Floats4{}, Ints4);
      put(inside + i, in);
      put(x0 + i, ix);
      put(y0 + i, iy);
      put(fx + i,
          __builtin_convertvector((sx - __builtin_convertvector(ix, Floats4)) * 256.f, Ints4));
      put(fy + i,
          __builtin_convertvector((sy - __builtin_convertvector(iy, Floats4)) * 256.f, Ints4));
    }
    uint8_t* out = dst + size_t(j) * dstStride;
    for (unsigned i = 0; i < width; ++i, out += C) {
      if (!inside[i]) {
        for (int ch = 0; ch < C; ++ch)
          out[ch] = fill[ch];
        continue;
      }
      const uint8_t* p00 = src + size_t(y0[i]) * srcStride + size_t(x0[i]) * C;
      const size_t right = x0[i] + 1 < W ? C : 0;
      const size_t down = y0[i] + 1 < H ? srcStride : 0;
      const uint64_t wx = uint64_t(fx[i]), wy = uint64_t(fy[i]);
      const uint64_t top = ((lanes(p00) * (256 - wx) + lanes(p00 + right) * wx) >> 8) & kLanes;
      const uint64_t bottom =
          ((lanes(p00 + down) * (256 - wx) + lanes(p00 + down + right) * wx) >> 8) & kLanes;
      const uint64_t v = (top * (256 - wy) + bottom * wy) >> 8;
      out[0] = uint8_t(v);
      if constexpr (C == 3) {
        out[1] = uint8_t(v >> 16);
        out[2] = uint8_t(v >> 32);
      }
    }
  }
  return result.release();
}

template <typename T>
struct copyCropRotate_template {
  Image* operator()(Image& image, int x, int y, unsigned width, unsigned height, double angle,
                    const Image::iterator& background) {
    using Acc = typename T::accumulator;
    if constexpr (std::is_same<T, gray_iterator>::value || std::is_same<T, rgb_iterator>::value) {
      constexpr int C = std::is_same<T, gray_iterator>::value ? 1 : 3;
      if (image.spp == C)
        return extractTurnedBytes<T, C>(image, x, y, width, height, angle, background);
    }
    return extractTurnedRectangle<T>(
        image, x, y, width, height, angle, background,
        [](T& src, float sx, float sy, int W, int H, Acc& out) {
          if (!insideSource(sx, sy, W, H))
            return false;
          const int x0 = int(sx), y0 = int(sy);  // floor: sx, sy >= 0
          const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
          const int fx = int((sx - float(x0)) * 256.f);
          const int fy = int((sy - float(y0)) * 256.f);
          const Acc top = (*src.at(x0, y0) * (256 - fx) + *src.at(x1, y0) * fx) / 256;
          const Acc bottom = (*src.at(x0, y1) * (256 - fx) + *src.at(x1, y1) * fx) / 256;
          out = Acc((top * (256 - fy) + bottom * fy) / 256);
          return true;
        });
  }
};

template <typename T>
struct copyCropRotateNearest_template {
  Image* operator()(Image& image, int x, int y, unsigned width, unsigned height, double angle,
                    const Image::iterator& background) {
    using Acc = typename T::accumulator;
    return extractTurnedRectangle<T>(
        image, x, y, width, height, angle, background,
        [](T& src, float sx, float sy, int W, int H, Acc& out) {
          // Truncation toward zero: positions between -1 and 0 land on
          // column or row 0. Tested before converting (NaN is outside).
          if (!(sx > -1.f && sy > -1.f && sx < float(W) && sy < float(H)))
            return false;
          out = *src.at(int(sx), int(sy));
          return true;
        });
  }
};

}  // namespace

double foldAngle(double angle) {
  double a = std::fmod(angle, 360.0);
  if (a < 0) {
    a += 360.0;
    if (a >= 360.0)
      a = 0;  // a tiny negative remainder rounds up to a whole turn
  }
  return a;
}

void rotate(Image& image, double angle, const Image::iterator& background) {
  const double a = foldAngle(angle);
  if (a == 0)
    return;
  // A NaN angle is never handed on: a codec's integer conversion of it
  // would be undefined. It turns the whole frame into the background.
  ImageCodec* codec = image.attachedCodec();
  if (!std::isnan(a) && !image.modified && codec && codec->rotate(image, a))
    return;

  if (a == 180) {
    // Checked once up front: a depth the horizontal flip refuses must not
    // end up mirrored vertically only.
    if (!isMovablePixelDepth(unsigned(image.spp) * image.bps)) {
      std::cerr << "flipX: unsupported depth." << std::endl;
      return;
    }
    flipX(image);
    flipY(image);
  } else if (a == 90) {
    rot90(image, 90);
  } else if (a == 270) {
    rot90(image, 270);
  } else {
    dispatchByPixelType<rotate_template>(image, a, background);
  }
}

void exifRotate(Image& image, unsigned orientation) {
  // Decodes the image (leaving it unmodified), so the turns below can
  // still be done by the codec. The colour is never read: only exact
  // turns follow.
  const Image::iterator background = image.begin();
  if (orientation > 8) {
    std::cerr << "unknown exif orientation: " << orientation << std::endl;
    return;
  }
  switch (orientation) {
    case 2:
      flipX(image);
      break;
    case 3:
      rotate(image, 180, background);
      break;
    case 4:
      flipY(image);
      break;
    case 5:  // transpose
      flipX(image);
      rotate(image, -90, background);
      break;
    case 6:
      rotate(image, 90, background);
      break;
    case 7:  // transverse
      flipX(image);
      rotate(image, 90, background);
      break;
    case 8:
      rotate(image, -90, background);
      break;
    default:
      break;
  }
}

Image* copyCropRotate(Image& image, int x, int y, unsigned width, unsigned height, double angle,
                      const Image::iterator& background) {
  Image* result =
      dispatchByPixelType<copyCropRotate_template>(image, x, y, width, height, angle, background);
  return result ? result : blankResult(image, width, height);
}

Image* copyCropRotateNearest(Image& image, int x, int y, unsigned width, unsigned height,
                             double angle, const Image::iterator& background) {
  Image* result = dispatchByPixelType<copyCropRotateNearest_template>(image, x, y, width, height,
                                                                      angle, background);
  return result ? result : blankResult(image, width, height);
}

}  // namespace lumbo
