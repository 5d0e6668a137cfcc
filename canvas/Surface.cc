/*
 * Draws paths, strokes, text, gradients and image paint into buffers of four bytes per pixel, and
 * solid shapes into Images through the free functions at the end. A typical call takes the
 * thread's rasterizer, has prepare limit it to the visible box, adds geometry through the drawing
 * matrix, then renders the resulting coverage. The clip box must be set before the geometry is
 * added, and the next call on the same thread reuses the same rasterizer and scanline. Boxes are
 * in device pixels with both ends included. Paint matrices run backwards, from device pixels to
 * paint space.
 */
#include "canvas/Surface.hh"

#include <agg_renderer_base.h>
#include <agg_blur.h>
#include <agg_conv_transform.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "canvas/Curves.hh"
#include "canvas/SpanInterpolator.hh"
#include "canvas/SurfacePixfmt.hh"
#include "image/agg_pixfmt_image.hh"

namespace lumbo::canvas {

// Negative sizes become 0. The byte count is computed in size_t, since 40000 x 40000 x 4 would
// overflow an int; it reads width_ and height_, so both must be initialised before bytes_.
OwnPixels::OwnPixels(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bytes_(static_cast<uint8_t*>(allocateBuffer(size_t(width_) * size_t(height_) * 4))) {
  if (!bytes_)
    throw std::bad_alloc();
  // Transparent at first: never the bytes of whatever was freed before.
  std::memset(bytes_.get(), 0, size_t(width_) * size_t(height_) * 4);
}

// The buffer only borrows the memory: it must not be used after this object is gone. The stride is
// in bytes, and the offsets keep their defaults.
PixelBuffer OwnPixels::pixels() const {
  PixelBuffer buffer;
  buffer.data = bytes_.get();
  buffer.width = width_;
  buffer.height = height_;
  buffer.stride = ptrdiff_t(width_) * 4;
  return buffer;
}

// A view has no memory of its own: it takes the parent's buffer afresh on each call and adds its
// offset, so nested views add up. The sum is made in double and limited, so it cannot overflow
// int.
PixelBuffer ViewPixels::pixels() const {
  PixelBuffer buffer = parent_->pixels();
  buffer.dx = devicePixels(double(buffer.dx) + x_);
  buffer.dy = devicePixels(double(buffer.dy) + y_);
  return buffer;
}

// Truncates towards zero and limits to +-1073741823, so that the sum or difference of two results
// still fits an int: -2.7 gives -2, 3e9 gives 1073741823. The negated comparison also sends NaN to
// the lower limit.
int devicePixels(double v) {
  constexpr int limit = INT32_MAX / 2;
  if (!(v > -limit))
    return -limit;
  return v < limit ? int(v) : limit;
}

// Boxes that do not meet give an inverted result: 0..4 with 6..9 becomes 6..4, and a loop from x1
// to x2 then runs zero times.
Box Box::intersect(const Box& other) const {
  return Box{std::max(x1, other.x1), std::max(y1, other.y1), std::min(x2, other.x2),
             std::min(y2, other.y2)};
}

// The extent includes its last pixel, so a width of 100 gives 0..99. The clip starts as the whole
// extent and the drawing matrix as the device scale alone; both copy members that must be
// initialised before them.
Surface::Surface(std::shared_ptr<PixelSource> source, int width, int height, double deviceScale)
    : pixels(std::move(source)),
      scale(deviceScale),
      extent{0, 0, width - 1, height - 1},
      clip(extent),
      base(agg::trans_affine_scaling(deviceScale)),
      drawing(base),
      gradient(&linearGradient()) {
  style.miterLimit = 1.0;
}

void Surface::setClip(double x, double y, double width, double height) {
  const Box wanted{devicePixels(std::floor(x * scale)), devicePixels(std::floor(y * scale)),
                   devicePixels(std::ceil((x + width) * scale - 1)),
                   devicePixels(std::ceil((y + height) * scale - 1))};
  clip = wanted.intersect(extent);
}

// Reports the rounded clip, not the rectangle once given: 1.5 with width 2 comes back as 1 with
// width 3 at scale 1. An inverted clip reports size 0.
std::array<double, 4> Surface::getClip() const {
  const double width = std::max(double(clip.x2) - clip.x1 + 1, 0.0);
  const double height = std::max(double(clip.y2) - clip.y1 + 1, 0.0);
  return {clip.x1 / scale, clip.y1 / scale, width / scale, height / scale};
}

// The user's matrix acts first and the device scale second. Null goes back to the device scale
// alone; nothing accumulates between calls.
void Surface::setTransform(const agg::trans_affine* user) {
  drawing = user ? *user * base : base;
}

// What may be touched: clip, extent and the memory present. Surface x lies in the buffer when x +
// dx is within 0..width - 1, so dx 10 in a buffer 100 wide leaves -10..89. The pixel loops rely on
// this box instead of checking each address.
Box Surface::drawBox(const PixelBuffer& buffer) const {
  if (!buffer.data)
    return Box{};
  const Box present{-buffer.dx, -buffer.dy, buffer.width - buffer.dx - 1,
                    buffer.height - buffer.dy - 1};
  return clip.intersect(extent).intersect(present);
}

// One set per thread, kept between calls so that its memory is reused. Code that holds one of
// these buffers must be done with it before calling something that uses the same one.
DrawingBuffers& drawingBuffers() {
  thread_local DrawingBuffers buffers;
  return buffers;
}

// Clears the cells, clip box and filling rule left by the last user. When rasterizerWornOut is set
// the object itself is replaced, so a reference from an earlier call must not be kept.
Rasterizer& freshRasterizer() {
  std::optional<Rasterizer>& kept = drawingBuffers().rasterizer;
  if (rasterizerWornOut) {
    kept.emplace();
    rasterizerWornOut = false;
  }
  Rasterizer& rasterizer = *kept;
  rasterizer.reset();
  rasterizer.reset_clipping();
  rasterizer.filling_rule(agg::fill_non_zero);
  return rasterizer;
}

// Limits the rasterizer to the draw box plus a margin, with x counted in n sub-pixels per pixel.
// For n 3 a box of 0..99 becomes -9..306 around the sub-pixels 0..299, which leaves room for the
// LCD filter's two neighbours on each side. False means there is nothing to draw on.
bool Surface::prepare(Rasterizer& rasterizer, int n) const {
  const Box box = drawBox(pixels->pixels());
  if (box.empty())
    return false;
  rasterizer.clip_box((box.x1 - n) * n, box.y1 - 1, (box.x2 + n) * n, box.y2 + 1);
  return true;
}

// The storage is only read, but a vertex source has to rewind it, hence the const_cast. A path
// with infinite or NaN points is refused before it reaches the rasterizer.
bool rasterizePath(Rasterizer& rasterizer, const Path& path, agg::trans_affine transform, int n) {
  if (!path.finite())
    return false;
  agg::path_storage& storage = const_cast<agg::path_storage&>(path.storage);
  FlatCurves<agg::path_storage> curves(storage);
  // Only the terms that produce x are multiplied, so with n 3 a point at x 10 lands on sub-pixel
  // 30 while y stays in whole pixels.
  if (n > 1) {
    transform.sx *= n;
    transform.shx *= n;
    transform.tx *= n;
  }
  if (transform.is_identity(1e-14))
    return addPath(rasterizer, curves);
  agg::conv_transform<FlatCurves<agg::path_storage>> mapped(curves, transform);
  return addPath(rasterizer, mapped);
}

// The outline is built in user space and transformed afterwards, so the line width follows the
// matrix: width 2 under a scale of 3 is 6 pixels wide, and uneven scaling distorts the pen too.
bool rasterizeStroke(Rasterizer& rasterizer, const Path& path, agg::trans_affine transform,
                     const LineStyle& style, double width) {
  if (!path.finite() || !std::isfinite(width))
    return false;
  agg::path_storage& storage = const_cast<agg::path_storage&>(path.storage);
  FlatCurves<agg::path_storage> curves(storage);
  bool added = false;
  // withStroke hands over a stroke object whose type the lambda learns only here, so the result
  // comes out through `added`.
  withStroke(curves, style, width, [&](auto& stroke) {
    if (transform.is_identity(1e-14)) {
      added = addPath(rasterizer, stroke);
    } else {
      agg::conv_transform<std::remove_reference_t<decltype(stroke)>> mapped(stroke, transform);
      added = addPath(rasterizer, mapped);
    }
  });
  return added;
}

namespace {

// Limits to 0..1 and rounds to the nearest byte: 0.5 gives 128, 1.7 gives 255.
agg::int8u colourByte(double v) {
  return agg::int8u(int(std::min(std::max(v, 0.0), 1.0) * 255 + 0.5));
}

// Sub-pixel weights of LCD coverage: 5, 2, 1 normalised.
struct LcdWeights {
  uint8_t primary[256], secondary[256], tertiary[256];
  LcdWeights() {
    // The five taps 1, 2, 5, 2, 1 add up to 11. Rounding each down gives 23, 46, 115, 46, 23 for
    // full cover, 253 together, so the sum over a span stays within a byte.
    for (int i = 0; i < 256; ++i) {
      primary[i] = uint8_t(i * 5 / 11);
      secondary[i] = uint8_t(i * 2 / 11);
      tertiary[i] = uint8_t(i / 11);
    }
  }
};

}  // namespace

namespace {

// The coverage renderers, over a rasterizer or glyph masks.
template <class Coverage>
void renderSolidFrom(Surface& surface, Coverage& coverage) {
  // Fetched once and used for both the box and the renderer, so the limits belong to the very
  // memory written.
  const PixelBuffer buffer = surface.pixels->pixels();
  const Box box = surface.drawBox(buffer);
  if (box.empty())
    return;
  const agg::rgba8 colour(colourByte(surface.r), colourByte(surface.g), colourByte(surface.b),
                          colourByte(surface.a));
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  withSurfaceRenderer(buffer, surface.compOp, box, [&](auto& base) {
    agg::render_scanlines_aa_solid(coverage, scanline, base, colour);
  });
}

// Expects coverage with three sub-pixels per pixel in x. Each sub-pixel's cover is spread over
// five neighbours, and each result blends one colour channel of the pixel it falls in. It writes
// to the buffer directly, without consulting compOp.
template <class Coverage>
void renderLcdFrom(Surface& surface, Coverage& rasterizer) {
  static const LcdWeights weights;
  const PixelBuffer buffer = surface.pixels->pixels();
  const Box box = surface.drawBox(buffer);
  if (box.empty() || !rasterizer.rewind_scanlines())
    return;
  // Sub-pixels of the first pixel's channel 0 up to the last pixel's channel 2: a box of 0..99
  // gives 0..299.
  const int sub1 = 3 * box.x1, sub2 = 3 * box.x2 + 2;
  const int colour[3] = {colourByte(surface.r), colourByte(surface.g), colourByte(surface.b)};
  const int alpha = colourByte(surface.a);
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  scanline.reset(rasterizer.min_x(), rasterizer.max_x());
  std::vector<unsigned> spread;
  while (rasterizer.sweep_scanline(scanline)) {
    const int y = scanline.y();
    if (y < box.y1 || y > box.y2)
      continue;
    auto span = scanline.begin();
    for (unsigned n = scanline.num_spans(); n; --n, ++span) {
      // A negative length marks a run with one cover for its whole length, stored in covers[0].
      const int len = std::abs(span->len);
      spread.assign(size_t(len) + 4, 0);
      for (int i = 0; i < len; ++i) {
        const unsigned c = span->covers[span->len < 0 ? 0 : i];
        spread[i] += weights.tertiary[c];
        spread[i + 1] += weights.secondary[c];
        spread[i + 2] += weights.primary[c];
        spread[i + 3] += weights.secondary[c];
        spread[i + 4] += weights.tertiary[c];
      }
      // The filter reaches two sub-pixels to each side, hence the 4 extra entries and the start 2
      // earlier. A lone full cover at sub-pixel 6 fills 4..8.
      const int start = span->x - 2;
      for (int k = 0; k < len + 4; ++k) {
        const int sub = start + k;
        if (sub < sub1 || sub > sub2)
          continue;
        const int v = int(std::min(spread[k], 255u));
        uint8_t* p = buffer.at(sub / 3, y);
        const int channel = sub % 3;
        // Cover times alpha, at most 65025, serves as a fraction of 65536. White over 0 with cover
        // 115 and full alpha gives e 29325 and the channel value 114.
        const int e = v * alpha;
        if (e == 255 * 255)
          p[channel] = uint8_t(colour[channel]);
        else if (e)
          p[channel] = uint8_t((p[channel] * 65536 + e * (colour[channel] - p[channel])) >> 16);
        // Alpha is updated once per pixel, at its third sub-pixel, as a + g - a * g. Adding 255
        // before the shift keeps an opaque pixel at exactly 255.
        if (channel == 2) {
          const unsigned g3 = unsigned(e) >> 8;
          p[3] = uint8_t(p[3] + g3 - ((g3 * p[3] + 255) >> 8));
        }
      }
    }
  }
}

}  // namespace

void Surface::renderSolid(Rasterizer& rasterizer) {
  renderSolidFrom(*this, rasterizer);
}

void Surface::renderSolid(GlyphCoverage& coverage) {
  renderSolidFrom(*this, coverage);
}

// Blends one glyph mask straight into the buffer, with no scanlines between. The mask is placed by
// its own origin plus the glyph's offset, then cut to the draw box.
void Surface::renderSolid(const PlacedGlyph& glyph) {
  const PixelBuffer buffer = pixels->pixels();
  const Box box = drawBox(buffer);
  const GlyphMask& mask = **glyph.mask;
  // The mask's rows within the draw box.
  const int left = mask.x1 + glyph.dx, top = mask.y1 + glyph.dy;
  const int x1 = std::max(left, box.x1), x2 = std::min(left + mask.width - 1, box.x2);
  const int y1 = std::max(top, box.y1), y2 = std::min(top + mask.height - 1, box.y2);
  if (x1 > x2 || y1 > y2)
    return;
  const agg::rgba8 colour(colourByte(r), colourByte(g), colourByte(b), colourByte(a));
  // The rows are far apart in a large surface: asking for all of them
  // first lets their loads overlap. Text goes on to the right: the next
  // glyph's pixels are asked for too.
  const int ahead = std::min(x2 + 12, box.x2);
  for (int y = y1; y <= y2; ++y) {
    __builtin_prefetch(buffer.at(x1, y), 1);
    __builtin_prefetch(buffer.at(ahead, y), 1);
  }
  if (compOp == kSrcOver) {
    // Whole rows, padding included, where they lie inside the box: covers
    // of 0 change nothing.
    const PlainSpanBlend blend(colour);
    // The padded width is used only if the row starts uncut and its padding ends inside the box:
    // left 10 with stride 8 needs box.x2 of at least 17. Otherwise just the visible columns are
    // blended.
    const int padded = left + mask.stride - 1 <= box.x2 && x1 == left ? mask.stride : x2 - x1 + 1;
    for (int y = y1; y <= y2; ++y)
      blend(buffer.at(x1, y), mask.row(y - top) + (x1 - left), unsigned(padded));
    return;
  }
  // Other operations may change a pixel even at cover 0: only the runs of
  // other covers, as the rasterizer had them.
  const CompOpBlend blend{compOp};
  for (int y = y1; y <= y2; ++y) {
    // Shifted by `left` so that the row can be indexed with surface x directly.
    const uint8_t* row = mask.row(y - top) - left;
    for (int x = x1; x <= x2;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int end = x + 1;
      while (end <= x2 && row[end])
        ++end;
      blend.span(buffer.at(x, y), colour, row + x, unsigned(end - x));
      x = end;
    }
  }
}

void Surface::renderLcd(Rasterizer& rasterizer) {
  renderLcdFrom(*this, rasterizer);
}

void Surface::renderLcd(GlyphCoverage& coverage) {
  renderLcdFrom(*this, coverage);
}

// `matrix` maps device pixels to gradient space. The interpolator keeps a reference to it, so it
// has to live until the rendering is done.
void Surface::renderGradient(Rasterizer& rasterizer, const agg::trans_affine& matrix) {
  const PixelBuffer buffer = pixels->pixels();
  const Box box = drawBox(buffer);
  if (box.empty())
    return;
  typedef agg::span_gradient<agg::rgba8, SpanInterpolator, const GradientShape, GradientTable>
      Spans;
  SpanInterpolator interpolator(matrix);
  // 0..256 of gradient space runs through the table (AGG scales by 16 itself).
  Spans spans(interpolator, *gradient, gradientTable(), 0, 256);
  agg::span_allocator<agg::rgba8>& allocator = drawingBuffers().spans;
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  withSurfaceRenderer(buffer, compOp, box, [&](auto& base) {
    agg::render_scanlines_aa(rasterizer, scanline, base, allocator, spans);
  });
}

// Sub-pixel rendering is used only up to a device scale of 1; above that, `lcd` is ignored. The
// filling rule is set after freshRasterizer, which resets it to non-zero; rule 1 is even-odd,
// other values non-zero.
void Surface::fillPath(const Path& path, int rule, bool lcd) {
  const int n = lcd && scale <= 1 ? 3 : 1;
  Rasterizer& rasterizer = freshRasterizer();
  if (!prepare(rasterizer, n))
    return;
  rasterizer.filling_rule(rule == 1 ? agg::fill_even_odd : agg::fill_non_zero);
  if (!rasterizePath(rasterizer, path, drawing, n))
    return;
  if (n == 3)
    renderLcd(rasterizer);
  else
    renderSolid(rasterizer);
}

// Keeps the non-zero rule of freshRasterizer, so places where the outline overlaps itself in the
// same direction stay filled.
void Surface::strokePath(const Path& path, double width) {
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizeStroke(rasterizer, path, drawing, style, width))
    renderSolid(rasterizer);
}

// Device point -> user space -> gradient space.
static agg::trans_affine gradientMatrix(const Surface& surface, const agg::trans_affine* space) {
  agg::trans_affine matrix = ~surface.drawing;
  if (space)
    matrix *= *space;
  return matrix;
}

void Surface::fillPathGradient(const Path& path, const agg::trans_affine* gradientSpace) {
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizePath(rasterizer, path, drawing))
    renderGradient(rasterizer, gradientMatrix(*this, gradientSpace));
}

