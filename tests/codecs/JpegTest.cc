// JPEG against the reference tools of the same library: decoding equals
// djpeg, lossless operations equal jpegtran -perfect (off the block grid the
// pixels are turned, and nothing is lost), written options are what
// identify reports, data not every reader draws is encoded again, and
// broken files fail cleanly.
#include <gtest/gtest.h>

#include "tests/support/RenderedSamples.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

#include "codecs/Codecs.hh"
#include "codecs/Embedding.hh"
#include "codecs/Exif.hh"
#include "codecs/jpeg.hh"
#include "CodecTestSupport.hh"
#include "image/Colorspace.hh"
#include "image/Crop.hh"
#include "image/Image.hh"
#include "image/Flip.hh"
#include "image/Rotate.hh"
#include "image/Scale.hh"

namespace lumbo::codecs {

using namespace codectest;
using namespace testsupport;

namespace {

bool haveJPEGTools() {
  return haveTool("/usr/bin/cjpeg") && haveTool("/usr/bin/djpeg") &&
         haveTool("/usr/bin/jpegtran") && haveTool("/usr/bin/convert");
}

// A colourful 203x117 source (odd sizes leave partial MCUs at the edges).
void makeSource(const TempDir& dir) {
  ASSERT_EQ(runCommand("/usr/bin/convert -size 203x117 plasma:fractal -seed 7 -depth 8 ppm:'" +
                       dir.file("src.ppm") +
                       "' 2>/dev/null || /usr/bin/convert -size 203x117 "
                       "gradient:red-blue -swirl 180 -depth 8 ppm:'" +
                       dir.file("src.ppm") + "'"),
            0);
}

std::vector<uint16_t> djpegSamples(const std::string& jpeg, const std::string& pnm) {
  EXPECT_EQ(runCommand("/usr/bin/djpeg -pnm '" + jpeg + "' >'" + pnm + "'"), 0);
  Image reference;
  EXPECT_EQ(readFromFile("pnm:" + pnm, reference), 1);
  return samples(reference);
}

struct Variant {
  const char* name;
  const char* cjpeg;
};
const Variant variants[] = {
    {"444", "-sample 1x1"}, {"422", "-sample 2x1"},          {"420", "-sample 2x2"},
    {"gray", "-grayscale"}, {"progressive", "-progressive"}, {"restart", "-restart 1 -sample 2x2"},
};

std::string makeJPEG(const TempDir& dir, const Variant& v) {
  const std::string file = dir.file(std::string(v.name) + ".jpg");
  EXPECT_EQ(runCommand("/usr/bin/cjpeg -quality 85 " + std::string(v.cjpeg) + " '" +
                       dir.file("src.ppm") + "' >'" + file + "'"),
            0);
  return file;
}

}  // namespace

TEST(JPEGCodec, DecodesLikeDjpeg) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick missing");
  TempDir dir;
  makeSource(dir);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = makeJPEG(dir, v);
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    EXPECT_EQ(image.sourceCodecName(), "JPEG");
    EXPECT_FALSE(image.hasPixelData());  // decoded lazily
    EXPECT_EQ(image.width, 203);
    EXPECT_EQ(image.spp, std::string(v.name) == "gray" ? 1 : 3);
    EXPECT_EQ(samples(image), djpegSamples(file, dir.file("ref.pnm")));
    // Unmodified, written back byte for byte.
    ASSERT_TRUE(writeToFile(dir.file("back.jpg"), image));
    EXPECT_EQ(readFile(dir.file("back.jpg")), readFile(file));
  }
}

TEST(JPEGCodec, LosslessOperationsMatchJpegtran) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  // Flips and turns on the block grid (16 x 16 with chroma halved both
  // ways), where they are lossless; off it they turn pixels (below).
  ASSERT_EQ(runCommand("/usr/bin/convert '" + dir.file("src.ppm") +
                       "' -crop 192x112+0+0 +repage ppm:'" + dir.file("grid.ppm") + "'"),
            0);
  struct Operation {
    const char* name;
    const char* jpegtran;
    void (*apply)(Image&);
  } operations[] = {
      {"flipX", "-flip horizontal", [](Image& i) { flipX(i); }},
      {"flipY", "-flip vertical", [](Image& i) { flipY(i); }},
      {"rotate90", "-rotate 90", [](Image& i) { rotate(i, 90, Image::iterator()); }},
      {"rotate180", "-rotate 180", [](Image& i) { rotate(i, 180, Image::iterator()); }},
      {"rotate270", "-rotate 270", [](Image& i) { rotate(i, 270, Image::iterator()); }},
      {"gray", "-grayscale", [](Image& i) { colorspaceConvert(i, 1, 8); }},
  };
  for (const char* variant : {"444", "420"}) {
    const std::string sampling = variant[1] == '4' ? "1x1" : "2x2";
    const std::string onGrid = dir.file(std::string("grid") + variant + ".jpg");
    ASSERT_EQ(runCommand("/usr/bin/cjpeg -quality 85 -sample " + sampling + " '" +
                         dir.file("grid.ppm") + "' >'" + onGrid + "'"),
              0);
    const std::string file = makeJPEG(dir, variant[1] == '4' ? variants[0] : variants[2]);
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(variant) + " " + op.name);
      Image image;
      ASSERT_EQ(readFromFile(onGrid, image), 1);
      op.apply(image);
      EXPECT_FALSE(image.modified);
      EXPECT_FALSE(image.hasPixelData());  // done on the coefficients
      ASSERT_EQ(runCommand("/usr/bin/jpegtran -perfect " + std::string(op.jpegtran) + " '" +
                           onGrid + "' >'" + dir.file("t.jpg") + "'"),
                0);
      EXPECT_EQ(samples(image), djpegSamples(dir.file("t.jpg"), dir.file("t.pnm")));
    }
    // Crops off the MCU grid (inside and reaching the edges): jpegtran's
    // aligned crop, then a pixel cut.
    struct Rect {
      int x, y, w, h;
    } rects[] = {{21, 19, 100, 50}, {150, 100, 53, 17}, {0, 5, 203, 20}};
    const int mcu = variant[1] == '4' ? 8 : 16;
    for (const Rect& r : rects) {
      SCOPED_TRACE(std::string(variant) + " crop at " + std::to_string(r.x) + "," +
                   std::to_string(r.y));
      Image image;
      ASSERT_EQ(readFromFile(file, image), 1);
      crop(image, r.x, r.y, r.w, r.h);
      EXPECT_EQ(image.width, r.w);
      EXPECT_EQ(image.height, r.h);
      const int x0 = r.x / mcu * mcu, y0 = r.y / mcu * mcu;
      ASSERT_EQ(runCommand("/usr/bin/jpegtran -crop " + std::to_string(r.w + r.x - x0) + "x" +
                           std::to_string(r.h + r.y - y0) + "+" + std::to_string(x0) + "+" +
                           std::to_string(y0) + " '" + file + "' | /usr/bin/djpeg -pnm | pamcut " +
                           std::to_string(r.x - x0) + " " + std::to_string(r.y - y0) + " " +
                           std::to_string(r.w) + " " + std::to_string(r.h) + " >'" +
                           dir.file("c.pnm") + "'"),
                0);
      Image reference;
      ASSERT_EQ(readFromFile(dir.file("c.pnm"), reference), 1);
      EXPECT_EQ(samples(image), samples(reference));
    }
  }
}

