// PackBits run-length decoding (TIFF compression 32773).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace lumbo::codecs {

// Fills `rowCount` rows of `rowLength` bytes, stored one after another, from
// `size` compressed bytes. A run never continues into the next row: bytes
// beyond the row are dropped. Returns the number of bytes decoded into the
// rows; rows the data did not reach are left as they were.
size_t decodePackBits(uint8_t* rows, size_t rowLength, size_t rowCount, const uint8_t* data,
                      size_t size);
// The same reading up to `compressedBytes` bytes from a stream.
size_t decodePackBits(uint8_t* rows, size_t rowLength, size_t rowCount, std::istream& in,
                      size_t compressedBytes);

}  // namespace lumbo::codecs
