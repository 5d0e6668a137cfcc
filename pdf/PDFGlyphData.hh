// The generated tables behind the glyph lookups of PDFGlyphs.hh: glyph
// names and glyph classes by code point, the code points of the
// WinAnsiEncoding codes and the advance widths of the four Helvetica fonts
// by code point. Tables by code point are sorted by it.
// tools/make-glyph-table.py writes their definitions (PDFGlyphData.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbo::pdf {

struct GlyphNameEntry {
  uint16_t codepoint;
  const char* name;
};
struct GlyphClassEntry {
  uint16_t codepoint;
  uint8_t glyphClass;
};
// Helvetica, -Bold, -Oblique, -BoldOblique.
struct GlyphWidthEntry {
  uint16_t codepoint;
  uint16_t widths[4];
};
extern const GlyphNameEntry kGlyphNames[];
extern const size_t kGlyphNameCount;
extern const GlyphClassEntry kGlyphClasses[];
extern const size_t kGlyphClassCount;
extern const uint16_t kWinAnsiToUnicode[256];
extern const GlyphWidthEntry kHelveticaWidths[];
extern const size_t kHelveticaWidthCount;
// The width the readers' Helvetica gives a glyph it does not have.
extern const uint16_t kHelveticaMissingWidth;

}  // namespace lumbo::pdf
