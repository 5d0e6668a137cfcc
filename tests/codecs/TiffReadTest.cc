// The TIFF reader against ImageMagick's decode of files that tiffcp makes in
// every layout and compression the reader supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "codecs/Codecs.hh"
#include "codecs/Embedding.hh"
#include "codecs/tiff.hh"
#include "image/Crop.hh"
#include "image/Image.hh"
#include "image/PointOps.hh"
#include "image/Flip.hh"
#include "image/Scale.hh"
#include "tests/codecs/TiffTestSupport.hh"

namespace lumbo::codecs {

using namespace tifftest;

namespace {

int readTIFFFile(const std::string& path, Image& image, int index = 0,
                 const std::string& options = "") {
  std::ifstream in(path, std::ios::binary);
  TIFF2Codec codec;
  return codec.readImageAt(in, image, options, index);
}

struct Variant {
  const char* name;
  const char* tiffcp;   // options
  const char* sources;  // which source images it applies to
};

// Sources: gray1 (min-is-black), gray1w (min-is-white), gray8, gray8w
// (min-is-white), gray16, rgb8, rgb16,
// palette (8-bit indices) and palette4 (4-bit indices).
const Variant variants[] = {
    {"none", "-c none", "gray1 gray1w gray8 gray8w gray16 rgb8 palette palette4"},
    {"lzw", "-c lzw", "gray1 gray1w gray8 gray8w gray16 rgb8 palette palette4"},
    {"lzw-pred", "-c lzw:2", "gray8 rgb8"},
    {"zip", "-c zip", "gray1 gray1w gray8 gray16 rgb8 palette palette4"},
    {"zip-pred", "-c zip:2", "gray8 rgb8 gray16 rgb16"},
    {"lzw-pred16", "-c lzw:2", "gray16 rgb16"},
    {"big-lzw-pred", "-B -c lzw:2", "gray8 gray16 rgb16"},
    {"big-zip-pred", "-B -c zip:2 -r 7", "rgb16"},
    {"packbits", "-c packbits", "gray1 gray1w gray8 gray16 rgb8 palette palette4"},
    {"g3", "-c g3", "gray1 gray1w"},
    {"g3-2d", "-c g3:2d", "gray1 gray1w"},
    {"g3-2d-fill", "-c g3:2d:fill", "gray1"},
    {"g4", "-c g4", "gray1 gray1w"},
    {"lsb2msb-none", "-f lsb2msb -c none", "gray1 gray8"},
    {"lsb2msb-g4", "-f lsb2msb -c g4", "gray1"},
    {"lsb2msb-g3", "-f lsb2msb -c g3:2d", "gray1"},
    {"lsb2msb-lzw", "-f lsb2msb -c lzw", "gray1 rgb8"},
    {"separate", "-p separate -c none", "rgb8"},
    {"separate-lzw", "-p separate -c lzw", "rgb8"},
    {"tiled", "-t -w 64 -l 64 -c zip", "gray1 gray1w gray8 gray16 rgb8 palette palette4"},
    {"tiled-pred", "-t -w 64 -l 64 -c lzw:2", "gray8 rgb8 gray16"},
    {"tiled-g4", "-t -w 64 -l 64 -c g4", "gray1"},
    {"tiled-separate", "-t -w 64 -l 64 -p separate -c packbits", "rgb8"},
    {"r17", "-r 17 -c lzw", "gray1 gray1w gray8 gray16 rgb8 palette palette4"},
    {"r17-g4", "-r 17 -c g4", "gray1"},
    {"r17-g3", "-r 17 -c g3", "gray1"},
    {"big", "-B -c none", "gray1 gray1w gray8 gray16 rgb8 palette palette4"},
    {"big-lzw", "-B -c lzw", "gray16 rgb8"},
    {"big-g3", "-B -c g3:2d", "gray1"},
    {"little", "-L -c zip", "gray16 rgb8"},
};

class TiffMatrix : public testing::Test {
 protected:
  static std::string dir;
  static TempDir* scratch;

