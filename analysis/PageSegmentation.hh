// Recursive X/Y cut of a page's foreground into blocks: rows of ink
// separated by wide enough blank bands, each cut into columns the same way,
// and so on until nothing splits.
#pragma once

#include <vector>

#include "image/ContourUtility.hh"

namespace lumbo {
namespace analysis {

class Segment {
 public:
  int x, y, width, height;
  Segment* parent;                 // null for the page itself
  std::vector<Segment*> children;  // owned

  Segment(int x, int y, int width, int height, Segment* parent);
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Splits this segment (rows or columns) and cuts every child the other
  // way.
  void cut(const FGMatrix& mask, unsigned minColumnGap, unsigned minRowGap, bool rows,
           double fraction);
  // Adds a child per block of ink lines between blank bands of at least
  // minGap lines; a line is ink when more than `fraction` of its cells are
  // foreground. True when children were made.
  bool split(const FGMatrix& mask, unsigned minGap, bool rows, double fraction);
  // Foreground cells of each row (or column) inside the segment.
  std::vector<unsigned> profile(const FGMatrix& mask, bool rows) const;
  // A child covering the lines [from, to) of this segment.
  void addChild(int from, int to, bool rows);
};

// The page as a root segment (owned by the caller), cut starting with rows.
Segment* segmentPage(const FGMatrix& mask, unsigned minColumnGap, unsigned minRowGap,
                     double fraction);

}  // namespace analysis
}  // namespace lumbo
