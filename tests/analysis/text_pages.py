"""Text pages for the orientation tests: A4 at the given resolution, varied
words, fonts and sizes, turned by a quarter turn (0, 90, 180, 270 in turn)
and a small skew (ImageMagick's -rotate, clockwise), with scanner noise
(seeded, so a page is the same in every run).
Prints one line per page: file, quarter turn, skew.

  text_pages.py DIR DPI COUNT
"""
import random
import subprocess
import sys

d, dpi, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = ("scanner page text line orientation upright quarter turn skew measure baseline "
         "character ascender descender paper office letter invoice number amount total date "
         "reference customer address street city country phone account bank transfer payment "
         "January February report summary chapter section figure table result method analysis "
         "the and of to in is for on with by at from as be this that are was it or an").split()
fonts = ["DejaVu-Sans", "DejaVu-Serif", "Helvetica", "Times-Roman", "NewCenturySchlbk-Roman", "Bookman-Light"]
rng = random.Random(42)
for i in range(count):
    lines = []
    for _ in range(rng.randint(18, 30)):
        n = rng.randint(6, 11)
        w = [rng.choice(words) for _ in range(n)]
        w[0] = w[0].capitalize()
        lines.append(" ".join(w) + rng.choice([".", ",", "", ":", " 2024."]))
    turn = [0, 90, 180, 270][i % 4]
    skew = round(rng.uniform(-3, 3), 2)
    font = fonts[i % len(fonts)]
    pt = rng.choice([10, 11, 12])
    W, H = int(8.27 * dpi), int(11.69 * dpi)
    out = f"{d}/page{i:02d}.pgm"
    text = "\n".join(lines)
    subprocess.check_call(["/usr/bin/convert", "-size", f"{W}x{H}", "xc:white", "-font", font, "-density", str(dpi),
                           "-pointsize", str(pt), "-fill", "black", "-annotate", f"+{dpi}+{dpi}", text,
                           "-rotate", str(turn), "-background", "white", "-rotate", str(skew),
                           "-seed", str(1000 + i), "-attenuate", "0.2", "+noise", "Gaussian", "-depth", "8", out])
    print(out, turn, skew)
