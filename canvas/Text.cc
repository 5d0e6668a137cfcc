/*
 * Selects one glyph at a time from a font, measures it and turns its outline into path or
 * rasterizer data. A font must be set before a glyph can be selected. Selection stores the glyph's
 * font, code and measurements, from which advance and bounds answer. Drawing goes through
 * withOutline, which fetches the glyph again from the shared font cache and hands its outline to a
 * callback.
 */
#include "canvas/Text.hh"

#include <agg_conv_transform.h>

#include <cmath>
#include <iostream>

#include "canvas/Curves.hh"

namespace lumbo::canvas {

void warnNoGlyph() {
  std::cerr << "Warning: no glyph" << std::endl;
}

void warnGlyphType() {
  std::cerr << "Warning: unexpected glyph type" << std::endl;
}

bool Text::setFont(const std::string& family, const std::string& style, double size,
                   std::string data) {
  fontData = std::move(data);
  double a = 0, d = 0;
  const std::optional<FontKey> key =
      Fonts::get().open(family, style, size, hinting, fontData, &a, &d);
  if (!key) {
    std::cerr << "failed to load font: " << family << "-" << style << std::endl;
    return false;
  }
  // A new key object, so that a glyph selected earlier still holds its own font. The known glyphs
  // are filed by code point alone and must go when the font changes.
  font_ = std::make_shared<const FontKey>(*key);
  known_.clear();
  // The line height a - d split so that the ascender is a whole pixel.
  const double line = a - d;
  ascender = line != 0 ? std::floor(a / line * size) : 0;
  descender = ascender - line;
  return true;
}

bool Text::selectGlyph(unsigned code) {
  glyph_.reset();
  if (!font_)
    return false;
  Fonts& fonts = Fonts::get();
  auto known = known_.find(code);
  if (known != known_.end()) {
    // What a fetch from the engine would have recorded for kerning.
    fonts.fetched(*font_, known->second.index);
  } else {
    const agg::glyph_cache* found = fonts.glyph(*font_, code);
    if (!found)
      return false;
    // The whole table is dropped when full, and before the insertion, so that the new entry and
    // the iterator to it survive.
    if (known_.size() >= kKnownGlyphs)
      known_.clear();
    known =
        known_
            .emplace(code, GlyphInfo{found->glyph_index, found->advance_x, found->advance_y,
                                     found->bounds, found->data_type == agg::glyph_data_outline})
            .first;
  }
  // FreeType answers a character the font lacks with its "not defined"
  // glyph (index 0): for a Text that is no glyph.
  if (known->second.index == 0)
    return false;
  glyph_ = Selected{font_, code, known->second};
  return true;
}

const agg::glyph_cache* Text::lookUp() const {
  return glyph_ ? Fonts::get().glyph(*glyph_->font, glyph_->code) : nullptr;
}

std::pair<double, double> Text::advance() const {
  if (!glyph_)
    return {0, 0};
  return {glyph_->info.advanceX, glyph_->info.advanceY};
}

std::pair<double, double> Text::kerning() const {
  double dx = 0, dy = 0;
  if (glyph_)
    Fonts::get().kerning(dx, dy);
  return {dx, dy};
}

std::array<int, 4> Text::bounds() const {
  if (!glyph_)
    return {0, 0, 0, 0};
  const agg::rect_i& b = glyph_->info.bounds;
  // Both corners lie inside the box, hence the + 1: x1 = 2 and x2 = 5 give a width of 4.
  return {b.x1, b.y1, b.x2 - b.x1 + 1, b.y2 - b.y1 + 1};
}

bool Text::addToPath(double x, double y, Path& target) const {
  return withOutline(x, y, [&](auto& outline) { target.storage.concat_path(outline); });
}

bool rasterizeText(Rasterizer& rasterizer, const Text& text, agg::trans_affine transform, int n,
                   double x, double y) {
  // Like a path with such coordinates, a glyph placed there draws nothing.
  if (!std::isfinite(x) || !std::isfinite(y))
    return false;
  // Scaling the three terms that make up x multiplies the final x by n and leaves y alone: with sx
  // = 1, shx = 0, tx = 0.5 and n = 3, x = 2 maps to 7.5 instead of 2.5.
  if (n > 1) {
    transform.sx *= n;
    transform.shx *= n;
    transform.tx *= n;
  }
  // Stays false when withOutline finds no outline and so does not run the callback.
  bool added = false;
  text.withOutline(x, y, [&](auto& outline) {
    GlyphCurves<std::remove_reference_t<decltype(outline)>> curves(outline);
    if (transform.is_identity(1e-14)) {
      added = addPath(rasterizer, curves);
    } else {
      agg::conv_transform<decltype(curves)> mapped(curves, transform);
      added = addPath(rasterizer, mapped);
    }
  });
  return added;
}

bool rasterizeTextStroke(Rasterizer& rasterizer, const Text& text, agg::trans_affine transform,
                         const LineStyle& style, double x, double y, double width) {
  if (!std::isfinite(width) || !std::isfinite(x) || !std::isfinite(y))
    return false;
  bool added = false;
  text.withOutline(x, y, [&](auto& outline) {
    GlyphCurves<std::remove_reference_t<decltype(outline)>> curves(outline);
    // The stroke is built before the transform is applied, so width is in the glyph's own units
    // and a scaling transform scales the line too.
    withStroke(curves, style, width, [&](auto& stroke) {
      agg::conv_transform<std::remove_reference_t<decltype(stroke)>> mapped(stroke, transform);
      added = addPath(rasterizer, mapped);
    });
  });
  return added;
}

}  // namespace lumbo::canvas
