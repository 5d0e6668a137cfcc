// Compositing operations, gradient shapes and image paint against numpy
// transcriptions (canvas_oracle.py); the rasterizer guard; surfaces used in
// hostile ways.
#include <gtest/gtest.h>

#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>

#include <cmath>
#include <cstring>

#include "canvas/ImagePaint.hh"
#include "canvas/SurfacePixfmt.hh"
#include "tests/canvas/CanvasTestSupport.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo::canvas::test {
namespace {

using testsupport::capture;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the numpy oracle on the files in `dir`; "ok" when all agree.
std::string oracle(const char* kind, const TempDir& dir) {
  // The oracle's stderr is folded into the captured text, so a Python traceback or a mismatch
  // report shows up in the failing comparison with "ok\n" instead of being lost.
  const std::string script = std::string(LUMBO_CANVAS_TEST_DIR) + "/canvas_oracle.py";
  return capture(std::string(testsupport::kPython) + " " + script + " " + kind + " " + dir.path() +
                 " 2>&1");
}

// The bytes go out in element order with no header, so a file says nothing of its own shape. The
// oracle has to know the element type and the loop order that filled the vector.
template <typename T>
void writeRaw(const TempDir& dir, const char* name, const std::vector<T>& data) {
  writeFile(dir.file(name), data.data(), data.size() * sizeof(T));
}

// Runs the operations 0 to kCompOpCount - 1 on 6 sources over 147 destinations (7 alphas x 7
// levels x 3 greens) and lets the oracle recompute the results.
TEST(CanvasCompOps, AllOperationsMatchTheirFormulas) {
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  // Destinations: premultiplied pixels over a spread of alphas and levels.
  std::vector<uint8_t> dst;
  for (int a : {0, 1, 60, 128, 200, 254, 255})
    for (int f : {0, 30, 64, 128, 191, 230, 255})
      for (int g : {0, 100, 255}) {
        // Scaling by a / 255 keeps each colour channel at or below alpha, as premultiplied pixels
        // need. For a = 60, f = 128, g = 100 the pixel is {30, 23, 29, 60}, the divisions rounding
        // down.
        dst.insert(dst.end(), {uint8_t(a * f / 255), uint8_t(a * g / 255),
                               uint8_t(a * (255 - f) / 255), uint8_t(a)});
      }
  // Sources: straight colours.
  const std::vector<uint8_t> src = {0,  0,   0,   255, 255, 255, 255, 255, 200, 40,  90, 128,
                                    10, 250, 128, 60,  128, 128, 128, 0,   77,  180, 33, 240};
  std::vector<uint8_t> out;
  // The nesting is the layout of out.raw: operation outermost, then source, then destination, so a
  // result's byte offset is ((op * 6 + s) * 147 + d) * 4 with s and d counted in pixels.
  // Reordering the loops, or adding colours, changes what the oracle reads.
  for (int op = 0; op < kCompOpCount; ++op)
    for (size_t s = 0; s < src.size(); s += 4)
      for (size_t d = 0; d < dst.size(); d += 4) {
        // composePixel works in place, so each case starts from its own copy and dst stays as it
        // is written to dst.raw.
        uint8_t p[4] = {dst[d], dst[d + 1], dst[d + 2], dst[d + 3]};
        composePixel(op, p, agg::rgba8(src[s], src[s + 1], src[s + 2], src[s + 3]), 255);
        out.insert(out.end(), p, p + 4);
      }
  TempDir dir;
  writeRaw(dir, "dst.raw", dst);
  writeRaw(dir, "src.raw", src);
  writeRaw(dir, "out.raw", out);
  EXPECT_EQ(oracle("compops", dir), "ok\n");
}

// The "src-over" span blend (four pixels at a time) gives the bytes of the
// pixel blend, for every cover, colour alpha and a spread of pixels; spans
// of every length up to a few registers, so the tail is covered too.
TEST(CanvasCompOps, SpanBlendEqualsThePixelBlend) {
  const PlainBlend blend;
  // 97 is odd and so shares no factor with 256: the 256 entries are the covers 0 to 255, once
  // each, in scattered order. Neighbouring pixels of one four-pixel step thus get unlike covers,
  // for example 0, 97, 194, 35.
  std::vector<uint8_t> covers(256);
  for (int i = 0; i < 256; ++i)
    covers[size_t(i)] = uint8_t((i * 97) % 256);
  for (int alpha : {0, 1, 77, 128, 254, 255})
    for (const agg::rgba8& colour : {agg::rgba8(0, 0, 0, alpha), agg::rgba8(255, 128, 3, alpha),
                                     agg::rgba8(17, 240, 99, alpha)})
      for (unsigned len : {256u, 1u, 3u, 4u, 5u, 11u}) {
        std::vector<uint8_t> spanned(256 * 4), pixelwise;
        // This pattern repeats after 256 bytes, that is 64 pixels, while the covers there have
        // moved on by 64. Each pixel value is therefore blended under four different covers in the
        // 256-pixel span.
        for (size_t i = 0; i < spanned.size(); ++i)
          spanned[i] = uint8_t((i * 131 + 7) % 256);
        pixelwise = spanned;
        blend.span(spanned.data(), colour, covers.data(), len);
        for (unsigned i = 0; i < len; ++i)
          blend(pixelwise.data() + 4 * i, colour, covers[i]);
        // The whole 256-pixel buffers are compared, not just the first len pixels, so a short span
        // that writes past its end fails as well.
        ASSERT_EQ(spanned, pixelwise) << "alpha " << alpha << ", " << len << " pixels";
      }
}

// The numbers are pinned because code selects operations by index as well as by name. The lookup
// is case-sensitive and gives -1 for an unknown name.
TEST(CanvasCompOps, NamesAndSurfaceWiring) {
  EXPECT_EQ(compOpByName("clear"), 0);
  EXPECT_EQ(compOpByName("minus"), 13);
  EXPECT_EQ(compOpByName("multiply"), 14);
  EXPECT_EQ(compOpByName("screen"), 15);
  EXPECT_EQ(compOpByName("invert-rgb"), 27);
  EXPECT_EQ(compOpByName("Screen"), -1);

  // A fill under "clear" erases what it covers; partial cover mixes.
  auto surface = makeSurface(20, 10, {200, 100, 50, 255});
  // Index 0 is "clear". The colour keeps its default alpha, yet the fully covered pixel below must
  // become 0 throughout, so only the cover decides how much is erased.
  surface->compOp = 0;
  Path p;
  p.rect(0, 0, 10, 10);
  // rect takes two corners, not a corner and a size: this one ends at x = 15.5. Pixel 15 is half
  // covered and keeps about 128 of its alpha of 255, while pixel 17 is not reached.
  p.rect(10, 0, 15.5, 10);
  surface->fillPath(p, 0, false);
  const PixelBuffer b = surface->pixels->pixels();
  EXPECT_EQ(std::vector<uint8_t>(b.at(3, 3), b.at(3, 3) + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_NEAR(b.at(15, 3)[3], 128, 1);
  EXPECT_EQ(b.at(17, 3)[3], 255);

  // Default "src-over" on opaque white with black at alpha 0.6.
  auto plain = makeSurface(4, 4);
  Path all;
  all.rect(0, 0, 4, 4);
  plain->fillPath(all, 0, false);
  const PixelBuffer pb = plain->pixels->pixels();
  // 0.6 x 255 gives an alpha of 153, and full cover, taken as 256 / 256, leaves it at 153. The
  // white channel then becomes (65280 - 39015) >> 8 = 102.
  const unsigned alpha = (153 * 256) >> 8;
  EXPECT_EQ(pb.at(1, 1)[0], (255 * 256 - 255 * alpha) >> 8);
  EXPECT_EQ(pb.at(1, 1)[3], 255);
}

TEST(CanvasGradients, SevenShapesMatchNumpy) {
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  const int w = 300, h = 260, cx = 140, cy = 120;
  // The gradient's colours are not a member of the surface: set once here, they serve the surfaces
  // of all seven shapes. Running from black to white makes the three colour channels show the
  // position along the gradient directly.
  setGradient({GradientStop{0, 0, 0, 1, true, 0}, GradientStop{1, 1, 1, 1, true, 1}}, nullptr);
  std::vector<uint8_t> out;
  for (const char* name : {"x", "y", "xy", "diamond", "conic", "radial", "sqrt"}) {
    auto surface = makeSurface(w, h, {0, 0, 0, 0});
    surface->gradient = gradientShapeByName(name);
    ASSERT_NE(surface->gradient, nullptr);
    Path all;
    all.rect(0, 0, w, h);
    // This matrix takes (140, 120) to (0, 0), the shapes' origin. As that point lies inside the
    // 300 x 260 surface, the shapes are sampled at negative as well as positive coordinates on
    // both axes.
    const agg::trans_affine space = agg::trans_affine_translation(-cx, -cy);
    surface->fillPathGradient(all, &space);
    const std::vector<uint8_t> bytes = surfaceBytes(*surface);
    // The seven images are joined without separators, 300 x 260 x 4 = 312000 bytes each, in the
    // order of the name list, which the oracle has to share.
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  TempDir dir;
  writeFile(dir.file("geometry.txt"), std::to_string(w) + " " + std::to_string(h) + " " +
                                          std::to_string(cx) + " " + std::to_string(cy));
  writeRaw(dir, "out.raw", out);
  EXPECT_EQ(oracle("gradients", dir), "ok\n");
}

TEST(CanvasGradients, StopsAreCheckedAndShared) {
  testing::internal::CaptureStderr();
  const std::string type = "spiral";
  const GradientShape& shape = setGradient(
      {GradientStop{0, 0, 0, 1, true, 0.2}, GradientStop{1, 1, 1, 1, true, 0.8}}, &type);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning: colorGradient() first offset != 0"), std::string::npos);
  EXPECT_NE(err.find("warning: colorGradient() last offset != 1"), std::string::npos);
  EXPECT_NE(err.find("warning: colorGradient() unknown gradient type \"spiral\""),
            std::string::npos);
  // An unknown type still yields a usable shape: the returned reference is the linear gradient
  // itself, hence the comparison of addresses.
  EXPECT_EQ(&shape, &linearGradient());

  // x = 128 takes the middle of the table; x = 300 reflects to 211.
  auto surface = makeSurface(320, 1, {0, 0, 0, 0});
  Path all;
  all.rect(0, 0, 320, 1);
  surface->fillPathGradient(all, nullptr);
  const PixelBuffer b = surface->pixels->pixels();
  // The stops at 0.2 and 0.8 lie symmetrically about 0.5, so the middle is half grey whether or
  // not the end offsets are moved to 0 and 1.
  EXPECT_NEAR(b.at(128, 0)[0], 128, 1);
  // Reflection mirrors the 256 entries about their end: 511 - 300 = 211.
  EXPECT_EQ(b.at(300, 0)[0], b.at(211, 0)[0]);

  // Offsets outside 0..1 in the middle stay inside the table.
  setGradient({GradientStop{0, 0, 0, 1, true, 0}, GradientStop{1, 0, 0, 1, true, 7},
               GradientStop{0, 1, 0, 1, true, -3}, GradientStop{1, 1, 1, 1, true, NAN}},
              nullptr);
}

TEST(CanvasImagePaint, TransformedPaintMatchesNumpyResample) {
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  const int pw = 40, ph = 30, w = 110, hgt = 90;
  Image paint = testsupport::makeImage(pw, ph, 3, 8);
  std::vector<uint8_t> paintBytes;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      // The channels are linear ramps that never wrap in a byte: red runs from 10 to 224, green
      // from 200 down to 113, blue from 100 to 168. Each depends on the position, so a shifted or
      // mirrored sample changes the colour.
      const uint8_t rgb[3] = {uint8_t(4 * x + 2 * y + 10), uint8_t(200 - 3 * y),
                              uint8_t(100 + x + y)};
      // Rows in the image are stride() bytes apart, whereas paintBytes collects them packed, so
      // that paint.raw is simply 40 x 30 x 3 bytes.
      std::memcpy(paint.pixelData() + y * paint.stride() + 3 * x, rgb, 3);
      paintBytes.insert(paintBytes.end(), rgb, rgb + 3);
    }
  auto surface = makeSurface(w, hgt, {30, 60, 90, 255});
  {
    const PixelBuffer b = surface->pixels->pixels();
    // Red varies from pixel to pixel (wrapping at 256), so a background pixel that was moved or
    // repainted differs from before.raw.
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x)
        b.at(x, y)[0] = uint8_t(x * 7 + y);
  }
  const std::vector<uint8_t> before = surfaceBytes(*surface);
  // AGG applies the left factor first: scale, then rotate, then move. The paint point (3, 3) goes
  // to (5.1, 5.1), then to about (3.37, 6.38), and lands at about (23.37, 11.38).
  agg::trans_affine placement = agg::trans_affine_scaling(1.7) * agg::trans_affine_rotation(0.3) *
                                agg::trans_affine_translation(20, 5);
  Path path;
  path.rect(3, 3, 37, 27);
  // The path is written in paint coordinates, 3 pixels inside the paint's border, and has to go
  // through the same placement as the paint. Otherwise it would cover another part of the surface
  // than the area meant to be sampled.
  path.transform(placement);
  surface->fillPathImage(path, paint, 1.0, &placement, true);
  const agg::trans_affine m = ~placement;  // device -> paint

  std::vector<uint8_t> inside, touched;
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels are judged at their centres, hence the added half, taken back into paint
      // coordinates where the path is an upright rectangle.
      double u = x + 0.5, v = y + 0.5;
      m.transform(&u, &v);
      // The bounds lie 1.5 paint units within the path's edges (3 + 1.5 = 4.5, 37 - 1.5 = 35.5),
      // which is 2.55 device pixels at scale 1.7. Pixels marked here are fully covered.
      inside.push_back(u > 4.5 && u < 35.5 && v > 4.5 && v < 25.5);
      // The same margin outwards: a pixel left unmarked is too far from the path to have any
      // cover. Pixels touched but not inside form the band that holds the antialiased edge.
      touched.push_back(u > 1.5 && u < 38.5 && v > 1.5 && v < 28.5);
    }
  TempDir dir;
  char geometry[256];
  // 17 significant digits bring a double back exactly, so the oracle resamples with the very same
  // matrix. The order is sx, shy, shx, sy, tx, ty.
  std::snprintf(geometry, sizeof geometry, "%d %d %d %d %.17g %.17g %.17g %.17g %.17g %.17g", pw,
                ph, w, hgt, m.sx, m.shy, m.shx, m.sy, m.tx, m.ty);
  writeFile(dir.file("geometry.txt"), geometry);
  writeRaw(dir, "paint.raw", paintBytes);
  writeRaw(dir, "before.raw", before);
  writeRaw(dir, "after.raw", surfaceBytes(*surface));
  writeRaw(dir, "inside.raw", inside);
  writeRaw(dir, "touched.raw", touched);
  EXPECT_EQ(oracle("image", dir), "ok\n");
}

// One pixel of a paint image of the given layout painted one to one.
std::array<uint8_t, 4> paintOne(Image& paint, int x, double opacity = 1.0,
                                std::array<uint8_t, 4> under = {255, 255, 255, 255}) {
  // The surface is two pixels wider than the paint, so x = width and x = width + 1 read what is
  // painted beyond the image. Larger x would lie outside the surface.
  auto surface = makeSurface(paint.width + 2, 1, under);
  Path all;
  all.rect(0, 0, paint.width + 2, 1);
  surface->fillPathImage(all, paint, opacity, nullptr, true);
  const uint8_t* p = surface->pixels->pixels().at(x, 0);
  return {p[0], p[1], p[2], p[3]};
}

TEST(CanvasImagePaint, SourceLayoutsAndOpacity) {
  // 2-bit gray: 0, 85, 170, 255; beyond the image: opaque white.
  Image gray2 = testsupport::makeImage(4, 1, 1, 2, {0x1b});
  EXPECT_EQ(paintOne(gray2, 0)[0], 0);
  EXPECT_EQ(paintOne(gray2, 1)[0], 85);
  EXPECT_EQ(paintOne(gray2, 2)[0], 170);
  EXPECT_EQ(paintOne(gray2, 3)[0], 255);
  EXPECT_EQ(paintOne(gray2, 5, 1.0, {0, 0, 0, 255})[0], 255);
  Image gray1 = testsupport::makeImage(2, 1, 1, 1, {0x40});
  EXPECT_EQ(paintOne(gray1, 0)[0], 0);
  EXPECT_EQ(paintOne(gray1, 1)[0], 255);
  // 16-bit gray through the high byte.
  Image gray16 = testsupport::makeImage(2, 1, 1, 16, testsupport::words({0x8012, 0x1234}));
  EXPECT_EQ(paintOne(gray16, 0)[0], 0x80);
  EXPECT_EQ(paintOne(gray16, 1)[0], 0x12);
  // 16-bit RGBA paints opaque.
  Image rgba16 = testsupport::makeImage(1, 1, 4, 16, testsupport::words({0xff00, 0, 0, 0}));
  EXPECT_EQ(paintOne(rgba16, 0, 1.0, {0, 0, 255, 255}), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // RGBA 8: outside the image the surface shows through.
  Image rgba = testsupport::makeImage(1, 1, 4, 8, {10, 20, 30, 255});
  EXPECT_EQ(paintOne(rgba, 0), (std::array<uint8_t, 4>{10, 20, 30, 255}));
  EXPECT_EQ(paintOne(rgba, 2, 1.0, {1, 2, 3, 255}), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  // Opacity 0.5 is alpha 127; opacities outside 0..1 are clamped.
  const unsigned alpha = (127 * 256) >> 8;
  // 0.5 x 255 = 127.5 is cut to 127, and (65280 - 245 x 127) >> 8 = 133.
  EXPECT_EQ(paintOne(rgba, 0, 0.5)[0], (255 * 256 + (10 - 255) * int(alpha)) >> 8);
  EXPECT_EQ(paintOne(rgba, 0, 7.0), paintOne(rgba, 0, 1.0));
  EXPECT_EQ(paintOne(rgba, 0, -3.0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  // NaN counts as opacity 0: the white underneath stays.
  EXPECT_EQ(paintOne(rgba, 0, NAN), (std::array<uint8_t, 4>{255, 255, 255, 255}));

  // A paint image without pixels: the message, nothing drawn.
  Image none;
  testing::internal::CaptureStderr();
  EXPECT_EQ(paintOne(none, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("render_solid_image: no image data!"),
            std::string::npos);
}

TEST(CanvasImagePaint, IntoAnImage) {
  Image target = testsupport::makeImage(6, 4, 3, 8, std::vector<uint8_t>(72, 9));
  Image paint = testsupport::makeImage(2, 2, 1, 8, {50, 100, 150, 200});
  Path p;
  // The path is wider than the 2 x 2 paint and lower than the 6 x 4 target, so one fill shows
  // painted pixels, the white beyond the paint and the untouched rows below.
  p.rect(0, 0, 4, 2);
  fillPathImage(target, p, agg::trans_affine(), paint, agg::trans_affine(), true, 1.0);
  EXPECT_EQ(testsupport::sampleAt(target, 0, 0), 50u);
  EXPECT_EQ(testsupport::sampleAt(target, 1, 1), 200u);
  EXPECT_EQ(testsupport::sampleAt(target, 3, 0), 255u);  // beyond the gray paint: white
  EXPECT_EQ(testsupport::sampleAt(target, 0, 3), 9u);    // outside the path
  EXPECT_TRUE(target.modified);
}

// Fills the polygon through the canvas and through AGG's own rasterizer.
std::vector<uint8_t> fillWith(bool guarded, const std::vector<std::pair<double, double>>& points,
                              int width) {
  auto surface = makeSurface(width, 6, {0, 0, 0, 255});
  // Opaque white on opaque black makes the colour bytes a direct reading of the cover, so a wrong
  // cover shows as a wrong level.
  surface->r = surface->g = surface->b = surface->a = 1;
  Path p;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0)
      p.storage.move_to(points[i].first, points[i].second);
    else
      p.storage.line_to(points[i].first, points[i].second);
  }
  p.storage.close_polygon();
  if (guarded) {
    surface->fillPath(p, 0, false);
  } else {
    agg::rasterizer_scanline_aa<> rasterizer;
    rasterizer.add_path(p.storage);
    typedef SurfacePixfmt<PlainBlend> Pixfmt;
    Pixfmt pixfmt(surface->pixels->pixels(), PlainBlend{});
    agg::renderer_base<Pixfmt> base(pixfmt);
    agg::scanline_u8 scanline;
    agg::render_scanlines_aa_solid(rasterizer, scanline, base, agg::rgba8(255, 255, 255, 255));
  }
  return surfaceBytes(*surface);
}

TEST(CanvasRasterizer, LongSegmentsCountOnce) {
  const int width = 30010;
  const std::vector<std::pair<double, double>> whole = {
      {2, 0.5}, {30002, 2.25}, {30002, 4.5}, {2, 4.75}};
  // The same polygon with its long edges cut at their midpoints, such as ((0.5 + 2.25) / 2 =
  // 1.375). These are exact in 1/256 pixel, so both outlines are identical. AGG itself splits
  // edges 16384 or more pixels wide: the 30000 of the whole edge is above that, the 15000 of a
  // half below.
  const std::vector<std::pair<double, double>> halves = {
      {2, 0.5}, {15002, 1.375}, {30002, 2.25}, {30002, 4.5}, {15002, 4.625}, {2, 4.75}};
  const std::vector<uint8_t> a = fillWith(true, whole, width);
  EXPECT_EQ(a, fillWith(true, halves, width));
  // The stock rasterizer of this AGG counts the long edges twice.
  EXPECT_NE(fillWith(false, whole, width), fillWith(false, halves, width));
}

TEST(CanvasRasterizer, CoordinatesBeyondTheLimitDrawNothing) {
  auto surface = makeSurface(50, 50);
  surface->a = 1;
  const std::vector<uint8_t> before = surfaceBytes(*surface);
  Path p;
  p.storage.move_to(5, 5);
  p.storage.line_to(5e6, 10);
  p.storage.line_to(5, 40);
  p.storage.close_polygon();
  testing::internal::CaptureStderr();
  surface->fillPath(p, 0, false);
  const std::string err = testing::internal::GetCapturedStderr();
  // The message gives the refused segment in 1/256 pixel: 5 x 256 = 1280, 5e6 x 256 = 1280000000,
  // 10 x 256 = 2560. It must come first in the output.
  EXPECT_EQ(err.find("line 1280 1280 1280000000 2560\n"), 0u) << err;
  EXPECT_EQ(surfaceBytes(*surface), before);
  // Transformed beyond the limit, and NaN.
  Path q;
  q.rect(0, 0, 10, 10);
  surface->drawing = agg::trans_affine_scaling(1e7);
  testing::internal::CaptureStderr();
  surface->fillPath(q, 0, false);
  EXPECT_EQ(surfaceBytes(*surface), before);
  q.storage.remove_all();
  q.rect(0, 0, NAN, 3);
  // The drawing matrix goes back to identity so that the NaN alone, not the scale of 1e7, is what
  // the next two calls meet.
  surface->drawing = agg::trans_affine();
  surface->fillPath(q, 0, false);
  EXPECT_EQ(surfaceBytes(*surface), before);
  surface->strokePath(q, 2);
  // This capture spans the scaled fill, the NaN fill and the stroke; one message from any of them
  // satisfies it.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line "), std::string::npos);
  EXPECT_EQ(surfaceBytes(*surface), before);
}

// A path of more cells than AGG's rasterizer holds leaves the rasterizer
// that drawing reuses unable to take any cell; later drawing on the thread
// must still show.
TEST(CanvasRasterizer, DrawingGoesOnAfterTheCellLimit) {
  Path big;
  big.storage.move_to(0, 0);
  // Most steps move one pixel across and seven down, so a segment passes through several pixels
  // and adds a cell for each: several million in all, within only 40 x 30 pixels.
  for (int i = 0; i < 1000000; ++i)
    big.storage.line_to(i % 40, (i * 7) % 30);
  big.storage.close_polygon();
  Path square;
  square.rect(2, 2, 6, 6);
  // The second round overfills the rasterizer again after it has recovered once, so recovery has
  // to work repeatedly.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto surface = makeSurface(40, 30);
    surface->a = 1;
    surface->fillPath(big, 1, false);
    auto after = makeSurface(10, 10, {255, 255, 255, 255});
    after->a = 1;
    after->fillPath(square, 0, false);
    const PixelBuffer b = after->pixels->pixels();
    EXPECT_EQ(b.at(4, 4)[0], 0);
    EXPECT_EQ(b.at(9, 9)[0], 255);
  }
}

TEST(CanvasSurface, ClipsViewsAndHostileUse) {
  auto surface = makeSurface(40, 30);
  surface->a = 1;
  const std::vector<uint8_t> before = surfaceBytes(*surface);
  Path all;
  all.rect(-10, -10, 100, 100);
  // An empty clip draws nothing.
  for (auto c : {std::array<double, 4>{5, 5, 0, 10}, {5, 5, 10, 0}, {50, 50, 5, 5}}) {
    surface->setClip(c[0], c[1], c[2], c[3]);
    EXPECT_TRUE(surface->clip.empty());
    surface->fillPath(all, 0, false);
    surface->fillPathGradient(all, nullptr);
    surface->strokePath(all, 3);
    surface->fillPath(all, 0, true);
    EXPECT_EQ(surfaceBytes(*surface), before);
  }
  // Unlike rect, setClip takes a position and a size: columns 2 to 5 and rows 3 to 7. The four
  // checks sit on both sides of the right and bottom borders.
  surface->setClip(2, 3, 4, 5);
  EXPECT_EQ(surface->getClip(), (std::array<double, 4>{2, 3, 4, 5}));
  surface->fillPath(all, 0, false);
  const PixelBuffer b = surface->pixels->pixels();
  EXPECT_EQ(b.at(2, 3)[0], 0);
  EXPECT_EQ(b.at(5, 7)[0], 0);
  EXPECT_EQ(b.at(6, 7)[0], 255);
  EXPECT_EQ(b.at(5, 8)[0], 255);

  // A view outlives its parent's surface and draws into the same pixels.
  auto parent = makeSurface(20, 20);
  auto view =
      std::make_unique<Surface>(std::make_shared<ViewPixels>(parent->pixels, 15, -5), 10, 10, 1.0);
  // The box has inclusive corners. With the offset (15, -5), view pixels (0, 5) to (4, 9) are
  // parent pixels (15, 0) to (19, 4), the only part of the 10 x 10 view that the parent has;
  // column 5 would already be parent column 20.
  view->extent = Box{0, 5, 4, 9};
  view->clip = view->extent;
  // Holds the pixels so that they can still be read after the parent surface is gone.
  std::shared_ptr<PixelSource> keep = parent->pixels;
  parent.reset();
  view->a = 1;
  view->fillPath(all, 0, false);
  // The extent is uniformly black by now, so a blur confined to it changes nothing. One that took
  // in pixels from outside would lighten the corners checked below, and one that wrote outside
  // would darken their neighbours.
  view->blur(3);
  view->blur(2.5);
  const PixelBuffer pb = keep->pixels();
  EXPECT_EQ(pb.at(15, 0)[0], 0);
  EXPECT_EQ(pb.at(19, 4)[0], 0);
  EXPECT_EQ(pb.at(14, 0)[0], 255);
  EXPECT_EQ(pb.at(15, 5)[0], 255);

  // A million vertices, and a dash pattern of no length.
  Path big;
  big.storage.move_to(0, 0);
  for (int i = 0; i < 1000000; ++i)
    big.storage.line_to(i % 40, (i * 7) % 30);
  big.storage.close_polygon();
  // The clip was still 4 x 5 pixels; it is widened to the whole surface so that the big path is
  // really rasterised.
  surface->setClip(0, 0, 40, 30);
  surface->fillPath(big, 1, false);
  // The two lengths add up to 0, so stepping through the pattern makes no headway along the path.
  // What is tested is that the stroke returns.
  setLineDash(surface->style, {0, 0});
  surface->strokePath(big, 1);
}

TEST(CanvasSurface, LcdCoverageStaysInItsClip) {
  // Sub-pixel coverage spreads over the neighbouring sub-pixels (5, 2, 1
  // weights), but a one-pixel clip keeps all of it in that pixel.
  auto surface = makeSurface(9, 3, {255, 255, 255, 255});
  surface->a = 1;
  Path bar;
  // In thirds of a pixel the bar is number 10. Weight 5 falls on it (green), 2 on numbers 9 and 11
  // (red and blue of pixel 3), 1 on numbers 8 and 12, the blue of pixel 2 and the red of pixel 4.
  bar.rect(3.34, 0, 3.67, 3);  // the middle sub-pixel of pixel 3
  surface->fillPath(bar, 0, true);
  const PixelBuffer b = surface->pixels->pixels();
  EXPECT_LT(b.at(3, 1)[1], b.at(3, 1)[0]);  // green darkest
  EXPECT_LT(b.at(3, 1)[0], 255);
  EXPECT_LT(b.at(2, 1)[2], 255);  // spread into the blue of pixel 2
  EXPECT_EQ(b.at(0, 1)[0], 255);

  auto clipped = makeSurface(9, 3, {255, 255, 255, 255});
  clipped->a = 1;
  clipped->setClip(3, 0, 1, 3);
  clipped->fillPath(bar, 0, true);
  const PixelBuffer c = clipped->pixels->pixels();
  for (int x = 0; x < 9; ++x)
    for (int ch = 0; ch < 3; ++ch)
      if (x != 3)
        EXPECT_EQ(c.at(x, 1)[ch], 255) << x << " " << ch;
  // The clip only drops what falls outside it; the cover left within pixel 3 is not rescaled.
  EXPECT_EQ(c.at(3, 1)[1], b.at(3, 1)[1]);

  // At a scale above 1 a fill asked for LCD coverage is a plain fill.
  auto scaled = std::make_unique<Surface>(std::make_shared<OwnPixels>(4, 4), 4, 4, 2.0);
  const PixelBuffer sb = scaled->pixels->pixels();
  std::fill(sb.data, sb.data + 64, 255);
  scaled->a = 1;
  Path half;
  // At scale 2 this is device columns 0 and 1. With a plain fill column 1 is black in all channels
  // and column 2 stays white; LCD spreading would have tinted both sides of that edge.
  half.rect(0, 0, 1, 2);
  scaled->fillPath(half, 0, true);
  EXPECT_EQ(std::vector<uint8_t>(sb.at(1, 1), sb.at(1, 1) + 4),
            (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(sb.at(2, 1)[0], 255);
}

}  // namespace
}  // namespace lumbo::canvas::test
