#!/usr/bin/python3
"""Writes pdf/PDFGlyphData.cc: the glyph names, the WinAnsiEncoding codes,
the glyph classes and the Helvetica advance widths used by the PDF fonts and
the hOCR layout.

Sources: the Adobe Glyph List as Ghostscript ships it (gs_agl.ps) and the
metrics of URW's Nimbus Sans, which has Helvetica's advance widths.
Usage: tools/make-glyph-table.py > pdf/PDFGlyphData.cc
"""
import glob
import re
import sys
import unicodedata

AGL = glob.glob('/usr/share/ghostscript/*/Resource/Init/gs_agl.ps')[0]
AFM = '/usr/share/fonts/type1/urw-base35/NimbusSans-%s.afm'
STYLES = ['Regular', 'Bold', 'Italic', 'BoldItalic']

# Code points that get a glyph name.
NAMED = (list(range(0x20, 0x7F)) + list(range(0xA0, 0x185)) + list(range(0x186, 0x1A2)) +
         [0x1AF, 0x1B0, 0x2C6, 0x2DC] + [c for c in range(0x391, 0x3AA) if c != 0x3A2] +
         list(range(0x3B1, 0x3CA)) + [c for c in range(0x401, 0x460) if c not in (0x40D, 0x450, 0x45D)] +
         [0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022,
          0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122])
assert len(NAMED) == 514, len(NAMED)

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


def glyph_name(cp):
    # The glyphs the standard fonts draw for these two: WinAnsi shows them so.
    if cp == 0xA0:
        return 'space'
    if cp == 0xAD:
        return 'hyphen'
    names = agl_names[cp]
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


def main():
    out = sys.stdout
    out.write('// Generated by tools/make-glyph-table.py from the Adobe Glyph List and the\n'
              '// Helvetica advance widths (URW Nimbus Sans metrics); do not edit.\n'
              '#include "pdf/PDFGlyphData.hh"\n\nnamespace lumbo::pdf {\n\n')
    out.write('const GlyphNameEntry kGlyphNames[] = {\n')
    for cp in NAMED:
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

    out.write('// Advance widths by WinAnsi code (0: no glyph) for Helvetica, -Bold,\n'
              '// -Oblique and -BoldOblique.\n')
    out.write('const uint16_t kHelveticaWidths[4][256] = {\n')
    for widths in afm_widths:
        row = [0] * 256
        for cp, code in win_ansi.items():
            if cp == 0xA0:
                continue
            name = glyph_name(cp) if cp in NAMED else agl_names[cp][0]
            if cp == 0xAD:
                name = 'hyphen'
            row[code] = widths.get(name, 0)
            assert row[code], (hex(cp), name)
        out.write('    {\n')
        for r in range(0, 256, 16):
            out.write('        ' + ' '.join('%d,' % v for v in row[r:r + 16]) + '\n')
        out.write('    },\n')
    out.write('};\n\n}  // namespace lumbo::pdf\n')


kTableSize = 0x2123
main()
