// The font engine: fontconfig answers remembered and equal to fc-match's,
// faces from memory that outlive the caller's bytes, Text glyphs that
// survive eviction from the glyph cache, LCD glyphs kept inside the clip,
// and text laid onto images (tesseract reads it back).
#include <gtest/gtest.h>

#include <agg_bounding_rect.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "canvas/ImageText.hh"
#include "canvas/Text.hh"
#include "tests/canvas/CanvasTestSupport.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::canvas::test {

using namespace lumbo::testsupport;

namespace {

constexpr const char* kFcMatch = "/usr/bin/fc-match";
constexpr const char* kTesseract = "/usr/bin/tesseract";

std::string fcMatch(const std::string& family, const std::string& style) {
  return capture(std::string(kFcMatch) + " -f '%{file}' '" + family + ":style=" + style + "'");
}

TEST(FontEngine, FamiliesAsFcMatchAnswersThemAndRemembered) {
  LUMBO_REQUIRE_TOOLS(kFcMatch);
  Fonts& fonts = Fonts::get();
  const struct {
    const char* family;
    const char* style;
  } cases[] = {{"DejaVu Sans", "Book"},
               {"DejaVu Serif", "Bold"},
               {"DejaVu Sans Mono", "Book"},
               {"dejavu sans", "Bold"}};  // case does not matter
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const int before = font_engine_fontconfig_base::fontconfigLookups();
    auto key = fonts.open(c.family, c.style, 20, true, "", nullptr, nullptr);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->face, fcMatch(c.family, c.style));
    EXPECT_EQ(font_engine_fontconfig_base::fontconfigLookups(), before + 1);
    // The second time the font map answers.
    auto again = fonts.open(c.family, c.style, 30, true, "", nullptr, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->face, key->face);
    EXPECT_EQ(font_engine_fontconfig_base::fontconfigLookups(), before + 1);
  }
}

