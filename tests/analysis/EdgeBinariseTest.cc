// Edge-based binarisation: a page under a gradient shadow read back by
// tesseract, against the contrast-stretch binarisation and a global
// threshold; and the small cases worked by hand.
#include <gtest/gtest.h>

#include <cstdlib>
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

// The binarisation restated pixel by pixel for an image of a single tile,
// where nothing is borrowed: the threshold is the mean of the edge
// samples, with 128 added as one more when there are fewer than 32.
std::vector<uint8_t> singleTileReference(const Image& gray) {
  const int w = gray.width, h = gray.height;
  auto at = [&](int x, int y) { return int(sampleAt(gray, x, y)); };
  int sum = 0, count = 0;
  auto sample = [&](int l, int m, int r, bool haveNext, int next) {
    const int d1 = r - m, d2 = r - l;
    const bool fromLeft = (d2 < d1 && d2 < 0) || (d2 > d1 && d2 > 0);
    const int g = fromLeft ? d2 : d1;
    if ((haveNext && ((g < 0 && next - r < g) || (g > 0 && next - r > g))) || std::abs(g) <= 39)
      return;
    sum += (r + (fromLeft ? l : m)) >> 1;
    ++count;
  };
  for (int y = 1; y < h - 1; ++y)
    for (int x = 0; x < w; ++x) {
      if (x > 0 && x < w - 1)
        sample(at(x - 1, y), at(x, y), at(x + 1, y), x < w - 2, x < w - 2 ? at(x + 2, y) : 0);
      sample(at(x, y - 1), at(x, y), at(x, y + 1), y < h - 2, y < h - 2 ? at(x, y + 2) : 0);
    }
  if (count < 32) {
    sum += 128;
    ++count;
  }
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int p = at(x, y);
      bool black = p <= sum / count;
      for (auto [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}})
        if (nx >= 0 && ny >= 0 && nx < w && ny < h)
          black = black || at(nx, ny) - p > 32;
      out.push_back(black ? 0 : 255);
    }
  return out;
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

TEST(Optimize2bw2, EverySizeOfOneTile) {
  // Random levels, wide apart (many samples) and close (few, so that 128
  // joins them), in rows padded with random bytes, at every size up to a
  // tile: the first and last rows and columns, and row ends that do not
  // fill whole blocks of the vectorised loops.
  unsigned seed = 1;
  for (int h = 1; h <= 32; ++h)
    for (int w = 1; w <= 32; ++w)
      for (int spread : {256, 61}) {
        Image image = makeRandomImage(w, h, 1, 8, ++seed, unsigned(w) + 3);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            setSample(image, x, y, 0, 100 * (spread < 256) + sampleAt(image, x, y) % spread);
        const std::vector<uint8_t> expected = singleTileReference(image);
        optimize2bw2(image);
        ASSERT_EQ(rows(image), expected) << w << " x " << h << ", levels " << spread << " apart";
      }
}

}  // namespace lumbo::analysis
