// PNG against ImageMagick and netpbm: files of every colour type and depth
// read equal to ImageMagick's decode; written files pass pngcheck and read
// back; the row predictors undo what they do; broken files fail cleanly.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"
#include <zlib.h>

#include "codecs/Codecs.hh"
#include "codecs/RowPredictors.hh"
#include "CodecTestSupport.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

// The trailing blank lets options or the quoted path be appended directly. At 37 pixels a row does
// not fill whole bytes at the small depths: 1 bit needs 5 bytes with 3 bits left over, so the
// handling of row ends is tested as well.
const std::string gray = "/usr/bin/convert -size 37x11 gradient:black-white ";
const std::string color = "/usr/bin/convert -size 37x11 gradient:red-blue ";
// The second gradient runs the other way, and its gray levels become the opacity of the first
// image. Alpha therefore changes from row to row, and an ignored or constant alpha would show up
// in the comparison.
const std::string alphaRamp =
    " \\( -size 37x11 gradient:white-black \\) -alpha off -compose copy_opacity -composite ";

// colorType, depth and interlace describe the file and are checked against its header bytes before
// decoding; spp and bps describe the decoded image. The two often differ: a palette file of depth
// 4 must become 3 samples of 8 bits.
struct PNGCase {
  const char* name;
  std::string make;  // writes the fixture to $F
  int colorType, depth, interlace;
  int spp, bps;     // what the image must become
  int oracleDepth;  // ImageMagick decode depth; 16 with spp 4 and bps 8: high bytes
};

// Without these defines ImageMagick picks the colour type and depth that suit the pixels, and the
// fixture might not be the kind its case names. The result ends in a blank so that $F can follow.
std::string define(int type, int depth) {
  return "-define png:color-type=" + std::to_string(type) +
         " -define png:bit-depth=" + std::to_string(depth) + " ";
}

// The rows spell out the reader's mapping. Gray keeps its depth, palettes become RGB8, and RGB
// keeps 8 or 16 bits. Everything with transparency, whether an alpha channel or a tRNS chunk,
// becomes four 8-bit samples, even from 1-sample or 16-bit sources.
std::vector<PNGCase> cases() {
  return {
      {"gray1", gray + define(0, 1) + "$F", 0, 1, 0, 1, 1, 8},
      {"gray2", gray + define(0, 2) + "$F", 0, 2, 0, 1, 2, 8},
      {"gray4", gray + define(0, 4) + "$F", 0, 4, 0, 1, 4, 8},
      {"gray8", gray + define(0, 8) + "$F", 0, 8, 0, 1, 8, 8},
      {"gray16", gray + define(0, 16) + "$F", 0, 16, 0, 1, 16, 16},
      {"palette1", "pbmmake -gray 37 11 | ppmchange black red white blue | pnmtopng >$F", 3, 1, 0,
       3, 8, 8},
      {"palette2", color + "-colors 4 -depth 8 ppm:- | pnmtopng >$F", 3, 2, 0, 3, 8, 8},
      {"palette4", color + "-colors 16 " + define(3, 4) + "$F", 3, 4, 0, 3, 8, 8},
      {"palette8", color + "-colors 200 " + define(3, 8) + "$F", 3, 8, 0, 3, 8, 8},
      {"rgb8", color + define(2, 8) + "$F", 2, 8, 0, 3, 8, 8},
      {"rgb16", color + define(2, 16) + "$F", 2, 16, 0, 3, 16, 16},
      {"gray alpha 8", gray + alphaRamp + define(4, 8) + "$F", 4, 8, 0, 4, 8, 8},
      {"gray alpha 16", gray + alphaRamp + define(4, 16) + "$F", 4, 16, 0, 4, 8, 16},
      {"rgba8", color + alphaRamp + define(6, 8) + "$F", 6, 8, 0, 4, 8, 8},
      {"rgba16", color + alphaRamp + define(6, 16) + "$F", 6, 16, 0, 4, 8, 16},
      {"adam7 gray1", "pbmmake -gray 37 11 | pnmtopng -interlace >$F", 0, 1, 1, 1, 1, 8},
      {"adam7 gray4", gray + "-interlace PNG " + define(0, 4) + "$F", 0, 4, 1, 1, 4, 8},
      {"adam7 palette1",
       "pbmmake -gray 37 11 | ppmchange black red white blue | pnmtopng -interlace >$F", 3, 1, 1, 3,
       8, 8},
      {"adam7 rgb16", color + "-interlace PNG " + define(2, 16) + "$F", 2, 16, 1, 3, 16, 16},
      // A tRNS chunk: transparency kept as RGBA8.
      {"palette4 tRNS",
       color + "-colors 16 -depth 8 ppm:- | pnmtopng -transparent =rgb:00/00/ff >$F", 3, 4, 0, 4, 8,
       8},
      {"gray2 tRNS", gray + "-transparent black " + define(0, 2) + "$F", 0, 2, 0, 4, 8, 8},
      {"gray8 tRNS", gray + "-transparent black " + define(0, 8) + "$F", 0, 8, 0, 4, 8, 8},
      {"gray16 tRNS", gray + "-transparent black " + define(0, 16) + "$F", 0, 16, 0, 4, 8, 16},
      {"rgb8 tRNS", color + "-transparent red " + define(2, 8) + "$F", 2, 8, 0, 4, 8, 8},
      {"rgb16 tRNS", color + "-transparent red " + define(2, 16) + "$F", 2, 16, 0, 4, 8, 16},
      // Smaller than the first passes: empty passes carry no rows.
      {"adam7 rgb8 tiny",
       "/usr/bin/convert -size 3x2 gradient:red-blue -interlace PNG " + define(2, 8) + "$F", 2, 8,
       1, 3, 8, 8},
  };
}

