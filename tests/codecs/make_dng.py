#!/usr/bin/python3
"""Writes a minimal camera raw file: a little-endian DNG holding a 16-bit
Bayer (RGGB) mosaic of a smooth colour scene, optionally with an embedded
JPEG preview in a sub-directory and an orientation.

  make_dng.py OUT.dng [--width W] [--height H] [--orientation N]
              [--preview PREVIEW.jpg] [--thumbnail-first [--no-dng-version]
              [--raw-photometric N]] [--cfa-pattern-bytes N]

--thumbnail-first lays the file out as cameras do: the first directory is
a small RGB thumbnail (a reduced-resolution image) and the raw data is in a
sub-directory. With --no-dng-version the file is no DNG but shaped like
other TIFF-based raw files (NEF, DCR); --raw-photometric gives the raw
directory another photometric interpretation than the colour filter array
(1: raw data that only the camera's make tells apart, as in Kodak's files).
--cfa-pattern-bytes writes the 2 x 2 colour filter pattern repeated to N
bytes, more than its repeat dimensions hold: a damaged file (LibRaw 0.20 as
Debian builds it writes past its pattern array on 36).

The scene is deterministic, so decoders can be compared on it. The TIFF
writer (Directory, layout) also serves make_lab_tiff.py."""
import argparse
import struct

SHORT, LONG, RATIONAL, SRATIONAL, ASCII, BYTE = 3, 4, 5, 10, 2, 1
SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SRATIONAL: 8}


def mosaic(width, height):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r = 2000 + 50000 * x // max(1, width - 1)
            g = 3000 + 40000 * y // max(1, height - 1)
            b = 40000 - 30000 * (x + y) // max(1, width + height - 2)
            if y % 2 == 0:
                v = r if x % 2 == 0 else g
            else:
                v = g if x % 2 == 0 else b
            row.append(v)
        rows.append(struct.pack("<%dH" % width, *row))
    return b"".join(rows)


class Directory:
    def __init__(self):
        self.entries = []  # (tag, type, values or bytes)

    def add(self, tag, typ, values):
        self.entries.append((tag, typ, values))


def encode_values(typ, values):
    if typ == ASCII:
        data = values.encode() + b"\0"
        return data, len(data)
    if typ == BYTE:
        return bytes(values), len(values)
    if typ == SHORT:
        return struct.pack("<%dH" % len(values), *values), len(values)
    if typ == LONG:
        return struct.pack("<%dI" % len(values), *values), len(values)
    if typ in (RATIONAL, SRATIONAL):
        fmt = "<%d%s" % (2 * len(values), "I" if typ == RATIONAL else "i")
        flat = [n for pair in values for n in pair]
        return struct.pack(fmt, *flat), len(values)
    raise ValueError(typ)


def rgb_image(subfile_type, width, height, compression, photometric, blob, size):
    """A directory of 8-bit RGB data in one strip, the blob named `blob`."""
    d = Directory()
    d.add(254, LONG, [subfile_type])
    d.add(256, LONG, [width])
    d.add(257, LONG, [height])
    d.add(258, SHORT, [8, 8, 8])
    d.add(259, SHORT, [compression])
    d.add(262, SHORT, [photometric])
    d.add(273, LONG, ("offset", blob))
    d.add(277, SHORT, [3])
    d.add(278, LONG, [height])
    d.add(279, LONG, [size])
    return d


