/*
 * Lets text be drawn by copying stored coverage instead of rasterizing outlines each time. A
 * placeGlyph() call splits the transformed position into whole pixels and a sub-pixel phase, asks
 * the one GlyphMasks cache for the mask of that font, matrix, curve scale and phase, and has it
 * rasterized and stored on a miss. The result points into the cache, so it must go to
 * GlyphCoverage::add(), which takes its own share of the mask, before the next glyph is placed.
 * GlyphCoverage then acts as a rasterizer: rewind_scanlines() turns the added masks into sorted
 * runs, and sweep_scanline() hands them out a row at a time until it returns false.
 */
#include "canvas/GlyphMasks.hh"

#include <agg_conv_transform.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
// A position below 2^21 plus a mask edge below 2^20 stays under 3 * 2^20, which is inside the 2^22
// named above.
constexpr double kFarthestMaskEdge = 1 << 20;

// Rounds towards minus infinity, where plain division rounds towards zero. Left of the origin this
// keeps the phase in 0..3: floorDivide(-1, 4) is -((1 + 3) / 4) = -1, which leaves phase -1 + 4 =
// 3.
int floorDivide(int v, int by) {
  return v >= 0 ? v / by : -((-v + by - 1) / by);
}

// The box of the glyph's bounds through `linear`, widened by a pixel for
// anti-aliasing; false when it is no box a mask is kept of.
bool maskBoxFits(const agg::glyph_cache& glyph, const agg::trans_affine& linear) {
  const agg::rect_i& b = glyph.bounds;
  double lx = 0, hx = 0, ly = 0, hy = 0;
  // All four corners are needed, since a rotation or shear can make any of them the extreme one.
  const double corners[4][2] = {{double(b.x1), double(b.y1)},
                                {double(b.x2), double(b.y1)},
                                {double(b.x1), double(b.y2)},
                                {double(b.x2), double(b.y2)}};
  for (int i = 0; i < 4; ++i) {
    double x = corners[i][0], y = corners[i][1];
    linear.transform_2x2(&x, &y);
    // The box starts from the first corner and not from 0, because it need not contain the origin.
    if (i == 0) {
      lx = hx = x;
      ly = hy = y;
    }
    lx = std::min(lx, x), hx = std::max(hx, x);
    ly = std::min(ly, y), hy = std::max(hy, y);
  }
  // Written as a negated "all below" so that a NaN edge, which fails every comparison, is refused
  // too.
  if (!(std::fabs(lx) < kFarthestMaskEdge && std::fabs(hx) < kFarthestMaskEdge &&
        std::fabs(ly) < kFarthestMaskEdge && std::fabs(hy) < kFarthestMaskEdge))
    return false;
  // Bounds are inclusive, which adds 1, and the widening adds 1 on each side. A difference of 125
  // both ways gives 128 * 128 = 16384, the largest square still kept.
  return (hx - lx + 3) * (hy - ly + 3) <= double(kGlyphMaskMaxArea);
}

// The coverage of the glyph's outline, curves flattened at `approximation`
// scale, through `placed` (the linear part and the phase).
std::shared_ptr<GlyphMask> rasterizeMask(const agg::glyph_cache& glyph,
                                         const agg::trans_affine& placed, double approximation) {
  // Starts with a zero box, and goes back like that when the outline gives no coverage. make()
  // keeps such an empty mask as well, so a blank glyph is found the next time instead of being
  // rasterized again.
  auto mask = std::make_shared<GlyphMask>();
  Rasterizer& rasterizer = freshRasterizer();
  GlyphCache& cache = Fonts::get().cache();
  // The glyph is set at 0, 0, so that `placed` alone decides where it lands.
  cache.init_embedded_adaptors(&glyph, 0, 0);
  GlyphCurves<GlyphCache::path_adaptor_type> curves(cache.path_adaptor());
  curves.approximation_scale(approximation);
  agg::trans_affine transform = placed;
  agg::conv_transform<decltype(curves)> mapped(curves, transform);
  if (!addPath(rasterizer, mapped) || !rasterizer.rewind_scanlines())
    return mask;
  mask->x1 = rasterizer.min_x();
  mask->y1 = rasterizer.min_y();
  mask->width = rasterizer.max_x() - mask->x1 + 1;
  mask->height = rasterizer.max_y() - mask->y1 + 1;
  // Rounds up to a multiple of four: a width of 13 gives 16 & ~3 = 16, and 16 gives 19 & ~3 = 16.
  mask->stride = (mask->width + 3) & ~3;
  // Bounds the glyph understated: the caller keeps no such mask.
  if (double(mask->stride) * mask->height > double(kGlyphMaskMaxArea))
    return mask;
  // The zeros matter: the sweep writes only covered cells, so gaps between spans, skipped rows and
  // the padding keep this value.
  mask->covers.assign(size_t(mask->stride) * size_t(mask->height), 0);
  agg::scanline_u8& scanline = drawingBuffers().scanline;
  // The scanline must be given the x range before the sweep, as it sizes its cover array from it.
  scanline.reset(rasterizer.min_x(), rasterizer.max_x());
  while (rasterizer.sweep_scanline(scanline)) {
    uint8_t* row = mask->covers.data() + size_t(scanline.y() - mask->y1) * size_t(mask->stride);
    auto span = scanline.begin();
    // A scanline_u8 span has one cover for each of its cells, so its bytes can be copied as they
    // are.
    for (unsigned n = scanline.num_spans(); n; --n, ++span)
      std::memcpy(row + (span->x - mask->x1), span->covers, size_t(span->len));
  }
  return mask;
}

}  // namespace

