/*
 * Collects runs of bars and spaces and turns their widths into module patterns for table lookup. A
 * scanner steps its iterator through fill or append, which add tokens by push so that the width
 * sums match them, and then asks for a key. A key of 0 means no pattern.
 */
#include "bardecode/Scanner.hh"

#include <cmath>

namespace lumbo::BarDecode {

const char* type_name(unsigned type) {
  switch (type) {
    case ean8:
      return "ean8";
    case ean13:
      return "ean13";
    case upca:
      return "upca";
    case upce:
      return "upce";
    case code128:
    case gs1_128:
      return "code128";
    case code39:
    case code39_mod43:
    case code39_ext:
      return "code39";
    case code25i:
      return "code25";
    default:
      return "?";
  }
}

unsigned width_between(token_iterator first, token_iterator last) {
  unsigned sum = 0;
  for (; first != last; ++first)
    sum += first->second;
  return sum;
}

bool trailingQuietZone(token_iterator last, token_iterator end, double unit) {
  if (last == end || ++last == end)
    return false;
  return !last->first && quietZoneFits(unit, last->second);
}

void bar_vector_t::push(const token_t& token) {
  push_back(token);
  (token.first ? bpsum : wpsum) += token.second;
  psum += token.second;
}

size_t bar_vector_t::fill(token_iterator& it, token_iterator end, size_t n) {
  clear();
  bpsum = wpsum = psum = 0;
  return append(it, end, n);
}

size_t bar_vector_t::append(token_iterator& it, token_iterator end, size_t n) {
  size_t taken = 0;
  while (taken < n && it != end) {
    // Stepping first means the token `it` already stands on is not taken, so repeated calls
    // neither repeat nor skip one.
    ++it;
    if (it == end)
      break;
    push(*it);
    ++taken;
  }
  return taken;
}

unsigned bar_vector_t::key(unsigned modules, double unit, bool reversed) const {
  if (!(unit > 0))
    return 0;
  unsigned key = 0, total = 0;
  const size_t count = size();
  for (size_t k = 0; k < count; ++k) {
    const token_t& token = (*this)[reversed ? count - 1 - k : k];
    const long n = std::lround(token.second / unit);  // half away from zero
    if (n < 1 || n > 4)
      return 0;
    total += unsigned(n);
    if (total > modules)
      return 0;
    // Widths 2, 4, 2 starting with a bar, at unit 2, give 1, 2 and 1 modules and the key 1001.
    // Only the last 16 modules are kept.
    key = (key << n) & 0xffff;
    if (token.first)
      key |= (1u << n) - 1;
  }
  return total == modules ? key : 0;
}

unsigned bar_vector_t::module_key(unsigned modules, double unit) const {
  return key(modules, unit, false);
}

unsigned bar_vector_t::module_key_reverse(unsigned modules, double unit) const {
  return key(modules, unit, true);
}

unsigned bar_vector_t::module_key_adaptive(double& unit, unsigned modules, bool reversed) const {
  if (unsigned k = key(modules, unit, reversed))
    return k;
  const double c = double(psum) / modules;
  if (c != unit) {
    if (std::fabs(c - unit) > 0.4 * unit)
      return 0;
    // Unit 3 with 28 pixels over 7 modules measures 4 and becomes 11/3. The caller's unit keeps
    // this value even if no pattern is found below.
    unit = (2 * c + unit) / 3;
    if (unsigned k = key(modules, unit, reversed))
      return k;
  }
  // A smaller unit raises the module counts, a larger one lowers them; neither trial changes
  // `unit`.
  if (unsigned k = key(modules, 0.75 * unit, reversed))
    return k;
  if (unsigned k = key(modules, 1.25 * unit, reversed))
    return k;
  // Print gain (bars spread into spaces) and its opposite, by one pixel.
  for (int gain : {1, -1}) {
    bar_vector_t adjusted;
    for (const token_t& token : *this) {
      // The signed type lets a width fall below zero before it is clamped; a token of width 0
      // rounds to no module, and key then returns 0.
      const long width = long(token.second) + (token.first ? gain : -gain);
      adjusted.push({token.first, unsigned(width > 0 ? width : 0)});
    }
    if (unsigned k = adjusted.key(modules, unit, reversed))
      return k;
  }
  return 0;
}

}  // namespace lumbo::BarDecode
