// TGA against netpbm: files that pamtotga and ImageMagick write (run-length
// or not, rows from the bottom or the top, gray, RGB, RGBA, colour-mapped)
// read like tgatoppm decodes them; files we write decode in tgatoppm and
// ImageMagick; hostile files fail cleanly.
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
  // Samples per pixel the reader must deliver; colour-mapped files count as 3 because their
  // indices are resolved to RGB.
  int spp;
};

// inDirectory() puts the test's temporary directory in place of $D; the sources named here come
// from makeFixtureSources(), which has to run first.
const ReadCase readCases[] = {
    {"pamtotga RLE", "pamtotga $D/src.ppm", 3},
    {"pamtotga uncompressed", "pamtotga -norle $D/src.ppm", 3},
    {"pamtotga gray RLE", "pamtotga -mono $D/gray.pgm", 1},
    {"pamtotga gray", "pamtotga -mono -norle $D/gray.pgm", 1},
    {"pamtotga colour-mapped RLE", "pamtotga -cmap $D/p16.ppm", 3},
    {"pamtotga colour-mapped", "pamtotga -cmap -norle $D/p16.ppm", 3},
    {"pamtotga RGBA", "pngtopam -alphapam $D/rgba.png | pamtotga", 4},
    {"ImageMagick RGB", "/usr/bin/convert $D/src.ppm TGA:-", 3},
    {"ImageMagick RGB RLE", "/usr/bin/convert $D/src.ppm -compress RLE TGA:-", 3},
    {"ImageMagick top-down", "/usr/bin/convert $D/src.ppm -orient TopLeft TGA:-", 3},
    {"ImageMagick top-down RLE", "/usr/bin/convert $D/src.ppm -orient TopLeft -compress RLE TGA:-",
     3},
    {"ImageMagick colour-mapped", "/usr/bin/convert $D/p16.ppm -type palette TGA:-", 3},
    {"ImageMagick gray", "/usr/bin/convert $D/src.ppm -type grayscale TGA:-", 1},
    {"ImageMagick RGBA RLE", "/usr/bin/convert $D/rgba.png -compress RLE TGA:-", 4},
};

// tgatoppm's decode: RGB samples, and its alpha samples in `alpha`.
std::vector<uint16_t> tgatoppmSamples(const std::string& file, const std::string& dir,
                                      std::vector<uint16_t>& alpha) {
  const std::string pgm = dir + "/alpha.pgm";
  // This run also writes the alpha file, so it has to come before the read below.
  std::vector<uint16_t> rgb = netpbmSamples("tgatoppm --alphaout='" + pgm + "'", file, dir);
  Image alphaImage;
  if (readFromFile("pnm:" + pgm, alphaImage) != 1)
    return {};
  // Reached only when the alpha file could be read; otherwise the empty result tells the caller
  // that the decode failed and `alpha` stays as it was.
  alpha = samples(alphaImage);
  return rgb;
}

// A TGA header followed by `rest` (colour map and pixels).
std::string tgaFile(int type, int depth, int width, int height, int descriptor,
                    const std::string& rest, int mapType = 0, int mapLength = 0,
                    int mapEntryBits = 0) {
  // Bytes not set below stay zero: no identification field, a colour map numbered from 0 and an
  // origin of 0, 0. A test that needs another value patches the returned string.
  std::string h(18, '\0');
  h[1] = char(mapType);
  h[2] = char(type);
  // Two-byte fields are stored low byte first: a length of 60000 (0xEA60) becomes 60 EA.
  h[5] = char(mapLength);
  h[6] = char(mapLength >> 8);
  h[7] = char(mapEntryBits);
  h[12] = char(width);
  h[13] = char(width >> 8);
  h[14] = char(height);
  h[15] = char(height >> 8);
  h[16] = char(depth);
  // Bit 5 (0x20) means that the top row comes first, bit 4 (0x10) that rows run from right to
  // left.
  h[17] = char(descriptor);
  return h + rest;
}

}  // namespace

TEST(TGACodec, ToolFilesReadLikeTgatoppmDecodesThem) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/pamtotga", "/usr/bin/tgatoppm", "/usr/bin/pngtopam",
                      "/usr/bin/pbmmake");
  TempDir dir;
  ASSERT_EQ(runCommand(inDirectory(makeFixtureSources(), dir.path())), 0);
  for (const ReadCase& c : readCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.tga");
    Image image;
    ASSERT_TRUE(readMadeFile(inDirectory(c.make, dir.path()), file, "TARGA", image));
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(image.bps, 8);
    std::vector<uint16_t> alpha;
    const std::vector<uint16_t> expected = tgatoppmSamples(file, dir.path(), alpha);
    // Stops at a failed tool run, which would otherwise look like a wrong decode.
    ASSERT_FALSE(expected.empty());
    // Colour and alpha are compared separately because tgatoppm delivers them as two files.
    EXPECT_EQ(rgb8Samples(image), expected);
    if (c.spp == 4) {
      EXPECT_EQ(alphaSamples(image), alpha);
    }
  }
}