void Surface::strokePathGradient(const Path& path, double width,
                                 const agg::trans_affine* gradientSpace) {
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizeStroke(rasterizer, path, drawing, style, width))
    renderGradient(rasterizer, gradientMatrix(*this, gradientSpace));
}

// The paint matrix is inverted because rendering asks which paint pixel lies under a device pixel.
// With a placement of scale 2 on a device scale of 2, paint pixel 5 appears at device 20, and 20
// maps back to 5. Without a placement the paint follows the drawing matrix; the path does so in
// both cases.
void Surface::fillPathImage(const Path& path, Image& paint, double opacity,
                            const agg::trans_affine* placement, bool filter) {
  const agg::trans_affine matrix = placement ? ~(*placement * base) : ~drawing;
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizePath(rasterizer, path, drawing))
    renderImage(rasterizer, paint, matrix, filter, opacity);
}

// Tries a ready glyph mask first and rasterizes outlines only when placeGlyph has none to offer.
// The box is tested before that, so text that cannot show costs no glyph lookup.
void Surface::fillText(const Text& text, double x, double y, bool lcd) {
  const int n = lcd && scale <= 1 ? 3 : 1;
  if (drawBox(pixels->pixels()).empty())
    return;
  if (std::optional<PlacedGlyph> glyph = placeGlyph(text, drawing, n, x, y)) {
    if (n == 1) {
      renderSolid(*glyph);
    } else {
      // The thread's shared coverage holds just this glyph; clearing it afterwards lets go of the
      // mask.
      GlyphCoverage& coverage = drawingBuffers().glyphs;
      coverage.clear();
      coverage.add(*glyph);
      renderLcd(coverage);
      coverage.clear();
    }
    return;
  }
  Rasterizer& rasterizer = freshRasterizer();
  if (!prepare(rasterizer, n) || !rasterizeText(rasterizer, text, drawing, n, x, y))
    return;
  if (n == 3)
    renderLcd(rasterizer);
  else
    renderSolid(rasterizer);
}

