#include "image/Convolution.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/CpuFeatures.hh"
#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"

namespace lumbo {

namespace {

// Truncation toward zero and a clamp to 0..white, NaN as 0.
inline int64_t toSample(double v, int64_t white) {
  if (!(v > 0))
    return 0;
  return v >= double(white) ? white : int64_t(v);
}

// Byte samples (gray8, rgb8, rgba8): the sums of the generic filter term by
// term in the same order, so the results agree to the bit, but two samples
// at a time (four where the processor has AVX2; never fused multiply-adds,
// which would round differently) and each output summed in registers in
// one pass.
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// Into a reference, not returned: a 32-byte vector returned from code
// built without AVX would change the calling convention.
template <typename V>
__attribute__((always_inline)) inline void loadDoubles(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

template <typename V>
constexpr size_t lanes = sizeof(V) / sizeof(double);

// Samples from `from` on whose neighbours all exist, a vector V at a time,
// up to `to`; returns where it stopped. Taps is rx when known at compile
// time (0: rx at run time), so the common radii have their loops unrolled.
// Always inlined, so the AVX2 entries below compile it for AVX2.
template <int Taps, typename V>
__attribute__((always_inline)) inline size_t horizontalRun(const double* x, size_t from, size_t to,
                                                           int C, const double* h, int rx,
                                                           double* H) {
  const int taps = Taps > 0 ? Taps : rx;
  size_t s = from;
  for (; s + lanes<V> <= to; s += lanes<V>) {
    V centre, left, right;
    loadDoubles(centre, x + s);
    V sum = h[0] * centre;
#pragma GCC unroll 4
    for (int j = 1; j <= taps; ++j) {
      const size_t shift = size_t(j) * C;
      loadDoubles(left, x + s - shift);
      loadDoubles(right, x + s + shift);
      sum += h[j] * left;
      sum += h[j] * right;
    }
    std::memcpy(H + s, &sum, sizeof sum);
  }
  return s;
}

// The interior of a row as far as whole vectors go, by radius.
template <typename V>
__attribute__((always_inline)) inline size_t horizontalInterior(const double* x, size_t from,
                                                                size_t to, int C, const double* h,
                                                                int rx, double* H) {
  switch (rx) {
    case 1:
      return horizontalRun<1, V>(x, from, to, C, h, rx, H);
    case 2:
      return horizontalRun<2, V>(x, from, to, C, h, rx, H);
    case 3:
      return horizontalRun<3, V>(x, from, to, C, h, rx, H);
    default:
      return horizontalRun<0, V>(x, from, to, C, h, rx, H);
  }
}

// One output row's samples a vector V at a time, as far as whole vectors
// go; returns where it stopped. Terms is `terms` when known at compile time
// (0: at run time).
template <int Terms, typename V>
__attribute__((always_inline)) inline size_t verticalRun(uint8_t* row, size_t n,
                                                         double sourceWeight,
                                                         const double* const* rows,
                                                         const double* weights, int terms) {
  const int count = Terms > 0 ? Terms : terms;
  const V zero = V{} + 0.0, white = V{} + 255.0;
  size_t s = 0;
  for (; s + lanes<V> <= n; s += lanes<V>) {
    V sum = zero;
    if (sourceWeight != 0) {
      V source;
      for (size_t k = 0; k < lanes<V>; ++k)
        source[k] = double(row[s + k]);
      sum = sourceWeight * source;
    }
#pragma GCC unroll 8
    for (int t = 0; t < count; ++t) {
      V filtered;
      loadDoubles(filtered, rows[t] + s);
      sum += weights[t] * filtered;
    }
    V clamped = sum >= white ? white : sum;
    clamped = sum > zero ? clamped : zero;
    for (size_t k = 0; k < lanes<V>; ++k)
      row[s + k] = uint8_t(int(clamped[k]));
  }
  return s;
}

template <typename V>
__attribute__((always_inline)) inline size_t verticalRuns(uint8_t* row, size_t n,
                                                          double sourceWeight,
                                                          const double* const* rows,
                                                          const double* weights, int terms) {
  switch (terms) {
    case 3:
      return verticalRun<3, V>(row, n, sourceWeight, rows, weights, terms);
    case 5:
      return verticalRun<5, V>(row, n, sourceWeight, rows, weights, terms);
    case 7:
      return verticalRun<7, V>(row, n, sourceWeight, rows, weights, terms);
    default:
      return verticalRun<0, V>(row, n, sourceWeight, rows, weights, terms);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMBO_CONVOLVE_AVX2 1
__attribute__((target("avx2"))) size_t horizontalInteriorAVX2(const double* x, size_t from,
                                                              size_t to, int C, const double* h,
                                                              int rx, double* H) {
  return horizontalInterior<Doubles4>(x, from, to, C, h, rx, H);
}

// verticalRun four samples at a time, the samples converted in and out
// with AVX2 instructions (their conversions truncate like int()).
template <int Terms>
__attribute__((target("avx2"))) size_t verticalRunAVX2(uint8_t* row, size_t n, double sourceWeight,
                                                       const double* const* rows,
                                                       const double* weights, int terms) {
  const int count = Terms > 0 ? Terms : terms;
  const __m256d zero = _mm256_setzero_pd(), white = _mm256_set1_pd(255);
  size_t s = 0;
  for (; s + 4 <= n; s += 4) {
    __m256d sum = zero;
    if (sourceWeight != 0) {
      int32_t bytes;
      std::memcpy(&bytes, row + s, 4);
      sum = _mm256_mul_pd(_mm256_set1_pd(sourceWeight),
                          _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes))));
    }
#pragma GCC unroll 8
    for (int t = 0; t < count; ++t)
      sum = _mm256_add_pd(sum,
                          _mm256_mul_pd(_mm256_set1_pd(weights[t]), _mm256_loadu_pd(rows[t] + s)));
    // NaN compares false both times: 0, as in verticalRun.
    __m256d clamped = _mm256_blendv_pd(sum, white, _mm256_cmp_pd(sum, white, _CMP_GE_OQ));
    clamped = _mm256_blendv_pd(zero, clamped, _mm256_cmp_pd(sum, zero, _CMP_GT_OQ));
    const __m128i samples = _mm256_cvttpd_epi32(clamped);
    const int32_t packed =
        _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(samples, samples), samples));
    std::memcpy(row + s, &packed, 4);
  }
  return s;
}

