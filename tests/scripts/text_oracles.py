#!/usr/bin/python3
"""Independent checks of the text documents the PDF text tests write.

  text_oracles.py bbox <hocr> <pdf> <dpi> <tolerance>
        every word of tesseract's hOCR (its box scaled by 72 / dpi) against
        the word pdftotext -bbox finds in the same order: prints one line
        per problem, nothing when all words match within the tolerance
  text_oracles.py layer <hocr> <pdf> <dpi> [columns] [phrases]
        the text layer of a searchable PDF against its hOCR, as search and
        copy see it: every extractor (pdftotext, pdftotext -raw, mutool
        draw -F txt, Ghostscript's txtwrite) must give exactly the hOCR's
        words in the hOCR's order, none split and none joined, and every word's
        pdftotext -bbox box must lie within the tolerance below of its hOCR
        box. With "columns" Ghostscript, which writes a page row by row
        straight across its columns, need only give the same words. Prints
        one line per problem, nothing when all is well. With "phrases"
        every line of the hOCR, its words one blank apart, must also be
        found within one line of each extractor's text, as a search for
        the phrase finds it.
  text_oracles.py hocr <font file> <pt> <dpi> <style> <text file>
        writes the hOCR an OCR engine gives for the text file's lines set
        in that font at pt points and dpi (FreeType's metrics): a box
        round the ink of each word, or with style "chars" of each
        character; style "strong" or "em" marks the words bold or italic
  text_oracles.py words <file>
        the words of a text file, one per line
  text_oracles.py html-words <html>
        parses the HTML with html.parser (failing on markup it cannot take)
        and prints the words of its text, one per line
"""
import html
import html.parser
import re
import subprocess
import sys
import unicodedata


def hocr_words(text):
    words = []
    # A word's text may hold other elements, spans of a character included.
    pattern = (r"<span class=.ocrx_word.[^>]*title=.bbox (\d+) (\d+) (\d+) (\d+)[^>]*>"
               r"((?:<span[^>]*>[^<]*</span>|[^<]|<(?!/?span)[^>]*>)*)</span>")
    for m in re.finditer(pattern, text, re.S):
        word = html.unescape(re.sub(r"<[^>]*>", "", m.group(5))).strip()
        if word:
            words.append((word, [float(m.group(i)) for i in range(1, 5)]))
    return words


def pdftotext_boxes(pdf):
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True,
                         check=True).stdout
    return [(html.unescape(m.group(5)), [float(m.group(i)) for i in range(1, 5)])
            for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" '
                                 r'yMax="([-\d.]+)">([^<]*)</word>', out)]


def bbox(hocr, pdf, dpi, tolerance):
    expected = hocr_words(open(hocr, encoding="utf-8").read())
    found = pdftotext_boxes(pdf)
    if len(found) != len(expected):
        print("pdftotext found %d words, tesseract %d" % (len(found), len(expected)))
    scale = 72.0 / float(dpi)
    for (word, box), (got, pbox) in zip(expected, found):
        if word != got:
            print("word %r found as %r" % (word, got))
            continue
        off = max(abs(b * scale - p) for b, p in zip(box, pbox))
        if off > float(tolerance):
            print("word %r: box off by %.1f points" % (word, off))


# The text of a page as each extractor gives it.
EXTRACTORS = {
    "pdftotext": ["pdftotext", "{pdf}", "-"],
    "pdftotext -raw": ["pdftotext", "-raw", "{pdf}", "-"],
    "mutool": ["mutool", "draw", "-q", "-F", "txt", "-o", "-", "{pdf}"],
    "gs txtwrite": ["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite",
                    "-sOutputFile=-", "{pdf}"],
}


def hocr_lines(text):
    """The words of tesseract's hOCR with their boxes, and the box of the
    line each belongs to."""
    words = []
    for line in re.split(r"class=.ocr_line.", text)[1:]:
        line_box = [float(v) for v in re.search(r"bbox (\d+) (\d+) (\d+) (\d+)", line).groups()]
        for word, box in hocr_words(line):
            words.append((word, box, line_box))
    return words


def joined_hyphens(words):
    """poppler's default mode joins a word that ends a line in a hyphen with
    the first word of the next line and drops the hyphen; so compare with
    every such word joined to the one after it."""
    out = []
    for word in words:
        if out and out[-1].endswith("-") and len(out[-1]) > 1:
            out[-1] = out[-1][:-1] + word
        else:
            out.append(word)
    return out


def first_difference(want, got):
    at = 0
    while at < min(len(want), len(got)) and want[at] == got[at]:
        at += 1
    return "at word %d: want %r, got %r" % (at, " ".join(want[at:at + 4]),
                                            " ".join(got[at:at + 4]))


# The tolerance of the extracted boxes, in heights h of the word's hOCR line:
# the left edge within 0.05 h; the right edge within 0.25 h (a word closer
# to the next than the extractors' word break ends up to that much early);
# top and bottom within 0.5 h (the extracted box runs from the standard
# font's ascent to its descent at the estimated size, not round the ink: a
# word of x-height letters reaches higher).
BOX_TOLERANCE = (0.05, 0.5, 0.25, 0.5)


def extracted_words(name, words):
    """The words as an extractor gives them: MuPDF writes the letters of a
    ligature (U+FB00 to U+FB06), not the ligature."""
    if name != "mutool":
        return words
    return ["".join(unicodedata.normalize("NFKC", c) if 0xFB00 <= ord(c) <= 0xFB06 else c
                    for c in word) for word in words]


