// The line style of strokes and the one stroke pipeline (curves flattened,
// dashed when a dash pattern is set, then outlined) shared by every drawing
// that strokes: image paths and the canvas.
#pragma once

#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>

#include <cmath>
#include <vector>

namespace lumbo {

struct LineStyle {
  int cap = 0;                 // 0 butt, 1 square, 2 round
  int join = 0;                // 0 miter, 2 round, 3 bevel
  double miterLimit = 4;       // AGG's own default
  double dashStart = 0;        // offset into the pattern where dashing begins
  std::vector<double> dashes;  // dash and gap lengths, taken in pairs

  // A pattern of at least one pair, every length finite and non-negative
  // and a positive total: anything else would never advance along the
  // path, so it strokes solid.
  bool dashed() const {
    const size_t pairs = dashes.size() / 2;
    double total = 0;
    for (size_t i = 0; i < pairs * 2; ++i) {
      if (!std::isfinite(dashes[i]) || dashes[i] < 0)
        return false;
      total += dashes[i];
    }
    return pairs > 0 && total > 0 && std::isfinite(dashStart);
  }
};

// AGG draws an arc of radius r (round joins and caps, rounded corners) with
// steps that shrink as 1 / sqrt(r * scale): a radius of 2^53 would take
// hundreds of millions of points. Arcs larger than kPlainArcRadius get a
// lower approximation scale, which keeps a full circle under about 6,500
// points; smaller ones keep AGG's scale of 1.
constexpr double kPlainArcRadius = 1 << 20;
inline double arcApproximationScale(double radius) {
  const double r = std::fabs(radius);
  return r > kPlainArcRadius ? kPlainArcRadius / r : 1.0;
}

// A dash pattern repeated more often than this along a path is drawn solid:
// dashing walks the path dash by dash, so a pattern of 1 along a path of
// 1e300 would never end.
constexpr double kMaxDashRepeats = 1 << 22;

// Copies the vertices of `source` into `flat` while its segments add up to
// no more than `limit`; false as soon as they are longer in all (`flat`
// then holds only a part). Dashing then reads the copy: the curves are
// flattened once, for measuring and stroking alike.
template <class Source>
bool copyWithin(Source& source, double limit, agg::path_storage& flat) {
  double length = 0, x0 = 0, y0 = 0, x, y;
  unsigned cmd;
  source.rewind(0);
  while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
    flat.vertices().add_vertex(x, y, cmd);
    if (!agg::is_vertex(cmd))
      continue;
    if (agg::is_line_to(cmd))
      length += std::hypot(x - x0, y - y0);
    // Not finite: the stroker drops such points, they add no dashes.
    if (length > limit)
      return false;
    x0 = x;
    y0 = y;
  }
  return true;
}

// Calls sink(outline) with the stroke outline of `source` as a vertex
// source; it lives for the call.
template <class Source, class Sink>
void withStroke(Source& source, const LineStyle& style, double width, Sink&& sink) {
  auto configure = [&](auto& stroke) {
    stroke.width(width);
    stroke.approximation_scale(arcApproximationScale(width / 2));
    stroke.line_cap(style.cap >= 0 && style.cap <= 2 ? agg::line_cap_e(style.cap) : agg::butt_cap);
    stroke.line_join(style.join >= 0 && style.join <= 3 ? agg::line_join_e(style.join)
                                                        : agg::miter_join);
    stroke.miter_limit(style.miterLimit);
  };
  double period = 0;
  for (size_t i = 0; i + 1 < style.dashes.size(); i += 2)
    period += style.dashes[i] + style.dashes[i + 1];
  agg::path_storage flat;
  if (style.dashed() && copyWithin(source, period * kMaxDashRepeats, flat)) {
    agg::conv_dash<agg::path_storage> dash(flat);
    for (size_t i = 0; i + 1 < style.dashes.size(); i += 2)
      dash.add_dash(style.dashes[i], style.dashes[i + 1]);
    // The start only matters modulo the pattern; AGG walks to it dash by
    // dash, so a huge start would take forever.
    if (style.dashStart != 0)
      dash.dash_start(std::fmod(style.dashStart, period));
    agg::conv_stroke<agg::conv_dash<agg::path_storage>> stroke(dash);
    configure(stroke);
    sink(stroke);
  } else {
    flat.free_all();
    agg::conv_stroke<Source> stroke(source);
    configure(stroke);
    sink(stroke);
  }
}

}  // namespace lumbo
