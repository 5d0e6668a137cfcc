// BMP against netpbm, ImageMagick and PIL: files their writers make (and
// variants made from them that no writer at hand produces) read like the
// tools decode them; files we write decode in bmptopnm; hostile files fail
// cleanly.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "codecs/Codecs.hh"
#include "CodecTestSupport.hh"
#include "image/Image.hh"
#include "tests/support/ImageFixtures.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

const std::string kFixtures = std::string(SOURCE_DIR) + "/bmp_fixtures.py";

// "$X" runs the fixture script.
std::string substitute(std::string command, const std::string& dir) {
  for (std::string::size_type at; (at = command.find("$X")) != std::string::npos;)
    command.replace(at, 2, std::string(kPython) + " '" + kFixtures + "'");
  return inDirectory(command, dir);
}

// The common fixtures and BMP files made from them by netpbm and
// ImageMagick, for the variants made by the fixture script.
const std::string kSources = makeFixtureSources() +
                             " && ppmtobmp -bpp 24 src.ppm > n24.bmp 2>/dev/null"
                             " && ppmtobmp -bpp 4 p16.ppm > n4.bmp 2>/dev/null"
                             " && /usr/bin/convert src.ppm -define bmp:subtype=RGB555 s555.bmp";

enum Oracle { kNetpbm, kMagick };

struct ReadCase {
  const char* name;
  const char* make;  // writes $D/in.bmp
  Oracle oracle;
  int spp, bps;
  // Bits of the file's alpha mask; its samples are compared with
  // ImageMagick's, which shifts narrow alpha up where we scale it to 0..255.
  int alphaBits;
};

const ReadCase readCases[] = {
    {"netpbm 1 bit", "ppmtobmp -bpp 1 $D/bits.pbm", kNetpbm, 1, 1, 0},
    {"netpbm 4 bit", "ppmtobmp -bpp 4 $D/p16.ppm", kNetpbm, 3, 8, 0},
    {"netpbm 8 bit", "ppmtobmp -bpp 8 $D/p200.ppm", kNetpbm, 3, 8, 0},
    {"netpbm 8 bit gray", "ppmtobmp -bpp 8 $D/gray.pgm", kNetpbm, 1, 8, 0},
    {"netpbm 24 bit", "ppmtobmp -bpp 24 $D/src.ppm", kNetpbm, 3, 8, 0},
    {"netpbm OS/2 4 bit", "ppmtobmp -os2 -bpp 4 $D/p16.ppm", kNetpbm, 3, 8, 0},
    {"netpbm OS/2 24 bit", "ppmtobmp -os2 -bpp 24 $D/src.ppm", kNetpbm, 3, 8, 0},
    {"BMP2 palette", "/usr/bin/convert $D/p16.ppm -type palette BMP2:-", kNetpbm, 3, 8, 0},
    {"BMP3 1 bit", "/usr/bin/convert $D/bits.pbm -type bilevel BMP3:-", kNetpbm, 1, 1, 0},
    {"BMP3 8 bit", "/usr/bin/convert $D/p200.ppm -type palette -compress none BMP3:-", kNetpbm, 3,
     8, 0},
    {"BMP3 24 bit", "/usr/bin/convert $D/src.ppm BMP3:-", kNetpbm, 3, 8, 0},
    {"BMP3 RLE8", "/usr/bin/convert $D/p200.ppm -type palette -compress RLE BMP3:-", kMagick, 3, 8,
     0},
    {"BMP4 RLE8", "/usr/bin/convert $D/p16.ppm -type palette -compress RLE BMP:-", kMagick, 3, 8,
     0},
    {"RLE4 with a delta", "$X rle4 $D/n4.bmp /dev/stdout", kMagick, 3, 8, 0},
    {"BMP4 bit fields 5-6-5", "/usr/bin/convert $D/src.ppm -define bmp:subtype=RGB565 BMP:-",
     kNetpbm, 3, 8, 0},
    {"BMP4 bit fields 5-5-5", "cat $D/s555.bmp", kNetpbm, 3, 8, 0},
    {"16 bit without masks", "$X rgb16 $D/s555.bmp /dev/stdout", kNetpbm, 3, 8, 0},
    {"BMP4 bit fields 4-4-4-4", "/usr/bin/convert $D/rgba.png -define bmp:subtype=ARGB4444 BMP:-",
     kNetpbm, 4, 8, 4},
    {"BMP4 bit fields 1-5-5-5", "/usr/bin/convert $D/rgba.png -define bmp:subtype=ARGB1555 BMP:-",
     kNetpbm, 4, 8, 1},
    {"BMP4 32 bit alpha", "/usr/bin/convert $D/rgba.png BMP:-", kNetpbm, 4, 8, 8},
    {"32 bit, 40-byte header", "$X rgb32 $D/n24.bmp /dev/stdout", kNetpbm, 3, 8, 0},
    {"24 bit top-down", "$X topdown $D/n24.bmp /dev/stdout", kNetpbm, 3, 8, 0},
    {"4 bit top-down", "$X topdown $D/n4.bmp /dev/stdout", kNetpbm, 3, 8, 0},
};

