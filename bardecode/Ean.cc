// EAN-13, EAN-8 and UPC-A. Read against the line, the right half comes
// first and its digits look like set B; the first digit's parity tells the
// reading direction. The guards are read by their modules; the digits by
// the distances between similar edges, which blur and print gain leave
// alone.
#include <algorithm>
#include <bitset>
#include <cmath>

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

// The 7-module pattern (bar = 1, first module most significant) of a
// digit's four element widths w, the first a bar when `barFirst`, spanning
// `total` (seven modules). The widths are read from the distances between
// similar edges (first plus second element, second plus third): each holds
// one bar and one space, so print gain and blur, which widen every bar at
// the cost of its neighbours, cancel out, where rounding each width on its
// own turns a 4-module bar into 3 or 5. Two digits share each pair of
// distances in every set (1 and 7, 2 and 8); of those the one whose share
// of bar is nearer the measured one is taken, but only when the widths can
// tell (`widthsTell`). 0 when a distance is not 2 to 5 modules or the two
// cannot be told apart.
unsigned digitKey(const double (&w)[4], bool barFirst, double total, bool widthsTell) {
  if (!(total > 0))
    return 0;
  const double scale = 7 / total;
  const long first = std::lround((w[0] + w[1]) * scale);
  const long second = std::lround((w[1] + w[2]) * scale);
  if (first < 2 || first > 5 || second < 2 || second > 5)
    return 0;
  const double barModules = (barFirst ? w[0] + w[2] : w[1] + w[3]) * scale;
  unsigned key = 0;
  double bestMiss = 1e9;
  int candidates = 0;
  for (long middle = 1; middle <= 4; ++middle) {
    const long modules[4] = {first - middle, middle, second - middle, 7 - first - second + middle};
    if (std::any_of(modules, modules + 4, [](long n) { return n < 1 || n > 4; }))
      continue;
    ++candidates;
    const long bars = barFirst ? modules[0] + modules[2] : modules[1] + modules[3];
    const double miss = std::fabs(barModules - double(bars));
    if (miss >= bestMiss)
      continue;
    bestMiss = miss;
    key = 0;
    for (int k = 0; k < 4; ++k)
      key = (key << modules[k]) | ((k % 2 == 0) == barFirst ? (1u << modules[k]) - 1 : 0u);
  }
  return candidates > 1 && !widthsTell ? 0 : key;
}

// The module width, followed from digit to digit: a digit more than 40 %
// off the width so far is no digit of this code.
bool followUnit(double& unit, double digitWidth) {
  const double measured = digitWidth / 7;
  if (std::fabs(measured - unit) > 0.4 * unit)
    return false;
  unit = (2 * measured + unit) / 3;
  return true;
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
                             unsigned quiet_psize, unsigned directions, const edge_t* ends) const {
  const scanner_result_t invalid;
  const token_iterator quiet = it;
  bar_vector_t b;
  // The widths of the last `count` tokens of `b`, which end on `it`.
  auto widths = [&](size_t count, double* w) {
    double total = 0;
    for (size_t k = 0; k < count; ++k) {
      const std::ptrdiff_t token = (it - quiet) - std::ptrdiff_t(count - 1 - k);
      w[k] = ends ? ends[token].at - ends[token - 1].at : double(b[b.size() - count + k].second);
      total += w[k];
    }
    return total;
  };
  // The pattern of the four tokens of `b`, with the module width followed
  // from digit to digit. The digit's own width scales it; when that gives
  // no pattern that `fits`, the module width so far does (a neighbouring
  // guard's blur can shorten the digit's last element).
  auto digit = [&](double& unit, auto fits) -> unsigned {
    double w[4];
    const double unitBefore = unit;
    const double total = widths(4, w);
    if (!followUnit(unit, total))
      return 0;
    // Widths of elements too narrow for their blur are only guessed: one
    // such edge of five is borne.
    int resolved = 5;
    if (ends)
      for (std::ptrdiff_t e = (it - quiet) - 4; e <= it - quiet; ++e)
        resolved -= ends[e].resolved ? 0 : 1;
    const bool widthsTell = resolved >= 4;
    const unsigned key = digitKey(w, b[0].first, total, widthsTell);
    return key && fits(key) ? key : digitKey(w, b[0].first, 7 * unitBefore, widthsTell);
  };
  // The last `count` tokens of `b` are one module each: together about
  // `count` modules, every bar and the space beside it about two.
  auto narrowRun = [&](size_t count, double unit) {
    double w[5];
    const double module = widths(count, w) / double(count);
    if (std::fabs(module - unit) > 0.4 * unit)
      return false;
    for (size_t k = 0; k + 1 < count; ++k)
      if (std::lround((w[k] + w[k + 1]) / module) != 2)
        return false;
    return true;
  };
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
    double four[4];
    if (left == 6 || (left == 4 && widths(4, four) < 5.5 * unit)) {
      if (b.append(it, end, 1) != 1)
        return invalid;
      if (b[0].first || !narrowRun(5, unit))
        return invalid;
      break;
    }
    const unsigned key = digit(unit, [&](unsigned k) { return table[k & 0x7f] != 0; });
    const char c = key ? table[key & 0x7f] : 0;
    if (!c)
      return invalid;
    const bool setA = setBits(key) % 2 == 1;
    if (left == 0) {
      if (setA ? !(directions & forward) : !(directions & reverse))
        return invalid;
      reversed = !setA;
    }
    // Read against the line this is the right half, all of set C: mirrored
    // it has the even parity of set B.
    if (reversed && setA)
      return invalid;
    if (!reversed)
      parity = (parity << 1) | (setA ? 1u : 0u);
    code += c;
    ++left;
  }
  // Right half: as many digits again.
  for (size_t i = 0; i < left; ++i) {
    if (b.fill(it, end, 4) != 4)
      return invalid;
    const unsigned key =
        digit(unit, [&](unsigned k) { return table[reversed ? ~k & 63 : k & 0x7f] != 0; });
    if (!key)
      return invalid;
    const unsigned mirrored = ~key & 63;
    const char c = table[reversed ? mirrored : key & 0x7f];
    if (!c)
      return invalid;
    if (reversed)
      parity = (parity >> 1) + (setBits(mirrored) % 2 == 0 ? 32 : 0);
    code += c;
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
    // The left half of EAN-8 is all of set A.
    if (parity != (reversed ? 0x3cu : 0xfu))
      return invalid;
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
