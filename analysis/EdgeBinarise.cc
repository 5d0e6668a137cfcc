#include "analysis/EdgeBinarise.hh"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// One threshold sample from three levels along a line (left, middle,
// right) and the level after them; false where there is none.
inline bool edgeSample(int l, int m, int r, bool haveNext, int next, int& sample) {
  const int d1 = r - m, d2 = r - l;
  int g, partner;
  if ((d2 < d1 && d2 < 0) || (d2 > d1 && d2 > 0)) {
    g = d2;
    partner = l;
  } else {
    g = d1;
    partner = m;
  }
  if (haveNext) {
    const int d3 = next - r;
    // The step goes on more steeply: its midpoint lies further along.
    if ((g < 0 && d3 < g) || (g > 0 && d3 > g))
      return false;
  }
  if (std::abs(g) <= kGradient)
    return false;
  sample = (r + partner) >> 1;
  return true;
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
  for (int y = 0; y < h; ++y)
    std::memset(out + y * ostride, 255, size_t(w));
  auto in = [&](int x, int y) -> int { return orig[size_t(y) * os + x]; };

  // Steps between neighbours: the darker side is ink.
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = orig + size_t(y) * os;
    const uint8_t* next = row + os;
    uint8_t* o = out + size_t(y) * ostride;
    for (int x = 0; x < w; ++x) {
      if (y + 1 < h && std::abs(int(row[x]) - int(next[x])) > kStep) {
        if (row[x] < next[x])
          o[x] = 0;
        else
          o[x + ostride] = 0;
      }
      if (x + 1 < w && std::abs(int(row[x]) - int(row[x + 1])) > kStep)
        o[row[x] < row[x + 1] ? x : x + 1] = 0;
    }
  }

  const int tilesX = (w + kTile - 1) / kTile, tilesY = (h + kTile - 1) / kTile;
  std::vector<Tile> tiles(size_t(tilesX) * tilesY);
  auto tileOf = [&](int x, int y) -> Tile& {
    return tiles[size_t(y / kTile) * tilesX + x / kTile];
  };
  for (int y = 1; y < h - 1; ++y) {
    int sample;
    for (int x = 1; x < w - 1; ++x) {
      const bool haveNext = x < w - 2;
      if (edgeSample(in(x - 1, y), in(x, y), in(x + 1, y), haveNext, haveNext ? in(x + 2, y) : 0,
                     sample)) {
        Tile& t = tileOf(x, y);
        t.sum += sample;
        ++t.count;
      }
    }
    const bool haveNext = y < h - 2;
    for (int x = 0; x < w; ++x) {
      if (edgeSample(in(x, y - 1), in(x, y), in(x, y + 1), haveNext, haveNext ? in(x, y + 2) : 0,
                     sample)) {
        Tile& t = tileOf(x, y);
        t.sum += sample;
        ++t.count;
      }
    }
  }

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

  for (int y = 0; y < h; ++y) {
    const uint8_t* row = orig + size_t(y) * os;
    uint8_t* o = out + size_t(y) * ostride;
    for (int x = 0; x < w; ++x) {
      const Tile& t = tiles[size_t(y / kTile) * tilesX + x / kTile];
      if (int64_t(row[x]) <= t.sum / int64_t(t.count))
        o[x] = 0;
    }
  }
}

}  // namespace lumbo::analysis
