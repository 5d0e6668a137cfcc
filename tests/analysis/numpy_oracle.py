"""Reference results for the copy family, computed with numpy slicing and
numpy.pad(mode='reflect').

  copy  SRC DST SHAPE_SRC SHAPE_DST DTYPE CASES OUT
      SRC/DST: raw samples; SHAPE: h,w,c; CASES: lines "same x y w h sx sy"
      (same = 1 copies inside DST itself). OUT gets, per case, the
      resulting target (DST is restored before every case).
  pad   IMG SHAPE DTYPE A B OUT
      The interior IMG[B:h-B, A:w-A] padded back to full size by reflection.
"""
import sys

import numpy as np


def load(path, shape, dtype):
    h, w, c = (int(v) for v in shape.split(","))
    return np.fromfile(path, dtype=dtype).reshape(h, w, c)


def copy_case(target, source, x, y, w, h, sx, sy):
    th, tw = target.shape[:2]
    sh, sw = source.shape[:2]
    # The part of the w x h rectangle inside both images.
    j0 = max(0, -x, -sx)
    i0 = max(0, -y, -sy)
    j1 = min(w, tw - x, sw - sx)
    i1 = min(h, th - y, sh - sy)
    if j1 <= j0 or i1 <= i0:
        return target
    block = source[sy + i0:sy + i1, sx + j0:sx + j1].copy()
    target[y + i0:y + i1, x + j0:x + j1] = block
    return target


def main():
    mode = sys.argv[1]
    if mode == "copy":
        _, _, src, dst, sshape, dshape, dtype, cases, out = sys.argv
        source = load(src, sshape, dtype)
        original = load(dst, dshape, dtype)
        with open(out, "wb") as sink:
            for line in open(cases):
                same, x, y, w, h, sx, sy = (int(v) for v in line.split())
                target = original.copy()
                copy_case(target, target if same else source, x, y, w, h, sx, sy)
                sink.write(target.tobytes())
    elif mode == "pad":
        _, _, img, shape, dtype, a, b, out = sys.argv
        image = load(img, shape, dtype)
        a, b = int(a), int(b)
        h, w = image.shape[:2]
        interior = image[b:h - b, a:w - a]
        padded = np.pad(interior, ((b, b), (a, a), (0, 0)), mode="reflect")
        padded.astype(dtype).tofile(out)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