// djpeg's pixels turned by pamflip the way an Exif orientation asks.
std::vector<uint16_t> turnedDjpegSamples(const TempDir& dir, const std::string& jpeg,
                                         int orientation) {
  const char* turns[] = {"",    "", "-lr", "-r180", "-tb", "-xy", "-cw", "-xy | pamflip -r180",
                         "-ccw"};
  EXPECT_EQ(runCommand("/usr/bin/djpeg -pnm '" + jpeg + "' 2>/dev/null | pamflip " +
                       turns[orientation] + " >'" + dir.file("turned.pnm") + "'"),
            0);
  Image reference;
  EXPECT_EQ(readFromFile("pnm:" + dir.file("turned.pnm"), reference), 1);
  return samples(reference);
}

// Large images put the library's big blocks (coefficient arrays of a
// progressive decode and of a turn) through our memory back end, twice in a
// row so that a freed block is handed out again.
TEST(JPEGCodec, LargeImagesThroughTheMemoryBackEnd) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  const std::string file = dir.file("big.jpg");
  // On the block grid, so that the turn is done on the coefficients.
  ASSERT_EQ(runCommand("/usr/bin/convert -size 2600x1904 plasma:fractal -seed 3 -depth 8 ppm:- | "
                       "/usr/bin/cjpeg -progressive -sample 1x1 >'" +
                       file + "'"),
            0);
  ASSERT_EQ(runCommand("/usr/bin/jpegtran -perfect -rotate 90 '" + file + "' >'" +
                       dir.file("turned.jpg") + "'"),
            0);
  const std::vector<uint16_t> expected = djpegSamples(file, dir.file("ref.pnm"));
  const std::vector<uint16_t> turned = djpegSamples(dir.file("turned.jpg"), dir.file("t.pnm"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    EXPECT_EQ(samples(image), expected);
    Image turning;
    ASSERT_EQ(readFromFile(file, turning), 1);
    rotate(turning, 90, Image::iterator());
    EXPECT_FALSE(turning.hasPixelData());  // done on the coefficients
    EXPECT_EQ(samples(turning), turned);
  }
}

// Every orientation reads upright and whole. On the MCU grid the
// coefficients are turned (jpegtran -perfect's result, the data kept for
// pass-through), and so are they for a transposition, which moves no edge;
// off the grid, where turning them would drop the partial edge blocks, the
// decoded pixels are turned and nothing is lost.
TEST(JPEGCodec, ExifOrientationReadsUprightAndWhole) {
  LUMBO_REQUIRE_ORACLE(
      haveJPEGTools() && haveTool("/usr/bin/exiftool") && haveTool("/usr/bin/pamflip"),
      "libjpeg-turbo-progs, ImageMagick, netpbm or exiftool");
  TempDir dir;
  makeSource(dir);
  const std::string offGrid = makeJPEG(dir, variants[2]);  // 203x117, 16x16 MCUs
  const std::string onGrid = dir.file("grid.jpg");
  ASSERT_EQ(runCommand("/usr/bin/convert '" + dir.file("src.ppm") +
                       "' -crop 192x112+0+0 +repage ppm:- | /usr/bin/cjpeg -quality 85 "
                       "-sample 2x2 >'" +
                       onGrid + "'"),
            0);
  const char* transforms[] = {
      "",           "",           "-flip horizontal", "-rotate 180", "-flip vertical",
      "-transpose", "-rotate 90", "-transverse",      "-rotate 270"};
  for (const std::string& file : {offGrid, onGrid}) {
    const bool grid = file == onGrid;
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(file + " orientation " + std::to_string(orientation));
      const std::string tagged = dir.file("o.jpg");
      ASSERT_EQ(runCommand("rm -f '" + tagged + "'; /usr/bin/exiftool -q -n -Orientation=" +
                           std::to_string(orientation) + " -o '" + tagged + "' '" + file +
                           "' && /usr/bin/convert '" + tagged + "' /dev/null"),
                0);
      Image image;
      ASSERT_EQ(readFromFile(tagged, image), 1);
      const bool quarter = orientation >= 5;
      EXPECT_EQ(image.width, grid ? (quarter ? 112 : 192) : (quarter ? 117 : 203));
      EXPECT_EQ(image.height, grid ? (quarter ? 192 : 112) : (quarter ? 203 : 117));
      if (grid || orientation == 1 || orientation == 5) {
        EXPECT_FALSE(image.modified) << "the coefficients were turned";
        ASSERT_EQ(runCommand("/usr/bin/jpegtran -perfect " + std::string(transforms[orientation]) +
                             " '" + file + "' >'" + dir.file("t.jpg") + "'"),
                  0);
        EXPECT_EQ(samples(image), djpegSamples(dir.file("t.jpg"), dir.file("t.pnm")));
      } else {
        EXPECT_EQ(samples(image), turnedDjpegSamples(dir, file, orientation));
      }
    }
  }
}

