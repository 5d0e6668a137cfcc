// Flips and quarter turns: pixels move, their values never change.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <type_traits>
#include <vector>

#include "image/ImageCodec.hh"
#include "image/Flip.hh"

namespace lumbo {

namespace {

bool isPacked(unsigned bits) {
  return bits == 1 || bits == 2 || bits == 4;
}

// Byte v with the order of its 8 / bits samples reversed.
std::vector<uint8_t> sampleReversalTable(unsigned bits) {
  std::vector<uint8_t> table(256);
  const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned i = 0; i < perByte; ++i)
      r |= ((v >> (i * bits)) & mask) << ((perByte - 1 - i) * bits);
    table[v] = uint8_t(r);
  }
  return table;
}

// Calls f(std::integral_constant<int, N>()) for whole-byte pixels of N
// bytes (8 to 48 bits); false for the other depths.
template <typename F>
bool withBytesPerPixel(unsigned bits, F&& f) {
  switch (bits) {
    case 8:
      f(std::integral_constant<int, 1>());
      return true;
    case 16:
      f(std::integral_constant<int, 2>());
      return true;
    case 24:
      f(std::integral_constant<int, 3>());
      return true;
    case 32:
      f(std::integral_constant<int, 4>());
      return true;
    case 40:
      f(std::integral_constant<int, 5>());
      return true;
    case 48:
      f(std::integral_constant<int, 6>());
      return true;
    default:
      return false;
  }
}

template <int BytesPerPixel>
void flipRowsX(uint8_t* data, int width, int height, size_t stride) {
  for (int y = 0; y < height; ++y) {
    uint8_t* left = data + size_t(y) * stride;
    uint8_t* right = left + size_t(width - 1) * BytesPerPixel;
    for (; left < right; left += BytesPerPixel, right -= BytesPerPixel) {
      uint8_t t[BytesPerPixel];
      std::memcpy(t, left, BytesPerPixel);
      std::memcpy(left, right, BytesPerPixel);
      std::memcpy(right, t, BytesPerPixel);
    }
  }
}

void flipPackedRowsX(uint8_t* data, int width, int height, size_t stride, unsigned bits) {
  const std::vector<uint8_t> reverse = sampleReversalTable(bits);
  const size_t rowBytes = (size_t(width) * bits + 7) / 8;
  // Bits after the last pixel; the reversed row starts with them and is
  // moved left over them.
  const unsigned pad = unsigned(rowBytes * 8 - size_t(width) * bits);
  std::vector<uint8_t> tmp(rowBytes + 1, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + size_t(y) * stride;
    for (size_t k = 0; k < rowBytes; ++k)
      tmp[k] = reverse[row[rowBytes - 1 - k]];
    if (pad == 0) {
      std::memcpy(row, tmp.data(), rowBytes);
    } else {
      for (size_t k = 0; k < rowBytes; ++k)
        row[k] = uint8_t((tmp[k] << pad) | (tmp[k + 1] >> (8 - pad)));
    }
  }
}

// Whole-byte pixels, in tiles so that both buffers stay in cache; each
// destination row of a tile is written in one sequential run.
template <int Bpp>
void turnBytes(const uint8_t* src, size_t srcStride, int W, int H, uint8_t* dst, size_t dstStride,
               bool clockwise) {
  constexpr int kTile = 32;
  for (int x0 = 0; x0 < W; x0 += kTile) {
    const int x1 = std::min(W, x0 + kTile);
    for (int y0 = 0; y0 < H; y0 += kTile) {
      const int y1 = std::min(H, y0 + kTile);
      for (int x = x0; x < x1; ++x) {
        // Source column x, rows y0 .. y1 - 1.
        const uint8_t* s = src + size_t(y0) * srcStride + size_t(x) * Bpp;
        if (clockwise) {
          // (x, y) -> column H - 1 - y of row x: the run goes leftwards.
          uint8_t* d = dst + size_t(x) * dstStride + size_t(H - 1 - y0) * Bpp;
          for (int y = y0; y < y1; ++y, s += srcStride, d -= Bpp)
            std::memcpy(d, s, Bpp);
        } else {
          // (x, y) -> column y of row W - 1 - x.
          uint8_t* d = dst + size_t(W - 1 - x) * dstStride + size_t(y0) * Bpp;
          for (int y = y0; y < y1; ++y, s += srcStride, d += Bpp)
            std::memcpy(d, s, Bpp);
        }
      }
    }
  }
}

// Packed pixels of any of the three depths, one sample at a time, or-ed
// into a cleared destination.
void turnPacked(const uint8_t* src, size_t srcStride, int W, int H, unsigned bits, uint8_t* dst,
                size_t dstStride, bool clockwise) {
  std::memset(dst, 0, dstStride * size_t(W));
  const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = src + size_t(y) * srcStride;
    for (int x = 0; x < W; ++x) {
      const unsigned shift = 8 - bits * (unsigned(x) % perByte + 1);
      const unsigned v = (row[unsigned(x) / perByte] >> shift) & mask;
      const int dx = clockwise ? H - 1 - y : y;
      const int dy = clockwise ? x : W - 1 - x;
      const unsigned dshift = 8 - bits * (unsigned(dx) % perByte + 1);
      dst[size_t(dy) * dstStride + unsigned(dx) / perByte] |= uint8_t(v << dshift);
    }
  }
}

