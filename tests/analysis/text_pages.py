"""Pages for the orientation table: text in serif, sans-serif and monospaced
type from 150 to 600 dpi, dense, sparse and cut out, turned by a quarter
turn (ImageMagick's -rotate, clockwise) and a small skew, with scanner noise
(seeded, so a page is the same in every run); pictures without text; and,
with zint installed, a lone barcode turned on its side.
Binary PGM files (no resolution in the file); prints one line per page:
file, resolution (dpi), quarter turn, skew (degrees, "-" when the page has
no text lines), kind.

  text_pages.py DIR
"""
import os
import shutil
import subprocess
import sys

d = sys.argv[1]
prose = (
    "When the morning post arrived, the clerk sorted the letters by hand and stacked them beside "
    "the old typewriter. Each envelope held an invoice, a receipt or a short note from a customer "
    "who wanted to know why the parcel had not yet reached the village. Nobody in the office could "
    "remember who had packed the boxes last Friday, so the manager asked everyone to check the "
    "ledger again. By noon they had found the mistake: a page of the delivery book was glued to the "
    "next one, and twelve orders had quietly waited in the back room for almost a week. The driver "
    "promised to take them out before the evening train, and the clerk wrote a polite apology to "
    "each of the customers, signing every letter with a fountain pen that leaked a little.").split()


def lines(count, width, start=0):
    out, at = [], start
    for _ in range(count):
        line = []
        while sum(len(w) + 1 for w in line) < width:
            line.append(prose[at % len(prose)])
            at += 1
        out.append(" ".join(line))
    return "\n".join(out)


def convert(args, out):
    subprocess.check_call(["/usr/bin/convert"] + args + ["+repage", out])


def text_page(name, font, pt, dpi, size, text, turn, skew, seed):
    w, h = int(size[0] * dpi), int(size[1] * dpi)
    out = f"{d}/{name}.pgm"
    convert(["-size", f"{w}x{h}", "xc:white", "-font", font, "-density", str(dpi), "-pointsize", str(pt),
             "-fill", "black", "-annotate", f"+{dpi // 3}+{dpi // 2}", text, "-rotate", str(turn),
             "-background", "white", "-rotate", str(skew), "-seed", str(seed), "-attenuate", "0.2",
             "+noise", "Gaussian", "-colorspace", "gray", "-depth", "8"], out)
    print(out, dpi, turn, skew, "text")


# name, font, points, dpi, page size in inches, lines and their length, turn, skew
pages = [
    ("serif-300-dense", "DejaVu-Serif", 10, 300, (5.0, 4.6), (24, 70), 0, 1.2),
    ("serif-300-dense-180", "Nimbus-Roman-Regular", 11, 300, (5.0, 4.6), (22, 70), 180, -0.8),
    ("sans-200-dense-90", "DejaVu-Sans", 10, 200, (5.0, 4.6), (24, 70), 90, 0.5),
    ("sans-200-dense-270", "Nimbus-Sans-Regular", 11, 200, (5.0, 4.6), (22, 70), 270, -1.5),
    ("mono-300-dense-90", "DejaVu-Sans-Mono", 10, 300, (5.0, 4.6), (24, 60), 90, 0.7),
    ("mono-400-crop-180", "Nimbus-Mono-PS-Regular", 12, 400, (3.0, 2.0), (8, 28), 180, 2.0),
    ("serif-150-sparse", "C059-Roman", 12, 150, (8.27, 5.8), (5, 40), 0, -2.0),
    ("sans-150-sparse-180", "DejaVu-Sans", 12, 150, (8.27, 5.8), (5, 40), 180, 1.0),
    ("serif-600-crop-270", "DejaVu-Serif", 10, 600, (3.0, 2.0), (8, 36), 270, -0.6),
    ("sans-600-crop", "Nimbus-Sans-Regular", 9, 600, (3.0, 2.0), (10, 40), 0, 2.5),
    ("mono-400-crop-270", "DejaVu-Sans-Mono", 9, 400, (3.0, 2.0), (10, 34), 270, -2.2),
    ("serif-400-sparse-90", "Palatino-Roman", 11, 400, (5.0, 3.0), (5, 45), 90, 1.7),
]
for i, (name, font, pt, dpi, size, (count, width), turn, skew) in enumerate(pages):
    text_page(name, font, pt, dpi, size, lines(count, width, 9 * i), turn, skew, 100 + i)

# Pictures without text: a smooth fractal with scanner noise, upright and
# on its side.
for name, dpi, turn in (("picture-300", 300, 0), ("picture-200-90", 200, 90)):
    out = f"{d}/{name}.pgm"
    convert(["-size", f"{int(4 * dpi)}x{int(3 * dpi)}", "-seed", str(dpi), "plasma:", "-blur", "0x2",
             "-rotate", str(turn), "-background", "white", "-rotate", "0.4", "-seed", str(dpi), "-attenuate",
             "0.2", "+noise", "Gaussian", "-colorspace", "gray", "-depth", "8"], out)
    print(out, dpi, turn, "-", "picture")

# A page holding only a barcode, turned on its side.
zint = shutil.which("zint")
if zint:
    symbol = f"{d}/symbol.png"
    subprocess.check_call([zint, "--barcode=20", "--data=LUMBO-4711", "--scale=3", "-o", symbol],
                          stdout=subprocess.DEVNULL)
    out = f"{d}/barcode-90.pgm"
    convert(["-size", "1800x1200", "xc:white", symbol, "-gravity", "center", "-composite", "-rotate", "90",
             "-colorspace", "gray", "-depth", "8"], out)
    os.remove(symbol)
    print(out, 300, 90, "-", "barcode")