// Flips and quarter turns lose no row or column: done on the coefficients
// only when no partial edge block moves (an A4 page at 300 dpi, 2480 x 3508,
// has whole 16-pixel blocks across but not down), else on the decoded
// pixels, and the image then is no longer written from the JPEG data.
TEST(JPEGCodec, TurnsAndFlipsLoseNoRow) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  struct Source {
    int width, height;
    const char* cjpeg;
    bool wholeColumns, wholeRows;  // of blocks
  } sources[] = {
      {2480, 3508, "-sample 2x2", true, false},
      {300, 203, "-sample 2x2", false, false},
      {300, 203, "-grayscale", false, false},
      {296, 200, "-grayscale", true, true},
  };
  // Each operation as the pixel (x, y) of the result that the pixel (sx,
  // sy) of a w x h source becomes.
  struct Operation {
    const char* name;
    const char* jpegtran;
    bool movesColumns, movesRows;  // partial edge blocks there would move
    void (*apply)(Image&);
    bool quarter;
    void (*place)(int sx, int sy, int w, int h, int& x, int& y);
  } operations[] = {
      {"flipX", "-flip horizontal", true, false, [](Image& i) { flipX(i); }, false,
       [](int sx, int sy, int w, int, int& x, int& y) { x = w - 1 - sx, y = sy; }},
      {"flipY", "-flip vertical", false, true, [](Image& i) { flipY(i); }, false,
       [](int sx, int sy, int, int h, int& x, int& y) { x = sx, y = h - 1 - sy; }},
      {"rotate90", "-rotate 90", false, true, [](Image& i) { rotate(i, 90, Image::iterator()); },
       true, [](int sx, int sy, int, int h, int& x, int& y) { x = h - 1 - sy, y = sx; }},
      {"rotate180", "-rotate 180", true, true, [](Image& i) { rotate(i, 180, Image::iterator()); },
       false, [](int sx, int sy, int w, int h, int& x, int& y) { x = w - 1 - sx, y = h - 1 - sy; }},
      {"rotate270", "-rotate 270", true, false, [](Image& i) { rotate(i, 270, Image::iterator()); },
       true, [](int sx, int sy, int w, int, int& x, int& y) { x = sy, y = w - 1 - sx; }},
  };
  for (const Source& source : sources) {
    // A texture that differs in every row and column, up to the last ones.
    std::string ppm =
        "P6\n" + std::to_string(source.width) + " " + std::to_string(source.height) + "\n255\n";
    size_t at = ppm.size();
    ppm.resize(at + size_t(source.width) * source.height * 3);
    uint32_t noise = 7;
    for (int y = 0; y < source.height; ++y)
      for (int x = 0; x < source.width; ++x) {
        noise = noise * 1103515245u + 12345u;
        ppm[at++] = char((x * 3 + y * 5 + (noise >> 27)) & 0xFF);
        ppm[at++] = char((x * y / 64 + (noise >> 26)) & 0xFF);
        ppm[at++] = char((x ^ y) & 0xFF);
      }
    writeFile(dir.file("src.ppm"), ppm);
    const std::string file = dir.file("src.jpg");
    ASSERT_EQ(runCommand("/usr/bin/cjpeg -quality 90 " + std::string(source.cjpeg) + " '" +
                         dir.file("src.ppm") + "' >'" + file + "'"),
              0);
    // djpeg's decode and jpegtran's lossless operations, as 8-bit samples.
    auto djpeg = [&](const std::string& jpeg, Image& pixels) {
      ASSERT_EQ(runCommand("/usr/bin/djpeg -pnm '" + jpeg + "' >'" + dir.file("d.pnm") + "'"), 0);
      ASSERT_EQ(readFromFile("pnm:" + dir.file("d.pnm"), pixels), 1);
    };
    Image decoded;
    djpeg(file, decoded);
    const uint8_t* source8 = decoded.pixelData();
    const int spp = std::string(source.cjpeg) == "-grayscale" ? 1 : 3;
    const int w = source.width, h = source.height;
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (spp == 1 ? " gray " : " ") +
                   op.name);
      Image image;
      ASSERT_EQ(readFromFile(file, image), 1);
      op.apply(image);
      ASSERT_EQ(image.width, op.quarter ? h : w);
      ASSERT_EQ(image.height, op.quarter ? w : h);
      const bool lossless =
          !(op.movesColumns && !source.wholeColumns) && !(op.movesRows && !source.wholeRows);
      if (lossless) {
        EXPECT_FALSE(image.modified) << "done on the coefficients";
        ASSERT_EQ(runCommand("/usr/bin/jpegtran -perfect " + std::string(op.jpegtran) + " '" +
                             file + "' >'" + dir.file("t.jpg") + "'"),
                  0);
        Image reference;
        djpeg(dir.file("t.jpg"), reference);
        const size_t bytes = size_t(w) * h * spp;
        ASSERT_EQ(image.stride() * image.height, bytes);
        EXPECT_TRUE(
            std::equal(image.pixelData(), image.pixelData() + bytes, reference.pixelData()));
        continue;
      }
      EXPECT_TRUE(image.modified) << "done on the pixels";
      // djpeg's pixels, each in its place. A half turn is offered as its
      // two flips too: with whole block columns the first is done on the
      // coefficients (jpegtran's flip), the second on its pixels.
      const uint8_t* reference = source8;
      auto place = op.place;
      Image flipped;
      if (op.movesColumns && op.movesRows && source.wholeColumns) {
        ASSERT_EQ(runCommand("/usr/bin/jpegtran -perfect -flip horizontal '" + file + "' >'" +
                             dir.file("f.jpg") + "'"),
                  0);
        djpeg(dir.file("f.jpg"), flipped);
        reference = flipped.pixelData();
        place = operations[1].place;  // flipY
      }
      const uint8_t* got = image.pixelData();
      ASSERT_EQ(image.stride(), unsigned(image.width * spp));
      size_t wrong = 0;
      for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
          int x, y;
          place(sx, sy, w, h, x, y);
          for (int c = 0; c < spp; ++c)
            wrong += got[(size_t(y) * image.width + x) * spp + c] !=
                     reference[(size_t(sy) * w + sx) * spp + c];
        }
      EXPECT_EQ(wrong, 0u);
      // Written from the turned pixels, not from the JPEG data read.
      ASSERT_TRUE(writeToFile(dir.file("out.jpg"), image, 90));
      EXPECT_EQ(capture("/usr/bin/identify -format '%w %h' '" + dir.file("out.jpg") + "'"),
                std::to_string(image.width) + " " + std::to_string(image.height));
    }
  }
}

