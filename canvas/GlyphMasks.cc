#include "canvas/GlyphMasks.hh"

#include <agg_conv_transform.h>

#include <algorithm>
#include <cmath>

#include "canvas/Curves.hh"
#include "canvas/Surface.hh"
#include "canvas/Text.hh"
#include "image/Rasterizer.hh"

namespace lumbo::canvas {

namespace {

// Masks are placed only where every coordinate of the placed glyph stays
// well inside what the rasterizer takes (about 2^22 of its units): farther
// glyphs go through the outline path and its guard, as before.
constexpr double kFarthestPosition = 1 << 21;
constexpr double kFarthestMaskEdge = 1 << 20;

// The box of the glyph's bounds through `linear`, widened by a pixel for
// anti-aliasing; false when it is no box a mask is kept of.
bool maskBoxFits(const agg::glyph_cache& glyph, const agg::trans_affine& linear) {
  const agg::rect_i& b = glyph.bounds;
  double lx = 0, hx = 0, ly = 0, hy = 0;
  const double corners[4][2] = {{double(b.x1), double(b.y1)},
                                {double(b.x2), double(b.y1)},
                                {double(b.x1), double(b.y2)},
                                {double(b.x2), double(b.y2)}};
  for (int i = 0; i < 4; ++i) {
    double x = corners[i][0], y = corners[i][1];
    linear.transform_2x2(&x, &y);
    if (i == 0) {
      lx = hx = x;
      ly = hy = y;
    }
    lx = std::min(lx, x), hx = std::max(hx, x);
    ly = std::min(ly, y), hy = std::max(hy, y);
  }
  if (!(std::fabs(lx) < kFarthestMaskEdge && std::fabs(hx) < kFarthestMaskEdge &&
        std::fabs(ly) < kFarthestMaskEdge && std::fabs(hy) < kFarthestMaskEdge))
    return false;
  return (hx - lx + 3) * (hy - ly + 3) <= double(kGlyphMaskMaxArea);
}

// The coverage of the glyph's outline, curves flattened at `approximation`
// scale, through `placed` (the linear part and the phase).
std::shared_ptr<GlyphMask> rasterizeMask(const agg::glyph_cache& glyph,
                                         const agg::trans_affine& placed, double approximation) {
  auto mask = std::make_shared<GlyphMask>();
  Rasterizer& rasterizer = freshRasterizer();
  GlyphCache& cache = Fonts::get().cache();
  cache.init_embedded_adaptors(&glyph, 0, 0);
  GlyphCurves<GlyphCache::path_adaptor_type> curves(cache.path_adaptor());
  curves.approximation_scale(approximation);
  agg::trans_affine transform = placed;
  agg::conv_transform<decltype(curves)> mapped(curves, transform);
  if (!addPath(rasterizer, mapped) || !rasterizer.rewind_scanlines())
    return mask;
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  scanline.reset(rasterizer.min_x(), rasterizer.max_x());
  mask->x1 = rasterizer.max_x(), mask->x2 = rasterizer.min_x();
  while (rasterizer.sweep_scanline(scanline)) {
    const int y = scanline.y();
    auto span = scanline.begin();
    for (unsigned n = scanline.num_spans(); n; --n, ++span) {
      // scanline_u8 gives every cover of a span.
      const int x = span->x, len = span->len;
      mask->spans.push_back({x, y, len, uint32_t(mask->covers.size())});
      mask->covers.insert(mask->covers.end(), span->covers, span->covers + len);
      mask->x1 = std::min(mask->x1, x);
      mask->x2 = std::max(mask->x2, x + len - 1);
    }
  }
  if (mask->spans.empty()) {
    mask->x1 = 0, mask->x2 = -1;
  } else {
    mask->y1 = mask->spans.front().y;
    mask->y2 = mask->spans.back().y;
  }
  mask->spans.shrink_to_fit();
  mask->covers.shrink_to_fit();
  return mask;
}

}  // namespace

GlyphMasks& GlyphMasks::get() {
  static GlyphMasks masks;
  return masks;
}

void GlyphMasks::clear() {
  renditions_.clear();
  last_ = nullptr;
  bytes_ = 0;
  masks_ = 0;
}

GlyphMasks::Rendition& GlyphMasks::rendition(const FontKey& font, const agg::trans_affine& linear,
                                             double approximation,
                                             const std::shared_ptr<const FontKey>& shared) {
  auto same = [&](Rendition& r) {
    if (!(r.sx == linear.sx && r.shy == linear.shy && r.shx == linear.shx &&
          r.sy == linear.sy && r.approximation == approximation))
      return false;
    if (shared && r.seen == shared)
      return true;
    if (!(r.font == font))
      return false;
    if (shared)
      r.seen = shared;
    return true;
  };
  if (last_ && same(*last_))
    return *last_;
  for (auto& r : renditions_)
    if (same(*r))
      return *(last_ = r.get());
  renditions_.push_back(std::unique_ptr<Rendition>(new Rendition{
      font, linear.sx, linear.shy, linear.shx, linear.sy, approximation, shared, {}}));
  bytes_ += sizeof(Rendition) + font.face.capacity();
  return *(last_ = renditions_.back().get());
}

std::shared_ptr<const GlyphMask> GlyphMasks::mask(const FontKey& font,
                                                  const agg::glyph_cache& glyph,
                                                  const agg::trans_affine& linear,
                                                  double approximation, int phaseX, int phaseY,
                                                  const std::shared_ptr<const FontKey>& shared) {
  Rendition& r = rendition(font, linear, approximation, shared);
  auto found = r.glyphs.find(glyph.glyph_index);
  const int phase = phaseY * kGlyphPhases + phaseX;
  if (found != r.glyphs.end() && found->second[size_t(phase)])
    return found->second[size_t(phase)];
  if (!maskBoxFits(glyph, linear))
    return nullptr;

  agg::trans_affine placed = linear;
  placed.tx = double(phaseX) / kGlyphPhases;
  placed.ty = double(phaseY) / kGlyphPhases;
  std::shared_ptr<GlyphMask> made = rasterizeMask(glyph, placed, approximation);
  // A glyph whose bounds understate its outline is not kept either.
  if (double(made->x2 - made->x1 + 1) * double(made->y2 - made->y1 + 1) >
      double(kGlyphMaskMaxArea))
    return nullptr;

  // Over the budget: everything goes (masks in use stay alive with their
  // users), and this glyph starts the cache anew.
  const size_t entry = sizeof(*found) + 2 * sizeof(void*);
  bool newGlyph = found == r.glyphs.end();
  Rendition* kept = &r;
  if (bytes_ + made->bytes() + (newGlyph ? entry : 0) > kGlyphMaskBudget) {
    clear();
    kept = &rendition(font, linear, approximation, shared);
    newGlyph = true;
  }
  kept->glyphs[glyph.glyph_index][size_t(phase)] = made;
  bytes_ += made->bytes() + (newGlyph ? entry : 0);
  ++masks_;
  return made;
}

void GlyphCoverage::clear() {
  placed_.clear();
  runs_.clear();
  next_ = 0;
  x1_ = y1_ = 0;
  x2_ = y2_ = -1;
}

void GlyphCoverage::add(PlacedGlyph glyph) {
  const GlyphMask& mask = *glyph.mask;
  if (mask.spans.empty())
    return;
  const int x1 = mask.x1 + glyph.dx, y1 = mask.y1 + glyph.dy;
  const int x2 = mask.x2 + glyph.dx, y2 = mask.y2 + glyph.dy;
  if (placed_.empty()) {
    x1_ = x1, y1_ = y1, x2_ = x2, y2_ = y2;
  } else {
    x1_ = std::min(x1_, x1), y1_ = std::min(y1_, y1);
    x2_ = std::max(x2_, x2), y2_ = std::max(y2_, y2);
  }
  placed_.push_back(std::move(glyph));
}

bool GlyphCoverage::rewind_scanlines() {
  runs_.clear();
  next_ = 0;
  for (const PlacedGlyph& p : placed_)
    for (const GlyphMask::Span& s : p.mask->spans)
      runs_.push_back({s.y + p.dy, s.x + p.dx, s.len, p.mask->covers.data() + s.offset});
  // One mask's spans are in order already.
  if (placed_.size() > 1)
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
      return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
  return !runs_.empty();
}

bool GlyphCoverage::sweep_scanline(agg::scanline_u8& scanline) {
  while (next_ < runs_.size()) {
    const int y = runs_[next_].y;
    scanline.reset_spans();
    // The open run covers x0 up to x1 (exclusive) with `covers`: a mask's
    // own until another run overlaps it, then row_, where overlapping
    // runs add up (at most to full cover).
    int x0 = 0, x1 = 0;
    const uint8_t* covers = nullptr;
    auto flush = [&] {
      if (covers)
        scanline.add_cells(x0, unsigned(x1 - x0), covers);
    };
    for (; next_ < runs_.size() && runs_[next_].y == y; ++next_) {
      const Run& run = runs_[next_];
      if (!covers || run.x >= x1) {
        flush();
        x0 = run.x, x1 = run.x + run.len;
        covers = run.covers;
        continue;
      }
      if (covers != row_.data())
        row_.assign(covers, covers + (x1 - x0));
      const int end = std::max(x1, run.x + run.len);
      row_.resize(size_t(end - x0), 0);
      x1 = end;
      covers = row_.data();
      uint8_t* at = row_.data() + (run.x - x0);
      for (int i = 0; i < run.len; ++i)
        at[i] = uint8_t(std::min(unsigned(at[i]) + run.covers[i], 255u));
    }
    flush();
    if (scanline.num_spans()) {
      scanline.finalize(y);
      return true;
    }
  }
  return false;
}

std::optional<PlacedGlyph> placeGlyph(const FontKey& font, const agg::glyph_cache& glyph,
                                      const agg::trans_affine& transform, double approximation,
                                      double x, double y,
                                      const std::shared_ptr<const FontKey>& shared) {
  if (glyph.data_type != agg::glyph_data_outline)
    return std::nullopt;
  double px = x, py = y;
  transform.transform(&px, &py);
  if (!(std::fabs(px) < kFarthestPosition && std::fabs(py) < kFarthestPosition))
    return std::nullopt;
  // The nearest phase; whole pixels by floor division, the phase left over.
  const long long qx = std::llround(px * kGlyphPhases), qy = std::llround(py * kGlyphPhases);
  const long long ix = qx >= 0 ? qx / kGlyphPhases : -((-qx + kGlyphPhases - 1) / kGlyphPhases);
  const long long iy = qy >= 0 ? qy / kGlyphPhases : -((-qy + kGlyphPhases - 1) / kGlyphPhases);
  agg::trans_affine linear = transform;
  linear.tx = linear.ty = 0;
  PlacedGlyph placed;
  placed.mask = GlyphMasks::get().mask(font, glyph, linear, approximation,
                                       int(qx - ix * kGlyphPhases), int(qy - iy * kGlyphPhases),
                                       shared);
  if (!placed.mask)
    return std::nullopt;
  placed.dx = int(ix);
  placed.dy = int(iy);
  return placed;
}

std::optional<PlacedGlyph> placeGlyph(const Text& text, agg::trans_affine transform, int n,
                                      double x, double y) {
  const std::shared_ptr<const FontKey>& font = text.selectedFont();
  if (!font || !std::isfinite(x) || !std::isfinite(y))
    return std::nullopt;
  if (n > 1) {
    transform.sx *= n;
    transform.shx *= n;
    transform.tx *= n;
  }
  const agg::glyph_cache* glyph = text.lookUp();
  if (!glyph)
    return std::nullopt;
  return placeGlyph(*font, *glyph, transform, 1.0, x, y, font);
}

}  // namespace lumbo::canvas
