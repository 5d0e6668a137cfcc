// Interleaved 2 of 5: digit pairs, the first digit in the five bars, the
// second in the five spaces; two of each five elements wide.
#include <algorithm>
#include <cmath>

#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

// Wide (1) and narrow (0) elements of the digits 0..9, first most
// significant.
// Codes of one pair are refused: start, one pair and stop are few enough
// elements to turn up in lines of printed text.
constexpr size_t kMinDigits = 4;

constexpr unsigned kDigits[10] = {0b00110, 0b10001, 0b01001, 0b11000, 0b00101,
                                  0b10100, 0b01100, 0b00011, 0b10010, 0b01010};

// The key of five widths against their sum; 0 when one is neither wide nor
// narrow.
unsigned elementKey(const double (&widths)[5], double sum) {
  unsigned key = 0;
  for (double w : widths) {
    if (w >= sum / 5.2 && w <= sum / 1.5)
      key = (key << 1) | 1u;
    else if (w >= sum / 15 && w <= sum / 5.3)
      key <<= 1;
    else
      return 0;
  }
  return key;
}

// The start (read forward) or the mirrored stop (reversed) opens with a
// narrow bar and space that the quiet zone dwarfs.
bool plausibleFirstPair(const bar_vector_t& b, unsigned quiet_psize) {
  const double b0 = b[0].second, s1 = b[1].second;
  return !(0.6 * s1 > b0 || b0 > 3 * s1 || 2.5 * (b0 + s1) > quiet_psize);
}

// The checks every pair of ten tokens passes: about as wide as the pair
// before, bars taking their usual share, bar and space at the right ends.
bool plausiblePair(const bar_vector_t& b, unsigned& previous, double barRatio, bool firstIsBar) {
  if (previous != 0 && !(std::fabs(double(b.psum) - previous) < 0.5 * previous))
    return false;
  previous = b.psum;
  const double e = previous * barRatio * 0.5;
  if (0.8 * e > b.bpsum || b.bpsum > 1.2 * e)
    return false;
  return b[0].first == firstIsBar && b[9].first != firstIsBar;
}

bool widerThan(token_iterator it, token_iterator end, double width) {
  return it != end && ++it != end && it->second > width;
}

}  // namespace

code25i_t::code25i_t() {
  for (unsigned d = 0; d < 10; ++d)
    table[kDigits[d]] = char('0' + d);
}

const code25i_t& code25i_t::instance() {
  static const code25i_t scanner;
  return scanner;
}

bool code25i_t::readPair(const bar_vector_t& pair, unsigned& previous, double barRatio,
                         bool reversed, std::string& code) const {
  char first, second;
  if (!plausiblePair(pair, previous, barRatio, !reversed) ||
      !get_keys(pair, first, second, reversed))
    return false;
  // Read backwards the pairs come last first and the text is turned at the
  // end, so the second digit goes first here.
  code += reversed ? second : first;
  code += reversed ? first : second;
  return true;
}

bool code25i_t::get_keys(const bar_vector_t& pair, char& first, char& second, bool reversed) const {
  // Forward the bars are tokens 0, 2, ..., 8; read backwards the first
  // digit's bars are tokens 9, 7, ..., 1 and the spaces 8, 6, ..., 0.
  double bars[5], spaces[5];
  for (int k = 0; k < 5; ++k) {
    bars[k] = pair[reversed ? size_t(9 - 2 * k) : size_t(2 * k)].second;
    spaces[k] = pair[reversed ? size_t(8 - 2 * k) : size_t(2 * k + 1)].second;
  }
  const unsigned barKey = elementKey(bars, pair.bpsum);
  const unsigned spaceKey = elementKey(spaces, pair.wpsum);
  if (!barKey || !spaceKey)
    return false;
  first = table[barKey];
  second = table[spaceKey];
  return first && second;
}

scanner_result_t code25i_t::scan(token_iterator& it, token_iterator end, int x, int y,
                                 unsigned quiet_psize) const {
  const scanner_result_t invalid;
  bar_vector_t b;
  if (b.fill(it, end, 2) != 2 || !plausibleFirstPair(b, quiet_psize))
    return invalid;
  if (b.append(it, end, 2) != 2)
    return invalid;
  // Start: four narrow elements.
  const double b0 = b[0].second, s1 = b[1].second, b2 = b[2].second, s3 = b[3].second;
  if (b.psum == 0 || 0.6 * b2 > b0 || b0 > 1.3 * b2 || 0.6 * s3 > s1 || s1 > 1.3 * s3)
    return invalid;
  const double barRatio = b.bpsum / (b.psum / 2.0);
  const double spaceRatio = b.wpsum / (b.psum / 2.0);
  unsigned previous = 0;
  std::string code;
  for (;;) {
    if (b.fill(it, end, 3) != 3)
      return invalid;
    // Stop: wide bar, narrow space, narrow bar, then the quiet zone.
    const double t0 = b[0].second, t1 = b[1].second, t2 = b[2].second, u = b.psum;
    if (t2 * 2 * 0.7 < t0 && t0 < t2 * 3.1 * 1.3 && u * 0.18 * 0.8 * spaceRatio < t1 &&
        t1 < u * 0.25 * 1.2 * spaceRatio && widerThan(it, end, 1.3 * u)) {
      if (code.size() < kMinDigits)
        return invalid;
      return scanner_result_t(code25i, code, x, y);
    }
    if (b.append(it, end, 7) != 7 || !readPair(b, previous, barRatio, false, code))
      return invalid;
  }
}

scanner_result_t code25i_t::reverse_scan(token_iterator& it, token_iterator end, int x, int y,
                                         unsigned quiet_psize) const {
  const scanner_result_t invalid;
  bar_vector_t b;
  if (b.fill(it, end, 2) != 2 || !plausibleFirstPair(b, quiet_psize))
    return invalid;
  if (b.append(it, end, 1) != 1)
    return invalid;
  // The stop read backwards: narrow bar, narrow space, wide bar.
  const double b0 = b[0].second, b2 = b[2].second;
  if (b.psum == 0 || 0.18 * b2 > b0 || b0 > 0.65 * b2)
    return invalid;
  const double barRatio = b.bpsum / (0.75 * b.psum);
  unsigned previous = 0;
  std::string code;
  for (;;) {
    if (b.fill(it, end, 4) != 4)
      return invalid;
    // The start read backwards: space, bar, space, bar, all narrow, then
    // the quiet zone.
    const double t0 = b[0].second, t1 = b[1].second, t2 = b[2].second, t3 = b[3].second;
    const double B = b.bpsum, S = b.wpsum, e = b.psum * barRatio * 0.5;
    auto ratioBetween = [](double a, double b) { return b > 0 && a > 1.4 * b && a < 2.6 * b; };
    if (0.8 * e < B && B < 1.2 * e && ratioBetween(B, t3) && ratioBetween(S, t2) &&
        ratioBetween(B, t1) && ratioBetween(S, t0) && widerThan(it, end, b.psum)) {
      if (code.size() < kMinDigits)
        return invalid;
      std::reverse(code.begin(), code.end());
      return scanner_result_t(code25i, code, x, y);
    }
    if (b.append(it, end, 6) != 6 || !readPair(b, previous, barRatio, true, code))
      return invalid;
  }
}

}  // namespace lumbo::BarDecode
