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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/CpuFeatures.hh"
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

// The source positions of one row of a turned cut-out (see
// extractTurnedBytes): whether the pixel lies inside the source, the
// source pixel at or left above it, and the fractions toward the next
// column and row in 256ths.
struct TurnedRow {
  const int32_t *inside, *x0, *y0, *fx, *fy;
};

// One pixel of a turned cut-out of gray8 or rgb8 (`C` bytes a pixel): the
// background outside, else the bilinear blend of the four source pixels,
// the channels side by side in 16-bit lanes of one integer, as no product
// or sum exceeds 255 * 256.
template <int C>
inline void blendPixel(const uint8_t* src, size_t stride, int W, int H, const TurnedRow& r,
                       unsigned i, const uint8_t* fill, uint8_t* out) {
  if (!r.inside[i]) {
    for (int ch = 0; ch < C; ++ch)
      out[ch] = fill[ch];
    return;
  }
  constexpr uint64_t kLanes = C == 1 ? 0xFF : 0xFF00FF00FFull;
  auto lanes = [](const uint8_t* p) -> uint64_t {
    if constexpr (C == 1)
      return p[0];
    else
      return uint64_t(p[0]) | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 32;
  };
  const uint8_t* p00 = src + size_t(r.y0[i]) * stride + size_t(r.x0[i]) * C;
  const size_t right = r.x0[i] + 1 < W ? C : 0;
  const size_t down = r.y0[i] + 1 < H ? stride : 0;
  const uint64_t wx = uint64_t(r.fx[i]), wy = uint64_t(r.fy[i]);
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMBO_TURNED_AVX2 1
#define LUMBO_AVX2 __attribute__((target("avx2")))

// (a (256 - w) + b w) >> 8 in 16-bit lanes.
LUMBO_AVX2 inline __m256i blend16(__m256i a, __m256i b, __m256i w) {
  const __m256i full = _mm256_set1_epi16(256);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, w)), _mm256_mullo_epi16(b, w)),
      8);
}

// Eight pixels of `C` bytes from p on, each in a 32-bit word (its bytes,
// then zero). Reads 28 (C = 3) or 8 (C = 1) bytes.
template <int C>
LUMBO_AVX2 inline __m256i pixelWords(const uint8_t* p) {
  if constexpr (C == 1) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(v, spread);
  }
}

// Row j of a turned cut-out: the first pixel's source position is (x, y),
// and each step along the row moves it by (c, -s), each row by (s, c).
struct TurnedGeometry {
  float s, c, x, y, W, H;
};

