#!/usr/bin/python3
"""Orientation and skew of real scanned pages, ours next to the peers.

Reads a folder of page images and its manifest (a tab-separated file: file
name, source, kind of page, and "yes" when the page is upright as stored or
"no:N" when turning it N degrees clockwise makes it upright, judged on the
stored rows; lines starting with "#" are comments). Our reader turns a JPEG
by its Exif orientation, so our copies allow for it. Fetches nothing.

orientation: every page is made upright and then turned by 0, 90, 180 and
  270 degrees; each copy goes to Image:autoRotate() and to
  `tesseract --psm 0`. An answer is right when it is the turn that makes
  the copy upright again, unanswered when it is 0 on a turned copy, and
  wrong otherwise (so any turn of an upright copy is wrong). Printed per
  turn and per kind of page, for both. Kinds whose script autoRotate does
  not read (and pages without running text) should be left at 0: any other
  answer there counts as a guess. tesseract's answers are cached in WORK.

skew: the skew that the scan job applies (autoRotate's skew when it is at
  least 0.1 degrees, else none) next to what ImageMagick's -deskew measures,
  on the level pages (where they differ by more than a degree, ImageMagick
  is also run on the middle three fifths of the page, clear of a frame or
  a binder); then text pages turned by known angles, where each
  measurement is compared with the page's own level measurement plus the
  turn. Pages larger than PEER_PIXELS reach ImageMagick, and both sides
  in the known-angle test, scaled down to that size.

Usage: real_pages.py LUMBO PAGES MANIFEST WORK [orientation|skew|all]
       [--jobs=N] [--only=KIND,...] [--ours-only]
(--ours-only: no peer runs, their columns stay empty: for quick rounds)
"""
import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys
import tempfile

CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"
TESSERACT = "/usr/bin/tesseract"
TURNS = (0, 90, 180, 270)
# Kinds autoRotate cannot tell (scripts it does not read, pages without
# running text): it should answer 0 on every copy.
NO_ANSWER_KINDS = {"hebrew", "devanagari", "arabic", "cjk", "other-script", "handwriting",
                   "handwriting-table", "music", "picture", "blank"}
# Known turns for the skew test, taken in turn page by page.
KNOWN_ANGLES = (-4.0, -2.5, -1.3, -0.6, 0.4, 0.9, 1.8, 3.2)
# Debian's ImageMagick policy keeps 256 MiB of pixel cache in memory (some
# 33 Mpixels); past that -deskew runs for ten minutes on disk, or fails.
# Room is left for a page turned by a few degrees, which grows.
PEER_PIXELS = 20_000_000
# No ImageMagick call may hold up the run: past this it gets no answer.
PEER_SECONDS = 300

# Reads "file<TAB>turn" lines, turns each page, times autoRotate alone.
DRIVER = r"""
local list = assert(io.open(arg[1]))
for line in list:lines() do
  local file, turn = line:match("^(.-)\t(%-?[%d.]+)$")
  local img = Lumbo.Image.new()
  local answer, skew, cpu = "unreadable", "nan", 0
  if Lumbo.Codec.readImage(file, img, "", 0) > 0 then
    turn = tonumber(turn)
    if turn ~= 0 then img:rotate(turn) end
    local t0 = os.clock()
    local a, s = img:autoRotate()
    cpu = os.clock() - t0
    answer, skew = tostring(a), s and string.format("%.4f", s) or "nan"
  end
  io.stdout:write(string.format("%s\t%s\t%s\t%s\t%.4f\n", file, turn, answer, skew, cpu))
  io.stdout:flush()
  img:delete()
end
"""


def read_manifest(path, pages_dir, only):
    pages = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, source, kind, upright = line.rstrip("\n").split("\t")[:4]
            base = 0 if upright == "yes" else int(upright.split(":")[1])
            if only and kind not in only:
                continue
            # The manifest judges the stored rows; we read a JPEG already
            # turned by its Exif orientation, the peers read the rows.
            exif = exif_turn(os.path.join(pages_dir, name))
            pages.append({"file": name, "source": source, "kind": kind, "base": base,
                          "ours": (base - exif) % 360})
    return pages


