// Fuzz target: inflateToStream on arbitrary bytes, in every container mode;
// the first byte picks the window bits.
#include <cstdint>
#include <cstddef>
#include <sstream>

#include "image/ZStream.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  if (size < 1 || size > (1 << 20))
    return 0;
  static const int windowBits[] = {15, 31, -15, 47, 9, -9};
  int wbits = windowBits[data[0] % 6];
  std::ostringstream out;
  inflateToStream(out, data + 1, static_cast<int>(size - 1), wbits);
  // Whatever came out must deflate and inflate back to itself.
  std::string plain = out.str();
  if (plain.size() < (1 << 22)) {
    std::ostringstream z;
    if (!deflateToStream(z, plain.data(), static_cast<int>(plain.size()), 6))
      __builtin_trap();
    std::string packed = z.str();
    std::ostringstream back;
    if (!inflateToStream(back, reinterpret_cast<const uint8_t*>(packed.data()),
                         static_cast<int>(packed.size()), 15) ||
        back.str() != plain)
      __builtin_trap();
  }
  return 0;
}
