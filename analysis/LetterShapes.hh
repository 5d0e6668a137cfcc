// The shapes of letters, read against the known shapes of Latin, Cyrillic
// and Greek print: which way up a line's letters stand, and how well they
// look like print in those alphabets at all.
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace lumbo::analysis {

// A letter's ink on a grid of its line: the rows span the line's band (the
// x-height) and three quarters of it above and below, so that ascenders,
// descenders and the band's edges fall on the same rows in every letter;
// the columns span the letter's own width. Each cell holds the part of it
// the letter's pixels cover, 0 to 1. Turning a line over turns the grid of
// each letter over exactly: cell i becomes cell kShapeCells - 1 - i.
constexpr int kShapeRows = 16, kShapeColumns = 12, kShapeCells = kShapeRows * kShapeColumns;
using LetterShape = std::array<float, kShapeCells>;

// Adds the pixels to the grid of a letter `width` pixels wide from column
// `left`, on a line whose band runs from row `bandTop` for `bandHeight`
// rows; each pixel is given as its column and its row, the row already
// levelled along the line. A pixel spreads over the cells it overlaps.
class LetterGrid {
 public:
  LetterGrid(double left, double width, double bandTop, double bandHeight);
  void add(double x, double y);
  const LetterShape& shape() const { return shape_; }

 private:
  LetterShape shape_{};
  double left_, columnsPerPixel_, top_, rowsPerPixel_;
};

// How a page's letters vote: those whose nearest known shape of print is
// upright, those whose nearest is one turned over (by a clear margin either
// way), those nearer a shape of a script not read here (either way up)
// than any of print, of how many; and the median of how far each letter
// lies from its nearest shape of print, relative to its own ink: print in
// the alphabets the shapes were taken from lies near them, other scripts
// and hands farther off.
struct ShapeVotes {
  int upright = 0, inverted = 0, foreign = 0, letters = 0;
  double distance = HUGE_VAL;
};
ShapeVotes voteShapes(const std::vector<LetterShape>& letters);

// The known shapes, cell ink x 255: the centres of clusters of letters of
// upright real pages of print in the Latin, Cyrillic and Greek alphabets,
// and of pages in Hebrew, Arabic, CJK, Devanagari and other scripts,
// written by tools/make-letter-shapes.py.
extern const int kKnownShapeCount, kForeignShapeCount;
extern const unsigned char kKnownShapes[][kShapeCells];
extern const unsigned char kForeignShapes[][kShapeCells];

}  // namespace lumbo::analysis
