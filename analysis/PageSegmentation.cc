// Recursive X/Y cut of a page into blocks.
#include "analysis/PageSegmentation.hh"

#include <algorithm>
#include <memory>

namespace lumbo {
namespace analysis {

Segment::Segment(int x_, int y_, int width_, int height_, Segment* parent_)
    : x(x_), y(y_), width(width_), height(height_), parent(parent_) {}

Segment::~Segment() {
  for (Segment* child : children)
    delete child;
}

std::vector<unsigned> Segment::profile(const FGMatrix& mask, bool rows) const {
  // The segment clipped to the mask, so a segment made by hand cannot read
  // outside it.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min<long long>((long long)x + width, mask.width);
  const int y1 = std::min<long long>((long long)y + height, mask.height);
  std::vector<unsigned> counts(size_t(std::max(rows ? height : width, 0)), 0);
  for (int i = x0; i < x1; ++i) {
    const bool* column = mask.columns[i];
    for (int j = y0; j < y1; ++j)
      if (column[j])
        ++counts[rows ? j - y : i - x];
  }
  return counts;
}

void Segment::addChild(int from, int to, bool rows) {
  std::unique_ptr<Segment> child(rows ? new Segment(x, y + from, width, to - from, this)
                                      : new Segment(x + from, y, to - from, height, this));
  children.push_back(child.get());
  child.release();
}

bool Segment::split(const FGMatrix& mask, unsigned minGap, bool rows, double fraction) {
  const std::vector<unsigned> counts = profile(mask, rows);
  const unsigned limit = unsigned(std::max(0.0, (rows ? width : height) * fraction));
  const int lines = int(counts.size());
  int n = 0;  // blank lines in the current run
  int d = 0;  // first line of the current block
  for (int i = 0; i < lines; ++i) {
    if (counts[i] > limit) {
      if (n == i || n >= int(minGap)) {
        if (n < i)
          addChild(d, i - n, rows);
        d = i;
      }
      n = 0;
    } else {
      ++n;
    }
  }
  if (d != 0)
    addChild(d, lines - n, rows);
  return !children.empty();
}

void Segment::cut(const FGMatrix& mask, unsigned minColumnGap, unsigned minRowGap, bool rows,
                  double fraction) {
  if (split(mask, rows ? minRowGap : minColumnGap, rows, fraction))
    for (Segment* child : children)
      child->cut(mask, minColumnGap, minRowGap, !rows, fraction);
}

Segment* segmentPage(const FGMatrix& mask, unsigned minColumnGap, unsigned minRowGap,
                     double fraction) {
  std::unique_ptr<Segment> root(new Segment(0, 0, int(mask.width), int(mask.height), nullptr));
  root->cut(mask, minColumnGap, minRowGap, true, fraction);
  return root.release();
}

}  // namespace analysis
}  // namespace lumbo
