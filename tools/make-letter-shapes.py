#!/usr/bin/python3
"""Writes analysis/LetterShapeData.cc: the known shapes of letters that
autoRotate reads a page's letters against.

They are the centres of clusters (k-means, a fixed seed) of the letters of
upright real pages, as `lumbo-page-analysis shapes` reads them: 256 of the
letters of print in the Latin, Cyrillic and Greek alphabets, and 128 of the
letters of printed scripts autoRotate does not read (Hebrew, Arabic, CJK,
Devanagari and others). Each manifest lists pages as
bench/analysis/real_pages.py reads them (file, source, kind, how the stored
page stands, script); handwriting, music and pictures are skipped.

Usage: tools/make-letter-shapes.py BUILD_DIR MANIFEST:PAGES_DIR... \\
           > analysis/LetterShapeData.cc
Needs numpy.
"""
import concurrent.futures
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench", "analysis"))
import real_pages  # noqa: E402

CLUSTERS = {"print": 256, "foreign": 128}
FOREIGN_KINDS = {"hebrew", "arabic", "cjk", "devanagari", "other-script"}
SAMPLE = 80000
ROUNDS = 15
CELLS = 16 * 12
SCRIPTS = {"latin", "fraktur", "cyrillic", "greek"}


def scripts(manifest):
    with open(manifest) as f:
        return {line.split("\t")[0]: line.rstrip("\n").split("\t")[4]
                for line in f if line.strip() and not line.startswith("#")}


def letters(tool, path, turn):
    run = subprocess.run([tool, "shapes", path, str(turn)], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        return None
    rows = [bytes.fromhex(line) for line in run.stdout.split()]
    return np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(-1, CELLS) if rows else None


def nearest(points, centres):
    squares = (centres * centres).sum(1)
    found = np.empty(len(points), dtype=np.int64)
    for i in range(0, len(points), 20000):
        part = points[i:i + 20000]
        found[i:i + 20000] = (squares[None, :] - 2 * part @ centres.T).argmin(1)
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool = os.path.join(sys.argv[1], "tools", "lumbo-page-analysis")
    jobs = {"print": [], "foreign": []}
    for spec in sys.argv[2:]:
        manifest, pages_dir = spec.split(":", 1)
        script = scripts(manifest)
        for page in real_pages.read_manifest(manifest, pages_dir, None):
            job = (os.path.join(pages_dir, page["file"]), page["ours"] % 360)
            if page["kind"] in FOREIGN_KINDS:
                jobs["foreign"].append(job)
            elif page["kind"] not in real_pages.NO_ANSWER_KINDS and script[page["file"]] in SCRIPTS:
                jobs["print"].append(job)
    print("// Written by tools/make-letter-shapes.py: do not edit.")
    print('#include "analysis/LetterShapes.hh"\n')
    print("// A shape's cells, 16 rows of 12, a row a line.")
    print("// clang-format off")
    print("namespace lumbo::analysis {")
    for name, table in (("print", "kKnownShapes"), ("foreign", "kForeignShapes")):
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            found = [x for x in pool.map(lambda job: letters(tool, *job), jobs[name])
                     if x is not None]
        points = np.concatenate(found).astype(np.float32) / 255
        centres = clusters(points, CLUSTERS[name])
        print("\n// %d letters of %d pages" % (len(points), len(found)))
        print("const int %sCount = %d;" % (table.replace("Shapes", "Shape"), len(centres)))
        print("const unsigned char %s[][kShapeCells] = {" % table)
        for centre in centres:
            values = ["%3d" % int(round(v * 255)) for v in centre]
            rows = [", ".join(values[r:r + 12]) for r in range(0, CELLS, 12)]
            print("    {" + ",\n     ".join(rows) + "},")
        print("};")
    print("\n}  // namespace lumbo::analysis")
    print("// clang-format on")


def clusters(points, count):
    rng = np.random.default_rng(1)
    sample = points[rng.choice(len(points), min(SAMPLE, len(points)), replace=False)]
    centres = sample[rng.choice(len(sample), count, replace=False)].copy()
    for _ in range(ROUNDS):
        owner = nearest(sample, centres)
        for k in range(count):
            members = sample[owner == k]
            centres[k] = members.mean(0) if len(members) else sample[rng.integers(len(sample))]
    return centres


if __name__ == "__main__":
    main()