  static void SetUpTestSuite() {
    scratch = new TempDir;
    dir = scratch->path();
    // 97 x 61: rows and tiles that do not end on byte or tile boundaries.
    std::string script =
        "set -ex; cd '" + dir +
        "'; C=/usr/bin/convert;"
        " $C -size 97x61 -seed 3 plasma:fractal -depth 8 -type TrueColor rgb8.tif;"
        " $C rgb8.tif -colorspace Gray -depth 8 -type Grayscale gray8.tif;"
        " $C -size 97x61 gradient:black-white -depth 16 -type Grayscale "
        "   \\( -size 97x61 -seed 5 plasma:fractal -colorspace Gray \\) "
        "   -compose Difference -composite -depth 16 gray16.tif;"
        " $C -size 97x61 -seed 4 plasma:fractal -depth 16 -type TrueColor rgb16.tif;"
        " $C rgb8.tif -colorspace Gray -threshold 50% -type Bilevel -depth 1 gray1.tif;"
        " $C gray1.tif -define quantum:polarity=min-is-white gray1w.tif;"
        " cp gray8.tif gray8w.tif; tiffset -s 262 0 gray8w.tif;"
        " $C rgb8.tif -colors 200 -type Palette -depth 8 palette.tif;"
        " $C rgb8.tif -colors 16 -type Palette -depth 8 palette4.tif;";
    for (const Variant& v : variants) {
      std::istringstream sources(v.sources);
      std::string src;
      while (sources >> src)
        script +=
            std::string(" tiffcp ") + v.tiffcp + " " + src + ".tif " + src + "-" + v.name + ".tif;";
    }
    std::ofstream(dir + "/make.sh") << script << "\n";
    ASSERT_EQ(runCommand("sh '" + dir + "/make.sh' >'" + dir + "/make.log' 2>&1"), 0)
        << readFile(dir + "/make.log");
  }

  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
};
std::string TiffMatrix::dir;
TempDir* TiffMatrix::scratch = nullptr;

TEST_F(TiffMatrix, SourcesHaveTheIntendedLayout) {
  struct Expect {
    const char* name;
    int spp, bps;
  };
  for (const Expect& e : {Expect{"gray1", 1, 1}, Expect{"gray8", 1, 8}, Expect{"gray16", 1, 16},
                          Expect{"rgb8", 3, 8}, Expect{"rgb16", 3, 16}}) {
    Image image;
    ASSERT_EQ(readTIFFFile(dir + "/" + e.name + ".tif", image), 1) << e.name;
    EXPECT_EQ(image.spp, e.spp) << e.name;
    EXPECT_EQ(image.bps, e.bps) << e.name;
  }
  EXPECT_NE(combinedOutput("tiffinfo " + dir + "/palette.tif").find("palette"), std::string::npos);
  EXPECT_NE(combinedOutput("tiffinfo " + dir + "/gray1w-g4.tif").find("min-is-white"),
            std::string::npos);
  EXPECT_NE(combinedOutput("tiffinfo " + dir + "/gray1-g4.tif").find("min-is-black"),
            std::string::npos);
}

TEST_F(TiffMatrix, EveryVariantMatchesImageMagick) {
  int checked = 0;
  for (const Variant& v : variants) {
    std::istringstream sources(v.sources);
    std::string src;
    while (sources >> src) {
      const std::string file = dir + "/" + src + "-" + v.name + ".tif";
      SCOPED_TRACE(file);
      Image image;
      ASSERT_EQ(readTIFFFile(file, image), 1);
      EXPECT_EQ(image.width, 97);
      EXPECT_EQ(image.height, 61);
      EXPECT_TRUE(sameSamples(samplesOf(image), oracleSamples(file, image)));
      ++checked;
    }
  }
  EXPECT_GT(checked, 60);
}

TEST_F(TiffMatrix, PagesAreCountedAndChosenByIndex) {
  const std::string multi = dir + "/multi.tif";
  ASSERT_EQ(runCommand("tiffcp -c lzw " + dir + "/gray8.tif " + dir + "/gray1-g4.tif " + dir +
                       "/rgb8-zip.tif " + multi),
            0);
  Image image;
  EXPECT_EQ(readTIFFFile(multi, image, 0), 3);
  EXPECT_EQ(image.spp, 1);
  EXPECT_EQ(image.bps, 8);
  EXPECT_EQ(readTIFFFile(multi, image, 1), 1);
  EXPECT_EQ(image.bps, 1);
  EXPECT_TRUE(sameSamples(samplesOf(image), oracleSamples(multi, image, 1)));
  EXPECT_EQ(readTIFFFile(multi, image, 2), 1);
  EXPECT_EQ(image.spp, 3);
  EXPECT_TRUE(sameSamples(samplesOf(image), oracleSamples(multi, image, 2)));
  EXPECT_EQ(readTIFFFile(multi, image, 3), 0);
}

TEST_F(TiffMatrix, ResolutionsReadInDotsPerInch) {
  struct Case {
    const char* tiffset;
    int x, y;
  };
  const Case cases[] = {
      {"282 300, 283 600, 296 2", 300, 600},
      {"282 72.7, 283 72.2, 296 2", 73, 72},  // the nearest whole dpi
      {"282 100, 283 50, 296 3", 254, 127},   // per centimetre
      // ImageMagick writes 300 and 72 dpi so.
      {"282 118.11, 283 118.11, 296 3", 300, 300},
      {"282 28.3465, 283 59.06, 296 3", 72, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tiffset);
    const std::string file = dir + "/res.tif";
    std::string cmd = "cp " + dir + "/gray8-none.tif " + file;
    std::istringstream settings(c.tiffset);
    std::string setting;
    while (std::getline(settings, setting, ','))
      cmd += " && tiffset -s " + setting + " " + file;
    ASSERT_EQ(runCommand(cmd), 0);
    Image image;
    ASSERT_EQ(readTIFFFile(file, image), 1);
    EXPECT_EQ(image.xres, c.x);
    EXPECT_EQ(image.yres, c.y);
  }
}

TEST_F(TiffMatrix, ReadsThroughTheRegistryByProbing) {
  Image image;
  EXPECT_EQ(readFromFile(dir + "/rgb8-lzw.tif", image), 1);
  EXPECT_EQ(image.sourceCodecName(), "TIF");
  EXPECT_EQ(readFromFile("tif:" + dir + "/gray1-g4.tif", image), 1);
  EXPECT_EQ(image.bps, 1);
  Image none;
  EXPECT_EQ(readFromFile("tiff:" + dir + "/gray1-g4.tif", none), 0);
}

// A page of one Group 4 strip keeps its coded bytes (most significant bit
// first) and decodes only when its pixels are needed; any change of pixels
// or geometry ends that, and pages of other layouts are decoded at once.
TEST_F(TiffMatrix, OneStripGroup4PagesStayCodedUntilChanged) {
  struct Case {
    const char* file;
    bool kept, reversed, blackIs1;
  };
  const Case cases[] = {
      {"gray1-g4", true, false, true},         {"gray1w-g4", true, false, false},
      {"gray1-lsb2msb-g4", true, true, true},  {"gray1-r17-g4", false, false, false},
      {"gray1-tiled-g4", false, false, false}, {"gray1-g3-2d", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir + "/" + c.file + ".tif";
    Image image;
    ASSERT_EQ(readTIFFFile(file, image), 1);
    EXPECT_EQ(image.hasPixelData(), !c.kept);
    KeptGroup4 kept;
    ASSERT_EQ(keptGroup4(image, kept), c.kept);
    if (!c.kept)
      continue;
    EXPECT_EQ(kept.width, 97);
    EXPECT_EQ(kept.height, 61);
    EXPECT_EQ(kept.blackIs1, c.blackIs1);
    std::string strip;
    ASSERT_TRUE(firstStrip(file, strip));
    if (c.reversed)
      for (char& b : strip) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
          r |= uint8_t(((uint8_t(b) >> i) & 1) << (7 - i));
        b = char(r);
      }
    EXPECT_TRUE(*kept.data == strip);
    // Decoding does not change what the data stands for.
    EXPECT_TRUE(sameSamples(samplesOf(image), oracleSamples(file, image)));
    EXPECT_TRUE(keptGroup4(image, kept));

    const std::vector<std::pair<const char*, void (*)(Image&)>> changes = {
        {"flipX", [](Image& i) { flipX(i); }},
        {"flipY", [](Image& i) { flipY(i); }},
        {"rot90", [](Image& i) { rot90(i, 90); }},
        {"crop", [](Image& i) { crop(i, 3, 2, 50, 40); }},
        {"scale", [](Image& i) { scale(i, 0.5, 0.5); }},
        {"invert", [](Image& i) { invert(i); }},
        {"copy",
         [](Image& i) {
           Image copy(i);
           i = copy;
         }},
    };
    for (const auto& change : changes) {
      SCOPED_TRACE(change.first);
      Image changed;
      ASSERT_EQ(readTIFFFile(file, changed), 1);
      change.second(changed);
      EXPECT_FALSE(keptGroup4(changed, kept));
    }
  }
}

// Floating-point samples: a little-endian file written here, and tiffcp's
// big-endian and tiled copies of it; the expected 8-bit values come from a
// Python transcription of the rule (clamp to 0..255, truncate, NaN as 0).
TEST(TiffFloat, SamplesBecomeEightBits) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  const float values[] = {-5.0f, 0.4f,  1.0f,   127.9f, 254.99f, 255.0f, 300.0f, NAN,
                          3.5f,  99.0f, 200.2f, 1e9f,   -1e9f,   17.0f,  64.5f,  128.0f};
  const int width = 4, height = 4;
  std::string file;
  auto put16 = [&](uint16_t v) { file.append(reinterpret_cast<char*>(&v), 2); };
  auto put32 = [&](uint32_t v) { file.append(reinterpret_cast<char*>(&v), 4); };
  file = "II";
  put16(42);
  put32(8 + sizeof values);
  file.append(reinterpret_cast<const char*>(values), sizeof values);
  const uint16_t entries[][2] = {{256, 4}, {257, 4}, {258, 32}, {262, 1},
                                 {273, 8}, {277, 1}, {278, 4},  {279, sizeof values},
                                 {339, 3}};
  put16(9);
  for (const auto& e : entries) {
    put16(e[0]);
    put16(e[0] == 273 || e[0] == 279 || e[0] == 256 || e[0] == 257 ? 4 : 3);
    put32(1);
    if (e[0] == 273 || e[0] == 279 || e[0] == 256 || e[0] == 257) {
      put32(e[1]);
    } else {
      put16(e[1]);
      put16(0);
    }
  }
  put32(0);
  std::ofstream(dir + "/float.tif", std::ios::binary) << file;
  ASSERT_EQ(runCommand("tiffcp -B " + dir + "/float.tif " + dir +
                       "/float-big.tif && tiffcp -t -w 16 "
                       "-l 16 " +
                       dir + "/float.tif " + dir + "/float-tiled.tif && tiffcp -c lzw:2 " + dir +
                       "/float.tif " + dir + "/float-pred.tif && tiffcp -B -c zip:2 " + dir +
                       "/float.tif " + dir + "/float-big-pred.tif"),
            0);
  std::ofstream(dir + "/values.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(values), sizeof values);
  const std::string python =
      "/usr/bin/python3 -c \"import numpy as n; v=n.fromfile('" + dir +
      "/values.bin', dtype='<f4').astype(n.float64); v=n.nan_to_num(v, nan=0.0); "
      "print(' '.join(str(int(x)) for x in n.trunc(n.clip(v, 0, 255))))\"";
  std::istringstream expectText(combinedOutput(python));
  std::vector<unsigned> expect;
  unsigned x;
  while (expectText >> x)
    expect.push_back(x);
  ASSERT_EQ(expect.size(), size_t(width * height));
  for (const char* name :
       {"float.tif", "float-big.tif", "float-tiled.tif", "float-pred.tif", "float-big-pred.tif"}) {
    SCOPED_TRACE(name);
    Image image;
    ASSERT_EQ(readTIFFFile(dir + "/" + name, image), 1);
    ASSERT_EQ(image.bps, 8);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(samplesOf(image).values, expect);
  }
}

// Floating-point files as ImageMagick writes them, samples in 0..1 with
// SMaxSampleValue 1, take the full 8-bit range as ImageMagick's own decode
// does (within one level: it rounds through 16 bits); without the field the
// largest sample decides the same. A file whose SMaxSampleValue says 255
// keeps its samples as levels, as above.
TEST(TiffFloat, ZeroToOneSamplesSpanTheFullRange) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/convert", "/usr/bin/tiffset", "/usr/bin/tiffcp");
  const TempDir scratch;
  const std::string& dir = scratch.path();
  // ImageMagick writes them with the floating-point predictor, which the
  // reader does not undo: tiffcp takes it off.
  const std::string make =
      "set -e; cd '" + dir +
      "'; F='-define quantum:format=floating-point -compress zip';"
      " /usr/bin/convert -size 37x11 xc:black -channel R -fx 'i/w' -channel G"
      " -fx 'j/h' -channel B -fx '((i*7+j*3)%17)/16' +channel -depth 8 src.ppm;"
      " /usr/bin/convert src.ppm $F -depth 32 p-rgb32.tif; tiffcp -c none p-rgb32.tif rgb32.tif;"
      " /usr/bin/convert src.ppm $F -depth 64 p-rgb64.tif; tiffcp -c lzw:1 p-rgb64.tif rgb64.tif;"
      " /usr/bin/convert src.ppm -colorspace gray $F -depth 32 p-gray32.tif;"
      " tiffcp -c none p-gray32.tif gray32.tif;"
      " tiffcp -B -c zip:1 -t -w 16 -l 16 rgb32.tif rgb32-tiled.tif;"
      " cp rgb32.tif rgb32-nomax.tif; tiffset -u 341 rgb32-nomax.tif;"
      " tiffset -u 340 rgb32-nomax.tif";
  ASSERT_EQ(runCommand(make + " >'" + dir + "/make.log' 2>&1"), 0) << readFile(dir + "/make.log");
  ASSERT_EQ(combinedOutput("tiffinfo " + dir + "/rgb32-nomax.tif").find("SMaxSampleValue"),
            std::string::npos);
  for (const char* name :
       {"rgb32.tif", "rgb64.tif", "gray32.tif", "rgb32-tiled.tif", "rgb32-nomax.tif"}) {
    SCOPED_TRACE(name);
    const std::string file = dir + "/" + name;
    Image image;
    ASSERT_EQ(readTIFFFile(file, image), 1);
    ASSERT_EQ(image.bps, 8);
    const Samples ours = samplesOf(image), magick = oracleSamples(dir + "/rgb32.tif", image);
    if (image.spp == 1) {
      // against the gray file's own decode
      const Samples gray = oracleSamples(file, image);
      ASSERT_EQ(gray.values.size(), ours.values.size());
      for (size_t i = 0; i < ours.values.size(); ++i)
        ASSERT_NEAR(int(ours.values[i]), int(gray.values[i]), 1) << "sample " << i;
      continue;
    }
    ASSERT_EQ(magick.values.size(), ours.values.size());
    unsigned largest = 0;
    for (size_t i = 0; i < ours.values.size(); ++i) {
      ASSERT_NEAR(int(ours.values[i]), int(magick.values[i]), 1) << "sample " << i;
      largest = std::max(largest, ours.values[i]);
    }
    EXPECT_GE(largest, 250u);
  }
  // SMaxSampleValue 255 in the gray file (little-endian, one FLOAT in the
  // entry), patched here as tiffset cannot set it.
  std::string gray = readFile(dir + "/gray32.tif");
  auto le = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
      v = v << 8 | uint8_t(gray[at + size_t(i)]);
    return v;
  };
  const size_t ifd = le(4, 4);
  size_t entry = ifd + 2;
  while (entry < ifd + 2 + 12 * le(ifd, 2) && le(entry, 2) != 341)
    entry += 12;
  ASSERT_EQ(le(entry, 2), 341u);
  ASSERT_EQ(le(entry + 2, 2), 11u);
  const float level = 255;
  gray.replace(entry + 8, 4, reinterpret_cast<const char*>(&level), 4);
  std::ofstream(dir + "/gray32-max255.tif", std::ios::binary) << gray;
  Image levels;
  ASSERT_EQ(readTIFFFile(dir + "/gray32-max255.tif", levels), 1);
  for (unsigned v : samplesOf(levels).values)
    ASSERT_LE(v, 1u);
}

