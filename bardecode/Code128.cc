// Code 128: symbols of six elements over eleven modules, three code sets,
// a weighted modulo-103 check symbol.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

// Element widths (bar, space, ...) of the symbol values 0..106; the stop
// (106) without its final bar, which no symbol boundary needs.
const char* const kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "233111",
};

// kNoSymbol lies outside both the symbol values 0..106 and the start range, so an unassigned table
// entry fails isStart and cannot equal a check value.
constexpr unsigned kStartA = 103, kStartC = 105, kStop = 106, kNoSymbol = 255;

enum Function { FNC1, FNC2, FNC3, FNC4, SHIFT, CODE_A, CODE_B, CODE_C, START_A, START_B, START_C };
// Function values begin at 0, so -1 matches none of them; decode takes it to mean that the symbol
// is data.
constexpr int kNone = -1;
enum Set { A, B, C };

// Function symbols of each code set for the values 96..105.
constexpr int kFunctions[3][10] = {
    {FNC3, FNC2, SHIFT, CODE_C, CODE_B, FNC4, FNC1, START_A, START_B, START_C},
    {FNC3, FNC2, SHIFT, CODE_C, FNC4, CODE_A, FNC1, START_A, START_B, START_C},
    {kNone, kNone, kNone, kNone, CODE_B, CODE_A, FNC1, START_A, START_B, START_C},
};

bool isStart(unsigned value) {
  return value >= kStartA && value <= kStartC;
}

// The data a symbol stands for in a set; false for no data.
bool appendData(Set set, unsigned value, std::string& text) {
  switch (set) {
    // Set A puts the control characters above the printable ones: value 33 gives 'A' (65), value
    // 65 gives character 1.
    case A:
      if (value < 64)
        text += char(value + 32);
      else if (value < 96)
        text += char(value - 64);
      else
        return false;
      return true;
    case B:
      if (value >= 96)
        return false;
      text += char(value + 32);
      return true;
    case C:
      if (value >= 100)
        return false;
      // Two digits and the terminating null fill the buffer exactly, which holds only because
      // values from 100 up are refused above. Value 7 gives "07", with its leading zero.
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02u", value);
      text += digits;
      return true;
  }
  return false;
}

// The tokens of the first symbol read (the start, or the stop read
// backwards): `count` of them, opening with a bar and space of a plausible
// ratio, of `modules` modules that the quiet zone is wide enough for.
bool firstSymbol(bar_vector_t& b, token_iterator& it, token_iterator end, size_t count,
                 unsigned modules, unsigned quiet_psize, double& unit) {
  if (b.fill(it, end, 2) != 2)
    return false;
  const double bar = b[0].second, space = b[1].second;
  // The starts, and the stop read backwards, open with a two-module bar and a one-module space.
  // The ratio is thus 2 in print, and 1.2 to 3 is accepted; anything else is refused before more
  // tokens are read.
  if (bar > 3 * space || 1.2 * space > bar)
    return false;
  if (b.append(it, end, count - 2) != count - 2)
    return false;
  // Six tokens of 22 pixels in total over 11 modules give a unit of 2 pixels.
  unit = double(b.psum) / modules;
  return quietZoneFits(unit, quiet_psize);
}

}  // namespace

// Turns each width string into one bit per module, ones for bars: "212222" becomes 11011001100,
// which symbol_index maps to 358, so table[358] is 0. Entries that no pattern reaches keep
// kNoSymbol.
code128_t::code128_t() {
  std::memset(table, kNoSymbol, sizeof table);
  for (unsigned value = 0; value < 107; ++value) {
    unsigned key = 0;
    bool bar = true;
    for (const char* w = kPatterns[value]; *w; ++w, bar = !bar) {
      const unsigned n = unsigned(*w - '0');
      key = (key << n) | (bar ? (1u << n) - 1 : 0u);
    }
    table[symbol_index(key)] = uint8_t(value);
  }
}

const code128_t& code128_t::instance() {
  static const code128_t scanner;
  return scanner;
}

// A symbol begins with a bar and ends with a space, so the top bit of its eleven must be set and
// the lowest clear. The nine bits between them make an index of at most 511. Zero can stand for
// failure because no pattern has only spaces there, and table[0] stays kNoSymbol.
unsigned code128_t::symbol_index(unsigned key) {
  if (!(key & 0x400) || (key & 1))
    return 0;
  return (key >> 1) & 0x1ff;
}

