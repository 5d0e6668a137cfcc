// A vector path with its own line style: the geometry behind the script
// class Path (rectangles, rounded rectangles, stroke outlines, appending,
// intersection with another path).
#pragma once

#include <agg_path_storage.h>
#include <agg_trans_affine.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "image/Stroke.hh"

namespace lumbo::canvas {

// The words of the script line style: caps "butt" 0, "square" 1, "round" 2;
// joins "miter" 0, "round" 2, "bevel" 3. Unknown words write "unmatched
// cap: " (or "unmatched join: ") and the word, and keep the value.
void setLineCap(LineStyle& style, const std::string& word);
void setLineJoin(LineStyle& style, const std::string& word);
// The dash list: the values in pairs; an odd count makes the last value the
// dash start (else the start is 0).
void setLineDash(LineStyle& style, std::vector<double> values);

class Path {
 public:
  Path() { style.miterLimit = 0; }

  agg::path_storage storage;
  LineStyle style;

  // A closed rectangle with the corners as given (not normalised).
  void rect(double x1, double y1, double x2, double y2);
  // A closed rounded rectangle; `radii`, when given, are the radii of the
  // corners (x1, y1), (x2, y1), (x2, y2) and (x1, y2) in this order.
  void roundedRect(double x1, double y1, double x2, double y2, double radius,
                   const std::optional<std::array<double, 3>>& more);
  // Replaces the path by its stroke outline in the path's line style; a
  // path or width that is not finite leaves the path as it is.
  void strokePath(double width);
  // Appends every vertex of this path to `target`.
  void addToPath(Path& target) const;
  // Replaces the path by its intersection with `other`. On failure
  // (coordinates that are not finite or too large for the clipper, or the
  // clipper's own error) the path keeps its vertices and the result is
  // false.
  bool clip(const Path& other, bool evenOdd);
  // Maps every vertex through the transform.
  void transform(const agg::trans_affine& matrix);
  // Appends end-of-polygon with the close flag after a vertex only.
  void close();
  bool isEmpty() const { return storage.total_vertices() == 0; }
  // Whether every vertex has finite coordinates (a transform may have made
  // them infinite or NaN). Such a path draws nothing.
  bool finite() const;
  // The last stored vertex, (0, 0) for an empty path.
  void getLast(double& x, double& y) const;
  // min x, min y, max x, max y of the flattened path; zeros when empty.
  std::array<double, 4> bounds() const;
};

}  // namespace lumbo::canvas