def layout(directories, blobs):
    """Places directories and their out-of-line values after the blobs;
    returns the file bytes. `blobs` is a list of (name, bytes) placed first,
    their offsets resolved into entries whose values are ('offset', name)."""
    out = bytearray(b"II*\0\0\0\0\0")
    offsets = {}
    for name, data in blobs:
        if len(out) % 2:
            out += b"\0"
        offsets[name] = len(out)
        out += data
    # Directory offsets are needed before writing parents: place children first.
    dir_offsets = {}
    for name, d in reversed(directories):
        if len(out) % 2:
            out += b"\0"
        entries = sorted(d.entries, key=lambda e: e[0])
        start = len(out)
        size = 2 + 12 * len(entries) + 4
        extra_at = start + size
        extra = bytearray()
        body = bytearray(struct.pack("<H", len(entries)))
        for tag, typ, values in entries:
            if isinstance(values, tuple) and values and values[0] in ("offset", "dir"):
                ref = offsets[values[1]] if values[0] == "offset" else dir_offsets[values[1]]
                data, count = struct.pack("<I", ref), 1
            else:
                data, count = encode_values(typ, values)
            if len(data) <= 4:
                body += struct.pack("<HHI", tag, typ, count) + data.ljust(4, b"\0")
            else:
                if (extra_at + len(extra)) % 2:
                    extra += b"\0"
                body += struct.pack("<HHII", tag, typ, count, extra_at + len(extra))
                extra += data
        body += struct.pack("<I", 0)
        out += body + extra
        dir_offsets[name] = start
    struct.pack_into("<I", out, 4, dir_offsets[directories[0][0]])
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--width", type=int, default=64)
    ap.add_argument("--height", type=int, default=48)
    ap.add_argument("--orientation", type=int, default=1)
    ap.add_argument("--preview")
    ap.add_argument("--thumbnail-first", action="store_true")
    ap.add_argument("--no-dng-version", action="store_true")
    ap.add_argument("--raw-photometric", type=int, default=32803)
    ap.add_argument("--cfa-pattern-bytes", type=int, default=4)
    a = ap.parse_args()
    if a.preview and a.thumbnail_first:
        ap.error("--preview and --thumbnail-first both take the sub-directory")

    raw = mosaic(a.width, a.height)
    blobs = [("raw", raw)]
    directories = []
    main_dir = Directory()
    main_dir.add(254, LONG, [0])
    main_dir.add(256, LONG, [a.width])
    main_dir.add(257, LONG, [a.height])
    main_dir.add(258, SHORT, [16])
    main_dir.add(259, SHORT, [1])
    main_dir.add(262, SHORT, [a.raw_photometric])
    main_dir.add(271, ASCII, "Lumbo")
    main_dir.add(272, ASCII, "Test Sensor")
    main_dir.add(273, LONG, ("offset", "raw"))
    main_dir.add(274, SHORT, [a.orientation])
    main_dir.add(277, SHORT, [1])
    main_dir.add(278, LONG, [a.height])
    main_dir.add(279, LONG, [len(raw)])
    main_dir.add(284, SHORT, [1])
    main_dir.add(33421, SHORT, [2, 2])
    main_dir.add(33422, BYTE, [[0, 1, 1, 2][i % 4] for i in range(a.cfa_pattern_bytes)])
    main_dir.add(50706, BYTE, [1, 4, 0, 0])
    main_dir.add(50707, BYTE, [1, 1, 0, 0])
    main_dir.add(50708, ASCII, "Lumbo Test Sensor")
    main_dir.add(50714, LONG, [0])
    main_dir.add(50717, LONG, [65535])
    # An identity-like camera matrix keeps the colours close to the scene.
    main_dir.add(50721, SRATIONAL, [(10000, 10000), (0, 10000), (0, 10000),
                                    (0, 10000), (10000, 10000), (0, 10000),
                                    (0, 10000), (0, 10000), (10000, 10000)])
    main_dir.add(50728, RATIONAL, [(1, 1), (1, 1), (1, 1)])
    main_dir.add(50778, SHORT, [21])
    if a.preview:
        jpeg = open(a.preview, "rb").read()
        blobs.append(("preview", jpeg))
        import subprocess
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", a.preview],
                              capture_output=True, text=True, check=True).stdout.split()
        pw, ph = int(size[0]), int(size[1])
        prev = rgb_image(1, pw, ph, 7, 6, "preview", len(jpeg))  # JPEG, YCbCr
        directories.append(("preview", prev))
        main_dir.add(330, LONG, ("dir", "preview"))
    if a.no_dng_version:
        main_dir.entries = [e for e in main_dir.entries if e[0] not in (50706, 50707)]
    if a.thumbnail_first:
        # The thumbnail takes the first place; the raw directory, with the
        # camera's fields, becomes its sub-directory.
        thumb_w, thumb_h = 8, 6
        blobs.append(("thumbnail", bytes((7 * i) % 256 for i in range(thumb_w * thumb_h * 3))))
        thumb = rgb_image(1, thumb_w, thumb_h, 1, 2, "thumbnail", thumb_w * thumb_h * 3)
        # The file-wide fields go up; make and model stay on both.
        moved = {274, 50706, 50707, 50708, 50721, 50728, 50778}
        thumb.entries += [e for e in main_dir.entries if e[0] in moved | {271, 272}]
        main_dir.entries = [e for e in main_dir.entries if e[0] not in moved]
        thumb.add(330, LONG, ("dir", "raw"))
        directories.insert(0, ("raw", main_dir))
        directories.insert(0, ("thumbnail", thumb))
    else:
        directories.insert(0, ("main", main_dir))
    with open(a.out, "wb") as f:
        f.write(layout(directories, blobs))


if __name__ == "__main__":
    main()
