// PCX against netpbm: files that ppmtopcx and ImageMagick write read like
// pcxtoppm decodes them, files we write decode in pcxtoppm (RGBA in
// ImageMagick), and hostile files fail cleanly.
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

struct ReadCase {
  const char* name;
  const char* make;  // writes the file to standard output
  int spp, bps;
};

const ReadCase readCases[] = {
    {"ppmtopcx 1 bit", "ppmtopcx $D/bits.pbm", 1, 1},
    {"ppmtopcx 16 colours in 4 planes", "ppmtopcx $D/p16.ppm", 3, 8},
    {"ppmtopcx 8 colours in 3 planes", "ppmtopcx $D/p8.ppm", 3, 8},
    {"ppmtopcx 8 bit palette", "ppmtopcx -8bit $D/p16.ppm", 3, 8},
    {"ppmtopcx 8 bit gray", "ppmtoppm < $D/gray.pgm | ppmtopcx -8bit", 1, 8},
    {"ppmtopcx 24 bit", "ppmtopcx -24bit $D/src.ppm", 3, 8},
    {"ImageMagick 24 bit", "/usr/bin/convert $D/src.ppm PCX:-", 3, 8},
    {"ImageMagick palette", "/usr/bin/convert $D/p16.ppm -type palette PCX:-", 3, 8},
    {"ImageMagick RGBA", "/usr/bin/convert $D/rgba.png PCX:-", 4, 8},
};

// A PCX file: the header fields that matter, then `data` as it is.
std::string pcxFile(int width, int height, int bits, int planes, int bytesPerLine, int encoding,
                    int paletteInfo, const std::string& data, const std::string& palette16 = "") {
  std::string header(128, '\0');
  auto le16 = [&](size_t at, int v) {
    header[at] = char(v);
    header[at + 1] = char(v >> 8);
  };
  header[0] = 10;
  header[1] = 5;
  header[2] = char(encoding);
  header[3] = char(bits);
  le16(8, width - 1);
  le16(10, height - 1);
  header.replace(16, palette16.size(), palette16);
  header[65] = char(planes);
  le16(66, bytesPerLine);
  le16(68, paletteInfo);
  return header + data;
}

}  // namespace

TEST(PCXCodec, ToolFilesReadLikePcxtoppmDecodesThem) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/ppmtopcx", "/usr/bin/pcxtoppm", "/usr/bin/pbmmake",
                      "/usr/bin/ppmtoppm");
  TempDir dir;
  ASSERT_EQ(runCommand(inDirectory(makeFixtureSources(), dir.path())), 0);
  for (const ReadCase& c : readCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.pcx");
    Image image;
    ASSERT_TRUE(readMadeFile(inDirectory(c.make, dir.path()), file, "PCX", image));
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(image.bps, c.bps);
    // pcxtoppm lays a fourth plane over black; ImageMagick gives it as alpha.
    const std::vector<uint16_t> expected =
        c.spp == 4 ? magickSamples(file, "rgba", 8) : netpbmSamples("pcxtoppm", file, dir.path());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c.spp == 4 ? samples(image) : rgb8Samples(image), expected);
  }
}

