#include "analysis/PageClass.hh"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "analysis/Filters.hh"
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

// The tiles of 64 x 64 pixels whose marks are mostly lighter than their
// ground, and those whose marks are mostly darker. A mark is a pixel a
// sixteenth of full scale lighter (darker) than both the median of its tile
// and the page opened (closed) by a square of 28 pixels: a stroke narrower
// than that square, as letters are. Gaps between fragments, holes and a
// light mount around the page are wider and stay out; counting tiles rather
// than pixels keeps the few long cracks and frayed edges that are thin from
// outweighing the writing. The opening and closing are taken on the page
// shrunk four times (means of 4 x 4 pixels), which only wide regions
// survive.
struct Votes {
  int64_t lighter = 0, darker = 0;              // tiles with more lighter (darker) stroke pixels
  int64_t lighterPixels = 0, darkerPixels = 0;  // the stroke pixels of the whole page
  int64_t printOnPaper = 0;  // tiles of dark print on light paper (printOnPaper())
};

constexpr int kMarkTile = 64;
constexpr int kMarkContrast = 16;
constexpr int kGrainSpreads = 4;
constexpr int kShrink = 4;
constexpr int kStrokeRadius = 3;  // a 7 x 7 square on the shrunk page
// Tiles of dark print on light paper enough to tell a positive page.
constexpr int kLeastPrintOnPaper = 8;

// A tile of dark print on light paper: three quarters of it light (its
// lower quartile at least half of white), and more dark stroke pixels than
// light, over a sixteenth of it. The edge of a light picture on a dark page
// holds a band of a few pixels.
bool printOnPaper(int64_t lighter, int64_t darker, uint32_t pixels, int quarter) {
  return 2 * quarter >= 255 && darker > lighter && 16 * darker >= pixels;
}

// One row of colour bytes, Channels to a pixel, to luminance levels: a loop
// the compiler makes vector code of.
template <int Channels>
void luminanceRow(const uint8_t* __restrict in, uint8_t* __restrict out, int w) {
  for (int x = 0; x < w; ++x, in += Channels)
    out[x] = uint8_t(uint16_t(11 * in[0] + 16 * in[1] + 5 * in[2]) >> 5);
}

// How many of the n levels are at least `from` (at most `to`), level by level.
int countAtLeast(const uint8_t* __restrict v, const int16_t* __restrict from, int n) {
  int count = 0;
  for (int x = 0; x < n; ++x)
    count += int16_t(v[x]) >= from[x];
  return count;
}
int countAtMost(const uint8_t* __restrict v, const int16_t* __restrict to, int n) {
  int count = 0;
  for (int x = 0; x < n; ++x)
    count += int16_t(v[x]) <= to[x];
  return count;
}

template <typename T>
struct thinMarkVotes_template {
  Votes operator()(Image& image) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    const int w = image.width, h = image.height;
    constexpr bool byteLayout = std::is_same<T, gray_iterator>::value ||
                                std::is_same<T, rgb_iterator>::value ||
                                std::is_same<T, rgba_iterator>::value;
    const bool bytes = byteLayout && image.spp == channels;
    std::vector<int64_t> wide(bytes ? 0 : size_t(w) * channels);
    // The luminance of row y in 0..255.
    auto levels = [&](int y, uint8_t* out) {
      if (bytes) {
        const uint8_t* p = image.pixelData() + size_t(y) * image.stride();
        if constexpr (channels >= 3) {
          luminanceRow<channels>(p, out, w);
        } else {
          std::copy(p, p + w, out);
        }
        return;
      }
      readRow<T>(image, y, wide.data());
      for (int x = 0; x < w; ++x)
        out[x] = uint8_t(luminance<T>(&wide[size_t(x) * channels]) * 255 / Traits::white);
    };