TEST(JPEGCodec, ExifResolutionAndDensity) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools() && haveTool("/usr/bin/exiftool"),
                       "libjpeg-turbo-progs, ImageMagick or /usr/bin/exiftool");
  TempDir dir;
  makeSource(dir);
  const std::string file = makeJPEG(dir, variants[0]);
  // No JFIF density: the Exif resolution counts, in cm too (118 -> 300 dpi,
  // 299.72 rounded).
  ASSERT_EQ(runCommand("/usr/bin/exiftool -q -n -JFIF:all= -XResolution=118 -YResolution=118 "
                       "-ResolutionUnit=3 -o '" +
                       dir.file("cm.jpg") + "' '" + file + "'"),
            0);
  Image image;
  ASSERT_EQ(readFromFile(dir.file("cm.jpg"), image), 1);
  EXPECT_EQ(image.xres, 300);
  EXPECT_TRUE(image.metaModified);
  // Writing re-encodes the coefficients with that density.
  ASSERT_TRUE(writeToFile(dir.file("dens.jpg"), image));
  EXPECT_EQ(capture("/usr/bin/identify -format '%x %y %U' '" + dir.file("dens.jpg") + "'"),
            "300 300 PixelsPerInch");
  EXPECT_EQ(samples(image), djpegSamples(dir.file("cm.jpg"), dir.file("r.pnm")));
}

TEST(JPEGCodec, WriterOptions) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/identify"), "/usr/bin/identify");
  TempDir dir;
  Image image;
  image.width = 64;
  image.height = 48;
  image.spp = 3;
  image.bps = 8;
  image.resize(64, 48);
  uint8_t* p = image.pixelData();
  for (unsigned i = 0; i < image.stride() * 48u; ++i)
    p[i] = static_cast<uint8_t>(i * 13 + (i / 192) * 5);
  struct Case {
    int quality;
    const char* options;
    const char* expected;
  } cases[] = {
      {25, "", "2x2,1x1,1x1 25"},
      {50, "4:4:4", "1x1,1x1,1x1 50"},
      {90, "4:2:2", "2x1,1x1,1x1 90"},
      {75, "4:1:1", "2x2,1x1,1x1 75"},
      {100, "4:4:4,4:2:2", "1x1,1x1,1x1 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_TRUE(writeToFile(dir.file("q.jpg"), image, c.quality, c.options));
    EXPECT_EQ(capture("/usr/bin/identify -format '%[jpeg:sampling-factor] %Q' '" +
                      dir.file("q.jpg") + "'"),
              c.expected);
  }
  // RGBA is written as RGB; 16-bit and 1-bit images are refused.
  Image rgba;
  rgba.width = rgba.height = 16;
  rgba.spp = 4;
  rgba.bps = 8;
  rgba.resize(16, 16);
  ASSERT_TRUE(writeToFile(dir.file("rgba.jpg"), rgba));
  EXPECT_EQ(capture("/usr/bin/identify -format '%[colorspace]' '" + dir.file("rgba.jpg") + "'"),
            "sRGB");
  for (int bps : {1, 16}) {
    Image refused;
    refused.width = refused.height = 8;
    refused.spp = 1;
    refused.bps = static_cast<uint16_t>(bps);
    refused.resize(8, 8);
    EXPECT_FALSE(writeToFile(dir.file("no.jpg"), refused));
  }
  // "cache" attaches the written data: an unmodified write repeats it.
  ASSERT_TRUE(writeToFile(dir.file("c1.jpg"), image, 80, "cache"));
  EXPECT_FALSE(image.modified);
  ASSERT_TRUE(writeToFile(dir.file("c2.jpg"), image, 20));
  EXPECT_EQ(readFile(dir.file("c1.jpg")), readFile(dir.file("c2.jpg")));
}

TEST(JPEGCodec, ReducedDecodingGivesTheTargetSize) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  const std::string file = makeJPEG(dir, variants[2]);
  for (double factor : {0.5, 0.3, 0.25, 0.1}) {
    SCOPED_TRACE(factor);
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    scale(image, factor, factor);
    EXPECT_EQ(image.width, static_cast<int>(203 * factor));
    EXPECT_EQ(image.height, static_cast<int>(117 * factor));
    EXPECT_TRUE(image.modified);
  }
}

TEST(JPEGCodec, BrokenFilesFailCleanly) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  const std::string good = readFile(makeJPEG(dir, variants[4]));
  std::string flipped = good;
  for (size_t i = 200; i < flipped.size(); i += 97)
    flipped[i] = static_cast<char>(flipped[i] ^ 0x55);
  std::string huge = readFile(makeJPEG(dir, variants[0]));
  // The frame header's size fields: 65535 x 65535 pixels.
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = '\xFF';
  const std::pair<const char*, std::string> cases[] = {
      {"truncated header", good.substr(0, 100)},
      {"truncated data", good.substr(0, good.size() / 2)},
      {"bit flips", flipped},
      {"huge", huge},
      {"only SOI", std::string("\xFF\xD8", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    writeFile(dir.file("bad.jpg"), c.second);
    Image image;
    if (readFromFile(dir.file("bad.jpg"), image) == 1)
      image.pixelData();  // decoding may fail but must end cleanly
  }
}

TEST(JPEGCodec, HeightOptionRepairsAnEmptyFrameHeight) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  const std::string file = makeJPEG(dir, variants[2]);
  std::string data = readFile(file);
  const size_t sof = data.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  data[sof + 5] = data[sof + 6] = '\0';  // frame height 0 (a height given later)
  writeFile(dir.file("h0.jpg"), data);
  Image without;
  EXPECT_EQ(readFromFile(dir.file("h0.jpg"), without), 0);
  Image image;
  ASSERT_EQ(readFromFile(dir.file("h0.jpg"), image, "HEIGHT=117"), 1);
  EXPECT_EQ(image.height, 117);
  EXPECT_EQ(samples(image), djpegSamples(file, dir.file("r.pnm")));
}

