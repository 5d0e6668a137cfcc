#include "analysis/PageContent.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/Cluster.hh"
#include "image/Colorspace.hh"
#include "image/Rotate.hh"

namespace lumbo::analysis {

namespace {

// Levels this far from the background are marks: well above scanner noise
// and JPEG ringing, well below text on paper.
constexpr int kContrast = 48;
// How far the paper just inside the page's sides is from the background,
// at least: a lid or background darker than the page.
constexpr int kEdgeContrast = 24;

// Character-sized marks outside the page, from which on it holds content.
constexpr int kMarks = 3;

// The level most often seen, its neighbours within 2 levels counted with it
// (one peak that noise spreads over a few levels).
int commonestLevel(const std::vector<int64_t>& histogram) {
  int best = 0;
  int64_t bestCount = -1;
  for (int level = 0; level < 256; ++level) {
    int64_t count = 0;
    for (int k = std::max(0, level - 2); k <= std::min(255, level + 2); ++k)
      count += histogram[size_t(k)];
    if (count > bestCount) {
      bestCount = count;
      best = level;
    }
  }
  return best;
}

// The columns [first, last] of a row where lo <= i0 + di * x <= hi: empty
// (first > last) when there are none. Positions exactly on a bound count
// as inside up to rounding.
struct Columns {
  int first, last;
};

Columns within(double i0, double di, double lo, double hi, int width) {
  double a = 0, b = width - 1;
  if (di != 0) {
    double p = (lo - i0) / di, q = (hi - i0) / di;
    if (p > q)
      std::swap(p, q);
    a = std::max(a, p);
    b = std::min(b, q);
  } else if (i0 < lo || i0 > hi) {
    return {0, -1};
  }
  if (!(a <= b))
    return {0, -1};
  return {int(std::ceil(a)), int(std::floor(b))};
}

Columns intersect(Columns a, Columns b) {
  return {std::max(a.first, b.first), std::min(a.last, b.last)};
}

}  // namespace

DeskewRect wholeImage(const Image& image) {
  DeskewRect r;
  r.width = image.width;
  r.height = image.height;
  return r;
}

PageCheck checkPage(Image& image, const DeskewRect& page) {
  PageCheck check;
  check.standsOut = true;
  if (!loadPixels(image))
    return check;
  const int W = image.width, H = image.height;
  if (page.x == 0 && page.y == 0 && page.width == W && page.height == H && page.angle == 0)
    return check;
  // A rectangle without area holds nothing of the scan.
  if (page.width <= 0 || page.height <= 0) {
    check.standsOut = false;
    return check;
  }
  // The levels as gray8: a gray8 image is read as it is, others converted
  // in a copy.
  std::optional<Image> converted;
  if (image.spp != 1 || image.bps != 8) {
    converted.emplace(image);
    if (!colorspaceByName(*converted, "gray8"))
      return check;
  }
  const Image& gray = converted ? *converted : image;
  if (!gray.pixelData())
    return check;
  const uint8_t* levels = gray.pixelData();
  const size_t stride = gray.stride();

  // The page's pixel (i, j) comes from the source at the page's corner plus
  // i steps along (c, -s) and j steps along (s, c): the rotation deskew
  // cuts out with. A source pixel is left out, by more than the margin,
  // when its page coordinates lie that far outside the page.
  const int dpi = image.xres > 0 ? image.xres : 200;
  const double mm = dpi / 25.4, margin = 1.5 * mm;
  const double a = double(page.angle) * kPi / 180;
  const double c = std::cos(a), s = std::sin(a);
  const double w = page.width, h = page.height;
  // The columns of each row inside a rectangle grown or shrunk by `by` on
  // every side, in page coordinates.
  auto inside = [&](int y, double by) {
    const double dy = y - page.y;
    const double i0 = -page.x * c - dy * s, j0 = -page.x * s + dy * c;
    return intersect(within(i0, c, -by, w + by, W), within(j0, s, -by, h + by, W));
  };
  // 1 where a pixel is left out; later 0 where it is also a mark.
  std::vector<uint8_t> map(size_t(W) * H, 0);
  std::vector<int64_t> leftOut(256, 0), sides(256, 0);
  int64_t leftOutCount = 0, sideCount = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = levels + size_t(y) * stride;
    uint8_t* zone = map.data() + size_t(y) * W;
    const Columns kept = inside(y, margin);
    for (int x = 0; x < W; ++x) {
      if (x >= kept.first && x <= kept.last) {
        x = kept.last;
        continue;
      }
      zone[x] = 1;
      ++leftOut[row[x]];
      ++leftOutCount;
    }
    // The band from 1 to 3 mm inside the page's sides.
    const Columns outer = inside(y, -mm), inner = inside(y, -3 * mm);
    for (int x = std::max(outer.first, 0); x <= outer.last; ++x) {
      if (x >= inner.first && x <= inner.last) {
        x = inner.last;
        continue;
      }
      ++sides[row[x]];
      ++sideCount;
    }
  }
  if (leftOutCount == 0)
    return check;
  const int background = commonestLevel(leftOut);
  check.standsOut = sideCount == 0 || std::abs(commonestLevel(sides) - background) >= kEdgeContrast;

  // Marks: left-out pixels that differ from the background, black in the
  // map, grouped into 8-connected clusters.
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = levels + size_t(y) * stride;
    uint8_t* zone = map.data() + size_t(y) * W;
    for (int x = 0; x < W; ++x)
      zone[x] = zone[x] && std::abs(int(row[x]) - background) >= kContrast ? 0 : 255;
  }

  // Marks of the sizes of characters, not specks or long shapes.
  const CharacterScale scale(dpi);
  int characters = 0;
  forEachBlackCluster(map.data(), W, W, H, [&](std::unique_ptr<Cluster> cluster) {
    const int cw = cluster->boxWidth(), ch = cluster->boxHeight();
    if (cw <= scale.maxSize && ch <= scale.maxSize && std::max(cw, ch) >= scale.minLineHeight &&
        cluster->pixels.size() >= scale.minPixels)
      ++characters;
  });
  check.leavesOutContent = characters >= kMarks;
  return check;
}

}  // namespace lumbo::analysis
