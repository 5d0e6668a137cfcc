// Colour-space conversion against ImageMagick -fx references of the same
// integer arithmetic, plus the edge cases of the conversion chain.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "image/Colorspace.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// ImageMagick on a raw input file; returns the raw output.
std::string imageMagick(const TempDir& tmp, const std::string& input, const std::string& args) {
  int status;
  std::string out = capture(std::string(kConvert) + " " + input + " " + args, &status);
  // A failed command is recorded with its arguments but does not end the test: the caller still
  // gets whatever was printed and goes on to compare it.
  EXPECT_EQ(status, 0) << args;
  return out;
}

// One conversion, described once for each side. `spp` and `bps` size the random bytes and build
// the `Image`, while `imInput` tells ImageMagick how to read the same bytes, so a change to one
// needs the matching change to the other. `imArgs` has to end in a raw writer whose depth and
// channels match `outSpp` and `outBps`, because the results are compared byte for byte.
struct OracleCase {
  const char* name;
  int spp, bps;         // source layout
  const char* imInput;  // ImageMagick raw reader of the source
  const char* imArgs;   // -fx formula and raw writer of the expected result
  std::function<bool(Image&)> convert;
  int outSpp, outBps;
};

// Random 37 x 23 sources (odd width: packed rows end in padding bits).
TEST(ColorspaceOracle, AgreesWithImageMagickFx) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick missing");
  TempDir tmp;
  // At 1 bit per pixel a row of 37 pixels takes 5 bytes and leaves 3 bits over, which the
  // comparison with the reference covers too.
  const int w = 37, h = 23;
  // In -fx, samples are fractions from 0 to 1, so round(r*255) recovers the integer sample, the
  // formula works on integers, and the last division turns the result back into a fraction.
  // Widening multiplies by 257, which takes 255 to 65535; narrowing divides by 256 and so keeps
  // the high byte. The 16-bit cases name LSB order because raw bytes are compared.
  const OracleCase cases[] = {
      {"rgb8 to gray8", 3, 8, "-depth 8 rgb:",
       "-fx 'floor((30*round(r*255)+59*round(g*255)+11*round(b*255))/100)/255' -channel R "
       "-separate -depth 8 gray:-",
       [](Image& i) { return colorspaceByName(i, "gray8", 127); }, 1, 8},
      {"rgb8 to bw", 3, 8, "-depth 8 rgb:",
       "-fx 'floor((30*round(r*255)+59*round(g*255)+11*round(b*255))/100) > 127' -channel R "
       "-separate -depth 1 gray:-",
       [](Image& i) { return colorspaceByName(i, "bw", 127); }, 1, 1},
      {"rgb8 to rgb16", 3, 8,
       "-depth 8 rgb:", "-fx 'round(u*255)*257/65535' -endian LSB -depth 16 rgb:-",
       [](Image& i) { return colorspaceByName(i, "rgb16", 127); }, 3, 16},
      {"gray8 to gray16", 1, 8,
       "-depth 8 gray:", "-fx 'round(u*255)*257/65535' -endian LSB -depth 16 gray:-",
       [](Image& i) { return colorspaceByName(i, "gray16", 127); }, 1, 16},
      {"rgb16 to rgb8", 3, 16,
       "-endian LSB -depth 16 rgb:", "-fx 'floor(round(u*65535)/256)/255' -depth 8 rgb:-",
       [](Image& i) { return colorspaceByName(i, "rgb8", 127); }, 3, 8},
  };
  for (const auto& c : cases) {
    // Dividing the total bit count by 8 is exact here because the sources have 8 or 16 bits per
    // sample, so no row needs padding: rgb8 gives 37 * 23 * 3 = 2553 bytes. A packed source would
    // need each row rounded up by itself.
    const size_t size = size_t(w) * h * c.spp * c.bps / 8;
    std::vector<uint8_t> bytes = randomBytes(size, 42);
    writeFile(tmp.file("in"), bytes.data(), bytes.size());
    std::string expected = imageMagick(tmp,
                                       std::string("-size ") + std::to_string(w) + "x" +
                                           std::to_string(h) + " " + c.imInput + tmp.file("in"),
                                       c.imArgs);
    Image image = makeImage(w, h, c.spp, c.bps, bytes);
    ASSERT_TRUE(c.convert(image)) << c.name;
    EXPECT_EQ(image.spp, c.outSpp) << c.name;
    EXPECT_EQ(image.bps, c.outBps) << c.name;
    EXPECT_TRUE(image.modified) << c.name;
    EXPECT_EQ(toString(rows(image)), expected) << c.name;
  }
}