// Puts the path in single quotes for the shell. Each search starts again at the front of the
// command, so the path itself must contain neither $F, which would keep the loop going, nor a
// single quote.
std::string withFile(std::string command, const std::string& file) {
  for (std::string::size_type at; (at = command.find("$F")) != std::string::npos;)
    command.replace(at, 2, "'" + file + "'");
  return command;
}

// Gives ImageMagick's decode in the form samples() uses for our image. Depths below 8 are also
// asked for at 8 bits, since samples() spreads them over 0 to 255: a white 1-bit pixel is 255 on
// both sides.
std::vector<uint16_t> oracle(const std::string& file, int spp, int bps, int depth) {
  const char* map = spp == 1 ? "gray" : spp == 3 ? "rgb" : "rgba";
  std::vector<uint16_t> expected = magickSamples(file, map, depth);
  // Asking ImageMagick for 8 bits directly would leave the rounding to it. Taking 16 bits and
  // shifting fixes the rule: 0x12ff gives 0x12, where rounding to the nearest level would give
  // 0x13.
  if (depth == 16 && bps == 8)
    for (uint16_t& v : expected)
      v = static_cast<uint16_t>(v >> 8);  // the system's 16-to-8 rule: the high byte
  return expected;
}

// Rewrites the PLTE chunk of a PNG (the CRC is recomputed with zlib's).
std::string replacePalette(std::string png, const std::string& entries) {
  std::string::size_type at = png.find("PLTE");
  if (at == std::string::npos)
    return png;
  // The chunk's length field in front of the type is left alone, so entries must have exactly the
  // size of the old palette. The 4 skips the type name.
  png.replace(at + 4, entries.size(), entries);
  // A PNG checksum covers the type and the data but not the length, hence the start at the type
  // and the 4 extra bytes.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at), 4 + entries.size());
  // PNG stores numbers with the high byte first: i = 0 writes bits 24 to 31 and i = 3 the lowest
  // eight.
  for (int i = 0; i < 4; ++i)
    png[at + 4 + entries.size() + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

}  // namespace

// Each fixture is first proved to be the kind of file its case names, and only then decoded and
// compared. Without that step a tool that chose another format would let the test pass while
// leaving the intended path untested.
TEST(PNG2Codec, EveryColourTypeReadsLikeImageMagick) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/convert") && haveTool("/usr/bin/pnmtopng"),
                       "ImageMagick or netpbm missing");
  TempDir dir;
  for (const PNGCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.png");
    ASSERT_EQ(runCommand(withFile(c.make, file) + " 2>/dev/null"), 0);
    const std::string bytes = readFile(file);
    // Signature (8), chunk length and type (8) and the IHDR data (13) make 29 bytes. The data
    // starts at offset 16 with two 4-byte sizes, which puts the depth at 24, the colour type at 25
    // and the interlace method at 28.
    ASSERT_GT(bytes.size(), 29u);
    ASSERT_EQ(uint8_t(bytes[24]), c.depth) << "fixture has another depth";
    ASSERT_EQ(uint8_t(bytes[25]), c.colorType) << "fixture has another colour type";
    ASSERT_EQ(uint8_t(bytes[28]), c.interlace);
    // The case name is part of the check: a new case whose file carries a tRNS chunk must have
    // tRNS in its name, and other names must not contain it.
    ASSERT_EQ(std::string(c.name).find("tRNS") != std::string::npos,
              bytes.find("tRNS") != std::string::npos)
        << "fixture with or without transparency by mistake";
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    EXPECT_EQ(image.sourceCodecName(), "PNG");
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(image.bps, c.bps);
    // Both sides decode the same file, so the expected values need no knowledge of how the
    // gradient was drawn or reduced to a palette.
    EXPECT_EQ(samples(image), oracle(file, c.spp, c.bps, c.oracleDepth));
  }
}

