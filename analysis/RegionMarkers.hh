// Marks small areas of very dark or very bright pixels away from the image
// centre, per colour channel, with a translucent gray oval each.
#pragma once

#include <vector>

#include "image/Image.hh"

namespace lumbo {
namespace analysis {

struct region {
  int x1, y1, x2, y2;  // the box, inclusive
  int count;           // points added

  // Within 5 pixels of the box.
  bool near(int x, int y) const;
  // Grows the box to take the point in.
  void add(int x, int y);
};

using regions = std::vector<region>;

// Adds the point to the first region near it, else starts a region.
void addRegionPoint(regions& list, int x, int y);
// Folds regions touching a region's corners into it and drops the regions
// of four points or fewer.
void mergeRegions(regions& list);
// A translucent gray oval inscribed in the box of the two corners.
void drawRegionMarker(Image& image, int ax, int ay, int bx, int by);
// True when at least one region was marked.
bool markRegions(Image& image);

}  // namespace analysis
}  // namespace lumbo
