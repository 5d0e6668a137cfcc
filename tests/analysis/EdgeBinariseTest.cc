// Edge-based binarisation: a page under a gradient shadow read back by
// tesseract, against the contrast-stretch binarisation and a global
// threshold; and the small cases worked by hand.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "analysis/EdgeBinarise.hh"
#include "image/Binarise.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

constexpr const char* kTesseract = "/usr/bin/tesseract";
const char* kWords[] = {"shadow",    "across", "scanned", "letter", "reading", "words",
                        "threshold", "binary", "office",  "paper",  "light",   "dark"};

// How many of tesseract's words on the page are words the page holds.
int wordsRead(const Image& image, const std::string& name) {
  const std::string file = scratchFile(name + ".pgm");
  writePNM(image, file);
  const std::string text =
      capture("OMP_THREAD_LIMIT=1 " + std::string(kTesseract) + " " + file + " - 2>/dev/null");
  const std::set<std::string> known(std::begin(kWords), std::end(kWords));
  std::istringstream in(text);
  std::string word;
  int count = 0;
  while (in >> word)
    count += known.count(word);
  return count;
}

}  // namespace

TEST(Optimize2bw2, ReadsTextUnderAShadow) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  LUMBO_REQUIRE_TOOLS(kTesseract);
  std::ostringstream text;
  for (int line = 0; line < 14; ++line) {
    for (int w = 0; w < 7; ++w)
      text << kWords[(line * 5 + w * 7) % 12] << (w < 6 ? " " : "");
    text << "\\n";
  }
  // Gray text on paper, darkened from left (none) to right (to 20 %).
  const std::string page = scratchFile("shadow.pgm");
  ASSERT_EQ(runCommand(std::string(kConvert) + " -size 1400x1000 xc:'#f4f4f0' -font DejaVu-Sans " +
                       "-density 300 -pointsize 10 -fill gray35 -annotate +60+90 '" + text.str() +
                       "' \\( -size 1000x1400 gradient:white-gray20 -rotate -90 \\) " +
                       "-compose multiply -composite -seed 2 -attenuate 0.2 +noise Gaussian " +
                       "-colorspace gray -depth 8 " + page),
            0);
  Image shaded;
  ASSERT_TRUE(readPNM(page, shaded));

  Image edges = shaded;
  optimize2bw2(edges);
  EXPECT_EQ(edges.spp, 1);
  EXPECT_EQ(edges.bps, 8);
  for (uint8_t v : rows(edges))
    ASSERT_TRUE(v == 0 || v == 255);
  Image stretched = shaded;
  optimize2bw(stretched, 0, 0, 0, 0, 3, 2.1);
  const std::string global = scratchFile("global.pgm");
  ASSERT_EQ(runCommand(std::string(kConvert) + " " + page + " -threshold 50% " + global), 0);
  Image thresholded;
  ASSERT_TRUE(readPNM(global, thresholded));

  const int byEdges = wordsRead(edges, "edges");
  const int byStretch = wordsRead(stretched, "stretched");
  const int byThreshold = wordsRead(thresholded, "threshold");
  std::cout << "words read: optimize2bw2 " << byEdges << ", optimize2bw " << byStretch
            << ", global threshold " << byThreshold << " of 98\n";
  EXPECT_GE(byEdges, byStretch);
  EXPECT_GE(byEdges, byThreshold + 25);
  EXPECT_GE(byEdges, 80);
}

TEST(Optimize2bw2, HandWorkedCases) {
  // Gray1 is left exactly as it is, the modified flag too.
  Image bits = makeRandomImage(30, 10, 1, 1, 3);
  bits.modified = false;
  const std::vector<uint8_t> bitRows = rows(bits);
  optimize2bw2(bits);
  EXPECT_EQ(rows(bits), bitRows);
  EXPECT_FALSE(bits.modified);
  // Uniform pages: no samples, threshold 128.
  for (int level : {128, 129}) {
    Image flat = makeImage(70, 40, 1, 8, std::vector<uint8_t>(2800, uint8_t(level)));
    optimize2bw2(flat);
    EXPECT_EQ(sampleAt(flat, 35, 20), level <= 128 ? 0u : 255u);
    EXPECT_TRUE(flat.modified);
  }
  // Two pixels high: no samples, yet the step between rows is marked.
  Image low = makeImage(5, 2, 1, 8, {200, 200, 200, 200, 200, 200, 150, 200, 200, 200});
  optimize2bw2(low);
  EXPECT_EQ(sampleAt(low, 1, 1), 0u);
  EXPECT_EQ(sampleAt(low, 1, 0), 255u);
  EXPECT_EQ(sampleAt(low, 0, 0), 255u);
  // A faint thin line on a page whose threshold lies below it survives by
  // its steps: a dark block sets the tile threshold low.
  Image page = makeImage(64, 64, 1, 8, std::vector<uint8_t>(64 * 64, 240));
  for (int y = 0; y < 64; ++y) {
    setSample(page, 40, y, 0, 190);
    for (int x = 5; x < 20; ++x)
      setSample(page, x, y, 0, 20);
  }
  optimize2bw2(page);
  EXPECT_EQ(sampleAt(page, 40, 30), 0u);
  EXPECT_EQ(sampleAt(page, 50, 30), 255u);
  EXPECT_EQ(sampleAt(page, 10, 30), 0u);
  // RGB comes out gray8; a padded stride is read row by row.
  Image colour = makeRandomImage(33, 17, 3, 8, 6, 120);
  optimize2bw2(colour);
  EXPECT_EQ(colour.spp, 1);
  EXPECT_EQ(colour.bps, 8);
  for (uint8_t v : rows(colour))
    ASSERT_TRUE(v == 0 || v == 255);
}

}  // namespace lumbo::analysis
