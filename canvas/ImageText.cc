#include "canvas/ImageText.hh"

#include <agg_bounding_rect.h>
#include <agg_conv_segmentator.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_trans_single_path.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "canvas/Curves.hh"
#include "canvas/Fonts.hh"
#include "canvas/Surface.hh"
#include "image/Rasterizer.hh"
#include "image/UTF8.hh"

namespace lumbo::canvas {

namespace {

typedef GlyphCurves<GlyphCache::path_adaptor_type> GlyphOutline;

// The font file given, or the system's default text font.
std::optional<FontKey> openFont(const char* fontFile, double height) {
  Fonts& fonts = Fonts::get();
  if (fontFile) {
    std::optional<FontKey> key = fonts.openFile(fontFile, height, true);
    if (!key)
      std::cerr << "failed to load ttf font: " << fontFile << std::endl;
    return key;
  }
  static const char* const defaults[] = {"/usr/X11/share/fonts/TTF/DejaVuSans.ttf",
                                         "/usr/X11/share/fonts/TTF/Vera.ttf"};
  for (const char* file : defaults)
    if (std::optional<FontKey> key = fonts.openFile(file, height, true))
      return key;
  // Most systems keep their fonts elsewhere: fontconfig knows (once), and
  // offers its nearest font where DejaVu Sans is not installed.
  if (std::optional<FontKey> key = fonts.open("DejaVu Sans", "Book", height, true, std::string(),
                                              nullptr, nullptr, FamilyMatch::substitute))
    return key;
  for (const char* file : defaults)
    std::cerr << "failed to load ttf font: " << file << std::endl;
  return std::nullopt;
}

// The pen moves of the text layout shared by both text calls: tab, line
// feed, kerning and advances. `place` gets the code of each outline glyph
// and the pen, with the cache's path adaptor set to the glyph there.
template <typename Place>
void layoutText(const FontKey& font, const char* text, double height, double& x, double& y,
                Place place) {
  Fonts& fonts = Fonts::get();
  for (uint32_t code : decodeUTF8(text, std::strlen(text))) {
    if (code == 9) {
      if (const agg::glyph_cache* space = fonts.glyph(font, 32)) {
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
    const agg::glyph_cache* glyph = fonts.glyph(font, code);
    if (!glyph)
      continue;
    // Kerning is between glyphs of this one font: it leaves the engine and
    // the glyph as they are.
    fonts.kerning(x, y);
    if (glyph->data_type == agg::glyph_data_outline) {
      fonts.cache().init_embedded_adaptors(glyph, x, y);
      place(code, x, y);
    } else {
      warnGlyphType();
    }
    x += glyph->advance_x;
    y += glyph->advance_y;
  }
}

// An outline glyph of the layout at its pen position.
struct LaidGlyph {
  unsigned code;
  double x, y;
};

// Lays the text out and draws its glyphs through `transform` in one sweep,
// leaving the pen at its end: from the glyphs' masks (curves flattened at
// `approximation`) when `masks` allows and every glyph has one, else from
// their outlines through `outline` (a vertex source over the cache's path
// adaptor, `transform` included).
template <typename Outline>
void drawGlyphs(Image& image, const FontKey& font, const char* text, double height, double& x,
                double& y, bool masks, const agg::trans_affine& transform, double approximation,
                Outline& outline, const std::array<double, 4>& colour) {
  Fonts& fonts = Fonts::get();
  std::vector<LaidGlyph> glyphs;
  layoutText(font, text, height, x, y, [&](unsigned code, double gx, double gy) {
    glyphs.push_back({code, gx, gy});
  });
  GlyphCoverage& coverage = drawingBuffers().glyphs;
  coverage.clear();
  for (const LaidGlyph& laid : glyphs) {
    if (!masks)
      break;
    // Looked up for metrics: the layout's fetches leave kerning as it is.
    const agg::glyph_cache* glyph = fonts.metrics(font, laid.code);
    std::optional<PlacedGlyph> placed =
        glyph ? placeGlyph(font, *glyph, transform, approximation, laid.x, laid.y) : std::nullopt;
    if (placed)
      coverage.add(*placed);
    else
      masks = false;
  }
  if (masks) {
    renderSolid(image, coverage, colour);
    coverage.clear();  // lets go of masks evicted meanwhile
    return;
  }
  coverage.clear();
  Rasterizer& rasterizer = freshRasterizer();
  for (const LaidGlyph& laid : glyphs) {
    if (const agg::glyph_cache* glyph = fonts.metrics(font, laid.code)) {
      fonts.cache().init_embedded_adaptors(glyph, laid.x, laid.y);
      addPath(rasterizer, outline);
    }
  }
  renderSolid(image, rasterizer, colour);
}

}  // namespace

bool drawText(ImagePath& path, Image& image, const char* text, const char* fontFile,
              double height) {
  if (!text || !drawable(image))
    return false;
  // The baseline: the flattened path, x along it and y across.
  agg::trans_single_path baseline;
  bool alongPath = false;
  {
    FlatCurves<agg::path_storage> curves(path.path());
    curves.rewind(0);
    std::vector<std::pair<unsigned, std::pair<double, double>>> vertices;
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = curves.vertex(&x, &y)))
      if (agg::is_vertex(cmd))
        vertices.push_back({cmd, {x, y}});
    // A single point gives no direction to lay glyphs along.
    alongPath = vertices.size() >= 2;
    if (alongPath) {
      for (const auto& v : vertices) {
        if (agg::is_move_to(v.first))
          baseline.move_to(v.second.first, v.second.second);
        else
          baseline.line_to(v.second.first, v.second.second);
      }
      baseline.finalize_path();
    }
  }

