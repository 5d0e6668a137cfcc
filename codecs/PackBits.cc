/*
 * Expands PackBits codes row by row into a caller's buffer; the stream form first gathers the
 * compressed bytes in memory and hands them to the pointer form, which does all the decoding.
 */
#include "codecs/PackBits.hh"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

namespace lumbo::codecs {

size_t decodePackBits(uint8_t* rows, size_t rowLength, size_t rowCount, const uint8_t* data,
                      size_t size) {
  size_t in = 0, row = 0, x = 0, written = 0;
  while (in < size && row < rowCount) {
    const uint8_t n = data[in++];
    // A no-op code: it has no data byte and leaves the row position alone.
    if (n == 128)
      continue;
    uint8_t* dst = rows + row * rowLength;
    if (n > 128) {
      if (in >= size)
        break;
      const uint8_t value = data[in++];
      // For example, n = 254 repeats the value 3 times, or twice if only 2 bytes of the row
      // remain.
      const size_t count = std::min<size_t>(257 - n, rowLength - x);
      std::memset(dst + x, value, count);
      x += count;
      written += count;
    } else {
      const size_t literal = size_t(n) + 1;
      // Input advances by `avail`, not `count`, so a literal cut at the row end still leaves `in`
      // at the next code.
      const size_t avail = std::min(literal, size - in);
      const size_t count = std::min(avail, rowLength - x);
      std::memcpy(dst + x, data + in, count);
      in += avail;
      x += count;
      written += count;
    }
    if (x >= rowLength) {
      x = 0;
      ++row;
    }
  }
  if (row >= rowCount && in < size)
    std::cerr << "unpackBits src left? " << size - in << std::endl;
  return written;
}

size_t decodePackBits(uint8_t* rows, size_t rowLength, size_t rowCount, std::istream& in,
                      size_t compressedBytes) {
  // Read in pieces, so that a huge count on a short stream allocates little.
  std::vector<uint8_t> data;
  const size_t piece = 1 << 16;
  while (data.size() < compressedBytes && in) {
    const size_t want = std::min(piece, compressedBytes - data.size());
    const size_t at = data.size();
    data.resize(at + want);
    in.read(reinterpret_cast<char*>(data.data() + at), std::streamsize(want));
    // Drops the zero bytes a short read left unfilled, which would otherwise be decoded as codes.
    data.resize(at + size_t(in.gcount()));
  }
  return decodePackBits(rows, rowLength, rowCount, data.data(), data.size());
}

}  // namespace lumbo::codecs
