// AGG pixel formats over a surface's RGBA8 pixels: the plain "src-over"
// blend and the compositing operations.
#pragma once

#include <agg_basics.h>
#include "image/agg_color_rgba.hh"
#include <agg_renderer_base.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

  // `len` pixels from p, each with its cover (PlainSpanBlend, below).
  void span(uint8_t* p, const agg::rgba8& c, const uint8_t* covers, unsigned len) const;
};

// PlainBlend of one colour over runs of covers: the same bytes, four pixels
// at a time where SSE2 is at hand (glyphs and thin strokes are blended run
// by run, most of their time). Made once for many runs.
class PlainSpanBlend {
 public:
  explicit PlainSpanBlend(const agg::rgba8& c) : c_(c) {
#ifdef __SSE2__
    colourAlpha_ = _mm_set1_epi16(c.a);
    colour_ = _mm_setr_epi16(c.r, c.g, c.b, 0, c.r, c.g, c.b, 0);
    full_ = _mm_setr_epi16(c.r, c.g, c.b, 255, c.r, c.g, c.b, 255);
    solid_ = _mm_packus_epi16(full_, full_);
#endif
  }

  void operator()(uint8_t* p, const uint8_t* covers, unsigned len) const {
    if (c_.a == 0)
      return;
    unsigned i = 0;
#ifdef __SSE2__
    // Four opaque pixels at full cover are the colour (the inside of fills).
    // Four covers of 0 change nothing.
    for (; i + 4 <= len; i += 4) {
      uint32_t four;
      std::memcpy(&four, covers + i, 4);
      if (four == 0xffffffffu && c_.a == 255)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), solid_);
      else if (four)
        blendFour(p + 4 * i, covers + i);
    }
    // The last one to three pixels through a copy, with covers of 0 (which
    // leave a pixel as it is) after them.
    if (i < len) {
      alignas(16) uint8_t pixels[16] = {};
      uint8_t four[4] = {};
      uint8_t* at = p + 4 * i;
      // Copied by hand: the compiler would make loops of these a call.
      switch (len - i) {
        case 3:
          std::memcpy(pixels + 8, at + 8, 4);
          four[2] = covers[i + 2];
          [[fallthrough]];
        case 2:
          std::memcpy(pixels + 4, at + 4, 4);
          four[1] = covers[i + 1];
          [[fallthrough]];
        default:
          std::memcpy(pixels, at, 4);
          four[0] = covers[i];
      }
      blendFour(pixels, four);
      switch (len - i) {
        case 3:
          std::memcpy(at + 8, pixels + 8, 4);
          [[fallthrough]];
        case 2:
          std::memcpy(at + 4, pixels + 4, 4);
          [[fallthrough]];
        default:
          std::memcpy(at, pixels, 4);
      }
      i = len;
    }
#endif
    for (; i < len; ++i)
      PlainBlend()(p + 4 * i, c_, covers[i]);
  }

 private:
#ifdef __SSE2__
  // Channels as 16-bit lanes, two pixels a register. For the colour
  // channels p * 256 + (c - p) * alpha = p * (256 - alpha) + c * alpha, at
  // most 255 * 256: no lane overflows.
  __m128i blendTwo(__m128i pixels, __m128i alpha) const {
    const __m128i lanes256 = _mm_set1_epi16(256), lanes255 = _mm_set1_epi16(255);
    const __m128i alphaLanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    const __m128i rgb =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(pixels, _mm_sub_epi16(lanes256, alpha)),
                                     _mm_mullo_epi16(colour_, alpha)),
                       8);
    const __m128i a =
        _mm_sub_epi16(_mm_add_epi16(pixels, alpha),
                      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(alpha, pixels), lanes255), 8));
    const __m128i blended =
        _mm_or_si128(_mm_and_si128(alphaLanes, a), _mm_andnot_si128(alphaLanes, rgb));
    const __m128i opaque = _mm_cmpeq_epi16(alpha, lanes255);
    return _mm_or_si128(_mm_and_si128(opaque, full_), _mm_andnot_si128(opaque, blended));
  }

  void blendFour(uint8_t* at, const uint8_t* covers) const {
    const __m128i zero = _mm_setzero_si128();
    int32_t bytes;
    std::memcpy(&bytes, covers, 4);
    const __m128i cover = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    const __m128i alpha =
        _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(cover, _mm_set1_epi16(1)), colourAlpha_), 8);
    const __m128i pairs = _mm_unpacklo_epi16(alpha, alpha);  // a0 a0 a1 a1 a2 a2 a3 a3
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i low = blendTwo(_mm_unpacklo_epi8(pixels, zero), _mm_unpacklo_epi32(pairs, pairs));
    const __m128i high =
        blendTwo(_mm_unpackhi_epi8(pixels, zero), _mm_unpackhi_epi32(pairs, pairs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(low, high));
  }

  __m128i colourAlpha_, colour_, full_, solid_;
#endif
  agg::rgba8 c_;
};

inline void PlainBlend::span(uint8_t* p, const agg::rgba8& c, const uint8_t* covers,
                             unsigned len) const {
  const PlainSpanBlend blend(c);
  blend(p, covers, len);
}

struct CompOpBlend {
  int op;
  void operator()(uint8_t* p, const agg::rgba8& c, unsigned cover) const {
    composePixel(op, p, c, cover);
  }
  void span(uint8_t* p, const agg::rgba8& c, const uint8_t* covers, unsigned len) const {
    for (unsigned i = 0; i < len; ++i)
      composePixel(op, p + 4 * i, c, covers[i]);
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
    blend_.span(buffer_.at(x, y), c, covers, len);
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
