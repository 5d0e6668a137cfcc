#!/usr/bin/python3
"""Writes pdf/PDFGlyphData.cc: the glyph names, the WinAnsiEncoding codes,
the glyph classes and the Helvetica advance widths used by the PDF fonts and
the hOCR layout.

Sources: the Adobe Glyph List as Ghostscript ships it (gs_agl.ps) and URW's
Nimbus Sans (fonts-urw-base35), which has Helvetica's advance widths for
every glyph of the standard Helvetica metrics and draws Helvetica in the
PDF readers: its Greek, Cyrillic, Latin Extended letters, ligatures and
symbols are given the widths the readers draw them with.
Usage: tools/make-glyph-table.py > pdf/PDFGlyphData.cc; then tools/format
"""
import glob
import re
import sys
import unicodedata

import freetype

AGL = glob.glob('/usr/share/ghostscript/*/Resource/Init/gs_agl.ps')[0]
AFM = '/usr/share/fonts/type1/urw-base35/NimbusSans-%s.afm'
FONT = '/usr/share/fonts/type1/urw-base35/NimbusSans-%s.t1'
MONO = '/usr/share/fonts/type1/urw-base35/NimbusMonoPS-%s.t1'
STYLES = ['Regular', 'Bold', 'Italic', 'BoldItalic']
# The glyphs of Adobe's Helvetica metrics (all four styles) that Nimbus Sans
# gives another width or lacks; every other of their 315 glyphs is as wide.
ADOBE_WIDTHS = {0x2044: 167, 0x2211: 600, 0xF6C3: 250}  # fraction, summation, commaaccent

# WinAnsiEncoding is cp1252 without its five undefined codes; the no-break
# space is drawn with the space glyph, so it is given the space's code.
win_ansi = {}
for code in list(range(32, 127)) + list(range(128, 256)):
    try:
        cp = ord(bytes([code]).decode('cp1252'))
    except UnicodeDecodeError:
        continue
    if cp == 0xA0:
        continue
    win_ansi[cp] = code
win_ansi[0xA0] = 32
assert len(win_ansi) == 218

agl = open(AGL).read()
agl_names = {}
for m in re.finditer(r'16#([0-9A-F]+)\s+\[([^\]]*)\]', agl):
    agl_names[int(m.group(1), 16)] = [n.lstrip('/') for n in m.group(2).split()]

afm_widths = []
for style in STYLES:
    widths = {}
    for m in re.finditer(r'^C -?\d+ ; WX (\d+) ; N (\S+) ;', open(AFM % style).read(), re.M):
        widths[m.group(2)] = int(m.group(1))
    afm_widths.append(widths)


def font_glyph_names(path):
    """Code point to glyph name as FreeType maps a font's glyphs."""
    face = freetype.Face(path)
    face.select_charmap(freetype.FT_ENCODING_UNICODE)
    return {cp: face.get_glyph_name(index).decode() for cp, index in face.get_chars()
            if cp >= 0x20}


font_names = font_glyph_names(FONT % STYLES[0])


def font_widths(path):
    """The advance widths (thousandths of the size) of a font's glyphs by
    the code points FreeType maps them to, and that of its missing glyph."""
    face = freetype.Face(path)
    face.select_charmap(freetype.FT_ENCODING_UNICODE)
    assert face.units_per_EM == 1000, path
    widths = {}
    for cp, index in face.get_chars():
        if cp >= 0x20:
            face.load_glyph(index, freetype.FT_LOAD_NO_SCALE)
            widths[cp] = face.glyph.advance.x
    face.load_glyph(0, freetype.FT_LOAD_NO_SCALE)
    return widths, face.glyph.advance.x


def glyph_name(cp):
    """The name the Differences give a code point: its Adobe Glyph List
    name, or, where none of those names the glyph in the readers' Helvetica
    (Nimbus Sans), the font's own name for it. Ghostscript finds a glyph by
    its name or the glyph list's other names for the same code point, and
    measures a glyph it does not find as the missing one: Greek capital
    omega is "uni03A9" in the font, which no glyph list name reaches."""
    # The glyphs the standard fonts draw for these two: WinAnsi shows them so.
    if cp == 0xA0:
        return 'space'
    if cp == 0xAD:
        return 'hyphen'
    names = agl_names.get(cp, [])
    if not any(n in afm_widths[0] for n in names) and cp in font_names:
        return font_names[cp]
    if not names:
        return None
    plain = [n for n in names if not n.startswith('afii') and not n[-1].isdigit()] or names
    standard = [n for n in plain if n in afm_widths[0]]
    return (standard or plain)[0]