__attribute__((target("avx2"))) size_t verticalRunsAVX2(uint8_t* row, size_t n, double sourceWeight,
                                                        const double* const* rows,
                                                        const double* weights, int terms) {
  switch (terms) {
    case 3:
      return verticalRunAVX2<3>(row, n, sourceWeight, rows, weights, terms);
    case 5:
      return verticalRunAVX2<5>(row, n, sourceWeight, rows, weights, terms);
    case 7:
      return verticalRunAVX2<7>(row, n, sourceWeight, rows, weights, terms);
    default:
      return verticalRunAVX2<0>(row, n, sourceWeight, rows, weights, terms);
  }
}
#endif

// Whether the four-wide paths run: asked of the processor once.
bool fourWide() {
#ifdef LUMBO_CONVOLVE_AVX2
  static const bool available = processorHasAVX2();
  return available;
#else
  return false;
#endif
}

// One row filtered horizontally: H[s] = h[0] x[s], then for each tap j the
// left neighbour j pixels away and the right one, where they exist.
void horizontalBytes(const uint8_t* in, size_t n, int C, const double* h, int rx, double* x,
                     double* H) {
  for (size_t s = 0; s < n; ++s)
    x[s] = double(in[s]);
  const size_t reach = size_t(rx) * C;
  auto edge = [&](size_t s) {
    double sum = h[0] * x[s];
    for (int j = 1; j <= rx; ++j) {
      const size_t shift = size_t(j) * C;
      if (s >= shift)
        sum += h[j] * x[s - shift];
      if (s + shift < n)
        sum += h[j] * x[s + shift];
    }
    H[s] = sum;
  };
  if (n < 2 * reach + 2) {
    for (size_t s = 0; s < n; ++s)
      edge(s);
    return;
  }
  for (size_t s = 0; s < reach; ++s)
    edge(s);
  size_t s = reach;
#ifdef LUMBO_CONVOLVE_AVX2
  if (fourWide())
    s = horizontalInteriorAVX2(x, s, n - reach, C, h, rx, H);
  else
#endif
    s = horizontalInterior<Doubles2>(x, s, n - reach, C, h, rx, H);
  for (; s < n; ++s)
    edge(s);
}