    // The page shrunk: means of 4 x 4 pixels (of those there are at the
    // right and bottom edges).
    const int sw = (w + kShrink - 1) / kShrink, sh = (h + kShrink - 1) / kShrink;
    std::vector<uint8_t> band(size_t(kMarkTile) * w);
    std::vector<uint8_t> opened(size_t(sw) * sh);
    std::vector<uint16_t> sums(sw);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = band.data();
      levels(y, row);
      for (int sx = 0; sx < w / kShrink; ++sx)
        for (int k = 0; k < kShrink; ++k)
          sums[sx] += row[kShrink * sx + k];
      for (int x = w / kShrink * kShrink; x < w; ++x)
        sums[sw - 1] += row[x];
      if (y % kShrink != kShrink - 1 && y != h - 1)
        continue;
      const int rows = y % kShrink + 1;
      uint8_t* out = &opened[size_t(y / kShrink) * sw];
      for (int sx = 0; sx < sw; ++sx) {
        const unsigned n = unsigned(std::min(kShrink, w - sx * kShrink) * rows);
        out[sx] = uint8_t((sums[sx] + n / 2) / n);
        sums[sx] = 0;
      }
    }
    std::vector<uint8_t> closed = opened;
    squareMin(opened, sw, sh, kStrokeRadius);
    squareMax(opened, sw, sh, kStrokeRadius);
    squareMax(closed, sw, sh, kStrokeRadius);
    squareMin(closed, sw, sh, kStrokeRadius);

    // A band of tiles at a time: its levels, then tile by tile the median
    // (from four histograms, so that neighbours of one level do not wait on
    // each other) and the marks.
    uint32_t histogram[4][256];
    int16_t lightFrom[kMarkTile], darkTo[kMarkTile];
    Votes votes;
    for (int y0 = 0; y0 < h; y0 += kMarkTile) {
      const int rows = std::min(h - y0, kMarkTile);
      for (int y = 0; y < rows; ++y)
        levels(y0 + y, &band[size_t(y) * w]);
      for (int x0 = 0; x0 < w; x0 += kMarkTile) {
        const int n = std::min(w - x0, kMarkTile);
        std::fill(&histogram[0][0], &histogram[0][0] + 4 * 256, 0);
        for (int y = 0; y < rows; ++y) {
          const uint8_t* p = &band[size_t(y) * w + x0];
          int x = 0;
          for (; x + 4 <= n; x += 4) {
            ++histogram[0][p[x]];
            ++histogram[1][p[x + 1]];
            ++histogram[2][p[x + 2]];
            ++histogram[3][p[x + 3]];
          }
          for (; x < n; ++x)
            ++histogram[0][p[x]];
        }
        const uint32_t pixels = uint32_t(n * rows);
        uint32_t below = 0;
        auto count = [&](int level) {
          return histogram[0][level] + histogram[1][level] + histogram[2][level] +
                 histogram[3][level];
        };
        int quarter = 0;
        while (quarter < 255 && 4 * (below + count(quarter)) < pixels)
          below += count(quarter++);
        int m = quarter;
        while (m < 255 && 2 * (below + count(m)) < pixels)
          below += count(m++);
        // The grain of a textured ground (a wooden or stone table, a couch
        // under a photographed page) stands out both ways alike, and in
        // more tiles than the page's print: a stroke must stand out beyond
        // four times the tile's own spread about its median (the median of
        // the distances).
        uint32_t within = count(m);
        int spread = 0;
        while (spread < 255 && 2 * within < pixels) {
          ++spread;
          if (m - spread >= 0)
            within += count(m - spread);
          if (m + spread <= 255)
            within += count(m + spread);
        }
        const int contrast = std::max(kMarkContrast, kGrainSpreads * spread);
        int64_t lighter = 0, darker = 0;
        for (int y = 0; y < rows; ++y) {
          if (y % kShrink == 0) {
            // The levels a mark must reach in this row of the shrunk page.
            const uint8_t* o = &opened[size_t((y0 + y) / kShrink) * sw + x0 / kShrink];
            const uint8_t* c = &closed[size_t((y0 + y) / kShrink) * sw + x0 / kShrink];
            for (int x = 0; x < n; ++x) {
              lightFrom[x] = int16_t(std::max(m, int(o[x / kShrink])) + contrast);
              darkTo[x] = int16_t(std::min(m, int(c[x / kShrink])) - contrast);
            }
          }
          const uint8_t* row = &band[size_t(y) * w + x0];
          lighter += countAtLeast(row, lightFrom, n);
          darker += countAtMost(row, darkTo, n);
        }
        votes.lighter += lighter > darker;
        votes.darker += darker > lighter;
        votes.printOnPaper += printOnPaper(lighter, darker, pixels, quarter);
        votes.lighterPixels += lighter;
        votes.darkerPixels += darker;
      }
    }
    return votes;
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
  // dark too, and its text darker still. A negative's strokes are lighter
  // than their ground, and light gaps, holes or a mount are no strokes.
  if (dispatchByPixelType<darkPixels_template>(image) <= int64_t(image.width) * image.height / 2)
    return false;
  // Light strokes must win both in tiles and in pixels: a light page
  // photographed on a dark, flecked table has its flecks and its own edges
  // stand out light in more tiles than its text stands out dark, but the
  // text holds more pixels (a receipt on a stone table: 1125 tiles to 548,
  // yet 51,000 light pixels to 190,000 dark ones; a negative page of text:
  // 49 tiles to 0, 33,800 pixels to 240).
  const Votes votes = dispatchByPixelType<thinMarkVotes_template>(image);
  if (votes.lighter <= votes.darker || votes.lighterPixels <= votes.darkerPixels)
    return false;
  // Nor is a page with dark print on light paper over part of it where its
  // light strokes do not hold twice the pixels of its dark ones, however
  // flecked its surround: a receipt on granite had as many light pixels in
  // its flecks as dark ones in its print (351,700 to 344,400), in 1932 tiles
  // to 677, but 466 of those were print on its paper; a sheet of pencil
  // notes on streaked wood had 1.8 times as many. A negative has no such
  // print, its dark marks being the halos beside its light strokes; or,
  // seen in a screenshot beside light bars of dark print, it holds 2.6 to
  // 29 times the light pixels. Of 936 real pages, among them 7 negatives
  // and 25 light pages photographed on dark ground to try this, the
  // negatives alone are inverted (the receipt and the notes were too).
  if (votes.printOnPaper >= kLeastPrintOnPaper && 16 * votes.printOnPaper >= votes.lighter &&
      votes.lighterPixels < 2 * votes.darkerPixels)
    return false;
  invert(image);
  image.markModified();
  return true;
}

}  // namespace lumbo::analysis