// fontconfig answers a family it does not have with another one; that is
// no font of the family asked for, and nothing is remembered for it.
TEST(FontEngine, FamilyNotInstalledIsNoFont) {
  LUMBO_REQUIRE_TOOLS(kFcMatch);
  Fonts& fonts = Fonts::get();
  ASSERT_TRUE(fonts.open("DejaVu Serif", "Book", 20, true, "", nullptr, nullptr));
  for (const char* family : {"Lumbo Unknown Family", "sans-serif", "DejaVu"}) {
    SCOPED_TRACE(family);
    EXPECT_NE(capture(std::string(kFcMatch) + " -f '%{family}' '" + family + "'"), "");
    const int before = font_engine_fontconfig_base::fontconfigLookups();
    EXPECT_FALSE(fonts.open(family, "Regular", 20, true, "", nullptr, nullptr));
    EXPECT_FALSE(fonts.open(family, "Regular", 20, true, "", nullptr, nullptr));
    EXPECT_EQ(font_engine_fontconfig_base::fontconfigLookups(), before + 2);
    // Drawing that asks for a substitute gets fontconfig's (remembered
    // apart from the refusals).
    for (int round = 0; round < 2; ++round) {
      auto substitute =
          fonts.open(family, "Regular", 20, true, "", nullptr, nullptr, FamilyMatch::substitute);
      ASSERT_TRUE(substitute);
      EXPECT_EQ(substitute->face, fcMatch(family, "Regular"));
    }
    EXPECT_EQ(font_engine_fontconfig_base::fontconfigLookups(), before + 3);
    EXPECT_FALSE(fonts.open(family, "Regular", 20, true, "", nullptr, nullptr));
  }
  // A Text keeps its font and metrics.
  Text text;
  ASSERT_TRUE(text.setFont("DejaVu Sans", "Book", 30, ""));
  const double ascender = text.ascender;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(text.setFont("No Such Font", "Regular", 18, ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to load font: No Such Font-Regular\n");
  EXPECT_EQ(text.ascender, ascender);
  EXPECT_TRUE(text.selectGlyph('A'));
}

std::string readBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The outline of a Text's selected glyph at (0, 0) as vertices.
std::vector<double> outline(const Text& text) {
  Path path;
  EXPECT_TRUE(text.addToPath(0, 0, path));
  std::vector<double> out;
  for (unsigned i = 0; i < path.storage.total_vertices(); ++i) {
    double x, y;
    out.push_back(path.storage.vertex(i, &x, &y));
    out.push_back(x);
    out.push_back(y);
  }
  return out;
}

TEST(FontEngine, MemoryFaceKeepsItsOwnBytes) {
  LUMBO_REQUIRE_TOOLS(kFcMatch);
  const std::string file = fcMatch("DejaVu Serif", "Book");
  Text byName;
  ASSERT_TRUE(byName.setFont("DejaVu Serif", "Book", 40, ""));
  ASSERT_TRUE(byName.selectGlyph('g'));
  {
    std::string bytes = readBytes(file);
    ASSERT_GT(bytes.size(), 1000u);
    Text fromMemory;
    ASSERT_TRUE(fromMemory.setFont("DejaVu Sans", "Book", 40, bytes));
    // The caller's copies go and are overwritten.
    fromMemory.fontData.assign(fromMemory.fontData.size(), '\xAA');
    std::fill(bytes.begin(), bytes.end(), '\x55');
    ASSERT_TRUE(fromMemory.selectGlyph('g'));
    // Force the face out of the engine's open faces and the cache: it comes
    // back from the engine's own copy.
    for (int size = 10; size < 60; ++size)
      Fonts::get().open("DejaVu Sans", "Book", size, size % 2, "", nullptr, nullptr);
    EXPECT_EQ(outline(fromMemory), outline(byName));
  }
}

TEST(FontEngine, SelectedGlyphSurvivesCacheEviction) {
  Text text;
  ASSERT_TRUE(text.setFont("DejaVu Sans", "Book", 33, ""));
  ASSERT_TRUE(text.selectGlyph('Q'));
  const std::vector<double> before = outline(text);
  const auto advance = text.advance();
  // More than 32 other fonts through the cache evict the first one.
  std::vector<Text> others(40);
  for (size_t i = 0; i < others.size(); ++i) {
    ASSERT_TRUE(others[i].setFont("DejaVu Serif", "Book", 8 + double(i), ""));
    ASSERT_TRUE(others[i].selectGlyph('W'));
  }
  EXPECT_EQ(outline(text), before);
  EXPECT_EQ(text.advance(), advance);
}

// A long run selecting ever new sizes keeps the table of numbered fonts
// small, and the kerning between the last two glyphs fetched survives it.
TEST(FontEngine, NumberedFontsStayBounded) {
  Fonts& fonts = Fonts::get();
  for (int size = 20; size < 30; ++size)  // numbers for other fonts first
    ASSERT_TRUE(fonts.open("DejaVu Serif", "Book", size, true, "", nullptr, nullptr));
  Text text;
  ASSERT_TRUE(text.setFont("DejaVu Sans", "Book", 40, ""));
  ASSERT_TRUE(text.selectGlyph('A'));
  ASSERT_TRUE(text.selectGlyph('V'));
  const auto kerning = text.kerning();
  ASSERT_LT(kerning.first, 0);
  for (int i = 0; i < 100000; ++i)
    ASSERT_TRUE(fonts.open("DejaVu Serif", "Book", 8 + i / 1000.0, true, "", nullptr, nullptr));
  EXPECT_LE(fonts.numberedFonts(), kMaxNumberedFonts);
  EXPECT_EQ(text.kerning(), kerning);
  // Glyphs fetched in fonts renumbered meanwhile still pair up by font.
  Text other;
  ASSERT_TRUE(other.setFont("DejaVu Serif", "Book", 8.5, ""));
  ASSERT_TRUE(other.selectGlyph('A'));
  ASSERT_TRUE(text.selectGlyph('V'));
  EXPECT_EQ(text.kerning(), std::make_pair(0.0, 0.0));
  ASSERT_TRUE(text.selectGlyph('A'));
  ASSERT_TRUE(text.selectGlyph('V'));
  EXPECT_EQ(text.kerning(), kerning);
}

TEST(FontEngine, LcdGlyphStaysInsideTheClip) {
  Text text;
  ASSERT_TRUE(text.setFont("DejaVu Sans", "Book", 30, ""));
  ASSERT_TRUE(text.selectGlyph('W'));
  const std::array<uint8_t, 4> white = {255, 255, 255, 255};
  for (int clipX : {0, 5, 11, 39}) {
    SCOPED_TRACE(clipX);
    auto surface = makeSurface(40, 40, white);
    surface->r = surface->g = surface->b = 0;
    surface->a = 1;
    surface->setClip(clipX, 10, 1, 20);
    // The glyph covers the whole surface width; its LCD spread overhangs.
    surface->fillText(text, clipX - 10, 35, true);
    const std::vector<uint8_t> bytes = surfaceBytes(*surface);
    bool inside = false;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const uint8_t* p = &bytes[size_t(y * 40 + x) * 4];
        const bool touched = p[0] != 255 || p[1] != 255 || p[2] != 255 || p[3] != 255;
        if (x == clipX && y >= 10 && y < 30)
          inside |= touched;
        else
          EXPECT_FALSE(touched) << "pixel " << x << "," << y;
      }
    EXPECT_TRUE(inside);
  }
}

// --- text laid onto images ----------------------------------------------------------

std::string ocr(Image& gray) {
  TempDir dir;
  std::string pgm =
      "P5\n" + std::to_string(gray.width) + " " + std::to_string(gray.height) + "\n255\n";
  pgm.append(reinterpret_cast<const char*>(gray.pixelData()), size_t(gray.width) * gray.height);
  std::ofstream(dir.file("text.pgm"), std::ios::binary) << pgm;
  std::string text = capture("OMP_THREAD_LIMIT=1 " + std::string(kTesseract) + " '" +
                             dir.file("text.pgm") + "' - --psm 7 2>/dev/null");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\f'))
    text.pop_back();
  return text;
}

TEST(ImageText, TesseractReadsDefaultFontText) {
  LUMBO_REQUIRE_TOOLS(kTesseract);
  Image page = makeImage(640, 100, 1, 8);
  std::memset(page.pixelData(), 200, 640 * 100);
  ImagePath p;
  p.setColor(0, 0, 0, 1);
  p.moveTo(20, 70);
  p.lineTo(620, 70);
  ASSERT_TRUE(drawText(p, page, "Lumbo draws 48 px", nullptr, 48));
  EXPECT_TRUE(page.modified);
  EXPECT_EQ(ocr(page), "Lumbo draws 48 px");
}

TEST(ImageText, BadFontFileFails) {
  Image img = makeImage(50, 50, 1, 8);
  ImagePath p;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(drawText(p, img, "x", "/nonexistent/font.ttf", 20));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to load ttf font: /nonexistent/font.ttf\n");
  EXPECT_FALSE(img.modified);
  EXPECT_FALSE(drawText(p, img, nullptr, nullptr, 20));
}

struct Measured {
  double w = 0, h = 0, x = 0, y = 0;
};
Measured measure(const char* text, double height = 20) {
  Image unused;
  ImagePath p;
  Measured b;
  EXPECT_TRUE(drawTextTransformed(p, unused, text, nullptr, 0, &b.w, height, agg::trans_affine(),
                                  &b.h, &b.x, &b.y));
  return b;
}

TEST(ImageText, TabsAndLineFeeds) {
  const double space = measure("a b").w - measure("ab").w;
  ASSERT_GT(space, 3);
  EXPECT_NEAR(measure("a\tb").w - measure("ab").w, 8 * space, 2);
  EXPECT_NEAR(measure("a\na").h - measure("a").h, 1.2 * 20, 2);
  EXPECT_NEAR(measure("a\na").w, measure("a").w, 0.01);
  EXPECT_EQ(measure("").w, 0);
}

// Inked bounding box of a gray image (x1, y1, x2, y2), all -1 when blank.
std::vector<int> inked(Image& img) {
  std::vector<int> box = {-1, -1, -1, -1};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.pixelData()[size_t(y) * img.stride() + x] > 64) {
        if (box[0] < 0 || x < box[0])
          box[0] = x;
        if (box[1] < 0)
          box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
  return box;
}

TEST(ImageText, MeasureThenDrawTransformed) {
  const Measured b = measure("Hello", 30);
  Image img = makeImage(200, 80, 1, 8);
  ImagePath p;
  p.setColor(1, 1, 1, 1);
  p.moveTo(40, 50);
  ASSERT_TRUE(drawTextTransformed(p, img, "Hello", nullptr, 0, nullptr, 30, agg::trans_affine()));
  const std::vector<int> box = inked(img);
  ASSERT_GE(box[0], 0);
  EXPECT_NEAR(box[2] - box[0] + 1, b.w, 3);
  EXPECT_NEAR(box[3] - box[1] + 1, b.h, 3);
  // The origin lies at the pen start: 40, 50 relative to the box corner.
  EXPECT_NEAR(40 - box[0], b.x, 2);
  EXPECT_NEAR(50 - box[1], b.y, 2);
  double lx, ly;
  p.path().last_vertex(&lx, &ly);
  EXPECT_GT(lx, 40 + b.w - 5);
  EXPECT_EQ(ly, 50);
}

TEST(ImageText, VerticalBaselineRunsDown) {
  Image img = makeImage(100, 300, 1, 8);
  ImagePath p;
  p.setColor(1, 1, 1, 1);
  p.moveTo(50, 10);
  p.lineTo(50, 290);
  ASSERT_TRUE(drawText(p, img, "Downward", nullptr, 24));
  const std::vector<int> box = inked(img);
  ASSERT_GE(box[0], 0);
  EXPECT_GT(box[3] - box[1], 3 * (box[2] - box[0]));
  EXPECT_LT(box[1], 30);
}

// Text onto an image without a font file takes DejaVu Sans, and where that
// is not installed the font fontconfig offers instead: in a fresh process
// whose fontconfig knows DejaVu Serif alone, the text still shows, while a
// Text asking for DejaVu Sans by name is refused.
TEST(ImageText, DefaultFontTakesFontconfigsSubstitute) {
  LUMBO_REQUIRE_TOOLS(kFcMatch);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string serif = fcMatch("DejaVu Serif", "Book");
  ASSERT_EQ(runCommand("mkdir '" + dir.file("fonts") + "' && ln -s '" + serif + "' '" +
                       dir.file("fonts") + "/'"),
            0);
  writeFile(dir.file("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" +
                                        dir.file("fonts") + "</dir>\n<cachedir>" +
                                        dir.file("cache") + "</cachedir>\n</fontconfig>\n");
  // The death test's child runs this test anew, so it has a scratch
  // directory of its own, which it removes itself: it leaves by exit.
  EXPECT_EXIT(
      {
        setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
        Image img = makeImage(200, 60, 1, 8);
        ImagePath p;
        p.setColor(1, 1, 1, 1);
        p.moveTo(10, 45);
        p.lineTo(190, 45);
        const bool drawn = drawText(p, img, "Lumbo", nullptr, 30);
        const bool shows = drawn && inked(img)[0] >= 0;
        Text text;
        const bool byName = text.setFont("DejaVu Sans", "Book", 30, "");
        runCommand("rm -rf '" + dir.path() + "'");
        std::exit(shows && !byName ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace lumbo::canvas::test
