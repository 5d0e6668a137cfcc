// libFuzzer target: the CCITT decoder, its strict Group 4 check (and LZW
// and PackBits) on arbitrary bytes. The first four bytes choose the
// parameters: columns (two bytes), rows, and K / alignment / polarity.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Fax.hh"
#include "codecs/LZW.hh"
#include "codecs/PackBits.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  using namespace lumbo::codecs;
  if (size < 4)
    return 0;
  const int columns = 1 + (data[0] | (data[1] & 0x1F) << 8);
  const int rows = data[2] & 0x7F;  // 0: until the data ends
  const int mode = data[3];
  const int K = mode % 3 == 0 ? -1 : mode % 3 == 1 ? 0 : 1 + (mode >> 5);
  const uint8_t* body = data + 4;
  const size_t n = size - 4;
  std::string out;
  decodeCCITT(out, body, n, columns, rows, K, mode & 4, mode & 8, 1 << 22);
  if (rows > 0 && out.size() > size_t(rows) * size_t((columns + 7) / 8))
    __builtin_trap();
  // Data the strict check accepts decodes to exactly that many rows.
  if (rows > 0 && decodesStrictlyAsGroup4(body, n, columns, rows)) {
    decodeCCITT(out, body, n, columns, rows, -1, false, mode & 8);
    if (out.size() != size_t(rows) * size_t((columns + 7) / 8))
      __builtin_trap();
  }
  std::string lzw;
  decodeLZW(lzw, body, n, (mode & 16) ? 1 : 0, mode & 32, 1 << 22);
  std::vector<uint8_t> packed(size_t(columns) * 4);
  decodePackBits(packed.data(), size_t(columns), 4, body, n);
  return 0;
}
