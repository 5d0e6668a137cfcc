#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo {
namespace {

TEST(ByteOrder, FileOrdersAtOddAddresses) {
  const uint8_t bytes[] = {0xEE, 0x12, 0x34, 0x56, 0x78};
  const uint8_t* p = bytes + 1;  // unaligned on purpose
  EXPECT_EQ(loadBE16(p), 0x1234);
  EXPECT_EQ(loadLE16(p), 0x3412);
  EXPECT_EQ(loadBE32(p), 0x12345678u);
  EXPECT_EQ(loadLE32(p), 0x78563412u);
  EXPECT_EQ(load16(p, true), 0x3412);
  EXPECT_EQ(load32(p, false), 0x12345678u);

  uint8_t out[5] = {};
  storeBE32(out + 1, 0x12345678u);
  EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 5), std::vector<uint8_t>(p, p + 4));
  storeLE32(out + 1, 0x78563412u);
  EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 5), std::vector<uint8_t>(p, p + 4));
  storeBE16(out, 0xA1B2);
  storeLE16(out + 2, 0xA1B2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xB2, 0xA1}));
  EXPECT_EQ(out[4], 0x78);  // the 16-bit stores write two bytes only
}

TEST(ByteOrder, SwapsAndSampleRows) {
  EXPECT_EQ(byteSwapped(uint16_t(0x1234)), 0x3412);
  EXPECT_EQ(byteSwapped(uint32_t(0x12345678u)), 0x78563412u);
  EXPECT_EQ(byteSwapped(uint64_t(0x0102030405060708ull)), 0x0807060504030201ull);
  const uint8_t* reversed = bitReversedBytes();
  EXPECT_EQ(reversed[0x01], 0x80);
  EXPECT_EQ(reversed[0xC4], 0x23);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(reversed[reversed[v]], v);

  // A trailing partial sample stays as it is.
  uint8_t samples[] = {1, 2, 3, 4, 5, 6, 7};
  swapSampleBytes(samples, sizeof samples, 3);
  EXPECT_EQ(std::vector<uint8_t>(samples, samples + 7),
            (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 7}));

  // Host-order samples to big-endian and back, in place.
  uint8_t row[6];
  const uint16_t values[] = {0x0102, 0xFF00, 0x00FF};
  for (int i = 0; i < 3; ++i)
    store16(row + 2 * i, values[i]);
  storeSamplesBE16(row, row, 3);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 6),
            (std::vector<uint8_t>{0x01, 0x02, 0xFF, 0x00, 0x00, 0xFF}));
  loadSamplesBE16(row, row, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(load16(row + 2 * i), values[i]);
}

// The limit every writer and reader checks against is the one the image
// itself enforces: sizes refused here are the sizes resize refuses.
TEST(PixelBufferLimit, AgreesWithResize) {
  struct Case {
    int64_t w, h;
    unsigned spp, bps;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, 1, 8, true},
      {65535, 65536, 1, 8, true},    // 2^32 - 65536 bytes
      {65536, 65536, 1, 8, false},   // exactly 2^32 bytes
      {46341, 46341, 1, 16, false},  // product wraps in 32 bits
      {INT32_MAX, 1, 4, 16, false},  // row beyond 32 bits
      {-1, 5, 1, 8, false},
      {5, -1, 1, 8, false},
      {int64_t(INT32_MAX) + 1, 1, 1, 1, false},
      {1, int64_t(INT32_MAX) + 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixelBufferFits(c.w, c.h, c.spp, c.bps), c.fits) << c.w << "x" << c.h;
    if (c.fits || c.w > INT32_MAX || c.h > INT32_MAX)
      continue;
    Image im;
    im.spp = uint16_t(c.spp);
    im.bps = uint16_t(c.bps);
    EXPECT_THROW(im.resize(int(c.w), int(c.h)), std::bad_alloc) << c.w << "x" << c.h;
  }
  EXPECT_EQ(naturalRowBytes(3, 1, 1), 1u);
  EXPECT_EQ(naturalRowBytes(9, 1, 1), 2u);
  EXPECT_EQ(naturalRowBytes(3, 3, 16), 18u);
}

}  // namespace
}  // namespace lumbo
