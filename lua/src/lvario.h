// VarioCode: the compact encoding of integers, instructions and numbers in
// compiled chunks. A 4-byte slot holds a 32-bit pattern, an 8-byte slot a
// double; each value takes 1 to 9 bytes.
#ifndef LUMBO_LVARIO_H
#define LUMBO_LVARIO_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lua_engine {

const int VARIO_MAXBYTES = 9;

// Encodes the value of a slot of `size` (4: *static_cast<const uint32_t*>,
// 8: *static_cast<const double*>) into out; returns the byte count.
int VarioEnCode(uint8_t out[VARIO_MAXBYTES], const void* value, int size);

// Decodes one value into the slot. next() returns the next byte or -1 at
// the end of input; returns false when the input ends inside the value.
template <typename NextByte>
bool VarioDeCode(NextByte next, void* value, int size) {
  if (size != 4 && size != 8) {
    std::fprintf(stderr, "VarioDeCode: bad slot size %d\n", size);
    std::abort();
  }
  int h = next();
  if (h < 0)
    return false;
  uint8_t bytes[8];
  int n = size;
  bool intform = false;
  if ((h & 0xC0) == 0xC0) {  // small value
    if (size == 4) {
      uint32_t v = static_cast<uint32_t>(h - 0xC0);
      std::memcpy(value, &v, 4);
    } else {
      double d = h - 0xC0;
      std::memcpy(value, &d, 8);
    }
    return true;
  }
  if (h < 0x80) {  // raw value without header: h is its first byte
    bytes[0] = static_cast<uint8_t>(h);
    for (int i = 1; i < n; i++) {
      int c = next();
      if (c < 0)
        return false;
      bytes[i] = static_cast<uint8_t>(c);
    }
  } else {
    int leftc = (h >> 2) & 3, rightc = h & 3;
    uint8_t fill = (h & 0x10) ? 0xFF : 0x00;
    intform = (h & 0x20) != 0;
    if (intform)
      n = 4;
    if (leftc + rightc > n)
      return false;  // cannot come from the encoder
    for (int i = 0; i < n; i++)
      bytes[i] = fill;
    for (int i = leftc; i <= n - 1 - rightc; i++) {
      int c = next();
      if (c < 0)
        return false;
      bytes[i] = static_cast<uint8_t>(c);
    }
  }
  uint64_t pattern = 0;
  for (int i = 0; i < n; i++)
    pattern = (pattern << 8) | bytes[i];
  if (intform) {
    int32_t iv = static_cast<int32_t>(static_cast<uint32_t>(pattern));
    if (size == 8) {
      double d = iv;
      std::memcpy(value, &d, 8);
    } else {
      uint32_t v = static_cast<uint32_t>(pattern);
      std::memcpy(value, &v, 4);
    }
  } else if (size == 4) {
    uint32_t v = static_cast<uint32_t>(pattern);
    std::memcpy(value, &v, 4);
  } else {
    std::memcpy(value, &pattern, 8);
  }
  return true;
}

}  // namespace lua_engine

#endif