// One output row: the source row weighted, then the filtered rows in
// `terms` order, truncated and clamped to 0..255 (NaN as 0).
void verticalBytes(uint8_t* row, size_t n, double sourceWeight, const double* const* rows,
                   const double* weights, int terms) {
  auto finish = [](double v) -> uint8_t {
    if (!(v > 0))
      return 0;
    return v >= 255.0 ? 255 : uint8_t(int(v));
  };
  size_t s;
#ifdef LUMBO_CONVOLVE_AVX2
  if (fourWide())
    s = verticalRunsAVX2(row, n, sourceWeight, rows, weights, terms);
  else
#endif
    s = verticalRuns<Doubles2>(row, n, sourceWeight, rows, weights, terms);
  for (; s < n; ++s) {
    double sum = sourceWeight != 0 ? sourceWeight * double(row[s]) : 0.0;
    for (int t = 0; t < terms; ++t)
      sum += weights[t] * rows[t][s];
    row[s] = finish(sum);
  }
}

void convolveSeparableBytes(Image& image, int C, const double* h, const double* v, int rx, int ry,
                            double sourceWeight) {
  const int width = image.width, height = image.height;
  uint8_t* data = image.pixelData();
  const size_t stride = image.stride();
  const size_t n = size_t(width) * C;
  const int R = 2 * ry + 1;
  std::vector<double> ring(size_t(R) * n), x(n);
  std::vector<const double*> rows(static_cast<size_t>(R));
  std::vector<double> weights(static_cast<size_t>(R));
  auto slot = [&](int y) { return ring.data() + size_t(y % R) * n; };
  for (int i = 0; i < height + ry; ++i) {
    if (i < height)
      horizontalBytes(data + size_t(i) * stride, n, C, h, rx, x.data(), slot(i));
    const int y = i - ry;
    if (y < 0)
      continue;
    int terms = 0;
    rows[terms] = slot(y);
    weights[terms++] = v[0];
    for (int l = 1; l <= ry; ++l) {
      if (y - l >= 0) {
        rows[terms] = slot(y - l);
        weights[terms++] = v[l];
      }
      if (y + l < height) {
        rows[terms] = slot(y + l);
        weights[terms++] = v[l];
      }
    }
    verticalBytes(data + size_t(y) * stride, n, sourceWeight, rows.data(), weights.data(), terms);
  }
}

