// The symbology scanners, defined one per file (Ean.cc, Code128.cc,
// Code39.cc, Code25i.cc). Each one starts on the quiet zone token (a wide
// space before the first bar), is given the position of the code's first
// bar and the quiet zone's width, and returns a valid result or not; it
// leaves the iterator on the last token it read. Their tables are built
// once, on first use, and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bardecode/Scanner.hh"

namespace lumbo::BarDecode {

// EAN-13, EAN-8 and UPC-A, read either way along the line as `directions`
// allows (forward, reverse).
class ean_t {
 public:
  static const ean_t& instance();
  // `ends`, when given, holds where each token from the quiet zone on ends
  // along the line, to a fraction of a pixel (Tokenizer::ends); the digits
  // are measured on those rather than on the whole-pixel widths.
  scanner_result_t scan(token_iterator& it, token_iterator end, int x, int y, unsigned quiet_psize,
                        unsigned directions, const edge_t* ends = nullptr) const;

 private:
  ean_t();
  char table[128] = {};       // 7-module digit patterns of sets A, B and C
  char first_digit[64] = {};  // left-half parity (set A = 1) -> EAN-13 first digit
  uint8_t guard[32] = {};     // guard patterns: 1 normal, 2 centre, ...
};

class code128_t {
 public:
  static const code128_t& instance();
  scanner_result_t scan(token_iterator& it, token_iterator end, int x, int y,
                        unsigned quiet_psize) const;
  // A code printed the other way along the line: the stop comes first.
  scanner_result_t reverse_scan(token_iterator& it, token_iterator end, int x, int y,
                                unsigned quiet_psize) const;
  // The table index of an 11-module key: its middle nine modules when the
  // first is a bar and the last a space, else 0.
  static unsigned symbol_index(unsigned key);
  // Text and type of a symbol list start, data..., check; invalid when the
  // check fails or a symbol is not one.
  scanner_result_t decode(const std::vector<unsigned>& indices, int x, int y) const;
  uint8_t value(unsigned index) const { return table[index]; }

 private:
  code128_t();
  uint8_t table[512];  // symbol values 0..106, 255 for no symbol
};

class code39_t {
 public:
  static const code39_t& instance();
  scanner_result_t scan(token_iterator& it, token_iterator end, int x, int y,
                        unsigned quiet_psize) const;
  scanner_result_t reverse_scan(token_iterator& it, token_iterator end, int x, int y,
                                unsigned quiet_psize) const;

 private:
  code39_t();
  scanner_result_t scanImpl(token_iterator& it, token_iterator end, int x, int y,
                            unsigned quiet_psize, bool reversed) const;
  uint8_t table[512];  // characters by wide/narrow pattern; '*' -> marker
};

class code25i_t {
 public:
  static const code25i_t& instance();
  scanner_result_t scan(token_iterator& it, token_iterator end, int x, int y,
                        unsigned quiet_psize) const;
  scanner_result_t reverse_scan(token_iterator& it, token_iterator end, int x, int y,
                                unsigned quiet_psize) const;

 private:
  code25i_t();
  // Checks a pair of ten tokens against the pair before and appends its
  // digits; false when it is no pair.
  bool readPair(const bar_vector_t& pair, unsigned& previous, double barRatio, bool reversed,
                std::string& code) const;
  // The digits of a pair from its ten tokens; false when either pattern is
  // not a digit.
  bool get_keys(const bar_vector_t& pair, char& first, char& second, bool reversed) const;
  char table[32] = {};  // five-element wide/narrow patterns -> '0'..'9'
};

}  // namespace lumbo::BarDecode
