/*
 * Turns UTF-8 bytes into code points in one forward pass that carries on after malformed input.
 * The lead byte gives the sequence length, the following bytes are folded in, and faults go to
 * standard error with a hex excerpt.
 */
#include "image/UTF8.hh"

#include <iostream>
#include <sstream>

namespace lumbo {

namespace {

// A few bytes around `offset` in hex, so a diagnostic stays one short line
// however long the text is.
std::string hexExcerpt(const uint8_t* data, size_t length, size_t offset) {
  static const char digits[] = "0123456789abcdef";
  // Up to four bytes before and three after; the test keeps the unsigned subtraction from
  // wrapping.
  size_t from = offset >= 4 ? offset - 4 : 0;
  size_t to = offset + 4 < length ? offset + 4 : length;
  std::string s;
  for (size_t i = from; i < to; ++i) {
    if (!s.empty())
      s += ' ';
    if (i == offset)
      s += '[';
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
    if (i == offset)
      s += ']';
  }
  return s;
}

void report(const char* what, const std::string& detail, const uint8_t* data, size_t length,
            size_t offset) {
  std::ostringstream line;
  line << what;
  if (!detail.empty())
    line << detail << ' ';
  line << "at byte " << offset << ": " << hexExcerpt(data, length, offset) << '\n';
  std::cerr << line.str();
}

}  // namespace

std::vector<uint32_t> decodeUTF8(const char* text, size_t length) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
  std::vector<uint32_t> result;
  // Each pass consumes at least one byte, so this capacity suffices.
  result.reserve(length);
  size_t i = 0;
  while (i < length) {
    uint8_t lead = data[i];
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    }
    int n = 0;
    // Counts leading one bits; a lone continuation byte gives 1 and takes no followers.
    while (n < 8 && (lead & (0x80 >> n)))
      ++n;
    if (n < 2 || n > 4)
      report("invalid utf-8 count: ", std::to_string(n), data, length, i);
    // E2 82 AC: n is 3, value goes 2, 0x82, 0x20AC.
    uint32_t value = lead & (0xFFu >> n);
    size_t start = i++;
    for (int k = 1; k < n; ++k, ++i) {
      if (i >= length) {
        // Cut off by the end of the data: keep what was decoded.
        report("incorrect utf-8 multi-byte mark: ", "truncated sequence", data, length, start);
        break;
      }
      // A byte without the 10 mark is reported, yet still consumed and merged.
      if ((data[i] & 0xC0) != 0x80)
        report("incorrect utf-8 multi-byte mark: ", "", data, length, i);
      value = (value << 6) | (data[i] & 0x3F);
    }
    result.push_back(value);
  }
  return result;
}

}  // namespace lumbo
