/*
 * Answers questions about single code points from the generated tables. Those below
 * kGlyphTableSize are looked up by index in records that are merged once, on first use; names
 * above that and all Helvetica widths come from a binary search. Font names must match exactly,
 * otherwise the font counts as having no width table.
 */
#include "pdf/PDFGlyphs.hh"

#include <algorithm>
#include <vector>

#include "pdf/PDFGlyphData.hh"

namespace lumbo::pdf {

namespace {

struct GlyphTable {
  std::vector<GlyphInfo> records;
  GlyphTable() : records(kGlyphTableSize) {
    // The names are sorted by code point, so the loop can stop at the first one past the records;
    // glyphInfo() searches for the rest. The class loop has no such bound and relies on its code
    // points lying below kGlyphTableSize.
    for (size_t i = 0; i < kGlyphNameCount && kGlyphNames[i].codepoint < kGlyphTableSize; ++i)
      records[kGlyphNames[i].codepoint].name = kGlyphNames[i].name;
    for (size_t i = 0; i < kGlyphClassCount; ++i)
      records[kGlyphClasses[i].codepoint].glyphClass = kGlyphClasses[i].glyphClass;
    // Code 0 is skipped because a winAnsi of 0 means "no code". Where two codes share a code
    // point, the higher one stays.
    for (int code = 1; code < 256; ++code)
      if (kWinAnsiToUnicode[code])
        records[kWinAnsiToUnicode[code]].winAnsi = uint8_t(code);
    // Drawn with the space glyph, as WinAnsiEncoding readers show it.
    records[0xA0].winAnsi = 32;
  }
};

const GlyphTable& table() {
  static const GlyphTable instance;
  return instance;
}

// A table sorted by code point: the entry of `codepoint`, null when none.
template <typename Entry>
const Entry* findEntry(const Entry* table, size_t count, uint32_t codepoint) {
  const Entry* end = table + count;
  // The search yields the first entry not below the code point, which may be a larger one or the
  // end, so both are checked.
  const Entry* found = std::lower_bound(table, end, codepoint,
                                        [](const Entry& e, uint32_t c) { return e.codepoint < c; });
  return found != end && found->codepoint == codepoint ? found : nullptr;
}

// Column of kHelveticaWidths, -1 for Courier, -2 for no table.
int widthTable(const std::string& font) {
  static const char* const helvetica[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                          "Helvetica-BoldOblique"};
  static const char* const courier[] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                        "Courier-BoldOblique"};
  for (int i = 0; i < 4; ++i) {
    if (font == helvetica[i])
      return i;
    if (font == courier[i])
      return -1;
  }
  return -2;
}

}  // namespace

GlyphInfo glyphInfo(uint32_t codepoint) {
  if (codepoint >= kGlyphTableSize) {
    GlyphInfo info;
    if (const GlyphNameEntry* entry = findEntry(kGlyphNames, kGlyphNameCount, codepoint))
      info.name = entry->name;
    info.glyphClass = kGlyphAscends;
    return info;
  }
  return table().records[codepoint];
}

uint32_t winAnsiToUnicode(uint8_t code) {
  return kWinAnsiToUnicode[code];
}

bool isStandardFont(const std::string& baseFont) {
  return widthTable(baseFont) != -2;
}

int glyphWidth(const std::string& baseFont, uint32_t codepoint) {
  const int index = widthTable(baseFont);
  // Takes in Courier (-1) as well as fonts without a table (-2).
  if (index < 0)
    return 600;
  const GlyphWidthEntry* entry = findEntry(kHelveticaWidths, kHelveticaWidthCount, codepoint);
  return entry ? entry->widths[index] : kHelveticaMissingWidth;
}

bool appendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top four bits, then two groups of six.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  return true;
}

}  // namespace lumbo::pdf
