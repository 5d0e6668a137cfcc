#include "pdf/PDFGlyphs.hh"

#include <vector>

#include "pdf/PDFGlyphData.hh"

namespace lumbo::pdf {

namespace {

struct GlyphTable {
  std::vector<GlyphInfo> records;
  GlyphTable() : records(kGlyphTableSize) {
    for (size_t i = 0; i < kGlyphNameCount; ++i)
      records[kGlyphNames[i].codepoint].name = kGlyphNames[i].name;
    for (size_t i = 0; i < kGlyphClassCount; ++i)
      records[kGlyphClasses[i].codepoint].glyphClass = kGlyphClasses[i].glyphClass;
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

// Index into kHelveticaWidths, -1 for Courier, -2 for no table.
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
  if (index < 0 || codepoint >= kGlyphTableSize)
    return 600;
  const uint8_t code = table().records[codepoint].winAnsi;
  const int width = code ? kHelveticaWidths[index][code] : 0;
  return width ? width : 600;
}

bool appendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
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
