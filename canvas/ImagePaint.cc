// Paths filled with an Image as paint: the paint's rows as RGBA8 (converted
// a row at a time, only for rows reached), sampled nearest or bilinear
// through the image matrix, faded by the opacity, into a surface or an
// Image.
#include "canvas/ImagePaint.hh"

#include "image/agg_color_rgba.hh"

#include <agg_image_filters.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_converter.h>
#include <agg_span_image_filter_rgba.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "canvas/SpanInterpolator.hh"
#include "canvas/Surface.hh"
#include "canvas/SurfacePixfmt.hh"
#include "image/ByteOrder.hh"
#include "image/agg_pixfmt_image.hh"

namespace lumbo::canvas {

namespace {

// The paint image as RGBA8 rows. 8-bit RGBA rows are used in place; every
// other layout is converted on first use of a row: gray levels of 1, 2 and
// 4 bits scaled to 0..255, 16-bit samples through their high byte, alpha
// full (so the 16-bit RGBA layout paints opaque).
class PaintRows {
 public:
  // Keeps references into the image, which must outlive this object. A negative height is taken as
  // 0, as it would turn into a huge size otherwise.
  explicit PaintRows(Image& image)
      : image_(image),
        data_(image.pixelData()),
        stride_(image.stride()),
        width(image.width),
        height(image.height),
        rows_(size_t(std::max(image.height, 0))) {
    // The two RGBA layouts are told by their samples and bits; any other layout needs a
    // colorType() other than 0.
    direct_ = image.spp == 4 && image.bps == 8;
    wideRgba_ = image.spp == 4 && image.bps == 16;
    supported_ = direct_ || wideRgba_ || image.colorType() != 0;
    // Outside the paint: transparent for RGBA sources, opaque white for
    // the others.
    background = direct_ ? agg::rgba8(255, 255, 255, 0) : agg::rgba8(255, 255, 255, 255);
  }

  bool supported() const { return supported_ && data_ && width > 0 && height > 0; }

  // Needs supported() to hold and y to lie in 0..height - 1; neither is tested here. A converted
  // row is never replaced, so its pointer stays good as long as this object does.
  const uint8_t* row(int y) {
    const uint8_t* in = data_ + size_t(stride_) * size_t(y);
    if (direct_)
      return in;
    std::unique_ptr<uint8_t[]>& cached = rows_[size_t(y)];
    if (!cached) {
      // The new bytes are not initialized; each branch of convert() fills the whole row.
      cached.reset(new uint8_t[size_t(width) * 4]);
      convert(in, cached.get());
    }
    return cached.get();
  }

  agg::rgba8 background;