// CMYK: ImageMagick reads C, M, Y as an RGB image and K as a gray one (a
// fourth channel read as alpha would be treated as transparency).
TEST(ColorspaceOracle, CMYKAgreesWithImageMagickFx) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick missing");
  TempDir tmp;
  const int w = 37, h = 23;
  std::vector<uint8_t> cmyk = randomBytes(size_t(w) * h * 4, 5);
  std::vector<uint8_t> cmy, k;
  // Splits each 4-byte pixel into three bytes for the colour file and one for the K file, in the
  // same pixel order, so that both reference images line up pixel by pixel.
  for (size_t i = 0; i < cmyk.size(); i += 4) {
    cmy.insert(cmy.end(), cmyk.begin() + i, cmyk.begin() + i + 3);
    k.push_back(cmyk[i + 3]);
  }
  writeFile(tmp.file("cmy"), cmy.data(), cmy.size());
  writeFile(tmp.file("k"), k.data(), k.size());
  std::string size = "-size " + std::to_string(w) + "x" + std::to_string(h);
  // `u` is the CMY image and `v` the K image. Each ink is added to K, limited to 255 and inverted:
  // C = 10 with K = 240 gives 255 - 250 = 5, and C = 20 with the same K reaches the limit and
  // gives 0.
  std::string expected = imageMagick(
      tmp,
      size + " -depth 8 rgb:" + tmp.file("cmy") + " " + size + " -depth 8 gray:" + tmp.file("k"),
      "-fx '(255-min(255,round(u*255)+round(v.r*255)))/255' -depth 8 rgb:-");
  Image image = makeImage(w, h, 4, 8, cmyk);
  ASSERT_TRUE(colorspaceCMYK8ToRGB8(image));
  EXPECT_EQ(image.spp, 3);
  EXPECT_EQ(toString(rows(image)), expected);
}

// Palette expansion: the reference looks each index up in a palette image.
TEST(ColorspaceOracle, PaletteExpansionAgreesWithImageMagick) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), "ImageMagick missing");
  TempDir tmp;
  const int w = 29, h = 11;
  for (int bps : {8, 4, 2}) {
    // At 8 bits the table has 200 entries, fewer than the 256 an index could name; at 4 and 2 bits
    // it is full, with 16 and 4 entries.
    const int count = bps == 8 ? 200 : 1 << bps;
    std::vector<uint8_t> palette = randomBytes(size_t(count) * 3, 7 + bps);
    std::vector<uint16_t> red(count), green(count), blue(count);
    for (int i = 0; i < count; ++i) {
      // Only the high byte counts; the low byte must be ignored.
      red[i] = uint16_t(palette[3 * i] << 8 | 0x7F);
      green[i] = uint16_t(palette[3 * i + 1] << 8 | 0x01);
      blue[i] = uint16_t(palette[3 * i + 2] << 8);
    }
    std::vector<uint8_t> indices = randomBytes(size_t(w) * h, 3);
    // Keeps every index inside the table. The reference palette image is only `count` pixels wide,
    // so a larger index would have no pixel to look up there; indices past the end are tested
    // separately in DePaletteShortcutsAndTypes.
    for (auto& i : indices)
      i = uint8_t(i % count);
    // Packed index rows, most significant bits first.
    const int rowBytes = (w * bps + 7) / 8;
    // Has to start at zero, since the loop below ORs each index into its byte. At 2 bits a row of
    // 29 pixels takes 58 bits, so 8 bytes with 6 bits unused.
    std::vector<uint8_t> packed(size_t(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The first bit of pixel x within its row. At 2 bits, pixel 5 starts at bit 10: byte 1,
        // shifted left by 8 - 2 - 2 = 4. At 8 bits the shift is 0 and the index is stored as it
        // is.
        const int bit = x * bps;
        packed[y * rowBytes + bit / 8] |= uint8_t(indices[y * w + x] << (8 - bps - bit % 8));
      }
    writeFile(tmp.file("idx"), indices.data(), indices.size());
    writeFile(tmp.file("pal"), palette.data(), palette.size());
    // The unpacked indices form the first image and the palette a second one, `count` pixels wide
    // and one high. For each pixel the formula reads the index from `u` and fetches the pixel in
    // that column of `v`.
    std::string expected =
        imageMagick(tmp,
                    "-size " + std::to_string(w) + "x" + std::to_string(h) +
                        " -depth 8 gray:" + tmp.file("idx") + " -type TrueColor -size " +
                        std::to_string(count) + "x1 -depth 8 rgb:" + tmp.file("pal"),
                    "-fx 'v.p{round(u.r*255),0}' -depth 8 rgb:-");
    Image image = makeImage(w, h, 1, bps, packed);
    ASSERT_TRUE(dePalette(image, count, red.data(), green.data(), blue.data()));
    EXPECT_EQ(image.spp, 3);
    EXPECT_EQ(image.bps, 8);
    EXPECT_EQ(toString(rows(image)), expected) << "bps " << bps;
  }
}

