# Floyd-Steinberg as a plain transcription of the rule, in single precision
# where the rule says so, for comparison with the native code.
#   fs_reference.py input output width height channels shades
import sys

import numpy as np

f32 = np.float32


def quantise(t, scale, white):
    ts = f32(t * scale)
    q = f32(np.floor(float(ts) + 0.5) / float(scale))
    q = min(max(q, f32(0)), f32(white))
    return int(float(q) + 0.5)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    w, h, c, shades = (int(v) for v in sys.argv[3:7])
    white = 255
    data = np.fromfile(src, dtype=np.uint8).reshape(h, w * c).astype(np.int64)
    scale = f32(shades - 1) / f32(white)
    sixteenth = f32(0.0625)
    cur = [f32(0)] * (w * c)
    for y in range(h):
        nxt = [f32(0)] * (w * c)
        d = 1 if y % 2 == 0 else -1
        for x in (range(w) if d == 1 else range(w - 1, -1, -1)):
            ahead = 0 <= x + d < w
            behind = 0 <= x - d < w
            for ch in range(c):
                i = x * c + ch
                t = f32(f32(data[y, i]) + cur[i])
                out = quantise(t, scale, white)
                data[y, i] = out
                e = f32(t - f32(out))
                if abs(e) > 63:
                    e = f32(63) if e > 0 else f32(-63)
                nxt[i] = f32(nxt[i] + f32(f32(5) * e) * sixteenth)
                if ahead:
                    cur[i + d * c] = f32(cur[i + d * c] + f32(f32(7) * e) * sixteenth)
                    nxt[i + d * c] = f32(nxt[i + d * c] + f32(f32(1) * e) * sixteenth)
                if behind:
                    nxt[i - d * c] = f32(nxt[i - d * c] + f32(f32(3) * e) * sixteenth)
        cur = nxt
    data.astype(np.uint8).tofile(dst)


main()