// Rows stored right to left (descriptor bit 4), top-down or bottom-up:
// ImageMagick writes them with -orient and shows them with -auto-orient
// (tgatoppm ignores the bit).
TEST(TGACodec, RightToLeftRowsAreMirrored) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/pbmmake");
  TempDir dir;
  ASSERT_EQ(runCommand(inDirectory(makeFixtureSources(), dir.path())), 0);
  for (const char* orient : {"TopRight", "BottomRight"})
    for (const char* options : {"", "-compress RLE", "-type grayscale", "-type palette"}) {
      SCOPED_TRACE(std::string(orient) + " " + options);
      const std::string file = dir.file("in.tga");
      // The palette case starts from p16.ppm, like the colour-mapped rows of readCases. The
      // options are compared as std::string because comparing the pointers would not compare the
      // text.
      const std::string source = std::string(options) == "-type palette" ? "p16.ppm" : "src.ppm";
      Image image;
      ASSERT_TRUE(readMadeFile(inDirectory(std::string(kConvert) + " $D/" + source + " " + options +
                                               " -orient " + orient + " TGA:-",
                                           dir.path()),
                               file, "TARGA", image));
      // rgb:- gives bare samples without a header, one byte each at depth 8, so the output can be
      // compared directly.
      const std::string shown =
          capture(std::string(kConvert) + " '" + file + "' -auto-orient -depth 8 rgb:-");
      ASSERT_FALSE(shown.empty());
      // The bytes are read as unsigned: where char is signed, 0xFF would otherwise widen to 65535
      // instead of 255.
      EXPECT_EQ(
          rgb8Samples(image),
          std::vector<uint16_t>(reinterpret_cast<const uint8_t*>(shown.data()),
                                reinterpret_cast<const uint8_t*>(shown.data()) + shown.size()));
    }
  // Packed 1-bit rows are mirrored bit by bit.
  Image bits;
  // The 12 pixels are the bits 0000 1111 0011, and the last four bits of the second byte are
  // padding. Mirrored they read 1100 1111 0000; reversing all 16 bits would bring the padding to
  // the front. 0x30 combines top-down with right-to-left.
  ASSERT_EQ(readBytes("tga", tgaFile(3, 1, 12, 1, 0x30, std::string("\x0f\x30", 2)), bits), 1);
  EXPECT_EQ(samples(bits), (std::vector<uint16_t>{255, 255, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(TGACodec, WrittenFilesDecodeInTheTools) {
  LUMBO_REQUIRE_TOOLS(kConvert, "/usr/bin/tgatoppm");
  TempDir dir;
  for (int spp : {1, 3, 4}) {
    SCOPED_TRACE(spp);
    Image image = makeRandomImage(37, 11, spp, 8, 9);
    const std::string file = dir.file("out.tga");
    ASSERT_TRUE(writeToFile(file, image));
    Image back;
    ASSERT_EQ(readFromFile(file, back), 1);
    // The round trip alone would miss an error that reader and writer share, so two independent
    // decoders check the same file below.
    EXPECT_EQ(samples(back), samples(image));
    std::vector<uint16_t> alpha;
    EXPECT_EQ(tgatoppmSamples(file, dir.path(), alpha), rgb8Samples(image));
    EXPECT_EQ(magickSamples(file,
                            spp == 1   ? "gray"
                            : spp == 3 ? "rgb"
                                       : "rgba",
                            8),
              samples(image));
    if (spp == 4) {
      EXPECT_EQ(alpha, alphaSamples(image));
    }
    // Blue first in the file; the footer at the end.
    const std::string data = readFile(file);
    // Offset 18 is the first byte behind the header, so this also pins that the writer puts no
    // identification field or run-length packet byte there and starts with the top row.
    if (spp == 3) {
      EXPECT_EQ(uint8_t(data[18]), sampleAt(image, 0, 0, 2));
      EXPECT_EQ(uint8_t(data[20]), sampleAt(image, 0, 0, 0));
    }
    // The explicit length keeps the terminating zero, which is part of the 18-byte signature.
    EXPECT_EQ(data.substr(data.size() - 18), std::string("TRUEVISION-XFILE.\0", 18));
  }
  // Layouts TGA readers know nothing of are refused before anything is
  // written.
  for (auto layout : {std::pair<int, int>{1, 1}, {1, 2}, {1, 4}, {1, 16}, {3, 16}}) {
    // The pairs are samples per pixel and bits per sample.
    Image image = makeRandomImage(4, 4, layout.first, layout.second, 3);
    std::ostringstream out;
    EXPECT_FALSE(writeToStream(out, image, "tga", ""));
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(TGACodec, DecodingDetails) {
  // A true-colour file that carries a colour map: the map is skipped.
  {
    const std::string map = "0123456789AB";  // 4 entries of 24 bits
    const std::string pixels = std::string("\x01\x02\x03\x04\x05\x06", 6);
    Image image;
    // If the map were taken for pixels, the first one would be "012" and read as 50, 49, 48. The
    // real pixels are stored blue first, so 1, 2, 3 reads as 3, 2, 1.
    ASSERT_EQ(readBytes("tga", tgaFile(2, 24, 2, 1, 0x20, map + pixels, 1, 4, 24), image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{3, 2, 1, 6, 5, 4}));
  }
  // 5-5-5 pixels, rows from the bottom.
  {
    // Low byte first these are 0x001F blue, 0x03E0 green, 0x7C00 red and 0x7FFF white. The first
    // two form the bottom row, so red and white lead the result; the five-bit maximum 31 widens to
    // 255.
    const std::string pixels = std::string("\x1f\x00\xe0\x03\x00\x7c\xff\x7f", 8);
    Image image;
    ASSERT_EQ(readBytes("tga", tgaFile(2, 16, 2, 2, 0, pixels), image), 1);
    EXPECT_EQ(samples(image),
              (std::vector<uint16_t>{255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}));
  }
  // A colour map of 16-bit entries (5-5-5), the first entry numbered 1.
  {
    const std::string map = std::string("\x00\x7c\x1f\x00", 4);
    std::string file = tgaFile(1, 8, 3, 1, 0x20, map + std::string("\x01\x02\x00", 3), 1, 2, 16);
    // The map's entries, red and blue, now answer to indices 1 and 2. Index 0 lies below the first
    // entry and reads as black.
    file[3] = 1;  // first entry
    Image image;
    ASSERT_EQ(readBytes("tga", file, image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{255, 0, 0, 0, 0, 255, 0, 0, 0}));
  }
  // A run longer than the image ends at the image's end.
  {
    Image image;
    // The packet byte 0xFF announces a run of 0x7F + 1 = 128 pixels of value 7, but the image has
    // room for 4.
    ASSERT_EQ(readBytes("tga", tgaFile(11, 8, 2, 2, 0x20, "\xff\x07"), image), 1);
    EXPECT_EQ(samples(image), (std::vector<uint16_t>{7, 7, 7, 7}));
  }
}

// Each file must be refused with 0 images, either for a layout that is not supported or because
// the header promises more than the data holds. The 4 by 4 RGB image needs 48 bytes and gets 40;
// the huge one would need about 17 GB and has five bytes.
TEST(TGACodec, HostileFilesFail) {
  struct Case {
    const char* name;
    // In "truncated runs", 0x83 repeats xyz four times, then 0x02 announces three literal pixels,
    // nine bytes, of which two exist. Its literal is split because "\x02ab" would be read as one
    // hex escape. The last row overwrites the first header byte with 0xC8, an identification field
    // of 200 bytes where five follow.
    std::string bytes;
  } cases[] = {
      {"truncated header", tgaFile(2, 24, 2, 2, 0, "").substr(0, 10)},
      {"run-length 1-bit pixels", tgaFile(11, 1, 8, 8, 0, std::string(64, '\x81'))},
      {"huge size, tiny data", tgaFile(10, 32, 65535, 65535, 0, "\xff\x01\x02\x03\x04")},
      {"truncated pixels", tgaFile(2, 24, 4, 4, 0, std::string(40, 'x'))},
      {"truncated runs", tgaFile(10, 24, 4, 4, 0,
                                 "\x83xyz\x02"
                                 "ab")},
      {"colour map beyond the data", tgaFile(1, 8, 2, 2, 0, "abcd", 1, 60000, 24)},
      {"16-bit indices", tgaFile(1, 16, 2, 2, 0, std::string(20, 'x'), 1, 2, 24)},
      {"16-bit gray", tgaFile(3, 16, 2, 2, 0, std::string(20, 'x'))},
      {"unknown type", tgaFile(4, 24, 2, 2, 0, std::string(20, 'x'))},
      {"zero width", tgaFile(2, 24, 0, 2, 0, std::string(20, 'x'))},
      {"identification field beyond the data",
       std::string("\xc8") + tgaFile(10, 32, 4000, 4000, 0, "\xff\x01\x02\x03\x04").substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    EXPECT_EQ(readBytes("tga", c.bytes, image), 0);
  }
}

}  // namespace lumbo::codecs