void Surface::strokeText(const Text& text, double x, double y, double width) {
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizeTextStroke(rasterizer, text, drawing, style, x, y, width))
    renderSolid(rasterizer);
}

// Unlike fillPathGradient, `matrix` is taken as the complete map from device pixels to gradient
// space: the drawing matrix is not inverted into it. Null leaves the gradient in device pixels.
void Surface::fillTextGradient(const Text& text, double x, double y,
                               const agg::trans_affine* matrix) {
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizeText(rasterizer, text, drawing, 1, x, y))
    renderGradient(rasterizer, matrix ? *matrix : agg::trans_affine());
}

// The paint is fixed to the surface: its pixel (0, 0) lies at device (0, 0) whatever the drawing
// matrix, which moves only the text.
void Surface::fillTextImage(const Text& text, double x, double y, Image& paint) {
  Rasterizer& rasterizer = freshRasterizer();
  if (prepare(rasterizer, 1) && rasterizeText(rasterizer, text, drawing, 1, x, y))
    renderImage(rasterizer, paint, agg::trans_affine(), true, 1.0);
}

// Copies the extent as far as memory backs it, regardless of the clip, so a view reaching past its
// parent gives a smaller image. If the pixel data cannot be had, false comes back with the target
// already resized.
bool Surface::copyTo(Image& target) const {
  const PixelBuffer buffer = pixels->pixels();
  if (!buffer.data)
    return false;
  const Box box = extent.intersect(
      Box{-buffer.dx, -buffer.dy, buffer.width - buffer.dx - 1, buffer.height - buffer.dy - 1});
  if (box.empty())
    return false;
  const int width = box.x2 - box.x1 + 1, height = box.y2 - box.y1 + 1;
  target.spp = 4;
  target.bps = 8;
  target.resize(width, height, 0);
  target.attachCodec(nullptr);
  uint8_t* out = target.pixelData();
  if (!out)
    return false;
  // Row by row, because the strides of buffer and image may differ.
  for (int y = 0; y < height; ++y)
    std::memcpy(out + size_t(y) * target.stride(), buffer.at(box.x1, box.y1 + y),
                size_t(width) * 4);
  target.markModified();
  return true;
}

