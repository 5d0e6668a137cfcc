// Glyph coverage kept from one drawing to the next. A glyph of a font seen
// through one linear transformation is rasterised once for each of the
// kGlyphPhases x kGlyphPhases sub-pixel phases of its position, and drawn
// from then on by blending that coverage (its mask) at a whole-pixel
// offset. Positions are rounded to the nearest phase, so a glyph lands up to
// half a phase step (an eighth of the rasterizer's unit) from where its
// outline would be drawn; its pixels differ from the outline's only along
// its edges. The masks of large glyphs are not kept (drawn from outlines,
// unrounded), and all masks together stay within kGlyphMaskBudget bytes.
#pragma once

#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "canvas/Fonts.hh"

namespace lumbo::canvas {

class Text;

constexpr int kGlyphPhases = 4;                       // positions a unit, each axis
constexpr size_t kGlyphMaskBudget = size_t(8) << 20;  // bytes of all masks
constexpr long kGlyphMaskMaxArea = 128 * 128;         // device pixels of a kept mask's box

// A glyph's coverage at the origin, as the rasterizer gave it: rows of
// covers over its box, each row padded with covers of 0 to a multiple of
// four (blended four pixels at a time; a cover of 0 leaves a pixel as it
// is in "src-over").
struct GlyphMask {
  int x1 = 0, y1 = 0, width = 0, height = 0;  // box; empty without coverage
  int stride = 0;                             // covers a row
  std::vector<uint8_t> covers;
  const uint8_t* row(int y) const { return covers.data() + size_t(y) * size_t(stride); }
  size_t bytes() const { return sizeof(GlyphMask) + covers.capacity(); }
};

class GlyphMasks {
 public:
  static GlyphMasks& get();

  // The kept mask of glyph `index` of `font` through `linear` at phase
  // (phaseX, phaseY) of kGlyphPhases, its curves flattened at
  // `approximation` scale; null when none is kept. `shared` may hold `font`
  // as the caller keeps it, which spares comparing it with the kept fonts.
  // A slot returned stays valid until the next call.
  const std::shared_ptr<const GlyphMask>* find(
      const FontKey& font, unsigned index, const agg::trans_affine& linear, double approximation,
      int phaseX, int phaseY, const std::shared_ptr<const FontKey>& shared = nullptr);
  // The same, made from the glyph (of `font`, fetched just now and an
  // outline) and kept; null when the glyph is too large to keep a mask of.
  const std::shared_ptr<const GlyphMask>* make(
      const FontKey& font, const agg::glyph_cache& glyph, const agg::trans_affine& linear,
      double approximation, int phaseX, int phaseY,
      const std::shared_ptr<const FontKey>& shared = nullptr);

  size_t bytes() const { return bytes_; }
  size_t masks() const { return masks_; }
  void clear();

 private:
  // The glyphs of one font through one linear transformation.
  struct Rendition {
    FontKey font;
    double sx, shy, shx, sy, approximation;
    // The caller's copy of `font` last found equal to it: while it is
    // held here, the same pointer means the same font.
    std::shared_ptr<const FontKey> seen;
    typedef std::array<std::shared_ptr<const GlyphMask>, kGlyphPhases * kGlyphPhases> Phases;
    std::vector<std::unique_ptr<Phases>> glyphs;  // by glyph index
  };
  Rendition& rendition(const FontKey& font, const agg::trans_affine& linear, double approximation,
                       const std::shared_ptr<const FontKey>& shared);

  std::vector<std::unique_ptr<Rendition>> renditions_;
  Rendition* last_ = nullptr;
  size_t bytes_ = 0, masks_ = 0;
};

// A glyph's mask (its slot in the cache, valid until the next glyph is
// placed) and the whole-pixel offset at which it lands.
struct PlacedGlyph {
  const std::shared_ptr<const GlyphMask>* mask = nullptr;
  int dx = 0, dy = 0;
};

// The coverage of glyph masks placed at whole-pixel offsets, read as a
// rasterizer's scanlines (for AGG's scanline renderers): where masks
// overlap their covers add up, as overlapping outlines' areas do in one
// rasterizer.
class GlyphCoverage {
 public:
  void add(const PlacedGlyph& glyph);
  void clear();
  bool empty() const { return placed_.empty(); }
  // The box of the placed masks, inclusive.
  int min_x() const { return x1_; }
  int max_x() const { return x2_; }
  int min_y() const { return y1_; }
  int max_y() const { return y2_; }

  bool rewind_scanlines();
  bool sweep_scanline(agg::scanline_u8& scanline);

 private:
  struct Run {
    int y, x, len;
    const uint8_t* covers;
  };
  struct Placed {
    std::shared_ptr<const GlyphMask> mask;  // held: later glyphs may evict it
    int dx, dy;
  };
  std::vector<Placed> placed_;
  std::vector<Run> runs_;  // of all placed masks, by row, then by x
  size_t next_ = 0;
  std::vector<uint8_t> row_;  // covers of overlapping runs added up
  int x1_ = 0, y1_ = 0, x2_ = -1, y2_ = -1;
};

// The glyph (of `font`, fetched just now) placed at user point (x, y)
// through `transform`, from its mask: the position rounded to the nearest
// phase. Nothing when the glyph is not drawn from a mask (not an outline,
// too large, the position not finite or too far out for the rasterizer):
// the caller then rasterises its outline.
std::optional<PlacedGlyph> placeGlyph(const FontKey& font, const agg::glyph_cache& glyph,
                                      const agg::trans_affine& transform, double approximation,
                                      double x, double y);
// The same for the text's selected glyph, x terms of `transform` times n
// (for LCD coverage), curves flattened as rasterizeText flattens them. The
// glyph counts as fetched (for kerning), as drawing its outline fetches it.
std::optional<PlacedGlyph> placeGlyph(const Text& text, agg::trans_affine transform, int n,
                                      double x, double y);

}  // namespace lumbo::canvas