def extract(name, pdf):
    command = EXTRACTORS[name]
    return subprocess.run([pdf if a == "{pdf}" else a for a in command], capture_output=True,
                          text=True, check=True).stdout


def layer(hocr, pdf, dpi, *options):
    columns = "columns" in options
    boxes = hocr_lines(open(hocr, encoding="utf-8").read())
    want = [word for word, _, _ in boxes]
    if not want:
        print("the hOCR has no words")
    for name in EXTRACTORS:
        text = extract(name, pdf)
        if "phrases" in options:
            phrases(name, text, hocr)
        got = text.split()
        expected = extracted_words(name, want)
        if name == "pdftotext":
            got, expected = joined_hyphens(got), joined_hyphens(want)
        if columns and name == "gs txtwrite":
            got, expected = sorted(got), sorted(expected)
        if got != expected:
            print("%s: %s" % (name, first_difference(expected, got)))
    # Each hOCR word against the pdftotext -bbox word of the same text
    # nearest to it.
    scale = 72.0 / float(dpi)
    found = pdftotext_boxes(pdf)
    for word, box, line_box in boxes:
        box = [v * scale for v in box]
        centre = ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)
        candidates = [b for w, b in found if w == word]
        if not candidates:
            continue  # reported above
        got = min(candidates, key=lambda b: abs((b[0] + b[2]) / 2 - centre[0]) +
                  abs((b[1] + b[3]) / 2 - centre[1]))
        height = (line_box[3] - line_box[1]) * scale
        for edge, limit in enumerate(BOX_TOLERANCE):
            if abs(got[edge] - box[edge]) > limit * height:
                print("%r: extracted box %s, hOCR box %s: edge %d off by %.2f line heights" %
                      (word, [round(v, 1) for v in got], [round(v, 1) for v in box], edge,
                       abs(got[edge] - box[edge]) / height))
                break


def phrases(name, text, hocr):
    """Each line of the hOCR as a phrase in the extractor's text."""
    found = text.splitlines()
    for line in re.split(r"class=.ocr_line.", open(hocr, encoding="utf-8").read())[1:]:
        phrase = " ".join(extracted_words(name, [word for word, _ in hocr_words(line)]))
        if not any(phrase in line for line in found):
            print("%s: phrase %r not found" % (name, phrase))


def write_hocr(font, pt, dpi, style, text_file):
    import freetype
    face = freetype.Face(font)
    dpi = float(dpi)
    em = float(pt) * dpi / 72
    face.set_char_size(int(em * 64), 0, 72, 72)

    def glyph(ch):
        face.load_char(ch, freetype.FT_LOAD_NO_HINTING)
        return face.glyph.advance.x / 64.0, face.glyph.metrics

    out = ['<html><body><div class="ocr_page" title="bbox 0 0 %d %d">' %
           (8.27 * dpi, 11.69 * dpi)]
    baseline = 2 * em
    for number, line in enumerate(open(text_file, encoding="utf-8").read().splitlines()):
        x = 0.5 * dpi
        words, line_box = [], [1e9, 1e9, -1e9, -1e9]
        for word in line.split():
            ink, characters = [1e9, 1e9, -1e9, -1e9], []
            for ch in word:
                advance, m = glyph(ch)
                box = [x, baseline, x + advance, baseline]  # a blank: no ink
                if m.width:
                    left, top = x + m.horiBearingX / 64, baseline - m.horiBearingY / 64
                    box = [left, top, left + m.width / 64, top + m.height / 64]
                    ink = [min(ink[0], box[0]), min(ink[1], box[1]),
                           max(ink[2], box[2]), max(ink[3], box[3])]
                characters.append((ch, box))
                x += advance
            ink = [int(ink[0]), int(ink[1]), int(ink[2] + 0.999), int(ink[3] + 0.999)]
            line_box = [min(line_box[0], ink[0]), min(line_box[1], ink[1]),
                        max(line_box[2], ink[2]), max(line_box[3], ink[3])]
            if style == "chars":
                inner = "".join('<span title="bbox %d %d %d %d">%s</span>' %
                                (box[0], box[1], box[2] + 0.999, box[3] + 0.999, html.escape(ch))
                                for ch, box in characters)
                words.append('<span class="ocrx_word" title="bbox %d %d %d %d">%s</span>' %
                             (*ink, inner))
            else:
                inner = html.escape(word)
                if style in ("strong", "em"):
                    inner = "<%s>%s</%s>" % (style, inner, style)
                words.append('<span class="ocrx_word" title="bbox %d %d %d %d; x_wconf 95">%s'
                             '</span>' % (*ink, inner))
            x += glyph(" ")[0]
        out.append('<span class="ocr_line" title="bbox %d %d %d %d">%s</span>' %
                   (*line_box, " ".join(words)))
        baseline += 2 * em
    out.append("</div></body></html>")
    print("\n".join(out))


class TextOnly(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []
        self.in_body = False

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.in_body = True
        if tag == "br":
            self.text.append("\n")

    def handle_data(self, data):
        if self.in_body:
            self.text.append(data)


def main():
    command = sys.argv[1]
    if command == "bbox":
        bbox(*sys.argv[2:6])
    elif command == "layer":
        layer(*sys.argv[2:])
    elif command == "hocr":
        write_hocr(*sys.argv[2:7])
    elif command == "words":
        print("\n".join(open(sys.argv[2], encoding="utf-8").read().split()))
    elif command == "html-words":
        parser = TextOnly()
        parser.feed(open(sys.argv[2], encoding="utf-8").read())
        parser.close()
        print("\n".join("".join(parser.text).split()))
    else:
        sys.exit("unknown command " + command)


main()