def exif_turn(path):
    """The clockwise turn that a JPEG's Exif orientation asks for, or 0."""
    if not path.lower().endswith((".jpg", ".jpeg")):
        return 0
    out = subprocess.run([IDENTIFY, "-format", "%[EXIF:Orientation]", path + "[0]"],
                         capture_output=True, text=True).stdout.strip()
    return {"6": 90, "3": 180, "8": 270}.get(out, 0)


def run_ours(lumbo, work, jobs_list, jobs):
    """(path, turn) list -> {(path, turn): (answer, skew, cpu)}."""
    driver = os.path.join(work, "driver.lua")
    with open(driver, "w") as f:
        f.write(DRIVER)
    chunks = [jobs_list[i::jobs] for i in range(jobs)]

    def run(chunk):
        with tempfile.NamedTemporaryFile("w", suffix=".list", dir=work, delete=False) as f:
            for path, turn in chunk:
                f.write(f"{path}\t{turn}\n")
            name = f.name
        out = subprocess.run([lumbo, "--renderer", "null", "--script", driver, name],
                             capture_output=True, text=True).stdout
        os.unlink(name)
        got = {}
        for line in out.splitlines():
            parts = line.split("\t")
            if len(parts) != 5:
                continue
            path, turn, answer, skew, cpu = parts
            got[(path, float(turn))] = (None if answer == "unreadable" else int(answer),
                                        float(skew), float(cpu))
        return got

    results = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for got in pool.map(run, [c for c in chunks if c]):
            results.update(got)
    return results


def turned_copy(src, turn, dst):
    """src turned clockwise by `turn` degrees onto white, as a PNG."""
    cmd = [CONVERT, src + "[0]"]
    if turn:
        cmd += ["-background", "white", "-rotate", str(turn)]
    # A refused -rotate still writes the page unturned: only a whole copy
    # may take the name.
    tmp = dst + ".part.png"
    try:
        subprocess.run(cmd + [tmp], check=True, capture_output=True, timeout=PEER_SECONDS)
        os.replace(tmp, dst)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def fitted(src, work):
    """src, or where it is larger than PEER_PIXELS a copy of its stored rows
    (no Exif) scaled down to that. netpbm scales row by row, with no cache
    to run out of; a uniform scale leaves the skew angle as it is."""
    size = subprocess.run([IDENTIFY, "-ping", "-format", "%w %h", src + "[0]"],
                          capture_output=True, text=True).stdout.split()
    if len(size) != 2 or int(size[0]) * int(size[1]) <= PEER_PIXELS:
        return src
    out = os.path.join(work, "fitted", os.path.basename(src) + ".png")
    if not os.path.exists(out):
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out + ".part", "wb") as f:
            done = subprocess.run(["bash", "-o", "pipefail", "-c",
                                   'anytopnm "$1" | pamscale -pixels "$2" | pnmtopng',
                                   "-", src, str(PEER_PIXELS)], stdout=f,
                                  stderr=subprocess.DEVNULL)
        if done.returncode:  # a format netpbm does not read: ImageMagick, slowly
            done = subprocess.run([CONVERT, src + "[0]", "-resize", f"{PEER_PIXELS}@",
                                   "png:" + out + ".part"], capture_output=True)
        if done.returncode:  # no scaled copy: a half-written one must not stand for it
            os.remove(out + ".part")
            return src
        os.replace(out + ".part", out)
    return out