GlyphMasks& GlyphMasks::get() {
  static GlyphMasks masks;
  return masks;
}

// Ends every slot pointer and Rendition reference handed out before. last_ points into renditions_
// and has to be reset with it.
void GlyphMasks::clear() {
  renditions_.clear();
  last_ = nullptr;
  bytes_ = 0;
  masks_ = 0;
}

// Finds the entry for this font, matrix and scale, or adds one. The last entry used is tried
// first, since neighbouring glyphs of a text tend to share it; the others are searched in order.
GlyphMasks::Rendition& GlyphMasks::rendition(const FontKey& font, const agg::trans_affine& linear,
                                             double approximation,
                                             const std::shared_ptr<const FontKey>& shared) {
  auto same = [&](Rendition& r) {
    // Numbers are compared exactly and before the font, which is the costlier comparison.
    if (!(r.sx == linear.sx && r.shy == linear.shy && r.shx == linear.shx && r.sy == linear.sy &&
          r.approximation == approximation))
      return false;
    if (shared && r.seen == shared)
      return true;
    if (!(r.font == font))
      return false;
    // Remembers the caller's pointer after a full comparison, so the next call with it stops at
    // the pointer test.
    if (shared)
      r.seen = shared;
    return true;
  };
  if (last_ && same(*last_))
    return *last_;
  for (auto& r : renditions_)
    if (same(*r))
      return *(last_ = r.get());
  // Held by unique_ptr so that a Rendition keeps its address when the vector grows; last_ and the
  // returned reference rely on that.
  renditions_.push_back(std::unique_ptr<Rendition>(new Rendition{
      font, linear.sx, linear.shy, linear.shx, linear.sy, approximation, shared, {}}));
  // A find() that misses also gets here, so an entry without masks is counted too. The budget is
  // checked only in make().
  bytes_ += sizeof(Rendition) + font.face.capacity();
  return *(last_ = renditions_.back().get());
}

const std::shared_ptr<const GlyphMask>* GlyphMasks::find(
    const FontKey& font, unsigned index, const agg::trans_affine& linear, double approximation,
    int phaseX, int phaseY, const std::shared_ptr<const FontKey>& shared) {
  Rendition& r = rendition(font, linear, approximation, shared);
  // Phases are stored row by row: phaseX 3 and phaseY 1 give 1 * 4 + 3 = 7.
  const size_t phase = size_t(phaseY * kGlyphPhases + phaseX);
  if (index < r.glyphs.size() && r.glyphs[index] && (*r.glyphs[index])[phase])
    return &(*r.glyphs[index])[phase];
  return nullptr;
}