// The file is made in red and blue and only its two palette entries are exchanged afterwards. It
// thus stays a colour type 3 file while its colours are pure black and white, and the reader must
// turn it into 1-bit gray instead of RGB8.
TEST(PNG2Codec, BlackWhitePaletteReadsAsGray1) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/pnmtopng"), "/usr/bin/pnmtopng");
  TempDir dir;
  ASSERT_EQ(runCommand("pbmmake -gray 37 11 | ppmchange black red white blue | pnmtopng >'" +
                       dir.file("rb.png") + "'"),
            0);
  std::string bw =
      replacePalette(readFile(dir.file("rb.png")), std::string("\0\0\0\xff\xff\xff", 6));
  writeFile(dir.file("bw.png"), bw);
  Image image;
  // Index 0 is now black and index 1 white, the same order as in 1-bit gray.
  ASSERT_EQ(readFromFile(dir.file("bw.png"), image), 1);
  EXPECT_EQ(image.spp, 1);
  EXPECT_EQ(image.bps, 1);
  EXPECT_EQ(samples(image), oracle(dir.file("bw.png"), 1, 1, 8));
}

TEST(PNG2Codec, WrittenFilesPassPngcheckAndReadBack) {
  TempDir dir;
  struct Layout {
    int spp, bps;
  } layouts[] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};
  // Width 29 leaves unused bits at the end of each row for the depths below 8: 3 bits at depth 1,
  // 6 at depth 2 and 4 at depth 4.
  for (const Layout& l : layouts) {
    SCOPED_TRACE(std::to_string(l.spp) + "x" + std::to_string(l.bps));
    Image image;
    image.width = 29;
    image.height = 7;
    image.spp = static_cast<uint16_t>(l.spp);
    image.bps = static_cast<uint16_t>(l.bps);
    image.resize(29, 7);
    uint8_t* p = image.pixelData();
    // The pattern runs over the whole stride, so unused bits at the row ends are filled too and
    // must not disturb the result. The shifted term breaks up the plain step of 37: byte 8 is 296
    // + 1 = 297, stored as 41.
    for (unsigned i = 0; i < image.stride() * 7u; ++i)
      p[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    image.setResolution(300, 150);
    // PNG is lossless, so quality may change the compression but not one sample; the checks below
    // are the same for all three values.
    for (int quality : {0, 75, 100}) {
      const std::string file = dir.file("out.png");
      ASSERT_TRUE(writeToFile(file, image, quality));
      if (haveTool("/usr/bin/pngcheck")) {
        std::string report = capture("/usr/bin/pngcheck -v '" + file + "' 2>&1");
        EXPECT_NE(report.find("No errors detected"), std::string::npos) << report;
        // 300 dots per inch are 300 / 0.0254 = 11811.02 pixels per metre, and 150 are 5905.51,
        // which the writer cuts to 5905. Reading back gives 5905 * 0.0254 = 149.99, so the reader
        // has to round to return 150.
        EXPECT_NE(report.find("11811x5905 pixels/meter"), std::string::npos) << report;
      }
      Image back;
      ASSERT_EQ(readFromFile(file, back), 1);
      EXPECT_EQ(back.xres, 300);  // rounded: our own round trip keeps the resolution
      EXPECT_EQ(back.yres, 150);
      EXPECT_EQ(samples(back), samples(image));
      if (haveTool("/usr/bin/convert") && l.spp != 4) {
        EXPECT_EQ(samples(image), oracle(file, l.spp, l.bps, l.bps == 16 ? 16 : 8));
      }
    }
  }
  // No PNG colour type for two samples.
  Image twoSamples;
  twoSamples.width = twoSamples.height = 1;
  twoSamples.spp = 2;
  twoSamples.bps = 8;
  twoSamples.resize(1, 1);
  EXPECT_FALSE(writeToFile(dir.file("two.png"), twoSamples));
}