// The worked examples of the conversion rules, one row each.
TEST(Colorspace, ChainExamples) {
  // Each case is a single row, `width` pixels wide. In the first, 0x1B holds the 2-bit levels 0,
  // 1, 2, 3; as gray8 they are 0, 85, 170, 255, whose upper four bits are 0, 5, A, F, packed as
  // 0x05 0xAF. The weighted case gives (300 + 1180 + 330) / 100 = 18.1, cut to 18. In the bilevel
  // case 127 stays black and 128 turns white, so the bits are 0101 and the byte is 0x50.
  struct Case {
    const char* name;
    int spp, bps;
    std::vector<uint8_t> in;
    int width;
    const char* target;
    int outSpp, outBps;
    std::vector<uint8_t> out;
  } cases[] = {
      {"gray2 to gray4 through gray8", 1, 2, {0x1B}, 4, "gray4", 1, 4, {0x05, 0xAF}},
      {"gray1 to rgb8", 1, 1, {0x80}, 2, "rgb8", 3, 8, {255, 255, 255, 0, 0, 0}},
      {"rgb8 weights 30/59/11", 3, 8, {10, 20, 30}, 1, "gray", 1, 8, {18}},
      {"rgb8 to rgba8", 3, 8, {1, 2, 3}, 1, "rgba", 4, 8, {1, 2, 3, 255}},
      {"gray8 to rgba8", 1, 8, {77}, 1, "RGBA8", 4, 8, {77, 77, 77, 255}},
      {"names are lower-cased", 1, 8, {9}, 1, "RGB", 3, 8, {9, 9, 9}},
      {"gray8 to gray1 at 127", 1, 8, {127, 128, 0, 255}, 4, "bilevel", 1, 1, {0x50}},
      {"gray8 to gray2", 1, 8, {0, 64, 128, 255}, 4, "gray2", 1, 2, {0x1B}},
      {"gray1 to gray2", 1, 1, {0xA0}, 3, "gray2", 1, 2, {0xCC}},
      {"gray1 to gray4", 1, 1, {0x40}, 2, "gray4", 1, 4, {0x0F}},
      {"own type changes nothing", 1, 8, {5, 6}, 2, "gray", 1, 8, {5, 6}},
  };
  for (const auto& c : cases) {
    Image image = makeImage(c.width, 1, c.spp, c.bps, c.in);
    EXPECT_TRUE(colorspaceByName(image, c.target, 127)) << c.name;
    EXPECT_EQ(image.spp, c.outSpp) << c.name;
    EXPECT_EQ(image.bps, c.outBps) << c.name;
    EXPECT_EQ(rows(image), c.out) << c.name;
  }
}

// Levels read from a part of a row are those of the converted image, in
// every layout, padded rows included; spans outside the image are refused.
TEST(Colorspace, Gray8LevelsAreThoseOfTheConversion) {
  const struct {
    int spp, bps;
  } layouts[] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};
  const int w = 29, h = 5;
  for (const auto& l : layouts) {
    SCOPED_TRACE("spp " + std::to_string(l.spp) + " bps " + std::to_string(l.bps));
    // Bytes of a row without padding, rounded up: 29 pixels of 1 bit need 4, of rgb8 87. The image
    // below gets 3 more per row, so code that steps by the natural size instead of the stride
    // reads wrong levels from the second row on.
    const unsigned natural = unsigned((w * l.spp * l.bps + 7) / 8);
    Image image = makeRandomImage(w, h, l.spp, l.bps, 11, natural + 3);
    // The conversion works on a copy because `gray8Levels` must still find the source layout in
    // `image`.
    Image converted = image;
    ASSERT_TRUE(colorspaceByName(converted, "gray8", 127));
    std::vector<uint8_t> levels(w, 0);
    for (int y = 0; y < h; ++y) {
      ASSERT_TRUE(gray8Levels(image, y, 0, w, levels.data()));
      EXPECT_EQ(0, std::memcmp(levels.data(), converted.pixelData() + y * converted.stride(), w));
      // A span starting inside a byte: at 1 bit, pixel 7 is the last bit of byte 0 and pixels 8 to
      // 15 fill byte 1. At 2 bits the span starts at bit 14.
      ASSERT_TRUE(gray8Levels(image, y, 7, 9, levels.data()));
      EXPECT_EQ(0,
                std::memcmp(levels.data(), converted.pixelData() + y * converted.stride() + 7, 9));
    }
    // Rows run from 0 to h - 1, so h is the first one refused.
    EXPECT_FALSE(gray8Levels(image, h, 0, 1, levels.data()));
    EXPECT_FALSE(gray8Levels(image, 0, -1, 2, levels.data()));
    // Starts inside the row but ends past it: 27 + 3 = 30 with only 29 pixels.
    EXPECT_FALSE(gray8Levels(image, 0, w - 2, 3, levels.data()));
    // An empty span may start right at the end of the row, since start plus count is still no more
    // than the width.
    EXPECT_TRUE(gray8Levels(image, 0, w, 0, levels.data()));
  }
  // In a default-constructed image even an empty span at row 0 is refused.
  Image empty;
  uint8_t level = 0;
  EXPECT_FALSE(gray8Levels(empty, 0, 0, 0, &level));
}

TEST(Colorspace, SixteenBitSteps) {
  Image g8 = makeImage(2, 1, 1, 8, {255, 1});
  ASSERT_TRUE(colorspaceByName(g8, "gray16", 127));
  // Widening multiplies by 257, which repeats the byte in both halves: 255 becomes 0xFFFF and 1
  // becomes 0x0101 = 257. The second argument of `word` is a byte offset, so 2 is the second
  // sample.
  EXPECT_EQ(word(g8, 0), 65535);
  EXPECT_EQ(word(g8, 2), 257);

  Image g16 = makeImage(1, 1, 1, 16, words({0x1234}));
  ASSERT_TRUE(colorspaceByName(g16, "gray", 127));
  EXPECT_EQ(rows(g16), std::vector<uint8_t>{0x12});

  // rgb16 to gray1: high bytes, then 30/59/11, then > 127.
  Image rgb16 = makeImage(2, 1, 3, 16, words({0x80FF, 0x80FF, 0x80FF, 0x7FFF, 0x7FFF, 0x7FFF}));
  // 0x80FF is cut to 128, which exceeds 127 and gives white; 0x7FFF is cut to 127 and gives black,
  // so the row is the bits 10. Rounding to the nearest multiple of 256 would lift the second pixel
  // to 128 and turn it white as well.
  ASSERT_TRUE(colorspaceByName(rgb16, "bw", 127));
  EXPECT_EQ(rows(rgb16), std::vector<uint8_t>{0x80});
}