TEST(JPEGCodec, CMYKDecodesToRGB) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/convert"), "/usr/bin/convert");
  TempDir dir;
  ASSERT_EQ(
      runCommand("/usr/bin/convert -size 40x24 gradient:red-blue -colorspace CMYK -quality 95 '" +
                 dir.file("cmyk.jpg") + "'"),
      0);
  Image image;
  ASSERT_EQ(readFromFile(dir.file("cmyk.jpg"), image), 1);
  EXPECT_EQ(image.spp, 3);
  const std::vector<uint16_t> ours = samples(image);
  const std::vector<uint16_t> magick = magickSamples(dir.file("cmyk.jpg"), "rgb", 8);
  ASSERT_EQ(ours.size(), magick.size());
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(int(ours[i]) - int(magick[i])));
  EXPECT_LE(worst, 1);  // rounding of the ink product only
}

}  // namespace lumbo::codecs

namespace lumbo::codecs {

namespace {

// The segments before the scan of a JPEG file as Python names them: "JFIF",
// "Exif", "ICC", "XMP" or the marker in hex.
const char* const kSegmentLister = R"(
import sys
d = open(sys.argv[1], 'rb').read()
p, names = 2, []
while p + 4 <= len(d) and d[p] == 0xFF and d[p + 1] != 0xDA:
    body = d[p + 4:p + 2 + (d[p + 2] << 8 | d[p + 3])]
    names.append('JFIF' if body.startswith(b'JFIF\0') else 'Exif' if body.startswith(b'Exif\0\0')
                 else 'ICC' if body.startswith(b'ICC_PROFILE') else
                 'XMP' if body.startswith(b'http://ns.adobe.com/xap') else '%02X' % d[p + 1])
    p += 2 + len(body) + 2
print(' '.join(n for n in names if n in ('JFIF', 'Exif', 'ICC', 'XMP')))
)";

}  // namespace

// Exif after an ICC profile or XMP: the orientation still applies, as
// djpeg's pixels turned by pamflip show.
TEST(JPEGCodec, ExifBehindOtherSegmentsIsFound) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools() && haveTool("/usr/bin/exiftool"),
                       "libjpeg-turbo-progs, ImageMagick or exiftool");
  TempDir dir;
  makeSource(dir);
  const std::string plain = makeJPEG(dir, variants[2]);
  writeFile(dir.file("list.py"), kSegmentLister);
  const std::string mover = std::string("/usr/bin/python3 '") + SOURCE_DIR + "/move_exif.py' ";
  ASSERT_EQ(runCommand("cd '" + dir.path() + "' && /usr/bin/convert '" + plain +
                       "' -strip -profile $(ls /usr/share/color/icc/*.icc | head -n 1) icc.jpg && "
                       "/usr/bin/exiftool -q -n -Orientation=6 -o icc6.jpg icc.jpg && "
                       "/usr/bin/exiftool -q -n -XMP:Title=page -Orientation=6 -o xmp6.jpg '" +
                       plain + "' && " + mover + "icc6.jpg icc-late.jpg >/dev/null && " + mover +
                       "xmp6.jpg xmp-late.jpg >/dev/null"),
            0);
  const std::pair<const char*, const char*> cases[] = {{"icc-late.jpg", "JFIF ICC Exif\n"},
                                                       {"xmp-late.jpg", "JFIF XMP Exif\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string file = dir.file(c.first);
    ASSERT_EQ(capture("/usr/bin/python3 '" + dir.file("list.py") + "' '" + file + "'"), c.second);
    EXPECT_EQ(readExif(readFile(file)).orientation, 6);
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    EXPECT_EQ(image.width, 117);
    EXPECT_EQ(samples(image), turnedDjpegSamples(dir, file, 6));
  }
}