// Pages of several hundred KiB compressed go out in several IDAT chunks as
// they are compressed; 16-bit rows are swapped and filtered one by one.
TEST(PNG2Codec, LargePagesWriteInChunks) {
  TempDir dir;
  // At 8 bits the pixels take 701 * 3 * 311 = 654033 bytes, at 16 bits twice that, enough for the
  // noisy part to fill more than one IDAT chunk.
  for (int bps : {8, 16}) {
    SCOPED_TRACE(bps);
    Image image;
    image.width = 701;
    image.height = 311;
    image.spp = 3;
    image.bps = static_cast<uint16_t>(bps);
    image.resize(701, 311);
    uint8_t* p = image.pixelData();
    // The fixed seed makes every run produce the same page, so a failure can be repeated.
    uint32_t state = 5;
    for (size_t i = 0; i < size_t(image.stride()) * 311; ++i) {
      state = state * 1103515245 + 12345;
      // Noise that deflate cannot shrink alternates with long flat stretches. With 2103 bytes a
      // row, the left 350 pixels are noise at 8 bits; at 16 bits the groups of three bytes are
      // half pixels, so a row has two such bands. The top byte is used because the low bits of
      // this generator repeat quickly.
      p[i] = static_cast<uint8_t>((i / 3) % 701 < 350 ? state >> 24 : i / 5000);
    }
    const std::string file = dir.file("page.png");
    ASSERT_TRUE(writeToFile(file, image, 75));
    const std::string bytes = readFile(file);
    size_t chunks = 0;
    // Stepping one past each hit is what moves the search on; otherwise find would return the same
    // chunk again.
    for (size_t at = 0; (at = bytes.find("IDAT", at)) != std::string::npos; ++at)
      ++chunks;
    EXPECT_GE(chunks, 2u);
    if (haveTool("/usr/bin/pngcheck")) {
      const std::string report = capture("/usr/bin/pngcheck '" + file + "' 2>&1");
      EXPECT_NE(report.find("OK:"), std::string::npos) << report;
    }
    Image back;
    ASSERT_EQ(readFromFile(file, back), 1);
    EXPECT_EQ(samples(back), samples(image));
    if (haveTool("/usr/bin/convert"))
      EXPECT_EQ(samples(image), oracle(file, 3, bps, bps));
  }
  // A stream that fails on the way (after its buffer): the write fails.
  Image image;
  image.width = 600;
  image.height = 600;
  image.spp = 1;
  image.bps = 8;
  image.resize(600, 600);
  uint32_t state = 9;
  // 360000 bytes of noise stay about that large when compressed, more than the stream's buffer
  // holds, so data must reach the device while the file is being written.
  for (size_t i = 0; i < 600 * 600; ++i)
    image.pixelData()[i] = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
  // This device opens normally and refuses every write for lack of space. The stream is therefore
  // still good at the check below, and the error appears only once its buffer is flushed.
  std::ofstream full("/dev/full", std::ios::binary);
  ASSERT_TRUE(full);
  EXPECT_FALSE(writeToStream(full, image, "png", "", 75));
}

