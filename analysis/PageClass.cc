#include "analysis/PageClass.hh"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "image/Image.hh"
#include "image/PixelTraits.hh"
#include "image/PointOps.hh"

namespace lumbo::analysis {

namespace {

// (11 R + 16 G + 5 B) / 32 for colour, the level for gray.
template <typename T>
int64_t luminance(const int64_t* p) {
  if constexpr (PixelTraits<T>::channels >= 3)
    return (11 * p[0] + 16 * p[1] + 5 * p[2]) / 32;
  else
    return p[0];
}

struct ColorCounts {
  int64_t colour = 0, dark = 0, light = 0, mid = 0;
};

template <typename T>
struct autoColor_template {
  ColorCounts operator()(Image& image) {
    using Traits = PixelTraits<T>;
    constexpr int64_t max = Traits::white;
    constexpr int channels = Traits::channels;
    ColorCounts counts;
    std::vector<int64_t> row(size_t(image.width) * channels);
    for (int y = 0; y < image.height; ++y) {
      readRow<T>(image, y, row.data());
      for (int x = 0; x < image.width; ++x) {
        const int64_t* p = &row[size_t(x) * channels];
        if constexpr (channels >= 3) {
          const int64_t l = luminance<T>(p);
          const int64_t spread = std::llabs(l - p[0]) + std::llabs(l - p[1]) + std::llabs(l - p[2]);
          if (spread * l / max > max / 5) {
            ++counts.colour;
            continue;
          }
        }
        const int64_t v = p[0];
        if (v <= max / 5)
          ++counts.dark;
        else if (v >= 4 * (max / 5))
          ++counts.light;
        else
          ++counts.mid;
      }
    }
    return counts;
  }
};

// The pixels darker than half of full scale.
template <typename T>
struct darkPixels_template {
  int64_t operator()(Image& image) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    int64_t dark = 0;
    constexpr bool byteLayout = std::is_same<T, gray_iterator>::value ||
                                std::is_same<T, rgb_iterator>::value ||
                                std::is_same<T, rgba_iterator>::value;
    if (byteLayout && image.spp == channels) {
      // The same test on the bytes themselves, without widening each row:
      // (11 R + 16 G + 5 B) / 32 below 128 is the weighted sum below 4096,
      // which needs no division.
      const uint8_t* data = image.pixelData();
      const size_t stride = image.stride();
      for (int y = 0; y < image.height; ++y) {
        const uint8_t* p = data + size_t(y) * stride;
        uint32_t rowDark = 0;
        if constexpr (channels >= 3) {
          for (int x = 0; x < image.width; ++x, p += channels)
            rowDark += uint32_t(11 * p[0] + 16 * p[1] + 5 * p[2] < 4096);
        } else {
          for (int x = 0; x < image.width; ++x)
            rowDark += uint32_t(p[x] < 128);
        }
        dark += rowDark;
      }
      return dark;
    }
    std::vector<int64_t> row(size_t(image.width) * channels);
    for (int y = 0; y < image.height; ++y) {
      readRow<T>(image, y, row.data());
      for (int x = 0; x < image.width; ++x)
        if (2 * luminance<T>(&row[size_t(x) * channels]) < Traits::white)
          ++dark;
    }
    return dark;
  }
};

// The marks of a page: pixels lighter or darker than the median of their
// tile of 64 x 64 pixels by an eighth of full scale (levels compared in
// 0..255).
struct Marks {
  int64_t lighter = 0, darker = 0;
};

constexpr int kMarkTile = 64;
constexpr int kMarkContrast = 32;

template <typename T>
struct marks_template {
  Marks operator()(Image& image) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    constexpr int64_t white = Traits::white;
    const int w = image.width, h = image.height;
    const int columns = (w + kMarkTile - 1) / kMarkTile;
    Marks marks;
    std::vector<uint32_t> counts(size_t(columns) * 256, 0);
    std::vector<int64_t> row(size_t(w) * channels);
    for (int y = 0; y < h; ++y) {
      readRow<T>(image, y, row.data());
      for (int tx = 0; tx < columns; ++tx) {
        uint32_t* c = &counts[size_t(tx) * 256];
        const int x1 = std::min(w, (tx + 1) * kMarkTile);
        for (int x = tx * kMarkTile; x < x1; ++x)
          ++c[luminance<T>(&row[size_t(x) * channels]) * 255 / white];
      }
      if ((y + 1) % kMarkTile != 0 && y + 1 != h)
        continue;
      // A band of tiles is complete: its marks against each tile's median.
      for (int tx = 0; tx < columns; ++tx) {
        uint32_t* c = &counts[size_t(tx) * 256];
        uint64_t n = 0;
        for (int level = 0; level < 256; ++level)
          n += c[level];
        uint64_t below = 0;
        int median = 0;
        while (median < 255 && 2 * (below + c[median]) < n)
          below += c[median++];
        for (int level = 0; level < 256; ++level) {
          if (level <= median - kMarkContrast)
            marks.darker += c[level];
          else if (level >= median + kMarkContrast)
            marks.lighter += c[level];
        }
        std::fill(c, c + 256, 0);
      }
    }
    return marks;
  }
};

}  // namespace

const char* autoColor(Image& image, double colourPercent, double midPercent) {
  if (image.bps < 8 || !loadPixels(image))
    return nullptr;
  const double total = double(image.width) * image.height;
  if (total <= 0)
    return nullptr;
  const ColorCounts counts = dispatchByPixelType<autoColor_template>(image);
  if (counts.colour / total > colourPercent / 100)
    return nullptr;
  return counts.mid / total > midPercent / 100 ? "gray" : "bw";
}

bool autoInvert(Image& image) {
  if (!loadPixels(image))
    return false;
  // Most of the page dark is not enough: gray, brown or yellowed paper is
  // dark too, and its text darker still. A negative's marks are lighter than
  // their ground.
  if (dispatchByPixelType<darkPixels_template>(image) <= int64_t(image.width) * image.height / 2)
    return false;
  const Marks marks = dispatchByPixelType<marks_template>(image);
  if (marks.lighter <= marks.darker)
    return false;
  invert(image);
  image.markModified();
  return true;
}

}  // namespace lumbo::analysis