std::vector<uint16_t> oracleRGB(const std::string& file, Oracle oracle, const std::string& dir) {
  return oracle == kMagick ? magickSamples(file, "rgb", 8) : netpbmSamples("bmptopnm", file, dir);
}

std::vector<uint16_t> magickAlpha(const std::string& file) {
  const std::string bytes =
      capture(std::string(kConvert) + " '" + file + "' -alpha extract -depth 8 gray:- 2>/dev/null");
  std::vector<uint16_t> alpha;
  for (char c : bytes)
    alpha.push_back(uint8_t(c));
  return alpha;
}

std::string le32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A BMP file from its parts: an info header of `headerSize` bytes (its
// red, green, blue and alpha masks where the size has room for them, zero
// bytes after those), palette bytes and pixel data; `offset` 0 puts the
// data right after the palette.
std::string bmpFileWithHeader(uint32_t headerSize, int32_t width, int32_t height, int bits,
                              uint32_t compression, const std::array<uint32_t, 4>& masks,
                              const std::string& palette, const std::string& data,
                              uint32_t offset = 0, uint32_t colorsUsed = 0) {
  auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  if (!offset)
    offset = 14 + headerSize + uint32_t(palette.size());
  std::string file = "BM" + le32(offset + uint32_t(data.size())) + le32(0) + le32(offset);
  std::string info = le32(headerSize) + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) +
                     le16(bits) + le32(compression) + le32(uint32_t(data.size())) + le32(2835) +
                     le32(2835) + le32(colorsUsed) + le32(0);
  for (uint32_t mask : masks)
    info += le32(mask);
  info.resize(headerSize, '\0');
  return file + info + palette + data;
}

// The same with a 40-byte header.
std::string bmpFile(int32_t width, int32_t height, int bits, uint32_t compression,
                    const std::string& palette, const std::string& data, uint32_t offset = 0,
                    uint32_t colorsUsed = 0) {
  return bmpFileWithHeader(40, width, height, bits, compression, {0, 0, 0, 0}, palette, data,
                           offset, colorsUsed);
}

// PIL's decode as 8-bit samples of `mode` ("RGB" or "RGBA"); empty when it
// cannot read the file.
std::vector<uint16_t> pilSamples(const std::string& file, const std::string& mode) {
  const std::string bytes = capture(std::string(kPython) +
                                    " -c 'import sys; from PIL import Image; "
                                    "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"" +
                                    mode + "\").tobytes())' '" + file + "' 2>/dev/null");
  std::vector<uint16_t> result;
  for (char c : bytes)
    result.push_back(uint8_t(c));
  return result;
}

// A palette of `count` entries: entry i is (i, 2i, 3i) in red, green, blue.
std::string rampPalette(int count) {
  std::string p;
  for (int i = 0; i < count; ++i)
    p += std::string{char(3 * i), char(2 * i), char(i), 0};
  return p;
}

}  // namespace

