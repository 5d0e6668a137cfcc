// An AGG pixel format over an Image of any colour type, so that AGG's
// renderer base, scanline renderers and span generators draw straight into
// images. Every pixel goes through an Image::iterator, which converts the
// colour to the image's layout (gray kinds take the luminance, packed gray
// its top bits).
//
// The blend is the classic 8-bit "C0 + (c - C0) * alpha / 256" with an
// effective alpha of ((cover + 1) * alpha) >> 8, written out here rather
// than taken from AGG's own blenders, whose rounding differs between AGG
// releases. 16-bit layouts receive the colour scaled by 257 and blend in
// 16 bits, so white is full-scale there too.
#pragma once

#include <agg_basics.h>
#include "image/agg_color_rgba.hh"

#include "image/Image.hh"

namespace lumbo {

class ImagePixfmt {
 public:
  typedef agg::rgba8 color_type;
  typedef agg::int8u value_type;
  typedef agg::row_info<agg::int8u> row_data;

  explicit ImagePixfmt(Image& image)
      : image_(image),
        origin_(image.begin()),
        wide_(image.colorType() == Image::GRAY16 || image.colorType() == Image::RGB16) {}

  Image& image() { return image_; }
  unsigned width() const { return unsigned(image_.width); }
  unsigned height() const { return unsigned(image_.height); }

  // Alpha of a colour under a coverage, 0..255; 255 only for an opaque
  // colour at full coverage.
  static unsigned effectiveAlpha(unsigned alpha, unsigned cover) {
    return ((cover + 1) * alpha) >> 8;
  }

  // --- one pixel at an iterator ------------------------------------------
  void copy_pix(Image::iterator& it, const color_type& c) const {
    const unsigned k = wide_ ? 257 : 1;
    it.setRawRGBA(c.r * k, c.g * k, c.b * k, 255);
    it.set(it);
  }

  void blend_pix(Image::iterator& it, unsigned r, unsigned g, unsigned b, unsigned alpha) const {
    uint16_t c0[3];
    (*it).getRawRGB(c0[0], c0[1], c0[2]);
    const unsigned a0 = image_.colorType() == Image::RGBA8 ? unsigned(it.A) : wide_ ? 65535u : 255u;
    const unsigned k = wide_ ? 257 : 1, mask = wide_ ? 0xffff : 0xff;
    const int c[3] = {int(r * k), int(g * k), int(b * k)};
    unsigned out[3];
    for (int i = 0; i < 3; ++i)
      out[i] = unsigned((int(c0[i]) * 256 + (c[i] - int(c0[i])) * int(alpha)) >> 8) & mask;
    const unsigned a = (alpha + a0 - ((alpha * a0 + 255) >> 8)) & 255;
    it.setRawRGBA(out[0], out[1], out[2], a);
    it.set(it);
  }

  void copy_or_blend_pix(Image::iterator& it, const color_type& c, unsigned cover) const {
    if (c.a == 0)
      return;
    const unsigned alpha = effectiveAlpha(c.a, cover);
    if (alpha == 255)
      copy_pix(it, c);
    else
      blend_pix(it, c.r, c.g, c.b, alpha);
  }

  // --- AGG's pixel-format interface (coordinates already clipped) --------
  color_type pixel(int x, int y) const {
    Image::iterator it = origin_.at(x, y);
    uint16_t r, g, b;
    (*it).getRawRGB(r, g, b);
    const unsigned shift = wide_ ? 8 : 0;
    const unsigned a = image_.colorType() == Image::RGBA8 ? unsigned(it.A) : 255u;
    return color_type(r >> shift, g >> shift, b >> shift, a);
  }

  void copy_pixel(int x, int y, const color_type& c) {
    Image::iterator it = origin_.at(x, y);
    copy_pix(it, c);
  }
  void blend_pixel(int x, int y, const color_type& c, agg::int8u cover) {
    Image::iterator it = origin_.at(x, y);
    copy_or_blend_pix(it, c, cover);
  }

  void copy_hline(int x, int y, unsigned len, const color_type& c) {
    Image::iterator it = origin_.at(x, y);
    for (unsigned i = 0; i < len; ++i, ++it)
      copy_pix(it, c);
  }
  void copy_vline(int x, int y, unsigned len, const color_type& c) {
    for (unsigned i = 0; i < len; ++i)
      copy_pixel(x, y + int(i), c);
  }

  void blend_hline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    if (c.a == 0)
      return;
    Image::iterator it = origin_.at(x, y);
    const unsigned alpha = effectiveAlpha(c.a, cover);
    for (unsigned i = 0; i < len; ++i, ++it) {
      if (alpha == 255)
        copy_pix(it, c);
      else
        blend_pix(it, c.r, c.g, c.b, alpha);
    }
  }
  void blend_vline(int x, int y, unsigned len, const color_type& c, agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i)
      blend_pixel(x, y + int(i), c, cover);
  }

  void blend_solid_hspan(int x, int y, unsigned len, const color_type& c,
                         const agg::int8u* covers) {
    if (c.a == 0)
      return;
    Image::iterator it = origin_.at(x, y);
    for (unsigned i = 0; i < len; ++i, ++it)
      copy_or_blend_pix(it, c, covers[i]);
  }
  void blend_solid_vspan(int x, int y, unsigned len, const color_type& c,
                         const agg::int8u* covers) {
    for (unsigned i = 0; i < len; ++i)
      blend_pixel(x, y + int(i), c, covers[i]);
  }

  void copy_color_hspan(int x, int y, unsigned len, const color_type* colors) {
    Image::iterator it = origin_.at(x, y);
    for (unsigned i = 0; i < len; ++i, ++it)
      copy_pix(it, colors[i]);
  }
  void copy_color_vspan(int x, int y, unsigned len, const color_type* colors) {
    for (unsigned i = 0; i < len; ++i)
      copy_pixel(x, y + int(i), colors[i]);
  }

  void blend_color_hspan(int x, int y, unsigned len, const color_type* colors,
                         const agg::int8u* covers, agg::int8u cover) {
    Image::iterator it = origin_.at(x, y);
    for (unsigned i = 0; i < len; ++i, ++it)
      copy_or_blend_pix(it, colors[i], covers ? covers[i] : cover);
  }
  void blend_color_vspan(int x, int y, unsigned len, const color_type* colors,
                         const agg::int8u* covers, agg::int8u cover) {
    for (unsigned i = 0; i < len; ++i)
      blend_pixel(x, y + int(i), colors[i], covers ? covers[i] : cover);
  }

 private:
  Image& image_;
  Image::iterator origin_;  // pixel (0, 0); spans start from copies of it
  bool wide_;               // 16-bit samples
};

}  // namespace lumbo
