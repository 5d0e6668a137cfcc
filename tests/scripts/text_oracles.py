#!/usr/bin/python3
"""Independent checks of the text documents the PDF text tests write.

  text_oracles.py bbox <hocr> <pdf> <dpi> <tolerance>
        every word of tesseract's hOCR (its box scaled by 72 / dpi) against
        the word pdftotext -bbox finds in the same order: prints one line
        per problem, nothing when all words match within the tolerance
  text_oracles.py layer <hocr> <pdf> <dpi> [columns]
        the text layer of a searchable PDF against its hOCR, as search and
        copy see it: every extractor (pdftotext, pdftotext -raw, mutool
        draw -F txt, Ghostscript's txtwrite) must give exactly the hOCR's
        words in the hOCR's order, none split and none joined, and every word's
        pdftotext -bbox box must lie within the tolerance below of its hOCR
        box. With "columns" Ghostscript, which writes a page row by row
        straight across its columns, need only give the same words. Prints
        one line per problem, nothing when all is well.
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


def hocr_words(text):
    words = []
    pattern = r"<span class=.ocrx_word.[^>]*title=.bbox (\d+) (\d+) (\d+) (\d+)[^>]*>(.*?)</span>"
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


def layer(hocr, pdf, dpi, columns=None):
    boxes = hocr_lines(open(hocr, encoding="utf-8").read())
    want = [word for word, _, _ in boxes]
    if not want:
        print("the hOCR has no words")
    for name, command in EXTRACTORS.items():
        text = subprocess.run([pdf if a == "{pdf}" else a for a in command], capture_output=True,
                              text=True, check=True).stdout
        got = text.split()
        expected = want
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
        layer(*sys.argv[2:6])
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
