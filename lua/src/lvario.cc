// VarioCode encoder (the decoder is a template in lvario.h).
#include "lvario.h"

#include <cmath>

namespace lua_engine {

[[noreturn]] static void vario_fault(const char* what) {
  std::fprintf(stderr, "VarioEnCode: %s\n", what);
  std::abort();
}

int VarioEnCode(uint8_t out[VARIO_MAXBYTES], const void* value, int size) {
  if (size != 4 && size != 8)
    vario_fault("bad slot size");
  uint8_t b[8];
  int s;
  bool intform = false;
  uint64_t pattern;
  if (size == 8) {
    double d;
    std::memcpy(&d, value, 8);
    // Whole numbers of the 32-bit range take the integer form; -0.0 does not,
    // as it would read back as +0.0.
    if (d >= -2147483648.0 && d < 2147483648.0 &&
        d == static_cast<double>(static_cast<int32_t>(d)) && !(d == 0 && std::signbit(d))) {
      intform = true;
      int32_t iv = static_cast<int32_t>(d);
      if (iv >= 0 && iv <= 63) {
        out[0] = static_cast<uint8_t>(0xC0 + iv);
        return 1;
      }
      pattern = static_cast<uint32_t>(iv);
      s = 4;
    } else {
      std::memcpy(&pattern, &d, 8);
      s = 8;  // tiny subnormal patterns keep the long form, so they survive
    }
  } else {
    uint32_t v;
    std::memcpy(&v, value, 4);
    if (v <= 63) {
      out[0] = static_cast<uint8_t>(0xC0 + v);
      return 1;
    }
    pattern = v;
    s = 4;
  }
  for (int i = s - 1; i >= 0; i--) {
    b[i] = static_cast<uint8_t>(pattern & 0xFF);
    pattern >>= 8;
  }
  auto isfill = [](uint8_t c) { return c == 0x00 || c == 0xFF; };
  int n = 0;
  if (!isfill(b[0]) && !isfill(b[s - 1])) {  // raw form
    if (intform)
      out[n++] = 0xA0;
    else if (b[0] & 0x80)
      out[n++] = 0x80;
    for (int i = 0; i < s; i++)
      out[n++] = b[i];
    return n;
  }
  int lead = 0, trail = 0;
  if (isfill(b[0]))
    while (lead < s && b[lead] == b[0])
      lead++;
  if (isfill(b[s - 1]))
    while (trail < s && b[s - 1 - trail] == b[s - 1])
      trail++;
  if (lead > 0 && trail > 0 && b[0] != b[s - 1]) {  // different fills: keep the longer run
    if (lead >= trail)
      trail = 0;
    else
      lead = 0;
  }
  int leftc = lead > 3 ? 3 : lead;
  int rightc = trail > 3 ? 3 : trail;
  if (leftc + rightc > s)
    rightc = s - leftc;
  if (leftc == 0 && rightc == 0)
    vario_fault("empty run");
  uint8_t fill = leftc > 0 ? b[0] : b[s - 1];
  out[n++] = static_cast<uint8_t>(0x80 | (intform ? 0x20 : 0) | (fill == 0xFF ? 0x10 : 0) |
                                  (leftc << 2) | rightc);
  for (int i = leftc; i <= s - 1 - rightc; i++)
    out[n++] = b[i];
  return n;
}

}  // namespace lua_engine
