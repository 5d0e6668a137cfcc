"""FreeType's own metrics of a string, for comparing with Lumbo's Text.

Usage: font_metrics.py <font file> <pixel size> <hinting 0|1> <text>
Prints one line per character: code point, advance x (pixels), and the
kerning to the next character (pixels, 0 for the last).
"""
import sys

import freetype

font, size, hinting, text = sys.argv[1], float(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
face = freetype.Face(font)
face.set_char_size(int(size * 64), int(size * 64), 72, 72)
flags = freetype.FT_LOAD_DEFAULT if hinting else freetype.FT_LOAD_NO_HINTING
for i, ch in enumerate(text):
    face.load_char(ch, flags)
    advance = face.glyph.advance.x / 64.0
    kern = 0.0
    if i + 1 < len(text):
        # freetype-py takes the characters and finds their glyphs itself.
        k = face.get_kerning(ch, text[i + 1])
        kern = k.x / 64.0
    print(ord(ch), advance, kern)
