#!/usr/bin/python3
"""Times the geometry benchmark next to ImageMagick and vips on the same pages.

    bench/image/compare-geometry.py [BUILD_DIR | path of bench_geometry]

bench_geometry writes its two pages (2480 x 3508 RGB, 4960 x 7016 bilevel)
and times our operations in process, and the same operations of libvips in
process too (BM_Vips*, one thread, from memory to a memory sink; the
bilevel page is one byte per pixel there). ImageMagick runs from the
command line with one thread (-limit thread 1) on its .mpc format in a
memory-backed directory; its time for an operation is the best of several
runs minus the best run of reading the page alone (both write to null:).
Ratios above 1 mean Lumbo is faster.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

RUNS = 5


def best_time(argv, env=None):
    best = math.inf
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(argv, check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - start)
    return best


def ours(bench, tmp):
    out = os.path.join(tmp, 'ours.json')
    subprocess.run([bench, '--benchmark_out=' + out, '--benchmark_out_format=json',
                    '--benchmark_min_time=0.5'], check=True, stdout=subprocess.DEVNULL)
    results = {}
    for b in json.load(open(out))['benchmarks']:
        name, arg = b['name'].split('/')[0:2]
        results[(name[3:], 'bw' if arg == '1' else 'rgb')] = b['real_time'] / 1000.0
    return results  # keys ('BoxHalf', 'rgb'), ('VipsBoxHalf', 'rgb'), ...


def operations(width, height):
    """ImageMagick's arguments for each operation."""
    x, y, w, h = width // 20, height // 20, width * 9 // 10, height * 9 // 10
    tw, th = 1000, 1000 * height // width
    return {
        'BoxHalf': ['-scale', '50%'],
        'Bilinear1000Wide': ['-filter', 'Triangle', '-resize', '%dx%d!' % (tw, th)],
        'QuarterTurn': ['-rotate', '90'],
        'FlipX': ['-flop'],
        'Rotate3_5': ['-virtual-pixel', 'white', '-distort', 'SRT', '3.5'],
        'CopyCropRotate3_5': ['-virtual-pixel', 'white', '-define',
                              'distort:viewport=%dx%d+%d+%d' % (w, h, x, y),
                              '-distort', 'SRT', '3.5'],
    }


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    bench = build if os.path.isfile(build) else os.path.join(build, 'bench', 'image',
                                                             'bench_geometry')
    convert = '/usr/bin/convert'
    tmp = tempfile.mkdtemp(prefix='lumbo_geometry_bench_',
                           dir='/dev/shm' if os.path.isdir('/dev/shm') else None)
    try:
        subprocess.run([bench], check=True, env=dict(os.environ, LUMBO_BENCH_PAGES=tmp))
        times = ours(bench, tmp)
        pages = {'rgb': (os.path.join(tmp, 'page.ppm'), 2480, 3508),
                 'bw': (os.path.join(tmp, 'page.pbm'), 4960, 7016)}
        if not any(op.startswith('Vips') for op, _ in times):
            print('libvips not found: its column is skipped')
        print('%-18s %-4s %9s %9s %9s %8s %8s' % ('operation', 'page', 'lumbo ms', 'IM ms',
                                                  'vips ms', 'IM/us', 'vips/us'))
        for kind, (src, width, height) in pages.items():
            mpc = os.path.join(tmp, kind + '.mpc')
            subprocess.run([convert, src, mpc], check=True)
            im_base = best_time([convert, '-limit', 'thread', '1', mpc, 'null:'])
            for op, im_args in operations(width, height).items():
                t_ours = times[(op, kind)]
                t_im = best_time([convert, '-limit', 'thread', '1', mpc] + im_args +
                                 ['null:']) - im_base
                t_vips = times.get(('Vips' + op, kind))
                print('%-18s %-4s %9.1f %9.1f %9s %8.1f %8s' % (
                    op, kind, t_ours * 1e3, t_im * 1e3,
                    '%.1f' % (t_vips * 1e3) if t_vips is not None else '-',
                    t_im / t_ours,
                    '%.2f' % (t_vips / t_ours) if t_vips is not None else '-'))
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    main()
