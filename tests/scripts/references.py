#!/usr/bin/python3
"""Independent references for the image oracle scripts (run with /usr/bin/python3).

  references.py blockmean IN.pam FACTOR OUT.pam
        floor of the mean of each FACTOR x FACTOR block, per channel; packed
        gray (maxval 1, 3, 15) is averaged as levels 0..255 and stored back
        as its top bits
  references.py psnr A.pam B.pam X0 Y0 X1 Y1
        prints the PSNR in dB of A against B over columns X0..X1-1 and rows
        Y0..Y1-1 (inf when equal)
"""
import math
import sys

import numpy as np


def read_pam(name):
    with open(name, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    width, height, depth, maxval = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"))
    dtype = ">u2" if maxval > 255 else "u1"
    samples = np.frombuffer(data[end:], dtype=dtype, count=width * height * depth)
    return samples.reshape(height, width, depth).astype(np.int64), maxval, fields[b"TUPLTYPE"]


def write_pam(name, samples, maxval, tupltype):
    height, width, depth = samples.shape
    header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        width, height, depth, maxval, tupltype.decode())
    dtype = ">u2" if maxval > 255 else "u1"
    with open(name, "wb") as f:
        f.write(header.encode() + samples.astype(dtype).tobytes())


def blockmean(src, factor, dst):
    samples, maxval, tupltype = read_pam(src)
    packed = maxval < 255
    levels = samples * 255 // maxval if packed else samples
    h, w, d = levels.shape
    blocks = levels[:h // factor * factor, :w // factor * factor].reshape(
        h // factor, factor, w // factor, factor, d)
    means = blocks.sum(axis=(1, 3)) // (factor * factor)
    if packed:
        means >>= 8 - int(math.log2(maxval + 1))
    write_pam(dst, means, maxval, tupltype)


def psnr(a, b, x0, y0, x1, y1):
    sa, maxval, _ = read_pam(a)
    sb, _, _ = read_pam(b)
    diff = (sa[y0:y1, x0:x1] - sb[y0:y1, x0:x1]).astype(np.float64)
    mse = float(np.mean(diff * diff))
    print("inf" if mse == 0 else "%.3f" % (10 * math.log10(maxval * maxval / mse)))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "blockmean":
        blockmean(args[0], int(args[1]), args[2])
    elif command == "psnr":
        psnr(args[0], args[1], *(int(v) for v in args[2:6]))
    else:
        sys.exit("unknown command " + command)


main()
