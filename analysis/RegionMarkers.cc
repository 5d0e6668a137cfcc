// Region markers.
#include "analysis/RegionMarkers.hh"

#include <algorithm>
#include <cstdlib>

#include "image/ImagePath.hh"

namespace lumbo {
namespace analysis {

bool region::near(int x, int y) const {
  return x1 - 5 <= x && x <= x2 + 5 && y1 - 5 <= y && y <= y2 + 5;
}

void region::add(int x, int y) {
  if (x < x1)
    x1 = x;
  else if (x > x2)
    x2 = x;
  if (y < y1)
    y1 = y;
  else if (y > y2)
    y2 = y;
  ++count;
}

void addRegionPoint(regions& list, int x, int y) {
  for (region& r : list)
    if (r.near(x, y)) {
      r.add(x, y);
      return;
    }
  list.push_back({x, y, x, y, 1});
}

void mergeRegions(regions& list) {
  for (size_t p = 0; p < list.size();) {
    region& r = list[p];
    for (size_t o = p + 1; o < list.size();) {
      const region other = list[o];
      if (r.near(other.x1, other.y1) || r.near(other.x2, other.y2)) {
        r.add(other.x1, other.y1);
        r.add(other.x2, other.y2);
        r.count += other.count - 2;
        list.erase(list.begin() + long(o));
      } else {
        ++o;
      }
    }
    if (r.count <= 4)
      list.erase(list.begin() + long(p));
    else
      ++p;
  }
}

void drawRegionMarker(Image& image, int ax, int ay, int bx, int by) {
  const int cx = (ax + bx) / 2, cy = (ay + by) / 2;
  const int hx = std::max((bx - ax) / 2, 3), hy = std::max((by - ay) / 2, 3);
  ImagePath path;
  path.setLineWidth(0.75);
  path.setColor(0.5, 0.5, 0.5, 0.5);
  path.moveTo(cx, cy - hy);
  path.curveTo(cx - hx, cy - hy, cx - hx, cy + hy, cx, cy + hy);
  path.curveTo(cx + hx, cy + hy, cx + hx, cy - hy, cx, cy - hy);
  path.close();
  path.draw(image, 0);
}

bool markRegions(Image& image) {
  if (image.width <= 0 || image.height <= 0 || !image.pixelData())
    return false;
  // The central box follows the image at hand.
  const int lx = image.width / 10, ly = image.height / 10;
  const int cx = image.width / 2, cy = image.height / 2;
  regions channels[3];
  Image::iterator it = image.begin();
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x, ++it) {
      if (std::abs(x - cx) <= 7 || std::abs(y - cy) <= 7)
        continue;
      if (!(x <= cx - lx || x >= cx + lx || y <= cy - ly || y >= cy + ly))
        continue;
      double rgb[3];
      (*it).getRGB(rgb[0], rgb[1], rgb[2]);
      for (int c = 0; c < 3; ++c)
        if (rgb[c] < 0.185 || rgb[c] > 0.875)
          addRegionPoint(channels[c], x, y);
    }
  bool any = false;
  for (regions& list : channels) {
    mergeRegions(list);
    any = any || !list.empty();
  }
  if (!any)
    return false;
  for (const regions& list : channels)
    for (const region& r : list)
      drawRegionMarker(image, r.x1, r.y1, r.x2, r.y2);
  image.markModified();
  return true;
}

}  // namespace analysis
}  // namespace lumbo
