#include "analysis/AutoWhite.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "analysis/Cluster.hh"
#include "image/ColorOps.hh"
#include "image/Colorspace.hh"
#include "image/PixelTraits.hh"

namespace lumbo::analysis {

namespace {

constexpr int kMaxResolution = 10000;

// 0 (dark) for mid-gray and strongly coloured pixels, 255 for black and
// white, written into a gray8 map.
template <typename T>
struct midtoneMap_template {
  void operator()(Image& image, Image& map) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    const double white = double(Traits::white);
    std::vector<int64_t> row(size_t(image.width) * channels);
    for (int y = 0; y < image.height; ++y) {
      readRow<T>(image, y, row.data());
      uint8_t* out = map.pixelData() + size_t(y) * map.stride();
      for (int x = 0; x < image.width; ++x) {
        const int64_t* p = &row[size_t(x) * channels];
        const double r = p[0] / white;
        const double g = (channels >= 3 ? p[1] : p[0]) / white;
        const double b = (channels >= 3 ? p[2] : p[0]) / white;
        const double m = (r + g + b) / 3;
        double v = 0.75 * (1 - 2 * std::fabs(2 * m - 1)) + std::fabs(m - r) + std::fabs(m - g) +
                   std::fabs(m - b);
        v = std::clamp(v, 0.0, 1.0);
        out[x] = uint8_t(255 - 255 * v);
      }
    }
  }
};

// 256-bin histogram of the colour channels (alpha left out) of a rectangle,
// all channels summed into one.
template <typename T>
struct sampleHistogram_template {
  std::vector<uint64_t> operator()(Image& image, int x0, int y0, int w, int h) {
    using Traits = PixelTraits<T>;
    constexpr int channels = Traits::channels;
    constexpr int colour = channels > 3 ? 3 : channels;
    std::vector<uint64_t> bins(256, 0);
    std::vector<int64_t> row(size_t(image.width) * channels);
    for (int y = y0; y < y0 + h; ++y) {
      readRow<T>(image, y, row.data());
      for (int x = x0; x < x0 + w; ++x)
        for (int k = 0; k < colour; ++k)
          ++bins[size_t(Traits::wide ? row[size_t(x) * channels + k] >> 8
                                     : row[size_t(x) * channels + k])];
    }
    return bins;
  }
};

}  // namespace

void autoWhite(Image& image) {
  if (image.bps == 1 || !loadPixels(image))
    return;
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0)
    return;
  Image map;
  map.spp = 1;
  map.bps = 8;
  map.resize(w, h);
  dispatchByPixelType<midtoneMap_template>(image, map);
  colorspaceGray8Threshold(map, 100);
  colorspaceGray8DenoiseNeighbours(map, true);

  std::vector<std::unique_ptr<Cluster>> clusters;
  forEachBlackCluster(map.pixelData(), int(map.stride()), w, h, [&](std::unique_ptr<Cluster> c) {
    const int cw = c->boxWidth(), ch = c->boxHeight();
    if (c->pixels.size() >= 64 && cw >= 32 && ch >= 32 && cw + ch >= 128) {
      c->pixels.clear();  // only the boxes are needed from here on
      clusters.push_back(std::move(c));
    }
  });
  if (clusters.empty())
    return;

  size_t best = 0;
  int bestDiagonal = -1;
  for (size_t i = 0; i < clusters.size(); ++i) {
    const int d = int(std::sqrt(double(clusters[i]->boxWidth()) * clusters[i]->boxWidth() +
                                double(clusters[i]->boxHeight()) * clusters[i]->boxHeight()));
    if (d > bestDiagonal) {
      bestDiagonal = d;
      best = i;
    }
  }
  // A resolution beyond any scanner is a damaged header, not a measure.
  const int xres = image.xres > kMaxResolution ? 0 : std::max(0, image.xres);
  const int yres = image.yres > kMaxResolution ? 0 : std::max(0, image.yres);
  const int bw = int(xres * 1.3779527559055118), bh = int(yres * 1.7716535433070868);
  Cluster& b = *clusters[best];
  if (b.boxWidth() > 1.2 * bw || b.boxHeight() > 1.2 * bh) {
    std::fprintf(stderr, "best cluster too big\n");
    return;
  }
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (i == best)
      continue;
    const Cluster& o = *clusters[i];
    const int ux1 = std::min(b.x1, o.x1), ux2 = std::max(b.x2, o.x2);
    const int uy1 = std::min(b.y1, o.y1), uy2 = std::max(b.y2, o.y2);
    if (ux2 - ux1 < 1.2 * bw && uy2 - uy1 < 1.2 * bh) {
      b.x1 = ux1, b.x2 = ux2, b.y1 = uy1, b.y2 = uy2;
    }
  }

  // The centre half of a 0.9 box around the object, kept inside the image.
  const int sw = int(0.9 * bw), sh = int(0.9 * bh);
  const int cx = b.x1 + (b.x2 - b.x1 + 1) / 2, cy = b.y1 + (b.y2 - b.y1 + 1) / 2;
  int x0 = cx - sw / 2 + sw / 4, y0 = cy - sh / 2 + sh / 4;
  int x1 = x0 + sw / 2, y1 = y0 + sh / 2;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, w), y1 = std::min(y1, h);
  if (x1 <= x0 || y1 <= y0)
    return;
  const std::vector<uint64_t> bins =
      dispatchByPixelType<sampleHistogram_template>(image, x0, y0, x1 - x0, y1 - y0);
  const int64_t n = int64_t(x1 - x0) * (y1 - y0);
  std::fprintf(stderr, "%lld px\n", static_cast<long long>(n));
  const double tenth = 0.1 * double(n);
  int low = 0, high = 255;
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += bins[size_t(i)];
    if (double(sum) >= tenth) {
      low = std::max(i - 1, 0);
      break;
    }
  }
  sum = 0;
  for (int i = 255; i >= 0; --i) {
    sum += bins[size_t(i)];
    if (double(sum) >= tenth) {
      high = std::min(i + 1, 255);
      break;
    }
  }
  std::fprintf(stderr, "%d %d\n", low, high);
  low = std::min(low, 25);
  high = std::max(high, 229);
  std::fprintf(stderr, "%d %d\n", low, high);
  const double f = 255.0 / (high - low);
  uint8_t table[256];
  for (int m = 0; m < 256; ++m)
    table[m] = uint8_t(std::clamp(f * m - f * low, 0.0, 255.0));
  if (image.spp == 3)
    lut(image, table, table, table);
  else
    lut(image, table);
  image.markModified();
}

}  // namespace lumbo::analysis