 private:
  void convert(const uint8_t* in, uint8_t* out) const {
    auto put = [&](int x, unsigned r, unsigned g, unsigned b) {
      out[4 * x] = uint8_t(r);
      out[4 * x + 1] = uint8_t(g);
      out[4 * x + 2] = uint8_t(b);
      out[4 * x + 3] = 255;
    };
    // Keeps the high byte of a sample: 0xABCD gives 0xAB.
    auto sample16 = [&](int i) { return unsigned(load16(in + 2 * size_t(i)) >> 8); };
    // Steps over four samples a pixel and leaves out the fourth, the alpha.
    if (wideRgba_) {
      for (int x = 0; x < width; ++x)
        put(x, sample16(4 * x), sample16(4 * x + 1), sample16(4 * x + 2));
      return;
    }
    switch (image_.colorType()) {
      case Image::GRAY1:
      case Image::GRAY2:
      case Image::GRAY4: {
        // The leftmost pixel sits in the highest bits. With 2 bits, max is 3 and perByte 4, so x =
        // 1 is shifted by 8 - 2 * 2 = 4, and a level of 2 becomes 2 * 255 / 3 = 170.
        const unsigned bits = image_.bps, max = (1u << bits) - 1, perByte = 8 / bits;
        for (int x = 0; x < width; ++x) {
          const unsigned byte = in[x / perByte];
          const unsigned shift = 8 - bits * (x % perByte + 1);
          const unsigned v = ((byte >> shift) & max) * 255 / max;
          put(x, v, v, v);
        }
        break;
      }
      case Image::GRAY8:
        for (int x = 0; x < width; ++x)
          put(x, in[x], in[x], in[x]);
        break;
      case Image::GRAY16:
        for (int x = 0; x < width; ++x)
          put(x, sample16(x), sample16(x), sample16(x));
        break;
      case Image::RGB8:
        for (int x = 0; x < width; ++x)
          put(x, in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        break;
      case Image::RGB16:
        for (int x = 0; x < width; ++x)
          put(x, sample16(3 * x), sample16(3 * x + 1), sample16(3 * x + 2));
        break;
      default:
        // A layout without a case of its own paints as opaque white.
        std::memset(out, 255, size_t(width) * 4);
    }
  }

  Image& image_;
  const uint8_t* data_;
  unsigned stride_;
  bool direct_ = false, wideRgba_ = false, supported_ = false;

 public:
  const int width, height;

 private:
  std::vector<std::unique_ptr<uint8_t[]>> rows_;
};

// AGG's image accessor interface over PaintRows: pixels outside the paint
// read as the background.
class PaintAccessor {
 public:
  typedef agg::rgba8 color_type;
  typedef agg::order_rgba order_type;
  typedef agg::int8u value_type;
  enum pix_width_e { pix_width = 4 };

  explicit PaintAccessor(PaintRows& rows) : rows_(rows) {
    background_[0] = rows.background.r;
    background_[1] = rows.background.g;
    background_[2] = rows.background.b;
    background_[3] = rows.background.a;
  }

  // Starts a block of pixels `len` wide. When the whole row of it lies inside the paint, run_
  // walks the row directly; otherwise each pixel is tested by itself. In a paint 100 wide, x = 99
  // with len 2 fails (101 > 100), so column 99 comes from the paint and column 100 from the
  // background. The sum is made in 64 bits so that it can't overflow.
  const agg::int8u* span(int x, int y, unsigned len) {
    x_ = x0_ = x;
    y_ = y;
    if (y >= 0 && y < rows_.height && x >= 0 && (long long)x + len <= rows_.width)
      return run_ = rows_.row(y) + 4 * size_t(x);
    run_ = nullptr;
    return pixel();
  }
  const agg::int8u* next_x() {
    // Inside a run the columns were checked by span(), so the caller may step no farther than the
    // `len` it asked for.
    if (run_)
      return run_ += 4;
    ++x_;
    return pixel();
  }
  const agg::int8u* next_y() {
    ++y_;
    x_ = x0_;
    // A run shows that the columns fit and that y was not negative, so only the bottom edge is
    // left to test. A block that began outside goes on pixel by pixel, even where its next row
    // lies inside.
    if (run_ && y_ < rows_.height)
      return run_ = rows_.row(y_) + 4 * size_t(x_);
    run_ = nullptr;
    return pixel();
  }

 private:
  const agg::int8u* pixel() {
    if (y_ >= 0 && y_ < rows_.height && x_ >= 0 && x_ < rows_.width)
      return rows_.row(y_) + 4 * size_t(x_);
    return background_;
  }

