#!/usr/bin/python3
"""Independent reference for the resampling tests.

    scale_oracle.py METHOD W H CHANNELS SAMPLE_BYTES TW TH IN.raw OUT.raw [EXTRA...]
    scale_oracle.py --batch JOBS.txt     (one such argument list per line)

METHOD is one of
  bilinear  the integer formulas of the bilinear scaler (single-precision
            positions, 8-bit weights, truncating divisions), written out
            again with numpy;
  nearest   the nearest-neighbour column/row choice;
  zoom      scipy.ndimage.zoom(order=1, grid_mode=False) on floats,
            truncated as the library turns values into samples, as an
            outside reference for smooth input.
  ddt       data-dependent triangulation; EXTRA: 1 to vote on diagonals;
  rotate    the free-angle rotation about (W / 2, H / 2), keeping the size;
            EXTRA: the folded angle, then the background per channel;
  croprotate  the turned-rectangle extraction of TW x TH at (X, Y);
            EXTRA: X Y angle, then the background per channel.
Both use single-precision positions and 8-bit weights as the library does.
Samples are raw, row after row, in host byte order (uint8 or uint16).
"""
import math
import sys
import numpy as np


def positions(n_src, n_dst):
    """Corner-aligned source positions in single precision."""
    j = np.arange(n_dst, dtype=np.float32)
    if n_dst == 1:
        return np.zeros(1, dtype=np.float32)
    return (j * np.float32(n_src - 1)) / np.float32(n_dst - 1)


def bilinear(img, tw, th):
    h, w = img.shape[:2]
    fx = positions(w, tw)
    x0 = np.floor(fx).astype(np.int64)
    x1 = np.where(x0 == w - 1, x0, x0 + 1)
    wx = np.trunc((fx - x0.astype(np.float32)) * np.float32(256.0)).astype(np.int64)
    fy = positions(h, th)
    y0 = np.floor(fy).astype(np.int64)
    y1 = np.where(y0 == h - 1, y0, y0 + 1)
    wy = np.trunc((fy - y0.astype(np.float32)) * np.float32(256.0)).astype(np.int64)
    p = img.astype(np.int64)
    wx = wx[None, :, None]
    wy = wy[:, None, None]
    top = (p[y0][:, x0] * (256 - wx) + p[y0][:, x1] * wx) // 256
    bottom = (p[y1][:, x0] * (256 - wx) + p[y1][:, x1] * wx) // 256
    return (top * (256 - wy) + bottom * wy) // 256


def nearest(img, tw, th):
    h, w = img.shape[:2]
    xs = np.trunc(positions(w, tw).astype(np.float64) + 0.5).astype(np.int64)
    ys = np.trunc(positions(h, th).astype(np.float64) + 0.5).astype(np.int64)
    return img[ys][:, xs]


def trig(angle):
    rad = angle / 180 * 3.141592653589793
    return np.float32(math.sin(rad)), np.float32(math.cos(rad))


