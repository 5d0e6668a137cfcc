# References for the convolution tests, with scipy.ndimage.
#   convolve_reference.py full input output width height channels bps divisor kw kh w0 w1 ...
#     2-D correlation with mirrored edges of the truncated integer weights,
#     the integer sum divided by the truncated divisor toward zero, clamped.
#   convolve_reference.py gauss input output width height channels radius sd
#     separable normalised Gaussian, samples beyond the edges count as 0,
#     truncated and clamped.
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


{"full": full, "gauss": gauss}[sys.argv[1]](sys.argv[2:])
