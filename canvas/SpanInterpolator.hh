// The span interpolator of image paint and gradients: where the pixels of a
// span land in paint-image or gradient space, in 1/256 units.
//
// AGG's linear interpolator maps the span's two ends through the matrix,
// rounds them to int and steps between them in integers. A matrix that maps
// the surface far away (a translation by -2^31, a singular transform
// inverted to infinities) overflows those ints and every sum after them.
// This one steps exactly as AGG's while both ends lie within
// +-kSpanCoordinateLimit; otherwise it maps each pixel on its own in double
// and keeps it within that limit, far outside any paint image and beyond
// where gradients repeat, so the image's background or the gradient's
// colour at that distance is painted there.
#pragma once

#include <agg_basics.h>
#include <agg_dda_line.h>
#include <agg_trans_affine.h>

namespace lumbo::canvas {

// Half of int's range: the difference of two ends fits, and so do the
// filters' offsets of a few pixels.
constexpr int kSpanCoordinateLimit = (1 << 30) - 1;

class SpanInterpolator {
 public:
  typedef agg::trans_affine trans_type;
  enum subpixel_scale_e { subpixel_shift = 8, subpixel_scale = 1 << subpixel_shift };

  explicit SpanInterpolator(const agg::trans_affine& matrix) : matrix_(matrix) {}

  void begin(double x, double y, unsigned len) {
    double x1 = x, y1 = y, x2 = x + len, y2 = y;
    matrix_.transform(&x1, &y1);
    matrix_.transform(&x2, &y2);
    x1 *= subpixel_scale, y1 *= subpixel_scale, x2 *= subpixel_scale, y2 *= subpixel_scale;
    stepping_ = within(x1) && within(y1) && within(x2) && within(y2);
    if (stepping_) {
      x_ = agg::dda2_line_interpolator(agg::iround(x1), agg::iround(x2), int(len));
      y_ = agg::dda2_line_interpolator(agg::iround(y1), agg::iround(y2), int(len));
    } else {
      startX_ = x;
      startY_ = y;
      pixel_ = 0;
    }
  }

  void operator++() {
    if (stepping_) {
      ++x_;
      ++y_;
    } else {
      ++pixel_;
    }
  }

  void coordinates(int* x, int* y) const {
    if (stepping_) {
      *x = x_.y();
      *y = y_.y();
      return;
    }
    double tx = startX_ + pixel_, ty = startY_;
    matrix_.transform(&tx, &ty);
    *x = limited(tx * subpixel_scale);
    *y = limited(ty * subpixel_scale);
  }

 private:
  static bool within(double v) { return v >= -kSpanCoordinateLimit && v <= kSpanCoordinateLimit; }
  // NaN counts as far to the left.
  static int limited(double v) {
    if (!(v >= -kSpanCoordinateLimit))
      return -kSpanCoordinateLimit;
    return v > kSpanCoordinateLimit ? kSpanCoordinateLimit : agg::iround(v);
  }

  const agg::trans_affine& matrix_;
  bool stepping_ = true;
  agg::dda2_line_interpolator x_, y_;
  double startX_ = 0, startY_ = 0;
  unsigned pixel_ = 0;
};

}  // namespace lumbo::canvas
