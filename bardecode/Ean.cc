// EAN-13, EAN-8 and UPC-A. Read against the line, the right half comes
// first and its digits look like set B; the first digit's parity tells the
// reading direction.
#include <algorithm>
#include <bitset>

#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

// Set A (odd parity) patterns of the digits 0..9, bar = 1, first module
// most significant. Set C is their complement, set B set C mirrored.
constexpr unsigned kSetA[10] = {0x0d, 0x19, 0x13, 0x3d, 0x23, 0x31, 0x2f, 0x3b, 0x37, 0x0b};
// Parity of the left half (set A = 1, first digit most significant) for
// the EAN-13 first digits 0..9.
constexpr unsigned kFirstDigitParity[10] = {63, 52, 50, 49, 44, 38, 35, 42, 41, 37};

enum Guard : uint8_t { kNormal = 1, kCentre = 2, kSpecial = 3, kAddOn = 4, kDelineator = 5 };

unsigned mirror7(unsigned pattern) {
  unsigned out = 0;
  for (int i = 0; i < 7; ++i)
    out |= ((pattern >> i) & 1u) << (6 - i);
  return out;
}

int setBits(unsigned key) {
  return int(std::bitset<16>(key).count());
}

uint8_t lookup(const uint8_t* table, size_t size, unsigned key) {
  return key < size ? table[key] : 0;
}

// The remaining digits weighted 3, 1, 3, ... from the right.
bool checkDigitValid(const std::string& digits) {
  if (digits.size() < 2)
    return false;
  int sum = 0, weight = 3;
  for (size_t i = digits.size() - 1; i-- > 0;) {
    sum += weight * (digits[i] - '0');
    weight = 4 - weight;
  }
  return digits.back() - '0' == (10 - sum % 10) % 10;
}

}  // namespace

ean_t::ean_t() {
  for (unsigned d = 0; d < 10; ++d) {
    const unsigned a = kSetA[d], c = ~a & 0x7f;
    table[a] = table[c] = table[mirror7(c)] = char('0' + d);
    first_digit[kFirstDigitParity[d]] = char('0' + d);
  }
  guard[0x5] = kNormal;      // 101
  guard[0xa] = kCentre;      // 01010
  guard[0x15] = kSpecial;    // 010101
  guard[0xb] = kAddOn;       // 1011
  guard[0x1] = kDelineator;  // 01
}

const ean_t& ean_t::instance() {
  static const ean_t scanner;
  return scanner;
}

scanner_result_t ean_t::scan(token_iterator& it, token_iterator end, int x, int y,
                             unsigned quiet_psize, unsigned directions) const {
  const scanner_result_t invalid;
  bar_vector_t b;
  // Start guard: three modules of equal width.
  if (b.fill(it, end, 2) != 2)
    return invalid;
  if (b[0].second > 2 * b[1].second || b[1].second > 2 * b[0].second)
    return invalid;
  if (b.append(it, end, 1) != 1)
    return invalid;
  double unit = b.psum / 3.0;
  if (!quietZoneFits(unit, quiet_psize))
    return invalid;
  if (lookup(guard, sizeof guard, b.module_key_adaptive(unit, 3)) != kNormal)
    return invalid;

  std::string code;
  unsigned parity = 0;
  bool reversed = false;
  size_t left = 0;
  // Left half (as read) up to the centre guard.
  for (;;) {
    if (b.fill(it, end, 4) != 4)
      return invalid;
    if (left == 6 || (left == 4 && b.module_key(4, unit) != 0)) {
      if (b.append(it, end, 1) != 1)
        return invalid;
      if (lookup(guard, sizeof guard, b.module_key_adaptive(unit, 5)) != kCentre)
        return invalid;
      break;
    }
    const unsigned key = b.module_key_adaptive(unit, 7);
    const char digit = key ? table[key & 0x7f] : 0;
    if (!digit)
      return invalid;
    const bool setA = setBits(key) % 2 == 1;
    if (left == 0) {
      if (setA ? !(directions & forward) : !(directions & reverse))
        return invalid;
      reversed = !setA;
    }
    if (!reversed)
      parity = (parity << 1) | (setA ? 1u : 0u);
    code += digit;
    ++left;
  }
  // Right half: as many digits again.
  for (size_t i = 0; i < left; ++i) {
    if (b.fill(it, end, 4) != 4)
      return invalid;
    const unsigned key = b.module_key_adaptive(unit, 7);
    if (!key)
      return invalid;
    const unsigned mirrored = ~key & 63;
    const char digit = table[reversed ? mirrored : key & 0x7f];
    if (!digit)
      return invalid;
    if (reversed)
      parity = (parity >> 1) + (setBits(mirrored) % 2 == 0 ? 32 : 0);
    code += digit;
  }
  // End guard.
  if (b.fill(it, end, 3) != 3)
    return invalid;
  const uint8_t endGuard = lookup(guard, sizeof guard, b.module_key_adaptive(unit, 3));
  if (endGuard != kNormal && endGuard != kAddOn)
    return invalid;
  if (!trailingQuietZone(it, end, unit))
    return invalid;

  if (reversed)
    std::reverse(code.begin(), code.end());
  unsigned type;
  if (left == 4) {
    type = ean8;
  } else {
    const char c = first_digit[parity & 63];
    if (!c)
      return invalid;
    if (c == '0') {
      type = upca;
    } else {
      type = ean13;
      code.insert(code.begin(), c);
    }
  }
  if (!checkDigitValid(code))
    return invalid;
  code.pop_back();
  return scanner_result_t(type, code, x, y);
}

}  // namespace lumbo::BarDecode
