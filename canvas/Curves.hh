// Curve flattening with a bounded number of points, for every curve the
// canvas turns into line segments (paths, strokes, glyph outlines, bounds,
// clipping).
//
// AGG subdivides a curve until each piece is within half a unit of it, down
// to 2^32 pieces: a curve with a NaN or infinite control point never passes
// the flatness test and takes that long, and a finite curve millions of
// units wide yields points by the million. Here:
//  - a curve whose control points are finite and lie within kPlainCurveSpan
//    units of each other is flattened by AGG as it is (a few thousand points
//    at most);
//  - a larger curve is flattened in coordinates scaled down to that span and
//    mapped back, so it is followed to within 2^-25 of its size and yields no
//    more points than a curve of that span;
//  - a curve with a control point that is not finite becomes its chord, the
//    straight segment from its start to its end point.
#pragma once

#include <agg_conv_curve.h>
#include <agg_curves.h>

#include <algorithm>
#include <cmath>

namespace lumbo::canvas {

constexpr double kPlainCurveSpan = 1 << 24;

// AGG's curve class `Curve` (agg::curve3 or agg::curve4) over N control
// points, with the bounds above.
template <class Curve, int N>
class BoundedCurve {
 public:
  void reset() {
    curve_.reset();
    mode_ = Mode::Plain;
  }

  void init(double x1, double y1, double x2, double y2, double x3, double y3) {
    static_assert(N == 3, "three control points");
    const double p[6] = {x1, y1, x2, y2, x3, y3};
    if (prepare(p))
      curve_.init(p[0], p[1], p[2], p[3], p[4], p[5]);
    else if (mode_ == Mode::Scaled)
      curve_.init(in(x1, 0), in(y1, 1), in(x2, 0), in(y2, 1), in(x3, 0), in(y3, 1));
  }

  void init(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
            double y4) {
    static_assert(N == 4, "four control points");
    const double p[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    if (prepare(p))
      curve_.init(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    else if (mode_ == Mode::Scaled)
      curve_.init(in(x1, 0), in(y1, 1), in(x2, 0), in(y2, 1), in(x3, 0), in(y3, 1), in(x4, 0),
                  in(y4, 1));
  }

  void rewind(unsigned id) {
    if (mode_ == Mode::Chord)
      chordStep_ = 0;
    else
      curve_.rewind(id);
  }

  unsigned vertex(double* x, double* y) {
    if (mode_ == Mode::Chord) {
      switch (chordStep_++) {
        case 0:
          *x = chord_[0], *y = chord_[1];
          return agg::path_cmd_move_to;
        case 1:
          *x = chord_[2], *y = chord_[3];
          return agg::path_cmd_line_to;
        default:
          chordStep_ = 2;
          return agg::path_cmd_stop;
      }
    }
    const unsigned cmd = curve_.vertex(x, y);
    if (mode_ == Mode::Scaled && agg::is_vertex(cmd)) {
      *x = centre_[0] + *x * unit_;
      *y = centre_[1] + *y * unit_;
    }
    return cmd;
  }

  void approximation_method(agg::curve_approximation_method_e v) { curve_.approximation_method(v); }
  agg::curve_approximation_method_e approximation_method() const {
    return curve_.approximation_method();
  }
  void approximation_scale(double s) { curve_.approximation_scale(s); }
  double approximation_scale() const { return curve_.approximation_scale(); }
  void angle_tolerance(double v) { curve_.angle_tolerance(v); }
  double angle_tolerance() const { return curve_.angle_tolerance(); }
  void cusp_limit(double v) { curve_.cusp_limit(v); }
  double cusp_limit() const { return curve_.cusp_limit(); }

 private:
  enum class Mode { Plain, Scaled, Chord };

  // Chooses the mode for the control points p (x, y pairs); true when AGG
  // takes them as they are.
  bool prepare(const double* p) {
    // The common case first, cheaply: p * 0 is 0 for finite values and NaN
    // otherwise, and the spreads of ordinary curves are small.
    double probe = 0, lx = p[0], hx = p[0], ly = p[1], hy = p[1];
    for (int i = 0; i < 2 * N; i += 2) {
      probe += p[i] * 0 + p[i + 1] * 0;
      lx = std::min(lx, p[i]), hx = std::max(hx, p[i]);
      ly = std::min(ly, p[i + 1]), hy = std::max(hy, p[i + 1]);
    }
    if (probe == 0 && hx - lx <= kPlainCurveSpan && hy - ly <= kPlainCurveSpan) {
      mode_ = Mode::Plain;
      return true;
    }
    double low[2] = {p[0], p[1]}, high[2] = {p[0], p[1]};
    for (int i = 0; i < 2 * N; ++i) {
      if (!std::isfinite(p[i])) {
        mode_ = Mode::Chord;
        chord_[0] = p[0], chord_[1] = p[1];
        chord_[2] = p[2 * N - 2], chord_[3] = p[2 * N - 1];
        chordStep_ = 0;
        return false;
      }
      low[i % 2] = std::min(low[i % 2], p[i]);
      high[i % 2] = std::max(high[i % 2], p[i]);
    }
    // Halves first: the spread of finite values may itself overflow.
    const double half = std::max(high[0] / 2 - low[0] / 2, high[1] / 2 - low[1] / 2);
    if (half <= kPlainCurveSpan / 2) {
      mode_ = Mode::Plain;
      return true;
    }
    mode_ = Mode::Scaled;
    centre_[0] = low[0] / 2 + high[0] / 2;
    centre_[1] = low[1] / 2 + high[1] / 2;
    unit_ = half / (kPlainCurveSpan / 2);
    return false;
  }

  // A coordinate (axis 0 x, 1 y) in the scaled span.
  double in(double v, int axis) const { return (v - centre_[axis]) / unit_; }

  Curve curve_;
  Mode mode_ = Mode::Plain;
  double centre_[2] = {0, 0}, unit_ = 1;
  double chord_[4] = {0, 0, 0, 0};
  int chordStep_ = 2;
};

typedef BoundedCurve<agg::curve3, 3> BoundedCurve3;
typedef BoundedCurve<agg::curve4, 4> BoundedCurve4;

// AGG's curve converter (curve3 and curve4 commands flattened into line
// segments) with the bounded curves.
template <class Source>
using FlatCurves = agg::conv_curve<Source, BoundedCurve3, BoundedCurve4>;

// Glyph outlines are font-sized (sizes stop at 10,000 pixels) and placed at
// finite positions: AGG flattens them as they are, which saves the bounds'
// checks on the many small curves of text.
template <class Source>
using GlyphCurves = agg::conv_curve<Source>;

}  // namespace lumbo::canvas
