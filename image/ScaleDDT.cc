// Data-dependent-triangulation resampling: each cell of four source pixels
// is split along the diagonal whose end pixels differ less, and the value is
// interpolated linearly inside the triangle that holds the position.
#include "image/ScaleDDT.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/ImageIterator.hh"
#include "image/Scale.hh"
#include "image/ScaleFrame.hh"

namespace lumbo {

using namespace scale_detail;

namespace {

constexpr uint8_t kBackslash = '\\';  // split along A-C (top-left to bottom-right)
constexpr uint8_t kSlash = '/';       // split along B-D (bottom-left to top-right)

// The value at (a, b) of a cell whose diagonal runs from p to r; in the
// cell's own coordinates p is at (0, 0), s at (1, 0), r at (1, 1) and q at
// (0, 1). Each weight is truncated on its own, so their sum never exceeds
// 256 and no clamp is needed.
template <typename Acc>
Acc interpolateTriangle(const Acc& p, const Acc& q, const Acc& r, const Acc& s, float a, float b) {
  const float a1 = a - 1.f, b1 = b - 1.f, d = a1 - b1;
  if (a >= b) {
    const int wp = int(-a1 * 256.f);
    const int ws = int(d * 256.f);
    const int wr = int(((1.f + a1) - d) * 256.f);
    return Acc((p * wp + s * ws + r * wr) / 256);
  }
  const int wp = int(-b1 * 256.f);
  const int wq = int(-d * 256.f);
  const int wr = int(((1.f + b1) + d) * 256.f);
  return Acc((p * wp + q * wq + r * wr) / 256);
}

// Diagonal of every cell (width - 1 columns, height - 1 rows), decided on
// the luminance (gray kinds: the level) of the corners.
template <typename T>
std::vector<uint8_t> diagonalMap(Image& source) {
  const int W = source.width, H = source.height;
  std::vector<uint8_t> map(size_t(W - 1) * size_t(H - 1));
  std::vector<int64_t> upper(W), lower(W);
  T it(source);
  auto readRow = [&](int y, std::vector<int64_t>& row) {
    it.at(0, y);
    for (int x = 0; x < W; ++x, ++it)
      row[x] = int64_t((*it).luminance());
  };
  readRow(0, upper);
  for (int y = 0; y + 1 < H; ++y) {
    readRow(y + 1, lower);
    uint8_t* cells = &map[size_t(y) * size_t(W - 1)];
    for (int x = 0; x + 1 < W; ++x) {
      const int64_t dAC = std::abs(upper[x] - lower[x + 1]);
      const int64_t dBD = std::abs(lower[x] - upper[x + 1]);
      cells[x] = dAC < dBD ? kBackslash : kSlash;
    }
    upper.swap(lower);
  }
  return map;
}

// 3 x 3 majority vote on the inner cells; every vote reads the map as built.
void smoothDiagonalMap(std::vector<uint8_t>& map, int columns, int rows) {
  std::vector<uint8_t> voted(map);
  for (int y = 1; y + 1 < rows; ++y) {
    for (int x = 1; x + 1 < columns; ++x) {
      int slash = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          slash += map[size_t(y + dy) * columns + size_t(x + dx)] == kSlash;
      uint8_t& cell = voted[size_t(y) * columns + size_t(x)];
      if (slash >= 6)
        cell = kSlash;
      else if (9 - slash >= 6)
        cell = kBackslash;
    }
  }
  map.swap(voted);
}

template <typename T>
struct scaleDDT_template {
  void operator()(Image& image, double sx, double sy, bool fixed, bool smoothDiagonals) {
    using Acc = typename T::accumulator;
    int tw, th;
    if (!targetSize(image, sx, sy, fixed, "scaleDDT", tw, th))
      return;
    if (image.width < 2 || image.height < 2) {
      // No cells to triangulate: a line of pixels is interpolated.
      scaleBilinear(image, sx, sy, fixed);
      return;
    }
    Image source;
    if (!beginScale(image, source, tw, th))
      return;
    const int W = source.width, H = source.height;

    std::vector<uint8_t> map = diagonalMap<T>(source);
    if (smoothDiagonals)
      smoothDiagonalMap(map, W - 1, H - 1);

    std::vector<float> fxs(tw);
    std::vector<int> x0s(tw);
    for (int j = 0; j < tw; ++j) {
      fxs[j] = alignedPosition(j, W, tw);
      x0s[j] = std::min(int(std::floor(fxs[j])), W - 2);
    }

    T src(source);
    T dst(image);
    for (int k = 0; k < th; ++k) {
      const float fy = alignedPosition(k, H, th);
      const int y0 = std::min(int(std::floor(fy)), H - 2);
      const float ty = fy - float(y0);
      const uint8_t* cells = &map[size_t(y0) * size_t(W - 1)];
      dst.at(0, k);
      for (int j = 0; j < tw; ++j, ++dst) {
        const int x0 = x0s[j];
        const float tx = fxs[j] - float(x0);
        const Acc A = *src.at(x0, y0), B = *src.at(x0, y0 + 1);
        const Acc C = *src.at(x0 + 1, y0 + 1), D = *src.at(x0 + 1, y0);
        if (cells[x0] == kBackslash)
          dst.set(interpolateTriangle(A, B, C, D, tx, ty));
        else
          dst.set(interpolateTriangle(D, A, B, C, ty, 1.f - tx));
      }
    }
  }
};

}  // namespace

void scaleDDT(Image& image, double sx, double sy, bool fixed, bool smoothDiagonals) {
  if (!isIdentity(sx, sy, fixed))
    dispatchByPixelType<scaleDDT_template>(image, sx, sy, fixed, smoothDiagonals);
}

}  // namespace lumbo