// Transposes an 8 x 8 bit block: bit 7 - m of a[k] becomes bit 7 - k of
// the result's byte m (byte 0 the most significant).
inline uint64_t transpose8x8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}

// 1-bit pixels, eight by eight: each destination byte gathers one source
// byte column from eight rows, so every destination byte is written once.
void turnBits(const uint8_t* src, size_t srcStride, int W, int H, uint8_t* dst, size_t dstStride,
              bool clockwise) {
  const int srcByteColumns = (W + 7) / 8;
  const int dstByteColumns = (H + 7) / 8;
  for (int j = 0; j < dstByteColumns; ++j) {
    // Source rows that feed destination columns 8j .. 8j + 7, in order.
    int rows[8];
    for (int k = 0; k < 8; ++k)
      rows[k] = clockwise ? H - 1 - (8 * j + k) : 8 * j + k;
    for (int bx = 0; bx < srcByteColumns; ++bx) {
      uint64_t block = 0;
      for (int k = 0; k < 8; ++k) {
        const int r = rows[k];
        const uint64_t v = (r >= 0 && r < H) ? src[size_t(r) * srcStride + size_t(bx)] : 0;
        block = (block << 8) | v;
      }
      if (block)
        block = transpose8x8(block);
      for (int m = 0; m < 8; ++m) {
        const int x = 8 * bx + m;
        if (x >= W)
          break;
        const int dy = clockwise ? x : W - 1 - x;
        dst[size_t(dy) * dstStride + size_t(j)] = uint8_t(block >> (56 - 8 * m));
      }
    }
  }
}

}  // namespace

bool isMovablePixelDepth(unsigned bits) {
  return isPacked(bits) || (bits % 8 == 0 && bits >= 8 && bits <= 48);
}

void flipX(Image& image) {
  ImageCodec* codec = image.attachedCodec();
  if (!image.modified && codec && codec->flipX(image))
    return;
  uint8_t* data = image.pixelData();
  const unsigned bits = unsigned(image.spp) * image.bps;
  if (!isMovablePixelDepth(bits)) {
    std::cerr << "flipX: unsupported depth." << std::endl;
    return;
  }
  if (data && image.width > 0) {
    const size_t stride = image.stride();
    const bool wholeBytes = withBytesPerPixel(bits, [&](auto bytes) {
      flipRowsX<decltype(bytes)::value>(data, image.width, image.height, stride);
    });
    if (!wholeBytes)
      flipPackedRowsX(data, image.width, image.height, stride, bits);
  }
  image.markModified();
}

void flipY(Image& image) {
  ImageCodec* codec = image.attachedCodec();
  if (!image.modified && codec && codec->flipY(image))
    return;
  uint8_t* data = image.pixelData();
  if (data) {
    const size_t stride = image.stride();
    std::vector<uint8_t> tmp(stride);
    for (int i = 0; i < image.height / 2; ++i) {
      uint8_t* a = data + size_t(i) * stride;
      uint8_t* b = data + size_t(image.height - 1 - i) * stride;
      std::memcpy(tmp.data(), a, stride);
      std::memcpy(a, b, stride);
      std::memcpy(b, tmp.data(), stride);
    }
  }
  image.markModified();
}

void rot90(Image& image, int angle) {
  const uint8_t* src = image.pixelData();
  const unsigned bits = unsigned(image.spp) * image.bps;
  if (!isMovablePixelDepth(bits)) {
    std::cerr << "rot90: unsupported depth. spp: " << image.spp << ", bpp:" << image.bps
              << std::endl;
    return;
  }
  const bool clockwise = angle == 90;
  const int W = image.width, H = image.height;
  if (!src && W > 0 && H > 0)
    return;  // no pixels to move
  const uint64_t dstStride = (uint64_t(H) * bits + 7) / 8;
  uint8_t* dst = allocatePixelBuffer(dstStride * uint64_t(W));
  if (src && dst) {
    const size_t srcStride = image.stride();
    const bool wholeBytes = withBytesPerPixel(bits, [&](auto bytes) {
      turnBytes<decltype(bytes)::value>(src, srcStride, W, H, dst, dstStride, clockwise);
    });
    if (bits == 1)
      turnBits(src, srcStride, W, H, dst, dstStride, clockwise);
    else if (!wholeBytes)
      turnPacked(src, srcStride, W, H, bits, dst, dstStride, clockwise);
  }

  image.width = H;
  image.height = W;
  // The turned rows are packed at the natural stride; a padded stride is
  // dropped by resizing the old buffer once, just before it is freed.
  if (image.stride() != image.naturalStride()) {
    try {
      image.resize(H, W, 0);
    } catch (...) {
      image.width = W;
      image.height = H;
      releaseBuffer(dst);
      throw;
    }
  }
  if (image.xres != image.yres)
    image.setResolution(image.yres, image.xres);
  image.adoptPixelData(dst);
}

}  // namespace lumbo