// Chains that need a reduction first: 16-bit gray to colour, and RGBA to
// 16 bits.
TEST(Colorspace, ChainsThroughEightBits) {
  // The expected values show what the detour costs. Gray 0x12FF loses its low byte on the way down
  // and returns as 0x1212, not 0x12FF. From RGBA the alpha is dropped without being applied: 200,
  // 200, 200 with alpha 0 still ends up white.
  struct Case {
    const char* name;
    int spp, bps;
    std::vector<uint8_t> in;
    const char* target;
    int outSpp, outBps;
    std::vector<uint8_t> out;
  } cases[] = {
      {"gray16 to rgb8", 1, 16, words({0x1234}), "rgb8", 3, 8, {0x12, 0x12, 0x12}},
      {"gray16 to rgba8", 1, 16, words({0xAB00}), "rgba8", 4, 8, {0xAB, 0xAB, 0xAB, 255}},
      {"gray16 to rgb16", 1, 16, words({0x12FF}), "rgb16", 3, 16, words({0x1212, 0x1212, 0x1212})},
      {"rgba8 to rgb16", 4, 8, {10, 20, 30, 40}, "rgb16", 3, 16, words({2570, 5140, 7710})},
      {"rgba8 to gray16", 4, 8, {10, 20, 30, 40}, "gray16", 1, 16, words({18 * 257})},
      {"rgba8 to gray1", 4, 8, {200, 200, 200, 0}, "bw", 1, 1, {0x80}},
  };
  for (const auto& c : cases) {
    Image image = makeImage(1, 1, c.spp, c.bps, c.in);
    // An incomplete conversion reports itself on stderr, so an empty capture shows that the chain
    // reached its target. GoogleTest allows one stderr capture at a time; each must be fetched
    // before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(colorspaceByName(image, c.target, 127)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(image.spp, c.outSpp) << c.name;
    EXPECT_EQ(image.bps, c.outBps) << c.name;
    EXPECT_EQ(rows(image), c.out) << c.name;
  }
}

// Every layout converts to every other; black and white survive all of them.
TEST(Colorspace, EveryPairOfLayoutsKeepsBlackAndWhite) {
  const char* layouts[] = {"gray1", "gray2", "gray4", "gray8", "gray16", "rgb8", "rgba8", "rgb16"};
  // Eleven pixels end inside a byte in the packed layouts: 11, 22 and 44 bits for gray1, gray2 and
  // gray4. Only 0 and 255 are used because levels in between would not survive the reduction to
  // fewer bits.
  const std::vector<uint8_t> pattern = {0, 255, 255, 0, 0, 0, 255, 0, 255, 255, 0};  // 11 x 1
  for (const char* from : layouts)
    for (const char* to : layouts) {
      // Each pair takes the path gray8, `from`, `to`, gray8. The first and last steps are
      // asserted, as the pattern can be built and compared only in gray8.
      Image image = makeImage(11, 1, 1, 8, pattern);
      ASSERT_TRUE(colorspaceByName(image, from, 127));
      testing::internal::CaptureStderr();
      EXPECT_TRUE(colorspaceByName(image, to, 127)) << from << " -> " << to;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << from << " -> " << to;
      // Ties the names together: what `colorspaceName` returns for a layout is the very name that
      // `colorspaceByName` accepts for it.
      EXPECT_STREQ(colorspaceName(image), to) << from << " -> " << to;
      ASSERT_TRUE(colorspaceByName(image, "gray8", 127));
      EXPECT_EQ(rows(image), pattern) << from << " -> " << to;
    }
}

TEST(Colorspace, StrideIsRecomputed) {
  // 5 rgb8 pixels in rows of 16 bytes (one padding byte) to rgba8: stride
  // 4 * 16 / 3 = 21, every pixel converted.
  std::vector<uint8_t> in(32, 0xEE);
  // Writes only the 15 sample bytes of each row. Byte 15 of each row keeps 0xEE, so a padding byte
  // taken for a sample shows up as a wrong value.
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 15; ++i)
      in[y * 16 + i] = uint8_t(y * 100 + i);
  Image image = makeImage(5, 2, 3, 8, in, 16);
  ASSERT_TRUE(colorspaceByName(image, "rgba8", 127));
  // The stride is scaled from the old one, not taken from the width: 5 rgba8 pixels need only 20
  // bytes, so a padding byte remains at the end of each row.
  EXPECT_EQ(image.stride(), 21u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(image.pixelData()[y * 21 + x * 4 + c], c == 3 ? 255 : y * 100 + x * 3 + c);

  // Reducing steps write natural rows.
  Image gray = makeImage(5, 2, 3, 8, in, 16);
  ASSERT_TRUE(colorspaceByName(gray, "gray8", 127));
  EXPECT_EQ(gray.stride(), 5u);
  // With rows of 5 bytes, offset 5 is the first pixel of the second row. Its samples are 100, 101
  // and 102, giving 10081 / 100 = 100.
  EXPECT_EQ(gray.pixelData()[5], (30 * 100 + 59 * 101 + 11 * 102) / 100);
}

