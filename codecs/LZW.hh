// LZW decoding as TIFF uses it: clear code 256, end-of-information 257,
// codes of 9 to 12 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace lumbo::codecs {

// The most any one decode produces.
const size_t maxLZWOutput = 0xFFFFFFFFu;

// Decodes `size` bytes, appending to `out`. `earlyChange` is the offset by
// which the code width grows early (1 for ordinary TIFF data, 0 for the old
// TIFF variant and by default in PDF); `lsbFirst` packs codes least
// significant bit first (the old TIFF bit order). Decoding stops at
// end-of-information, at the end of the data, or once `maxOut` bytes (0: no
// limit) were produced, keeping exactly that many. False only for a bad code
// in the middle of the data.
bool decodeLZW(std::string& out, const uint8_t* data, size_t size, int earlyChange, bool lsbFirst,
               size_t maxOut = 0);
// The same into a buffer of `capacity` bytes; returns the bytes decoded and
// sets `ok` (when given) as the result above. Bytes of the buffer beyond
// those decoded may be overwritten.
size_t decodeLZW(uint8_t* out, size_t capacity, const uint8_t* data, size_t size, int earlyChange,
                 bool lsbFirst, bool* ok = nullptr);
bool decodeLZW(std::ostream& out, std::istream& in, int earlyChange, bool lsbFirst,
               size_t maxOut = 0);

}  // namespace lumbo::codecs
