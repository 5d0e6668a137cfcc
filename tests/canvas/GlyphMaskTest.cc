// Glyphs drawn from kept masks: a mask is the glyph's outline rasterised at
// the position rounded to the nearest quarter of the rasterizer's unit, so
// fillText and the Image text path equal the outline drawn there; against
// the outline at the exact position they differ only along the glyph's
// edges, by at most kEdgeTolerance; moves below the quantum reuse the mask;
// the masks stay within their budget whatever sizes are drawn.
#include <gtest/gtest.h>

#include <agg_conv_transform.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "canvas/Curves.hh"
#include "canvas/GlyphMasks.hh"
#include "canvas/ImageText.hh"
#include "canvas/Text.hh"
#include "image/UTF8.hh"
#include "tests/canvas/CanvasTestSupport.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo::canvas::test {

using namespace lumbo::testsupport;

namespace {

// A glyph moved by up to an eighth of a pixel across and along changes
// the cover of a pixel on its edge by up to 2 x 255 / 8.
constexpr int kEdgeTolerance = 64;
// Curves flattened at another place round their points otherwise: a mask
// placed by whole pixels and the outline drawn there differ by a level or
// two at a few pixels.
constexpr int kFlatteningRounding = 2;

Text dejaVu(double size) {
  Text text;
  EXPECT_TRUE(text.setFont("DejaVu Sans", "Book", size, ""));
  return text;
}

const std::array<uint8_t, 4> kWhite = {255, 255, 255, 255};

// The user point whose device position (x in thirds of a pixel when n is
// 3) is (x, y)'s rounded to the nearest quarter.
std::pair<double, double> roundedPosition(const agg::trans_affine& drawing, int n, double x,
                                          double y) {
  double px = x, py = y;
  drawing.transform(&px, &py);
  px = std::round(px * n * 4) / 4 / n;
  py = std::round(py * 4) / 4;
  drawing.inverse_transform(&px, &py);
  return {px, py};
}

// The glyph's outline rasterised at (x, y), as fillText drew every glyph
// before it kept masks.
void fillOutline(Surface& surface, const Text& text, double x, double y, int n) {
  Rasterizer& rasterizer = freshRasterizer();
  ASSERT_TRUE(surface.prepare(rasterizer, n));
  ASSERT_TRUE(rasterizeText(rasterizer, text, surface.drawing, n, x, y));
  if (n == 3)
    surface.renderLcd(rasterizer);
  else
    surface.renderSolid(rasterizer);
}

struct Difference {
  int largest = 0;
  int pixels = 0;
  int awayFromEdges = 0;  // differing pixels with no partly covered neighbour
};

// How `got` differs from `want` (RGBA rows of width w), with `coverage` the
// exact outline's cover per pixel (one byte each).
Difference compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                   const std::vector<uint8_t>& coverage, int w) {
  Difference d;
  const int h = int(want.size() / 4 / size_t(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int largest = 0;
      for (int c = 0; c < 4; ++c) {
        const size_t i = size_t(y * w + x) * 4 + size_t(c);
        largest = std::max(largest, std::abs(int(got[i]) - int(want[i])));
      }
      if (!largest)
        continue;
      ++d.pixels;
      d.largest = std::max(d.largest, largest);
      bool edge = false;
      for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx) {
          const uint8_t cover = coverage[size_t(ny * w + nx)];
          edge |= cover != 0 && cover != 255;
        }
      d.awayFromEdges += !edge;
    }
  return d;
}

// The cover of the glyph's exact outline: black on white, red channel
// inverted.
std::vector<uint8_t> exactCoverage(const Text& text, int w, int h,
                                   const agg::trans_affine* transform, double x, double y) {
  auto surface = makeSurface(w, h, kWhite);
  surface->setTransform(transform);
  surface->a = 1;
  fillOutline(*surface, text, x, y, 1);
  std::vector<uint8_t> bytes = surfaceBytes(*surface), cover;
  for (size_t i = 0; i < bytes.size(); i += 4)
    cover.push_back(uint8_t(255 - bytes[i]));
  return cover;
}

}  // namespace

TEST(GlyphMasks, MovesBelowTheQuantumReuseTheMask) {
  Text text = dejaVu(14);
  ASSERT_TRUE(text.selectGlyph('g'));
  GlyphMasks& masks = GlyphMasks::get();
  auto draw = [&](double x, double y) {
    auto surface = makeSurface(40, 40, kWhite);
    surface->a = 1;
    surface->fillText(text, x, y, false);
    return surfaceBytes(*surface);
  };
  const std::vector<uint8_t> first = draw(10.30, 20.30);
  const size_t kept = masks.masks();
  // 10.30 and 10.37 both round to 10.25, 20.20 to 20.25.
  EXPECT_EQ(draw(10.37, 20.20), first);
  EXPECT_EQ(draw(10.30, 20.30), first);
  EXPECT_EQ(masks.masks(), kept);
  // A whole pixel further the same mask lands one pixel further.
  const std::vector<uint8_t> moved = draw(11.30, 21.30);
  EXPECT_EQ(masks.masks(), kept);
  EXPECT_EQ(std::vector<uint8_t>(moved.begin() + 41 * 4, moved.end()),
            std::vector<uint8_t>(first.begin(), first.end() - 41 * 4));
  // The next phase is another mask.
  EXPECT_NE(draw(10.55, 20.30), first);
  EXPECT_EQ(masks.masks(), kept + 1);
}

