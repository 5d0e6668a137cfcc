// copy, borderFill, appendHorizontal and quadWarp: numpy as the reference for
// the moves, plus the clipping, conversion and clamping rules.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include <memory>

#include "analysis/ImageCopy.hh"
#include "image/Colorspace.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

// The static runs the probe once per process. Error output is merged in, so a failed import leaves
// text behind and counts as no numpy.
bool haveNumpy() {
  static const bool ok =
      haveTool(kPython) && capture(std::string(kPython) + " -c 'import numpy' 2>&1").empty();
  return ok;
}

// Height comes first, then width and samples, the axis order of a numpy image array.
std::string shapeOf(const Image& image) {
  return std::to_string(image.height) + "," + std::to_string(image.width) + "," +
         std::to_string(image.spp);
}

// Depths below 8 bits would also be called uint8, so packed images must not go to the oracle; they
// are tested against their gray8 form instead.
const char* dtypeOf(const Image& image) {
  return image.bps == 16 ? "uint16" : "uint8";
}

// Rows are compared one at a time because the image's stride may be longer than its pixel data,
// while the raw file has no padding. The raw data must hold a full image from offset on.
bool sameAsRaw(const Image& image, const std::string& raw, size_t offset) {
  const size_t rowBytes = image.naturalStride();
  for (int y = 0; y < image.height; ++y)
    if (std::memcmp(image.pixelData() + size_t(y) * image.stride(),
                    raw.data() + offset + y * rowBytes, rowBytes) != 0)
      return false;
  return true;
}

// The rectangle w x h goes from (sx, sy) in the source to (x, y) in the target. With same set the
// target is its own source, so the two areas may overlap.
struct CopyCase {
  bool same;
  int x, y, w, h, sx, sy;
};

// Against a 27x21 target and a 31x23 source these reach past each edge, start at negative
// positions on either side, or have no width. With 2147483647, sums such as x + w no longer fit an
// int, so clipping must not form them that way. The overlapping moves by one pixel go both
// down-right and up-left, since a fixed row or pixel order would read overwritten data in one of
// the two.
const CopyCase kCopyCases[] = {
    {false, 0, 0, 10, 8, 0, 0},    {false, 5, 3, 12, 9, 2, 1},
    {false, -5, 2, 12, 9, 3, 4},   {false, 4, -3, 10, 10, 0, 0},
    {false, 2, 2, 30, 30, -4, -6}, {false, 20, 15, 50, 50, 0, 0},
    {false, 0, 0, 40, 40, 25, 19}, {false, 3, 3, 0, 5, 0, 0},
    {false, 100, 0, 5, 5, 0, 0},   {false, -2147483647, -5, 2147483647, 40, 2147483647, 3},
    {true, 1, 1, 20, 15, 0, 0},    {true, 0, 0, 20, 15, 1, 1},
    {true, 3, 0, 20, 15, 0, 0},    {true, 0, 0, 20, 15, 3, 0},
    {true, 0, 2, 25, 10, 4, 0},    {true, 4, 0, 25, 10, 0, 2},
    {true, -3, -2, 30, 30, 2, 1},  {true, 5, 5, 2147483647, 2147483647, 0, 0},
};

}  // namespace

TEST(ImageCopy, CopyEqualsNumpySlicing) {
  LUMBO_REQUIRE_ORACLE(haveNumpy(), "numpy not available");
  for (auto layout : {std::pair<int, int>{1, 8}, {3, 8}, {1, 16}, {4, 8}}) {
    SCOPED_TRACE(std::to_string(layout.first) + "x" + std::to_string(layout.second));
    const Image source = makeRandomImage(31, 23, layout.first, layout.second, 1);
    const Image target = makeRandomImage(27, 21, layout.first, layout.second, 2);
    const std::string src = scratchFile("copy-src.raw"), dst = scratchFile("copy-dst.raw"),
                      cases = scratchFile("copy-cases.txt"), out = scratchFile("copy-out.raw");
    writeRaw(source, src);
    writeRaw(target, dst);
    {
      // The inner block closes the list, and so flushes it, before Python opens it.
      std::ofstream list(cases);
      for (const CopyCase& c : kCopyCases)
        list << c.same << " " << c.x << " " << c.y << " " << c.w << " " << c.h << " " << c.sx << " "
             << c.sy << "\n";
    }
    int status = 0;
    const std::string log = capture(std::string(kPython) + " " + ANALYSIS_ORACLE + " copy " + src +
                                        " " + dst + " " + shapeOf(source) + " " + shapeOf(target) +
                                        " " + dtypeOf(source) + " " + cases + " " + out + " 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << log;
    const std::string expected = readFile(out);
    size_t offset = 0;
    // The oracle writes one whole target image per case in list order, so this loop must follow
    // the same order and advance the offset by a full image even when nothing was copied.
    for (const CopyCase& c : kCopyCases) {
      SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) +
                   "x" + std::to_string(c.h) + " from " + std::to_string(c.sx) + "," +
                   std::to_string(c.sy) + (c.same ? " same image" : ""));
      // Each case starts from the untouched target. Passing result as its own source makes the
      // same-image cases truly alias.
      Image result = target;
      Image from = source;
      copy(result, c.x, c.y, c.w, c.h, c.same ? result : from, c.sx, c.sy);
      EXPECT_TRUE(sameAsRaw(result, expected, offset));
      offset += size_t(target.naturalStride()) * target.height;
    }
  }
}

