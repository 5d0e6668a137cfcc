// optimize2bw, detectEmptyPage and deinterlace: worked values, netpbm for the
// row order, and tesseract on a degraded page.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "image/Binarise.hh"
#include "image/Colorspace.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

TEST(Optimize2bw, WorkedValues) {
  // One tone of 200: low 72, high 200, F 510, every channel 255, gray 249.
  Image light = makeImage(3, 2, 1, 8, std::vector<uint8_t>(6, 200));
  optimize2bw(light, 0, 0, 0, 0, 0, 2.1);
  EXPECT_EQ(light.spp, 1);
  EXPECT_EQ(light.bps, 8);
  EXPECT_EQ(rows(light), std::vector<uint8_t>(6, 249));
  EXPECT_TRUE(light.modified);

  // One tone of 50: low 0, high 128, channels 99, gray 97.
  Image dark = makeImage(3, 2, 1, 8, std::vector<uint8_t>(6, 50));
  optimize2bw(dark, 0, 0, 0, 0, 0, 2.1);
  EXPECT_EQ(rows(dark), std::vector<uint8_t>(6, 97));

  // RGBA: alpha is dropped, the result is gray8 at the natural stride.
  Image rgba = makeImage(2, 2, 4, 8,
                         {200, 200, 200, 0, 200, 200, 200, 9, 200, 200, 200, 1, 200, 200, 200, 2});
  optimize2bw(rgba, 0, 0, 0, 0, 0, 2.1);
  EXPECT_EQ(rgba.spp, 1);
  EXPECT_EQ(rows(rgba), std::vector<uint8_t>(4, 249));

  // Peaks per channel: red 200, green 100, blue 0 -> lum 113, low 0
  // (lowest used level 0), high 128, F 510.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 6; ++i)
    rgb.insert(rgb.end(), {200, 100, 0});
  Image colour = makeImage(3, 2, 3, 8, rgb);
  optimize2bw(colour, 0, 0, 0, 0, 0, 2.1);
  EXPECT_EQ(colour.pixelData()[0], (28 * 255 + 59 * 199 + 11 * 0) / 100);

  // Given low 100 with derived high: high comes from the derived low (72 for
  // a one-tone 200 image) + 128 = 200, so F = 65280 / 100 = 652.
  Image given = makeImage(2, 1, 1, 8, {200, 200});
  optimize2bw(given, 100, 0, 0, 0, 0, 2.1);
  EXPECT_EQ(given.pixelData()[0], std::min(255, (200 * 652 - 652 * 100) / 256) * 98 / 100);

  // Equal levels: no stretch, still gray8.
  Image equal = makeImage(2, 1, 3, 8, {10, 20, 30, 40, 50, 60});
  optimize2bw(equal, 90, 90, 0, 0, 0, 2.1);
  EXPECT_EQ(equal.spp, 1);
  EXPECT_EQ(rows(equal), (std::vector<uint8_t>{(28 * 10 + 59 * 20 + 11 * 30) / 100,
                                               (28 * 40 + 59 * 50 + 11 * 60) / 100}));

  // Gray1 pages stay as they are, unmodified.
  Image bits = makeImage(8, 1, 1, 1, {0x5A});
  optimize2bw(bits, 0, 0, 0, 0, 3, 2.1);
  EXPECT_EQ(bits.bps, 1);
  EXPECT_FALSE(bits.modified);
}

TEST(Optimize2bw, SharpeningBrightensTheEdges) {
  Image image = makeImage(20, 20, 1, 8, std::vector<uint8_t>(400, 120));
  for (int i = 0; i < 20; ++i)
    image.pixelData()[i] = 10;  // darkest level used twice or more
  optimize2bw(image, 0, 0, 0, 0, 3, 2.1);
  ASSERT_EQ(image.spp, 1);
  const uint8_t centre = image.pixelData()[10 * 20 + 10];
  EXPECT_GT(image.pixelData()[19 * 20 + 10], centre);  // bottom edge brighter
}

