#!/usr/bin/python3
"""Detection rate of the barcode reader next to zbarimg on the same files.

A corpus made with a fixed seed: for each symbology (EAN-13, EAN-8, UPC-A,
Code 128, Code 39, interleaved 2 of 5) --per-type codes with random data,
drawn by zint at 1 to 4 pixels per module, turned a little (-5 to +5
degrees) or upside down, clean, blurred or noised, written as gray8, rgb8,
bilevel or gray16 pages by ImageMagick. On top, --hard EAN-13 and EAN-8 codes
with 2-pixel modules, turned by -5 or +5 degrees, at each of three blurs. Then
--text-pages pages of printed text without any code. Both readers see every
file; a reading counts when it has the right type and text, every other
reading on a page is a false one.

The corpus is kept in WORK (made when missing, zbarimg's readings cached),
so that a second run only runs our reader again.

Usage: detection-rate.py BUILD_DIR WORK [--per-type=N] [--hard=N]
       [--text-pages=N]   (BUILD_DIR holds bench/bardecode/barscan)
"""
import concurrent.futures
import json
import os
import random
import string
import subprocess
import sys

CONVERT = "/usr/bin/convert"

PIXELS = {
    "gray8": (["-colorspace", "gray", "-depth", "8"], "pgm"),
    "rgb8": (["-fill", "#204080", "-tint", "60", "-depth", "8", "-type", "TrueColor"], "ppm"),
    "bilevel": (["-colorspace", "gray", "-threshold", "50%"], "pbm"),
    "gray16": (["-colorspace", "gray", "-depth", "16"], "pgm"),
}
EFFECTS = {
    "clean": [],
    "blur": ["-blur", "0x0.7"],
    "noise": ["-attenuate", "0.6", "+noise", "Gaussian"],
}
# The blurs of the hard EAN sets: the first as "blur" above, the last past
# what either reader can do.
HARD_BLURS = [0.7, 1.0, 1.2]
for sigma in HARD_BLURS:
    EFFECTS[f"blur{sigma}"] = ["-blur", f"0x{sigma}"]


def ean_check(digits):
    total = sum(int(d) * (3 if i % 2 == 0 else 1) for i, d in enumerate(reversed(digits)))
    return str((10 - total % 10) % 10)


def random_symbol(kind, rnd):
    """zint arguments, data, our expected (type, code), zbarimg's (type, text)."""
    digits = lambda n: "".join(rnd.choice(string.digits) for _ in range(n))
    if kind == "ean13":
        data = rnd.choice("123456789") + digits(11)
        return ["-b", "EANX"], data, ("ean13", data), ("EAN-13", data + ean_check(data))
    if kind == "ean8":
        data = digits(7)
        return ["-b", "EANX"], data, ("ean8", data), ("EAN-8", data + ean_check(data))
    if kind == "upca":
        data = digits(11)
        return ["-b", "UPCA"], data, ("upca", data), ("EAN-13", "0" + data + ean_check(data))
    if kind == "code128":
        alphabet = string.ascii_letters + string.digits + " -./+"
        data = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(3, 16)))
        if rnd.random() < 0.3:
            data = digits(2 * rnd.randint(2, 8))
        return ["-b", "CODE128"], data, ("code128", data), ("CODE-128", data)
    if kind == "code39":
        alphabet = string.ascii_uppercase + string.digits + "-. $/+%"
        data = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(2, 12)))
        data = data.strip() or "A"
        return ["-b", "CODE39"], data, ("code39", data), ("CODE-39", data)
    data = digits(2 * rnd.randint(3, 8))  # interleaved 2 of 5, even length
    return ["-b", "C25INTER"], data, ("code25", data), ("I2/5", data)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def make_code_page(work, job):
    png = os.path.join(work, job["name"] + ".png")
    run(["zint", *job["zint"], "-d", job["data"], f"--scale={job['module'] / 2}", "--height=40",
         "-o", png], check=True)
    args, ext = PIXELS[job["pixels"]]
    out = os.path.join(work, job["name"] + "." + ext)
    run([CONVERT, png, "-bordercolor", "white", "-border", "40", "-background", "white",
         "-rotate", str(job["angle"]), *EFFECTS[job["effect"]], *args, out], check=True)
    os.remove(png)
    return out