TEST(ImageCopy, PackedGrayCopiesLikeItsEightBitForm) {
  for (int bps : {1, 2, 4}) {
    SCOPED_TRACE(bps);
    for (const CopyCase& c : kCopyCases) {
      Image packed = makeRandomImage(29, 21, 1, bps, 3);
      Image packedSource = makeRandomImage(31, 23, 1, bps, 4);
      // The gray8 copies are taken before the move, so copying then widening must match widening
      // then copying. At 1 bit a start such as x = 5 falls inside a byte, where neighbouring
      // pixels must survive.
      Image wide = packed, wideSource = packedSource;
      colorspaceByName(wide, "gray8");
      colorspaceByName(wideSource, "gray8");
      copy(packed, c.x, c.y, c.w, c.h, c.same ? packed : packedSource, c.sx, c.sy);
      copy(wide, c.x, c.y, c.w, c.h, c.same ? wide : wideSource, c.sx, c.sy);
      colorspaceByName(packed, "gray8");
      EXPECT_TRUE(samePixels(packed, wide));
    }
  }
}

TEST(ImageCopy, TargetTakesTheSourceColourTypeOnlyWhenSomethingIsCopied) {
  Image rgb = makeRandomImage(10, 10, 3, 8, 5);
  Image gray = makeRandomImage(10, 10, 1, 8, 6);
  // The target is only 10 pixels wide and high, so nothing of a rectangle at 20, 20 remains and
  // the type must stay gray.
  copy(gray, 20, 20, 5, 5, rgb, 0, 0);  // clipped to nothing
  EXPECT_EQ(gray.spp, 1);
  EXPECT_FALSE(gray.modified && gray.spp != 1);
  copy(gray, 2, 2, 5, 5, rgb, 1, 1);
  EXPECT_EQ(gray.spp, 3);
  EXPECT_EQ(gray.bps, 8);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(sampleAt(gray, 2, 2, c), sampleAt(rgb, 1, 1, c));

  // A source without a colour type is not copied at all.
  Image odd = makeRandomImage(10, 10, 2, 8, 7);
  Image target = makeRandomImage(10, 10, 1, 8, 8);
  const Image before = target;
  copy(target, 0, 0, 5, 5, odd, 0, 0);
  // The rejected source must leave both the pixels and the type of the target alone.
  EXPECT_TRUE(samePixels(target, before));
}

TEST(ImageCopy, BorderFillEqualsNumpyReflectPadding) {
  LUMBO_REQUIRE_ORACLE(haveNumpy(), "numpy not available");
  struct Case {
    int spp, bps, width, height, w, h, a, b;  // requested borders, then the ones used
  };
  // The used borders equal the requested ones except in the last case, where -3 counts as 0.
  const Case cases[] = {
      {1, 8, 30, 20, 1, 1, 1, 1},  {1, 8, 30, 20, 5, 3, 5, 3}, {3, 8, 25, 31, 7, 2, 7, 2},
      {1, 16, 20, 18, 4, 5, 4, 5}, {4, 8, 16, 16, 3, 3, 3, 3}, {3, 16, 11, 10, 3, 2, 3, 2},
      {1, 8, 20, 20, -3, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spp) + "x" + std::to_string(c.bps) + " " +
                 std::to_string(c.width) + "x" + std::to_string(c.height) + " borders " +
                 std::to_string(c.w) + "," + std::to_string(c.h));
    Image image = makeRandomImage(c.width, c.height, c.spp, c.bps, unsigned(c.width * 7 + c.w));
    const std::string in = scratchFile("pad-in.raw"), out = scratchFile("pad-out.raw");
    writeRaw(image, in);
    int status = 0;
    // The oracle gets the borders actually used, so the limiting is checked here and not repeated
    // in Python.
    const std::string log =
        capture(std::string(kPython) + " " + ANALYSIS_ORACLE + " pad " + in + " " + shapeOf(image) +
                    " " + dtypeOf(image) + " " + std::to_string(c.a) + " " + std::to_string(c.b) +
                    " " + out + " 2>&1",
                &status);
    ASSERT_EQ(status, 0) << log;
    // The image keeps its size: the border is overwritten in place by mirroring the inside,
    // without repeating the axis. With a border of 5, column 5 is the axis, column 4 takes column
    // 6 and column 0 takes column 10.
    borderFill(image, c.w, c.h);
    EXPECT_TRUE(sameAsRaw(image, readFile(out), 0));
    EXPECT_TRUE(image.modified);
  }
}

