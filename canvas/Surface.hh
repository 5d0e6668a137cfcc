// A drawing surface: a rectangle of RGBA8 pixels (a window's buffer, a
// view into another surface, or a buffer of its own) with the drawing
// state of the script class Vectorial: colour, clip and extent boxes,
// transforms, line style, compositing operation and gradient shape.
//
// Paths are drawn here; glyphs come through the same rasterizer
// preparation (prepare) and coverage renderers (renderSolid, renderLcd,
// renderGradient; renderImage, with the image paint, in ImagePaint.cc).
#pragma once

#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_trans_affine.h>

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "canvas/CompOps.hh"
#include "canvas/Gradient.hh"
#include "canvas/GlyphMasks.hh"
#include "canvas/Path.hh"
#include "canvas/Text.hh"
#include "image/Image.hh"
#include "image/Rasterizer.hh"

namespace lumbo::canvas {

// Pixels as they are at one moment. Surface pixel (x, y) is the pixel
// (x + dx, y + dy) of the width x height block at data; only those inside
// the block may be touched.
struct PixelBuffer {
  uint8_t* data = nullptr;
  int width = 0, height = 0;
  ptrdiff_t stride = 0;  // bytes
  int dx = 0, dy = 0;
  uint8_t* at(int x, int y) const {
    return data + ptrdiff_t(y + dy) * stride + ptrdiff_t(x + dx) * 4;
  }
};

// Where a surface's pixels live. Asked anew for every drawing call, so a
// window whose buffer was reallocated (or closed) is never drawn through a
// stale pointer.
class PixelSource {
 public:
  virtual ~PixelSource() = default;
  virtual PixelBuffer pixels() const = 0;
};

// A block of its own, allocated uninitialised (scripts fill it) by the
// pixel buffer allocator: a page-sized surface gets huge pages, which
// glyph after glyph, each row of it on another page, hit far less often
// than small ones.
class OwnPixels : public PixelSource {
 public:
  OwnPixels(int width, int height);
  PixelBuffer pixels() const override;

 private:
  struct Release {
    void operator()(uint8_t* bytes) const { releaseBuffer(bytes); }
  };
  int width_, height_;
  std::unique_ptr<uint8_t[], Release> bytes_;
};

// The part of a parent starting at its pixel (x, y). It holds the parent,
// so deleting the parent's surface never frees pixels a view still uses.
class ViewPixels : public PixelSource {
 public:
  ViewPixels(std::shared_ptr<PixelSource> parent, int x, int y)
      : parent_(std::move(parent)), x_(x), y_(y) {}
  PixelBuffer pixels() const override;

 private:
  std::shared_ptr<PixelSource> parent_;
  int x_, y_;
};

// A device-pixel coordinate from a computed value: truncated and kept
// within +-(2^30 - 1), so that the sum or difference of two stays within
// int; NaN gives the low end. Surfaces and views far outside their pixels
// then stay empty instead of wrapping around.
int devicePixels(double v);

// Inclusive pixel rectangle.
struct Box {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  bool empty() const { return x1 > x2 || y1 > y2; }
  Box intersect(const Box& other) const;
};

class Surface {
 public:
  // A surface of width x height device pixels at `scale` device pixels a
  // logical unit: extent and clip cover it all.
  Surface(std::shared_ptr<PixelSource> source, int width, int height, double scale);

  std::shared_ptr<PixelSource> pixels;
  double scale;
  Box extent;                 // the part of the pixels that belongs to the surface
  Box clip;                   // drawing is limited to it; within the extent
  agg::trans_affine base;     // device scale
  agg::trans_affine drawing;  // user space to device pixels
  LineStyle style;
  double r = 0, g = 0, b = 0, a = 0.6;  // colour of solid fills, 0..1
  int compOp = kSrcOver;
  const GradientShape* gradient;

  // Clip rectangle in logical units, intersected with the extent; an empty
  // one draws nothing.
  void setClip(double x, double y, double width, double height);
  // The clip box in logical units: x, y, width, height (0 wide or high when
  // it is empty).
  std::array<double, 4> getClip() const;
  // The drawing transform: `user` (when given) followed by the base.
  void setTransform(const agg::trans_affine* user);

  // Fill rule 0 non-zero, 1 even-odd; LCD sub-pixel coverage when asked
  // and the scale is at most 1.
  void fillPath(const Path& path, int rule, bool lcd);
  void strokePath(const Path& path, double width);
  // `gradientSpace` maps user space to gradient space (identity when null).
  void fillPathGradient(const Path& path, const agg::trans_affine* gradientSpace);
  void strokePathGradient(const Path& path, double width, const agg::trans_affine* gradientSpace);
  // The paint image's pixel (i, j) lies at user point (i, j), or, with
  // `placement`, where placement followed by the base puts it.
  void fillPathImage(const Path& path, Image& paint, double opacity,
                     const agg::trans_affine* placement, bool filter);

