// Crop clamping, append and trimming cases that the netpbm comparisons do
// not reach.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "image/Crop.hh"
#include "tests/image/GeometryTestSupport.hh"

namespace lumbo {

using namespace geometry_test;

namespace {

// Column x of the image as samples.
std::vector<uint32_t> column(Image& image, int x) {
  std::vector<uint32_t> c;
  for (int y = 0; y < image.height; ++y)
    c.push_back(sampleAt(image, x, y));
  return c;
}

TEST(Crop, ClampsTheRectangle) {
  Image source = makeRandomImage(20, 6, 1, 8, 1);
  const struct {
    int x, y;
    unsigned w, h;
    int keptX, keptW, keptH;
  } cases[] = {
      {-3, 0, 10, 6, 0, 7, 6},                     // negative origin shrinks the width
      {-30, 0, 10, 6, 0, 0, 6},                    // ... down to nothing
      {25, 0, 5, 6, 19, 1, 6},                     // beyond the right edge: last column
      {INT_MAX, 2, UINT_MAX, UINT_MAX, 19, 1, 4},  // no overflow in the clamping
      {INT_MIN, INT_MIN, 5, 5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // crop changes its image in place, so each case starts from a copy and source stays available
    // for comparison.
    Image image = source;
    crop(image, c.x, c.y, c.w, c.h);
    EXPECT_EQ(image.width, c.keptW) << c.x << "," << c.y;
    EXPECT_EQ(image.height, c.keptH) << c.x << "," << c.y;
    // column reads the full height, so columns can be compared only where all six rows were kept.
    // The INT_MAX case keeps rows 2 to 5, and only its size is checked.
    for (int x = 0; x < c.keptW && c.keptH == 6; ++x)
      EXPECT_EQ(column(image, x), column(source, c.keptX + x));
  }
}

TEST(Crop, WholeImageChangesNothing) {
  // int64_t holds both INT_MIN and UINT_MAX; the values are narrowed again at the call. The last
  // rectangle ends at -2147483648 + 4294967295 = 2147483647, far beyond the image, and so covers
  // it whole.
  for (auto rect : {std::vector<int64_t>{0, 0, 20, 6},
                    {0, 0, 100, 100},
                    {INT_MIN, INT_MIN, UINT_MAX, UINT_MAX}}) {
    Image image = makeRandomImage(20, 6, 3, 8, 2);
    const Samples before = samplesOf(image);
    // Cleared by hand, so that a true value afterwards can come only from crop.
    image.modified = false;
    crop(image, int(rect[0]), int(rect[1]), unsigned(rect[2]), unsigned(rect[3]));
    EXPECT_EQ(samplesOf(image), before);
    EXPECT_FALSE(image.modified);
  }
}

TEST(Crop, FullWidthFromTheTopOnlyLowersTheHeight) {
  Image image = makeRandomImage(7, 100, 1, 8, 3);
  const uint8_t* before = image.pixelData();
  const Samples original = samplesOf(image);
  image.modified = false;
  crop(image, 0, 0, 7, 10);
  EXPECT_EQ(image.height, 10);
  // The same address shows that the rows were kept in place rather than copied to a new buffer.
  EXPECT_EQ(image.pixelData(), before);
  EXPECT_TRUE(image.modified);
  const Samples now = samplesOf(image);
  EXPECT_TRUE(std::equal(now.v.begin(), now.v.end(), original.v.begin()));
}

TEST(Crop, PaddedRowsComeOutPackedAtTheNaturalStride) {
  Image image = makeRandomImage(5, 4, 3, 8, 4, 16);
  Image cut = image;
  crop(cut, 2, 1, 2, 3);
  ASSERT_EQ(cut.stride(), 6u);
  // Source rows are 16 bytes apart, one more than the natural 15. Skipping one row and two RGB
  // pixels gives the offset (y + 1) * 16 + 6, and the two pixels kept fill 6 bytes.
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(0, std::memcmp(cut.pixelData() + y * 6, image.pixelData() + (y + 1) * 16 + 6, 6));
  // A 1-bit crop keeps the bits and clears the rest of its last byte.
  Image bits = makeRandomImage(10, 3, 1, 1, 5);
  Image bitCut = bits;
  crop(bitCut, 3, 0, 5, 3);
  EXPECT_EQ(bitCut.bps, 1);
  EXPECT_EQ(bitCut.stride(), 1u);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(sampleAt(bitCut, x, y), sampleAt(bits, 3 + x, y));
    // Five pixels use the upper five bits; the mask 0x07 covers the three left over.
    EXPECT_EQ(bitCut.pixelData()[y] & 0x07, 0);
  }
}

TEST(Crop, EmptyImagesAreLeftAlone) {
  Image empty;
  empty.spp = 1;
  empty.bps = 8;
  crop(empty, 0, 0, 5, 5);
  crop(empty, -1, 3, 0, 0);
  EXPECT_EQ(empty.width, 0);
  // With no rows there is no last row to clamp to, so a start at row 1 must not lead to an access.
  Image noRows = makeRandomImage(5, 0, 1, 8, 1);
  crop(noRows, 1, 1, 2, 2);
  EXPECT_EQ(noRows.height, 0);
}

// The last row goes together with all rows directly above that equal it: 1 2 3 3 keeps two rows,
// and 1 2 3 4 loses just the 4. When every row is equal, nothing would be left, so the image stays
// whole.
TEST(TrimBottomRows, RemovesTheRepeatedLastRow) {
  // Rows are single gray pixels A B C ...
  const struct {
    std::vector<int> rows;
    int kept;
  } cases[] = {
      {{1, 2, 3, 3}, 2}, {{1, 2, 3, 4}, 3}, {{5, 5, 5}, 3}, {{7}, 1}, {{1, 3, 3, 3, 3}, 1}};
  for (const auto& c : cases) {
    Image image;
    image.spp = 1;
    image.bps = 8;
    // At one 8-bit pixel per row the natural stride is 1, so byte i below is row i.
    image.resize(1, int(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i)
      image.pixelData()[i] = uint8_t(c.rows[i]);
    trimBottomRows(image);
    EXPECT_EQ(image.height, c.kept) << c.rows.size() << " rows";
  }
}

TEST(Append, ConvertsTheOtherImageFirst) {
  Image top = makeRandomImage(4, 2, 3, 8, 1);
  Image bottom = makeRandomImage(4, 3, 1, 4, 2);
  // Taken before the call, because append converts bottom itself and the 4-bit values would be
  // gone. The factor 17 below maps 0..15 onto 0..255.
  const Samples gray = samplesOf(bottom);
  append(top, bottom);
  EXPECT_EQ(bottom.spp, 3);  // the caller sees the argument converted
  EXPECT_EQ(bottom.bps, 8);
  ASSERT_EQ(top.height, 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(sampleAt(top, x, 2 + y, ch), gray.v[size_t(y) * 4 + x] * 17);
}

TEST(Append, ItselfDoublesTheRows) {
  Image image = makeRandomImage(7, 3, 1, 2, 3);
  const Samples once = samplesOf(image);
  // The image is source and target at once, so its rows must still be readable after it has grown,
  // and the row count to copy is the one from before the call.
  append(image, image);
  ASSERT_EQ(image.height, 6);
  Samples twice = once;
  twice.height = 6;
  twice.v.insert(twice.v.end(), once.v.begin(), once.v.end());
  EXPECT_EQ(samplesOf(image), twice);
}

TEST(AppendSameWidth, RefusesOtherWidths) {
  Image a = makeRandomImage(10, 2, 1, 8, 1), b = makeRandomImage(11, 2, 1, 8, 2);
  const Samples before = samplesOf(a);
  ::testing::internal::CaptureStderr();
  appendSameWidth(a, b);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "image append: different image width unimplemented\n");
  EXPECT_EQ(samplesOf(a), before);
  Image c = makeRandomImage(10, 3, 1, 8, 3);
  appendSameWidth(a, c);
  EXPECT_EQ(a.height, 5);
  // Row 4 is the last of 2 + 3 rows and must match the last row of c; column 9 is the right edge.
  EXPECT_EQ(sampleAt(a, 9, 4), sampleAt(c, 9, 2));
}

}  // namespace

}  // namespace lumbo
