// The glyph table shared by the PDF fonts and the hOCR layout: the Adobe
// Glyph List name of a code point; for the code points up to the end of
// the symbol blocks (arrows, mathematical operators, shapes, dingbats) the
// WinAnsiEncoding code and a glyph class; and the advance widths of the
// standard Courier and Helvetica fonts.
#pragma once

#include <cstdint>
#include <string>

namespace lumbo::pdf {

// Code points 0 .. 0x27FF.
constexpr uint32_t kGlyphTableSize = 0x2800;

// Glyph class bits: the glyph reaches above the x-height, below the baseline;
// kGlyphNoSize: the glyph tells nothing about the font size (blanks,
// punctuation, accents).
enum : uint8_t { kGlyphAscends = 1, kGlyphDescends = 2, kGlyphNoSize = 4 };

struct GlyphInfo {
  const char* name = nullptr;  // Adobe Glyph List name, null when none
  uint8_t winAnsi = 0;         // 0: not in WinAnsiEncoding
  uint8_t glyphClass = 0;
};

// The record of a code point; beyond the table: its name, no code, and the
// class of a glyph that reaches above the x-height.
GlyphInfo glyphInfo(uint32_t codepoint);

// The code point WinAnsiEncoding gives a code; 0 for the undefined codes.
uint32_t winAnsiToUnicode(uint8_t code);

// The eight standard fonts that have width tables.
bool isStandardFont(const std::string& baseFont);
// The advance width in thousandths of the font size, as the PDF readers draw
// the glyph in the standard font: Helvetica's widths for its glyphs and
// those of its metric twin for Greek, Cyrillic, Latin Extended letters,
// ligatures and symbols; for a code point the font has no glyph for, the
// width the readers give their missing glyph (the readers that measure
// glyphs themselves see no gap in the word then). Every Courier glyph, and
// any glyph of a font without a table, is 600 wide.
int glyphWidth(const std::string& baseFont, uint32_t codepoint);

// Appends the UTF-8 form of a code point; false (and nothing appended) for a
// value beyond the Unicode range.
bool appendUTF8(std::string& out, uint32_t codepoint);

}  // namespace lumbo::pdf
