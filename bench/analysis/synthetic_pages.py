#!/usr/bin/python3
"""Pages of print set by ImageMagick, to measure orientation on type in
faces, sizes and wear that no scan in the real-page folders shows.

Writes to OUT one upright page per script (Russian, English), face, size
and wear, at 300 dpi, with the manifest that real_pages.py reads; it turns
each page by every quarter turn itself. Hebrew pages, unpointed and
pointed, set right to left in the faces that have its letters, are of a
kind autoRotate does not read: any answer on them is counted as a guess.
They are set by rsvg-convert, whose text layout shapes them (each point
under or over its own letter, the letters right to left): ImageMagick
sets a point beside its letter.

  synthetic_pages.py OUT [--jobs=N]
  real_pages.py LUMBO OUT OUT/manifest.tsv WORK orientation --ours-only

Faces: DejaVu's, always installed, and the URW faces where Ghostscript's
fonts are (Times, Palatino and Century Schoolbook alike among them). Sizes
are pixels to the em at 300 dpi: 18 is about 4-point type, 56 about 13.
Wear: none, a blur of 0.8 pixel, and a blur of a pixel cut light or dark,
which thickens or thins the strokes (thin, serif faces' hairlines break
into specks). Existing pages are kept, so a second run only measures.
"""
import concurrent.futures
import html
import itertools
import os
import subprocess
import sys
import unicodedata

CONVERT = "/usr/bin/convert"
RSVG = "/usr/bin/rsvg-convert"
URW = "/usr/share/fonts/opentype/urw-base35/"
# The passages, a printed line per line of the file; the orientation test
# sets the Russian one too.
TEXTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "scripts", "texts")


def passage(name):
    with open(os.path.join(TEXTS, name), encoding="utf-8") as f:
        return f.read().splitlines()


def letters(text):
    """Its characters but the points, which take no room of their own."""
    return sum(not unicodedata.combining(c) for c in text)


def words_a_line(words, size):
    """Words joined into lines about 2000 pixels wide: a right-to-left
    passage's verses run longer than a line."""
    most = int(2000 / (0.6 * size))  # letters a line, at about 0.6 em a letter
    lines, line = [], []
    for word in words:
        if line and letters(" ".join(line + [word])) > most:
            lines.append(" ".join(line))
            line = []
        line.append(word)
    return lines + [" ".join(line)] if line else lines


RUSSIAN = passage("archive-ru.txt")
ENGLISH = passage("archive-en.txt")
# A right-to-left passage is its words, set into lines by size.
HEBREW = " ".join(passage("genesis-he.txt")).split()
POINTED = " ".join(passage("genesis-he-pointed.txt")).split()

# Name: kind, lines (a right-to-left passage: its words), set right to left.
SCRIPTS = {"ru": ("cyrillic", RUSSIAN, False), "en": ("book", ENGLISH, False),
           "he": ("hebrew", HEBREW, True), "hep": ("hebrew", POINTED, True)}
DEJAVU = ["DejaVu-Serif", "DejaVu-Sans", "DejaVu-Sans-Mono"]
# The faces here that have Hebrew letters: name, family and weight.
HEBREW_FACES = {"DejaVu-Sans": ("DejaVu Sans", "normal"), "DejaVu-Sans-Bold": ("DejaVu Sans", "bold"),
                "DejaVu-Sans-Condensed": ("DejaVu Sans Condensed", "normal")}
URW_FACES = ["NimbusRoman-Regular", "P052-Roman", "C059-Roman", "C059-Bold", "NimbusSans-Regular",
             "NimbusSans-Bold", "URWBookman-Light", "URWBookman-Demi", "NimbusMonoPS-Regular"]
SIZES = [18, 24, 30, 36, 44, 56]
WEAR = {"clean": "", "blur": "-blur 0x0.8 -threshold 50%",
        "thick": "-blur 0x1.0 -threshold 60%", "thin": "-blur 0x1.0 -threshold 45%"}