template <typename T>
struct convolveSeparable_template {
  void operator()(Image& image, const double* h, const double* v, int rx, int ry,
                  double sourceWeight) {
    if (!image.pixelData() || image.width <= 0 || image.height <= 0)
      return;
    using Traits = PixelTraits<T>;
    const int C = Traits::channels;
    const int width = image.width, height = image.height;
    // Taps beyond the image contribute nothing, so larger radii change
    // nothing but the memory they would take.
    rx = std::max(0, std::min(rx, width - 1));
    ry = std::max(0, std::min(ry, height - 1));
    constexpr bool byteLayout = std::is_same<T, gray_iterator>::value ||
                                std::is_same<T, rgb_iterator>::value ||
                                std::is_same<T, rgba_iterator>::value;
    if (byteLayout && image.spp == C) {
      convolveSeparableBytes(image, C, h, v, rx, ry, sourceWeight);
      image.markModified();
      return;
    }
    const size_t n = size_t(width) * C;
    const int R = 2 * ry + 1;
    std::vector<double> ring(size_t(R) * n);
    std::vector<double> row(n), sum(n);
    auto slot = [&](int y) { return ring.data() + size_t(y % R) * n; };

    for (int i = 0; i < height + ry; ++i) {
      if (i < height) {
        readRow<T>(image, i, row.data());
        double* H = slot(i);
        for (size_t s = 0; s < n; ++s)
          H[s] = h[0] * row[s];
        for (int j = 1; j <= rx; ++j) {
          const double w = h[j];
          const size_t shift = size_t(j) * C;
          // Left neighbours exist from pixel j on, right ones up to width - j.
          for (size_t s = shift; s < n; ++s)
            H[s] += w * row[s - shift];
          for (size_t s = 0; s + shift < n; ++s)
            H[s] += w * row[s + shift];
        }
      }
      const int y = i - ry;
      if (y < 0)
        continue;
      if (sourceWeight != 0) {
        readRow<T>(image, y, row.data());
        for (size_t s = 0; s < n; ++s)
          sum[s] = sourceWeight * row[s];
      } else {
        std::fill(sum.begin(), sum.end(), 0.0);
      }
      const double* centre = slot(y);
      for (size_t s = 0; s < n; ++s)
        sum[s] += v[0] * centre[s];
      for (int l = 1; l <= ry; ++l) {
        const double w = v[l];
        if (y - l >= 0) {
          const double* up = slot(y - l);
          for (size_t s = 0; s < n; ++s)
            sum[s] += w * up[s];
        }
        if (y + l < height) {
          const double* down = slot(y + l);
          for (size_t s = 0; s < n; ++s)
            sum[s] += w * down[s];
        }
      }
      for (size_t s = 0; s < n; ++s)
        row[s] = double(toSample(sum[s], Traits::white));
      writeRow<T>(image, y, row.data());
    }
    image.markModified();
  }
};

// Mirror an index into 0..size-1 without repeating the edge, for any
// distance beyond the edge (kernels may be larger than the image).
inline int mirror(int c, int size) {
  if (c >= 0 && c < size)
    return c;
  if (size == 1)
    return 0;
  const int64_t period = 2 * int64_t(size - 1);
  int64_t m = int64_t(c) % period;
  if (m < 0)
    m += period;
  return int(m < size ? m : period - m);
}

// A weight as the integer it counts as: truncated, within 32 bits, NaN as 0.
inline int64_t integerWeight(double w) {
  if (std::isnan(w))
    return 0;
  return int64_t(std::max(double(INT_MIN), std::min(double(INT_MAX), std::trunc(w))));
}

template <typename T>
struct convolve_template {
  void operator()(Image& image, const double* kernel, int kw, int kh, double divisor) {
    const int64_t div = integerWeight(divisor);
    if (!image.pixelData() || kw <= 0 || kh <= 0 || div == 0)
      return;
    using Traits = PixelTraits<T>;
    const int C = Traits::channels;
    const int width = image.width, height = image.height;
    if (width <= 0 || height <= 0)
      return;

    // The unchanged source as integers; the result is built in a fresh
    // buffer at the natural stride and moved into the image at the end.
    const size_t n = size_t(width) * C;
    std::vector<int32_t> source(n * size_t(height));
    for (int y = 0; y < height; ++y)
      readRow<T>(image, y, source.data() + size_t(y) * n);
    Image result;
    result.copyGeometry(image);
    result.resize(width, height, 0);

    std::vector<int64_t> weights(size_t(kw) * kh);
    for (size_t i = 0; i < weights.size(); ++i)
      weights[i] = integerWeight(kernel[i]);
    const int cx = kw / 2, cy = kh / 2;
    std::vector<int> columns(size_t(width) * kw);  // mirrored column of each tap
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < kw; ++i)
        columns[size_t(x) * kw + i] = mirror(x - cx + i, width);

