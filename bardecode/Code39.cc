// Code 39: characters of nine elements, three of them wide, between '*'
// start and stop characters, separated by narrow gaps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

// Both values lie above the character codes in kCharacters, so a table entry is clearly a
// character, the marker or unassigned.
constexpr uint8_t kMarker = 254, kNoChar = 255;

// Wide (1) and narrow (0) elements, bar first, first element most
// significant.
struct Character {
  char c;
  unsigned pattern;
};
// Each pattern has exactly three ones, so none is 0, the value get_key returns for failure.
constexpr Character kCharacters[] = {
    {'0', 0b000110100}, {'1', 0b100100001}, {'2', 0b001100001}, {'3', 0b101100000},
    {'4', 0b000110001}, {'5', 0b100110000}, {'6', 0b001110000}, {'7', 0b000100101},
    {'8', 0b100100100}, {'9', 0b001100100}, {'A', 0b100001001}, {'B', 0b001001001},
    {'C', 0b101001000}, {'D', 0b000011001}, {'E', 0b100011000}, {'F', 0b001011000},
    {'G', 0b000001101}, {'H', 0b100001100}, {'I', 0b001001100}, {'J', 0b000011100},
    {'K', 0b100000011}, {'L', 0b001000011}, {'M', 0b101000010}, {'N', 0b000010011},
    {'O', 0b100010010}, {'P', 0b001010010}, {'Q', 0b000000111}, {'R', 0b100000110},
    {'S', 0b001000110}, {'T', 0b000010110}, {'U', 0b110000001}, {'V', 0b011000001},
    {'W', 0b111000000}, {'X', 0b010010001}, {'Y', 0b110010000}, {'Z', 0b011010000},
    {'-', 0b010000101}, {'.', 0b110000100}, {' ', 0b011000100}, {'$', 0b010101000},
    {'/', 0b010100010}, {'+', 0b010001010}, {'%', 0b000101010},
};
constexpr unsigned kStartStop = 0b010010100;  // '*'

// The nine elements' wide/narrow key against their total width; 0 when an
// element is neither.
unsigned get_key(const bar_vector_t& b, bool reversed) {
  const double a = b.psum;
  const double minimum = std::trunc(a / 30);
  unsigned key = 0;
  for (size_t k = 0; k < b.size(); ++k) {
    const token_t& token = b[reversed ? b.size() - 1 - k : k];
    // Bars and spaces have separate limits, with a small band between narrow and wide that is
    // refused. For a total of 130, a space is narrow from 4 to 17 pixels and wide from 19; 18 is
    // neither. For bars, 16 is still narrow and 17 wide.
    const double t = token.first ? a / 7.9 : a / 7.2;
    const double w = token.second;
    if (w >= t && w <= a)
      key = (key << 1) | 1u;
    else if (w >= minimum && w <= 0.98 * t)
      key <<= 1;
    else
      return 0;
  }
  return key;
}

// A character about as wide as the one before (when there is one), bars at
// both ends.
bool check_char(const bar_vector_t& b, unsigned previous) {
  if (b.size() != 9 || !b[0].first || !b[8].first)
    return false;
  // After a character of 100 pixels, widths of 51 to 149 pass.
  return previous == 0 || std::fabs(double(b.psum) - previous) < 0.5 * previous;
}

bool check_gap(const token_t& token, unsigned previous) {
  // After a character of 130 pixels, a gap of 5 to 18 pixels passes.
  return !token.first && token.second >= previous / 30.0 && token.second <= previous / 7.0;
}

}  // namespace

code39_t::code39_t() {
  std::memset(table, kNoChar, sizeof table);
  for (const Character& ch : kCharacters)
    table[ch.pattern] = uint8_t(ch.c);
  // '*' gets the marker instead of its own character, so it can end a code but not appear in the
  // text.
  table[kStartStop] = kMarker;
}

const code39_t& code39_t::instance() {
  static const code39_t scanner;
  return scanner;
}

scanner_result_t code39_t::scan(token_iterator& it, token_iterator end, int x, int y,
                                unsigned quiet_psize) const {
  return scanImpl(it, end, x, y, quiet_psize, false);
}

scanner_result_t code39_t::reverse_scan(token_iterator& it, token_iterator end, int x, int y,
                                        unsigned quiet_psize) const {
  return scanImpl(it, end, x, y, quiet_psize, true);
}

// One routine serves both directions because the same '*' stands at both ends. Only the opening
// ratio, the element order in get_key and the final turn of the text differ.
scanner_result_t code39_t::scanImpl(token_iterator& it, token_iterator end, int x, int y,
                                    unsigned quiet_psize, bool reversed) const {
  const scanner_result_t invalid;
  bar_vector_t b;
  if (b.fill(it, end, 2) != 2)
    return invalid;
  // The '*' starts narrow bar, wide space; read backwards narrow, narrow.
  const double bar = b[0].second, space = b[1].second;
  if (reversed ? (bar > 1.8 * space || space > 1.8 * bar) : (bar > 0.8 * space || space > 4 * bar))
    return invalid;
  if (b.append(it, end, 7) != 7 || !check_char(b, 0))
    return invalid;
  // A '*' of 130 pixels needs a quiet zone of at least 52.
  if (0.4 * b.psum > quiet_psize)
    return invalid;
  unsigned key = get_key(b, reversed);
  if (!key || table[key] != kMarker)
    return invalid;

  std::string code;
  for (;;) {
    // Taken before the gap is read, since `b` is refilled with the gap and then with the next
    // character, and both are measured against this width.
    const unsigned previous = b.psum;
    if (b.fill(it, end, 1) != 1 || !check_gap(b[0], previous))
      return invalid;
    if (b.fill(it, end, 9) != 9 || !check_char(b, previous))
      return invalid;
    key = get_key(b, reversed);
    if (!key)
      return invalid;
    const uint8_t c = table[key];
    // `it` still stands on the stop's last bar, so the token after it is inspected without being
    // consumed. A line that ends right at that bar is refused.
    if (c == kMarker) {
      // The stop's quiet zone, by the measure the start's had.
      const token_iterator after = it + 1;
      if (after == end || after->first || 0.4 * b.psum > after->second)
        return invalid;
      break;
    }
    // One unknown pattern refuses the whole code, rather than giving a text with a character left
    // out.
    if (c == kNoChar)
      return invalid;
    code += char(c);
  }
  // Two '*' with nothing between them are no code.
  if (code.empty())
    return invalid;
  if (reversed)
    std::reverse(code.begin(), code.end());
  return scanner_result_t(code39, code, x, y);
}

}  // namespace lumbo::BarDecode