TEST(BMPCodec, ToolFilesReadLikeTheToolsDecodeThem) {
  LUMBO_REQUIRE_TOOLS(kConvert, kPython, "/usr/bin/ppmtobmp", "/usr/bin/bmptopnm",
                      "/usr/bin/pbmmake");
  TempDir dir;
  ASSERT_EQ(runCommand(substitute(kSources, dir.path())), 0);
  for (const ReadCase& c : readCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.bmp");
    Image image;
    ASSERT_TRUE(readMadeFile(substitute(c.make, dir.path()), file, "BMP", image));
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(image.bps, c.bps);
    const std::vector<uint16_t> expected = oracleRGB(file, c.oracle, dir.path());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rgb8Samples(image), expected);
    if (c.alphaBits) {
      std::vector<uint16_t> expectedAlpha = magickAlpha(file);
      for (uint16_t& a : expectedAlpha)
        a = uint16_t((a >> (8 - c.alphaBits)) * 255 / ((1 << c.alphaBits) - 1));
      EXPECT_EQ(alphaSamples(image), expectedAlpha);
    }
  }
}

// OS/2 2.x files (16- and 64-byte headers) keep 4-byte palette entries like
// Windows files: the same picture as the Windows file they were made from,
// as netpbm decodes that one (netpbm reads neither header).
TEST(BMPCodec, OS2Version2PalettesHaveFourByteEntries) {
  LUMBO_REQUIRE_TOOLS(kConvert, kPython, "/usr/bin/ppmtobmp", "/usr/bin/bmptopnm",
                      "/usr/bin/pbmmake");
  TempDir dir;
  ASSERT_EQ(runCommand(substitute(kSources + " && ppmtobmp -bpp 8 p200.ppm > n8.bmp 2>/dev/null",
                                  dir.path())),
            0);
  for (const char* source : {"n4.bmp", "n8.bmp"}) {
    const std::vector<uint16_t> expected = oracleRGB(dir.file(source), kNetpbm, dir.path());
    ASSERT_FALSE(expected.empty());
    for (const char* kind : {"os2v2-16", "os2v2-64"}) {
      SCOPED_TRACE(std::string(source) + " " + kind);
      Image image;
      ASSERT_TRUE(readMadeFile(
          substitute(std::string("$X ") + kind + " $D/" + source + " /dev/stdout", dir.path()),
          dir.file("os2.bmp"), "BMP", image));
      EXPECT_EQ(rgb8Samples(image), expected);
    }
  }
}

// Every type is written at a depth that netpbm and ImageMagick read: 16-bit
// samples as their high bytes, 2-bit gray as a 4-bit palette of 4 levels.
TEST(BMPCodec, WrittenFilesDecodeInNetpbmAndImageMagick) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/bmptopnm");
  TempDir dir;
  struct Case {
    const char* name;
    int spp, bps;
    int backBps;  // of the image read back
  } cases[] = {{"gray1", 1, 1, 1},   {"gray2", 1, 2, 8}, {"gray4", 1, 4, 4},  {"gray8", 1, 8, 8},
               {"gray16", 1, 16, 8}, {"rgb8", 3, 8, 8},  {"rgb16", 3, 16, 8}, {"rgba8", 4, 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = makeRandomImage(37, 11, c.spp, c.bps, 7);
    image.setResolution(300, 150);
    const std::string file = dir.file("out.bmp");
    ASSERT_TRUE(writeToFile(file, image));
    Image back;
    ASSERT_EQ(readFromFile(file, back), 1);
    EXPECT_EQ(back.xres, 300);
    EXPECT_EQ(back.yres, 150);
    EXPECT_EQ(back.spp, c.spp);
    EXPECT_EQ(back.bps, c.backBps);
    Image expected(image);
    if (c.bps == 16)
      colorspaceByName(expected, c.spp == 1 ? "gray8" : "rgb8");
    EXPECT_EQ(samples(back), samples(expected));
    EXPECT_EQ(oracleRGB(file, kNetpbm, dir.path()), rgb8Samples(back));
    EXPECT_EQ(oracleRGB(file, kMagick, dir.path()), rgb8Samples(back));
    if (c.spp == 4) {
      EXPECT_EQ(magickAlpha(file), alphaSamples(back));
    }
  }
}