// The masks are the outline at the rounded position: through scales,
// rotations, LCD coverage, translucent colours and compositing operations.
TEST(GlyphMasks, EqualTheOutlineAtTheRoundedPosition) {
  const agg::trans_affine scaled = agg::trans_affine_scaling(1.5);
  const agg::trans_affine turned =
      agg::trans_affine_rotation(0.5) * agg::trans_affine_translation(8.3, -4.1);
  const struct {
    const char* name;
    const agg::trans_affine* transform;
    bool lcd;
    double alpha;
    int compOp;
  } cases[] = {
      {"plain", nullptr, false, 1, kSrcOver},
      {"lcd", nullptr, true, 1, kSrcOver},
      {"scaled, translucent", &scaled, false, 0.5, kSrcOver},
      {"turned, multiply", &turned, false, 0.8, 14},
      {"turned lcd", &turned, true, 0.7, kSrcOver},
  };
  Text text = dejaVu(13);
  for (const auto& c : cases)
    for (unsigned code : {'a', 'W', 'g', '@'})
      for (double x : {20.0, 20.1, 20.37, 21.62, 20.875}) {
        SCOPED_TRACE(std::string(c.name) + " " + char(code) + " at " + std::to_string(x));
        ASSERT_TRUE(text.selectGlyph(code));
        auto cached = makeSurface(60, 50, {240, 200, 100, 180});
        auto outline = makeSurface(60, 50, {240, 200, 100, 180});
        for (Surface* s : {cached.get(), outline.get()}) {
          s->setTransform(c.transform);
          s->r = 0.1, s->g = 0.2, s->b = 0.7, s->a = c.alpha;
          s->compOp = c.compOp;
        }
        const double y = x + 10.2;
        cached->fillText(text, x, y, c.lcd);
        const auto [rx, ry] = roundedPosition(outline->drawing, c.lcd ? 3 : 1, x, y);
        fillOutline(*outline, text, rx, ry, c.lcd ? 3 : 1);
        const std::vector<uint8_t> got = surfaceBytes(*cached), want = surfaceBytes(*outline);
        int largest = 0;
        for (size_t i = 0; i < got.size(); ++i)
          largest = std::max(largest, std::abs(int(got[i]) - int(want[i])));
        EXPECT_LE(largest, kFlatteningRounding);
        EXPECT_NE(got, surfaceBytes(*makeSurface(60, 50, {240, 200, 100, 180})));
      }
}

// Against the outline at the exact position, only pixels on or next to the
// glyph's edge change, and by at most kEdgeTolerance.
TEST(GlyphMasks, DifferFromExactPositionsOnlyAlongEdges) {
  const agg::trans_affine turned = agg::trans_affine_rotation(-0.3);
  Text text = dejaVu(17);
  srand(7);
  int largest = 0, pixels = 0;
  for (const agg::trans_affine* transform : {(const agg::trans_affine*)nullptr, &turned})
    for (unsigned code : {'e', 'M', 'j', '%', 'Q'})
      for (int i = 0; i < 12; ++i) {
        const double x = 20 + rand() / double(RAND_MAX), y = 30 + rand() / double(RAND_MAX);
        SCOPED_TRACE(std::string(1, char(code)) + " at " + std::to_string(x) + ", " +
                     std::to_string(y));
        ASSERT_TRUE(text.selectGlyph(code));
        auto cached = makeSurface(60, 50, kWhite), exact = makeSurface(60, 50, kWhite);
        for (Surface* s : {cached.get(), exact.get()}) {
          s->setTransform(transform);
          s->a = 1;
        }
        cached->fillText(text, x, y, false);
        fillOutline(*exact, text, x, y, 1);
        const Difference d = compare(surfaceBytes(*cached), surfaceBytes(*exact),
                                     exactCoverage(text, 60, 50, transform, x, y), 60);
        EXPECT_EQ(d.awayFromEdges, 0);
        EXPECT_LE(d.largest, kEdgeTolerance);
        largest = std::max(largest, d.largest);
        pixels += d.pixels;
      }
  // The positions were rounded indeed.
  EXPECT_GT(largest, 8);
  EXPECT_GT(pixels, 100);
}

TEST(GlyphMasks, LargeGlyphsAreDrawnFromTheirOutlinesAsBefore) {
  Text text = dejaVu(180);
  ASSERT_TRUE(text.selectGlyph('W'));
  const size_t kept = GlyphMasks::get().masks();
  auto cached = makeSurface(240, 220, kWhite), exact = makeSurface(240, 220, kWhite);
  cached->a = exact->a = 1;
  cached->fillText(text, 10.3, 190.6, false);
  fillOutline(*exact, text, 10.3, 190.6, 1);
  EXPECT_EQ(surfaceBytes(*cached), surfaceBytes(*exact));
  EXPECT_EQ(GlyphMasks::get().masks(), kept);
}