def tesseract_turn(path):
    out = subprocess.run([TESSERACT, path, "-", "--psm", "0"], capture_output=True, text=True,
                         env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    m = re.search(r"Rotate: (\d+)", out.stdout + out.stderr)
    return int(m.group(1)) if m else -1


def cached(work, name):
    path = os.path.join(work, name)
    data = {}
    if os.path.exists(path):
        with open(path) as f:
            data = json.load(f)
    return path, data


def save(path, data):
    with open(path + ".tmp", "w") as f:
        json.dump(data, f)
    os.replace(path + ".tmp", path)


def run_peer(work, cache_name, tasks, measure, jobs):
    """tasks: {key: (src, turn)}; measure(file) -> value; cached by key."""
    path, cache = cached(work, cache_name)
    todo = [k for k in tasks if k not in cache]

    def one(key):
        src, turn = tasks[key]
        with tempfile.NamedTemporaryFile(suffix=".png", dir=work) as tmp:
            try:
                turned_copy(src, turn, tmp.name)
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
                # ImageMagick's resource policy refuses the largest pages:
                # that copy gets no answer from the peer, the run goes on.
                why = (e.stderr or b"timed out").decode(errors="replace").strip()
                print(f"  cannot turn {src}: {why}", file=sys.stderr)
                return key, None
            return key, measure(tmp.name)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for n, (key, value) in enumerate(pool.map(one, todo), 1):
            cache[key] = value
            if n % 50 == 0:
                save(path, cache)
                print(f"  {cache_name}: {n} of {len(todo)}", file=sys.stderr)
    save(path, cache)
    return cache


def outcome(answer, truth, turn):
    if answer is None:  # the copy was not read or not made
        return "unanswered"
    if answer == truth:
        return "right"
    if answer in (0, -1) and turn != 0:
        return "unanswered"
    return "wrong"


def table(title, rows, keys):
    """rows: list of (group, ours outcome, tesseract outcome)."""
    print(f"\n{title}")
    print(f"{'':20} {'ours right/wrong/none':>24} {'tesseract right/wrong/none':>28}   copies")
    total = {}
    for key in keys + ["all"]:
        sel = [r for r in rows if key == "all" or r[0] == key]
        if not sel:
            continue

        def count(i):
            c = {o: sum(1 for r in sel if r[i] == o) for o in ("right", "wrong", "unanswered")}
            return f"{c['right']:5d} {c['wrong']:5d} {c['unanswered']:5d}"

        print(f"{str(key):20} {count(1):>24} {count(2):>28}   {len(sel):6d}")
        total[key] = sel
    return total


def orientation(args, pages, work):
    tasks = {}
    ours_list = []
    for p in pages:
        src = os.path.join(args["pages"], p["file"])
        for t in TURNS:
            tasks[f"{p['file']}@{t}"] = (src, (p["base"] + t) % 360)
            ours_list.append((src, (p["ours"] + t) % 360))
    ours = run_ours(args["lumbo"], work, ours_list, args["jobs"])
    tess = (run_peer(work, "tesseract-osd.json", tasks, tesseract_turn, args["jobs"])
            if args["peers"] else {k: None for k in tasks})
    rows, guesses, cpu = [], [], []
    for p in pages:
        src = os.path.join(args["pages"], p["file"])
        for t in TURNS:
            truth = (360 - t) % 360
            answer, _, seconds = ours[(src, float((p["ours"] + t) % 360))]
            cpu.append(seconds)
            theirs = tess[f"{p['file']}@{t}"]
            rows.append((p["kind"], t, outcome(answer, truth, t), outcome(theirs, truth, t),
                         p["file"], answer, theirs))
    readable = [r for r in rows if r[0] not in NO_ANSWER_KINDS]
    kinds = sorted({r[0] for r in rows})
    table("per kind of page (every copy)", [(r[0], r[2], r[3]) for r in rows], kinds)
    table("per turn, pages in scripts autoRotate reads",
          [(r[1], r[2], r[3]) for r in readable], list(TURNS))
    table("per turn, every page", [(r[1], r[2], r[3]) for r in rows], list(TURNS))
    n = len(readable)
    right = sum(r[2] == "right" for r in readable)
    wrong = sum(r[2] == "wrong" for r in readable)
    if n:
        print(f"\nreadable pages: {n // 4} pages, {n} copies: ours {100 * right / n:.1f} % right, "
              f"{100 * wrong / n:.2f} % wrong; tesseract "
              f"{100 * sum(r[3] == 'right' for r in readable) / n:.1f} % right, "
              f"{100 * sum(r[3] == 'wrong' for r in readable) / n:.2f} % wrong")
    else:
        print("\nreadable pages: none")
    upright_turned = [r for r in rows if r[1] == 0 and r[5] not in (0, None)]
    print(f"upright copies turned by ours: {len(upright_turned)}")
    guesses = [r for r in rows if r[0] in NO_ANSWER_KINDS and r[5] not in (0, None)]
    print(f"answers on kinds that should stay at 0: {len(guesses)} "
          f"({sum(r[2] == 'right' for r in guesses)} of them right)")
    for r in sorted(rows, key=lambda r: (r[0], r[4], r[1])):
        if r[2] == "wrong" or (r[0] in NO_ANSWER_KINDS and r[5] not in (0, None)):
            print(f"  ours {r[5]!s:>4} on {r[4]} turned {r[1]} ({r[0]}; tesseract {r[6]})")
    cpu.sort()
    print(f"autoRotate CPU per copy: median {cpu[len(cpu) // 2]:.3f} s, "
          f"mean {sum(cpu) / len(cpu):.3f} s, max {cpu[-1]:.3f} s")


def imagemagick_skew(path, *crop):
    try:
        out = subprocess.run([CONVERT, path, *crop, "-deskew", "40%", "-format",
                              "%[deskew:angle]", "info:"], capture_output=True, text=True,
                             timeout=PEER_SECONDS).stdout
        return float(out.strip())
    except (ValueError, subprocess.TimeoutExpired):
        return float("nan")


def imagemagick_skew_middle(path):
    """ImageMagick's -deskew on the middle three fifths of the page each
    way: a frame, a binder or the dark ground around a photographed page
    can outweigh its text lines on the whole image."""
    return imagemagick_skew(path, "-gravity", "center", "-crop", "60%x60%+0+0", "+repage")


def measured(value):
    """A peer's measurement; nan where it made none (its copy was refused)."""
    return float("nan") if value is None else value


def applied(skew):
    """The turn the scan job applies for a measured text skew."""
    return skew if skew == skew and abs(skew) >= 0.1 else 0.0


def skew(args, pages, work):
    level = {}
    ours_list = []
    with concurrent.futures.ThreadPoolExecutor(args["jobs"]) as pool:
        fit = dict(zip([p["file"] for p in pages], pool.map(
            lambda p: fitted(os.path.join(args["pages"], p["file"]), work), pages)))
    print(f"  pages scaled to {PEER_PIXELS / 1e6:g} Mpixels for ImageMagick: "
          f"{sum(fit[p['file']] != os.path.join(args['pages'], p['file']) for p in pages)}"
          f" of {len(pages)}", file=sys.stderr)
    for p in pages:
        src = os.path.join(args["pages"], p["file"])
        level[f"{p['file']}@level"] = (fit[p["file"]], p["base"])
        ours_list.append((src, p["ours"]))
    ours = run_ours(args["lumbo"], work, ours_list, args["jobs"])
    theirs = (run_peer(work, "imagemagick-deskew.json", level, imagemagick_skew, args["jobs"])
              if args["peers"] else {k: float("nan") for k in level})
    print("\nlevel pages: the skew applied (ours) next to ImageMagick's -deskew measurement")
    far = []
    by_kind = {}
    for p in pages:
        src = os.path.join(args["pages"], p["file"])
        answer, s, _ = ours[(src, float(p["ours"]))]
        im = measured(theirs[f"{p['file']}@level"])
        ours_turn = applied(s)
        diff = abs(ours_turn - im) if im == im else 0.0
        k = by_kind.setdefault(p["kind"], [0, 0, 0])
        k[0] += 1
        k[1] += ours_turn != 0
        k[2] += diff > 1
        if diff > 1:
            far.append((diff, p["file"], p["kind"], ours_turn, im))
    print(f"{'kind':20} {'pages':>6} {'turned':>7} {'>1 deg off':>11}")
    for kind in sorted(by_kind):
        n, t, f = by_kind[kind]
        print(f"{kind:20} {n:6d} {t:7d} {f:11d}")
    print(f"pages tilted more than 1 degree from ImageMagick's measurement: {len(far)}")
    middle = {}
    if args["peers"] and far:
        middle = run_peer(work, "imagemagick-deskew-middle.json",
                          {f"{name}@level": level[f"{name}@level"] for _, name, _, _, _ in far},
                          imagemagick_skew_middle, args["jobs"])
    off_both = 0
    for diff, name, kind, o, im in sorted(far, reverse=True):
        mid = measured(middle.get(f"{name}@level"))
        off_both += not (mid == mid and abs(o - mid) <= 1)
        print(f"  {name} ({kind}): ours {o:+.2f}, ImageMagick {im:+.2f}, "
              f"on the middle of the page {mid:+.2f}")
    if middle:
        print(f"of those, more than 1 degree from ImageMagick on the middle too: {off_both}")

    # Known turns: text pages whose level skew both measure.
    text_pages = [p for p in pages if p["kind"] not in NO_ANSWER_KINDS | {"photo", "negative"}]
    tasks, ours_list, angle_of = {}, [], {}
    for i, p in enumerate(text_pages):
        src = os.path.join(args["pages"], p["file"])
        s = ours[(src, float(p["ours"]))][1]
        if s != s:
            continue
        a = KNOWN_ANGLES[i % len(KNOWN_ANGLES)]
        # Turned by a known angle on top of making it upright, into a file.
        out = os.path.join(work, "turned", f"{p['file']}@{a}.png")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        if not os.path.exists(out):
            try:
                turned_copy(fit[p["file"]], p["base"] + a, out)
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
                continue  # too large for ImageMagick's resource policy
        tasks[f"{p['file']}@{a}"] = (out, 0)
        # A scaled page's turned copy is set against ours on the same
        # scaled copy, level, as ImageMagick's is.
        base = None if fit[p["file"]] == src else (fit[p["file"]], float(p["base"]))
        angle_of[out] = (p, a, s, base)
        ours_list.append((out, 0))
        if base:
            ours_list.append(base)
    turned_ours = run_ours(args["lumbo"], work, ours_list, args["jobs"])
    turned_im = (run_peer(work, "imagemagick-deskew.json", tasks, imagemagick_skew, args["jobs"])
                 if args["peers"] else {k: float("nan") for k in tasks})
    errors_ours, errors_im, missing = [], [], 0
    for out, (p, a, s0, base) in angle_of.items():
        s = turned_ours[(out, 0.0)][1]
        if base and turned_ours[base][1] == turned_ours[base][1]:
            s0 = turned_ours[base][1]  # else the whole page's, as the angle is the same
        im0 = measured(theirs[f"{p['file']}@level"])
        im = measured(turned_im[f"{p['file']}@{a}"])
        if s != s:
            missing += 1
        else:
            errors_ours.append((abs(s - (s0 - a)), p["file"], a))
        if im == im and im0 == im0:
            errors_im.append((abs(im - (im0 - a)), p["file"], a))

    def summary(name, errors):
        errors.sort()
        mean = sum(e[0] for e in errors) / max(1, len(errors))
        worst = errors[-1] if errors else (0, "-", 0)
        print(f"{name:12} {len(errors):5d} pages  mean error {mean:.3f} deg  worst {worst[0]:.2f} deg "
              f"({worst[1]} turned {worst[2]:+})")

    print(f"\ntext pages turned by known angles ({len(angle_of)} pages)")
    summary("ours", errors_ours)
    summary("ImageMagick", errors_im)
    print(f"ours without a skew on a turned page: {missing}")


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    args = {"lumbo": os.path.abspath(argv[1]), "pages": argv[2], "manifest": argv[3],
            "work": argv[4], "jobs": 4, "only": set(), "peers": True}
    mode = "all"
    for a in argv[5:]:
        if a.startswith("--jobs="):
            args["jobs"] = int(a.split("=")[1])
        elif a == "--ours-only":
            args["peers"] = False
        elif a.startswith("--only="):
            args["only"] = set(a.split("=")[1].split(","))
        else:
            mode = a
    os.makedirs(args["work"], exist_ok=True)
    pages = read_manifest(args["manifest"], args["pages"], args["only"])
    if mode in ("orientation", "all"):
        orientation(args, pages, args["work"])
    if mode in ("skew", "all"):
        skew(args, pages, args["work"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