namespace {

// One-strip little-endian files of one sample per pixel, written here:
// the fields given and the sample bytes.
struct TinyField {
  uint16_t tag, type;
  uint32_t value;  // a SHORT or LONG; a FLOAT's bits
};

std::string tinyTIFF(uint32_t width, uint32_t height, uint16_t bits, uint16_t sampleFormat,
                     const std::string& data, std::vector<TinyField> fields) {
  for (const TinyField& f : std::vector<TinyField>{{256, 4, width},
                                                   {257, 4, height},
                                                   {258, 3, bits},
                                                   {273, 4, 8},
                                                   {277, 3, 1},
                                                   {278, 4, height},
                                                   {279, 4, uint32_t(data.size())},
                                                   {339, 3, sampleFormat}})
    fields.push_back(f);
  std::sort(fields.begin(), fields.end(),
            [](const TinyField& a, const TinyField& b) { return a.tag < b.tag; });
  std::string file("II*\0", 4);
  auto put16 = [&](uint16_t v) { file.append(reinterpret_cast<char*>(&v), 2); };
  auto put32 = [&](uint32_t v) { file.append(reinterpret_cast<char*>(&v), 4); };
  put32(uint32_t(8 + data.size()));
  file += data;
  put16(uint16_t(fields.size()));
  for (const TinyField& f : fields) {
    put16(f.tag);
    put16(f.type);
    put32(1);
    if (f.type == 3) {
      put16(uint16_t(f.value));
      put16(0);
    } else {
      put32(f.value);
    }
  }
  put32(0);
  return file;
}

uint32_t floatBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

}  // namespace

