// A text style of the script class Text: a font at a size, its metrics and
// the glyph selected for measuring and drawing, one glyph at a time.
#pragma once

#include <agg_trans_affine.h>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>

#include "canvas/Fonts.hh"
#include "canvas/Path.hh"
#include "image/Rasterizer.hh"
#include "image/Stroke.hh"

namespace lumbo::canvas {

// "Warning: no glyph" and "Warning: unexpected glyph type" on stderr.
void warnNoGlyph();
void warnGlyphType();

class Text {
 public:
  double ascender = 0, descender = 0;  // at the font size, set by setFont
  bool hinting = true;                 // for the next setFont
  std::string fontData;                // bytes of a font file, when not empty

  // Finds and sizes the font (from fontData when not empty). On failure
  // writes "failed to load font: <family>-<style>" and keeps its state.
  bool setFont(const std::string& family, const std::string& style, double size, std::string data);
  // Selects the glyph of a code point in the current font; false (and no
  // glyph selected) when the font has none.
  bool selectGlyph(unsigned code);
  bool hasGlyph() const { return glyph_.has_value(); }
  std::pair<double, double> advance() const;
  // The engine's kerning between the last two glyphs any Text fetched.
  std::pair<double, double> kerning() const;
  // x1, y1, width, height of the selected glyph; zeros without one.
  std::array<int, 4> bounds() const;

  // Appends the selected glyph's outline placed at (x, y). Without a glyph
  // (or with one that is not an outline) writes the warning, returns false
  // and leaves the path alone.
  bool addToPath(double x, double y, Path& target) const;
  // Calls `use` with the glyph's outline at (x, y) as a vertex source
  // (curves kept), or writes the warning and returns false.
  template <typename Use>
  bool withOutline(double x, double y, Use use) const;

  // What the font engine gave for a glyph: all that selecting, measuring
  // and drawing it from a mask need.
  struct GlyphInfo {
    unsigned index = 0;
    double advanceX = 0, advanceY = 0;
    agg::rect_i bounds{0, 0, 0, 0};
    bool outline = false;
  };

  // The selected glyph, fetched from the one cache (valid until the next
  // call into the font engine), and its font and info; null without one.
  const agg::glyph_cache* lookUp() const;
  const std::shared_ptr<const FontKey>& selectedFont() const {
    static const std::shared_ptr<const FontKey> none;
    return glyph_ ? glyph_->font : none;
  }
  const GlyphInfo* selectedInfo() const { return glyph_ ? &glyph_->info : nullptr; }

 private:
  // The font and code of the selected glyph and what the engine gave for
  // it; the glyph itself is looked up in the one cache when its outline is
  // wanted. Fonts are shared, not copied, from glyph to glyph.
  struct Selected {
    std::shared_ptr<const FontKey> font;
    unsigned code = 0;
    GlyphInfo info;
  };
  std::shared_ptr<const FontKey> font_;
  std::optional<Selected> glyph_;
  // The glyphs of font_ selected so far, by code point: text is selected
  // glyph by glyph, mostly the same few, and the engine is asked once for
  // each (at most kKnownGlyphs are kept).
  static constexpr size_t kKnownGlyphs = 4096;
  std::unordered_map<unsigned, GlyphInfo> known_;
};

template <typename Use>
bool Text::withOutline(double x, double y, Use use) const {
  const agg::glyph_cache* glyph = lookUp();
  if (!glyph) {
    warnNoGlyph();
    return false;
  }
  if (glyph->data_type != agg::glyph_data_outline) {
    warnGlyphType();
    return false;
  }
  GlyphCache& cache = Fonts::get().cache();
  cache.init_embedded_adaptors(glyph, x, y, 1.0);
  use(cache.path_adaptor());
  return true;
}

// Rasterises the selected glyph at (x, y) through `transform` (x terms
// times n for LCD coverage), curves flattened; false when nothing was added.
bool rasterizeText(Rasterizer& rasterizer, const Text& text, agg::trans_affine transform, int n,
                   double x, double y);
// The glyph's stroke outline in `style` (dashed when it has dashes).
bool rasterizeTextStroke(Rasterizer& rasterizer, const Text& text, agg::trans_affine transform,
                         const LineStyle& style, double x, double y, double width);

}  // namespace lumbo::canvas