# Glyph classes: 1 above the x-height, 2 below the baseline, 3 both, 4 no
# size information, 0 x-height only or unknown.
BASIC = {}
for ch in '!$%&()/0123456789?ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]bdfhiklt{|}@':
    BASIC[ord(ch)] = 1
for ch in 'gpqy':
    BASIC[ord(ch)] = 2
BASIC[ord('j')] = 3
for ch in ' "\',-.:;^_`~':
    BASIC[ord(ch)] = 4
for ch in '#*+<=>acemnorsuvwxz':
    BASIC[ord(ch)] = 0

SPECIAL = {
    0xA0: 4, 0xA1: 2, 0xA2: 1, 0xA3: 1, 0xA4: 0, 0xA5: 1, 0xA6: 3, 0xA7: 3, 0xA8: 4, 0xA9: 1,
    0xAA: 4, 0xAB: 0, 0xAC: 0, 0xAD: 4, 0xAE: 1, 0xAF: 4, 0xB0: 4, 0xB1: 0, 0xB2: 4, 0xB3: 4,
    0xB4: 4, 0xB5: 2, 0xB6: 3, 0xB7: 4, 0xB8: 4, 0xB9: 4, 0xBA: 4, 0xBB: 0, 0xBC: 1, 0xBD: 1,
    0xBE: 1, 0xBF: 2, 0xC6: 1, 0xD0: 1, 0xD7: 0, 0xD8: 1, 0xDE: 1, 0xDF: 1, 0xE6: 0, 0xF0: 1,
    0xF7: 0, 0xF8: 0, 0xFE: 3, 0x110: 1, 0x111: 1, 0x126: 1, 0x127: 1, 0x131: 0, 0x132: 1,
    0x133: 3, 0x138: 0, 0x13F: 1, 0x140: 1, 0x141: 1, 0x142: 1, 0x149: 1, 0x14A: 3, 0x14B: 2,
    0x152: 1, 0x153: 0, 0x166: 1, 0x167: 1, 0x17F: 1, 0x192: 3, 0x2C6: 4, 0x2DC: 4,
    0x2013: 4, 0x2014: 4, 0x2018: 4, 0x2019: 4, 0x201A: 4, 0x201C: 4, 0x201D: 4, 0x201E: 4,
    0x2020: 3, 0x2021: 3, 0x2022: 0, 0x2026: 4, 0x2030: 1, 0x2039: 0, 0x203A: 0, 0x20AC: 1,
    0x2122: 4,
}
GREEK_SMALL = dict(zip(range(0x3B1, 0x3CA), [0, 3, 2, 1, 0, 3, 2, 1, 0, 0, 1, 2, 0, 3, 0, 0, 2, 2, 0,
                                             0, 0, 3, 2, 3, 0]))
CYRILLIC_SMALL = {0x431: 1, 0x434: 2, 0x440: 2, 0x443: 2, 0x444: 3, 0x446: 2, 0x449: 2}
CYRILLIC_OTHER = {0x452: 1, 0x454: 0, 0x455: 0, 0x456: 1, 0x457: 1, 0x458: 3, 0x459: 0, 0x45A: 0,
                  0x45B: 1, 0x45E: 3, 0x45F: 2, 0x414: 3, 0x426: 3, 0x429: 3, 0x40F: 3}
MARKS_BELOW = {0x323, 0x326, 0x327, 0x328, 0x331}


def glyph_class(cp):
    if cp < 0x80:
        return BASIC.get(cp, 0)
    if cp in SPECIAL:
        return SPECIAL[cp]
    if cp in GREEK_SMALL:
        return GREEK_SMALL[cp]
    if cp in CYRILLIC_SMALL or cp in CYRILLIC_OTHER:
        return CYRILLIC_SMALL.get(cp, CYRILLIC_OTHER.get(cp))
    category = unicodedata.category(chr(cp))
    if category == 'Nd':
        return 1
    if category not in ('Lu', 'Ll', 'Lt'):
        return 0
    decomposition = unicodedata.decomposition(chr(cp)).split()
    if decomposition and not decomposition[0].startswith('<'):
        parts = [int(p, 16) for p in decomposition]
        cls = glyph_class(parts[0])
        for mark in parts[1:]:
            cls |= 2 if mark in MARKS_BELOW else 1
        return cls
    if category in ('Lu', 'Lt'):
        return 1
    if 0x400 <= cp < 0x460:
        return 1 if cp >= 0x450 else 0  # small Cyrillic letters without ascenders
    return 0