// Gray8 is worked on in its own buffer, as its rgb8 form with three equal
// channels would be: the same levels, padded rows or not, page-sized so
// that the buffers come recycled.
TEST(Optimize2bw, GrayInItsOwnBufferEqualsItsRgbForm) {
  const int w = 2501, h = 3401;
  Image gray = makeRandomImage(w, h, 1, 8, 5);
  uint8_t* d = gray.pixelData();
  // Paper with a darker text block, so the stretch has work to do.
  for (size_t i = 0; i < size_t(w) * h; ++i)
    d[i] = uint8_t(150 + d[i] % 60);
  for (int y = h / 3; y < h / 2; ++y)
    for (int x = w / 5; x < w / 2; ++x)
      d[size_t(y) * w + x] = uint8_t(20 + d[size_t(y) * w + x] % 40);
  Image rgb = gray;
  ASSERT_TRUE(colorspaceByName(rgb, "rgb8", 127));
  optimize2bw(rgb, 0, 0, 0, 0, 3, 2.1);
  for (unsigned pad : {0u, 7u}) {
    SCOPED_TRACE(pad);
    Image image = makeRandomImage(w, h, 1, 8, 9, unsigned(w) + pad);
    for (int y = 0; y < h; ++y)
      std::memcpy(image.pixelData() + size_t(y) * image.stride(), d + size_t(y) * w, size_t(w));
    optimize2bw(image, 0, 0, 0, 0, 3, 2.1);
    ASSERT_EQ(image.spp, 1);
    ASSERT_EQ(image.bps, 8);
    EXPECT_TRUE(rows(image) == rows(rgb));
  }
}

TEST(Deinterlace, MatchesNetpbmEvenThenOddRows) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/pamdeinterlace"), "netpbm missing");
  TempDir tmp;
  for (int height : {4, 5, 7}) {
    const int w = 6;
    std::vector<uint8_t> bytes = randomBytes(size_t(w) * height, height);
    writeFile(tmp.file("in.pgm"), "P5\n" + std::to_string(w) + " " + std::to_string(height) +
                                      "\n255\n" + toString(bytes));
    int status;
    std::string expected;
    for (const char* half : {"-takeeven", "-takeodd"}) {
      std::string pgm = capture(std::string("/usr/bin/pamdeinterlace ") + half + " " +
                                    tmp.file("in.pgm") + " | /usr/bin/pamtopnm",
                                &status);
      ASSERT_EQ(status, 0);
      // Strip the header: three lines.
      size_t pos = 0;
      for (int line = 0; line < 3; ++line)
        pos = pgm.find('\n', pos) + 1;
      expected += pgm.substr(pos);
    }
    Image image = makeImage(w, height, 1, 8, bytes);
    testing::internal::CaptureStderr();
    deinterlace(image);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(toString(rows(image)), expected) << height << " rows";
    EXPECT_TRUE(image.modified);
    std::ostringstream expectedLog;
    for (int i = 0; i < height; ++i)
      expectedLog << i << " - " << (i % 2 == 0 ? i / 2 : (height + 1) / 2 + i / 2) << "\n";
    EXPECT_EQ(log, expectedLog.str());
  }
}

// A page of the given size, white, with a dark block standing for text.
Image page(int w, int h, bool text) {
  Image image = makeImage(w, h, 1, 8, std::vector<uint8_t>(size_t(w) * h, 235));
  if (text)
    for (int y = h / 4; y < h / 2; ++y)
      for (int x = w / 8; x < w * 7 / 8; ++x)
        if ((x / 6) % 3 && (y / 10) % 2)
          image.pixelData()[y * w + x] = 30;
  return image;
}

TEST(DetectEmptyPage, BlankWithSpecksAndText) {
  Image blank = page(400, 300, false);
  for (int i = 0; i < 12; ++i)
    blank.pixelData()[(20 + i * 21) * 400 + 30 + i * 29] = 20;  // specks
  int count = -1;
  EXPECT_TRUE(detectEmptyPage(blank, 16, 16, &count, 0.5));
  EXPECT_LT(count, 400 * 300 / 200);
  EXPECT_EQ(blank.spp, 1);
  EXPECT_EQ(blank.bps, 8);  // the page itself is not changed

  Image text = page(400, 300, true);
  EXPECT_FALSE(detectEmptyPage(text, 16, 16, &count, 0.5));
  EXPECT_GT(count, 400 * 300 / 100);

  Image colour = page(400, 300, true);
  colorspaceByName(colour, "rgb8", 127);
  EXPECT_FALSE(detectEmptyPage(colour, 16, 16, nullptr, 0.5));
}

