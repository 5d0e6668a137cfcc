// Fuzz target: decodeUTF8 on arbitrary bytes. Diagnostics go to a closed
// standard error to keep the run quiet.
#include <cstdint>
#include <cstddef>
#include <iostream>

#include "image/UTF8.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  static bool quiet = [] {
    std::cerr.setstate(std::ios::badbit);
    return true;
  }();
  (void)quiet;
  std::vector<uint32_t> cps = decodeUTF8(reinterpret_cast<const char*>(data), size);
  // Never more code points than bytes; ASCII maps to itself.
  if (cps.size() > size)
    __builtin_trap();
  if (size && data[0] < 0x80 && cps[0] != data[0])
    __builtin_trap();
  return 0;
}