// Data the decoder refuses is never read as a picture: each fault edited
// into a file that djpeg decodes is refused by djpeg and by the read, which
// names the file and djpeg's reason. The faults sit where only a decode
// would meet them: in a later scan's header, in tables a scan needs, after
// the last row. A frame far larger than its data is refused too (djpeg
// would fill it). Data ending early still decodes, with a warning, as djpeg
// does, and passes through.
TEST(JPEGCodec, UndecodableDataIsRefusedAtRead) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  const std::string sequential = readFile(makeJPEG(dir, variants[0]));
  const std::string progressive = readFile(makeJPEG(dir, variants[4]));
  writeFile(dir.file("scans.txt"), "0;\n1;\n2;\n");
  ASSERT_EQ(runCommand("/usr/bin/cjpeg -scans '" + dir.file("scans.txt") + "' '" +
                       dir.file("src.ppm") + "' >'" + dir.file("multiscan.jpg") + "'"),
            0);
  const std::string multiScan = readFile(dir.file("multiscan.jpg"));

  // The component of the last scan header: one the frame does not have.
  auto lastScanNames = [](std::string data, char component) {
    data[data.rfind("\xFF\xDA") + 5] = component;
    return data;
  };
  std::string noTables = sequential;
  for (size_t at; (at = noTables.find("\xFF\xDB")) != std::string::npos;)
    noTables.erase(at, 2 + ((uint8_t(noTables[at + 2]) << 8) | uint8_t(noTables[at + 3])));
  // The scan again after the last row of a file that has only one scan.
  const size_t scan = sequential.find("\xFF\xDA");
  const std::string twoScans = sequential.substr(0, sequential.size() - 2) +
                               sequential.substr(scan, sequential.size() - 2 - scan) + "\xFF\xD9";
  const std::pair<const char*, std::string> faults[] = {
      {"Invalid component ID 119 in SOS", lastScanNames(progressive, '\x77')},
      {"Invalid component ID 93 in SOS", lastScanNames(multiScan, '\x5D')},
      {"Quantization table 0x00 was not defined", noTables},
      {"Didn't expect more than one scan", twoScans},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.first);
    const std::string file = dir.file("bad.jpg");
    writeFile(file, fault.second);
    int status = 0;
    const std::string djpeg =
        capture("/usr/bin/djpeg -pnm '" + file + "' 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(djpeg.find(fault.first), std::string::npos) << djpeg;
    Image image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFromFile(file, image), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        messages.find("lumbo: JPEG: " + file + ": the data cannot be decoded: " + fault.first),
        std::string::npos)
        << messages;
  }

  std::string huge = sequential;
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge.replace(sof + 5, 4, std::string("\x75\x30\x9C\x40", 4));  // 40000 x 30000
  Image image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readBytes("jpeg", huge, image), 0);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("data too short for a 40000x30000 image"), std::string::npos) << messages;

  writeFile(dir.file("short.jpg"), sequential.substr(0, sequential.size() * 2 / 3));
  Image truncated;
  ASSERT_EQ(readFromFile(dir.file("short.jpg"), truncated), 1);
  // djpeg's exit status 2 says it warned.
  ASSERT_EQ(runCommand("/usr/bin/djpeg -pnm '" + dir.file("short.jpg") + "' 2>/dev/null >'" +
                       dir.file("short.pnm") + "'"),
            2);
  Image reference;
  ASSERT_EQ(readFromFile("pnm:" + dir.file("short.pnm"), reference), 1);
  EXPECT_EQ(samples(truncated), samples(reference));
}

// Each kind of data that every reader draws (sampling, gray, progressive,
// restart intervals, CMYK) reads and passes through unchanged.
TEST(JPEGCodec, EveryKindOfDataPassesThrough) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  std::vector<std::string> files;
  for (const Variant& v : variants)
    files.push_back(makeJPEG(dir, v));
  files.push_back(dir.file("cmyk.jpg"));
  ASSERT_EQ(runCommand("/usr/bin/convert '" + dir.file("src.ppm") + "' -colorspace CMYK '" +
                       files.back() + "'"),
            0);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Image image;
    ASSERT_EQ(readFromFile(file, image), 1);
    ASSERT_TRUE(writeToFile(dir.file("copy.jpg"), image));
    EXPECT_EQ(readFile(dir.file("copy.jpg")), readFile(file));
  }
}

// Data that djpeg decodes with a warning (stray bytes before a marker, as
// some cameras write) is transformed on its coefficients like any other:
// written back after a change of resolution, turned by its Exif
// orientation, flipped, embedded as JPEG (in a PDF, say). Each result decodes
// without a warning to djpeg's (or jpegtran's) pixels, and the warning is
// shown once, when the file is read: not once more for the turn that reading
// does, nor for each later pass over the same data.
TEST(JPEGCodec, DataWithAWarningIsTransformedLosslessly) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools() && haveTool("/usr/bin/pamflip"),
                       "libjpeg-turbo-progs, ImageMagick or netpbm");
  TempDir dir;
  makeSource(dir);
  // On the MCU grid, so that the Exif turn is done on the coefficients.
  ASSERT_EQ(runCommand("/usr/bin/convert '" + dir.file("src.ppm") +
                       "' -crop 192x112+0+0 +repage ppm:- | /usr/bin/cjpeg -sample 2x2 >'" +
                       dir.file("grid.jpg") + "'"),
            0);
  std::string data = readFile(dir.file("grid.jpg"));
  const std::string warning = "Corrupt JPEG data: 4 extraneous bytes before marker 0xdb";
  data.insert(data.find("\xFF\xDB"), std::string("\xFF\x00\x00\x02", 4));
  writeFile(dir.file("stray.jpg"), data);
  // Exif orientation 6 (a quarter turn clockwise) after the JFIF segment.
  const std::string exif(
      "\xFF\xE1\x00\x22"
      "Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0",
      36);
  writeFile(dir.file("turned.jpg"), data.insert(2 + 18, exif));
  int status = 0;
  EXPECT_NE(capture("/usr/bin/djpeg -pnm '" + dir.file("stray.jpg") + "' 2>&1 >/dev/null", &status)
                .find(warning),
            std::string::npos);
  ASSERT_EQ(status, 2);
  ASSERT_EQ(runCommand("/usr/bin/djpeg -pnm '" + dir.file("stray.jpg") + "' 2>/dev/null >'" +
                       dir.file("s.pnm") + "'"),
            2);
  Image reference;
  ASSERT_EQ(readFromFile("pnm:" + dir.file("s.pnm"), reference), 1);
  const std::vector<uint16_t> expected = samples(reference);
  auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++n;
    return n;
  };
  auto decodesCleanly = [&](const std::string& file, const std::vector<uint16_t>& pixels) {
    SCOPED_TRACE(file);
    EXPECT_EQ(runCommand("/usr/bin/djpeg -pnm '" + file + "' >'" + dir.file("c.pnm") + "'"), 0);
    Image decoded;
    ASSERT_EQ(readFromFile("pnm:" + dir.file("c.pnm"), decoded), 1);
    EXPECT_EQ(samples(decoded), pixels);
  };

  Image image;
  testing::internal::CaptureStderr();
  ASSERT_EQ(readFromFile(dir.file("stray.jpg"), image), 1);
  image.setResolution(150, 150);
  ASSERT_TRUE(writeToFile(dir.file("res.jpg"), image));
  EXPECT_EQ(count(testing::internal::GetCapturedStderr(), warning), 1u);
  decodesCleanly(dir.file("res.jpg"), expected);
  EXPECT_EQ(capture("/usr/bin/identify -format '%x %y' '" + dir.file("res.jpg") + "'"), "150 150");

  // What the PDF and PostScript writers embed: the coefficients, not pixels.
  EmbeddedJPEG embedded;
  ASSERT_TRUE(encodeEmbeddedJPEG(image, 80, "", embedded));
  EXPECT_FALSE(image.hasPixelData());
  writeFile(dir.file("embedded.jpg"), embedded.data);
  decodesCleanly(dir.file("embedded.jpg"), expected);

  Image flipped;
  testing::internal::CaptureStderr();
  ASSERT_EQ(readFromFile(dir.file("stray.jpg"), flipped), 1);
  flipX(flipped);
  EXPECT_FALSE(flipped.modified);
  EXPECT_FALSE(flipped.hasPixelData());  // done on the coefficients
  // Decoding the pixels of data read before.
  Image decoded;
  ASSERT_EQ(readFromFile(dir.file("stray.jpg"), decoded), 1);
  EXPECT_EQ(samples(decoded), expected);
  EXPECT_EQ(count(testing::internal::GetCapturedStderr(), warning), 2u) << "one per read";
  ASSERT_EQ(runCommand("/usr/bin/jpegtran -trim -flip horizontal '" + dir.file("stray.jpg") +
                       "' >'" + dir.file("j.jpg") + "' 2>/dev/null"),
            2);
  EXPECT_EQ(samples(flipped), djpegSamples(dir.file("j.jpg"), dir.file("j.pnm")));

  testing::internal::CaptureStderr();
  Image turned;
  ASSERT_EQ(readFromFile(dir.file("turned.jpg"), turned), 1);
  EXPECT_EQ(count(testing::internal::GetCapturedStderr(), warning), 1u);
  EXPECT_FALSE(turned.modified) << "the coefficients were turned";
  EXPECT_EQ(turned.width, 112);
  ASSERT_EQ(runCommand("/usr/bin/jpegtran -perfect -rotate 90 '" + dir.file("turned.jpg") + "' >'" +
                       dir.file("r.jpg") + "' 2>/dev/null"),
            2);
  EXPECT_EQ(samples(turned), djpegSamples(dir.file("r.jpg"), dir.file("r.pnm")));
}