const std::shared_ptr<const GlyphMask>* GlyphMasks::make(
    const FontKey& font, const agg::glyph_cache& glyph, const agg::trans_affine& linear,
    double approximation, int phaseX, int phaseY, const std::shared_ptr<const FontKey>& shared) {
  // Refuses large glyphs from their bounds alone, before any rasterizing is paid for.
  if (!maskBoxFits(glyph, linear))
    return nullptr;
  agg::trans_affine placed = linear;
  // The phase becomes a shift of a fraction of a pixel: phase 3 of 4 moves the outline by 0.75.
  placed.tx = double(phaseX) / kGlyphPhases;
  placed.ty = double(phaseY) / kGlyphPhases;
  std::shared_ptr<GlyphMask> made = rasterizeMask(glyph, placed, approximation);
  // A glyph whose bounds understate its outline is not kept either.
  if (double(made->stride) * made->height > double(kGlyphMaskMaxArea))
    return nullptr;

  // What keeping it adds: the mask, its glyph's phases and room for its
  // index. Over the budget everything goes (masks in use stay alive with
  // their users), and this glyph starts the cache anew.
  Rendition* r = &rendition(font, linear, approximation, shared);
  const unsigned index = glyph.glyph_index;
  // Captures `r` by reference, so the call after a clear() measures the new, empty rendition. For
  // index 50, a table of 40 entries needs 11 more, a new one all 51.
  auto adding = [&] {
    size_t bytes = made->bytes();
    if (index >= r->glyphs.size())
      bytes += (index + 1 - r->glyphs.size()) * sizeof(r->glyphs[0]);
    if (index >= r->glyphs.size() || !r->glyphs[index])
      bytes += sizeof(Rendition::Phases) + 2 * sizeof(void*);
    return bytes;
  };
  if (bytes_ + adding() > kGlyphMaskBudget) {
    clear();
    // clear() destroyed the rendition `r` pointed to, so it must be looked up again.
    r = &rendition(font, linear, approximation, shared);
  }
  // Has to come before the table and phases are allocated; afterwards adding() would no longer see
  // them as missing.
  bytes_ += adding();
  if (index >= r->glyphs.size())
    r->glyphs.resize(index + 1);
  if (!r->glyphs[index])
    r->glyphs[index] = std::make_unique<Rendition::Phases>();
  // Both placeGlyph() functions call make() only after find() returned null, so the slot is empty
  // here and each mask is counted once.
  ++masks_;
  std::shared_ptr<const GlyphMask>& slot =
      (*r->glyphs[index])[size_t(phaseY * kGlyphPhases + phaseX)];
  slot = std::move(made);
  return &slot;
}

void GlyphCoverage::clear() {
  placed_.clear();
  runs_.clear();
  next_ = 0;
  x1_ = y1_ = 0;
  // The box is inclusive, so a maximum of -1 against a minimum of 0 means it is empty.
  x2_ = y2_ = -1;
}

void GlyphCoverage::add(const PlacedGlyph& glyph) {
  const GlyphMask& mask = **glyph.mask;
  // A blank glyph adds nothing, neither to the box nor to what empty() reports.
  if (mask.covers.empty())
    return;
  const int x1 = mask.x1 + glyph.dx, y1 = mask.y1 + glyph.dy;
  const int x2 = x1 + mask.width - 1, y2 = y1 + mask.height - 1;
  // The first mask sets the box; merging it with the empty 0..-1 box would pull the origin in.
  if (placed_.empty()) {
    x1_ = x1, y1_ = y1, x2_ = x2, y2_ = y2;
  } else {
    x1_ = std::min(x1_, x1), y1_ = std::min(y1_, y1);
    x2_ = std::max(x2_, x2), y2_ = std::max(y2_, y2);
  }
  placed_.push_back({*glyph.mask, glyph.dx, glyph.dy});
}