TEST(DetectEmptyPage, CountsWholeBytesWithinMargins) {
  // Gray1, width 20 (3 bytes a row, 4 padding bits): all white except a
  // black column at x = 3 and one at x = 17.
  const int w = 20, h = 4;
  std::vector<uint8_t> bytes;
  for (int y = 0; y < h; ++y)
    bytes.insert(bytes.end(), {0xEF, 0xFF, 0xB0});  // padding bits 0
  Image image = makeImage(w, h, 1, 1, bytes);
  struct Case {
    int marginX, marginY;
    int count;
  } cases[] = {
      {0, 0, 8},                // padding bits do not count as black
      {8, 0, 0},                // one byte skipped on each side
      {13, 0, 0},               // rounded down to 8
      {0, 1, 4},  {-8, -3, 8},  // negative margins are 0
      {16, 0, 0}, {0, 2, 0},
  };
  for (const auto& c : cases) {
    int count = -1;
    detectEmptyPage(image, c.marginX, c.marginY, &count, 50);
    EXPECT_EQ(count, c.count) << c.marginX << ", " << c.marginY;
  }
  EXPECT_FALSE(detectEmptyPage(image, 0, 0, nullptr, 0));    // percent 0 is never empty
  EXPECT_TRUE(detectEmptyPage(image, 0, 0, nullptr, 10.1));  // 8 of 80 = 10%
  EXPECT_FALSE(detectEmptyPage(image, 0, 0, nullptr, 10));
  EXPECT_FALSE(image.modified);

  // An all-white gray8 page 100 wide: no black at all, margins or not.
  Image white = makeImage(100, 10, 1, 8, std::vector<uint8_t>(1000, 255));
  int count = -1;
  EXPECT_TRUE(detectEmptyPage(white, 0, 0, &count, 0.1));
  EXPECT_EQ(count, 0);
}

// Words of the known text that tesseract read, counted with multiplicity.
int wordsRead(const std::string& ocr, const std::vector<std::string>& words) {
  std::map<std::string, int> available;
  std::istringstream in(ocr);
  for (std::string word; in >> word;)
    ++available[word];
  int correct = 0;
  for (const auto& word : words)
    if (available[word] > 0) {
      --available[word];
      ++correct;
    }
  return correct;
}

TEST(Optimize2bw, TesseractReadsAtLeastAsMuchAsAPlainThreshold) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/tesseract") && haveTool(kConvert),
                       "tesseract or ImageMagick missing");
  TempDir tmp;
  const std::vector<std::string> lines = {
      "The quick brown fox jumps over the lazy dog",
      "Scanned pages need careful binarisation first",
      "Uneven light makes plain thresholds lose words",
      "Seven brave pilots flew north across the bay",
  };
  std::vector<std::string> words;
  std::string annotate;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    for (std::string word; in >> word;)
      words.push_back(word);
    annotate += " -annotate +40+" + std::to_string(100 + 110 * i) + " '" + lines[i] + "'";
  }
  // A faint 300 dpi print (gray ink), light falling off toward the right,
  // blur and noise.
  const std::string make =
      "/usr/bin/convert -size 1400x520 xc:white -fill gray52 -font DejaVu-Sans -pointsize 44" +
      annotate +
      " \\( -size 520x1400 gradient:gray100-gray78 -rotate -90 \\) -compose multiply -composite"
      " -blur 0x1.2 -attenuate 0.6 +noise Gaussian -colorspace Gray -depth 8 gray:" +
      tmp.file("page.gray");
  int status;
  capture(make, &status);
  ASSERT_EQ(status, 0);
  const std::string pageBytes = readFile(tmp.file("page.gray"));
  ASSERT_EQ(pageBytes.size(), 1400u * 520u);

  Image image = makeImage(1400, 520, 1, 8, toBytes(pageBytes));
  optimize2bw(image, 0, 0, 0, 0, 3, 2.1);
  colorspaceGray8Threshold(image, 127);
  writeFile(tmp.file("ours.pgm"), "P5\n1400 520\n255\n" + toString(rows(image)));
  capture("/usr/bin/convert -size 1400x520 -depth 8 gray:" + tmp.file("page.gray") +
              " -threshold 50% " + tmp.file("plain.pgm"),
          &status);
  ASSERT_EQ(status, 0);

  auto ocr = [&](const std::string& file) {
    return capture("OMP_THREAD_LIMIT=1 /usr/bin/tesseract " + tmp.file(file) +
                   " - --psm 6 2>/dev/null");
  };
  const int ours = wordsRead(ocr("ours.pgm"), words);
  const int plain = wordsRead(ocr("plain.pgm"), words);
  std::cout << "words read: optimize2bw " << ours << ", threshold 50% " << plain << " of "
            << words.size() << "\n";
  EXPECT_GE(ours, plain);
  EXPECT_GE(ours, int(words.size()) / 2);
}

}  // namespace

}  // namespace lumbo
