// Groups of 8-connected pixels of a gray byte map, with their bounding box
// and pixel list: the building block of the white level and orientation
// analyses.
#pragma once

#include <cstdint>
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

}  // namespace lumbo::analysis
