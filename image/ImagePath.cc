/*
 * Collects outlines in an AGG path and paints them onto an Image with anti-aliasing. The setters
 * only store colour and style; no pixel changes until draw(), which builds a DrawingSurface for
 * that one call, turns curves into line segments, feeds the filled or stroked outline to the
 * rasterizer and paints the covered pixels. The path survives draw(), so it can be drawn again in
 * another style until clear() empties it.
 */
#include "image/ImagePath.hh"

#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "image/Rasterizer.hh"
#include "image/agg_pixfmt_image.hh"

namespace lumbo {

namespace {

// Renderer, rasterizer and scanline of one drawing call.
class DrawingSurface {
 public:
  explicit DrawingSurface(Image& image)
      : image_(image), pixfmt_(image), base_(pixfmt_), solid_(base_) {}

  // Images without pixels or without a colour type cannot be drawn on.
  static bool usable(Image& image) {
    return image.width > 0 && image.height > 0 && image.colorType() != 0 && image.pixelData();
  }

  Rasterizer& rasterizer() { return rasterizer_; }

  void render(double r, double g, double b, double a) {
    // Clamping comes before rounding, so components outside 0..1 saturate instead of wrapping in
    // the 8-bit cast: 0.5 gives 128 and 1.2 gives 255.
    auto level = [](double v) {
      return agg::int8u(std::lround(std::min(std::max(v, 0.0), 1.0) * 255));
    };
    solid_.color(agg::rgba8(level(r), level(g), level(b), level(a)));
    agg::render_scanlines(rasterizer_, scanline_, solid_);
    image_.markModified();
  }

 private:
  // Members are initialized in declaration order, and each AGG renderer points to the layer before
  // it, so pixfmt_, base_ and solid_ must stay in this sequence.
  Image& image_;
  ImagePixfmt pixfmt_;
  agg::renderer_base<ImagePixfmt> base_;
  agg::renderer_scanline_aa_solid<agg::renderer_base<ImagePixfmt>> solid_;
  Rasterizer rasterizer_;
  agg::scanline_u8 scanline_;
};

}  // namespace

ImagePath::ImagePath() {}
ImagePath::~ImagePath() {}

void ImagePath::clear() {
  path_.remove_all();
}

void ImagePath::setColor(double r, double g, double b, double a) {
  r_ = r;
  g_ = g;
  b_ = b;
  a_ = a;
}
void ImagePath::setLineWidth(double width) {
  lineWidth_ = width;
}
void ImagePath::setLineCap(int cap) {
  style_.cap = cap;
}
void ImagePath::setLineJoin(int join) {
  style_.join = join;
}

void ImagePath::setLineDash(const double* values, int count, double start) {
  style_.dashes.assign(values, values + std::max(count, 0));
  style_.dashStart = start;
}
void ImagePath::setLineDash(const std::vector<double>& values, double start) {
  style_.dashes = values;
  style_.dashStart = start;
}

// Appends a closed subpath and keeps what the path already holds. Swapping x1 and x2 reverses the
// winding, so under the non-zero rule such a rectangle cuts a hole into one that surrounds it.
void ImagePath::addRect(double x1, double y1, double x2, double y2) {
  path_.move_to(x1, y1);
  path_.line_to(x2, y1);
  path_.line_to(x2, y2);
  path_.line_to(x1, y2);
  path_.close_polygon();
}

void ImagePath::draw(Image& image, int mode) {
  if (!DrawingSurface::usable(image))
    return;
  DrawingSurface surface(image);
  auto& ras = surface.rasterizer();
  agg::conv_curve<agg::path_storage> curves(path_);
  path_.rewind(0);
  if (mode == kImagePathStroke) {
    withStroke(curves, style_, lineWidth_, [&](auto& outline) { addPath(ras, outline); });
  } else {
    ras.filling_rule(mode == 1 ? agg::fill_even_odd : agg::fill_non_zero);
    addPath(ras, curves);
  }
  surface.render(r_, g_, b_, a_);
}

void drawRectangle(const ImageRectangle& rect, Image& image, uint16_t r, uint16_t g, uint16_t b) {
  if (rect.width == 0 || rect.height == 0)
    return;
  // Edges beyond the image are kept just outside it, so that huge
  // rectangles neither overflow nor pull an invisible edge into view.
  auto limit = [](int64_t v, int64_t size) {
    return double(std::min<int64_t>(std::max<int64_t>(v, -2), size + 1));
  };
  const int64_t x1 = rect.x, y1 = rect.y;
  // The far corner is inclusive: x 10 with width 5 ends at 14. The 64-bit sum keeps a large x plus
  // width from wrapping.
  const int64_t x2 = x1 + int64_t(rect.width) - 1, y2 = y1 + int64_t(rect.height) - 1;
  if (x1 >= image.width + 1 || y1 >= image.height + 1)
    return;
  ImagePath path;
  path.setColor(r / 255.0, g / 255.0, b / 255.0, 1);
  path.addRect(limit(x1, image.width), limit(y1, image.height), limit(x2, image.width),
               limit(y2, image.height));
  path.draw(image, kImagePathStroke);
}

}  // namespace lumbo