def faces():
    found = [(f, f) for f in DEJAVU]
    for f in URW_FACES:
        path = os.path.join(URW, f + ".otf")
        if os.path.exists(path):
            found.append((f, path))
    return found


def finish(wear, out):
    """ImageMagick's arguments that wear a set page and write it to `out`
    as a gray page at 300 dpi."""
    return [*WEAR[wear].split(), "-colorspace", "gray", "-density", "300", "-units",
            "PixelsPerInch", out]


def set_page(out, lines, font, size, wear):
    """The passage twice over, 200 pixels in from the left, lines 1.5 em
    apart."""
    pitch = size * 3 // 2
    text = lines + [""] + lines
    height = max(1400, 184 + pitch * (len(text) + 2))
    cmd = [CONVERT, "-size", f"2480x{height}", "xc:white", "-font", font, "-pointsize", str(size),
           "-fill", "black"]
    for i, line in enumerate(text, 1):
        if line:
            cmd += ["-annotate", f"+200+{184 + pitch * i}", line]
    subprocess.run(cmd + finish(wear, out), check=True, capture_output=True)


def set_right_to_left(out, words, face, size, wear):
    """The passage twice over, 200 pixels in from the right, lines 1.5 em
    apart, each line's baseline where set_page puts it."""
    family, weight = HEBREW_FACES[face]
    pitch = size * 3 // 2
    # As many lines as the Latin passages have, the passage repeated.
    lines = words_a_line(words * 6, size)[:14]
    text = lines + [""] + lines
    height = max(1400, 184 + pitch * (len(text) + 2))
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="2480" height="{height}">',
           '<rect width="100%" height="100%" fill="white"/>']
    for i, line in enumerate(text, 1):
        if line:
            # Right to left, a line starts at its right end.
            svg.append(f'<text x="2280" y="{184 + pitch * i}" font-family="{family}" '
                       f'font-weight="{weight}" font-size="{size}" direction="rtl" '
                       f'text-anchor="start">{html.escape(line)}</text>')
    svg.append("</svg>")
    drawn = out + ".svg.png"
    subprocess.run([RSVG, "-o", drawn], input="\n".join(svg).encode(), check=True,
                   capture_output=True)
    subprocess.run([CONVERT, drawn, "-background", "white", "-flatten", *finish(wear, out)],
                   check=True, capture_output=True)
    os.remove(drawn)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    jobs = int(next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--jobs=")), "4"))
    if len(args) != 1:
        sys.exit(__doc__)
    out = args[0]
    if not os.access(CONVERT, os.X_OK):
        sys.exit(f"synthetic_pages.py: {CONVERT}: ImageMagick is needed to set the pages")
    if not os.access(RSVG, os.X_OK):
        sys.exit(f"synthetic_pages.py: {RSVG}: rsvg-convert is needed to set the Hebrew pages")
    os.makedirs(out, exist_ok=True)
    pages = []
    for (lang, (kind, lines, rtl)), size, wear in itertools.product(SCRIPTS.items(), SIZES, WEAR):
        for name, font in ([(f, f) for f in HEBREW_FACES] if rtl else faces()):
            pages.append((f"{lang}-{name}-{size}-{wear}.png", kind, lines, font, size, wear, rtl))

    def make(page):
        file, _, lines, font, size, wear, rtl = page
        path = os.path.join(out, file)
        if not os.path.exists(path):
            if rtl:
                set_right_to_left(path + ".part.png", lines, font, size, wear)
            else:
                set_page(path + ".part.png", lines, font, size, wear)
            os.replace(path + ".part.png", path)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(make, pages))
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("# pages set by synthetic_pages.py: file, source, kind, upright, note\n")
        for file, kind, _, font, size, wear, _ in pages:
            f.write(f"{file}\tsynthetic\t{kind}\tyes\t{os.path.basename(font)}, {size} px to the em, "
                    f"{wear}\n")
    print(f"{len(pages)} pages in {out}")


if __name__ == "__main__":
    main()
