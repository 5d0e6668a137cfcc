#include "canvas/Path.hh"

#include <agg_rounded_rect.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "canvas/ClipperLibrary.hh"
#include "canvas/Curves.hh"

namespace lumbo::canvas {

namespace {

// Appends every vertex (with its command) of a vertex source.
template <class Source>
void appendVertices(agg::path_storage& target, Source& source) {
  source.rewind(0);
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = source.vertex(&x, &y)))
    target.vertices().add_vertex(x, y, cmd);
}

// Clipper works in integers: coordinates are scaled by 100 (1/100 unit).
constexpr double kClipScale = 100;

// Reads a vertex source into Clipper polygons. A move-to closes the polygon
// being built; a closing end-of-polygon repeats the start point. Polygons of
// fewer than three points are dropped (their points never reach the next
// polygon). False for coordinates Clipper cannot hold.
template <class Source>
bool readPolygons(Source& source, ClipperLib::Paths& out) {
  ClipperLib::Path polygon;
  ClipperLib::IntPoint start;
  auto finish = [&] {
    if (polygon.size() >= 3)
      out.push_back(std::move(polygon));
    polygon.clear();
  };
  // Clipper's own range, with room for its intermediate sums.
  const double limit = 1e15;
  source.rewind(0);
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
    if (agg::is_vertex(cmd)) {
      const double sx = x * kClipScale, sy = y * kClipScale;
      if (!(std::fabs(sx) <= limit && std::fabs(sy) <= limit))
        return false;
      // Half away from zero, as llround does.
      ClipperLib::IntPoint point(std::llround(sx), std::llround(sy));
      if (agg::is_move_to(cmd)) {
        finish();
        start = point;
      }
      polygon.push_back(point);
    } else if (agg::is_end_poly(cmd) && agg::is_closed(cmd) && !polygon.empty()) {
      polygon.push_back(start);
    }
  }
  finish();
  return true;
}

}  // namespace

void setLineCap(LineStyle& style, const std::string& word) {
  if (word == "butt")
    style.cap = 0;
  else if (word == "square")
    style.cap = 1;
  else if (word == "round")
    style.cap = 2;
  else
    std::cerr << "unmatched cap: " << word << std::endl;
}

void setLineJoin(LineStyle& style, const std::string& word) {
  if (word == "miter")
    style.join = 0;
  else if (word == "round")
    style.join = 2;
  else if (word == "bevel")
    style.join = 3;
  else
    std::cerr << "unmatched join: " << word << std::endl;
}

void setLineDash(LineStyle& style, std::vector<double> values) {
  style.dashStart = 0;
  if (values.size() % 2) {
    style.dashStart = values.back();
    values.pop_back();
  }
  style.dashes = std::move(values);
}

void Path::rect(double x1, double y1, double x2, double y2) {
  storage.move_to(x1, y1);
  storage.line_to(x2, y1);
  storage.line_to(x2, y2);
  storage.line_to(x1, y2);
  storage.end_poly(agg::path_flags_close);
}

void Path::roundedRect(double x1, double y1, double x2, double y2, double radius,
                       const std::optional<std::array<double, 3>>& more) {
  // AGG's arc adds its two radii: beyond a quarter of the largest double the
  // sum overflows, and the corner turns into a single point.
  auto limit = [](double r) {
    const double largest = std::numeric_limits<double>::max() / 4;
    return std::clamp(r, -largest, largest);
  };
  const double r4 = limit(radius);
  agg::rounded_rect shape(x1, y1, x2, y2, r4);
  double largest = std::fabs(r4);
  if (more) {
    // (x1, y1), (x2, y1), (x2, y2), (x1, y2)
    const double r1 = limit((*more)[1]), r2 = limit((*more)[2]), r3 = limit((*more)[0]);
    shape.radius(r1, r1, r2, r2, r3, r3, r4, r4);
    largest = std::max({largest, std::fabs(r1), std::fabs(r2), std::fabs(r3)});
  }
  // Radii are not reduced to fit, so the corners' points are bounded here.
  shape.approximation_scale(arcApproximationScale(largest));
  appendVertices(storage, shape);
}

void Path::strokePath(double width) {
  if (!finite() || !std::isfinite(width))
    return;
  agg::path_storage outline;
  FlatCurves<agg::path_storage> curves(storage);
  withStroke(curves, style, width, [&](auto& stroke) { appendVertices(outline, stroke); });
  storage.remove_all();
  storage.concat_path(outline);
}

void Path::addToPath(Path& target) const {
  agg::path_storage& self = const_cast<agg::path_storage&>(storage);
  // Appending a path to itself reads a copy.
  agg::path_storage copy;
  if (&target == this) {
    copy = storage;
    appendVertices(target.storage, copy);
    return;
  }
  appendVertices(target.storage, self);
}

bool Path::clip(const Path& other, bool evenOdd) {
  // The vertex sources rewind their storage; reading leaves both unchanged.
  agg::path_storage& a = const_cast<agg::path_storage&>(storage);
  agg::path_storage& b = const_cast<agg::path_storage&>(other.storage);
  FlatCurves<agg::path_storage> curvesA(a), curvesB(b);
  ClipperLib::Paths subject, clipping, result;
  if (!readPolygons(curvesA, subject) || !readPolygons(curvesB, clipping))
    return false;
  const ClipperLib::PolyFillType fill = evenOdd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
  if (!clipperIntersection(subject, clipping, fill, result))
    return false;
  // Built aside, swapped in whole.
  agg::path_storage clipped;
  for (const ClipperLib::Path& polygon : result) {
    if (polygon.empty())
      continue;
    clipped.move_to(polygon[0].X / kClipScale, polygon[0].Y / kClipScale);
    for (size_t i = 1; i < polygon.size(); ++i)
      clipped.line_to(polygon[i].X / kClipScale, polygon[i].Y / kClipScale);
    clipped.end_poly(agg::path_flags_close);
  }
  storage = clipped;
  return true;
}

bool Path::finite() const {
  const unsigned n = storage.total_vertices();
  for (unsigned i = 0; i < n; ++i) {
    double x, y;
    if (agg::is_vertex(storage.vertex(i, &x, &y)) && !(std::isfinite(x) && std::isfinite(y)))
      return false;
  }
  return true;
}

void Path::transform(const agg::trans_affine& matrix) {
  storage.transform_all_paths(matrix);
}

void Path::close() {
  const unsigned n = storage.total_vertices();
  double x, y;
  if (n && agg::is_vertex(storage.vertex(n - 1, &x, &y)))
    storage.close_polygon();
}

void Path::getLast(double& x, double& y) const {
  x = y = 0;
  if (storage.total_vertices())
    storage.last_vertex(&x, &y);
}

std::array<double, 4> Path::bounds() const {
  agg::path_storage& self = const_cast<agg::path_storage&>(storage);
  FlatCurves<agg::path_storage> curves(self);
  curves.rewind(0);
  std::array<double, 4> box{0, 0, 0, 0};
  bool first = true;
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = curves.vertex(&x, &y))) {
    if ((cmd & agg::path_cmd_mask) == agg::path_cmd_end_poly)
      continue;
    if (first) {
      box = {x, y, x, y};
      first = false;
    } else {
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
  }
  return box;
}

}  // namespace lumbo::canvas