// Floating-point samples take the range SMinSampleValue..SMaxSampleValue
// to 0..255 where the file gives one (a range beyond 0..1 kept the raw
// levels: -0.16..4.2 was black); gray data without a Photometric field is
// BlackIsZero and fax data WhiteIsZero, as libtiff's tiff2rgba draws them.
// The float values expected are the rule's, (v - min) * 255 / (max - min)
// truncated, as no tool at hand reads the range.
TEST(TiffFloat, SampleRangeAndMissingPhotometric) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/tiff2rgba", "/usr/bin/convert");
  const TempDir scratch;
  const std::string& dir = scratch.path();
  const float range[] = {-0.16f, 0.0f, 2.02f, 4.2f};
  const float unit[] = {0.0f, 0.25f, 0.5f, 1.0f};
  const std::string rangeBytes(reinterpret_cast<const char*>(range), sizeof range);
  const std::string unitBytes(reinterpret_cast<const char*>(unit), sizeof unit);
  const std::vector<TinyField> rangeFields = {{340, 11, floatBits(-0.16f)},
                                              {341, 11, floatBits(4.2f)}};
  std::vector<TinyField> blackIsZero = rangeFields;
  blackIsZero.push_back({262, 3, 1});
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<unsigned> expected;
  } cases[] = {
      {"range -0.16..4.2", tinyTIFF(4, 1, 32, 3, rangeBytes, blackIsZero), {0, 9, 127, 255}},
      {"range -0.16..4.2, no Photometric",
       tinyTIFF(4, 1, 32, 3, rangeBytes, rangeFields),
       {0, 9, 127, 255}},
      {"0..1, no range, no Photometric", tinyTIFF(4, 1, 32, 3, unitBytes, {}), {0, 63, 127, 255}},
      {"range 0..1 given",
       tinyTIFF(4, 1, 32, 3, unitBytes, {{340, 11, floatBits(0)}, {341, 11, floatBits(1)}}),
       {0, 63, 127, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir + "/f.tif", std::ios::binary) << c.bytes;
    Image image;
    ASSERT_EQ(readTIFFFile(dir + "/f.tif", image), 1);
    EXPECT_EQ(samplesOf(image).values, c.expected);
  }

  // Integer gray data without Photometric, against tiff2rgba: 8 bits, 1
  // bit, and a Group 4 page (ImageMagick's, the field removed).
  std::ofstream(dir + "/gray8.tif", std::ios::binary)
      << tinyTIFF(4, 1, 8, 1, std::string("\x00\x40\x80\xff", 4), {});
  std::ofstream(dir + "/gray1.tif", std::ios::binary)
      << tinyTIFF(8, 1, 1, 1, std::string("\x0f", 1), {});
  ASSERT_EQ(runCommand("cd '" + dir +
                       "' && /usr/bin/convert -size 16x4 xc:white -fill black -draw"
                       " 'rectangle 0,0 7,3' -type bilevel -compress group4 g4.tif"
                       " && tiffset -u 262 g4.tif"),
            0);
  for (const char* name : {"gray8.tif", "gray1.tif", "g4.tif"}) {
    SCOPED_TRACE(name);
    const std::string file = dir + "/" + name, rgba = dir + "/rgba.tif";
    ASSERT_EQ(runCommand("tiff2rgba -c none '" + file + "' '" + rgba + "' 2>/dev/null"), 0);
    Image image, drawn;
    ASSERT_EQ(readTIFFFile(file, image), 1);
    ASSERT_EQ(readTIFFFile(rgba, drawn), 1);
    ASSERT_EQ(drawn.spp, 4);
    std::vector<unsigned> red;
    const std::vector<unsigned> all = samplesOf(drawn).values;
    for (size_t i = 0; i < all.size(); i += 4)
      red.push_back(all[i]);
    EXPECT_EQ(samplesOf(image).values, red);
  }
}