// Data that not every reader draws as our decoder does (arithmetic coding,
// which PDF and PostScript DCT filters do not take; data cut short, which
// each reader ends its own way) is not passed on unchanged into a JPEG
// file or a PostScript page: it is encoded again from the decoded pixels,
// and one line naming the file says so. The result decodes without a
// warning, and djpeg and Ghostscript draw it as we decode the file read.
TEST(JPEGCodec, DataNotEveryReaderDrawsIsEncodedAgain) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools() && haveTool("/usr/bin/gs"),
                       "libjpeg-turbo-progs, ImageMagick or Ghostscript");
  TempDir dir;
  makeSource(dir);
  const std::string sequential = readFile(makeJPEG(dir, variants[2]));
  const std::string progressive = readFile(makeJPEG(dir, variants[4]));
  ASSERT_EQ(runCommand("/usr/bin/cjpeg -arithmetic '" + dir.file("src.ppm") + "' >'" +
                       dir.file("arith.jpg") + "' && /usr/bin/cjpeg -arithmetic -progressive '" +
                       dir.file("src.ppm") + "' >'" + dir.file("arithp.jpg") + "'"),
            0);
  const std::string cut = "the data ends before the end of the image";
  const struct {
    const char* name;
    std::string data;
    std::string reason;  // empty: passed on unchanged
  } cases[] = {
      {"cut", sequential.substr(0, sequential.size() * 2 / 3), cut},
      {"cut-progressive", cutInsideAScan(progressive), cut},
      {"cut-before-end", sequential.substr(0, sequential.size() - 2), cut},
      {"arithmetic", readFile(dir.file("arith.jpg")), "arithmetic-coded data"},
      {"arithmetic-progressive", readFile(dir.file("arithp.jpg")), "arithmetic-coded data"},
      {"whole", sequential, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".jpg");
    writeFile(file, c.data);
    const std::string line =
        "lumbo: JPEG: " + file + ": " + c.reason + "; encoding it again from the pixels\n";
    Image image;
    testing::internal::CaptureStderr();
    ASSERT_EQ(readFromFile(file, image), 1);
    ASSERT_TRUE(writeToFile(dir.file("again.jpg"), image, 90));
    std::string messages = testing::internal::GetCapturedStderr();
    const std::string written = readFile(dir.file("again.jpg"));
    if (c.reason.empty()) {
      EXPECT_EQ(written, c.data);
      EXPECT_EQ(messages.find("lumbo:"), std::string::npos) << messages;
    } else {
      EXPECT_NE(written, c.data);
      // One line: it stands for the decoder's warning about the data.
      EXPECT_EQ(messages, line);
    }
    // What we decode, and what djpeg makes of the new file (no warning).
    const std::vector<uint16_t> ours = samples(image);
    ASSERT_EQ(image.width, 203);
    int status = 0;
    capture("/usr/bin/djpeg -pnm '" + dir.file("again.jpg") + "' >'" + dir.file("a.pnm") + "'",
            &status);
    EXPECT_EQ(status, 0);
    Image again;
    ASSERT_EQ(readFromFile("pnm:" + dir.file("a.pnm"), again), 1);
    std::vector<uint8_t> ours8(ours.begin(), ours.end());
    const std::vector<uint16_t> drawn = samples(again);
    EXPECT_GE(psnr(ours8, std::vector<uint8_t>(drawn.begin(), drawn.end())), 30.0);

    // A PostScript page as Ghostscript draws it.
    Image page;
    testing::internal::CaptureStderr();
    ASSERT_EQ(readFromFile(file, page), 1);
    ASSERT_TRUE(writeToFile(dir.file("page.ps"), page, 90, "encodejpeg"));
    messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.find(line) != std::string::npos, !c.reason.empty()) << messages;
    const Raster rendered =
        decodePNM(capture("/usr/bin/gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 "
                          "-g203x117 -sOutputFile=- '" +
                          dir.file("page.ps") + "' 2>/dev/null"));
    EXPECT_GE(psnr(rendered.samples, ours8), 30.0);
  }
}

