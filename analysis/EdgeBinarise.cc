#include "analysis/EdgeBinarise.hh"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/Colorspace.hh"

namespace lumbo::analysis {

namespace {

constexpr int kTile = 32;
constexpr int kStep = 32;         // level difference marking a step
constexpr int kGradient = 39;     // least gradient giving a threshold sample
constexpr uint32_t kEnough = 32;  // samples a tile needs of its own

struct Tile {
  int64_t sum = 0;
  uint32_t count = 0;  // 32 bits: borrowing can gather far more than 65535
  bool borrowed = false;
};

// Whole blocks of this many positions: a loop of a constant count is one
// the compiler vectorises at -O2, the rest of a row goes one at a time.
constexpr int kLanes = 16;

// The threshold samples from three levels along a line (left, middle,
// right) and the level after them, at `lanes` positions: each is the
// midpoint of the steeper of the two steps into `right`, unless the step
// goes on more steeply after it (its midpoint lies further along) or is
// too gentle. Without a level after them, `next` is `right` itself. The
// samples and their number are added to each position's column totals.
// Branch-free, so that a block is vectorised.
template <int lanes>
inline void addEdgeSamples(const uint8_t* __restrict left, const uint8_t* __restrict middle,
                           const uint8_t* __restrict right, const uint8_t* __restrict next,
                           uint16_t* __restrict sum, uint16_t* __restrict count) {
  for (int i = 0; i < lanes; ++i) {
    const int16_t l = left[i], m = middle[i], r = right[i];
    const int16_t d1 = int16_t(r - m), d2 = int16_t(r - l), d3 = int16_t(next[i] - r);
    const int16_t fromLeft = int16_t(-(((d2 < d1) & (d2 < 0)) | ((d2 > d1) & (d2 > 0))));
    const int16_t g = int16_t((fromLeft & d2) | (~fromLeft & d1));
    const int16_t partner = int16_t((fromLeft & l) | (~fromLeft & m));
    const int16_t goesOn = int16_t(((g < 0) & (d3 < g)) | ((g > 0) & (d3 > g)));
    const int16_t taken = int16_t(-((goesOn == 0) & ((g > kGradient) | (g < -kGradient))));
    sum[i] = uint16_t(sum[i] + (taken & ((r + partner) >> 1)));
    count[i] = uint16_t(count[i] - taken);
  }
}

void addEdgeSamples(const uint8_t* left, const uint8_t* middle, const uint8_t* right,
                    const uint8_t* next, uint16_t* sum, uint16_t* count, int n) {
  int i = 0;
  for (; i + kLanes <= n; i += kLanes)
    addEdgeSamples<kLanes>(left + i, middle + i, right + i, next + i, sum + i, count + i);
  for (; i < n; ++i)
    addEdgeSamples<1>(left + i, middle + i, right + i, next + i, sum + i, count + i);
}

// The output levels of `lanes` pixels from their level, their four
// neighbours' (a missing neighbour is the pixel itself) and their tile's
// threshold: black at or below the threshold, or when a neighbour is more
// than a step brighter (the darker side of a step is ink).
template <int lanes>
inline void markPixels(const uint8_t* __restrict up, const uint8_t* __restrict left,
                       const uint8_t* __restrict pixel, const uint8_t* __restrict right,
                       const uint8_t* __restrict down, const uint8_t* __restrict threshold,
                       uint8_t* __restrict out) {
  for (int i = 0; i < lanes; ++i) {
    const int16_t p = pixel[i];
    const int16_t brightest = std::max(std::max(up[i], down[i]), std::max(left[i], right[i]));
    out[i] = ((p <= threshold[i]) | (brightest - p > kStep)) ? 0 : 255;
  }
}

void markPixels(const uint8_t* up, const uint8_t* left, const uint8_t* pixel, const uint8_t* right,
                const uint8_t* down, const uint8_t* threshold, uint8_t* out, int n) {
  int i = 0;
  for (; i + kLanes <= n; i += kLanes)
    markPixels<kLanes>(up + i, left + i, pixel + i, right + i, down + i, threshold + i, out + i);
  for (; i < n; ++i)
    markPixels<1>(up + i, left + i, pixel + i, right + i, down + i, threshold + i, out + i);
}

// Every row's threshold samples, along the row and down the column, added
// to the tile of their pixel. A band of tile rows is gathered per column
// first: 16 bits hold a column's totals over a band (at most 64 samples of
// 255).
std::vector<Tile> gatherSamples(const uint8_t* orig, size_t stride, int w, int h, int tilesX,
                                int tilesY) {
  std::vector<Tile> tiles(size_t(tilesX) * tilesY);
  std::vector<uint16_t> sum(static_cast<size_t>(w)), count(static_cast<size_t>(w));
  auto at = [&](int y) { return orig + size_t(y) * stride; };
  for (int ty = 0; ty < tilesY; ++ty) {
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(count.begin(), count.end(), 0);
    const int first = std::max(1, ty * kTile), end = std::min(h - 1, (ty + 1) * kTile);
    for (int y = first; y < end; ++y) {
      const uint8_t* row = at(y);
      if (w >= 4)
        addEdgeSamples(row, row + 1, row + 2, row + 3, &sum[1], &count[1], w - 3);
      if (w >= 3)
        addEdgeSamples<1>(row + w - 3, row + w - 2, row + w - 1, row + w - 1, &sum[size_t(w) - 2],
                          &count[size_t(w) - 2]);
      addEdgeSamples(at(y - 1), row, at(y + 1), at(y + 1 < h - 1 ? y + 2 : y + 1), sum.data(),
                     count.data(), w);
    }
    for (int tx = 0; tx < tilesX; ++tx) {
      Tile& t = tiles[size_t(ty) * tilesX + tx];
      for (int x = tx * kTile; x < std::min(w, (tx + 1) * kTile); ++x) {
        t.sum += sum[size_t(x)];
        t.count += count[size_t(x)];
      }
    }
  }
  return tiles;
}

}  // namespace

void optimize2bw2(Image& image) {
  if (image.bps == 1 && image.spp == 1)
    return;
  if (!loadPixels(image) || !colorspaceByName(image, "gray8"))
    return;
  image.markModified();
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0)
    return;
  Image origImage;
  origImage.takeOver(image);
  image.resize(w, h);
  const uint8_t* orig = origImage.pixelData();
  const size_t os = origImage.stride();
  uint8_t* out = image.pixelData();
  const size_t ostride = image.stride();

