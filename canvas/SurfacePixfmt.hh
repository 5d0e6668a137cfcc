// AGG pixel formats over a surface's RGBA8 pixels: the plain "src-over"
// blend and the compositing operations.
#pragma once

#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_renderer_base.h>

#include <algorithm>

#include "canvas/CompOps.hh"
#include "canvas/Surface.hh"

namespace lumbo::canvas {

// Straight-alpha "src-over": with alpha = colour alpha * (cover + 1) >> 8,
// each channel moves towards the colour by alpha / 256 and the alpha
// becomes a + alpha - a * alpha / 255; an opaque colour at full cover is
// written as it is.
struct PlainBlend {
  void operator()(uint8_t* p, const agg::rgba8& c, unsigned cover) const {
    if (c.a == 0)
      return;
    const unsigned alpha = (c.a * (cover + 1)) >> 8;
    if (alpha == 255) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
      return;
    }
    p[0] = uint8_t((p[0] * 256 + (int(c.r) - p[0]) * int(alpha)) >> 8);
    p[1] = uint8_t((p[1] * 256 + (int(c.g) - p[1]) * int(alpha)) >> 8);
    p[2] = uint8_t((p[2] * 256 + (int(c.b) - p[2]) * int(alpha)) >> 8);
    p[3] = uint8_t(p[3] + alpha - ((alpha * p[3] + 255) >> 8));
  }
};

struct CompOpBlend {
  int op;
  void operator()(uint8_t* p, const agg::rgba8& c, unsigned cover) const {
    composePixel(op, p, c, cover);
  }
};

template <class Blend>
class SurfacePixfmt {
 public:
  typedef agg::rgba8 color_type;
  typedef agg::int8u value_type;
  typedef agg::order_rgba order_type;
  typedef agg::row_info<agg::int8u> row_data;

  SurfacePixfmt(const PixelBuffer& buffer, Blend blend) : buffer_(buffer), blend_(blend) {}

  // Upper bounds for the renderer base; the draw box keeps the rest inside.
  unsigned width() const { return unsigned(std::max(buffer_.width - buffer_.dx, 0)); }
  unsigned height() const { return unsigned(std::max(buffer_.height - buffer_.dy, 0)); }

  color_type pixel(int x, int y) const {
    const uint8_t* p = buffer_.at(x, y);
    return color_type(p[0], p[1], p[2], p[3]);
  }
  void copy_pixel(int x, int y, const color_type& c) { set(buffer_.at(x, y), c); }
  void blend_pixel(int x, int y, const color_type& c, agg::int8u cover) {
    blend_(buffer_.at(x, y), c, cover);
  }
  void copy_hline(int x, int y, unsigned len, const color_type& c) {
    uint8_t* p = buffer_.at(x, y);
    for (unsigned i = 0; i < len; ++i, p += 4)
      set(p, c);
  }
  void copy_vline(int x, int y, unsigned len, const color_type& c) {
    for (unsigned i = 0; i < len; ++i)
      set(buffer_.at(x, y + int(i)), c);
  }
  void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    uint8_t* p = buffer_.at(x, y);
    for (unsigned i = 0; i < len; ++i, p += 4)
      blend_(p, c, cover);
  }
  void blend_vline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i)
      blend_(buffer_.at(x, y + int(i)), c, cover);
  }
  void blend_solid_hspan(int x, int y, unsigned len, const color_type& c,
                         const agg::int8u* covers) {
    uint8_t* p = buffer_.at(x, y);
    for (unsigned i = 0; i < len; ++i, p += 4)
      blend_(p, c, covers[i]);
  }
  void blend_solid_vspan(int x, int y, unsigned len, const color_type& c,
                         const agg::int8u* covers) {
    for (unsigned i = 0; i < len; ++i)
      blend_(buffer_.at(x, y + int(i)), c, covers[i]);
  }
  void copy_color_hspan(int x, int y, unsigned len, const color_type* colors) {
    uint8_t* p = buffer_.at(x, y);
    for (unsigned i = 0; i < len; ++i, p += 4)
      set(p, colors[i]);
  }
  void copy_color_vspan(int x, int y, unsigned len, const color_type* colors) {
    for (unsigned i = 0; i < len; ++i)
      set(buffer_.at(x, y + int(i)), colors[i]);
  }
  void blend_color_hspan(int x, int y, unsigned len, const color_type* colors,
                         const agg::int8u* covers, agg::int8u cover) {
    uint8_t* p = buffer_.at(x, y);
    for (unsigned i = 0; i < len; ++i, p += 4)
      blend_(p, colors[i], covers ? covers[i] : cover);
  }
  void blend_color_vspan(int x, int y, unsigned len, const color_type* colors,
                         const agg::int8u* covers, agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i)
      blend_(buffer_.at(x, y + int(i)), colors[i], covers ? covers[i] : cover);
  }

 private:
  static void set(uint8_t* p, const color_type& c) {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }

  PixelBuffer buffer_;
  Blend blend_;
};

// Calls draw(rendererBase) with the surface's pixel format for its
// compositing operation, clipped to `box`.
template <class Draw>
void withSurfaceRenderer(const PixelBuffer& buffer, int compOp, const Box& box, Draw&& draw) {
  auto run = [&](auto blend) {
    typedef SurfacePixfmt<decltype(blend)> Pixfmt;
    Pixfmt pixfmt(buffer, blend);
    agg::renderer_base<Pixfmt> base(pixfmt);
    base.clip_box(box.x1, box.y1, box.x2, box.y2);
    draw(base);
  };
  if (compOp == kSrcOver)
    run(PlainBlend{});
  else
    run(CompOpBlend{compOp});
}

}  // namespace lumbo::canvas