  const std::optional<FontKey> font = openFont(fontFile, height);
  if (!font)
    return false;

  GlyphOutline curves(Fonts::get().cache().path_adaptor());
  curves.approximation_scale(2.0);
  agg::conv_segmentator<GlyphOutline> segments(curves);
  segments.approximation_scale(3.0);
  agg::conv_transform<agg::conv_segmentator<GlyphOutline>, agg::trans_single_path> mapped(segments,
                                                                                          baseline);
  const std::array<double, 4> colour{path.red(), path.green(), path.blue(), path.alpha()};
  double x = 0, y = 0;
  // Along a baseline glyphs bend: no mask shows them so.
  drawGlyphs(image, *font, text, height, x, y, !alongPath, agg::trans_affine(), 2.0, mapped,
             colour);
  path.path().move_to(x, y);
  return true;
}

bool drawTextTransformed(ImagePath& path, Image& image, const char* text, const char* fontFile,
                         int mode, double* widthOut, double height, const agg::trans_affine& matrix,
                         double* heightOut, double* xOut, double* yOut) {
  if (!text)
    return false;
  const bool measuring = widthOut || heightOut;
  if (!measuring && !drawable(image))
    return false;

  agg::path_storage& storage = path.path();
  agg::trans_affine transform = matrix;
  for (unsigned i = storage.total_vertices(); i-- > 0;) {
    double lx, ly;
    if (agg::is_vertex(storage.vertex(i, &lx, &ly))) {
      transform *= agg::trans_affine_translation(lx, ly);
      break;
    }
  }

  const std::optional<FontKey> font = openFont(fontFile, height);
  if (!font)
    return false;

  GlyphOutline curves(Fonts::get().cache().path_adaptor());
  agg::conv_stroke<GlyphOutline> stroke(curves);
  stroke.width(path.lineWidth());
  agg::conv_transform<agg::conv_stroke<GlyphOutline>> strokeMapped(stroke, transform);
  agg::conv_transform<GlyphOutline> fillMapped(curves, transform);
  const bool stroking = mode == kImagePathStroke;

  double x = 0, y = 0;
  if (measuring) {
    bool empty = true;
    double bx1 = 0, by1 = 0, bx2 = 0, by2 = 0;
    layoutText(*font, text, height, x, y, [&](unsigned, double, double) {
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

  const std::array<double, 4> colour{path.red(), path.green(), path.blue(), path.alpha()};
  if (stroking)
    drawGlyphs(image, *font, text, height, x, y, false, transform, 1.0, strokeMapped, colour);
  else
    drawGlyphs(image, *font, text, height, x, y, true, transform, 1.0, fillMapped, colour);
  transform.transform(&x, &y);
  path.path().move_to(x, y);
  return true;
}

}  // namespace lumbo::canvas