  PaintRows& rows_;
  agg::int8u background_[4];
  const agg::int8u* run_ = nullptr;
  int x_ = 0, x0_ = 0, y_ = 0;
};

// Alpha times o / 255 for every generated pixel.
struct Opacity {
  // From 0 to 255. The division rounds down: an alpha of 200 at 127 gives 25400 / 255 = 99.
  unsigned o;
  // span_converter calls this on its converter before rendering, so it must exist though there is
  // nothing to set up.
  void prepare() {}
  void generate(agg::rgba8* span, int, int, unsigned len) const {
    for (unsigned i = 0; i < len; ++i)
      span[i].a = agg::int8u(span[i].a * o / 255);
  }
};

// Paints what the rasterizer holds onto `target`. A paint that can't be read gives a message and
// leaves the target as it was.
template <class RendererBase>
void renderImageInto(Rasterizer& rasterizer, RendererBase& target, Image& paint,
                     const agg::trans_affine& matrix, bool filter, double opacity) {
  if (!paint.pixelData()) {
    std::cerr << "render_solid_image: no image data!" << std::endl;
    return;
  }
  PaintRows rows(paint);
  if (!rows.supported()) {
    std::cerr << "lumbo: fillPathImage: the paint image's layout cannot be painted" << std::endl;
    return;
  }
  typedef SpanInterpolator Interpolator;
  Interpolator interpolator(matrix);
  PaintAccessor source(rows);
  // The test is written so that NaN, like a negative opacity, counts as 0. An opacity of 0.5
  // becomes 127.
  const double clamped = opacity >= 0 ? std::min(opacity, 1.0) : 0.0;
  Opacity fade{unsigned(clamped * 255)};
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  agg::span_allocator<agg::rgba8>& allocator = drawingBuffers().spans;
  auto run = [&](auto& spans) {
    // Full opacity would leave each alpha unchanged, so the extra pass over the spans is left out.
    if (fade.o == 255) {
      agg::render_scanlines_aa(rasterizer, scanline, target, allocator, spans);
    } else {
      agg::span_converter<std::remove_reference_t<decltype(spans)>, Opacity> faded(spans, fade);
      agg::render_scanlines_aa(rasterizer, scanline, target, allocator, faded);
    }
  };
  // An identity matrix neither scales nor shifts the paint, so nearest sampling is used there even
  // when filtering is asked for.
  if (!filter || matrix.is_identity(1e-14)) {
    agg::span_image_filter_rgba_nn<PaintAccessor, Interpolator> spans(source, interpolator);
    run(spans);
  } else {
    // The span generator refers to this table instead of copying it, so it has to live until run()
    // is done. The `true` normalizes the weights to a full sum, which keeps flat colours flat.
    agg::image_filter_lut lut;
    lut.calculate(agg::image_filter_bilinear(), true);
    agg::span_image_filter_rgba<PaintAccessor, Interpolator> spans(source, interpolator, lut);
    run(spans);
  }
}

}  // namespace

void Surface::renderImage(Rasterizer& rasterizer, Image& paint, const agg::trans_affine& matrix,
                          bool filter, double opacity) {
  const PixelBuffer buffer = pixels->pixels();
  const Box box = drawBox(buffer);
  // Returns before the paint is looked at, so no row is converted and no message printed when
  // nothing can be drawn.
  if (box.empty())
    return;
  // The lambda is generic because the renderer's type is chosen inside withSurfaceRenderer(), from
  // the buffer and the compositing operation.
  withSurfaceRenderer(buffer, compOp, box, [&](auto& base) {
    renderImageInto(rasterizer, base, paint, matrix, filter, opacity);
  });
}

void fillPathImage(Image& target, const Path& path, const agg::trans_affine& drawing, Image& paint,
                   const agg::trans_affine& matrix, bool filter, double opacity) {
  // A target that can't be drawn into is passed over silently, unlike a paint that can't be read.
  if (target.width <= 0 || target.height <= 0 || target.colorType() == 0 || !target.pixelData())
    return;
  Rasterizer& rasterizer = freshRasterizer();
  // Has to be set before the path is added, since AGG clips the lines as they come in.
  rasterizer.clip_box(0, 0, target.width, target.height);
  if (!rasterizePath(rasterizer, path, drawing))
    return;
  ImagePixfmt pixfmt(target);
  agg::renderer_base<ImagePixfmt> base(pixfmt);
  renderImageInto(rasterizer, base, paint, matrix, filter, opacity);
  // Comes after the pixels are written; the early returns above leave the target unmarked.
  target.markModified();
}

}  // namespace lumbo::canvas