def make_text_page(work, i, rnd):
    words = ("the of and to in is was for on that with as by at from his it an were are which "
             "this be or has had not but one been their also invoice total amount date 2026 "
             "page 17 |||| ---- ==== 12345678 0.25 ISBN 978-3 IIII llll 1111 ]]]] [[[[ "
             "|| |I|l| 11|11 i1l1 ||| mm nn uu lIlI 007 0815 4711").split()
    fonts = ["DejaVu-Sans", "DejaVu-Serif", "DejaVu-Sans-Mono", "DejaVu-Sans-Bold",
             "DejaVu-Serif-Bold", "DejaVu-Sans-Condensed"]
    lines = [" ".join(rnd.choice(words) for _ in range(rnd.randint(6, 14)))
             for _ in range(rnd.randint(20, 45))]
    pixels = list(PIXELS)[i % 4]
    args, ext = PIXELS[pixels]
    out = os.path.join(work, f"text-{i}.{ext}")
    extra = []
    if i % 3 == 0:
        extra += ["-blur", "0x0.6"]
    if i % 5 == 1:
        extra += ["-background", "white", "-rotate", str(rnd.uniform(-5, 5))]
    run([CONVERT, "-size", "1240x1754", "xc:white", "-font", fonts[i % len(fonts)],
         "-pointsize", str(rnd.choice([7, 8, 10, 12, 14, 18, 24, 32])), "-fill", "black",
         "-annotate", "+60+80", "\n".join(lines), *extra, *args, out], check=True)
    return out


def zbar(path):
    r = run(["zbarimg", "-q", path])
    found = []
    for line in r.stdout.decode("latin-1").splitlines():
        if ":" in line:
            t, text = line.split(":", 1)
            found.append([t, text])
    return found


def corpus(work, per_type, hard, text_pages):
    manifest = os.path.join(work, "manifest.json")
    if os.path.exists(manifest):
        with open(manifest) as f:
            return json.load(f)
    os.makedirs(work, exist_ok=True)
    rnd = random.Random(41)
    jobs = []
    kinds = ["ean13", "ean8", "upca", "code128", "code39", "code25"]
    for kind in kinds:
        for i in range(per_type):
            zint, data, ours, theirs = random_symbol(kind, rnd)
            angle = rnd.choice([-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 180, 175, 185])
            jobs.append({"set": "mixed", "kind": kind, "zint": zint, "data": data, "ours": ours,
                         "zbar": theirs, "module": rnd.choice([1, 2, 3, 4]), "angle": angle,
                         "effect": rnd.choice(["clean", "blur", "noise"]),
                         "pixels": rnd.choice(list(PIXELS))})
    for sigma in HARD_BLURS:
        for kind in ["ean13", "ean8"]:
            for i in range(hard):
                zint, data, ours, theirs = random_symbol(kind, rnd)
                jobs.append({"set": f"hard{sigma}", "kind": kind, "zint": zint, "data": data,
                             "ours": ours, "zbar": theirs, "module": 2,
                             "angle": rnd.choice([-5, 5]), "effect": f"blur{sigma}",
                             "pixels": rnd.choice(["gray8", "rgb8", "gray16"])})
    for n, job in enumerate(jobs):
        job["name"] = f"{job['set']}-{job['kind']}-{n}"
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for job, path in zip(jobs, pool.map(lambda j: make_code_page(work, j), jobs)):
            job["path"] = path
        seeds = [random.Random(1000 + i) for i in range(text_pages)]
        texts = list(pool.map(lambda i: make_text_page(work, i, seeds[i]), range(text_pages)))
        for job, found in zip(jobs, pool.map(lambda j: zbar(j["path"]), jobs)):
            job["zbar_found"] = found
        text_zbar = list(pool.map(zbar, texts))
    data = {"jobs": jobs, "texts": [{"path": p, "zbar_found": z} for p, z in zip(texts, text_zbar)]}
    with open(manifest, "w") as f:
        json.dump(data, f)
    return data


