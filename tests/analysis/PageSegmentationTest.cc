// X/Y cut of pages drawn by ImageMagick, whose blocks ImageMagick also
// measures, and of small masks where every line counts.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/PageSegmentation.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

using namespace lumbo;
using namespace lumbo::analysis;
using namespace analysis_test;

namespace {

// Draws a heading, two text columns and a picture with ImageMagick, each alone and then all on one
// page. The ink box measured on each single drawing is what the matching leaf of the segment tree,
// cut from the joint page, is compared with. Both use the same drawing strings, so a changed font
// or position moves them together. Blank and hand-written masks then pin down empty input and the
// exact gap and threshold arithmetic.
struct Box {
  int x, y, w, h;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.w << "x" << b.h << "+" << b.x << "+" << b.y;
}

// Gathers childless segments depth first, so boxes come out in the order of the cuts; a root that
// was not split yields itself.
void collectLeaves(const Segment& s, std::vector<Box>& out) {
  if (s.children.empty())
    out.push_back({s.x, s.y, s.width, s.height});
  for (const Segment* child : s.children) {
    EXPECT_EQ(child->parent, &s);
    collectLeaves(*child, out);
  }
}

std::unique_ptr<FGMatrix> maskOf(const std::vector<std::string>& rows) {
  Image image = imageFromRows(rows);
  return std::unique_ptr<FGMatrix>(new FGMatrix(image, 128));
}

const int kPageW = 1000, kPageH = 1200;

// ImageMagick drawing arguments of each block of the test page.
std::vector<std::string> pageBlocks() {
  std::ostringstream left, right;
  const char* words[] = {"segment", "page", "column", "text", "block", "lines", "of", "words"};
  for (int line = 0; line < 22; ++line) {
    for (int w = 0; w < 5; ++w) {
      left << words[(line + w * 3) % 8] << " ";
      right << words[(line * 5 + w) % 8] << " ";
    }
    // The doubled backslash leaves a literal \n in the shell command, which -annotate turns into a
    // line break.
    left << "\\n";
    right << "\\n";
  }
  const std::string font = " -font DejaVu-Sans -pointsize 18 -interline-spacing 4";
  // The order matters twice. It must match the order of the leaves, which the test pairs by index,
  // and the picture must come last: its -fill settings stay in force for whatever follows in the
  // joint command, so later text would turn gray.
  return {
      "-font DejaVu-Sans-Bold -pointsize 48 -annotate +120+90 'Segmented Heading'",
      font + " -annotate +60+200 '" + left.str() + "'",
      font + " -annotate +540+200 '" + right.str() + "'",
      // A picture: dark areas with light shapes inside, ink in every row
      // and column of its box.
      "-fill gray20 -draw 'rectangle 60,820 940,1140' -fill gray45 "
      "-draw 'polygon 60,1140 500,860 940,1140' -fill gray75 "
      "-draw 'circle 300,980 300,1040' -draw 'circle 700,960 700,1000'",
  };
}

std::string render(const std::string& name, const std::string& draw) {
  const std::string path = scratchFile(name + ".pgm");
  std::ostringstream cmd;
  cmd << kConvert << " -size " << kPageW << "x" << kPageH << " xc:white -fill black " << draw
      << " -colorspace gray -depth 8 pgm:" << path << " 2>&1";
  int status = 0;
  const std::string out = capture(cmd.str(), &status);
  EXPECT_EQ(status, 0) << cmd.str() << "\n" << out;
  return path;
}

// The bounding box of the ink (below mid-gray) as ImageMagick trims it.
Box inkBox(const std::string& pgm) {
  // Thresholding first makes each pixel black or white, so faint antialiased fringes do not widen
  // the box that %@ reports.
  const std::string geometry =
      capture(std::string(kConvert) + " " + pgm + " -threshold 50% -format '%@' info:");
  Box b{};
  EXPECT_EQ(std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &b.w, &b.h, &b.x, &b.y), 4) << geometry;
  return b;
}

Image loadGray(const std::string& pgm) {
  int w = 0, h = 0;
  const std::vector<uint8_t> samples = pnmSamples(readFile(pgm), &w, &h);
  return makeImage(w, h, 1, 8, samples);
}

}  // namespace

