// UTF-8 text to code points, tolerant of malformed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumbo {

// One code point per sequence. Malformed sequences still give a code point
// and a one-line diagnostic on standard error naming the byte offset.
std::vector<uint32_t> decodeUTF8(const char* text, size_t length);

}  // namespace lumbo