def ours(build, paths):
    found = {p: set() for p in paths}
    barscan = os.path.join(build, "bench/bardecode/barscan")
    for start in range(0, len(paths), 200):
        r = run([barscan, *paths[start:start + 200]])
        for line in r.stdout.decode("latin-1").splitlines():
            f = line.split("\t")
            if len(f) >= 5:
                found.setdefault(f[0], set()).add((f[1], "\t".join(f[2:-2])))
    return found


def main():
    build, work = sys.argv[1], sys.argv[2]
    opts = dict(a[2:].split("=", 1) for a in sys.argv[3:] if a.startswith("--") and "=" in a)
    data = corpus(work, int(opts.get("per-type", 300)), int(opts.get("hard", 300)),
                  int(opts.get("text-pages", 250)))
    jobs, texts = data["jobs"], data["texts"]
    ob = ours(build, [j["path"] for j in jobs] + [t["path"] for t in texts])

    def tally(key, subset):
        t = {}
        for j in jobs:
            if not subset(j):
                continue
            row = t.setdefault(key(j), [0, 0, 0, 0, 0, 0])
            mine = ob[j["path"]]
            theirs = {tuple(z) for z in j["zbar_found"]}
            row[0] += 1
            row[1] += tuple(j["ours"]) in mine
            row[2] += tuple(j["zbar"]) in theirs
            row[3] += (tuple(j["zbar"]) in theirs) and (tuple(j["ours"]) not in mine)
            row[4] += len(mine - {tuple(j["ours"])}) > 0
            row[5] += len(theirs - {tuple(j["zbar"])}) > 0
        return t

    def show(title, t):
        print(f"\n{title:<22} {'files':>6} {'lumbo':>7} {'zbarimg':>8} {'zbar-only':>9} "
              f"{'false:lumbo':>11} {'zbarimg':>8}")
        for k in sorted(t, key=str):
            n, a, b, c, fa, fb = t[k]
            print(f"{str(k):<22} {n:>6} {100 * a / n:>6.1f}% {100 * b / n:>7.1f}% {c:>9} "
                  f"{fa:>11} {fb:>8}")

    mixed = lambda j: j["set"] == "mixed"
    hard = lambda j: j["set"].startswith("hard")
    show("symbology", tally(lambda j: j["kind"], mixed))
    show("module px", tally(lambda j: j["module"], mixed))
    show("angle", tally(lambda j: j["angle"], mixed))
    show("effect", tally(lambda j: j["effect"], mixed))
    show("pixels", tally(lambda j: j["pixels"], mixed))
    show("hard: 2px +-5", tally(lambda j: (j["kind"], j["effect"]), hard))
    wrong = [(j, sorted(ob[j["path"]] - {tuple(j["ours"])})) for j in jobs
             if ob[j["path"]] - {tuple(j["ours"])}]
    print(f"\nfalse or wrong readings on code pages (lumbo): {len(wrong)}")
    for j, w in wrong[:30]:
        print("  ", os.path.basename(j["path"]), j["data"], w)
    fp_ours = [t for t in texts if ob[t["path"]]]
    fp_zbar = [t for t in texts if t["zbar_found"]]
    print(f"text-only pages: {len(texts)}, with a reading: lumbo {len(fp_ours)}, "
          f"zbarimg {len(fp_zbar)}")
    for t in fp_ours:
        print("  lumbo", os.path.basename(t["path"]), sorted(ob[t["path"]]))
    for t in fp_zbar:
        print("  zbarimg", os.path.basename(t["path"]), t["zbar_found"])
    missed = [os.path.basename(j["path"]) for j in jobs
              if tuple(j["zbar"]) in {tuple(z) for z in j["zbar_found"]}
              and tuple(j["ours"]) not in ob[j["path"]]]
    print("zbar-only files (first 40):", " ".join(missed[:40]))


if __name__ == "__main__":
    main()