// pHYs in pixels per metre gives dots per inch; unit 0 (aspect ratio only,
// what ImageMagick writes for -density without -units) gives none.
TEST(PNG2Codec, ResolutionOnlyFromPixelsPerMetre) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  TempDir dir;
  // The first two cases give the same unit in the file: 150 per inch is stored as about 5906 per
  // metre, and 118.11 per centimetre as 11811, which is 299.9994 per inch and must round to 300.
  struct Case {
    const char* options;
    int x, y;
  } cases[] = {{"-units PixelsPerInch -density 150x300", 150, 300},
               {"-units PixelsPerCentimeter -density 118.11", 300, 300},
               {"-density 150", 0, 0},
               {"", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string file = dir.file("res.png");
    ASSERT_EQ(
        runCommand(std::string(kConvert) + " -size 4x3 xc:gray " + c.options + " '" + file + "'"),
        0);
    Image image;
    image.setResolution(96, 96);  // a resolution left from before is dropped
    ASSERT_EQ(readFromFile(file, image), 1);
    EXPECT_EQ(image.xres, c.x);
    EXPECT_EQ(image.yres, c.y);
  }
}

TEST(RowPredictors, RoundTripAgainstReference) {
  // Python's reference filters the same rows; our unpredict must restore them
  // and our predict must equal the reference byte for byte.
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/python3"), "/usr/bin/python3");
  TempDir dir;
  const char* script = R"PY(
import sys
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc: return a
    return b if pb <= pc else c
kind, bpp, length, rows = map(int, sys.argv[1:5])
data = [(i * 37 + (i >> 3) * 11) & 255 for i in range(length * rows)]
out = bytearray()
prior = [0] * length
for r in range(rows):
    row = data[r * length:(r + 1) * length]
    out.append(kind)
    for i in range(length):
        a = row[i - bpp] if i >= bpp else 0
        c = prior[i - bpp] if i >= bpp else 0
        b = prior[i]
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((row[i] - pred) & 255)
    prior = row
sys.stdout.buffer.write(out)
)PY";
  writeFile(dir.file("ref.py"), script);
  // 30 bytes divide evenly by each pixel size below, giving rows of 30, 10 and 5 pixels.
  const int length = 30, rows = 5;
  for (int bpp : {1, 3, 6}) {
    // The kinds are the five PNG filters: none, left neighbour, row above, average of both, and
    // Paeth.
    for (int kind = 0; kind <= 4; ++kind) {
      SCOPED_TRACE("bpp " + std::to_string(bpp) + " filter " + std::to_string(kind));
      const std::string reference =
          capture("/usr/bin/python3 '" + dir.file("ref.py") + "' " + std::to_string(kind) + " " +
                  std::to_string(bpp) + " " + std::to_string(length) + " " + std::to_string(rows));
      // Each filtered row has its filter type in front, so the reference holds 31 * 5 = 155 bytes
      // for 150 bytes of pixels.
      ASSERT_EQ(reference.size(), size_t(length + 1) * rows);
      Image image;
      image.width = length / bpp;
      image.height = rows;
      // Six bytes per pixel stand for three 16-bit samples; 1 and 3 are gray and RGB at 8 bits.
      image.spp = static_cast<uint16_t>(bpp == 6 ? 3 : bpp);
      image.bps = static_cast<uint16_t>(bpp == 6 ? 16 : 8);
      image.resize(image.width, rows);
      uint8_t* p = image.pixelData();
      // This formula must stay the same as the one for data in the script, since both sides filter
      // these bytes. They are laid down without gaps, row after row.
      for (int i = 0; i < length * rows; ++i)
        p[i] = static_cast<uint8_t>((i * 37 + (i >> 3) * 11) & 255);
      std::string filtered;
      // The filter works on the bytes as they lie in memory: in the 16-bit case too the result
      // must equal the script's, which knows nothing of byte order.
      predictPNGRows(image, filtered, static_cast<unsigned>(kind));
      EXPECT_EQ(filtered, reference);
      std::string work = reference;
      std::vector<uint8_t> out(size_t(length) * rows);
      // The predictor argument stays 10 for all five kinds, because the type byte in front of each
      // row selects the filter. The input must come through unchanged when a separate output is
      // given, as the in-place call below starts from the same bytes.
      EXPECT_EQ(unpredictRows(reinterpret_cast<uint8_t*>(&work[0]), out.data(),
                              int64_t(work.size()), length, 10, bpp, false, 8),
                rows);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), p));
      // In place, the output one byte per row behind the input.
      unpredictRows(reinterpret_cast<uint8_t*>(&work[0]), nullptr, int64_t(work.size()), length, 10,
                    bpp, false, 8);
      // The rows move up over the type bytes, so only the first 150 of the 155 bytes are pixels;
      // the last five are left over and not compared.
      EXPECT_EQ(work.substr(0, out.size()), std::string(out.begin(), out.end()));
    }
  }
}