scanner_result_t code128_t::scan(token_iterator& it, token_iterator end, int x, int y,
                                 unsigned quiet_psize) const {
  const scanner_result_t invalid;
  bar_vector_t b;
  double unit;
  if (!firstSymbol(b, it, end, 6, 11, quiet_psize, unit))
    return invalid;
  unsigned index = symbol_index(b.module_key_adaptive(unit, 11));
  if (!isStart(table[index]))
    return invalid;
  std::vector<unsigned> indices{index};
  while (table[indices.back()] != kStop) {
    if (b.fill(it, end, 6) != 6)
      return invalid;
    index = symbol_index(b.module_key_adaptive(unit, 11));
    // Only an unusable key ends the scan here; a well-formed key that belongs to no symbol is
    // collected and refused later by decode.
    if (!index)
      return invalid;
    indices.push_back(index);
  }
  // The stop's final bar, then the quiet zone.
  if (b.fill(it, end, 1) != 1 || !trailingQuietZone(it, end, unit))
    return invalid;
  // The stop takes no part in the check sum, and decode expects the check symbol to be last.
  indices.pop_back();
  if (indices.size() <= 1)
    return invalid;
  return decode(indices, x, y);
}

// Meets the stop first and the start last, then turns the collected indices round, so that the
// position weights in decode apply as they do after scan.
scanner_result_t code128_t::reverse_scan(token_iterator& it, token_iterator end, int x, int y,
                                         unsigned quiet_psize) const {
  const scanner_result_t invalid;
  bar_vector_t b;
  double unit;
  // The final bar's two modules and the stop's eleven make 13.
  if (!firstSymbol(b, it, end, 7, 13, quiet_psize, unit))
    return invalid;
  // The stop's final bar comes first; the other six read last first.
  bar_vector_t stop;
  for (size_t i = 1; i < b.size(); ++i)
    stop.push(b[i]);
  if (table[symbol_index(stop.module_key_reverse(11, unit))] != kStop)
    return invalid;
  std::vector<unsigned> reversed;  // last symbol first
  for (;;) {
    if (b.fill(it, end, 6) != 6)
      return invalid;
    const unsigned index = symbol_index(b.module_key_adaptive(unit, 11, true));
    if (!index)
      return invalid;
    reversed.push_back(index);
    if (isStart(table[index]))
      break;
  }
  // The start has no extra bar on its outer side, so the quiet zone follows at once, unlike in
  // scan.
  if (!trailingQuietZone(it, end, unit))
    return invalid;
  if (reversed.size() <= 1)
    return invalid;
  return decode(std::vector<unsigned>(reversed.rbegin(), reversed.rend()), x, y);
}

// Walks the symbols up to, but not including, the check symbol, tracking the code set and adding
// each value times its position. Start B and 'A' give 104 + 1 * 33 = 137, remainder 34, so the
// check symbol must have value 34.
scanner_result_t code128_t::decode(const std::vector<unsigned>& indices, int x, int y) const {
  const scanner_result_t invalid;
  if (indices.size() < 2)
    return invalid;
  Set set = A;
  bool shift = false;
  unsigned type = code128;
  std::string text;
  // The start is counted once: its weight inside the loop is 0.
  unsigned sum = table[indices[0]];
  for (size_t p = 0; p + 1 < indices.size(); ++p) {
    const unsigned value = table[indices[p]];
    // A stop can arrive only from reverse_scan, which does not look for one among its symbols;
    // scan ends at the first.
    if (value == kNoSymbol || value == kStop)
      return invalid;
    // A shift swaps A and B for one symbol and leaves `set` alone, so the symbol after that is
    // read in the old set again.
    const Set effective = shift && set != C ? (set == A ? B : A) : set;
    // In set C the values 96..99 have no function and go to appendData as digit pairs. In A and B
    // they are all functions, so appendData never gets a value it would refuse.
    const int function = value >= 96 && value < kStop ? kFunctions[effective][value - 96] : kNone;
    bool shiftNext = false;
    switch (function) {
      case kNone:
        appendData(effective, value, text);
        break;
      case FNC1:
        // Position 1 is right after the start, where FNC1 marks the type and adds no text; further
        // on it becomes the group separator, character 29.
        if (p == 1)
          type = gs1_128;
        else
          text += char(29);
        break;
      case FNC2:
      case FNC3:
      case FNC4:
        std::cerr << "WARNING: Function charaters for code128 are not yet supported." << std::endl;
        break;
      case SHIFT:
        shiftNext = true;
        break;
      case CODE_A:
      case START_A:
        set = A;
        break;
      case CODE_B:
      case START_B:
        set = B;
        break;
      case CODE_C:
      case START_C:
        set = C;
        break;
    }
    shift = shiftNext;
    sum += unsigned(p) * value;
  }
  const unsigned check = table[indices.back()];
  if (check == kNoSymbol || sum % 103 != check)
    return invalid;
  return scanner_result_t(type, text, x, y);
}

}  // namespace lumbo::BarDecode