// Each table needs 256 entries, as it is indexed by a whole byte. Alpha stays as it is, and only
// pixels inside the clip change.
void Surface::applyLut(const uint8_t* red, const uint8_t* green, const uint8_t* blue) {
  const PixelBuffer buffer = pixels->pixels();
  const Box box = drawBox(buffer);
  for (int y = box.y1; y <= box.y2; ++y) {
    uint8_t* p = buffer.at(box.x1, y);
    for (int x = box.x1; x <= box.x2; ++x, p += 4) {
      p[0] = red[p[0]];
      p[1] = green[p[1]];
      p[2] = blue[p[2]];
    }
  }
}

void Surface::blend(const Surface& source, int x, int y, double alpha) {
  const PixelBuffer target = pixels->pixels();
  const PixelBuffer from = source.pixels->pixels();
  // Written so that NaN is turned away together with zero and negative values.
  if (!(alpha > 0))
    return;
  const unsigned cover = unsigned(std::min(alpha, 1.0) * 255);
  // The source's clip plays no part, only its extent and memory. (x, y) is where the first present
  // source pixel goes, even if that is not the source's (0, 0).
  Box sourceBox = source.extent.intersect(
      Box{-from.dx, -from.dy, from.width - from.dx - 1, from.height - from.dy - 1});
  if (!from.data || sourceBox.empty())
    return;
  // The source box placed at (x, y), then limited to what may be drawn.
  const long long ox = (long long)x - sourceBox.x1, oy = (long long)y - sourceBox.y1;
  // Added in long long and then limited, so far-off positions cannot overflow int. A source of
  // 0..49 at x 20 is placed on 20..69, and target pixel 25 reads source pixel 5.
  Box placed{int(std::clamp<long long>(sourceBox.x1 + ox, INT32_MIN / 2, INT32_MAX / 2)),
             int(std::clamp<long long>(sourceBox.y1 + oy, INT32_MIN / 2, INT32_MAX / 2)),
             int(std::clamp<long long>(sourceBox.x2 + ox, INT32_MIN / 2, INT32_MAX / 2)),
             int(std::clamp<long long>(sourceBox.y2 + oy, INT32_MIN / 2, INT32_MAX / 2))};
  const Box box = placed.intersect(drawBox(target));
  const PlainBlend blendPixel;
  for (int ty = box.y1; ty <= box.y2; ++ty) {
    uint8_t* p = target.at(box.x1, ty);
    const uint8_t* s = from.at(int(box.x1 - ox), int(ty - oy));
    for (int tx = box.x1; tx <= box.x2; ++tx, p += 4, s += 4)
      blendPixel(p, agg::rgba8(s[0], s[1], s[2], s[3]), cover);
  }
}

