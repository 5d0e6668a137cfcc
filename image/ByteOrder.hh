#pragma once

// Loading and storing multi-byte values: 16-bit samples in the host's order
// (pixel rows may start at odd addresses when a caller chose an odd stride)
// and the fixed byte orders of file formats. Every access goes through
// memcpy or single bytes, so no pointer needs to be aligned.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumbo {

// --- host order (pixel samples) -------------------------------------------

inline uint16_t load16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(void* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

// --- big-endian (most significant byte first) ------------------------------

inline uint16_t loadBE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t loadBE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void storeBE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void storeBE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// --- little-endian (least significant byte first) ---------------------------

inline uint16_t loadLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t loadLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void storeLE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void storeLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

// --- either order, chosen at run time (formats that declare their own) -----

inline uint16_t load16(const void* p, bool littleEndian) {
  return littleEndian ? loadLE16(p) : loadBE16(p);
}
inline uint32_t load32(const void* p, bool littleEndian) {
  return littleEndian ? loadLE32(p) : loadBE32(p);
}

// --- reversing bytes --------------------------------------------------------

inline uint8_t byteSwapped(uint8_t v) {
  return v;
}
inline uint16_t byteSwapped(uint16_t v) {
  return __builtin_bswap16(v);
}
inline uint32_t byteSwapped(uint32_t v) {
  return __builtin_bswap32(v);
}
inline uint64_t byteSwapped(uint64_t v) {
  return __builtin_bswap64(v);
}

// Reverses the bytes of each whole sample of `sampleBytes` bytes in the
// first `bytes` bytes at `p`; a trailing partial sample is left alone.
inline void swapSampleBytes(uint8_t* p, size_t bytes, unsigned sampleBytes) {
  for (size_t i = 0; i + sampleBytes <= bytes; i += sampleBytes)
    for (unsigned a = 0, b = sampleBytes - 1; a < b; ++a, --b) {
      const uint8_t t = p[i + a];
      p[i + a] = p[i + b];
      p[i + b] = t;
    }
}

// Each byte value with the order of its bits reversed (bit 0 to bit 7):
// 256 entries.
inline const uint8_t* bitReversedBytes() {
  static const struct Table {
    uint8_t bytes[256];
    Table() {
      for (int i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b)
          if (i & (1 << b))
            r |= 0x80u >> b;
        bytes[i] = uint8_t(r);
      }
    }
  } table;
  return table.bytes;
}

// Host-order 16-bit samples to big-endian bytes (`out` may be `in`), and back.
inline void storeSamplesBE16(const uint8_t* in, uint8_t* out, size_t samples) {
  for (size_t i = 0; i < samples; ++i)
    storeBE16(out + 2 * i, load16(in + 2 * i));
}
inline void loadSamplesBE16(const uint8_t* in, uint8_t* out, size_t samples) {
  for (size_t i = 0; i < samples; ++i)
    store16(out + 2 * i, loadBE16(in + 2 * i));
}

}  // namespace lumbo
