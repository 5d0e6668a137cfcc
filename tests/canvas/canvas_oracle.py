"""numpy transcriptions of the canvas's compositing operations, gradient
shapes and image resampling. Usage: canvas_oracle.py <kind> <dir>; reads the
raw inputs the test wrote into <dir> and prints "ok" or the mismatches."""
import math
import sys

import numpy as np


def comp_ops(d):
    # dst.raw: N pixels premultiplied RGBA; src.raw: M straight colours;
    # out.raw: 28 x M x N results.
    dst = np.fromfile(d + "/dst.raw", np.uint8).reshape(-1, 4).astype(float) / 255
    src = np.fromfile(d + "/src.raw", np.uint8).reshape(-1, 4).astype(float) / 255
    out = np.fromfile(d + "/out.raw", np.uint8).reshape(28, len(src), len(dst), 4).astype(int)
    bad = []
    for op in range(28):
        for k, s in enumerate(src):
            sa = s[3]
            sc = s[:3] * sa
            dc, da = dst[:, :3], dst[:, 3:4]
            out_c = sc * (1 - da) + dc * (1 - sa)
            both = sa * da + 0 * dc
            if op == 0:
                rc, ra = 0 * dc, 0 * da
            elif op == 1:
                rc, ra = sc + 0 * dc, sa + 0 * da
            elif op == 2:
                rc, ra = dc, da
            elif op == 3:
                rc, ra = sc + dc * (1 - sa), sa + da - sa * da
            elif op == 4:
                rc, ra = dc + sc * (1 - da), sa + da - sa * da
            elif op == 5:
                rc, ra = sc * da, sa * da
            elif op == 6:
                rc, ra = dc * sa, sa * da
            elif op == 7:
                rc, ra = sc * (1 - da), sa * (1 - da)
            elif op == 8:
                rc, ra = dc * (1 - sa), da * (1 - sa)
            elif op == 9:
                rc, ra = sc * da + dc * (1 - sa), da
            elif op == 10:
                rc, ra = dc * sa + sc * (1 - da), sa + 0 * da
            elif op == 11:
                rc, ra = out_c, sa + da - 2 * sa * da
            elif op == 12:
                rc, ra = np.minimum(1, sc + dc), np.minimum(1, sa + da)
            elif op == 13:
                rc, ra = np.maximum(0, dc - sc), sa + da - sa * da
            else:
                ra = sa + da - sa * da
                if op == 14:
                    rc = sc * dc + out_c
                elif op == 15:
                    rc = sc + dc - sc * dc
                elif op == 16:
                    rc = np.where(2 * dc <= da, 2 * sc * dc, both - 2 * (da - dc) * (sa - sc)) + out_c
                elif op == 17:
                    rc = np.minimum(sc * da, dc * sa) + out_c
                elif op == 18:
                    rc = np.maximum(sc * da, dc * sa) + out_c
                elif op == 19:
                    with np.errstate(all="ignore"):
                        alt = dc * sa / (1 - sc / sa) if sa > 0 else 0 * dc
                    rc = np.where(sc * da + dc * sa >= both, both, alt) + out_c
                elif op == 20:
                    with np.errstate(all="ignore"):
                        alt = np.where(sc > 0, sa * (sc * da + dc * sa - both) / np.where(sc > 0, sc, 1), 0)
                    rc = np.where((sc * da + dc * sa <= both) | (sc <= 0), 0, alt) + out_c
                elif op == 21:
                    rc = np.where(2 * sc <= sa, 2 * sc * dc, both - 2 * (da - dc) * (sa - sc)) + out_c
                elif op == 22:
                    with np.errstate(all="ignore"):
                        m = np.where(da > 0, dc / np.where(da > 0, da, 1), 0)
                    a = dc * (sa + (2 * sc - sa) * (1 - m))
                    b = dc * (sa + (2 * sc - sa) * (1 - m) * (3 - 8 * m))
                    c = dc * sa + (np.sqrt(m) * da - dc) * (2 * sc - sa)
                    rc = np.where(2 * sc <= sa, a, np.where(8 * dc <= da, b, c)) + out_c
                elif op == 23:
                    rc = sc + dc - 2 * np.minimum(sc * da, dc * sa)
                elif op == 24:
                    rc = sc * da + dc * sa - 2 * sc * dc + out_c
                elif op == 25:
                    rc = np.clip((dc - da / 2) * (2 * (sc - sa / 2) + 1) + da / 2, 0, da)
                    ra = da
                elif op == 26:
                    rc = (da - dc) * sa + dc * (1 - sa)
                elif op == 27:
                    rc = (da - dc) * sc + dc * (1 - sa)
            ra = np.broadcast_to(ra, da.shape)
            want = np.round(np.clip(np.concatenate([rc, ra], axis=1), 0, 1) * 255).astype(int)
            # soft-light's square root is the one step that rounds visibly
            tolerance = 2 if op == 22 else 1
            diff = np.abs(want - out[op, k])
            if diff.max() > tolerance:
                i = int(np.argmax(diff.max(axis=1)))
                bad.append("op %d src %s dst %s: want %s got %s" % (
                    op, (s * 255).round(), (dst[i] * 255).round(), want[i], out[op, k, i]))
    return bad