// Blurs the extent in place, ignoring the clip. The radius is in user units and grows with the
// vertical scale: 3 under a scale of 2 is 6 pixels.
void Surface::blur(double radius) {
  double sx, sy;
  drawing.scaling(&sx, &sy);
  const double r = radius * sy;
  const PixelBuffer buffer = pixels->pixels();
  const Box box = extent.intersect(
      Box{-buffer.dx, -buffer.dy, buffer.width - buffer.dx - 1, buffer.height - buffer.dy - 1});
  if (!buffer.data || box.empty() || !(r > 0) || !std::isfinite(r))
    return;
  // Starts at the box corner with the box's size but the whole buffer's stride, so a view's blur
  // neither reads nor changes the parent's pixels around it.
  agg::rendering_buffer rows(buffer.at(box.x1, box.y1), unsigned(box.x2 - box.x1 + 1),
                             unsigned(box.y2 - box.y1 + 1), int(buffer.stride));
  agg::pixfmt_rgba32 pixfmt(rows);
  // The stack blur takes whole radii up to 254; fractional or larger ones go to the recursive
  // blur, which accepts a double.
  if (r == std::floor(r) && r <= 254) {
    agg::stack_blur_rgba32(pixfmt, unsigned(r), unsigned(r));
  } else {
    agg::recursive_blur<agg::rgba8, agg::recursive_blur_calc_rgba<>> blur;
    blur.blur(pixfmt, r);
  }
}