TEST(GlyphMasks, StayWithinTheirBudget) {
  GlyphMasks& masks = GlyphMasks::get();
  masks.clear();
  auto surface = makeSurface(300, 300, kWhite);
  size_t most = 0;
  bool dropped = false;
  for (double size = 6; size < 110; size += 0.125) {
    Text text = dejaVu(size);
    for (unsigned code : {'A', 'm', 'W', 'g', '8', '&'}) {
      ASSERT_TRUE(text.selectGlyph(code));
      const size_t before = masks.bytes();
      surface->fillText(text, 150.3, 150.6, false);
      EXPECT_LE(masks.bytes(), kGlyphMaskBudget);
      dropped |= masks.bytes() < before;
      most = std::max(most, masks.bytes());
    }
  }
  EXPECT_TRUE(dropped);
  EXPECT_GT(most, kGlyphMaskBudget * 3 / 4);
}

// Where masks overlap their covers add up (at most full cover), as the
// areas of overlapping outlines do in one rasterizer.
TEST(GlyphMasks, OverlappingMasksAddUp) {
  auto mask = std::make_shared<GlyphMask>();
  mask->covers = {100, 200, 60, 0};
  mask->width = 3;
  mask->height = 1;
  mask->stride = 4;
  const std::shared_ptr<const GlyphMask> kept = mask;
  GlyphCoverage coverage;
  coverage.add({&kept, 10, 5});
  coverage.add({&kept, 11, 5});
  coverage.add({&kept, 20, 5});
  coverage.add({&kept, 10, 6});
  ASSERT_TRUE(coverage.rewind_scanlines());
  agg::scanline_u8 scanline;
  scanline.reset(coverage.min_x(), coverage.max_x());
  std::vector<std::string> rows;
  while (coverage.sweep_scanline(scanline)) {
    std::string row = std::to_string(scanline.y()) + ":";
    auto span = scanline.begin();
    for (unsigned n = scanline.num_spans(); n; --n, ++span) {
      row += " " + std::to_string(span->x) + "[";
      for (int i = 0; i < span->len; ++i)
        row += (i ? "," : "") + std::to_string(span->covers[i]);
      row += "]";
    }
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"5: 10[100,255,255,60] 20[100,200,60]",
                                            "6: 10[100,200,60]"}));
}

// The Image text path: glyphs filled from masks, overlapping ones added up,
// equal to their outlines drawn at the pen positions (the hinted font's
// advances and kernings are whole pixels, lines 24 pixels apart: nothing is
// rounded).
TEST(ImageText, MaskedTextEqualsItsOutlinesAtWholePixels) {
  // U+0336 (a stroke overlaid on the glyph before it) overlaps the o.
  const char* const text = "AVAWAY fj\nLumbo\xcc\xb6";
  const agg::trans_affine place = agg::trans_affine_translation(12, 40);
  Image masked = makeImage(260, 90, 3, 8), outlined = makeImage(260, 90, 3, 8);
  std::fill(masked.pixelData(), masked.pixelData() + masked.stride() * masked.height, 230);
  std::fill(outlined.pixelData(), outlined.pixelData() + outlined.stride() * outlined.height, 230);
  ImagePath p;
  p.setColor(0.2, 0.1, 0.6, 0.8);
  ASSERT_TRUE(drawTextTransformed(p, masked, text, nullptr, 0, nullptr, 20, place));

  // The layout: pen, kerning, line feed; every outline into one rasterizer.
  Fonts& fonts = Fonts::get();
  std::optional<FontKey> font =
      fonts.open("DejaVu Sans", "Book", 20, true, "", nullptr, nullptr, FamilyMatch::substitute);
  ASSERT_TRUE(font);
  Rasterizer& rasterizer = freshRasterizer();
  GlyphCurves<GlyphCache::path_adaptor_type> curves(fonts.cache().path_adaptor());
  agg::trans_affine transform = place;
  agg::conv_transform<decltype(curves)> mapped(curves, transform);
  double x = 0, y = 0;
  for (uint32_t code : decodeUTF8(text, std::strlen(text))) {
    if (code == '\n') {
      x = 0, y += 1.2 * 20;
      continue;
    }
    const agg::glyph_cache* glyph = fonts.glyph(*font, code);
    ASSERT_TRUE(glyph);
    fonts.kerning(x, y);
    ASSERT_EQ(x, std::floor(x));
    fonts.cache().init_embedded_adaptors(glyph, x, y);
    addPath(rasterizer, mapped);
    x += glyph->advance_x;
  }
  renderSolid(outlined, rasterizer, {0.2, 0.1, 0.6, 0.8});
  int largest = 0, drawn = 0;
  for (size_t i = 0; i < 260 * 90 * 3; ++i) {
    largest =
        std::max(largest, std::abs(int(masked.pixelData()[i]) - int(outlined.pixelData()[i])));
    drawn += outlined.pixelData()[i] != 230;
  }
  EXPECT_LE(largest, kFlatteningRounding);
  EXPECT_GT(drawn, 1000);
}

}  // namespace lumbo::canvas::test