TEST(Colorspace, RefusalsLeaveTheImageUntouched) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  // Targets and sources without a colour type.
  struct Case {
    int spp, bps;
    int targetSpp, targetBps;
  } cases[] = {
      {3, 8, 2, 8}, {3, 8, 4, 16}, {3, 8, 1, 12}, {3, 8, 3, 4}, {2, 8, 3, 8}, {1, 32, 1, 8},
  };
  // The first four cases ask an rgb8 image for a layout that does not exist; the last two start
  // from one. Both kinds must be refused before any step has run, hence the checks on layout,
  // bytes and the `modified` flag.
  for (const auto& c : cases) {
    Image image = makeImage(2, 1, c.spp, c.bps, bytes);
    const std::vector<uint8_t> before = rows(image);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(colorspaceConvert(image, c.targetSpp, c.targetBps, 127));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Incomplete colorspace conversion"),
              std::string::npos);
    EXPECT_EQ(image.spp, c.spp);
    EXPECT_EQ(image.bps, c.bps);
    EXPECT_EQ(rows(image), before);
    EXPECT_FALSE(image.modified);
  }

  Image image = makeImage(2, 1, 3, 8, bytes);
  testing::internal::CaptureStderr();
  // An unknown name is refused with a message of its own, different from the one
  // `colorspaceConvert` prints for a layout it cannot reach.
  EXPECT_FALSE(colorspaceByName(image, "cmyk", 127));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Requested colorspace conversion not yet implemented.\n");
  EXPECT_EQ(image.spp, 3);
}

// Converting an image that has dimensions but no pixels succeeds by changing `spp` and `bps`
// alone; no buffer may appear as a side effect.
TEST(Colorspace, WithoutPixelsOnlyRelabels) {
  Image image;
  image.width = 4;
  image.height = 4;
  image.spp = 3;
  image.bps = 8;
  EXPECT_TRUE(colorspaceByName(image, "gray16", 127));
  EXPECT_EQ(image.spp, 1);
  EXPECT_EQ(image.bps, 16);
  EXPECT_FALSE(image.hasPixelData());
}