// A row eight pixels at a time: the source positions in registers, lane by
// lane the float operations of extractTurnedBytes' positions, and where all
// eight lie inside, every byte of the four corners blended in 16-bit lanes
// with blendPixel's products and shifts, so the result is the same to the
// bit. The corners come as 32-bit words: loaded side by side where the
// eight lie along one source row, as they mostly do when a page is turned
// by a few degrees, else gathered (a pixel's bytes and what follows).
// Groups with pixels outside, loads that would reach beyond the source's
// `bytes` and the row's last pixels go through blendPixel. Offsets must fit
// 31 bits.
template <int C>
LUMBO_AVX2 void blendRowAVX2(const uint8_t* src, size_t stride, size_t bytes, int W, int H,
                             const TurnedGeometry& g, unsigned j, unsigned width,
                             const uint8_t* fill, uint8_t* out) {
  const __m256 sj = _mm256_set1_ps(g.s * float(j)), cj = _mm256_set1_ps(g.c * float(j));
  const __m256 vs = _mm256_set1_ps(g.s), vc = _mm256_set1_ps(g.c);
  const __m256 vx = _mm256_set1_ps(g.x), vy = _mm256_set1_ps(g.y);
  const __m256 fW = _mm256_set1_ps(g.W), fH = _mm256_set1_ps(g.H), noughts = _mm256_setzero_ps();
  const __m256 fSteps = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7), scale = _mm256_set1_ps(256.f);
  // One group's positions, for blendPixel.
  alignas(32) int32_t kept[5][8];
  const TurnedRow r{kept[0], kept[1], kept[2], kept[3], kept[4]};
  const __m256i zero = _mm256_setzero_si256(), all = _mm256_set1_epi32(-1);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i vW = _mm256_set1_epi32(W), vH = _mm256_set1_epi32(H);
  const __m256i vC = _mm256_set1_epi32(C), vStride = _mm256_set1_epi32(int(stride));
  const __m256i lastWord = _mm256_set1_epi32(int(bytes - 4));
  // The bytes of the four pixels of a 128-bit half, without the fourth byte
  // of each word.
  const __m128i pick =
      C == 3 ? _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
             : _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Eight read side by side: the end of the last load.
  const size_t reach = C == 3 ? 28 : 8;
  const int* base = reinterpret_cast<const int*>(src);
  for (unsigned i = 0; i < width; i += 8) {
    const __m256 fi = _mm256_add_ps(_mm256_set1_ps(float(i)), fSteps);  // exact below 2^24
    const __m256 sx = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vc, fi), sj), vx);
    const __m256 sy = _mm256_add_ps(_mm256_sub_ps(cj, _mm256_mul_ps(vs, fi)), vy);
    // NaN compares false: outside.
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(sx, noughts, _CMP_GE_OQ),
                      _mm256_cmp_ps(sy, noughts, _CMP_GE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(sx, fW, _CMP_LT_OQ), _mm256_cmp_ps(sy, fH, _CMP_LT_OQ)));
    const __m256i x0 = _mm256_cvttps_epi32(_mm256_and_ps(inside, sx));
    const __m256i y0 = _mm256_cvttps_epi32(_mm256_and_ps(inside, sy));
    const __m256i fx =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sx, _mm256_cvtepi32_ps(x0)), scale));
    const __m256i fy =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sy, _mm256_cvtepi32_ps(y0)), scale));
    __m256i a, b, c, d;
    const int32_t firstX = _mm256_cvtsi256_si32(x0), firstY = _mm256_cvtsi256_si32(y0);
    const size_t first = size_t(firstY) * stride + size_t(firstX) * C;
    bool loaded = false;
    if (i + 8 <= width && _mm256_testc_si256(_mm256_castps_si256(inside), all)) {
      if (firstX + 8 < W && firstY + 1 < H && first + stride + C + reach <= bytes &&
          _mm256_testc_si256(_mm256_cmpeq_epi32(y0, _mm256_set1_epi32(firstY)), all) &&
          _mm256_testc_si256(
              _mm256_cmpeq_epi32(x0, _mm256_add_epi32(_mm256_set1_epi32(firstX), steps)), all)) {
        const uint8_t* p = src + first;
        a = pixelWords<C>(p);
        b = pixelWords<C>(p + C);
        c = pixelWords<C>(p + stride);
        d = pixelWords<C>(p + stride + C);
        loaded = true;
      } else {
        const __m256i at =
            _mm256_add_epi32(_mm256_mullo_epi32(y0, vStride), _mm256_mullo_epi32(x0, vC));
        const __m256i right =
            _mm256_and_si256(_mm256_cmpgt_epi32(vW, _mm256_add_epi32(x0, one)), vC);
        const __m256i down =
            _mm256_and_si256(_mm256_cmpgt_epi32(vH, _mm256_add_epi32(y0, one)), vStride);
        const __m256i last = _mm256_add_epi32(at, _mm256_add_epi32(right, down));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(last, lastWord)) == 0) {
          a = _mm256_i32gather_epi32(base, at, 1);
          b = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, right), 1);
          c = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, down), 1);
          d = _mm256_i32gather_epi32(base, last, 1);
          loaded = true;
        }
      }
    }
    if (!loaded) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept[0]), _mm256_castps_si256(inside));
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept[1]), x0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept[2]), y0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept[3]), fx);
      _mm256_store_si256(reinterpret_cast<__m256i*>(kept[4]), fy);
      for (unsigned k = 0; k < 8 && i + k < width; ++k)
        blendPixel<C>(src, stride, W, H, r, k, fill, out + size_t(i + k) * C);
      continue;
    }
    // Each pixel's weight in the four 16-bit lanes of its word: unpacking
    // the words' bytes gives pixels 0, 1 (4, 5) in the low and 2, 3 (6, 7)
    // in the high halves.
    const __m256i wx = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
    const __m256i wy = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
    const __m256i wxLow = _mm256_unpacklo_epi32(wx, wx), wxHigh = _mm256_unpackhi_epi32(wx, wx);
    const __m256i wyLow = _mm256_unpacklo_epi32(wy, wy), wyHigh = _mm256_unpackhi_epi32(wy, wy);
    const __m256i vLow = blend16(
        blend16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), wxLow),
        blend16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero), wxLow), wyLow);
    const __m256i vHigh = blend16(
        blend16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), wxHigh),
        blend16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero), wxHigh), wyHigh);
    const __m256i packed = _mm256_packus_epi16(vLow, vHigh);  // pixels 0-3 | 4-7, 4 bytes each
    alignas(16) uint8_t picked[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(picked),
                    _mm_shuffle_epi8(_mm256_castsi256_si128(packed), pick));
    _mm_store_si128(reinterpret_cast<__m128i*>(picked + 16),
                    _mm_shuffle_epi8(_mm256_extracti128_si256(packed, 1), pick));
    uint8_t* o = out + size_t(i) * C;
    std::memcpy(o, picked, 4 * C);
    std::memcpy(o + 4 * C, picked + 16, 4 * C);
  }
  _mm256_zeroupper();
}
#undef LUMBO_AVX2
#endif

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
  const size_t srcBytes = srcStride * size_t(H);
#ifdef LUMBO_TURNED_AVX2
  const bool wide = processorHasAVX2() && srcBytes >= 4 && srcBytes < (size_t(1) << 31);
#endif
  // The positions of a row first, four pixels at a time (each lane the same
  // float operations as one pixel alone), then the blends.
  typedef float Floats4 __attribute__((vector_size(16)));
  typedef int32_t Ints4 __attribute__((vector_size(16)));
  const size_t padded = (size_t(width) + 3) / 4 * 4;
  std::vector<int32_t> positions(5 * padded);
  int32_t* const inside = positions.data();
  int32_t* const x0 = inside + padded;
  int32_t* const y0 = x0 + padded;
  int32_t* const fx = y0 + padded;
  int32_t* const fy = fx + padded;
  const TurnedRow row{inside, x0, y0, fx, fy};
  auto put = [](int32_t* to, Ints4 v) { std::memcpy(to, &v, sizeof v); };
  const Floats4 steps = {0, 1, 2, 3};
  const float fW = float(W), fH = float(H);
  for (unsigned j = 0; j < height; ++j) {
#ifdef LUMBO_TURNED_AVX2
    if (wide) {
      blendRowAVX2<C>(src, srcStride, srcBytes, W, H, {s, c, float(x), float(y), fW, fH}, j, width,
                      fill, dst + size_t(j) * dstStride);
      continue;
    }
#endif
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
    for (unsigned i = 0; i < width; ++i)
      blendPixel<C>(src, srcStride, W, H, row, i, fill, out + size_t(i) * C);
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