TEST(BMPCodec, WrittenHeaders) {
  TempDir dir;
  struct Case {
    int spp, bps;
    uint32_t infoSize, dataOffset;
    int bitCount;
  } cases[] = {{1, 8, 40, 1078, 8}, {1, 16, 40, 1078, 8}, {1, 1, 40, 62, 1}, {1, 2, 40, 70, 4},
               {3, 8, 40, 54, 24},  {3, 16, 40, 54, 24},  {4, 8, 56, 70, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spp) + "x" + std::to_string(c.bps));
    Image image = makeRandomImage(5, 3, c.spp, c.bps, 1);
    image.setResolution(300, 300);
    ASSERT_TRUE(writeToFile(dir.file("h.bmp"), image));
    const std::string data = readFile(dir.file("h.bmp"));
    auto le32 = [&](size_t at) {
      return uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 |
             uint32_t(uint8_t(data[at + 2])) << 16 | uint32_t(uint8_t(data[at + 3])) << 24;
    };
    EXPECT_EQ(le32(2), data.size());
    EXPECT_EQ(le32(10), c.dataOffset);
    EXPECT_EQ(le32(14), c.infoSize);
    EXPECT_EQ(le32(28) & 0xFFFF, uint32_t(c.bitCount));
    EXPECT_EQ(le32(38), 11811u);  // 300 dpi
  }
}

