// XPM against netpbm: files that ppmtoxpm and ImageMagick write read like
// xpmtoppm decodes them, files we write decode in xpmtoppm, and hostile
// files fail cleanly.
#include <gtest/gtest.h>

#include <sstream>

#include "codecs/Codecs.hh"
#include "CodecTestSupport.hh"
#include "image/Image.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

// Colours kept off the extremes, where ImageMagick would write colour names.
const char* kOffExtremes = "+level 2%,98%";

struct ReadCase {
  const char* name;
  const char* make;  // writes the file to standard output
  int spp;
  bool netpbm;  // xpmtoppm reads it (it knows no "static const char")
};

const ReadCase readCases[] = {
    {"ppmtoxpm 16 colours", "ppmtoxpm -hexonly $D/p16.ppm", 3, true},
    {"ppmtoxpm 407 colours, 2 characters", "ppmtoxpm -hexonly $D/src.ppm", 3, true},
    {"ppmtoxpm gray", "ppmtoxpm -hexonly $D/gray.pgm", 1, true},
    {"ImageMagick 16 colours", "/usr/bin/convert $D/p16.ppm XPM:-", 3, false},
    {"ImageMagick 407 colours", "/usr/bin/convert $D/src.ppm XPM:-", 3, false},
};

std::vector<uint16_t> xpmtoppmSamples(const std::string& file, const std::string& dir) {
  return netpbmSamples("xpmtoppm", file, dir);
}

}  // namespace

TEST(XPMCodec, ToolFilesReadLikeXpmtoppmDecodesThem) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/ppmtoxpm", "/usr/bin/xpmtoppm", "/usr/bin/pbmmake");
  TempDir dir;
  ASSERT_EQ(runCommand(inDirectory(makeFixtureSources(kOffExtremes), dir.path())), 0);
  for (const ReadCase& c : readCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.xpm");
    Image image;
    ASSERT_TRUE(readMadeFile(inDirectory(c.make, dir.path()), file, "XPM", image));
    EXPECT_EQ(image.spp, c.spp);
    const std::vector<uint16_t> expected =
        c.netpbm ? xpmtoppmSamples(file, dir.path()) : magickSamples(file, "rgb", 8);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rgb8Samples(image), expected);
  }
}

TEST(XPMCodec, HandWrittenFilesReadLikeXpmtoppmDecodesThem) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/xpmtoppm");
  TempDir dir;
  const std::string files[] = {
      // 1 to 4 digits per component, None, and a comment before the values.
      "/* XPM */\nstatic char *x[] = {\n/* w h n k */\n\"6 1 6 1\",\n\"a c #F0A\",\n"
      "\"b c #7F7F7F\",\n\"c c #123456789\",\n\"d c #80807F7F0001\",\n\"e c None\",\n"
      "\"f c #fedcba\",\n\"abcdef\"};\n",
      // Two characters per pixel, one of them a space.
      "/* XPM */\nstatic char *y[] = {\n\"3 2 3 2\",\n\"a  c #102030\",\n"
      "\". c #C0C0C0\",\n\"ab\tc #0000FF\",\n\"a . ab\",\n\"aba a \"\n};\n",
  };
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    writeFile(dir.file("h.xpm"), text);
    Image image;
    ASSERT_EQ(readFromFile(dir.file("h.xpm"), image), 1);
    EXPECT_EQ(rgb8Samples(image), xpmtoppmSamples(dir.file("h.xpm"), dir.path()));
  }
}

TEST(XPMCodec, OtherKeysAndMissingSymbols) {
  // The "c" colour counts wherever it stands; a symbol missing from the
  // table repeats the colour before it.
  Image image;
  ASSERT_EQ(readBytes("xpm",
                      "/* XPM */\nstatic char *z[] = {\n\"3 1 2 1\",\n"
                      "\"a s one m white c #102030\",\n\"b c #FFFFFF g4 #000\",\n\"bza\"};\n",
                      image),
            1);
  EXPECT_EQ(samples(image), (std::vector<uint16_t>{255, 255, 255, 255, 255, 255, 16, 32, 48}));
}

TEST(XPMCodec, WrittenFilesDecodeInXpmtoppm) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/xpmtoppm");
  TempDir dir;
  for (int bps : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(bps);
    Image image = makeRandomImage(37, 11, 1, bps, 4);
    const std::string file = dir.file("out.xpm");
    ASSERT_TRUE(writeToFile(file, image));
    Image expected(image);
    if (bps == 16)
      colorspaceByName(expected, "gray8");  // written as 8-bit gray
    EXPECT_EQ(xpmtoppmSamples(file, dir.path()), rgb8Samples(expected));
    Image back;
    ASSERT_EQ(readFromFile(file, back), 1);
    EXPECT_EQ(rgb8Samples(back), rgb8Samples(expected));
  }
  // A gray4 image names its 16 levels "a" to "p".
  Image gray4 = makeRandomImage(3, 2, 1, 4, 1);
  std::ostringstream out;
  ASSERT_TRUE(writeToStream(out, gray4, "xpm", ""));
  const std::string text = out.str();
  EXPECT_NE(text.find("\"3 2 16 1\",\n\"a\tc #000000\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"p\tc #FFFFFF\",\n\""), std::string::npos);
  // Colour images are refused before anything is written, with what the
  // writer does write.
  Image rgb = makeRandomImage(3, 2, 3, 8, 1);
  std::ostringstream refused;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeToStream(refused, rgb, "xpm", ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lumbo: XPM: writes gray images only, not images of 3 samples per pixel\n");
  EXPECT_TRUE(refused.str().empty());
}

TEST(XPMCodec, HostileFilesFail) {
  const std::string head = "/* XPM */\nstatic char *x[] = {\n";
  const std::pair<const char*, std::string> cases[] = {
      {"missing rows", head + "\"2 3 1 1\",\n\"a c #000000\",\n\"aa\",\n"},
      {"short row", head + "\"4 1 1 1\",\n\"a c #000000\",\n\"aa\"};\n"},
      {"huge size, tiny data", head + "\"60000 60000 1 1\",\n\"a c #000000\",\n\"aa\"};\n"},
      {"too many colours", head + "\"1 1 70000 1\",\n\"a c #000000\",\n\"a\"};\n"},
      {"no characters per pixel", head + "\"1 1 1 0\",\n\"a c #000000\",\n\"a\"};\n"},
      {"no colour key c", head + "\"1 1 1 1\",\n\"a m #000000\",\n\"a\"};\n"},
      {"no values", head + "};\n"},
      {"unterminated string", head + "\"1 1 1 1\",\n\"a c #000000\",\n\"a"},
      {"not XPM", "/* XPM2 */\n\"1 1 1 1\",\n\"a c #000000\",\n\"a\"};\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Image image;
    EXPECT_EQ(readBytes("xpm", c.second, image), 0);
  }
  Image image;
  EXPECT_EQ(readBytes("xpm", head + "\"1 1 1 1\",\n\"a c #000000\",\n\"a\"};\n", image), 1);
}

}  // namespace lumbo::codecs
