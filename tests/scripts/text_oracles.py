#!/usr/bin/python3
"""Independent checks of the text documents the PDF text tests write.

  text_oracles.py bbox <hocr> <pdf> <dpi> <tolerance>
        every word of tesseract's hOCR (its box scaled by 72 / dpi) against
        the word pdftotext -bbox finds in the same order: prints one line
        per problem, nothing when all words match within the tolerance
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


def bbox(hocr, pdf, dpi, tolerance):
    expected = hocr_words(open(hocr, encoding="utf-8").read())
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True,
                         check=True).stdout
    found = [(html.unescape(m.group(5)), [float(m.group(i)) for i in range(1, 5)])
             for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" '
                                  r'yMax="([-\d.]+)">([^<]*)</word>', out)]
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