def sample_corners(img, sx, sy):
    """Corner pixels, weights and the inside mask of source positions."""
    h, w = img.shape[:2]
    inside = (sx >= 0) & (sy >= 0) & (sx < np.float32(w)) & (sy < np.float32(h))
    sx = np.where(inside, sx, np.float32(0))
    sy = np.where(inside, sy, np.float32(0))
    x0 = np.floor(sx).astype(np.int64)
    y0 = np.floor(sy).astype(np.int64)
    x1 = np.minimum(x0 + 1, w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx = np.trunc((sx - x0.astype(np.float32)) * np.float32(256)).astype(np.int64)[..., None]
    fy = np.trunc((sy - y0.astype(np.float32)) * np.float32(256)).astype(np.int64)[..., None]
    p = img.astype(np.int64)
    return inside, p[y0, x0], p[y0, x1], p[y1, x0], p[y1, x1], fx, fy


def rotate(img, angle, background):
    h, w = img.shape[:2]
    cx, cy = w // 2, h // 2
    s, c = trig(angle)
    y, x = np.mgrid[0:h, 0:w]
    dx = (x - cx).astype(np.float32)
    dy = (y - cy).astype(np.float32)
    sx = (s * dy + dx * c) + np.float32(cx)
    sy = (dy * c + (cx - x).astype(np.float32) * s) + np.float32(cy)
    inside, p00, p10, p01, p11, fx, fy = sample_corners(img, sx, sy)
    value = (p00 * (256 - fx) * (256 - fy) + p10 * fx * (256 - fy) +
             p01 * (256 - fx) * fy + p11 * fx * fy) // 65536
    return np.where(inside[..., None], value, np.array(background, dtype=np.int64))


def croprotate(img, tw, th, x, y, angle, background):
    s, c = trig(angle)
    j, i = np.mgrid[0:th, 0:tw]
    i = i.astype(np.float32)
    j = j.astype(np.float32)
    sx = (c * i + s * j) + np.float32(x)
    sy = (c * j - s * i) + np.float32(y)
    inside, p00, p10, p01, p11, fx, fy = sample_corners(img, sx, sy)
    top = (p00 * (256 - fx) + p10 * fx) // 256
    bottom = (p01 * (256 - fx) + p11 * fx) // 256
    value = (top * (256 - fy) + bottom * fy) // 256
    return np.where(inside[..., None], value, np.array(background, dtype=np.int64))


def triangle(p, q, r, s, a, b):
    """Linear value at (a, b) of the triangle of a cell split from p to r."""
    one, scale = np.float32(1), np.float32(256)
    a1, b1 = a - one, b - one
    d = a1 - b1
    if a >= b:
        wp, ws, wr = (int(np.trunc(-a1 * scale)), int(np.trunc(d * scale)),
                      int(np.trunc(((one + a1) - d) * scale)))
        return (p * wp + s * ws + r * wr) // 256
    wp, wq, wr = (int(np.trunc(-b1 * scale)), int(np.trunc(-d * scale)),
                  int(np.trunc(((one + b1) + d) * scale)))
    return (p * wp + q * wq + r * wr) // 256


def ddt(img, tw, th, smooth):
    h, w, c = img.shape
    p = img.astype(np.int64)
    v = (11 * p[:, :, 0] + 16 * p[:, :, 1] + 5 * p[:, :, 2]) // 32 if c >= 3 else p[:, :, 0]
    backslash = np.abs(v[:-1, :-1] - v[1:, 1:]) < np.abs(v[1:, :-1] - v[:-1, 1:])
    if smooth:
        voted = backslash.copy()
        for y in range(1, h - 2):
            for x in range(1, w - 2):
                slashes = 9 - int(backslash[y - 1:y + 2, x - 1:x + 2].sum())
                if slashes >= 6:
                    voted[y, x] = False
                elif 9 - slashes >= 6:
                    voted[y, x] = True
        backslash = voted
    fx = positions(w, tw)
    x0s = np.minimum(np.floor(fx).astype(np.int64), w - 2)
    fys = positions(h, th)
    out = np.zeros((th, tw, c), dtype=np.int64)
    for k in range(th):
        y0 = min(int(np.floor(fys[k])), h - 2)
        ty = fys[k] - np.float32(y0)
        for j in range(tw):
            x0 = x0s[j]
            tx = fx[j] - np.float32(x0)
            A, B, C, D = p[y0, x0], p[y0 + 1, x0], p[y0 + 1, x0 + 1], p[y0, x0 + 1]
            if backslash[y0, x0]:
                out[k, j] = triangle(A, B, C, D, tx, ty)
            else:
                out[k, j] = triangle(D, A, B, C, ty, np.float32(1) - tx)
    return out


def zoom(img, tw, th):
    from scipy import ndimage
    h, w, c = img.shape
    out = np.empty((th, tw, c))
    for ch in range(c):
        out[:, :, ch] = ndimage.zoom(img[:, :, ch].astype(np.float64),
                                     (th / h, tw / w), order=1,
                                     grid_mode=False, mode='nearest')
    return np.floor(out + 1e-9)


def job(args):
    method = args[0]
    w, h, c, nbytes, tw, th = (int(v) for v in args[1:7])
    dtype = np.uint8 if nbytes == 1 else np.dtype('=u2')
    img = np.fromfile(args[7], dtype=dtype).reshape(h, w, c)
    extra = [float(v) for v in args[9:]]
    if method == 'rotate':
        out = rotate(img, extra[0], extra[1:1 + c])
    elif method == 'ddt':
        out = ddt(img, tw, th, bool(extra and extra[0]))
    elif method == 'croprotate':
        out = croprotate(img, tw, th, int(extra[0]), int(extra[1]), extra[2], extra[3:3 + c])
    else:
        out = {'bilinear': bilinear, 'nearest': nearest, 'zoom': zoom}[method](img, tw, th)
    if out.shape[:2] != (th, tw):
        sys.exit('oracle: %s gave %r, not %dx%d' % (method, out.shape, tw, th))
    out.astype(dtype).tofile(args[8])


def main():
    if sys.argv[1] == '--batch':
        with open(sys.argv[2]) as jobs:
            for line in jobs:
                if line.strip():
                    job(line.split())
    else:
        job(sys.argv[1:])


if __name__ == '__main__':
    main()
