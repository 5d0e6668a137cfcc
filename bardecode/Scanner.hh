// What the symbology scanners share: their result, the type bits with their
// names, and the group of tokens one scanning step looks at, with the
// conversion of token widths into module patterns.
#pragma once

#include <string>

#include "bardecode/Tokenizer.hh"

namespace lumbo::BarDecode {

using token_iterator = token_vector::const_iterator;

// Type bits, as the type mask selects them.
enum : unsigned {
  ean8 = 1,
  ean13 = 2,
  upca = 4,
  upce = 8,  // no scanner produces it
  code128 = 16,
  gs1_128 = 32,  // Code 128 whose first data symbol is FNC1
  code39 = 64,
  code39_mod43 = 128,  // no scanner produces it
  code39_ext = 256,    // no scanner produces it
  code25i = 512,
};

// Directions: bit 1 along the scan line, bit 4 against it (the vertical
// pass maps top-to-bottom 2 and bottom-to-top 8 onto these).
enum : unsigned { forward = 1, reverse = 4 };

struct scanner_result_t {
  bool valid = false;
  unsigned type = 0;
  std::string code;
  int x = 0;
  int y = 0;

  scanner_result_t() = default;
  scanner_result_t(unsigned type, std::string code, int x, int y)
      : valid(true), type(type), code(std::move(code)), x(x), y(y) {}
  explicit operator bool() const { return valid; }
};

// "ean8", "ean13", "upca", "upce", "code128" (both Code 128 bits), "code39"
// (all three bits), "code25"; "?" for anything else.
const char* type_name(unsigned type);

// Order of results: by type bit, then by code in byte order.
struct comp {
  bool operator()(const scanner_result_t& a, const scanner_result_t& b) const {
    return a.type != b.type ? a.type < b.type : a.code < b.code;
  }
};

// A quiet zone must span about five modules of the code after it.
inline bool quietZoneFits(double unit, unsigned quiet_psize) {
  return !(unit > 1.35 * (quiet_psize / 5));
}

// The light run after a symbol's last bar (`last`) is a quiet zone by the
// same measure as the one before it. Without it the line may have left the
// symbol early, or the symbol run into other marks: what was read is then
// perhaps only part of it.
bool trailingQuietZone(token_iterator last, token_iterator end, double unit);

// Sum of the widths of the tokens in [first, last).
unsigned width_between(token_iterator first, token_iterator last);

// The tokens of one scanning step with the sums of their widths.
class bar_vector_t : public token_vector {
 public:
  unsigned bpsum = 0;  // bars
  unsigned wpsum = 0;  // spaces
  unsigned psum = 0;   // all

  // Clears, then takes up to n tokens, each time first stepping `it` on by
  // one and stopping at `end`. Returns how many were taken; `it` stands on
  // the last one taken (at `end` when the line ran out).
  size_t fill(token_iterator& it, token_iterator end, size_t n);
  // The same without clearing.
  size_t append(token_iterator& it, token_iterator end, size_t n);
  void push(const token_t& token);

  // Each width divided by `unit` and rounded is its module count (1 to 4);
  // the pattern has a 1 per bar module, first token most significant. 0
  // when a count is out of range or they do not add up to `modules`.
  unsigned module_key(unsigned modules, double unit) const;
  // The same taking the tokens last first.
  unsigned module_key_reverse(unsigned modules, double unit) const;
  // module_key with retries for print gain and a drifting module width:
  // `unit` re-estimated from the total (and kept for the rest of the code),
  // 0.75 and 1.25 times the unit, bars one pixel wider, then narrower.
  unsigned module_key_adaptive(double& unit, unsigned modules, bool reversed = false) const;

 private:
  unsigned key(unsigned modules, double unit, bool reversed) const;
};

}  // namespace lumbo::BarDecode