def isqrt(v):
    return np.floor(np.sqrt(v)).astype(np.int64)


def gradients(d):
    # out.raw: 7 images of W x H RGBA, black-to-white stops, gradient space
    # = device pixels moved by (-cx, -cy).
    w, h, cx, cy = [int(v) for v in open(d + "/geometry.txt").read().split()]
    out = np.fromfile(d + "/out.raw", np.uint8).reshape(7, h, w, 4).astype(int)
    ys, xs = np.mgrid[0:h, 0:w]
    # pixel centres in 1/16 units of gradient space
    x = np.floor((xs + 0.5 - cx) * 16).astype(np.int64)
    y = np.floor((ys + 0.5 - cy) * 16).astype(np.int64)
    D = 4096
    shapes = [
        x,
        y,
        np.abs(x) * np.abs(y) // D,
        np.maximum(np.abs(x), np.abs(y)),
        np.round(np.abs(np.arctan2(y, x)) * D / math.pi).astype(np.int64),
        isqrt(x * x + y * y),
        isqrt(np.abs(x) * np.abs(y)),
    ]
    bad = []
    for n, v in enumerate(shapes):
        r = np.mod(v, 2 * D)
        r = np.where(r >= D, 2 * D - r, r)
        index = np.clip(r * 256 // D, 0, 255)
        want = np.round(index * 255 / 256.0)
        diff = np.abs(want - out[n, :, :, 0])
        # the table's interpolation and AGG's integer square root differ by
        # one entry at most
        if diff.max() > 3:
            j = np.unravel_index(np.argmax(diff), diff.shape)
            bad.append("shape %d at %s: want %d got %d" % (n, j, want[j], out[n][j][0]))
    return bad


def image_paint(d):
    # paint.raw: PW x PH RGB; before.raw/after.raw: W x H RGBA; the matrix
    # maps device pixels to paint pixels; inside.raw marks pixels well inside
    # the path.
    vals = open(d + "/geometry.txt").read().split()
    pw, ph, w, h = [int(v) for v in vals[:4]]
    m = [float(v) for v in vals[4:10]]
    paint = np.fromfile(d + "/paint.raw", np.uint8).reshape(ph, pw, 3).astype(float)
    before = np.fromfile(d + "/before.raw", np.uint8).reshape(h, w, 4).astype(int)
    after = np.fromfile(d + "/after.raw", np.uint8).reshape(h, w, 4).astype(int)
    inside = np.fromfile(d + "/inside.raw", np.uint8).reshape(h, w)
    touched = np.fromfile(d + "/touched.raw", np.uint8).reshape(h, w)
    ys, xs = np.mgrid[0:h, 0:w]
    px, py = xs + 0.5, ys + 0.5
    u = m[0] * px + m[2] * py + m[4] - 0.5
    v = m[1] * px + m[3] * py + m[5] - 0.5
    i0, j0 = np.floor(u).astype(int), np.floor(v).astype(int)
    fx, fy = (u - i0)[..., None], (v - j0)[..., None]

    def at(i, j):
        return paint[np.clip(j, 0, ph - 1), np.clip(i, 0, pw - 1)]

    want = (at(i0, j0) * (1 - fx) * (1 - fy) + at(i0 + 1, j0) * fx * (1 - fy) +
            at(i0, j0 + 1) * (1 - fx) * fy + at(i0 + 1, j0 + 1) * fx * fy)
    bad = []
    sel = inside == 1
    diff = np.abs(np.round(want[sel]) - after[..., :3][sel])
    if sel.sum() < 100:
        bad.append("too few inside pixels")
    if diff.max() > 1:
        bad.append("inside differs by %d levels" % diff.max())
    outside = touched == 0
    if (after[outside] != before[outside]).any():
        bad.append("pixels outside the path changed")
    return bad


if __name__ == "__main__":
    kind, d = sys.argv[1], sys.argv[2]
    bad = {"compops": comp_ops, "gradients": gradients, "image": image_paint}[kind](d)
    print("ok" if not bad else "\n".join(bad[:20]))
