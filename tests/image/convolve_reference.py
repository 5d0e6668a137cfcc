# References for the convolution tests, with scipy.ndimage.
#   convolve_reference.py full input output width height channels bps divisor kw kh w0 w1 ...
#     2-D correlation with mirrored edges of the truncated integer weights,
#     the integer sum divided by the truncated divisor toward zero, clamped.
#   convolve_reference.py gauss input output width height channels radius sd
#     separable normalised Gaussian, samples beyond the edges count as 0,
#     truncated and clamped.
#   convolve_reference.py separable JOBS
#     one job a line of JOBS: input output width height channels bps rx ry source h0 .. v0 ..;
#     the separable filter term by term in its own order (h0 x, then each
#     tap's left and right neighbour where they exist; then source x, v0 H,
#     each distance's row above and below where they exist), in doubles, so
#     the result is exact; truncated, clamped, NaN as 0.
import sys

import numpy as np
import scipy.ndimage as nd


def load(path, w, h, c, bps):
    dtype = np.uint8 if bps == 8 else np.dtype("<u2")
    return np.fromfile(path, dtype=dtype).reshape(h, w, c).astype(np.int64), (1 << bps) - 1


def full(args):
    src, dst = args[0], args[1]
    w, h, c, bps = (int(v) for v in args[2:6])
    div = int(float(args[6]))
    kw, kh = int(args[7]), int(args[8])
    k = np.trunc(np.array([float(v) for v in args[9:]], dtype=np.float64)).reshape(kh, kw)
    a, white = load(src, w, h, c, bps)
    out = np.empty_like(a)
    for ch in range(c):
        s = np.rint(nd.correlate(a[:, :, ch].astype(np.float64), k, mode="mirror")).astype(np.int64)
        q = np.sign(s) * np.sign(div) * (np.abs(s) // abs(div))
        out[:, :, ch] = np.clip(q, 0, white)
    out.astype(np.uint8 if bps == 8 else np.dtype("<u2")).tofile(dst)


def gauss(args):
    src, dst = args[0], args[1]
    w, h, c = (int(v) for v in args[2:5])
    radius, sd = int(args[5]), float(args[6])
    i = np.arange(radius + 1, dtype=np.float64)
    k = np.exp(-i * i / (2 * sd * sd))
    k *= 1 / (k[0] + 2 * k[1:].sum())
    weights = np.concatenate([k[:0:-1], k])
    a, white = load(src, w, h, c, 8)
    out = np.empty_like(a)
    for ch in range(c):
        plane = a[:, :, ch].astype(np.float64)
        plane = nd.correlate1d(plane, weights, axis=1, mode="constant", cval=0.0)
        plane = nd.correlate1d(plane, weights, axis=0, mode="constant", cval=0.0)
        out[:, :, ch] = np.clip(np.trunc(plane), 0, white).astype(np.int64)
    out.astype(np.uint8).tofile(dst)


def separable(args):
    with open(args[0]) as jobs:
        for line in jobs:
            separable_one(line.split())


def separable_one(args):
    src, dst = args[0], args[1]
    w, h, c, bps, rx, ry = (int(v) for v in args[2:8])
    source = float(args[8])
    weights = [float(v) for v in args[9:]]
    hk, vk = weights[:rx + 1], weights[rx + 1:]
    a, white = load(src, w, h, c, bps)
    a = a.astype(np.float64)
    H = hk[0] * a
    for j in range(1, rx + 1):
        if j < w:
            H[:, j:] += hk[j] * a[:, :-j]
            H[:, :-j] += hk[j] * a[:, j:]
    S = source * a if source != 0 else np.zeros_like(a)
    S += vk[0] * H
    for l in range(1, ry + 1):
        if l < h:
            S[l:] += vk[l] * H[:-l]
            S[:-l] += vk[l] * H[l:]
    with np.errstate(invalid="ignore"):
        out = np.where(S > 0, np.minimum(S, white), 0)
    out = np.trunc(out).astype(np.int64)
    out.astype(np.uint8 if bps == 8 else np.dtype("<u2")).tofile(dst)


{"full": full, "gauss": gauss, "separable": separable}[sys.argv[1]](sys.argv[2:])
