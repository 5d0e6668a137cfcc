// Groups of 8-connected pixels of a gray byte map, with their bounding box
// and pixel list: the building block of the white level and orientation
// analyses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace lumbo::analysis {

struct Cluster {
  // The gray map and the visit map (0 not seen, 1 queued, 2 done), both
  // width x height; the visit map's rows are `width` bytes.
  const uint8_t* gray = nullptr;
  uint8_t* visit = nullptr;
  int grayStride = 0;
  int width = 0, height = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // bounding box, inclusive
  // The character a small mark (dot, accent) belongs to; null otherwise.
  Cluster* attached = nullptr;
  std::vector<std::pair<int, int>> pixels;  // in the order the fill reached them

  Cluster(const uint8_t* grayMap, int stride, uint8_t* visitMap, int w, int h)
      : gray(grayMap), visit(visitMap), grayStride(stride), width(w), height(h) {}

  int boxWidth() const { return x2 - x1 + 1; }
  int boxHeight() const { return y2 - y1 + 1; }

  // Grows the cluster from the seed (not tested itself) over the pixels
  // whose level lies in low .. high, row runs at a time with an explicit
  // stack, so one cluster may cover the whole page.
  void floodFill(int x, int y, int low, int high);

  // Overlap of the two boxes along x / y (0 when apart), and the distance
  // between their centres.
  int joinWidth(const Cluster& other) const;
  int joinHeight(const Cluster& other) const;
  float centreDistance(const Cluster& other) const;
};

// Character sizes at a resolution (0 counts as 300 dpi, less than 200 as
// 200): at most 40 points, at least a square of 1.5/300 of an inch. The
// letters of a text line are typically at least 2 points high (the
// x-height of 4-point type); smaller clusters are specks of a picture.
// Without a resolution only lines under 4 pixels are.
struct CharacterScale {
  int maxSize = 0;
  size_t minPixels = 0;
  int minLineHeight = 0;

  explicit CharacterScale(int xres) {
    const int resolution = xres <= 0 ? 300 : std::max(xres, 200);
    maxSize = resolution * 40 / 72;
    const int k = int(std::ceil(resolution * 1.5 / 300));
    minPixels = size_t(k) * k;
    minLineHeight = xres > 0 ? resolution * 2 / 72 : 4;
  }
};

// 8-connected groups of marked pixels, built from the runs of marks of
// each row as they come, rows in increasing order and runs within a row
// from left to right: for marks sparse on a large page, where a map of the
// page would cost more than the marks. A group keeps only its box and its
// number of pixels.
class RunGroups {
 public:
  struct Group {
    int x1, y1, x2, y2;  // box, inclusive
    int64_t pixels;
  };

  // The runs added next lie on row y.
  void nextRow(int y);
  // The marked columns x1 .. x2 of the current row.
  void addRun(int x1, int x2);

  template <class Take>
  void forEachGroup(Take&& take) const {
    for (size_t i = 0; i < parent_.size(); ++i)
      if (parent_[i] == int(i))
        take(groups_[i]);
  }

 private:
  struct Run {
    int x1, x2, group;
  };
  int root(int group);

  std::vector<Run> previous_, current_;  // the runs of the rows y - 1 and y
  size_t firstTouching_ = 0;             // first run of previous_ the next run may touch
  int row_ = -1;
  std::vector<int> parent_;  // union-find over the runs, one group each at first
  std::vector<Group> groups_;
};

// Every black (0) 8-connected group of a gray byte map (w x h, rows
// `stride` bytes apart), seeded in scan order (rows top to bottom, each left
// to right) and filled, is handed to `take` as a unique_ptr<Cluster>: it
// keeps the cluster by moving it away, or lets it go. The visit map lives
// only as long as this call: kept clusters may not be filled again.
template <class Take>
void forEachBlackCluster(const uint8_t* gray, int stride, int w, int h, Take&& take) {
  std::vector<uint8_t> visit(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = gray + size_t(y) * stride;
    const uint8_t* seen = visit.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      // Most of a page is white: on to the next black pixel, and past
      // those already filled (only black ones are).
      const void* black = std::memchr(row + x, 0, size_t(w - x));
      if (!black)
        break;
      x = int(static_cast<const uint8_t*>(black) - row);
      if (seen[x] != 0) {
        while (x + 1 < w && seen[x + 1] != 0)
          ++x;
        continue;
      }
      auto c = std::make_unique<Cluster>(gray, stride, visit.data(), w, h);
      c->floodFill(x, y, 0, 0);
      take(std::move(c));
    }
  }
}

}  // namespace lumbo::analysis
