// Image geometry, buffer handling, copying and stride re-layout.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "image/Image.hh"

namespace lumbo {

namespace {

// The sample layout has to be set before resize, which works out the row size from it. A stride of
// 0 asks for the natural one, here w bytes.
Image gray8(int w, int h, unsigned stride = 0) {
  Image im;
  im.bps = 8;
  im.spp = 1;
  im.resize(w, h, stride);
  return im;
}

// Fills every byte of the buffer (padding included) with a position pattern.
void fillBytes(Image& im) {
  uint8_t* d = im.pixelData();
  // Byte i holds i * 7 + 1 modulo 256, so tests can work out the expected value from the offset
  // alone. As 7 is odd, the pattern repeats only after 256 bytes, and bytes that moved by less
  // than that are noticed.
  for (size_t i = 0; i < size_t(im.stride()) * im.height; ++i)
    d[i] = uint8_t(i * 7 + 1);
}

}  // namespace

TEST(ImageResize, StoresNaturalStrideAsZero) {
  Image im = gray8(10, 2, 10);
  EXPECT_EQ(im.stride(), 10u);
  // Stored as "natural": the stride follows later geometry changes.
  im.width = 20;
  EXPECT_EQ(im.stride(), 20u);

  // 16 is more than the natural 10, so it is kept as an explicit stride and a new width does not
  // alter it.
  Image padded = gray8(10, 2, 16);
  padded.width = 12;
  EXPECT_EQ(padded.stride(), 16u);
}

TEST(ImageResize, ZeroAreaLeavesNoBuffer) {
  for (auto wh : {std::make_pair(0, 5), std::make_pair(5, 0), std::make_pair(0, 0)}) {
    Image im = gray8(4, 4);
    // gray8 has already set the flag through its own resize; it is cleared so that the check below
    // sees only the effect of the second resize.
    im.modified = false;
    // A zero area counts as success, unlike the refused sizes, which return false or throw.
    EXPECT_TRUE(im.resize(wh.first, wh.second));
    EXPECT_FALSE(im.hasPixelData());
    EXPECT_EQ(im.pixelData(), nullptr);
    // An emptied image has changed: a codec's old picture must not come
    // back for it.
    EXPECT_TRUE(im.modified);
  }
}

TEST(ImageResize, StrideBelowRowSizeIsReportedAndRefused) {
  Image im = gray8(4, 3);
  fillBytes(im);
  // 4 x 3 pixels at the natural stride make 12 bytes.
  const std::string before(reinterpret_cast<char*>(im.pixelData()), 12);

  testing::internal::CaptureStderr();
  // Ten 8-bit gray pixels need 10 bytes a row. Too small a stride gives a message and false, not
  // an exception, and must leave both geometry and pixels as they were.
  EXPECT_FALSE(im.resize(10, 1, 3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image::resize: stride < stride fill: 3 10\n");
  EXPECT_EQ(im.width, 4);
  EXPECT_EQ(im.height, 3);
  EXPECT_EQ(im.stride(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(im.pixelData()), 12), before);
}

TEST(ImageResize, RefusesNegativeAndHugeSizesKeepingGeometry) {
  struct Case {
    int w, h;
    unsigned stride;
    uint16_t spp, bps;
  };
  // The limits have to be checked in more than 32 bits. In the last case a row takes 46341 * 2 =
  // 92682 bytes and the buffer 4294976562, which would wrap to 9266 and look like a small, valid
  // size.
  const Case cases[] = {
      {-1, 5, 0, 1, 8},          {5, -1, 0, 1, 8}, {INT_MIN, INT_MIN, 0, 1, 8},
      {65536, 65536, 0, 1, 8},    // exactly 2^32 bytes
      {65536, 65536, 0, 3, 16},   // buffer far beyond 2^32
      {INT_MAX, 1, 0, 4, 16},     // row size beyond 32 bits
      {1, 2, 0x80000000u, 1, 8},  // stride * height = 2^32
      {1, 1, 0x80000000u, 1, 8},  // a row beyond signed 32 bits
      {46341, 46341, 0, 1, 16},   // product wraps in 32 bits
  };
  for (const Case& c : cases) {
    Image im;
    im.spp = c.spp;
    im.bps = c.bps;
    // A small valid image comes first, so that a refused resize has geometry, a pointer and bytes
    // to lose.
    im.resize(3, 2);
    fillBytes(im);
    // Comparing the pointer afterwards shows that the old buffer was neither freed nor replaced
    // before the exception.
    const uint8_t* data = im.pixelData();
    const unsigned stride = im.stride();
    EXPECT_THROW(im.resize(c.w, c.h, c.stride), std::bad_alloc) << c.w << "x" << c.h;
    // resizeForOverwrite takes no stride, and without their huge stride the 1x2 and 1x1 cases
    // would be ordinary sizes that must not throw.
    if (c.stride == 0)
      EXPECT_THROW(im.resizeForOverwrite(c.w, c.h), std::bad_alloc) << c.w << "x" << c.h;
    EXPECT_EQ(im.width, 3);
    EXPECT_EQ(im.height, 2);
    EXPECT_EQ(im.stride(), stride);
    EXPECT_EQ(im.pixelData(), data);
    EXPECT_EQ(data[0], 1);
  }
}

// A decoder's buffer: the geometry at the natural stride (a padded one is
// dropped), a buffer of exactly that size, the image modified; an empty
// image has no buffer.
TEST(ImageResize, ForOverwriteSetsNaturalGeometry) {
  Image im = gray8(3, 2);
  // Gives the image an explicit stride of 8 first; if it survived, the stride below would be 8 and
  // not 5.
  ASSERT_TRUE(im.resize(3, 2, 8));
  im.markUnmodified();
  uint8_t* buffer = im.resizeForOverwrite(5, 4);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(im.pixelData(), buffer);
  EXPECT_EQ(im.width, 5);
  EXPECT_EQ(im.height, 4);
  EXPECT_EQ(im.stride(), 5u);
  EXPECT_EQ(im.pixelDataEnd(), buffer + 20);
  EXPECT_TRUE(im.modified);
  // Here nullptr means an empty image, not a failure; sizes that cannot be allocated throw.
  EXPECT_EQ(im.resizeForOverwrite(0, 4), nullptr);
  EXPECT_FALSE(im.hasPixelData());
  EXPECT_EQ(im.width, 0);
}

TEST(ImageResize, NewAndGrownBytesAreZero) {
  Image im = gray8(5, 3);
  for (size_t i = 0; i < 15; ++i)
    EXPECT_EQ(im.pixelData()[i], 0) << i;
  fillBytes(im);
  // Only the height grows and the stride stays 5, so the 15 old bytes keep their offsets and the
  // next 15 are new.
  im.resize(5, 6);
  // Fetched again because resize may move the buffer.
  const uint8_t* d = im.pixelData();
  for (size_t i = 0; i < 15; ++i)
    EXPECT_EQ(d[i], uint8_t(i * 7 + 1)) << "existing bytes kept";
  for (size_t i = 15; i < 30; ++i)
    EXPECT_EQ(d[i], 0) << i;

  // A codec sets the geometry fields first and then sizes the buffer: the
  // bytes beyond the old buffer must still come out zeroed.
  Image codecStyle = gray8(4, 1);
  fillBytes(codecStyle);
  // From here on the geometry claims 8 x 4 = 32 bytes while the buffer still has 4. If resize took
  // the old size from these fields, it would see nothing to clear.
  codecStyle.width = 8;
  codecStyle.height = 4;
  codecStyle.resize(codecStyle.width, codecStyle.height);
  d = codecStyle.pixelData();
  for (size_t i = 4; i < 32; ++i)
    EXPECT_EQ(d[i], 0) << i;
}

// Page-sized buffers are recycled between images: whatever an earlier image
// left in one never shows in a new image, whichever way the old one went.
TEST(ImageResize, RecycledLargeBuffersComeCleared) {
  // A row takes 2480 * 3 = 7440 bytes, the whole image 8928000.
  const int w = 2480, h = 1200;  // rgb8, about 9 MB
  auto rgb8 = [&]() {
    Image im;
    im.bps = 8;
    im.spp = 3;
    im.resize(w, h);
    return im;
  };
  auto allZero = [](Image& im) {
    const uint8_t* d = im.pixelData();
    const size_t n = size_t(im.stride()) * im.height;
    for (size_t i = 0; i < n; ++i)
      if (d[i])
        return false;
    return true;
  };
  {
    Image old = rgb8();
    // Filled with a non-zero value so that any leftover shows. The next image asks for the same
    // size right after this one is gone, which gives the old memory a chance to come back.
    std::memset(old.pixelData(), 0xAB, size_t(old.stride()) * h);
  }  // destroyed
  Image fresh = rgb8();
  EXPECT_TRUE(allZero(fresh)) << "after a destroyed image";
  std::memset(fresh.pixelData(), 0xCD, size_t(fresh.stride()) * h);
  fresh.adoptPixelData(nullptr);
  Image next = rgb8();
  EXPECT_TRUE(allZero(next)) << "after adopting no buffer";
  std::memset(next.pixelData(), 0xEF, size_t(next.stride()) * h);
  next.resize(0, 0);
  Image last = rgb8();
  EXPECT_TRUE(allZero(last)) << "after resizing to nothing";

  // Growing a large buffer keeps its bytes and clears the new ones.
  fillBytes(last);
  // Checked only at the edges: the last old byte, the first new one and the last new one.
  last.resize(w, h + 100);
  const uint8_t* d = last.pixelData();
  const size_t before = size_t(last.stride()) * h;
  EXPECT_EQ(d[before - 1], uint8_t((before - 1) * 7 + 1));
  EXPECT_EQ(d[before], 0);
  EXPECT_EQ(d[size_t(last.stride()) * (h + 100) - 1], 0);

  // A moderate shrink keeps the buffer, a large one moves it to a smaller
  // one; either way the kept bytes stay and regrown ones come out cleared.
  fillBytes(last);
  // 600 rows is the moderate shrink and 10 rows the large one.
  for (const int rows : {h / 2, 10}) {
    SCOPED_TRACE(rows);
    last.resize(w, rows);
    const size_t kept = size_t(last.stride()) * rows;
    d = last.pixelData();
    for (size_t i = 0; i < kept; ++i)
      ASSERT_EQ(d[i], uint8_t(i * 7 + 1)) << i;
    // Growing back must clear everything past the kept rows, even where the buffer was never given
    // up and still holds the old pattern.
    last.resize(w, h);
    d = last.pixelData();
    for (size_t i = 0; i < kept; ++i)
      ASSERT_EQ(d[i], uint8_t(i * 7 + 1)) << i;
    for (size_t i = kept; i < size_t(last.stride()) * h; ++i)
      ASSERT_EQ(d[i], 0) << i;
    // The regrown part is zero now, so the full pattern is restored for the next pass.
    fillBytes(last);
  }
}

TEST(ImageResize, MarksModifiedOnAllocation) {
  Image im;
  im.spp = 1;
  im.bps = 1;
  EXPECT_FALSE(im.modified);
  EXPECT_TRUE(im.resize(9, 2));
  EXPECT_TRUE(im.modified);
  // Nine 1-bit pixels round up to two whole bytes.
  EXPECT_EQ(im.stride(), 2u);
}

TEST(ImageColorType, TableNamesAndUnhandled) {
  struct Case {
    uint16_t spp, bps;
    int type;
    const char* name;
  };
  // The expected type follows the product spp * bps, not the pair: 2 x 8 is 16 bits and counts as
  // GRAY16, 4 x 2 as GRAY8 and 2 x 16 as RGBA8.
  const Case cases[] = {
      {1, 1, Image::GRAY1, "gray1"},    {1, 2, Image::GRAY2, "gray2"},
      {1, 4, Image::GRAY4, "gray4"},    {1, 8, Image::GRAY8, "gray8"},
      {1, 16, Image::GRAY16, "gray16"}, {3, 8, Image::RGB8, "rgb8"},
      {4, 8, Image::RGBA8, "rgba8"},    {3, 16, Image::RGB16, "rgb16"},
      {2, 8, Image::GRAY16, "gray16"},  {4, 2, Image::GRAY8, "gray8"},
      {2, 16, Image::RGBA8, "rgba8"},
  };
  for (const Case& c : cases) {
    Image im;
    im.spp = c.spp;
    im.bps = c.bps;
    EXPECT_EQ(im.colorType(), c.type) << c.spp << "x" << c.bps;
    EXPECT_STREQ(colorspaceName(im), c.name);
  }
  // 5 x 8 = 40 bits matches no type, so colorType returns 0 and reports it. The message is
  // compared as a whole, number included.
  Image odd;
  odd.spp = 5;
  odd.bps = 8;
  testing::internal::CaptureStderr();
  EXPECT_EQ(odd.colorType(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled spp/bps in image/Image:267\n");
  // colorspaceName returns an empty name for the same image but must stay silent.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(colorspaceName(odd), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ImageResolution, MetaModifiedOnlyOnChange) {
  Image im;
  // Equal to the initial values, so nothing counts as changed.
  im.setResolution(0, 0);
  EXPECT_FALSE(im.metaModified);
  im.setResolution(300, 0);
  EXPECT_TRUE(im.metaModified);
  EXPECT_EQ(im.xres, 300);
  im.metaModified = false;
  im.setResolution(300, 0);
  EXPECT_FALSE(im.metaModified);
  // A change in one of the two values is enough to set the flag.
  im.setResolution(300, 150);
  EXPECT_TRUE(im.metaModified);
  EXPECT_EQ(im.yres, 150);
}

TEST(ImageCopy, CopiesGeometryResolutionAndPixels) {
  // A stride of 8 for 5 pixels makes 24 bytes; the comparisons below cover all of them, so padding
  // must be copied as well.
  Image src = gray8(5, 3, 8);
  src.setResolution(300, 200);
  src.setSourceCodecName("PNG");
  fillBytes(src);

  Image copy(src);
  EXPECT_EQ(copy.width, 5);
  EXPECT_EQ(copy.height, 3);
  EXPECT_EQ(copy.stride(), 8u);
  EXPECT_EQ(copy.xres, 300);
  EXPECT_EQ(copy.yres, 200);
  EXPECT_TRUE(copy.modified);
  // The source has this flag set by setResolution; a copy takes the resolution but starts with the
  // flag clear.
  EXPECT_FALSE(copy.metaModified);
  EXPECT_EQ(copy.sourceCodecName(), "");
  EXPECT_NE(copy.pixelData(), src.pixelData());
  EXPECT_EQ(std::memcmp(copy.pixelData(), src.pixelData(), 24), 0);

  Image assigned = gray8(1, 1);
  assigned.setSourceCodecName("keep");
  // The codec name belongs to each object: a copy starts without one, and assignment leaves the
  // target's own name.
  assigned = src;
  EXPECT_EQ(assigned.sourceCodecName(), "keep");
  EXPECT_EQ(std::memcmp(assigned.pixelData(), src.pixelData(), 24), 0);
}

TEST(ImageCopy, SelfAssignmentKeepsPixels) {
  Image im = gray8(7, 3, 9);
  fillBytes(im);
  const std::string before(reinterpret_cast<char*>(im.pixelData()), 27);
  Image& alias = im;
  // Self-assignment through a reference. An operator that dropped or resized its own buffer before
  // reading the source would lose the pixels here.
  im = alias;
  EXPECT_EQ(im.width, 7);
  EXPECT_EQ(im.stride(), 9u);
  ASSERT_NE(im.pixelData(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(im.pixelData()), 27), before);
}

TEST(ImageCopy, CopyOfImageWithoutPixels) {
  Image src;
  src.spp = 3;
  src.bps = 8;
  src.width = 4;
  src.height = 4;  // geometry set, never sized
  Image copy(src);
  EXPECT_EQ(copy.width, 4);
  // Byte 47 is the last of 4 * 4 * 3. Copying allocates by the geometry even though the source has
  // no buffer to read from.
  EXPECT_EQ(copy.pixelData()[47], 0) << "sized and zeroed, nothing copied";
}

TEST(ImageTakeOver, MovesPixelsAndGeometry) {
  Image src = gray8(6, 2, 8);
  src.setResolution(72, 72);
  fillBytes(src);
  // Remembered to show that takeOver hands over the buffer itself and does not copy the bytes.
  uint8_t* pixels = src.pixelData();

  Image dst = gray8(1, 1);
  dst.modified = false;
  dst.takeOver(src);
  EXPECT_EQ(dst.pixelData(), pixels);
  EXPECT_EQ(dst.width, 6);
  EXPECT_EQ(dst.stride(), 8u);
  EXPECT_EQ(dst.xres, 72);
  EXPECT_TRUE(dst.modified);
  EXPECT_FALSE(src.hasPixelData());
  // Only the pixels leave the source; its geometry stays behind without a buffer.
  EXPECT_EQ(src.width, 6);
  EXPECT_TRUE(src.modified);

  // dst can grow its adopted buffer with zeroed new rows.
  dst.resize(6, 4, 8);
  // With a stride of 8 the third row starts at byte 16, and byte 31 is the last of the fourth.
  EXPECT_EQ(dst.pixelData()[16], 0);
  EXPECT_EQ(dst.pixelData()[31], 0);
}

TEST(ImagePixelData, AdoptAndAttach) {
  Image im = gray8(2, 2);
  uint8_t* own = im.pixelData();
  im.modified = false;
  im.adoptPixelData(own);  // same pointer: not freed
  EXPECT_EQ(im.pixelData(), own);
  EXPECT_TRUE(im.modified);

  // Ownership passes to the image with adoptPixelData, so the test does not free this block.
  uint8_t* other = static_cast<uint8_t*>(std::malloc(4));
  std::memset(other, 9, 4);
  im.adoptPixelData(other);  // frees own
  EXPECT_EQ(im.pixelData()[3], 9);

  im.adoptPixelData(nullptr);
  EXPECT_FALSE(im.hasPixelData());

  uint8_t* grown = static_cast<uint8_t*>(std::malloc(4));
  // The image has no buffer at this point but keeps its 2 x 2 geometry, from which pixelDataEnd
  // gets the 4 bytes.
  im.attachPixelData(grown);
  EXPECT_EQ(im.pixelData(), grown);
  EXPECT_EQ(im.pixelDataEnd(), grown + 4);
}

// A reader hands in its pixels first and sets the geometry afterwards: the
// handed-in bytes survive a later resize.
TEST(ImagePixelData, BufferAdoptedBeforeGeometryKeepsBytes) {
  Image im;
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(6));
  std::memset(pixels, 0x3c, 6);
  // The image cannot know the size of this buffer, as it has no geometry yet. If resize took the
  // old size to be 0, it would clear all six bytes.
  im.adoptPixelData(pixels);
  im.spp = 1;
  im.bps = 8;
  im.width = 3;
  im.height = 2;
  ASSERT_TRUE(im.resize(3, 2));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(im.pixelData()[i], 0x3c) << i;
  Image copy(im);
  EXPECT_EQ(copy.pixelData()[5], 0x3c);
}

TEST(ImageSetStride, WiderAndNarrowerKeepRows) {
  // At 6 the old and new rows overlap: row 1 moves from bytes 5..9 to 6..10, and byte 10 is the
  // start of row 2. Moving rows in place therefore has to begin with the last one. 64 is wider
  // than the whole 20-byte image.
  for (unsigned wider : {6u, 7u, 64u}) {
    Image im = gray8(5, 4);
    uint8_t* d = im.pixelData();
    // The values 1..20 avoid 0, so pixels cannot be mistaken for cleared padding.
    for (int i = 0; i < 20; ++i)
      d[i] = uint8_t(i + 1);
    ASSERT_TRUE(setStride(im, wider));
    EXPECT_EQ(im.stride(), wider);
    d = im.pixelData();
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(d[y * wider + x], y * 5 + x + 1);
      for (unsigned x = 5; x < wider; ++x)
        EXPECT_EQ(d[y * wider + x], 0) << "padding cleared";
    }

    im.modified = false;
    // Narrowing back to the row size must pack the rows again without gaps.
    ASSERT_TRUE(setStride(im, 5));
    EXPECT_TRUE(im.modified);
    EXPECT_EQ(im.stride(), 5u);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(im.pixelData()[i], i + 1);
  }
}

TEST(ImageSetStride, NarrowingBelowRowSizeIsRefusedBeforeMovingRows) {
  Image im = gray8(5, 4, 8);
  fillBytes(im);
  const std::string before(reinterpret_cast<char*>(im.pixelData()), 32);
  testing::internal::CaptureStderr();
  // Rows have to be moved before the buffer shrinks, so the stride must be checked before that; a
  // late refusal would leave them shifted under the old stride.
  EXPECT_FALSE(setStride(im, 3));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image::resize: stride < stride fill: 3 5\n");
  EXPECT_EQ(im.stride(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(im.pixelData()), 32), before);

  // 0 means the natural row size.
  ASSERT_TRUE(setStride(im, 0));
  EXPECT_EQ(im.stride(), 5u);
  // Row 1 began at byte 8 and now begins at byte 5, bringing its value 8 * 7 + 1 = 57 along.
  EXPECT_EQ(im.pixelData()[5], uint8_t(8 * 7 + 1));
}

TEST(ImageDrawPixel, WritesRawColourClipped) {
  Image rgba;
  rgba.spp = 4;
  rgba.bps = 8;
  rgba.resize(3, 2);
  // Filled with 0xff so that the 0 written to the fourth byte and any stray write can be seen.
  std::memset(rgba.pixelData(), 0xff, 24);
  rgba.drawPixel(1, 1, 10, 20, 30);
  // A row is 3 * 4 = 12 bytes, and x = 1 adds 4.
  const uint8_t* p = rgba.pixelData() + 12 + 4;
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 30);
  EXPECT_EQ(p[3], 0);
  // Without clipping, x = 3 would hit byte 12, the first pixel of row 1, and x = -1 the four bytes
  // before the buffer.
  rgba.drawPixel(3, 0, 1, 1, 1);  // outside: nothing
  rgba.drawPixel(-1, 0, 1, 1, 1);
  EXPECT_EQ(rgba.pixelData()[11], 0xff);

  Image g = gray8(2, 1);
  g.drawPixel(0, 0, 100, 100, 100);
  EXPECT_EQ(g.pixelData()[0], 100);
}

}  // namespace lumbo