def helvetica_widths():
    """Code point to the four styles' widths, and the missing glyph's width:
    Nimbus Sans's, Adobe's where they differ. A code point with a
    WinAnsiEncoding code takes the width of the glyph that code shows (the
    no-break space the space's, the soft hyphen the hyphen's)."""
    styles = [font_widths(FONT % style) for style in STYLES]
    missing = {m for _, m in styles}
    assert len(missing) == 1, missing
    table = {}
    for cp in sorted(set().union(*(w for w, _ in styles))):
        assert cp < 0x10000 and all(cp in w for w, _ in styles), hex(cp)
        table[cp] = [w[cp] for w, _ in styles]
    for cp, width in ADOBE_WIDTHS.items():
        table[cp] = [width] * len(STYLES)
    for cp in win_ansi:
        row = [afm[glyph_name(cp)] for afm in afm_widths]
        if cp not in (0xA0, 0xAD):
            assert table.get(cp) == row, (hex(cp), table.get(cp), row)
        table[cp] = row
    return table, missing.pop()


def check_courier():
    """Courier's glyphs are all as wide, the missing one too: one width
    serves every code point."""
    for style in STYLES:
        widths, missing = font_widths(MONO % style)
        assert set(widths.values()) == {600} and missing == 600, style


def main():
    check_courier()
    out = sys.stdout
    out.write('// Generated by tools/make-glyph-table.py from the Adobe Glyph List and the\n'
              '// Helvetica advance widths (URW Nimbus Sans metrics); do not edit.\n'
              '#include "pdf/PDFGlyphData.hh"\n\nnamespace lumbo::pdf {\n\n')
    out.write('// By code point.\n')
    out.write('const GlyphNameEntry kGlyphNames[] = {\n')
    for cp in sorted(set(agl_names) | set(font_names)):
        if glyph_name(cp):
            out.write('    {0x%04X, "%s"},\n' % (cp, glyph_name(cp)))
    out.write('};\nconst size_t kGlyphNameCount = sizeof kGlyphNames / sizeof kGlyphNames[0];\n\n')

    decode = [0] * 256
    for cp, code in win_ansi.items():
        if cp != 0xA0:
            decode[code] = cp
    out.write('// Code to code point; 0 for the codes WinAnsiEncoding leaves undefined.\n')
    out.write('const uint16_t kWinAnsiToUnicode[256] = {\n')
    for row in range(0, 256, 8):
        out.write('    ' + ' '.join('0x%04X,' % v for v in decode[row:row + 8]) + '\n')
    out.write('};\n\n')

    out.write('// The code points whose class is not 0.\n')
    out.write('const GlyphClassEntry kGlyphClasses[] = {\n')
    for cp in range(0, kTableSize):
        cls = glyph_class(cp)
        if cls:
            out.write('    {0x%04X, %d},\n' % (cp, cls))
    out.write('};\nconst size_t kGlyphClassCount = sizeof kGlyphClasses / sizeof kGlyphClasses[0];\n\n')

    table, missing = helvetica_widths()
    out.write('// Advance widths by code point for Helvetica, -Bold, -Oblique and\n'
              '// -BoldOblique.\n')
    out.write('const GlyphWidthEntry kHelveticaWidths[] = {\n')
    for cp, row in sorted(table.items()):
        out.write('    {0x%04X, {%s}},\n' % (cp, ', '.join(str(w) for w in row)))
    out.write('};\nconst size_t kHelveticaWidthCount = '
              'sizeof kHelveticaWidths / sizeof kHelveticaWidths[0];\n')
    out.write('const uint16_t kHelveticaMissingWidth = %d;\n\n' % missing)
    out.write('}  // namespace lumbo::pdf\n')


# Up to the end of the symbol blocks: an arrow or an operator tells the
# layout what a letter of the x-height does, not what a capital does.
kTableSize = 0x2800
main()