TEST(RowPredictors, EdgeCases) {
  // Extra input beyond whole rows is never written past the output.
  std::vector<uint8_t> in = {0, 1, 2, 1, 3, 4, 9};
  // Two rows of two bytes fit, and the fifth byte is a guard that must keep its 0xee.
  std::vector<uint8_t> out(4 + 1, 0xee);
  // A row takes 3 input bytes, so 7 hold two rows and the final 9 is left over. Row one has filter
  // 0 and stays 1, 2; row two has filter 1, which adds the left neighbour: 3, then 3 + 4 = 7.
  EXPECT_EQ(unpredictRows(in.data(), out.data(), 7, 2, 10, 1, false, 8), 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 7, 0xee}));
  // Unknown filter types leave the row as it is.
  std::vector<uint8_t> bad = {7, 5, 6};
  std::vector<uint8_t> row(2);
  unpredictRows(bad.data(), row.data(), 3, 2, 10, 1, false, 8);
  EXPECT_EQ(row, (std::vector<uint8_t>{5, 6}));
  // TIFF differencing: 8 bits only.
  std::vector<uint8_t> tiff = {1, 1, 1, 1, 2, 2};
  // These rows have no type byte in front, so all six bytes are samples. Each becomes the sum of
  // itself and its left neighbour's result: 1, 2, 3, 4, then 4 + 2 = 6 and 6 + 2 = 8.
  unpredictRows(tiff.data(), nullptr, 6, 6, -8, 1, false, 8);
  EXPECT_EQ(tiff, (std::vector<uint8_t>{1, 2, 3, 4, 6, 8}));
  std::vector<uint8_t> sixteen = {1, 1, 1, 1};
  unpredictRows(sixteen.data(), nullptr, 4, 4, -8, 2, false, 16);
  EXPECT_EQ(sixteen, (std::vector<uint8_t>{1, 1, 1, 1}));
  // PNG's CRC of "IEND".
  EXPECT_EQ(crc32Update(reinterpret_cast<const uint8_t*>("IEND"), 4, 0), 0xAE426082u);
}

