// The anti-aliased scanline rasterizer every vector drawing goes through
// (image drawing and the canvas). It is AGG's rasterizer with a guard in
// front of its cell generator:
//  - a segment with a coordinate beyond what the 1/256-pixel integer cells
//    can hold (or not finite) is refused with the line
//    "line <x1> <y1> <x2> <y2>" (in 1/256 pixel) on standard error; addPath
//    then drops the whole outline, because an outline with an edge missing
//    would flood the rest of its rows;
//  - a segment 16384 pixels wide or wider is handed on as halves, each
//    counted once (AGG 2.6's own split counts such a segment twice).
#pragma once

#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>

#include <cmath>
#include <cstdio>

namespace lumbo {

// Segments refused by the guard on this thread, ever; addPath compares it.
inline thread_local unsigned long refusedSegments = 0;

// AGG's cell store holds at most 1024 blocks of 4096 cells (its defaults)
// and drops the cells beyond them. It compares the blocks it ever
// allocated, not those in use, with that limit, so once it has allocated
// the last block it drops every cell of later outlines too, even after a
// reset: such a rasterizer draws nothing ever again. The guard sets this
// flag when a rasterizer on this thread came that far; whoever reuses a
// rasterizer replaces it then.
constexpr unsigned kCellsBeforeLastBlock = (1024 - 1) * 4096;
inline thread_local bool rasterizerWornOut = false;

class GuardedClip : public agg::rasterizer_sl_clip<agg::ras_conv_dbl> {
  typedef agg::rasterizer_sl_clip<agg::ras_conv_dbl> Base;

 public:
  // Largest magnitude of a cell coordinate (1/256 pixel).
  static constexpr double kLimit = double(0x3fffffff);
  // Widest segment (1/256 pixel) the cell generator takes in one piece.
  static constexpr long long kWidest = 16384LL << agg::poly_subpixel_shift;

  void move_to(double x, double y) {
    x1_ = x;
    y1_ = y;
    Base::move_to(x, y);
  }

  template <class Cells>
  void line_to(Cells& cells, double x2, double y2) {
    if (beyond(x1_) || beyond(y1_) || beyond(x2) || beyond(y2)) {
      const double s = agg::poly_subpixel_scale;
      std::fprintf(stderr, "%s %.0f %.0f %.0f %.0f\n", "line", x1_ * s, y1_ * s, x2 * s, y2 * s);
      ++refusedSegments;
      move_to(x2, y2);
      return;
    }
    Splitter<Cells> splitter{cells};
    Base::line_to(splitter, x2, y2);
    // The cell after these, stored when the cells are sorted, may take the
    // last block.
    if (cells.total_cells() >= kCellsBeforeLastBlock)
      rasterizerWornOut = true;
    x1_ = x2;
    y1_ = y2;
  }

 private:
  static bool beyond(double v) {
    return !std::isfinite(v) || std::fabs(v * agg::poly_subpixel_scale) > kLimit;
  }

  template <class Cells>
  struct Splitter {
    Cells& cells;
    void line(int x1, int y1, int x2, int y2) {
      const long long dx = (long long)x2 - x1;
      if (dx >= kWidest || dx <= -kWidest) {
        const int cx = int(((long long)x1 + x2) >> 1);
        const int cy = int(((long long)y1 + y2) >> 1);
        line(x1, y1, cx, cy);
        line(cx, cy, x2, y2);
        return;
      }
      cells.line(x1, y1, x2, y2);
    }
  };

  double x1_ = 0, y1_ = 0;
};

typedef agg::rasterizer_scanline_aa<GuardedClip> Rasterizer;

// Adds the vertex source; when the guard refused one of its segments the
// rasterizer is emptied (nothing of this outline, or of what came before
// it in the same rasterizer, is drawn). False then.
template <class VertexSource>
bool addPath(Rasterizer& rasterizer, VertexSource& source, unsigned pathId = 0) {
  const unsigned long before = refusedSegments;
  rasterizer.add_path(source, pathId);
  if (refusedSegments == before)
    return true;
  rasterizer.reset();
  return false;
}

}  // namespace lumbo