// The pixel data is asked for last, only once the size and colour type have passed.
bool drawable(Image& image) {
  return image.width > 0 && image.height > 0 && image.colorType() != 0 && image.pixelData();
}

namespace {

// Images have no draw box or compOp: the base renderer cuts to the image's bounds. The image is
// marked modified after its pixels have been written.
template <class Coverage>
void renderSolidInto(Image& target, Coverage& coverage, const std::array<double, 4>& c) {
  ImagePixfmt pixfmt(target);
  agg::renderer_base<ImagePixfmt> base(pixfmt);
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  agg::render_scanlines_aa_solid(
      coverage, scanline, base,
      agg::rgba8(colourByte(c[0]), colourByte(c[1]), colourByte(c[2]), colourByte(c[3])));
  target.markModified();
}

}  // namespace

void renderSolid(Image& target, Rasterizer& rasterizer, const std::array<double, 4>& colour) {
  renderSolidInto(target, rasterizer, colour);
}

void renderSolid(Image& target, GlyphCoverage& coverage, const std::array<double, 4>& colour) {
  renderSolidInto(target, coverage, colour);
}

// `transform` leads straight to image pixels, with no device scale added. As on a surface, the
// clip box and rule are set before the path goes in.
void fillPath(Image& target, const Path& path, const agg::trans_affine& transform, int rule,
              const std::array<double, 4>& colour) {
  if (!drawable(target))
    return;
  Rasterizer& rasterizer = freshRasterizer();
  rasterizer.clip_box(0, 0, target.width, target.height);
  rasterizer.filling_rule(rule == 1 ? agg::fill_even_odd : agg::fill_non_zero);
  if (rasterizePath(rasterizer, path, transform))
    renderSolid(target, rasterizer, colour);
}

void strokePath(Image& target, const Path& path, const agg::trans_affine& transform,
                const LineStyle& style, double width, const std::array<double, 4>& colour) {
  if (!drawable(target))
    return;
  Rasterizer& rasterizer = freshRasterizer();
  rasterizer.clip_box(0, 0, target.width, target.height);
  if (rasterizeStroke(rasterizer, path, transform, style, width))
    renderSolid(target, rasterizer, colour);
}

}  // namespace lumbo::canvas