namespace {

// Builds length, type, data and checksum. The length counts the data only, while the checksum
// starts behind it at offset 4 and takes in the type, which must have four letters. With empty
// data the chunk is 12 bytes long.
std::string chunk(const std::string& type, const std::string& data) {
  std::string out(4, '\0');
  storeBE32(reinterpret_cast<uint8_t*>(&out[0]), static_cast<uint32_t>(data.size()));
  out += type + data;
  uint32_t crc = crc32Update(reinterpret_cast<const uint8_t*>(out.data() + 4), 4 + data.size(), 0);
  std::string tail(4, '\0');
  storeBE32(reinterpret_cast<uint8_t*>(&tail[0]), crc);
  return out + tail;
}

// Depth and type go in unchecked so that invalid headers can be built. Bytes 10 to 12 stay zero:
// deflate, the standard filters and no interlacing.
std::string ihdr(uint32_t w, uint32_t h, int depth, int type) {
  std::string d(13, '\0');
  storeBE32(reinterpret_cast<uint8_t*>(&d[0]), w);
  storeBE32(reinterpret_cast<uint8_t*>(&d[4]), h);
  d[8] = static_cast<char>(depth);
  d[9] = static_cast<char>(type);
  return chunk("IHDR", d);
}

// compressBound gives the largest size the result can have; compress then puts the real one into
// size, and the string is cut to it. The last four bytes are the checksum of the uncompressed
// data.
std::string zlibOf(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

const std::string sig("\x89PNG\r\n\x1a\n", 8);

}  // namespace

TEST(PNG2Codec, BrokenFilesFailCleanly) {
  TempDir dir;
  // A valid 4x2 gray8 file as the base of the broken ones.
  const std::string rows = std::string("\0abcd\0efgh", 10);
  // Each row is a filter byte 0 and four samples, 10 bytes in all. The literal needs its explicit
  // size because it begins with a zero byte.
  const std::string good = sig + ihdr(4, 2, 8, 0) + chunk("IDAT", zlibOf(rows)) + chunk("IEND", "");
  writeFile(dir.file("good.png"), good);
  Image ok;
  ASSERT_EQ(readFromFile(dir.file("good.png"), ok), 1);
  EXPECT_EQ(samples(ok), (std::vector<uint16_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));

  // Several IDAT chunks read like one.
  const std::string z = zlibOf(rows);
  // The cut after 5 bytes falls inside the compressed stream, behind its 2-byte header, so the
  // decoder has to carry its state from one chunk to the next.
  writeFile(dir.file("split.png"), sig + ihdr(4, 2, 8, 0) + chunk("IDAT", z.substr(0, 5)) +
                                       chunk("IDAT", z.substr(5)) + chunk("IEND", ""));
  Image split;
  ASSERT_EQ(readFromFile(dir.file("split.png"), split), 1);
  EXPECT_EQ(samples(split), samples(ok));

  // Cutting at 45 leaves 4 bytes of IDAT data: 8 for the signature, 25 for IHDR, 8 for length and
  // type. The huge image would need about 2^65 bytes, beyond 64-bit arithmetic. Short data offers
  // 10 of the 15 bytes that three rows take, and the corrupt stream has a valid header followed by
  // a reserved block type.
  const std::pair<const char*, std::string> bad[] = {
      {"truncated", good.substr(0, 45)},
      {"no IHDR", sig + chunk("IDAT", zlibOf(rows)) + chunk("IEND", "")},
      {"zero width", sig + ihdr(0, 2, 8, 0) + chunk("IDAT", zlibOf(rows)) + chunk("IEND", "")},
      {"huge", sig + ihdr(0x7fffffff, 0x7fffffff, 16, 6) + chunk("IDAT", zlibOf(rows))},
      {"bad depth", sig + ihdr(4, 2, 3, 0) + chunk("IDAT", zlibOf(rows))},
      {"palette without PLTE", sig + ihdr(4, 2, 8, 3) + chunk("IDAT", zlibOf(rows))},
      {"short data", sig + ihdr(4, 3, 8, 0) + chunk("IDAT", zlibOf(rows)) + chunk("IEND", "")},
      {"corrupt zlib",
       sig + ihdr(4, 2, 8, 0) + chunk("IDAT", "\x78\x9c\xff\xff\xff") + chunk("IEND", "")},
      {"claimed length beyond the file",
       sig + ihdr(4, 2, 8, 0) + std::string("\x7f\xff\xff\xf0IDAT", 8) + "xx"},
      {"IHDR length", sig + chunk("IHDR", std::string(12, '\1'))},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.first);
    writeFile(dir.file("bad.png"), c.second);
    Image image;
    EXPECT_EQ(readFromFile("png:" + dir.file("bad.png"), image), 0);
  }

