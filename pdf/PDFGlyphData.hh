// The generated tables behind the glyph lookups of PDFGlyphs.hh: glyph
// names and glyph classes by code point, the code points of the
// WinAnsiEncoding codes and the advance widths of the four Helvetica fonts.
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
extern const GlyphNameEntry kGlyphNames[];
extern const size_t kGlyphNameCount;
extern const GlyphClassEntry kGlyphClasses[];
extern const size_t kGlyphClassCount;
extern const uint16_t kWinAnsiToUnicode[256];
extern const uint16_t kHelveticaWidths[4][256];

}  // namespace lumbo::pdf
