"""Reference results for the cleanup filters, written from their description
with numpy, pixel by pixel.

  smooth IMG SHAPE DTYPE OUT
      In place from the top left, border 1, alpha (a 4th channel) kept:
      mean a of the four neighbours, activity s = sum of |n - c|,
      w = min(M, 2 s), result (w c + (M - w) a) // M.
  median IMG SHAPE DTYPE RADIUS OUT
      Window clipped to the image, the value at index n // 2 of the sorted
      window, alpha kept.
SHAPE is h,w,c; DTYPE uint8 or uint16 (host order).
"""
import sys

import numpy as np


def load(path, shape, dtype):
    h, w, c = (int(v) for v in shape.split(","))
    return np.fromfile(path, dtype=dtype).reshape(h, w, c).astype(np.int64)


def smooth(img, top):
    h, w, c = img.shape
    out = img.copy()
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            for k in range(min(c, 3)):
                cc = out[y, x, k]
                n = [out[y, x - 1, k], out[y, x + 1, k], out[y - 1, x, k], out[y + 1, x, k]]
                a = sum(n) // 4
                s = sum(abs(v - cc) for v in n)
                wt = min(top, 2 * s)
                out[y, x, k] = (wt * cc + (top - wt) * a) // top
    return out


def median(img, r):
    h, w, c = img.shape
    out = img.copy()
    for y in range(h):
        for x in range(w):
            win = img[max(0, y - r):y + r + 1, max(0, x - r):x + r + 1, :]
            for k in range(min(c, 3)):
                v = np.sort(win[:, :, k].ravel())
                out[y, x, k] = v[len(v) // 2]
    return out


def main():
    op, path, shape, dtype = sys.argv[1:5]
    img = load(path, shape, dtype)
    top = 65535 if dtype == "uint16" else 255
    if op == "smooth":
        out = smooth(img, top)
        dest = sys.argv[5]
    else:
        out = median(img, int(sys.argv[5]))
        dest = sys.argv[6]
    out.astype(dtype).tofile(dest)


if __name__ == "__main__":
    main()