TEST(PageSegmentation, CutsHeadingColumnsAndPictureIntoTheirBlocks) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  const std::vector<std::string> blocks = pageBlocks();
  std::string all;
  std::vector<Box> expected;
  for (size_t i = 0; i < blocks.size(); ++i) {
    all += " " + blocks[i];
    expected.push_back(inkBox(render("block" + std::to_string(i), blocks[i])));
  }
  Image page = loadGray(render("page", all));
  ASSERT_EQ(page.width, kPageW);
  const FGMatrix mask(page, 128);
  // The minimum gaps have to exceed the spacing of lines and words, or the columns would break up,
  // yet not the white space between blocks.
  const std::unique_ptr<Segment> root(segmentPage(mask, 40, 30, 0.0));
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_EQ(root->width, kPageW);
  // Four blocks but three children: the columns share their rows, so no horizontal cut parts them
  // and they split one level down.
  ASSERT_EQ(root->children.size(), 3u) << "heading, columns, picture";
  std::vector<Box> found;
  collectLeaves(*root, found);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(::testing::Message()
                 << "block " << i << " expected " << expected[i] << " found " << found[i]);
    EXPECT_NEAR(found[i].x, expected[i].x, 5);
    EXPECT_NEAR(found[i].y, expected[i].y, 5);
    // Right and bottom edges are compared instead of sizes, so each edge has its own tolerance of
    // 5 and errors of two edges do not add up.
    EXPECT_NEAR(found[i].x + found[i].w, expected[i].x + expected[i].w, 5);
    EXPECT_NEAR(found[i].y + found[i].h, expected[i].y + expected[i].h, 5);
  }
}

TEST(PageSegmentation, BlankPageHasNoChildren) {
  Image blank = makeImage(50, 40, 1, 8, std::vector<uint8_t>(2000, 255));
  const std::unique_ptr<Segment> root(segmentPage(FGMatrix(blank, 128), 3, 3, 0.0));
  EXPECT_TRUE(root->children.empty());
  EXPECT_EQ(root->height, 40);
  Image empty;
  const std::unique_ptr<Segment> none(segmentPage(FGMatrix(empty, 128), 3, 3, 0.0));
  EXPECT_TRUE(none->children.empty());
}

TEST(PageSegmentation, SplitsAtGapsOfAtLeastTheMinimum) {
  std::unique_ptr<FGMatrix> mask = maskOf({
      "............",
      ".##..##.....",  // row 1: two words one column apart
      ".##..##.....",
      "............",  // a one-row gap: below the minimum
      ".##.........",
      "............",
      "............",  // rows 5 and 6: a two-row gap
      "......####..",
      "............",
  });
  Segment root(0, 0, 12, 9, nullptr);
  // Cuts into bands of rows. Rows 1 to 4 stay together across the blank row 3, giving height 4;
  // blank rows 0 and 8 are trimmed, while the width stays 12 because only the cut axis shrinks.
  ASSERT_TRUE(root.split(*mask, 2, true, 0.0));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0]->y, 1);
  EXPECT_EQ(root.children[0]->height, 4);
  EXPECT_EQ(root.children[1]->y, 7);
  EXPECT_EQ(root.children[1]->height, 1);
  EXPECT_EQ(root.children[1]->width, 12);
  EXPECT_EQ(root.profile(*mask, true), (std::vector<unsigned>{0, 4, 4, 0, 2, 0, 0, 4, 0}));

  // Column cut of the first block: columns 3 and 4 form a two-column gap.
  Segment& top = *root.children[0];
  ASSERT_TRUE(top.split(*mask, 2, false, 0.0));
  ASSERT_EQ(top.children.size(), 2u);
  EXPECT_EQ(top.children[0]->x, 1);
  EXPECT_EQ(top.children[0]->width, 2);
  EXPECT_EQ(top.children[1]->x, 5);
  EXPECT_EQ(top.children[1]->width, 2);
  // The second word has ink only in rows 1 and 2, yet keeps the block's 4 rows.
  EXPECT_EQ(top.children[1]->height, 4);

  // With a fraction, thin lines no longer count as ink: more than
  // trunc(12 * 0.25) = 3 cells are needed.
  Segment thin(0, 0, 12, 9, nullptr);
  // Rows 1, 2 and 7 hold 4 cells and pass; row 4 holds 2 and counts as blank, so the first band
  // ends after row 2.
  ASSERT_TRUE(thin.split(*mask, 2, true, 0.25));
  ASSERT_EQ(thin.children.size(), 2u);
  EXPECT_EQ(thin.children[0]->height, 2);
  EXPECT_EQ(thin.children[1]->y, 7);
}
