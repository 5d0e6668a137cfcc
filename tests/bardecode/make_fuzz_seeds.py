#!/usr/bin/python3
"""Writes the fuzz seeds of FuzzBarDecode.cc into seeds/: a few rows of
codes made by zint (1 pixel per module, gray8, and one bilevel) as image
inputs, and their token widths as token inputs. Usage: make_fuzz_seeds.py"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CODES = {
    "ean13": "-b EANX -d 501234567890",
    "ean8": "-b EANX -d 9638507",
    "upca": "-b UPCA -d 03600029145",
    "code128": "-b CODE128 -d Lumbo-128",
    "code39": "-b CODE39 -d LUMBO-39",
    "code25": "-b C25INTER -d 01234567",
}


def gray_rows(png, extra):
    out = subprocess.run(["/usr/bin/convert", png, "-bordercolor", "white", "-border", "12x0",
                          *extra, "-colorspace", "gray", "-depth", "8", "-crop", "x3+0+5",
                          "+repage", "pgm:-"], capture_output=True, check=True).stdout
    # P5\n<w> <h>\n255\n
    parts = out.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return w, h, parts[3]


def main():
    seeds = os.path.join(HERE, "seeds")
    os.makedirs(seeds, exist_ok=True)
    work = tempfile.mkdtemp()
    for name, args in CODES.items():
        png = os.path.join(work, name + ".png")
        subprocess.run(["zint", *args.split(), "--scale=0.5", "-o", png], check=True)
        w, h, pixels = gray_rows(png, [])
        # The width is stored less one; layout 3 is gray8; 2 lines, skip 7.
        header = bytes([0, (w - 1) & 255, (w - 1) >> 8, 3, 2, 7, 15, 0])
        open(os.path.join(seeds, f"image-{name}"), "wb").write(header + pixels)
        # Token widths of the first row: runs of equal level.
        row = pixels[:w]
        runs, start = [], 0
        for i in range(1, w + 1):
            if i == w or (row[i] < 128) != (row[start] < 128):
                runs.append(min(i - start, 255))
                start = i
        open(os.path.join(seeds, f"tokens-{name}"), "wb").write(bytes([1, 0, *runs]))
    # A mirrored code, read right to left only (directions 4).
    png = os.path.join(work, "code128.png")
    w, h, pixels = gray_rows(png, ["-flop"])
    open(os.path.join(seeds, "image-code128-mirrored"), "wb").write(
        bytes([0, (w - 1) & 255, (w - 1) >> 8, 3, 1, 3, 4, 2]) + pixels)


if __name__ == "__main__":
    main()
