#include "image/ImagePath.hh"

#include <agg_bounding_rect.h>
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_segmentator.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_font_cache_manager.h>
#include <agg_font_freetype.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_u.h>
#include <agg_trans_single_path.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "image/Rasterizer.hh"
#include "image/UTF8.hh"
#include "image/agg_pixfmt_image.hh"

namespace lumbo {

namespace {

typedef agg::font_cache_manager<agg::font_engine_freetype_int32> FontCache;
typedef agg::conv_curve<FontCache::path_adaptor_type> GlyphCurves;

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
    auto level = [](double v) {
      return agg::int8u(std::lround(std::min(std::max(v, 0.0), 1.0) * 255));
    };
    solid_.color(agg::rgba8(level(r), level(g), level(b), level(a)));
    agg::render_scanlines(rasterizer_, scanline_, solid_);
    image_.markModified();
  }

 private:
  Image& image_;
  ImagePixfmt pixfmt_;
  agg::renderer_base<ImagePixfmt> base_;
  agg::renderer_scanline_aa_solid<agg::renderer_base<ImagePixfmt>> solid_;
  Rasterizer rasterizer_;
  agg::scanline_u8 scanline_;
};

// The file fontconfig picks for a family, "" when none.
std::string fontconfigMatch(const char* family) {
  std::string file;
  // A private configuration, released again: the process keeps no
  // fontconfig state for one lookup.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config)
    return file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (!pattern) {
    FcConfigDestroy(config);
    return file;
  }
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
      file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return file;
}

// The pen moves of the text layout shared by both text calls: tab, line
// feed, kerning and advances. `place` gets each outline glyph at the pen.
template <typename Place>
void layoutText(FontCache& cache, const char* text, double height, double& x, double& y,
                Place place) {
  for (uint32_t code : decodeUTF8(text, std::strlen(text))) {
    if (code == 9) {
      if (const agg::glyph_cache* space = cache.glyph(32)) {
        x += 8 * space->advance_x;
        y += 8 * space->advance_y;
      }
      continue;
    }
    if (code == 10) {
      x = 0;
      y += 1.2 * height;
      continue;
    }
    const agg::glyph_cache* glyph = cache.glyph(code);
    if (!glyph)
      continue;
    cache.add_kerning(&x, &y);
    cache.init_embedded_adaptors(glyph, x, y);
    if (glyph->data_type == agg::glyph_data_outline)
      place();
    else
      std::cerr << "Warning: unexpected glyph type!" << std::endl;
    x += glyph->advance_x;
    y += glyph->advance_y;
  }
}

bool prepareFont(agg::font_engine_freetype_int32& engine, const char* fontFile, double height) {
  if (!loadFontWithFallback(engine, fontFile))
    return false;
  engine.hinting(true);
  engine.height(height);
  engine.flip_y(true);
  return true;
}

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

bool ImagePath::drawText(Image& image, const char* text, const char* fontFile, double height) {
  if (!text || !DrawingSurface::usable(image))
    return false;
  // The baseline: the flattened path, x along it and y across.
  agg::trans_single_path baseline;
  {
    agg::conv_curve<agg::path_storage> curves(path_);
    curves.rewind(0);
    std::vector<std::pair<unsigned, std::pair<double, double>>> vertices;
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = curves.vertex(&x, &y)))
      if (agg::is_vertex(cmd))
        vertices.push_back({cmd, {x, y}});
    // A single point gives no direction to lay glyphs along.
    if (vertices.size() >= 2) {
      for (const auto& v : vertices) {
        if (agg::is_move_to(v.first))
          baseline.move_to(v.second.first, v.second.second);
        else
          baseline.line_to(v.second.first, v.second.second);
      }
      baseline.finalize_path();
    }
  }

  agg::font_engine_freetype_int32 engine(32);
  FontCache cache(engine, 32);
  if (!prepareFont(engine, fontFile, height))
    return false;

  DrawingSurface surface(image);
  GlyphCurves curves(cache.path_adaptor());
  curves.approximation_scale(2.0);
  agg::conv_segmentator<GlyphCurves> segments(curves);
  segments.approximation_scale(3.0);
  agg::conv_transform<agg::conv_segmentator<GlyphCurves>, agg::trans_single_path> mapped(segments,
                                                                                         baseline);

  double x = 0, y = 0;
  layoutText(cache, text, height, x, y, [&] { addPath(surface.rasterizer(), mapped); });
  surface.render(r_, g_, b_, a_);
  path_.move_to(x, y);
  return true;
}

