#!/usr/bin/python3
"""L*a*b* TIFF variants that no tool at hand writes, made from the samples of
an uncompressed one-strip CIELab TIFF that ImageMagick wrote, and a
reference decoding of such a file.

Usage: make_lab_tiff.py KIND IN OUT
  icc        the same colours as ICCLab (photometric 9: a* and b* stored
             with an offset of 128 instead of signed)
  lightness  L* alone (one sample per pixel)
  neutral    L* with a* and b* set to 0 (three samples)
  srgb       OUT is a binary PPM of IN's colours in sRGB, by the CIE
             formulas: the reference white from IN's WhitePoint field
             (D50 without one), Bradford-adapted to D65 when it is D50
"""
import struct
import sys

import numpy as np

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from make_dng import LONG, SHORT, Directory, layout  # noqa: E402


def fields(data):
    """The tags of the first IFD of a little-endian file: tag -> values."""
    ifd = struct.unpack_from("<I", data, 4)[0]
    out = {}
    for k in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, kind, count = struct.unpack_from("<HHI", data, ifd + 2 + 12 * k)
        size = {3: 2, 4: 4, 5: 8}.get(kind, 1)
        at = ifd + 2 + 12 * k + 8
        if size * count > 4:
            at = struct.unpack_from("<I", data, at)[0]
        if kind == 3:
            out[tag] = list(struct.unpack_from("<%dH" % count, data, at))
        elif kind == 4:
            out[tag] = list(struct.unpack_from("<%dI" % count, data, at))
        elif kind == 5:
            pairs = struct.unpack_from("<%dI" % (2 * count), data, at)
            out[tag] = [pairs[i] / pairs[i + 1] for i in range(0, len(pairs), 2)]
    return out


def samples(data):
    f = fields(data)
    assert data[:2] == b"II" and f.get(259, [1])[0] == 1 and len(f[273]) == 1
    assert f[258] == [8, 8, 8] and f[262][0] == 8
    width, height = f[256][0], f[257][0]
    strip = data[f[273][0]: f[273][0] + width * height * 3]
    return width, height, np.frombuffer(strip, dtype=np.uint8).reshape(height, width, 3), f


def tiff(width, height, spp, photometric, pixels):
    """A little-endian one-strip file of 8-bit samples."""
    d = Directory()
    for tag, typ, values in [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [8] * spp),
                             (259, SHORT, [1]), (262, SHORT, [photometric]),
                             (273, LONG, ("offset", "strip")), (277, SHORT, [spp]),
                             (278, LONG, [height]), (279, LONG, [len(pixels)])]:
        d.add(tag, typ, values)
    return layout([("page", d)], [("strip", pixels)])


def srgb(lab, white_point):
    L = lab[..., 0] * 100.0 / 255
    a = lab[..., 1].astype(np.int8).astype(np.float64)
    b = lab[..., 2].astype(np.int8).astype(np.float64)
    if white_point:
        x, y = white_point
        white = np.array([x / y, 1.0, (1 - x - y) / y])
    else:
        white = np.array([0.9642, 1.0, 0.8249])
    epsilon, kappa = 216 / 24389, 24389 / 27
    fy = (L + 16) / 116
    fx, fz = fy + a / 500, fy - b / 200
    xr = np.where(fx ** 3 > epsilon, fx ** 3, (116 * fx - 16) / kappa)
    zr = np.where(fz ** 3 > epsilon, fz ** 3, (116 * fz - 16) / kappa)
    yr = np.where(L > kappa * epsilon, fy ** 3, L / kappa)
    xyz = np.stack([xr * white[0], yr * white[1], zr * white[2]], axis=-1)
    if not white_point or abs(white_point[0] - 0.3457) < 0.001:
        bradford = np.array([[0.9555766, -0.0230393, 0.0631636],
                             [-0.0282895, 1.0099416, 0.0210077],
                             [0.0122982, -0.0204830, 1.3299098]])
        xyz = xyz @ bradford.T
    to_rgb = np.array([[3.2404542, -1.5371385, -0.4985314],
                       [-0.9692660, 1.8760108, 0.0415560],
                       [0.0556434, -0.2040259, 1.0572252]])
    linear = xyz @ to_rgb.T
    encoded = np.where(linear <= 0.0031308, 12.92 * linear,
                       1.055 * np.power(np.maximum(linear, 0), 1 / 2.4) - 0.055)
    return np.floor(np.clip(encoded, 0, 1) * 255 + 0.5).astype(np.uint8)


def main():
    kind, source, target = sys.argv[1:4]
    width, height, lab, f = samples(open(source, "rb").read())
    if kind == "srgb":
        rgb = srgb(lab, f.get(318))
        with open(target, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + rgb.tobytes())
        return
    if kind == "icc":
        shifted = lab.copy()
        shifted[..., 1:] = (lab[..., 1:].astype(np.int16) + 128) % 256
        result = tiff(width, height, 3, 9, shifted.tobytes())
    elif kind == "lightness":
        result = tiff(width, height, 1, 8, lab[..., 0].copy().tobytes())
    else:
        neutral = lab.copy()
        neutral[..., 1:] = 0
        result = tiff(width, height, 3, 8, neutral.tobytes())
    open(target, "wb").write(result)


if __name__ == "__main__":
    main()