  const int tilesX = (w + kTile - 1) / kTile, tilesY = (h + kTile - 1) / kTile;
  std::vector<Tile> tiles = gatherSamples(orig, os, w, h, tilesX, tilesY);

  // Sparse tiles borrow from rings of neighbours at growing distance. The
  // walk visits only the parts of a ring that meet the grid and ends at the
  // grid's farthest corner, so a grid one tile high (an image far from a
  // page's shape) costs its length per tile, not the ring's.
  bool anySamples = false;
  for (const Tile& t : tiles)
    anySamples = anySamples || t.count > 0;
  for (int ty = 0; ty < tilesY; ++ty) {
    for (int tx = 0; tx < tilesX; ++tx) {
      Tile& tile = tiles[size_t(ty) * tilesX + tx];
      if (tile.count >= kEnough)
        continue;
      auto borrow = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= tilesX || y >= tilesY)
          return;
        const Tile& other = tiles[size_t(y) * tilesX + x];
        if (&other == &tile || other.borrowed || other.count == 0)
          return;
        tile.sum += other.sum;
        tile.count += other.count;
        tile.borrowed = true;
      };
      const int widest = std::max(tx, tilesX - 1 - tx), tallest = std::max(ty, tilesY - 1 - ty);
      for (int d = 1; anySamples && d < tilesX && d <= widest + tallest && tile.count < kEnough;
           ++d) {
        // The rows ty - d + m and ty + d - m meet the grid only for these m.
        const int first = std::max(0, std::min(d - ty, ty + d - tilesY + 1));
        const int last = std::min({d, widest, std::max(d - ty + tilesY - 1, ty + d)});
        for (int m = first; m <= last; ++m) {
          borrow(tx - m, ty - d + m);
          if (m > 0)
            borrow(tx + m, ty - d + m);
          if (m == 0 || m < d) {
            borrow(tx - m, ty + d - m);
            if (m > 0)
              borrow(tx + m, ty + d - m);
          }
        }
      }
      if (tile.count < kEnough && !tile.borrowed) {
        tile.sum += 128;
        tile.count += 1;
        tile.borrowed = true;
      }
    }
  }

  // Each tile's threshold along its band of rows (a mean of levels, so a
  // level itself), then every pixel against it and its neighbours.
  std::vector<uint8_t> threshold(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (y % kTile == 0)
      for (int x = 0; x < w; ++x) {
        const Tile& t = tiles[size_t(y / kTile) * tilesX + x / kTile];
        threshold[size_t(x)] = uint8_t(std::min<int64_t>(255, t.sum / int64_t(t.count)));
      }
    const uint8_t* row = orig + size_t(y) * os;
    const uint8_t* up = y > 0 ? row - os : row;
    const uint8_t* down = y + 1 < h ? row + os : row;
    const uint8_t* limit = threshold.data();
    uint8_t* o = out + size_t(y) * ostride;
    markPixels(up, row, row, w > 1 ? row + 1 : row, down, limit, o, 1);
    if (w > 2)
      markPixels(up + 1, row, row + 1, row + 2, down + 1, limit + 1, o + 1, w - 2);
    if (w > 1)
      markPixels(up + w - 1, row + w - 2, row + w - 1, row + w - 1, down + w - 1, limit + w - 1,
                 o + w - 1, 1);
  }
}

}  // namespace lumbo::analysis