// L*a*b* files become sRGB: ImageMagick's (WhitePoint D65) against the CIE
// formulas in make_lab_tiff.py; the same samples declared D50 (no
// WhitePoint, as Photoshop writes them), also planar and LZW, as ICCLab and
// as L* alone, against LittleCMS's tificc, which reads only D50 files.
TEST(TiffFromOtherPrograms, LabReadsAsSRGB) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/convert", "/usr/bin/tiffset", "/usr/bin/tiffcp", "/usr/bin/tificc",
                      "/usr/bin/python3");
  const TempDir scratch;
  const std::string& dir = scratch.path();
  const std::string make =
      "set -e; cd '" + dir + "'; M='/usr/bin/python3 " + SOURCE_DIR +
      "/make_lab_tiff.py'; T='tificc -i*Lab -o*sRGB -t1 -c0';"
      " /usr/bin/convert -size 37x11 xc:black -channel R -fx 'i/w' -channel G"
      " -fx 'j/h' -channel B -fx '((i*7+j*3)%17)/16' +channel -depth 8 src.ppm;"
      " /usr/bin/convert src.ppm -colorspace Lab -compress none lab.tif;"
      " /usr/bin/convert src.ppm -colorspace Lab -depth 16 -compress none lab16.tif;"
      " for f in lab lab16; do cp $f.tif $f-d50.tif; tiffset -u 318 $f-d50.tif; done;"
      " tiffcp -c lzw -p separate lab-d50.tif planar.tif;"
      " $M srgb lab.tif formulas.ppm; $M icc lab-d50.tif icc.tif;"
      " $M lightness lab-d50.tif lightness.tif; $M neutral lab-d50.tif neutral.tif;"
      " $T -w8 lab-d50.tif lcms.tif; $T -w16 lab16-d50.tif lcms16.tif; $T -w8 neutral.tif"
      " lcms-neutral.tif";
  ASSERT_EQ(runCommand(make + " >'" + dir + "/make.log' 2>&1"), 0) << readFile(dir + "/make.log");
  auto near = [](const Samples& ours, const Samples& expected, unsigned tolerance) {
    if (ours.values.size() != expected.values.size())
      return ::testing::AssertionFailure()
             << "sizes " << ours.values.size() << " and " << expected.values.size();
    for (size_t i = 0; i < ours.values.size(); ++i)
      if (std::max(ours.values[i], expected.values[i]) -
              std::min(ours.values[i], expected.values[i]) >
          tolerance)
        return ::testing::AssertionFailure()
               << "sample " << i << ": " << ours.values[i] << " and " << expected.values[i];
    return ::testing::AssertionSuccess();
  };
  struct Case {
    const char* file;
    const char* oracle;
  } cases[] = {{"lab.tif", "formulas.ppm"},
               {"lab-d50.tif", "lcms.tif"},
               {"planar.tif", "lcms.tif"},
               {"icc.tif", "lcms.tif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Image image;
    ASSERT_EQ(readTIFFFile(dir + "/" + c.file, image), 1);
    ASSERT_EQ(image.spp, 3);
    ASSERT_EQ(image.bps, 8);
    EXPECT_TRUE(near(samplesOf(image), oracleSamples(dir + "/" + c.oracle, image), 1));
  }
  // L* alone: the gray of the neutral colours.
  Image gray;
  ASSERT_EQ(readTIFFFile(dir + "/lightness.tif", gray), 1);
  ASSERT_EQ(gray.spp, 1);
  EXPECT_TRUE(near(samplesOf(gray), oracleSamples(dir + "/lcms-neutral.tif", gray), 1));
  // 16-bit samples: LittleCMS's sRGB profile differs a little from the
  // formulas in the darkest levels of a channel, so the bound is looser.
  Image wide;
  ASSERT_EQ(readTIFFFile(dir + "/lab16-d50.tif", wide), 1);
  ASSERT_EQ(wide.bps, 16);
  EXPECT_TRUE(near(samplesOf(wide), oracleSamples(dir + "/lcms16.tif", wide), 8 * 257));
}