TEST(Colorspace, RGB8ToGray8ChecksItsInput) {
  const std::vector<uint8_t> rgb = {255, 255, 255, 0, 0, 0};
  // The divisor is the sum of the weights, not 100: with 28/59/11 white gives 255 * 98 / 98 = 255,
  // where dividing by 100 would give 249. Sums of zero or less are refused, and so is a pixel size
  // that does not fit the image. Three times INT_MAX is 6442450941, so the sum needs more than 32
  // bits. `out` is read only when `ok` is true.
  struct Case {
    const char* name;
    int spp;
    int bytesPerPixel, wr, wg, wb;
    bool ok;
    std::vector<uint8_t> out;
  } cases[] = {
      {"weights 28/59/11", 3, 3, 28, 59, 11, true, {255, 0}},
      {"weights summing to 0", 3, 3, 1, -1, 0, false, {}},
      {"negative sum", 3, 3, -5, 1, 1, false, {}},
      {"sum beyond 32 bits", 3, 3, INT_MAX, INT_MAX, INT_MAX, true, {255, 0}},
      {"negative weight clamps", 3, 3, 3, -1, -1, true, {255, 0}},
      {"4 bytes on rgb8", 3, 4, 30, 59, 11, false, {}},
      {"5 bytes", 3, 5, 30, 59, 11, false, {}},
      {"gray8 image", 1, 3, 30, 59, 11, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> in = c.spp == 3 ? rgb : std::vector<uint8_t>{1, 2};
    Image image = makeImage(2, 1, c.spp, 8, in);
    EXPECT_EQ(colorspaceRGB8ToGray8(image, c.bytesPerPixel, c.wr, c.wg, c.wb), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(image.spp, 1) << c.name;
      EXPECT_EQ(rows(image), c.out) << c.name;
    } else {
      EXPECT_EQ(image.spp, c.spp) << c.name;
      EXPECT_EQ(rows(image), in) << c.name;
    }
  }
  // Large weights that do not overflow the intermediate sums.
  Image image = makeImage(1, 1, 3, 8, {10, 20, 30});
  // The usual weights times 10000: 18100000 / 1000000 is again cut to 18.
  ASSERT_TRUE(colorspaceRGB8ToGray8(image, 3, 300000, 590000, 110000));
  EXPECT_EQ(rows(image), std::vector<uint8_t>{18});
  // Every weight triple through the fast path agrees with plain division.
  for (int s = 1; s < 2000; s += 37) {
    Image im = makeImage(256, 1, 3, 8, {});
    for (int x = 0; x < 256; ++x) {
      im.pixelData()[3 * x] = uint8_t(x);
      im.pixelData()[3 * x + 1] = uint8_t(255 - x);
      im.pixelData()[3 * x + 2] = uint8_t(x * 7);
    }
    ASSERT_TRUE(colorspaceRGB8ToGray8(im, 3, s, 2 * s + 1, s / 3));
    const int sum = s + 2 * s + 1 + s / 3;
    // The conversion has overwritten the pixels with one byte each, so the expected value is
    // worked out from x again. The cast repeats the wrap of the blue sample: x = 40 gives 280,
    // stored as 24.
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(im.pixelData()[x],
                (s * x + (2 * s + 1) * (255 - x) + (s / 3) * uint8_t(x * 7)) / sum)
          << s << " " << x;
  }
}

// Weights whose sums fit 16 bits take a path of their own (vector code
// where the processor has it): every sum up to 257 on rows long enough for
// its vector steps and their tail, the first row converted onto itself.
TEST(Colorspace, RGB8ToGray8SmallWeightsEqualDivision) {
  const int width = 301, height = 3;
  // 257 is the largest sum that fits: 257 * 255 = 65535, the highest 16-bit value.
  for (int sum = 1; sum <= 257; ++sum) {
    // Green takes the remainder, so the three always add up to `sum`. A sum of 1 gives 0, 1, 0 and
    // a sum of 257 gives 85, 108, 64.
    const int wr = sum / 3, wb = sum / 4, wg = sum - wr - wb;
    Image image = makeImage(width, height, 3, 8, {});
    std::vector<uint8_t> original(size_t(width) * height * 3);
    // Every fifth pixel is white in all three samples, which drives the weighted sum to its
    // maximum of 255 * sum and must come back as exactly 255. The other samples vary with position
    // and sum.
    for (size_t i = 0; i < original.size(); ++i)
      original[i] = (i / 3) % 5 == 0 ? 255 : uint8_t(i * 131 + sum);
    // `original` stays behind for the comparison, since the conversion overwrites the image.
    // Copying it in one block relies on rows of 903 bytes without padding, and indexing the result
    // by p on rows of 301.
    std::memcpy(image.pixelData(), original.data(), original.size());
    ASSERT_TRUE(colorspaceRGB8ToGray8(image, 3, wr, wg, wb));
    for (int p = 0; p < width * height; ++p) {
      const uint8_t* rgb = &original[size_t(p) * 3];
      ASSERT_EQ(image.pixelData()[p], (wr * rgb[0] + wg * rgb[1] + wb * rgb[2]) / sum)
          << "sum " << sum << " pixel " << p;
    }
  }
}

TEST(Colorspace, CMYKNeedsFourSamples) {
  Image cmyk = makeImage(1, 1, 4, 8, {10, 20, 30, 240});
  ASSERT_TRUE(colorspaceCMYK8ToRGB8(cmyk));
  // 10 + 240 = 250 leaves 5; 20 + 240 and 30 + 240 exceed 255 and are limited, which leaves 0
  // instead of a wrapped value.
  EXPECT_EQ(rows(cmyk), (std::vector<uint8_t>{5, 0, 0}));
  Image rgb = makeImage(1, 1, 3, 8, {1, 2, 3});
  EXPECT_FALSE(colorspaceCMYK8ToRGB8(rgb));
  EXPECT_EQ(rows(rgb), (std::vector<uint8_t>{1, 2, 3}));
  Image gray = makeImage(3, 1, 1, 8, {1, 2, 3});
  EXPECT_FALSE(colorspaceCMYK8ToRGB8(gray));
}

TEST(Colorspace, StepsIgnoreOtherLayouts) {
  // A 1-bit image is not read as bytes of gray by the gray8 steps.
  Image bits = makeImage(20, 1, 1, 1, {0xF0, 0x0F, 0xA0});
  // The 20 pixels occupy 3 bytes. A step that took them for gray8 would walk 20 bytes and run past
  // the row, so each one has to check the bit depth first.
  colorspaceGray8ToGray1(bits, 127);
  colorspaceGray8Threshold(bits, 127);
  colorspaceGray8DenoiseNeighbours(bits, true);
  EXPECT_EQ(bits.bps, 1);
  EXPECT_EQ(rows(bits), (std::vector<uint8_t>{0xF0, 0x0F, 0xA0}));
}

TEST(Colorspace, ARGBAndThreshold) {
  Image argb = makeImage(2, 1, 4, 8, {9, 1, 2, 3, 9, 4, 5, 6});
  // Alpha comes first in this order, so the 9 of each pixel goes and the three bytes after it move
  // forward.
  colorspaceARGB8ToRGB8(argb);
  EXPECT_EQ(rows(argb), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

  Image gray = makeImage(3, 2, 1, 8, {0, 127, 128, 0xEE, 200, 5, 255, 0xEE}, 4);
  // The threshold itself counts as black: 127 becomes 0 and 128 becomes 255. The 0xEE in the
  // fourth byte of each row would turn into 255 if the loop ran over the stride instead of the
  // width.
  colorspaceGray8Threshold(gray, 127);
  EXPECT_EQ(rows(gray), (std::vector<uint8_t>{0, 0, 255, 255, 0, 255}));
  EXPECT_EQ(gray.pixelData()[3], 0xEE);  // padding untouched
  EXPECT_EQ(gray.stride(), 4u);
}

TEST(Colorspace, DePaletteShortcutsAndTypes) {
  const uint16_t black = 0, white = 0xFFFF;
  {
    const uint16_t r[] = {white, black}, g[] = {white, black}, b[] = {white, black};
    Image image = makeImage(8, 1, 1, 1, {0x0F});
    // Index 0 means white here, the reverse of plain gray1, so the image stays at 1 bit and its
    // bits are inverted: 0x0F becomes 0xF0.
    ASSERT_TRUE(dePalette(image, 2, r, g, b));
    EXPECT_EQ(image.bps, 1);
    EXPECT_EQ(rows(image), std::vector<uint8_t>{0xF0});
  }
  {
    const uint16_t r[] = {black, 0xFF00}, g[] = {black, 0xFF00}, b[] = {black, 0xFF00};
    Image image = makeImage(8, 1, 1, 1, {0x0F});
    // 0xFF00 counts as white because only the high byte is looked at. The palette then says the
    // same as plain gray1, so nothing is written and `modified` stays false.
    ASSERT_TRUE(dePalette(image, 2, r, g, b));
    EXPECT_FALSE(image.modified);
    EXPECT_EQ(rows(image), std::vector<uint8_t>{0x0F});
  }
  {
    // The 16-entry ramp on a 4-bit image is kept; change one entry and the
    // image becomes gray8.
    uint16_t ramp[16];
    for (int i = 0; i < 16; ++i)
      ramp[i] = uint16_t(i * 17 << 8);
    // Holds the indices 3 and 15. On the ramp, entry i has the level i * 17, which is what a gray4
    // sample of that value already means, so the first call has nothing to convert.
    Image image = makeImage(2, 1, 1, 4, {0x3F});
    ASSERT_TRUE(dePalette(image, 16, ramp, ramp, ramp));
    EXPECT_EQ(image.bps, 4);
    ramp[15] = uint16_t(250 << 8);
    // Works on the same, still unconverted indices: 3 gives 3 * 17 = 51 and 15 the altered level
    // 250, which no gray4 sample can express.
    ASSERT_TRUE(dePalette(image, 16, ramp, ramp, ramp));
    EXPECT_EQ(image.bps, 8);
    EXPECT_EQ(image.spp, 1);
    EXPECT_EQ(rows(image), (std::vector<uint8_t>{51, 250}));
  }
  {
    // An 8-bit image with a black/white palette ends as gray1.
    const uint16_t r[] = {black, white}, g[] = {black, white}, b[] = {black, white};
    Image image = makeImage(3, 1, 1, 8, {1, 0, 1});
    // The indices 1, 0, 1 become the bits 101, so the three pixels pack into the single byte 0xA0.
    ASSERT_TRUE(dePalette(image, 2, r, g, b));
    EXPECT_EQ(image.bps, 1);
    EXPECT_EQ(rows(image), std::vector<uint8_t>{0xA0});
  }
  {
    // Alpha table: rgba8 with the high byte of each entry's alpha. Indices
    // beyond the table give opaque black.
    const uint16_t r[] = {0x1000, 0x2000}, g[] = {0x3000, 0x4000}, b[] = {0x5000, 0x6000},
                   a[] = {0x7000, 0x80FF};
    Image image = makeImage(3, 1, 1, 8, {1, 0, 9});
    ASSERT_TRUE(dePalette(image, 2, r, g, b, a));
    EXPECT_EQ(image.spp, 4);
    EXPECT_EQ(rows(image),
              (std::vector<uint8_t>{0x20, 0x40, 0x60, 0x80, 0x10, 0x30, 0x50, 0x70, 0, 0, 0, 255}));
  }
  {
    // 16-bit indices, some beyond a 3-entry colour table.
    const uint16_t r[] = {0x0100, 0x0200, 0x0300}, g[] = {0x0400, 0x0500, 0x0600},
                   b[] = {0x0700, 0x0800, 0x0900};
    // Index 60000 lies far beyond the 3 entries and must give black instead of a read past the
    // tables.
    Image image = makeImage(3, 1, 1, 16, words({2, 60000, 0}));
    ASSERT_TRUE(dePalette(image, 3, r, g, b));
    EXPECT_EQ(rows(image), (std::vector<uint8_t>{3, 6, 9, 0, 0, 0, 1, 4, 7}));
  }
  {
    const uint16_t r[] = {1}, g[] = {1}, b[] = {1};
    Image rgb = makeImage(1, 1, 3, 8, {1, 2, 3});
    // Three refusals: an image that has three samples per pixel and so holds no indices, an empty
    // table, and a missing colour table.
    EXPECT_FALSE(dePalette(rgb, 1, r, g, b));
    Image gray = makeImage(1, 1, 1, 8, {0});
    EXPECT_FALSE(dePalette(gray, 0, r, g, b));
    EXPECT_FALSE(dePalette(gray, 1, nullptr, g, b));
  }
}

TEST(Colorspace, DePaletteFromBytes) {
  // Two 3-byte entries, black and white, on a 1-bit image: stays bilevel.
  Image bits = makeImage(8, 1, 1, 1, {0x0F});
  // The length is passed explicitly because the palette starts with zero bytes, where a plain C
  // string would end.
  ASSERT_TRUE(dePaletteFromBytes(bits, 2, std::string("\0\0\0\xFF\xFF\xFF", 6), 3));
  EXPECT_EQ(bits.bps, 1);
  EXPECT_EQ(rows(bits), std::vector<uint8_t>{0x0F});

  // Bytes fill both halves: 200 stays 200; 2-byte entries repeat red as blue.
  Image rg = makeImage(2, 1, 1, 8, {1, 0});
  // Entry 0 is 200, 16 and entry 1 is 5, 6. The image names entry 1 first, hence 5, 6, 5 before
  // 200, 16, 200.
  ASSERT_TRUE(dePaletteFromBytes(rg, 2, std::string("\xC8\x10\x05\x06", 4), 2));
  EXPECT_EQ(rows(rg), (std::vector<uint8_t>{5, 6, 5, 200, 16, 200}));

  // 4-byte entries carry alpha; 1-byte entries are gray.
  Image rgba = makeImage(1, 1, 1, 8, {0});
  ASSERT_TRUE(dePaletteFromBytes(rgba, 1, "abcd", 4));
  EXPECT_EQ(rows(rgba), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  Image gray = makeImage(2, 1, 1, 8, {1, 0});
  ASSERT_TRUE(dePaletteFromBytes(gray, 2, std::string("\x07\x09", 2), 1));
  EXPECT_EQ(gray.spp, 1);
  EXPECT_EQ(rows(gray), (std::vector<uint8_t>{9, 7}));

  // A palette string shorter than count x bytes per entry is refused.
  Image shortPalette = makeImage(2, 1, 1, 8, {1, 0});
  // Three entries of 3 bytes need 9, and the string has 8.
  EXPECT_FALSE(dePaletteFromBytes(shortPalette, 3, "abcdefgh", 3));
  // The product has to be formed in more than 32 bits: 0x7FFFFFFF squared leaves 1 in the low 32
  // bits, which would pass as short enough for a 3-byte string.
  EXPECT_FALSE(dePaletteFromBytes(shortPalette, 0x7FFFFFFF, "abc", 0x7FFFFFFF));
  EXPECT_FALSE(dePaletteFromBytes(shortPalette, 1, "abc", 0));
  EXPECT_EQ(shortPalette.bps, 8);
  EXPECT_EQ(rows(shortPalette), (std::vector<uint8_t>{1, 0}));
}

TEST(Colorspace, DeIEEE) {
  const float f[] = {-3.5f, 12.9f, 300.0f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<uint8_t> bytes(sizeof f);
  std::memcpy(bytes.data(), f, sizeof f);
  Image single = makeImage(4, 1, 1, 32, bytes);
  // Values are cut towards zero and limited to 0 to 255: 12.9 gives 12, -3.5 gives 0 and 300 gives
  // 255. NaN, which fails every ordered comparison, has to end as 0.
  colorspace_de_ieee(single);
  EXPECT_EQ(single.bps, 8);
  EXPECT_EQ(rows(single), (std::vector<uint8_t>{0, 12, 255, 0}));

  const double d[] = {255.9, -0.1, 1e300, 7.0, 8.5, 0.0};  // 2 x 1 rgb
  bytes.assign(sizeof d, 0);
  std::memcpy(bytes.data(), d, sizeof d);
  Image dbl = makeImage(2, 1, 3, 64, bytes);
  // 1e300 is far outside any integer type, and converting it directly would be undefined in C++,
  // so the limit has to apply while the value is still floating point.
  colorspace_de_ieee(dbl);
  EXPECT_EQ(rows(dbl), (std::vector<uint8_t>{255, 0, 255, 7, 8, 0}));

  Image other = makeImage(1, 1, 1, 8, {9});
  testing::internal::CaptureStderr();
  // An image that already has 8 bits is reported on stderr and left as it is.
  colorspace_de_ieee(other);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "colorspace_de_ieee: unsupported bps: 8\n");
  EXPECT_EQ(rows(other), std::vector<uint8_t>{9});
}

TEST(Colorspace, DenoiseNeighbours) {
  {
    // Four neighbours: a lone white pixel goes black; a white corner whose
    // two neighbours are white stays; a black pixel in white goes white.
    Image image = makeImage(3, 3, 1, 8, {255, 255, 0, 255, 0, 0, 0, 0, 255});
    // Pixels at the border count only the neighbours they have. The white pixel in the middle of
    // the top row has one white neighbour out of three and stays white, while the corner at the
    // bottom right has none and goes black.
    colorspaceGray8DenoiseNeighbours(image, false);
    EXPECT_EQ(rows(image), (std::vector<uint8_t>{255, 255, 0, 255, 0, 0, 0, 0, 0}));
    Image speck = makeImage(3, 3, 1, 8, {255, 255, 255, 255, 0, 255, 255, 255, 255});
    colorspaceGray8DenoiseNeighbours(speck, false);
    EXPECT_EQ(rows(speck), std::vector<uint8_t>(9, 255));
  }
  {
    // Eight neighbours: sums of 255, 7 x 255 and 510 around the centre.
    struct Case {
      std::vector<uint8_t> in;
      uint8_t centre;
    } cases[] = {
        {{255, 0, 0, 0, 100, 0, 0, 0, 0}, 0},
        {{255, 255, 255, 255, 100, 255, 255, 255, 0}, 255},
        {{255, 255, 0, 0, 100, 0, 0, 0, 0}, 100},
    };
    for (const auto& c : cases) {
      Image image = makeImage(3, 3, 1, 8, c.in);
      colorspaceGray8DenoiseNeighbours(image, true);
      // Offset 4 is the centre of the 3 x 3 image, the only pixel with all eight neighbours.
      EXPECT_EQ(image.pixelData()[4], c.centre);
    }
  }
}

}  // namespace

}  // namespace lumbo