TEST(PCXCodec, WrittenFilesDecodeInPcxtoppm) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/pcxtoppm");
  TempDir dir;
  for (auto layout : {std::pair<int, int>{1, 1}, {1, 8}, {3, 8}, {4, 8}}) {
    SCOPED_TRACE(std::to_string(layout.first) + "x" + std::to_string(layout.second));
    // Random samples with long runs between them, so both codes occur.
    Image image = makeRandomImage(37, 11, layout.first, layout.second, 5);
    uint8_t* p = image.pixelData();
    for (size_t i = 0; i < image.stride() * size_t(image.height); i += 97)
      std::fill(p + i, p + std::min(i + 70, image.stride() * size_t(image.height)), 0xC5);
    image.setResolution(300, 200);
    const std::string file = dir.file("out.pcx");
    ASSERT_TRUE(writeToFile(file, image));
    Image back;
    ASSERT_EQ(readFromFile(file, back), 1);
    EXPECT_EQ(back.spp, image.spp);
    EXPECT_EQ(back.bps, image.bps);
    EXPECT_EQ(back.xres, 300);
    EXPECT_EQ(back.yres, 200);
    EXPECT_EQ(samples(back), samples(image));
    if (image.spp == 4) {
      // pcxtoppm lays a fourth plane over black; ImageMagick gives it as alpha.
      EXPECT_EQ(magickSamples(file, "rgba", 8), samples(image));
    } else {
      EXPECT_EQ(netpbmSamples("pcxtoppm", file, dir.path()), rgb8Samples(image));
    }
  }
  // What PCX cannot hold is refused before anything is written.
  for (auto layout : {std::pair<int, int>{1, 16}, {3, 16}, {1, 4}, {1, 2}}) {
    Image image = makeRandomImage(4, 4, layout.first, layout.second, 3);
    std::ostringstream out;
    EXPECT_FALSE(writeToStream(out, image, "pcx", ""));
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(PCXCodec, DecodingDetails) {
  // An odd width with an even line length: the padding byte is dropped.
  {
    Image image;
    ASSERT_EQ(readBytes("pcx", pcxFile(3, 2, 8, 1, 4, 0, 0, "abcXdefY"), image), 1);
    EXPECT_EQ(image.spp, 1);  // no palette: gray levels
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
  }
  // A run longer than the row is cut at the row's end; the next row starts
  // with the next code.
  {
    Image image;
    const std::string data = std::string("\xff\x07", 2) + "\xc2\x09\x01\x02";
    ASSERT_EQ(readBytes("pcx", pcxFile(4, 2, 8, 1, 4, 1, 0, data), image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{7, 7, 7, 7, 9, 9, 1, 2}));
  }
  // Four 1-bit planes make 4-bit indices into the header's 16 colours.
  {
    std::string palette;
    for (int i = 0; i < 16; ++i)
      palette += std::string{char(i * 16), char(255 - i * 16), char(i)};
    // pixel 0 has bits in planes 0 and 2 (index 5), pixel 1 in plane 3 (8)
    const std::string planes = std::string("\x80\x00\x80\x40", 4);
    Image image;
    ASSERT_EQ(readBytes("pcx", pcxFile(2, 1, 1, 4, 1, 0, 1, planes, palette), image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{80, 175, 5, 128, 127, 8}));
  }
}

TEST(PCXCodec, HostileFilesFail) {
  const std::string rows(64, 'x');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"line too short for the width", pcxFile(40, 2, 8, 1, 20, 0, 0, rows)},
      {"line too short, 1 bit", pcxFile(40, 2, 1, 1, 4, 0, 0, rows)},
      {"truncated rows", pcxFile(8, 16, 8, 1, 8, 0, 0, rows)},
      {"truncated runs", pcxFile(8, 2, 8, 1, 8, 1, 0, "\xc8\x01\xc8")},
      {"huge size, tiny data", pcxFile(65535, 65535, 8, 4, 65535, 1, 0, "\xff\x01")},
      {"bad depth", pcxFile(8, 2, 4, 1, 8, 0, 0, rows)},
      {"bad plane count", pcxFile(8, 2, 8, 2, 8, 0, 0, rows)},
      {"large size, tiny data", pcxFile(20000, 20000, 8, 1, 20000, 1, 0, "\xff\x01")},
      {"truncated colour map", pcxFile(8, 2, 8, 1, 8, 0, 0, std::string(16, 'x') + "\x0c" + "abc")},
      {"truncated header", pcxFile(8, 2, 8, 1, 8, 0, 0, "").substr(0, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    EXPECT_EQ(readBytes("pcx", c.bytes, image), 0);
  }
}

}  // namespace lumbo::codecs