// Files other programs write with fields this reader once stopped at or
// misread: YCbCr-only fields on RGB data (tiffset), associated alpha (a
// file written by Python, judged by ImageMagick and libtiff's tiff2rgba)
// and BigTIFF (tiffcp -8), which is refused in words.
TEST(TiffFromOtherPrograms, YCbCrFieldsOnRGBDataAreIgnored) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  ASSERT_EQ(
      runCommand("cd " + dir +
                 " && /usr/bin/convert -size 1x1 xc:'rgb(200,30,90)' -depth 8 -type TrueColor "
                 "rgb.tif && cp rgb.tif pos.tif && tiffset -s 531 1 pos.tif && tiffcp -c zip "
                 "-r 5 pos.tif pos-zip.tif && /usr/bin/convert -size 37x11 plasma:fractal "
                 "-depth 8 -type TrueColor big.tif && tiffset -s 531 2 big.tif"),
      0);
  ASSERT_NE(combinedOutput("tiffinfo " + dir + "/pos.tif").find("YCbCr Positioning"),
            std::string::npos);
  for (const char* name : {"pos.tif", "pos-zip.tif", "big.tif"}) {
    SCOPED_TRACE(name);
    Image image;
    ASSERT_EQ(readTIFFFile(dir + "/" + name, image), 1);
    EXPECT_TRUE(sameSamples(samplesOf(image), oracleSamples(dir + "/" + name, image)));
  }
}

TEST(TiffFromOtherPrograms, AssociatedAlphaIsUnpremultiplied) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  // 4x2 RGBA, colours stored multiplied by their alpha (ExtraSamples 1).
  const std::string python = R"(
import struct, sys
straight = [(200,100,50,128), (255,0,0,64), (10,20,30,255), (0,0,255,0),
            (90,180,240,200), (255,255,255,1), (128,128,128,127), (0,255,0,250)]
