#!/usr/bin/python3
"""Times the geometry benchmark next to ImageMagick and vips on the same pages.

    bench/geometry/compare.py [BUILD_DIR | path of bench_geometry]

bench_geometry writes its two pages (2480 x 3508 RGB, 4960 x 7016 bilevel)
and times our operations in process. The peers run from the command line
with one thread each (ImageMagick -limit thread 1, VIPS_CONCURRENCY=1) on
their own fast formats (.mpc, .v) in memory-backed files where possible.
Their time for an operation is the best of several runs minus the best run
without it. ImageMagick writes to null: in both. vips needs a file sink: its
baseline is `vips avg` (start-up and reading every pixel) plus the cost of
writing the operation's output, estimated from `vips copy` scaled by the
output's size. Ratios above 1 mean Lumbo is faster.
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
    return results


def operations(width, height):
    """Per operation: ImageMagick arguments and vips arguments."""
    a = math.radians(3.5)
    x, y, w, h = width // 20, height // 20, width * 9 // 10, height * 9 // 10
    tw, th = 1000, 1000 * height // width
    return {
        'BoxHalf': (['-scale', '50%'], ['shrink', 'IN', 'OUT', '2', '2']),
        'Bilinear1000Wide': (['-filter', 'Triangle', '-resize', '%dx%d!' % (tw, th)],
                             ['resize', 'IN', 'OUT', str(tw / width), '--kernel', 'linear']),
        'QuarterTurn': (['-rotate', '90'], ['rot', 'IN', 'OUT', 'd90']),
        'FlipX': (['-flop'], ['flip', 'IN', 'OUT', 'horizontal']),
        'Rotate3_5': (['-virtual-pixel', 'white', '-distort', 'SRT', '3.5'],
                      ['similarity', 'IN', 'OUT', '--angle', '3.5']),
        'CopyCropRotate3_5': (
            ['-virtual-pixel', 'white', '-define',
             'distort:viewport=%dx%d+%d+%d' % (w, h, x, y), '-distort', 'SRT', '3.5'],
            ['affine', 'IN', 'OUT',
             '%f %f %f %f' % (math.cos(a), -math.sin(a), math.sin(a), math.cos(a)),
             '--oarea', '%d %d %d %d' % (x, y, w, h)]),
    }


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    bench = build if os.path.isfile(build) else os.path.join(build, 'bench', 'geometry',
                                                             'bench_geometry')
    convert = '/usr/bin/convert'
    vips = shutil.which('vips')
    tmp = tempfile.mkdtemp(prefix='lumbo_geometry_bench_',
                           dir='/dev/shm' if os.path.isdir('/dev/shm') else None)
    try:
        subprocess.run([bench], check=True, env=dict(os.environ, LUMBO_BENCH_PAGES=tmp))
        mine = ours(bench, tmp)
        vips_env = dict(os.environ, VIPS_CONCURRENCY='1')
        pages = {'rgb': (os.path.join(tmp, 'page.ppm'), 2480, 3508),
                 'bw': (os.path.join(tmp, 'page.pbm'), 4960, 7016)}
        if not vips:
            print('vips not installed: its column is skipped')
        print('%-18s %-4s %9s %9s %9s %8s %8s' % ('operation', 'page', 'lumbo ms', 'IM ms',
                                                  'vips ms', 'IM/us', 'vips/us'))
        for kind, (src, width, height) in pages.items():
            mpc = os.path.join(tmp, kind + '.mpc')
            subprocess.run([convert, src, mpc], check=True)
            im_base = best_time([convert, '-limit', 'thread', '1', mpc, 'null:'])
            vips_read = vips_write = None
            if vips:
                v = os.path.join(tmp, kind + '.v')
                subprocess.run([vips, 'copy', src, v], check=True)
                vips_read = best_time([vips, 'avg', v], vips_env)
                vips_write = best_time([vips, 'copy', v, os.path.join(tmp, 'o.v')],
                                       vips_env) - vips_read
                full_size = os.path.getsize(os.path.join(tmp, 'o.v'))
            for op, (im_args, vips_args) in operations(width, height).items():
                t_ours = mine[(op, kind)]
                t_im = best_time([convert, '-limit', 'thread', '1', mpc] + im_args +
                                 ['null:']) - im_base
                t_vips = None
                if vips:
                    argv = [vips] + [os.path.join(tmp, kind + '.v') if a == 'IN' else
                                     os.path.join(tmp, 'o.v') if a == 'OUT' else a
                                     for a in vips_args]
                    t_total = best_time(argv, vips_env)
                    written = os.path.getsize(os.path.join(tmp, 'o.v')) / full_size
                    t_vips = t_total - vips_read - vips_write * written
                print('%-18s %-4s %9.1f %9.1f %9s %8.1f %8s' % (
                    op, kind, t_ours * 1e3, t_im * 1e3,
                    '%.1f' % (t_vips * 1e3) if t_vips is not None else '-',
                    t_im / t_ours,
                    '%.2f' % (t_vips / t_ours) if t_vips is not None else '-'))
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    main()