// Must be called after the last add() and before sweeping, as it rebuilds the runs from all placed
// masks and goes back to the first.
bool GlyphCoverage::rewind_scanlines() {
  runs_.clear();
  next_ = 0;
  // The runs of covers other than 0, as the rasterizer's scanlines had them.
  for (const Placed& p : placed_) {
    const GlyphMask& mask = *p.mask;
    for (int y = 0; y < mask.height; ++y) {
      const uint8_t* row = mask.row(y);
      // Advances inside the body: a row of 0 0 7 9 0 gives one run at x 2 with length 2. It stops
      // at the width, so padding is never read.
      for (int x = 0; x < mask.width;) {
        if (!row[x]) {
          ++x;
          continue;
        }
        int end = x + 1;
        while (end < mask.width && row[end])
          ++end;
        // The run points at the mask's own covers, which placed_ keeps alive until clear().
        runs_.push_back({mask.y1 + y + p.dy, mask.x1 + x + p.dx, end - x, row + x});
        x = end;
      }
    }
  }
  // One mask's runs are in order already.
  if (placed_.size() > 1)
    std::stable_sort(runs_.begin(), runs_.end(),
                     [](const Run& a, const Run& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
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
      // A run starting exactly at x1 only touches the open one, so nothing has to be added up.
      if (!covers || run.x >= x1) {
        flush();
        x0 = run.x, x1 = run.x + run.len;
        covers = run.covers;
        continue;
      }
      // Masks are shared and must not be written to, so the first overlap copies the open run into
      // row_. Later overlaps find it there already.
      if (covers != row_.data())
        row_.assign(covers, covers + (x1 - x0));
      const int end = std::max(x1, run.x + run.len);
      // With 10..14 open and a run of 5 at 12, the end becomes 17 and row_ grows to 7 covers, the
      // new cells 0; adding starts at index 2. The resize may move the buffer, so `covers` is
      // taken again below.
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

namespace {

// The whole pixels and the phase of (x, y) through `transform`, rounded to
// the nearest phase (halves up); false when it lies too far out.
struct Position {
  int x, y, phaseX, phaseY;
};
// With 4 phases, x = 10.9 gives floor(44.1) = 44, so pixel 11 and phase 0. x = -0.3 gives
// floor(-0.7) = -1, so pixel -1 and phase 3, which is -0.25.
std::optional<Position> position(const agg::trans_affine& transform, double x, double y) {
  transform.transform(&x, &y);
  // Keeps the products below at about 2^23, well within an int, and turns NaN away before the
  // conversion.
  if (!(std::fabs(x) < kFarthestPosition && std::fabs(y) < kFarthestPosition))
    return std::nullopt;
  const int qx = int(std::floor(x * kGlyphPhases + 0.5));
  const int qy = int(std::floor(y * kGlyphPhases + 0.5));
  const int ix = floorDivide(qx, kGlyphPhases), iy = floorDivide(qy, kGlyphPhases);
  return Position{ix, iy, qx - ix * kGlyphPhases, qy - iy * kGlyphPhases};
}

agg::trans_affine linearPart(agg::trans_affine transform) {
  transform.tx = transform.ty = 0;
  return transform;
}

}  // namespace

std::optional<PlacedGlyph> placeGlyph(const FontKey& font, const agg::glyph_cache& glyph,
                                      const agg::trans_affine& transform, double approximation,
                                      double x, double y) {
  const std::optional<Position> at = position(transform, x, y);
  if (glyph.data_type != agg::glyph_data_outline || !at)
    return std::nullopt;
  const agg::trans_affine linear = linearPart(transform);
  GlyphMasks& masks = GlyphMasks::get();
  const std::shared_ptr<const GlyphMask>* mask =
      masks.find(font, glyph.glyph_index, linear, approximation, at->phaseX, at->phaseY);
  if (!mask)
    mask = masks.make(font, glyph, linear, approximation, at->phaseX, at->phaseY);
  if (!mask)
    return std::nullopt;
  return PlacedGlyph{mask, at->x, at->y};
}

std::optional<PlacedGlyph> placeGlyph(const Text& text, agg::trans_affine transform, int n,
                                      double x, double y) {
  const std::shared_ptr<const FontKey>& font = text.selectedFont();
  const Text::GlyphInfo* info = text.selectedInfo();
  // The font is tested first, so `info` is read only when one is selected.
  if (!font || !info->outline || !std::isfinite(x) || !std::isfinite(y))
    return std::nullopt;
  // sx, shx and tx are the terms that make up x, so the mask comes out n times as wide. The phase
  // and the returned dx are then in these narrower columns too: with n = 3, a tx of 10.5 becomes
  // 31.5.
  if (n > 1) {
    transform.sx *= n;
    transform.shx *= n;
    transform.tx *= n;
  }
  const std::optional<Position> at = position(transform, x, y);
  if (!at)
    return std::nullopt;
  const agg::trans_affine linear = linearPart(transform);
  GlyphMasks& masks = GlyphMasks::get();
  const std::shared_ptr<const GlyphMask>* mask =
      masks.find(*font, info->index, linear, 1.0, at->phaseX, at->phaseY, font);
  if (mask) {
    // A hit skips lookUp(), so the glyph has to be reported as fetched here.
    Fonts::get().fetched(*font, info->index);
  } else {
    const agg::glyph_cache* glyph = text.lookUp();
    if (glyph)
      mask = masks.make(*font, *glyph, linear, 1.0, at->phaseX, at->phaseY, font);
  }
  if (!mask)
    return std::nullopt;
  return PlacedGlyph{mask, at->x, at->y};
}

}  // namespace lumbo::canvas