TEST(ImageCopy, BorderFillOfOneMirrorsAboutTheSecondColumnAndRow) {
  for (int bps : {1, 2, 4, 8}) {
    SCOPED_TRACE(bps);
    Image image = makeRandomImage(13, 9, 1, bps, 21);
    borderFill(image, 1, 1);
    for (int y = 1; y < 8; ++y) {
      EXPECT_EQ(sampleAt(image, 0, y), sampleAt(image, 2, y));
      EXPECT_EQ(sampleAt(image, 12, y), sampleAt(image, 10, y));
    }
    // x covers the full width, so the corners are checked too; they must mirror the side columns
    // after those were filled.
    for (int x = 0; x < 13; ++x) {
      EXPECT_EQ(sampleAt(image, x, 0), sampleAt(image, x, 2));
      EXPECT_EQ(sampleAt(image, x, 8), sampleAt(image, x, 6));
    }
  }
  // Borders beyond the image are limited to (size - 1) / 2, so the mirror
  // never reads outside it.
  for (int bps : {1, 8, 16}) {
    Image large = makeRandomImage(12, 9, 1, bps, 22);
    Image limited = large;
    // For 12x9 the limits are 11 / 2 = 5 and 8 / 2 = 4, and the farthest column read from the left
    // is 10, still inside.
    borderFill(large, 20, 30);
    borderFill(limited, 5, 4);
    EXPECT_TRUE(samePixels(large, limited));
  }
  // Tiny images: borders clamp to 0 and nothing moves.
  Image tiny = makeRandomImage(2, 2, 1, 8, 4);
  const Image before = tiny;
  borderFill(tiny, 5, 5);
  EXPECT_TRUE(samePixels(tiny, before));
}

TEST(ImageCopy, AppendHorizontalPlacesOtherRightAndFillsTheRestWhite) {
  // The 1-bit layout matters because the join at column 9 falls inside a byte.
  for (auto layout : {std::pair<int, int>{1, 8}, {3, 8}, {4, 8}, {1, 1}, {1, 16}}) {
    SCOPED_TRACE(std::to_string(layout.first) + "x" + std::to_string(layout.second));
    Image image = makeRandomImage(9, 7, layout.first, layout.second, 31);
    Image other = makeRandomImage(5, 4, layout.first, layout.second, 32);
    // Copies are needed because the call rewrites the first image and may convert the second.
    const Image left = image, right = other;
    appendHorizontal(image, other);
    ASSERT_EQ(image.width, 14);
    ASSERT_EQ(image.height, 7);
    // White has all bits set: 1, 255 or 65535. The alpha sample of the 4x8 layout is filled alike,
    // which makes the area opaque.
    const uint32_t white = (1u << layout.second) - 1;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 14; ++x)
        for (int c = 0; c < layout.first; ++c) {
          const uint32_t expected = x < 9   ? sampleAt(left, x, y, c)
                                    : y < 4 ? sampleAt(right, x - 9, y, c)
                                            : white;
          ASSERT_EQ(sampleAt(image, x, y, c), expected) << x << "," << y;
        }
  }
  // The other image takes this one's colour type first.
  Image gray = makeRandomImage(4, 4, 1, 8, 40);
  Image rgb = makeRandomImage(3, 4, 3, 8, 41);
  appendHorizontal(gray, rgb);
  EXPECT_EQ(gray.spp, 1);
  // The conversion happens in the caller's own object, so the appended image is changed as well.
  EXPECT_EQ(rgb.spp, 1);
  EXPECT_EQ(gray.width, 7);
}

TEST(ImageCopy, QuadWarpSamplesTheQuadrilateral) {
  Image source = makeRandomImage(40, 30, 3, 8, 50);
  // An axis-aligned quadrilateral of the target's size is a plain copy.
  Image target = makeImage(20, 10, 3, 8);
  // The corners go top left, top right, bottom left, bottom right. The far ones are exclusive: 20
  // target columns span 5 to 25, so column 19 reads source column 24.
  quadWarp(target, source, 5, 6, 25, 6, 5, 16, 25, 16);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(sampleAt(target, x, y, c), sampleAt(source, x + 5, y + 6, c));

  // Corners outside the source are clamped, the last column and row too.
  for (int bps : {1, 8, 16}) {
    Image src = makeRandomImage(17, 13, 1, bps, 51);
    Image dst = makeImage(30, 30, 1, bps);
    // The corners lie far outside on all sides, and the quadrilateral no longer matches the
    // target's shape.
    quadWarp(dst, src, -50, -50, 500, -3, -9, 900, 100000, 100000);
    // Every target pixel comes from inside the source (checked by the
    // sanitizer build); the first one from the clamped corner (1, 1).
    EXPECT_EQ(sampleAt(dst, 0, 0), sampleAt(src, 1, 1)) << bps;
  }

  Image gray = makeImage(5, 5, 1, 8);
  const Image before = gray;
  ::testing::internal::CaptureStderr();
  // A target of another colour type is not converted, unlike in copy: the call reports on stderr
  // and leaves the target as it was.
  quadWarp(gray, source, 0, 0, 10, 0, 0, 10, 10, 10);
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_TRUE(samePixels(gray, before));
}

}  // namespace lumbo::analysis