TEST(BMPCodec, RefusesLayoutsItCannotStore) {
  for (auto layout : {std::pair<int, int>{2, 8}, {4, 16}, {3, 4}}) {
    Image image = makeRandomImage(4, 4, layout.first, layout.second, 3);
    std::ostringstream out;
    EXPECT_FALSE(writeToStream(out, image, "bmp", ""));
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(BMPCodec, DecodingDetails) {
  // Bit-field masks count only at 16 and 32 bits: a 24-bit file that names
  // compression 3 is read as plain blue-green-red.
  {
    const std::string masks = std::string("\0\0\xff\0\0\xff\0\0\xff\0\0\0", 12);
    std::string file = bmpFile(1, 1, 24, 3, masks, std::string("\x01\x02\x03\0", 4));
    Image image;
    ASSERT_EQ(readBytes("bmp", file, image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{3, 2, 1}));
  }
  // A palette shorter than 2^bits: indices beyond it are black.
  {
    std::string file =
        bmpFile(4, 1, 8, 0, rampPalette(2), std::string("\x00\x01\x05\xff", 4), 0, 2);
    Image image;
    ASSERT_EQ(readBytes("bmp", file, image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0}));
  }
  // RLE8: a run longer than the row, a literal longer than the row and a
  // delta beyond it are clipped; skipped pixels are index 0.
  {
    const std::string rle = std::string(
        "\xff\x01"                          // bottom row: 255 pixels of 1 into 3
        "\x00\x00"                          // next row up
        "\x00\x05\x02\x02\x02\x02\x02\x00"  // literal of 5 (padded) into 3
        "\x00\x00"                          // next row up
        "\x00\x02\x01\x00"                  // delta: right 1
        "\x02\x03"                          // 2 pixels of 3 from column 1
        "\x00\x02\xff\x00"                  // delta far past the row
        "\x05\x04"                          // run past the row end: dropped
        "\x00\x01",
        28);
    std::string file = bmpFile(3, 3, 8, 1, rampPalette(256), rle);
    Image image;
    ASSERT_EQ(readBytes("bmp", file, image), 1);
    const std::vector<uint16_t> rows = samples(image);
    const std::vector<uint16_t> expected = {
        0, 0, 0, 3, 6, 9, 3, 6, 9,  // top row: the delta skipped column 0
        2, 4, 6, 2, 4, 6, 2, 4, 6,  // literal clipped to three pixels
        1, 2, 3, 1, 2, 3, 1, 2, 3,  // run clipped to three pixels
    };
    EXPECT_EQ(rows, expected);
  }
}

// Layouts other readers agree on, which we once read otherwise: RLE rows
// stored top-down, a pixel offset that points into the headers or at the
// colour table, and the alpha of uncompressed 32-bit pixels, which only an
// alpha mask in the header gives (with as many bits as the mask has).
// Expected samples are spelled out; PIL and ImageMagick decode the same
// files where they read them.
TEST(BMPCodec, LayoutsOtherReadersAgreeOn) {
  LUMBO_REQUIRE_TOOLS(kConvert, kPython);
  LUMBO_REQUIRE_ORACLE(runCommand(std::string(kPython) + " -c 'import PIL' 2>/dev/null") == 0,
                       "python3-pil");
  TempDir dir;
  const std::string palette4 = rampPalette(4), palette16 = rampPalette(16);
  // Rows top to bottom: 1 1 2 / 3 0 3 (index 0 from a delta) / 2 2 2.
  const std::string rle8TopDown = std::string(
      "\x02\x01\x01\x02\x00\x00"          // first row stored: the top one
      "\x01\x03\x00\x02\x01\x00\x01\x03"  // a delta over one pixel
      "\x00\x00\x03\x02\x00\x01",
      20);
  const std::string rle4TopDown = std::string(
      "\x02\x11\x01\x22\x00\x00"
      "\x01\x33\x00\x02\x01\x00\x01\x33"
      "\x00\x00\x03\x22\x00\x01",
      20);
  const std::vector<uint16_t> rleRows = {1, 2, 3, 1, 2, 3, 2, 4, 6,  //
                                         3, 6, 9, 0, 0, 0, 3, 6, 9,  //
                                         2, 4, 6, 2, 4, 6, 2, 4, 6};
  // Two rows of two palette indices: 1 2 / 3 0.
  const std::string indices = std::string("\x01\x02\0\0\x03\x00\0\0", 8);
  const std::vector<uint16_t> indexRows = {1, 2, 3, 2, 4, 6, 3, 6, 9, 0, 0, 0};
  const std::string bgr = std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
  // Two 32-bit pixels, blue, green, red and a fourth byte 0x80, then 0x7f.
  const std::string bgrx = std::string("\x10\x20\x30\x80\x40\x50\x60\x7f", 8);
  const uint32_t rgbMasks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  auto masks = [&](uint32_t alpha) {
    return std::array<uint32_t, 4>{rgbMasks[0], rgbMasks[1], rgbMasks[2], alpha};
  };
  enum Oracles { kNone = 0, kPil = 1, kMagick = 2 };
  struct Case {
    const char* name;
    std::string bytes;
    int spp;
    std::vector<uint16_t> expected;
    int oracles;
  } cases[] = {
      {"RLE8 top-down", bmpFile(3, -3, 8, 1, palette4, rle8TopDown, 0, 4), 3, rleRows, kMagick},
      {"RLE4 top-down", bmpFile(3, -3, 4, 2, palette16, rle4TopDown, 0, 16), 3, rleRows, kMagick},
      {"offset at the colour table", bmpFile(2, -2, 8, 0, palette4, indices, 54, 4), 3, indexRows,
       kPil},
      {"offset inside the header", bmpFile(2, -2, 8, 0, palette4, indices, 30, 4), 3, indexRows,
       kNone},
      {"24 bit, offset inside the header",
       bmpFile(2, -1, 24, 0, "", bgr, 20),
       3,
       {0x30, 0x20, 0x10, 0x60, 0x50, 0x40},
       kNone},
      {"32 bit, 40-byte header: no alpha",
       bmpFile(2, 1, 32, 0, "", bgrx),
       3,
       {0x30, 0x20, 0x10, 0x60, 0x50, 0x40},
       kPil | kMagick},
      {"32 bit, 52-byte header: no alpha mask",
       bmpFileWithHeader(52, 2, 1, 32, 0, masks(0), "", bgrx),
       3,
       {0x30, 0x20, 0x10, 0x60, 0x50, 0x40},
       kMagick},
      {"32 bit, V5 header, alpha mask 0",
       bmpFileWithHeader(124, 2, 1, 32, 0, masks(0), "", bgrx),
       3,
       {0x30, 0x20, 0x10, 0x60, 0x50, 0x40},
       kPil},
      {"32 bit, V5 header, 1-bit alpha mask",
       bmpFileWithHeader(124, 2, 1, 32, 0, masks(0x80000000), "", bgrx),
       4,
       {0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 0},
       kNone},
      {"32 bit, V5 header, 8-bit alpha mask",
       bmpFileWithHeader(124, 2, 1, 32, 0, masks(0xFF000000), "", bgrx),
       4,
       {0x30, 0x20, 0x10, 0x80, 0x60, 0x50, 0x40, 0x7f},
       kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("case.bmp");
    writeFile(file, c.bytes);
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(samples(image), c.expected);
    if (c.oracles & kPil) {
      EXPECT_EQ(pilSamples(file, c.spp == 4 ? "RGBA" : "RGB"), c.expected);
    }
    if (c.oracles & kMagick) {
      EXPECT_EQ(magickSamples(file, c.spp == 4 ? "rgba" : "rgb", 8), c.expected);
    }
  }
  // A 1-bit alpha mask with every alpha bit set is opaque, as PIL (which
  // takes no alpha from these files) draws it.
  const std::string opaque = std::string("\x10\x20\x30\x80\x40\x50\x60\x80", 8);
  writeFile(dir.file("opaque.bmp"),
            bmpFileWithHeader(124, 2, 1, 32, 0, masks(0x80000000), "", opaque));
  Image image;
  ASSERT_EQ(readFromFile(dir.file("opaque.bmp"), image), 1);
  EXPECT_EQ(samples(image), pilSamples(dir.file("opaque.bmp"), "RGBA"));
}

// An offset into the headers with nothing after the colour table is
// refused with its reason.
TEST(BMPCodec, OffsetIntoTheHeadersWithoutPixelsIsRefused) {
  Image image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readBytes("bmp", bmpFile(2, 2, 8, 0, rampPalette(4), "", 20, 4), image), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("points into the headers"),
            std::string::npos);
}

TEST(BMPCodec, HostileFilesFail) {
  const std::string palette = rampPalette(256);
  const std::string pixels(16, '\x07');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"offset beyond the end", bmpFile(4, 4, 8, 0, palette, pixels, 100000)},
      {"truncated pixel rows", bmpFile(4, 4, 8, 0, palette, pixels.substr(0, 9))},
      {"truncated palette", bmpFile(4, 4, 8, 0, rampPalette(16), pixels)},
      {"huge size, tiny data", bmpFile(1 << 30, 1 << 30, 24, 0, "", pixels)},
      {"large size, tiny data", bmpFile(30000, 30000, 8, 0, palette, pixels)},
      {"huge RLE size", bmpFile(60000, 60000, 8, 1, palette, std::string("\0\1", 2))},
      {"RLE ends early", bmpFile(4, 4, 8, 1, palette, std::string("\x04\x01\x00\x00", 4))},
      {"RLE literal past the data", bmpFile(4, 4, 8, 1, palette, std::string("\x00\x09\x01", 3))},
      {"RLE8 at 24 bits", bmpFile(4, 4, 24, 1, "", pixels)},
      {"zero width", bmpFile(0, 4, 8, 0, palette, pixels)},
      {"most negative height", bmpFile(4, INT32_MIN, 8, 0, palette, pixels)},
      {"bad bit count", bmpFile(4, 4, 7, 0, palette, pixels)},
      {"unknown compression", bmpFile(4, 4, 8, 4, palette, pixels)},
      {"file header only", std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0", 14)},
      {"truncated file header", "BM\1\2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    EXPECT_EQ(readBytes("bmp", c.bytes, image), 0);
  }
  // The mirror case: the same file complete reads.
  Image image;
  EXPECT_EQ(readBytes("bmp", bmpFile(4, 4, 8, 0, palette, pixels), image), 1);
}

}  // namespace lumbo::codecs