data = b''.join(bytes([(r*a+127)//255, (g*a+127)//255, (b*a+127)//255, a])
                for r, g, b, a in straight)
ifd = 16 + len(data)
fields = [(256,3,1,4), (257,3,1,2), (258,3,4,8), (259,3,1,1), (262,3,1,2), (273,4,1,16),
          (277,3,1,4), (278,3,1,2), (279,4,1,len(data)), (284,3,1,1), (338,3,1,1)]
out = b'II*\0' + struct.pack('<I', ifd) + struct.pack('<4H', 8, 8, 8, 8) + data
out += struct.pack('<H', len(fields))
for tag, kind, count, value in fields:
    if kind == 3 and count == 1:
        out += struct.pack('<HHIHH', tag, kind, count, value, 0)
    else:
        out += struct.pack('<HHII', tag, kind, count, value)
out += struct.pack('<I', 0)
open(sys.argv[1], 'wb').write(out)
)";
  std::ofstream(dir + "/make.py") << python;
  ASSERT_EQ(runCommand(std::string("/usr/bin/python3 ") + dir + "/make.py " + dir + "/assoc.tif"),
            0);
  Image image;
  ASSERT_EQ(readTIFFFile(dir + "/assoc.tif", image), 1);
  ASSERT_EQ(image.spp, 4);
  const Samples ours = samplesOf(image);
  // ImageMagick gives straight colours (where alpha is 0 there is none).
  const Samples magick = oracleSamples(dir + "/assoc.tif", image);
  ASSERT_EQ(magick.values.size(), ours.values.size());
  for (size_t i = 0; i < ours.values.size(); ++i) {
    if (ours.values[i | 3] == 0)
      continue;
    EXPECT_NEAR(int(ours.values[i]), int(magick.values[i]), 1) << "sample " << i;
  }
  // The nearest straight colours: (200, 100, 50) at half opacity is stored
  // as (100, 50, 25).
  EXPECT_EQ(std::vector<unsigned>(ours.values.begin(), ours.values.begin() + 8),
            (std::vector<unsigned>{199, 100, 50, 128, 255, 0, 0, 64}));
  // libtiff's RGBA interface premultiplies: ours multiplied again is that.
  ASSERT_EQ(runCommand("tiff2rgba -c none " + dir + "/assoc.tif " + dir + "/rgba.tif"), 0);
  std::string premultiplied;
  ASSERT_TRUE(firstStrip(dir + "/rgba.tif", premultiplied));
  ASSERT_EQ(premultiplied.size(), ours.values.size());
  for (size_t i = 0; i < ours.values.size(); ++i) {
    const unsigned alpha = ours.values[i | 3];
    const unsigned expect = (i & 3) == 3 ? alpha : (ours.values[i] * alpha + 127) / 255;
    EXPECT_NEAR(int(uint8_t(premultiplied[i])), int(expect), 1) << "sample " << i;
  }
}

// Group 4 pages coded the way some encoders code them (make_g4_strips.py):
// codes that run past the row end, and rows coded against runs of no
// pixels, whose strips are not handed on for embedding, as strict decoders
// would misread them; and odd codes that every decoder reads alike, whose
// strip is. Each reads silently as libtiff reads it (tiffcp -c none).
TEST(TiffFromOtherPrograms, Group4PagesOfLaxEncodersReadAsLibtiffReadsThem) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/python3", "/usr/bin/tiffcp", "/usr/bin/convert");
  const TempDir scratch;
  const struct {
    const char* kind;
    bool kept;
  } cases[] = {{"overrun", false}, {"zero-runs", false}, {"odd-codes", true}};
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    SCOPED_TRACE(kind);
    const std::string coded = scratch.path() + "/" + kind + ".tif",
                      plain = scratch.path() + "/" + kind + "-none.tif";
    ASSERT_EQ(
        runCommand(std::string("/usr/bin/python3 '") + SOURCE_DIR + "/make_g4_strips.py' " + kind +
                   " '" + coded + "' && /usr/bin/tiffcp -c none '" + coded + "' '" + plain + "'"),
        0);
    Image image;
    testing::internal::CaptureStderr();
    ASSERT_EQ(readTIFFFile(coded, image), 1);
    KeptGroup4 kept;
    EXPECT_EQ(keptGroup4(image, kept), c.kept);
    const Samples ours = samplesOf(image);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(sameSamples(ours, oracleSamples(plain, image)));
    // Pixels first: the decode judges the strip on its way, alike.
    Image decodedFirst;
    ASSERT_EQ(readTIFFFile(coded, decodedFirst), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sameSamples(samplesOf(decodedFirst), ours));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(keptGroup4(decodedFirst, kept), c.kept);
  }
}