// Data the decoder takes and the library's transformer does not (chroma
// sampled 1x2, for which it has no block grid): a change of resolution is
// written from the pixels, with one line saying so, where the write used to
// fail; a quarter turn is done on the pixels and loses nothing.
TEST(JPEGCodec, DataTheTransformerRefusesIsWrittenFromThePixels) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  makeSource(dir);
  const std::string file = dir.file("odd.jpg");
  ASSERT_EQ(runCommand("/usr/bin/cjpeg -sample 2x2,1x2,1x1 '" + dir.file("src.ppm") + "' >'" +
                       file + "'"),
            0);
  Image image;
  ASSERT_EQ(readFromFile(file, image), 1);
  const std::vector<uint16_t> decoded = samples(image);
  EXPECT_EQ(decoded, djpegSamples(file, dir.file("d.pnm")));
  image.setResolution(150, 150);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(writeToFile(dir.file("res.jpg"), image, 95));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("lumbo: JPEG: " + file + ": its coefficients cannot be re-encoded ("),
            std::string::npos)
      << messages;
  EXPECT_EQ(capture("/usr/bin/identify -format '%x %y %w %h' '" + dir.file("res.jpg") + "'"),
            "150 150 203 117");
  const std::vector<uint16_t> written = djpegSamples(dir.file("res.jpg"), dir.file("r.pnm"));
  EXPECT_GE(psnr(std::vector<uint8_t>(written.begin(), written.end()),
                 std::vector<uint8_t>(decoded.begin(), decoded.end())),
            35.0);

  Image turned;
  ASSERT_EQ(readFromFile(file, turned), 1);
  rotate(turned, 90, Image::iterator());
  EXPECT_TRUE(turned.modified) << "done on the pixels";
  EXPECT_EQ(turned.width, 117);
  EXPECT_EQ(turned.height, 203);
}

// A JPEG cut short (the decoder warns, as djpeg does) has its Exif
// orientation applied all the same: a transposition, which moves no edge, on
// the coefficients (as jpegtran -perfect does it, warning too), turns whose
// partial edge blocks would be lost on the pixels.
TEST(JPEGCodec, TruncatedFileIsTurnedByItsOrientation) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools() && haveTool("/usr/bin/exiftool"),
                       "libjpeg-turbo-progs, ImageMagick or exiftool");
  TempDir dir;
  makeSource(dir);
  const std::string file = makeJPEG(dir, variants[2]);
  for (int orientation : {6, 3, 5}) {
    SCOPED_TRACE(orientation);
    ASSERT_EQ(
        runCommand("rm -f '" + dir.file("o.jpg") +
                   "' && /usr/bin/exiftool -q -n "
                   "-Orientation=" +
                   std::to_string(orientation) + " -o '" + dir.file("o.jpg") + "' '" + file + "'"),
        0);
    const std::string whole = readFile(dir.file("o.jpg"));
    writeFile(dir.file("cut.jpg"), whole.substr(0, whole.size() * 3 / 5));
    Image image;
    ASSERT_EQ(readFromFile(dir.file("cut.jpg"), image), 1);
    const std::string decode =
        orientation == 5 ? "/usr/bin/jpegtran -perfect -transpose '" + dir.file("cut.jpg") +
                               "' 2>/dev/null | /usr/bin/djpeg -pnm"
                         : "/usr/bin/djpeg -pnm '" + dir.file("cut.jpg") +
                               "' 2>/dev/null | pamflip " + (orientation == 6 ? "-cw" : "-r180");
    ASSERT_EQ(runCommand(decode + " >'" + dir.file("turned.pnm") + "'"), 0);
    Image reference;
    ASSERT_EQ(readFromFile("pnm:" + dir.file("turned.pnm"), reference), 1);
    EXPECT_EQ(image.width, reference.width);
    EXPECT_EQ(samples(image), samples(reference));
  }
}

}  // namespace lumbo::codecs

namespace lumbo::codecs {

// RGBA becomes JPEG flattened onto white, as in a PDF: a transparent red
// pixel is white, a half transparent one pink, an opaque one red.
TEST(JPEGCodec, AlphaIsFlattenedOntoWhite) {
  LUMBO_REQUIRE_ORACLE(haveJPEGTools(), "libjpeg-turbo-progs or ImageMagick");
  TempDir dir;
  Image image;
  image.spp = 4;
  image.bps = 8;
  image.resize(48, 16);
  uint8_t* p = image.pixelData();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* px = p + size_t(y) * image.stride() + size_t(x) * 4;
      px[0] = 255, px[1] = 0, px[2] = 0, px[3] = x < 16 ? 0 : x < 32 ? 128 : 255;
    }
  ASSERT_TRUE(writeToFile(dir.file("a.jpg"), image, 95, "4:4:4"));
  const std::vector<uint16_t> got = djpegSamples(dir.file("a.jpg"), dir.file("a.ppm"));
  ASSERT_EQ(got.size(), size_t(48 * 16 * 3));
  const int expect[3][3] = {{255, 255, 255}, {255, 127, 127}, {255, 0, 0}};
  for (int block = 0; block < 3; ++block)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(int(got[size_t((8 * 48 + block * 16 + 8) * 3 + c)]), expect[block][c], 4)
          << "block " << block << " channel " << c;
}

// "recompress" is a word of the JPEG writer whatever the image: on pixels
// that carry no JPEG data it asks for what is done anyway, and is not
// reported as unknown.
TEST(JPEGCodec, RecompressIsKnownWithoutKeptData) {
  Image image = makeRandomImage(16, 8, 3, 8, 5);
  std::ostringstream out;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(writeToStream(out, image, "jpeg", "", 80, "recompress,4:4:4"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(out.str().empty());
}

}  // namespace lumbo::codecs
