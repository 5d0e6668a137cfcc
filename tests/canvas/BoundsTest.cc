// Geometry at the edge of what numbers hold: curves, arcs and dashes keep a
// bounded number of points (and change nothing for ordinary sizes), image
// paint and gradients placed far away stay within int, views and clips far
// outside are empty.
#include <gtest/gtest.h>

#include <agg_conv_curve.h>
#include <agg_rounded_rect.h>
#include <agg_span_interpolator_linear.h>

#include <cmath>
#include <vector>

#include "canvas/ClipperLibrary.hh"
#include "canvas/Curves.hh"
#include "canvas/Gradient.hh"
#include "canvas/SpanInterpolator.hh"
#include "tests/canvas/CanvasTestSupport.hh"

namespace lumbo::canvas::test {
namespace {

// The vertices of a vertex source, with their commands.
template <class Source>
std::vector<double> vertices(Source& source) {
  std::vector<double> out;
  source.rewind(0);
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
    out.push_back(cmd);
    out.push_back(x);
    out.push_back(y);
  }
  return out;
}

struct Lcg {
  unsigned long s;
  double next() {
    s = (s * 1103515245 + 12345) & 0x7FFFFFFF;
    return double(s) / 0x7FFFFFFF;
  }
};

TEST(CanvasBounds, OrdinaryCurvesFlattenAsAggFlattensThem) {
  // Curves up to the plain span, loops and cusps among them.
  Lcg r{3};
  for (double size : {1.0, 300.0, 5000.0, kPlainCurveSpan}) {
    agg::path_storage storage;
    for (int i = 0; i < 200; ++i) {
      storage.move_to(r.next() * size, r.next() * size);
      storage.curve4(r.next() * size, r.next() * size, r.next() * size, r.next() * size,
                     r.next() * size, r.next() * size);
      storage.curve3(r.next() * size, r.next() * size, r.next() * size, r.next() * size);
    }
    agg::conv_curve<agg::path_storage> agg(storage);
    FlatCurves<agg::path_storage> ours(storage);
    EXPECT_EQ(vertices(ours), vertices(agg)) << size;
  }
}

TEST(CanvasBounds, HugeAndBrokenCurvesStayBounded) {
  const double big = 1e308, inf = INFINITY, nan = NAN;
  struct Case {
    double p[8];
    bool chord;
  } cases[] = {
      {{0, 0, big, 0, big, big, 0, big}, false},
      {{-big, -big, big, big, -big, big, big, -big}, false},  // spread overflows
      {{0, 0, 1e9, 0, 1e9, 1e9, 0, 1e9}, false},
      {{0, 0, 0, 3e7, 3e7, 0, 0, 0}, false},  // a cusp
      {{0, 0, nan, 1, 2, 3, 4, 5}, true},
      {{0, 0, 1, inf, 2, 3, 4, 5}, true},
      {{0, 0, 1, 2, 3, 4, -inf, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p[2]);
    agg::path_storage storage;
    storage.move_to(c.p[0], c.p[1]);
    storage.curve4(c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7]);
    FlatCurves<agg::path_storage> curves(storage);
    const std::vector<double> v = vertices(curves);
    const size_t points = v.size() / 3;
    if (c.chord) {
      ASSERT_EQ(points, 2u);
    } else {
      EXPECT_GT(points, 10u);
      EXPECT_LT(points, 20000u);
    }
    // Every curve ends at its end point (to rounding of the scaled span).
    if (std::isfinite(c.p[6]))
      EXPECT_NEAR(v[v.size() - 2], c.p[6], std::fabs(c.p[6]) * 1e-12);
    else
      EXPECT_EQ(v[v.size() - 2], c.p[6]);
    for (size_t i = 0; !c.chord && i < v.size(); ++i)
      EXPECT_TRUE(std::isfinite(v[i]));
  }
}

// The points a stroke or rounded rectangle makes.
size_t strokePoints(double width, int cap, int join) {
  Path path;
  path.storage.move_to(0, 0);
  path.storage.line_to(100, 0);
  path.storage.line_to(100, 100);
  path.style.cap = cap;
  path.style.join = join;
  path.strokePath(width);
  return path.storage.total_vertices();
}

TEST(CanvasBounds, ArcsAndDashesAreBounded) {
  // Ordinary widths keep AGG's arcs: more points for wider strokes.
  EXPECT_LT(strokePoints(2, 2, 2), strokePoints(200, 2, 2));
  for (double width : {std::ldexp(1.0, 22), std::ldexp(1.0, 53), 1e308}) {
    SCOPED_TRACE(width);
    const size_t points = strokePoints(width, 2, 2);
    EXPECT_GT(points, 1000u);
    EXPECT_LT(points, 4 * 6500u);
  }
  for (double radius : {std::ldexp(1.0, 53), 1e308}) {
    Path rounded;
    rounded.roundedRect(0, 0, 2, 1, radius, std::nullopt);
    EXPECT_LT(rounded.storage.total_vertices(), 4 * 6500u);
    EXPECT_GT(rounded.storage.total_vertices(), 8u);
  }
  // Radii are kept as given for ordinary sizes: a radius of 1e4 makes the
  // same corners with and without the bound.
  Path plain, bounded;
  bounded.roundedRect(0, 0, 100, 50, 1e4, std::nullopt);
  agg::rounded_rect shape(0, 0, 100, 50, 1e4);
  shape.approximation_scale(1.0);
  plain.storage.concat_path(shape);
  EXPECT_EQ(vertices(bounded.storage), vertices(plain.storage));

  // A pattern of 1 along 1e150 strokes solid: one outline of four corners
  // and its end. Along 100 it makes 50 dashes.
  auto dashed = [](double length) {
    Path path;
    path.storage.move_to(0, 0);
    path.storage.line_to(length, 0);
    setLineDash(path.style, {1, 1});
    path.strokePath(2);
    return path.storage.total_vertices();
  };
  EXPECT_EQ(dashed(1e150), 5u);
  EXPECT_EQ(dashed(100), 50 * 5u);
}

TEST(CanvasBounds, SpanInterpolatorStepsAsAggWithinRange) {
  const agg::trans_affine matrices[] = {
      agg::trans_affine(), agg::trans_affine(0.37, 0.2, -0.1, 1.9, 13.5, -7.25),
      agg::trans_affine_scaling(1e3) * agg::trans_affine_translation(-1e5, 3e5)};
  for (const agg::trans_affine& m : matrices) {
    agg::trans_affine copy = m;
    agg::span_interpolator_linear<> agg(copy);
    SpanInterpolator ours(m);
    for (int y = 0; y < 50; y += 7) {
      agg.begin(3.5, y + 0.5, 200);
      ours.begin(3.5, y + 0.5, 200);
      for (int i = 0; i < 200; ++i, ++agg, ++ours) {
        int ax, ay, ox, oy;
        agg.coordinates(&ax, &ay);
        ours.coordinates(&ox, &oy);
        ASSERT_EQ(ox, ax);
        ASSERT_EQ(oy, ay);
      }
    }
  }
}

TEST(CanvasBounds, SpanInterpolatorKeepsFarPixelsWithinInt) {
  const agg::trans_affine far = agg::trans_affine_translation(std::ldexp(1.0, 31), -2);
  SpanInterpolator span(far);
  span.begin(0.5, 0.5, 100);
  int x, y;
  for (int i = 0; i < 100; ++i, ++span) {
    span.coordinates(&x, &y);
    EXPECT_EQ(x, kSpanCoordinateLimit);
    EXPECT_EQ(y, -384);  // -1.5 in 1/256 units
  }
  // A span crossing the limit: exact until it, held at it after.
  const agg::trans_affine wide = agg::trans_affine_scaling(1e6, 1);
  SpanInterpolator crossing(wide);
  crossing.begin(0, 0, 10);
  for (int i = 0; i < 10; ++i, ++crossing) {
    crossing.coordinates(&x, &y);
    EXPECT_EQ(x, std::min<long long>(i * 256000000LL, kSpanCoordinateLimit));
  }
  agg::trans_affine broken(NAN, 0, 0, INFINITY, 0, 0);
  SpanInterpolator nan(broken);
  nan.begin(0.5, 0.5, 4);
  nan.coordinates(&x, &y);
  EXPECT_EQ(x, -kSpanCoordinateLimit);
  EXPECT_EQ(y, kSpanCoordinateLimit);
}

TEST(CanvasBounds, GradientShapesHoldFarFromTheirOrigin) {
  // 1/16 units: 5000 pixels out, where int squares and products overflow.
  const int d = 4096, x = 5000 * 16, y = -4000 * 16;
  auto reflect = [&](long long v) {
    v %= 2 * d;
    if (v < 0)
      v += 2 * d;
    return int(v >= d ? 2 * d - v : v);
  };
  const long long radial = (long long)std::floor(std::sqrt(double(x) * x + double(y) * y));
  EXPECT_EQ(gradientShapeByName("radial")->calculate(x, y, d), reflect(radial));
  EXPECT_EQ(gradientShapeByName("xy")->calculate(x, y, d), reflect((long long)x * -y / d));
  EXPECT_EQ(gradientShapeByName("sqrt")->calculate(x, y, d),
            reflect((long long)std::floor(std::sqrt(double(x) * -y))));
  EXPECT_EQ(gradientShapeByName("diamond")->calculate(x, y, d), reflect(x));
  // At the interpolator's limit.
  const int edge = kSpanCoordinateLimit >> 4;
  for (const char* name : {"x", "y", "xy", "diamond", "conic", "radial", "sqrt"}) {
    const int v = gradientShapeByName(name)->calculate(edge, -edge, d);
    EXPECT_GE(v, 0) << name;
    EXPECT_LE(v, d) << name;
  }
}

TEST(CanvasBounds, FarViewsAndClipsAreEmpty) {
  auto surface = makeSurface(64, 48);
  surface->setClip(-1e10, -1e10, 2e10, 2e10);
  EXPECT_EQ(surface->getClip(), (std::array<double, 4>{0, 0, 64, 48}));
  surface->setClip(1e10, 0, 5, 5);
  EXPECT_TRUE(surface->clip.empty());
  EXPECT_EQ(surface->getClip()[2], 0);  // not 64 - 2^30
  // Views of views, each 2^30 - 1 pixels further: the offsets add up to
  // 2^32 - 4, which must not wrap around to -4 and draw into the window.
  surface->setClip(0, 0, 64, 48);
  const std::vector<uint8_t> before = surfaceBytes(*surface);
  std::shared_ptr<PixelSource> pixels = surface->pixels;
  for (int i = 0; i < 4; ++i)
    pixels = std::make_shared<ViewPixels>(pixels, INT32_MAX / 2, 0);
  Surface view(pixels, 10, 10, 1.0);
  view.a = 1;
  Path all;
  all.rect(-1e6, -1e6, 1e6, 1e6);
  view.fillPath(all, 0, false);
  EXPECT_EQ(surfaceBytes(*surface), before);
}

// Clipper's own refusal (a coordinate beyond its range, which Path::clip
// never hands it) comes back as a failure.
TEST(CanvasBounds, ClipperRefusalIsAFailure) {
  const ClipperLib::cInt huge = ClipperLib::cInt(1) << 62;
  const ClipperLib::Paths square = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};
  const ClipperLib::Paths beyond = {{{0, 0}, {huge, 0}, {huge, huge}}};
  ClipperLib::Paths result;
  EXPECT_FALSE(clipperIntersection(square, beyond, ClipperLib::pftNonZero, result));
  EXPECT_TRUE(clipperIntersection(square, square, ClipperLib::pftNonZero, result));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].size(), 4u);
}

}  // namespace
}  // namespace lumbo::canvas::test