// Fax pages the way scanners and fax software leave them: several pages of
// text, scanner speckle, rules and solid bands, at fax width, at an odd
// width and wider than the longest run code (so runs need several make-up
// codes), coded by libtiff in every fax layout. Every page decodes to the
// pixels libtiff coded (its coding is lossless, and ImageMagick's decode of
// one layout confirms that it reads them back so), and one-strip Group 4
// pages, which libtiff codes exactly, are kept for embedding.
TEST(TiffFromOtherPrograms, MultiPageFaxFilesReadAsLibtiffReadsThem) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/convert", "/usr/bin/tiffcp");
  const TempDir scratch;
  const std::string& dir = scratch.path();
  std::string words;
  for (int i = 0; i < 60; ++i)
    words += (i % 12 == 11) ? "fax page scan\n" : "the quick brown fox 0123 ";
  const std::string page =
      " xc:white -font DejaVu-Serif -pointsize 9 -fill black -annotate +10+20 '" + words +
      "' -draw \"rectangle 0,250 $W,262\" -draw \"line 5,5 $W,299\""
      " -draw 'rectangle 40,275 90,299'";
  std::string script = "set -e; cd '" + dir +
                       "'; C=/usr/bin/convert;"
                       " W=1727; $C -size 1728x300" +
                       page +
                       " -monochrome p1.pbm;"
                       " W=2480; $C -size 2481x300" +
                       page +
                       " -seed 7 -attenuate 0.1 +noise Impulse"
                       " -monochrome p2.pbm;"
                       " W=6000; $C -size 6001x120" +
                       page +
                       " -monochrome p3.pbm;"
                       " $C p1.pbm p2.pbm p3.pbm -compress none pages.tif;";
  const char* const variants[] = {"-c g4",         "-c g4 -r 100000", "-c g4 -r 37",
                                  "-c g3",         "-c g3:fill",      "-c g3:2d",
                                  "-c g3:2d:fill", "-c g3:2d -r 64",  "-f lsb2msb -c g4"};
  const int variantCount = int(sizeof variants / sizeof *variants);
  for (int v = 0; v < variantCount; ++v)
    script += std::string(" tiffcp ") + variants[v] + " pages.tif v" + std::to_string(v) + ".tif;";
  std::ofstream(dir + "/make.sh") << script << "\n";
  ASSERT_EQ(runCommand("sh '" + dir + "/make.sh' >'" + dir + "/make.log' 2>&1"), 0)
      << readFile(dir + "/make.log");
  std::vector<Samples> pages;
  for (const char* name : {"p1", "p2", "p3"})
    pages.push_back(readPNM(dir + "/" + name + ".pbm"));
  for (int v = 0; v < variantCount; ++v) {
    SCOPED_TRACE(variants[v]);
    const std::string file = dir + "/v" + std::to_string(v) + ".tif";
    for (int index = 0; index < 3; ++index) {
      SCOPED_TRACE(index);
      Image image;
      testing::internal::CaptureStderr();
      // the page count with the first page, 1 with the others
      ASSERT_EQ(readTIFFFile(file, image, index), index == 0 ? 3 : 1);
      KeptGroup4 kept;
      EXPECT_EQ(keptGroup4(image, kept), std::string(variants[v]) == "-c g4 -r 100000");
      const Samples ours = samplesOf(image);
      EXPECT_TRUE(sameSamples(ours, pages[size_t(index)]));
      if (std::string(variants[v]) == "-c g3:2d") {
        EXPECT_TRUE(sameSamples(ours, oracleSamples(file, image, index)));
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
}

// Pages marked as previews ahead of a full page, in a file that names a
// camera maker (LibRaw then takes it for a camera file): the reader keeps
// it at every page, in whatever order the pages are read, as a later full
// page shows it is no camera file; a file of previews alone it leaves to
// the raw codec at every page. A page read first stops the chain at itself,
// so the later pages are found on a later read.
TEST(TiffFromOtherPrograms, PreviewPagesAheadOfAFullPageReadInAnyOrder) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/convert", "/usr/bin/tiffcp", "/usr/bin/tiffset",
                      "/usr/bin/raw-identify");
  const TempDir scratch;
  const std::string& dir = scratch.path();
  ASSERT_EQ(
      runCommand("set -e; cd '" + dir +
                 "'; /usr/bin/convert -size 64x48 gradient:white-black -depth 16 page.tif;"
                 " /usr/bin/convert page.tif -resize 8x6 -depth 8 thumb.tif;"
                 " tiffcp thumb.tif thumb.tif page.tif mixed.tif; cp mixed.tif previews.tif;"
                 " for f in mixed previews; do for d in 0 1; do"
                 " tiffset -d $d -s 254 1 $f.tif; done; tiffset -d 0 -s 271 Canon $f.tif; done;"
                 " tiffset -d 2 -s 254 1 previews.tif;"
                 " raw-identify previews.tif | grep -q 'is a Canon'"),
      0);
  struct Case {
    const char* file;
    int index;
    int result;  // 0: left to the raw codec
    int width;
  } cases[] = {
      {"mixed.tif", 1, 1, 8},    {"mixed.tif", 2, 1, 64},   {"mixed.tif", 0, 3, 8},
      {"previews.tif", 1, 0, 0}, {"previews.tif", 2, 0, 0}, {"previews.tif", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.index));
    Image image;
    EXPECT_EQ(readFromFile("tif:" + dir + "/" + c.file, image, "", c.index), c.result);
    if (c.result)
      EXPECT_EQ(image.width, c.width);
  }
}

TEST(TiffFromOtherPrograms, BigTIFFIsRefusedInWords) {
  const TempDir scratch;
  const std::string& dir = scratch.path();
  ASSERT_EQ(runCommand("cd " + dir +
                       " && /usr/bin/convert -size 8x8 xc:gray -depth 8 small.tif && tiffcp -8 "
                       "small.tif big.tif"),
            0);
  Image image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readFromFile(dir + "/big.tif", image), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lumbo: TIFF: " + dir + "/big.tif: BigTIFF is not supported\n");
}

}  // namespace

}  // namespace lumbo::codecs
