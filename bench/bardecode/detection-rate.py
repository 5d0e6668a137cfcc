#!/usr/bin/python3
"""Detection rate of the barcode reader next to zbarimg on the same files.

Codes made by zint (EAN-13, EAN-8, UPC-A, Code 128 in sets A, B and C,
Code 39, interleaved 2 of 5) at module widths of 1 to 4 pixels, turned by
0, 90, 180 and 270 degrees and by -5 and +5 degrees, clean, blurred and with
noise (ImageMagick), written as gray8, rgb8, bilevel and gray16 pages. Both
readers see every file; a reading counts when it has the right text and type.
Then 50 text-only pages, where nothing may be found.

Usage: detection-rate.py BUILD_DIR [--quick]   (BUILD_DIR holds
bench/bardecode/barscan)
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

CONVERT = "/usr/bin/convert"

# name, zint arguments, data, our (type, code), zbar (type, text)
SYMBOLS = [
    ("ean13", ["-b", "EANX"], "501234567890", ("ean13", "501234567890"), ("EAN-13", "5012345678900")),
    ("ean8", ["-b", "EANX"], "9638507", ("ean8", "9638507"), ("EAN-8", "96385074")),
    ("upca", ["-b", "UPCA"], "03600029145", ("upca", "03600029145"), ("EAN-13", "0036000291452")),
    ("code128A", ["-b", "CODE128", "--esc"], "LUMBO\\x01SET-A", ("code128", "LUMBO\x01SET-A"),
     ("CODE-128", "LUMBO\x01SET-A")),
    ("code128B", ["-b", "CODE128"], "Lumbo set b", ("code128", "Lumbo set b"), ("CODE-128", "Lumbo set b")),
    ("code128C", ["-b", "CODE128"], "20261214183000", ("code128", "20261214183000"),
     ("CODE-128", "20261214183000")),
    ("code39", ["-b", "CODE39"], "LUMBO-39 $/+%", ("code39", "LUMBO-39 $/+%"), ("CODE-39", "LUMBO-39 $/+%")),
    ("code25", ["-b", "C25INTER"], "0123456789", ("code25", "0123456789"), ("I2/5", "0123456789")),
]
MODULES = [1, 2, 3, 4]
ANGLES = [0, 90, 180, 270, -5, 5]
EFFECTS = {
    "clean": [],
    "blur": ["-blur", "0x0.7"],
    "noise": ["-attenuate", "0.6", "+noise", "Gaussian"],
}
PIXELS = {
    "gray8": (["-colorspace", "gray", "-depth", "8"], "pgm"),
    "rgb8": (["-fill", "#204080", "-tint", "60", "-depth", "8", "-type", "TrueColor"], "ppm"),
    "bilevel": (["-colorspace", "gray", "-threshold", "50%"], "pbm"),
    "gray16": (["-colorspace", "gray", "-depth", "16"], "pgm"),
}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def make_code(work, sym, modules):
    name, zargs, data = sym[0], sym[1], sym[2]
    out = os.path.join(work, f"{name}-{modules}.png")
    # zint draws 2 pixels per module at scale 1.
    run(["zint", *zargs, "-d", data, f"--scale={modules / 2}", "--height=40", "-o", out], check=True)
    return out


def make_page(work, code, tag, angle, effect, pixels):
    args, ext = PIXELS[pixels]
    out = os.path.join(work, f"{tag}.{ext}")
    run([CONVERT, code, "-bordercolor", "white", "-border", "40", "-background", "white",
         "-rotate", str(angle), *EFFECTS[effect], *args, out], check=True)
    return out


def zbar(path):
    r = run(["zbarimg", "-q", path])
    found = set()
    for line in r.stdout.decode("latin-1").splitlines():
        if ":" in line:
            t, text = line.split(":", 1)
            found.add((t, text))
    return found


def ours(build, paths):
    r = run([os.path.join(build, "bench/bardecode/barscan"), *paths])
    found = {p: set() for p in paths}
    for line in r.stdout.decode("latin-1").splitlines():
        f = line.split("\t")
        if len(f) >= 3:
            found.setdefault(f[0], set()).add((f[1], "\t".join(f[2:-2])))
    return found


def text_pages(work, count):
    rnd = random.Random(7)
    words = ("the of and to in is was for on that with as by at from his it an were are which "
             "this be or has had not but one been their also invoice total amount date 2026 "
             "page 17 |||| ---- ==== 12345678 0.25 ISBN 978-3 IIII llll 1111 ]]]] [[[[").split()
    fonts = ["DejaVu-Sans", "DejaVu-Serif", "DejaVu-Sans-Mono", "DejaVu-Sans-Bold"]
    pages = []
    for i in range(count):
        lines = [" ".join(rnd.choice(words) for _ in range(rnd.randint(6, 14)))
                 for _ in range(rnd.randint(20, 45))]
        pixels = list(PIXELS)[i % 4]
        args, ext = PIXELS[pixels]
        out = os.path.join(work, f"text-{i}.{ext}")
        run([CONVERT, "-size", "1240x1754", "xc:white", "-font", fonts[i % len(fonts)],
             "-pointsize", str(rnd.choice([8, 10, 12, 14, 18, 24])), "-fill", "black",
             "-annotate", "+60+80", "\n".join(lines), *(["-blur", "0x0.6"] if i % 3 == 0 else []),
             *args, out], check=True)
        pages.append(out)
    return pages


def main():
    build = sys.argv[1]
    quick = "--quick" in sys.argv
    work = tempfile.mkdtemp(prefix="bardecode-rate-")
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        codes = {(s[0], m): pool.submit(make_code, work, s, m) for s in SYMBOLS for m in MODULES}
        for s in SYMBOLS:
            for m in MODULES:
                for a in ANGLES:
                    for e in EFFECTS:
                        for p in PIXELS:
                            if quick and (a not in (0, 5) or e != "clean"):
                                continue
                            tag = f"{s[0]}-m{m}-a{a}-{e}-{p}"
                            jobs.append((s, m, a, e, p, tag))
        pages = list(pool.map(lambda j: make_page(work, codes[(j[0][0], j[1])].result(), j[5], j[2],
                                                  j[3], j[4]), jobs))
        zb = list(pool.map(zbar, pages))
        texts = text_pages(work, 10 if quick else 50)
        zb_text = list(pool.map(zbar, texts))
    ob = ours(build, pages)
    ob_text = ours(build, texts)

    def tally(key):
        t = {}
        for j, page, z in zip(jobs, pages, zb):
            s = j[0]
            k = key(j)
            row = t.setdefault(k, [0, 0, 0, 0])
            row[0] += 1
            row[1] += s[3] in ob[page]
            row[2] += s[4] in z
            # found by zbarimg but missed by us
            row[3] += (s[4] in z) and (s[3] not in ob[page])
        return t

    def show(title, t):
        print(f"\n{title:<14} {'files':>6} {'lumbo':>7} {'zbarimg':>8} {'zbar-only':>9}")
        for k in sorted(t, key=str):
            n, a, b, c = t[k]
            print(f"{str(k):<14} {n:>6} {100 * a / n:>6.1f}% {100 * b / n:>7.1f}% {c:>9}")

    show("symbology", tally(lambda j: j[0][0]))
    show("module px", tally(lambda j: j[1]))
    show("angle", tally(lambda j: j[2]))
    show("effect", tally(lambda j: j[3]))
    show("pixels", tally(lambda j: j[4]))
    total = tally(lambda j: "all")["all"]
    print(f"\nall: {total[0]} files, lumbo {total[1]}, zbarimg {total[2]}")
    wrong = [(p, sorted(ob[p] - {j[0][3]})) for j, p in zip(jobs, pages) if ob[p] - {j[0][3]}]
    print(f"false or wrong readings on code pages (lumbo): {len(wrong)}")
    for p, w in wrong[:20]:
        print("  ", os.path.basename(p), w)
    fp_ours = sum(1 for p in texts if ob_text[p])
    fp_zbar = sum(1 for z in zb_text if z)
    print(f"text-only pages: {len(texts)}, with a reading: lumbo {fp_ours}, zbarimg {fp_zbar}")
    for p in texts:
        if ob_text[p]:
            print("  ", os.path.basename(p), sorted(ob_text[p]))
    missed = [os.path.basename(p) for j, p, z in zip(jobs, pages, zb) if j[0][4] in z and j[0][3] not in ob[p]]
    print("zbar-only files (first 40):", " ".join(missed[:40]))
    print("work directory:", work)


if __name__ == "__main__":
    main()
