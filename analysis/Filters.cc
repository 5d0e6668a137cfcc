#include "analysis/Filters.hh"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "image/Image.hh"
#include "image/PixelTraits.hh"

namespace lumbo::analysis {

namespace {

// Channels a filter changes: colour without alpha, or the level.
template <typename T>
constexpr int filteredChannels() {
  return PixelTraits<T>::channels > 3 ? 3 : PixelTraits<T>::channels;
}

template <typename T>
struct PackedBits : std::integral_constant<unsigned, 0> {};
template <unsigned N>
struct PackedBits<bit_iterator<N>> : std::integral_constant<unsigned, N> {};

// The level a packed gray sample reads back as after storing `v` (0..255):
// the filters read neighbours they have already written.
template <typename T>
int64_t storedLevel(int64_t v) {
  constexpr unsigned bits = PackedBits<T>::value;
  if constexpr (bits == 0) {
    return v;
  } else {
    constexpr int64_t mask = (1 << bits) - 1;
    return (v >> (8 - bits)) * 255 / mask;
  }
}

template <typename T>
struct smooth_template {
  void operator()(Image& image, int border) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    constexpr int64_t M = Traits::white;
    const int w = image.width, h = image.height;
    if (w - 2 * border <= 0 || h - 2 * border <= 0)
      return;
    const size_t n = size_t(w) * channels;
    // above: row y - 1 as written; row: row y, rewritten as it goes; below:
    // row y + 1 untouched.
    std::vector<int64_t> above(n), row(n), below(n);
    readRow<T>(image, border - 1, above.data());
    readRow<T>(image, border, row.data());
    for (int y = border; y < h - border; ++y) {
      readRow<T>(image, y + 1, below.data());
      for (int x = border; x < w - border; ++x) {
        for (int k = 0; k < filteredChannels<T>(); ++k) {
          const size_t i = size_t(x) * channels + k;
          const int64_t c = row[i], l = row[i - channels], r = row[i + channels], u = above[i],
                        d = below[i];
          const int64_t a = (l + r + u + d) / 4;
          const int64_t s = std::abs(l - c) + std::abs(r - c) + std::abs(u - c) + std::abs(d - c);
          const int64_t wt = std::min(M, 2 * s);
          row[i] = storedLevel<T>((wt * c + (M - wt) * a) / M);
        }
      }
      writeRow<T>(image, y, row.data());
      above.swap(row);
      row.swap(below);
    }
    image.markModified();
  }
};

// The median of nine values by a fixed exchange network: the common 3 x 3
// window without the cost of a general selection.
template <typename V>
V median9(V* p) {
  auto sort2 = [&](int a, int b) {
    if (p[a] > p[b])
      std::swap(p[a], p[b]);
  };
  sort2(1, 2), sort2(4, 5), sort2(7, 8), sort2(0, 1), sort2(3, 4), sort2(6, 7);
  sort2(1, 2), sort2(4, 5), sort2(7, 8), sort2(0, 3), sort2(5, 8), sort2(4, 7);
  sort2(3, 6), sort2(1, 4), sort2(2, 5), sort2(4, 7), sort2(4, 2), sort2(6, 4);
  sort2(4, 2);
  return p[4];
}

template <typename T>
struct median_template {
  void operator()(Image& image, int radius) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    const int w = image.width, h = image.height;
    Image source;
    source.takeOver(image);
    image.resize(w, h);
    const size_t n = size_t(w) * channels;
    // The source rows of the window, kept as a ring of 2 radius + 1 rows.
    const int span = 2 * radius + 1;
    std::vector<std::vector<int32_t>> window;
    window.assign(size_t(span), std::vector<int32_t>(n, 0));
    auto sourceRow = [&](int y) -> std::vector<int32_t>& { return window[size_t(y % span)]; };
    for (int y = 0; y < std::min(radius, h); ++y)
      readRow<T>(source, y, sourceRow(y).data());
    std::vector<int32_t> out(n), values(size_t(span) * span);
    for (int y = 0; y < h; ++y) {
      if (y + radius < h)
        readRow<T>(source, y + radius, sourceRow(y + radius).data());
      const int y0 = std::max(0, y - radius), y1 = std::min(h - 1, y + radius);
      for (int x = 0; x < w; ++x) {
        const int x0 = std::max(0, x - radius), x1 = std::min(w - 1, x + radius);
        for (int k = 0; k < channels; ++k) {
          const size_t i = size_t(x) * channels + k;
          if (k >= filteredChannels<T>()) {
            out[i] = sourceRow(y)[i];
            continue;
          }
          size_t count = 0;
          for (int yy = y0; yy <= y1; ++yy) {
            const int32_t* r = sourceRow(yy).data();
            for (int xx = x0; xx <= x1; ++xx)
              values[count++] = r[size_t(xx) * channels + k];
          }
          if (count == 9) {
            out[i] = median9(values.data());
          } else {
            std::nth_element(values.begin(), values.begin() + count / 2, values.begin() + count);
            out[i] = values[count / 2];
          }
        }
      }
      writeRow<T>(image, y, out.data());
    }
    image.markModified();
  }
};

}  // namespace

void smooth(Image& image, int border) {
  if (!loadPixels(image))
    return;
  dispatchByPixelType<smooth_template>(image, std::max(border, 1));
}

void median(Image& image, int radius) {
  if (!loadPixels(image))
    return;
  dispatchByPixelType<median_template>(image, std::max(radius, 0));
}

namespace {

// out[x] becomes the least (Max: the greatest) of itself and in[x]: a loop
// the compiler makes vector code of.
template <bool Max>
void pickRow(uint8_t* __restrict out, const uint8_t* __restrict in, int w) {
  for (int x = 0; x < w; ++x)
    out[x] = Max ? std::max(out[x], in[x]) : std::min(out[x], in[x]);
}

template <bool Max>
void squareExtreme(std::vector<uint8_t>& plane, int w, int h, int r) {
  if (r <= 0 || w <= 0 || h <= 0)
    return;
  // Along each row, from a copy padded with levels that never win.
  std::vector<uint8_t> scratch(size_t(w) + 2 * size_t(r), Max ? 0 : 255);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &plane[size_t(y) * w];
    std::copy(row, row + w, scratch.begin() + r);
    std::copy(scratch.begin(), scratch.begin() + w, row);
    for (int j = 1; j <= 2 * r; ++j)
      pickRow<Max>(row, scratch.data() + j, w);
  }
  // Down the columns, a row at a time.
  scratch.resize(plane.size());
  for (int y = 0; y < h; ++y) {
    uint8_t* out = &scratch[size_t(y) * w];
    const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
    std::copy(&plane[size_t(y0) * w], &plane[size_t(y0) * w] + w, out);
    for (int v = y0 + 1; v <= y1; ++v)
      pickRow<Max>(out, &plane[size_t(v) * w], w);
  }
  std::copy(scratch.begin(), scratch.begin() + plane.size(), plane.begin());
}

}  // namespace

void squareMin(std::vector<uint8_t>& plane, int w, int h, int radius) {
  squareExtreme<false>(plane, w, h, radius);
}

void squareMax(std::vector<uint8_t>& plane, int w, int h, int radius) {
  squareExtreme<true>(plane, w, h, radius);
}

}  // namespace lumbo::analysis