  // The text's selected glyph at user point (x, y). fillText uses LCD
  // coverage unless `lcd` is false or the scale is above 1.
  void fillText(const Text& text, double x, double y, bool lcd);
  void strokeText(const Text& text, double x, double y, double width);
  // `matrix` maps device pixels to gradient space (identity when null).
  void fillTextGradient(const Text& text, double x, double y, const agg::trans_affine* matrix);
  // The paint image's pixel (i, j) on device pixel (i, j).
  void fillTextImage(const Text& text, double x, double y, Image& paint);

  // The surface's pixels (its extent, as far as they exist) copied into
  // `target` as 8-bit RGBA; false when there are none.
  bool copyTo(Image& target) const;

  // Red, green and blue of every pixel in the clip box through the tables.
  void applyLut(const uint8_t* red, const uint8_t* green, const uint8_t* blue);
  // The source's pixels blended onto this surface with their top-left
  // corner at (x, y), coverage alpha (0..1), within the clip box.
  void blend(const Surface& source, int x, int y, double alpha);
  // Blur of the surface's pixels; the radius is in logical units.
  void blur(double radius);

  // --- the pieces every drawing is made of --------------------------------
  // The pixels that drawing may touch now: clip box, extent and the pixels
  // that exist. Empty: draw nothing.
  Box drawBox(const PixelBuffer& buffer) const;
  // Clips the rasterizer to the draw box; n = 3 for LCD coverage (x in
  // thirds of a pixel). False when there is nothing to draw into.
  bool prepare(Rasterizer& rasterizer, int n) const;
  void renderSolid(Rasterizer& rasterizer);
  void renderLcd(Rasterizer& rasterizer);
  // The same from glyph masks (x in thirds of a pixel for renderLcd when
  // they were placed so).
  void renderSolid(GlyphCoverage& coverage);
  void renderSolid(const PlacedGlyph& glyph);
  void renderLcd(GlyphCoverage& coverage);
  // `matrix` maps device pixels to gradient space.
  void renderGradient(Rasterizer& rasterizer, const agg::trans_affine& matrix);
  // `matrix` maps device pixels to paint-image pixels.
  void renderImage(Rasterizer& rasterizer, Image& paint, const agg::trans_affine& matrix,
                   bool filter, double opacity);
};

// What a drawing call works with, one set per thread, reused from call to
// call: the rasterizer's cell blocks and sorted cells, the scanline's and
// the span allocator's arrays stay allocated. Drawing many small shapes (a
// glyph at a time) then neither allocates nor frees, nor hands the same
// blocks back and forth to the kernel.
struct DrawingBuffers {
  std::optional<Rasterizer> rasterizer{std::in_place};
  agg::scanline_u8 scanline;
  agg::span_allocator<agg::rgba8> spans;
  GlyphCoverage glyphs;
};
DrawingBuffers& drawingBuffers();
// This thread's rasterizer, emptied, unclipped and with the non-zero rule,
// as a new one; a new one indeed after one that came to AGG's cell limit
// (see rasterizerWornOut).
Rasterizer& freshRasterizer();

// Adds the flattened path through `transform` (x terms times n for LCD
// coverage); false when the rasterizer's guard refused it.
bool rasterizePath(Rasterizer& rasterizer, const Path& path, agg::trans_affine transform,
                   int n = 1);
// Adds the path's stroke outline in `style` through `transform`.
bool rasterizeStroke(Rasterizer& rasterizer, const Path& path, agg::trans_affine transform,
                     const LineStyle& style, double width);

// Images without pixels or without a colour type cannot be drawn on.
bool drawable(Image& image);
// The rasterizer's coverage in one colour (channels 0..1) through the
// image's own pixel format; marks the image modified.
void renderSolid(Image& target, Rasterizer& rasterizer, const std::array<double, 4>& colour);
void renderSolid(Image& target, GlyphCoverage& coverage, const std::array<double, 4>& colour);

// Drawing into an Image through its own pixel format, clipped to it:
// `transform` places the path; the colour's channels are 0..1.
void fillPath(Image& target, const Path& path, const agg::trans_affine& transform, int rule,
              const std::array<double, 4>& colour);
void strokePath(Image& target, const Path& path, const agg::trans_affine& transform,
                const LineStyle& style, double width, const std::array<double, 4>& colour);

}  // namespace lumbo::canvas