    std::vector<int64_t> out(n);
    for (int y = 0; y < height; ++y) {
      std::fill(out.begin(), out.end(), 0);
      for (int j = 0; j < kh; ++j) {
        const int32_t* src = source.data() + size_t(mirror(y - cy + j, height)) * n;
        const int64_t* w = weights.data() + size_t(j) * kw;
        for (int x = 0; x < width; ++x) {
          const int* cols = columns.data() + size_t(x) * kw;
          for (int i = 0; i < kw; ++i) {
            if (!w[i])
              continue;
            const int32_t* p = src + size_t(cols[i]) * C;
            for (int k = 0; k < C; ++k)
              out[size_t(x) * C + k] += w[i] * p[k];
          }
        }
      }
      for (size_t s = 0; s < n; ++s)
        out[s] = std::min<int64_t>(Traits::white, std::max<int64_t>(0, out[s] / div));
      writeRow<T>(result, y, out.data());
    }
    image.takeOver(result);
  }
};

}  // namespace

void convolveSeparable(Image& image, const double* h, const double* v, int rx, int ry,
                       double sourceWeight) {
  if (!h || !v)
    return;
  dispatchByPixelType<convolveSeparable_template>(image, h, v, rx, ry, sourceWeight);
}

int gaussianAutoRadius(double sd) {
  const double limit = 1.0 / 255;
  double sum = 0;
  for (int r = 0;; ++r) {
    const double w = std::exp(-double(r) * r / (2 * sd * sd));
    sum += r == 0 ? w : 2 * w;
    if (w / (sum * sum) <= limit)
      return r;
  }
}

void gaussianBlur(Image& image, int radius, double sd) {
  if (!(sd > 0) || !std::isfinite(sd))
    return;
  if (radius < 1)
    radius = gaussianAutoRadius(sd);
  // Weights that underflow to 0 add nothing to the kernel or its sum, so a
  // huge radius need not be stored.
  std::vector<double> k;
  double total = 0;
  for (int i = 0; i <= radius; ++i) {
    const double w = std::exp(-double(i) * i / (2 * sd * sd));
    if (i > 0 && w == 0)
      break;
    k.push_back(w);
    total += i == 0 ? w : 2 * w;
  }
  const double scale = 1 / total;
  for (double& w : k)
    w *= scale;
  const int r = int(k.size()) - 1;
  convolveSeparable(image, k.data(), k.data(), r, r, 0);
}

void convolve(Image& image, const double* kernel, int kw, int kh, double divisor) {
  if (!kernel)
    return;
  dispatchByPixelType<convolve_template>(image, kernel, kw, kh, divisor);
}

void convolveSeparableGray8(Image& image, const double* h, const double* v, int kw, int kh,
                            double sourceWeight) {
  uint8_t* data = image.pixelData();
  if (!data || !h || !v || image.spp != 1 || image.bps != 8 || kw <= 0 || kh <= 0)
    return;
  const int width = image.width, height = image.height;
  const size_t stride = image.stride();
  const int cx = kw / 2, cy = kh / 2;
  const int x0 = cx, x1 = width - (kw + 1) / 2;  // columns filtered: x0 <= x < x1
  const int y0 = cy, y1 = height - (kh + 1) / 2;
  if (x1 <= x0 || y1 <= y0)
    return;
  std::vector<double> H(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = data + y * stride;
    for (int x = x0; x < x1; ++x) {
      double t = 0;
      for (int k = 0; k < kw; ++k)
        t += h[k] * p[x - cx + k];
      H[size_t(y) * width + x] = t;
    }
  }
  for (int y = y0; y < y1; ++y) {
    uint8_t* p = data + y * stride;
    for (int x = x0; x < x1; ++x) {
      double t = sourceWeight * p[x];
      for (int k = 0; k < kh; ++k)
        t += v[k] * H[size_t(y - cy + k) * width + x];
      p[x] = uint8_t(toSample(t, 255));
    }
  }
  image.markModified();
}

}  // namespace lumbo