bool ImagePath::drawTextTransformed(Image& image, const char* text, const char* fontFile, int mode,
                                    double* widthOut, double height,
                                    const agg::trans_affine& matrix, double* heightOut,
                                    double* xOut, double* yOut) {
  if (!text)
    return false;
  const bool measuring = widthOut || heightOut;
  if (!measuring && !DrawingSurface::usable(image))
    return false;

  agg::trans_affine transform = matrix;
  for (unsigned i = path_.total_vertices(); i-- > 0;) {
    double lx, ly;
    if (agg::is_vertex(path_.vertex(i, &lx, &ly))) {
      transform *= agg::trans_affine_translation(lx, ly);
      break;
    }
  }

  agg::font_engine_freetype_int32 engine(32);
  FontCache cache(engine, 32);
  if (!prepareFont(engine, fontFile, height))
    return false;

  GlyphCurves curves(cache.path_adaptor());
  agg::conv_stroke<GlyphCurves> stroke(curves);
  stroke.width(lineWidth_);
  agg::conv_transform<agg::conv_stroke<GlyphCurves>> strokeMapped(stroke, transform);
  agg::conv_transform<GlyphCurves> fillMapped(curves, transform);
  const bool stroking = mode == kImagePathStroke;

  double x = 0, y = 0;
  if (measuring) {
    bool empty = true;
    double bx1 = 0, by1 = 0, bx2 = 0, by2 = 0;
    layoutText(cache, text, height, x, y, [&] {
      double x1, y1, x2, y2;
      const bool found = stroking ? agg::bounding_rect_single(strokeMapped, 0, &x1, &y1, &x2, &y2)
                                  : agg::bounding_rect_single(fillMapped, 0, &x1, &y1, &x2, &y2);
      if (!found || x1 > x2)
        return;
      if (empty) {
        bx1 = x1;
        by1 = y1;
        bx2 = x2;
        by2 = y2;
        empty = false;
      } else {
        bx1 = std::min(bx1, x1);
        by1 = std::min(by1, y1);
        bx2 = std::max(bx2, x2);
        by2 = std::max(by2, y2);
      }
    });
    double ox = 0, oy = 0;
    transform.transform(&ox, &oy);
    if (widthOut)
      *widthOut = empty ? 0 : bx2 - bx1 + 1;
    if (heightOut)
      *heightOut = empty ? 0 : by2 - by1 + 1;
    if (xOut)
      *xOut = empty ? 0 : ox - bx1;
    if (yOut)
      *yOut = empty ? 0 : oy - by1;
    return true;
  }

  DrawingSurface surface(image);
  auto& ras = surface.rasterizer();
  ras.filling_rule(agg::fill_non_zero);
  layoutText(cache, text, height, x, y, [&] {
    if (stroking)
      addPath(ras, strokeMapped);
    else
      addPath(ras, fillMapped);
  });
  surface.render(r_, g_, b_, a_);
  transform.transform(&x, &y);
  path_.move_to(x, y);
  return true;
}

bool loadFontWithFallback(agg::font_engine_freetype_int32& engine, const char* fontFile) {
  auto load = [&](const char* file) { return engine.load_font(file, 0, agg::glyph_ren_outline); };
  if (fontFile) {
    if (load(fontFile))
      return true;
    std::cerr << "failed to load ttf font: " << fontFile << std::endl;
    return false;
  }
  static const char* const defaults[] = {"/usr/X11/share/fonts/TTF/DejaVuSans.ttf",
                                         "/usr/X11/share/fonts/TTF/Vera.ttf"};
  for (const char* file : defaults)
    if (load(file))
      return true;
  // Most systems keep their fonts elsewhere: ask fontconfig (once).
  static const std::string matched = fontconfigMatch("DejaVu Sans");
  if (!matched.empty() && load(matched.c_str()))
    return true;
  for (const char* file : defaults)
    std::cerr << "failed to load ttf font: " << file << std::endl;
  return false;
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