  // A damaged checksum right behind the rows fails the file; an unknown
  // filter type leaves its row as it is, with the row's number.
  std::string damaged = zlibOf(rows);
  // Flipping one bit of the last byte hits the stream's checksum and leaves the compressed rows
  // intact, so all pixels decode and the file must still be refused.
  damaged.back() = static_cast<char>(damaged.back() ^ 1);
  writeFile(dir.file("adler.png"),
            sig + ihdr(4, 2, 8, 0) + chunk("IDAT", damaged) + chunk("IEND", ""));
  Image adler;
  EXPECT_EQ(readFromFile(dir.file("adler.png"), adler), 0);
  const std::string sevens = std::string("\0abcd\0efgh\7ijkl", 15);
  writeFile(dir.file("seven.png"),
            sig + ihdr(4, 3, 8, 0) + chunk("IDAT", zlibOf(sevens)) + chunk("IEND", ""));
  Image seven;
  testing::internal::CaptureStderr();
  ASSERT_EQ(readFromFile(dir.file("seven.png"), seven), 1);
  // The whole text is compared, so rewording the message breaks this test. Rows count from 0: the
  // third row is number 2.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unimplemented PNG filter: 7, row: 2\n");
  EXPECT_EQ(samples(seven),
            (std::vector<uint16_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}));

  // A zlib bomb (far more data than the image needs) stops at the image's
  // size; extra data beyond it is ignored.
  std::string bomb = rows + std::string(50 << 20, '\0');
  // The stream unpacks to 50 MiB of zeros behind the 10 bytes that the image needs. The result
  // must equal the plain file.
  writeFile(dir.file("bomb.png"),
            sig + ihdr(4, 2, 8, 0) + chunk("IDAT", zlibOf(bomb)) + chunk("IEND", ""));
  Image bombed;
  ASSERT_EQ(readFromFile(dir.file("bomb.png"), bombed), 1);
  EXPECT_EQ(samples(bombed), samples(ok));

  // An index beyond the palette reads black.
  const std::string indices = std::string("\0\0\1\5\0", 5);
  writeFile(dir.file("pal.png"), sig + ihdr(4, 1, 8, 3) +
                                     chunk("PLTE", std::string("\xff\0\0\0\xff\0", 6)) +
                                     chunk("IDAT", zlibOf(indices)) + chunk("IEND", ""));
  Image pal;
  ASSERT_EQ(readFromFile(dir.file("pal.png"), pal), 1);
  ASSERT_EQ(pal.spp, 3);
  // Behind the filter byte the indices are 0, 1, 5, 0. The palette has only red and green, so
  // index 5 gives the black third pixel.
  EXPECT_EQ(samples(pal), (std::vector<uint16_t>{255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0}));
}

}  // namespace lumbo::codecs
