#!/usr/bin/python3
"""Independent references for the binding tests (run with /usr/bin/python3).

  oracles.py strip <tiff> <out>               first strip's bytes (one-strip files)
  oracles.py pbm-raster <pbm> <out>           the packed rows of a raw PBM
  oracles.py zlib-compress <wbits> <in> <out> zlib/raw/gzip as wbits says
  oracles.py zlib-decompress <in> <out>
  oracles.py lzw-encode <early> <in> <out>    LZW, most significant bit first
  oracles.py png-filter <rowlen> <bpp> <types> <in> <out>
        PNG filters (types: one digit per row, cycled) with their type bytes
  oracles.py copy-rect <target> <source|-> <tw> <th> <sw> <sh> <spp> <x> <y> <w> <h> <sx> <sy> <out>
        numpy slicing of an 8-bit rectangle copy, clipped to both images
        ("-": the source is the target, read before anything is written)
  oracles.py border-fill <raw> <width> <height> <spp> <bw> <bh> <out>
        numpy.pad(mode="reflect") of the interior, borders limited to (size - 1) / 2
  oracles.py pdf-pages <raw> <width> <height> <spp> <bps> <pdf> <render prefix> <factor>
        for each page rendered by pdftoppm (<prefix>-N.ppm, <factor> device
        pixels per image pixel) and each image XObject of the PDF, in order:
        "<filter> <largest difference> <PSNR>" against the raw samples
        (gray 0 = black, RGBA flattened onto white, 16-bit samples in host
        order, little endian, compared by their high byte)
"""
import glob
import json
import math
import re
import subprocess
import struct
import sys
import zlib

numpy = None  # imported by the commands that need it (it takes a while)


def read(name):
    with open(name, "rb") as f:
        return f.read()


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def first_strip(data):
    order = {b"II": "<", b"MM": ">"}[data[:2]]
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    sizes = {3: ("H", 2), 4: ("I", 4)}
    fields = {}
    for i in range(count):
        entry = data[ifd + 2 + 12 * i: ifd + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        if kind in sizes:
            code, size = sizes[kind]
            raw = entry[8:12] if n * size <= 4 else data[struct.unpack(order + "I", entry[8:12])[0]:][:n * size]
            fields[tag] = struct.unpack(order + code * n, raw[:n * size])
    offset, length = fields[273][0], fields[279][0]
    assert len(fields[273]) == 1, "more than one strip"
    return data[offset:offset + length]


def pbm_raster(data):
    # P4, width, height, one whitespace byte, then the rows; comments are not expected
    parts = data.split(maxsplit=3)
    assert parts[0] == b"P4"
    width, height = int(parts[1]), int(parts[2])
    header = data.index(parts[2]) + len(parts[2]) + 1
    return data[header:header + (width + 7) // 8 * height]


def lzw_encode(data, early):
    bits, nbits, out = 0, 0, bytearray()
    width = 9

    def emit(code):
        nonlocal bits, nbits
        bits = (bits << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((bits >> nbits) & 0xFF)
        bits &= (1 << nbits) - 1

    def reset():
        return {bytes([i]): i for i in range(256)}, 258

    table, next_code = reset()
    emit(256)
    word = b""
    for c in data:
        candidate = word + bytes([c])
        if candidate in table:
            word = candidate
            continue
        emit(table[word])
        if next_code >= 4000:
            emit(256)
            width = 9
            table, next_code = reset()
        else:
            table[candidate] = next_code
            # the entry just added may be the next code: it must fit
            if next_code + early >= (1 << width):
                width += 1
            next_code += 1
        word = bytes([c])
    if word:
        emit(table[word])
    emit(257)
    if nbits:
        out.append((bits << (8 - nbits)) & 0xFF)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_filter(data, rowlen, bpp, types):
    rows = [data[i:i + rowlen] for i in range(0, len(data) - rowlen + 1, rowlen)]
    prior = bytes(rowlen)
    out = bytearray()
    for index, row in enumerate(rows):
        kind = int(types[index % len(types)])
        out.append(kind)
        for i in range(rowlen):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            predicted = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            out.append((row[i] - predicted) & 0xFF)
        prior = row
    return bytes(out)


def expected_rgb(raw, width, height, spp, bps):
    """The samples as 8-bit RGB the way a PDF viewer shows them."""
    row_bytes = (width * spp * bps + 7) // 8
    rows = numpy.frombuffer(raw, dtype=numpy.uint8)[:row_bytes * height].reshape(height, row_bytes)
    if bps < 8:
        bits = numpy.unpackbits(rows, axis=1)[:, :width * bps].reshape(height, width, bps)
        weights = (1 << numpy.arange(bps - 1, -1, -1)).astype(numpy.int32)
        levels = (bits.astype(numpy.int32) * weights).sum(axis=2)
        samples = levels * 255 // ((1 << bps) - 1)
        samples = samples.reshape(height, width, 1)
    elif bps == 16:
        samples = rows.reshape(height, width, spp, 2)[:, :, :, 1].astype(numpy.int32)  # host order: little endian
    else:
        samples = rows.reshape(height, width, spp).astype(numpy.int32)
    if spp == 4:
        alpha = samples[:, :, 3:4]
        samples = samples[:, :, :3] * alpha / 255.0 + 255 - alpha
    if samples.shape[2] == 1:
        samples = numpy.repeat(samples, 3, axis=2)
    return samples.astype(numpy.float64)


def read_ppm(name):
    data = read(name)
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P6" and parts[3] == b"255", name
    width, height = int(parts[1]), int(parts[2])
    pixels = numpy.frombuffer(data[-width * height * 3:], dtype=numpy.uint8)
    return pixels.reshape(height, width, 3).astype(numpy.float64)


def image_filters(pdf):
    document = json.loads(subprocess.run(["qpdf", "--json", pdf], capture_output=True, check=True).stdout)
    objects = document["qpdf"][1]
    found = []
    for key, value in objects.items():
        match = re.match(r"obj:(\d+) 0 R", key)
        stream = value.get("stream") if isinstance(value, dict) else None
        if match and stream and stream["dict"].get("/Subtype") == "/Image":
            found.append((int(match.group(1)), stream["dict"].get("/Filter")))
    return [str(f) for _, f in sorted(found)]


def pdf_pages(raw, width, height, spp, bps, pdf, prefix, factor):
    want = expected_rgb(raw, width, height, spp, bps)
    renders = sorted(glob.glob(glob.escape(prefix) + "-*.ppm"),
                     key=lambda n: int(re.search(r"-(\d+)\.ppm$", n).group(1)))
    filters = image_filters(pdf)
    for index, name in enumerate(renders):
        page = read_ppm(name)
        centres = page[factor // 2::factor, factor // 2::factor][:height, :width]
        if centres.shape != want.shape:
            print(filters[index] if index < len(filters) else "-", 999, 0)
            continue
        difference = numpy.abs(centres - want)
        mse = (difference ** 2).mean()
        psnr = 99.0 if mse == 0 else min(99.0, 10 * math.log10(255.0 ** 2 / mse))
        print(filters[index] if index < len(filters) else "-", int(round(difference.max())), "%.1f" % psnr)


def samples(raw, width, height, spp):
    return numpy.frombuffer(raw, dtype=numpy.uint8)[:width * height * spp].reshape(height, width, spp).copy()


def copy_rect(target, source, x, y, w, h, sx, sy):
    th, tw = target.shape[:2]
    sh, sw = source.shape[:2]
    if x < 0:
        sx, w, x = sx - x, w + x, 0
    if sx < 0:
        x, w, sx = x - sx, w + sx, 0
    if y < 0:
        sy, h, y = sy - y, h + y, 0
    if sy < 0:
        y, h, sy = y - sy, h + sy, 0
    w = min(w, tw - x, sw - sx)
    h = min(h, th - y, sh - sy)
    if w > 0 and h > 0:
        target[y:y + h, x:x + w] = source[sy:sy + h, sx:sx + w].copy()
    return target


def border_fill(image, bw, bh):
    height, width = image.shape[:2]
    bw = max(0, min(bw, (width - 1) // 2))
    bh = max(0, min(bh, (height - 1) // 2))
    interior = image[bh:height - bh, bw:width - bw]
    return numpy.pad(interior, ((bh, bh), (bw, bw), (0, 0)), mode="reflect")


def main(argv):
    global numpy
    command = argv[1]
    if command in ("pdf-pages", "copy-rect", "border-fill"):
        import numpy
    if command == "strip":
        write(argv[3], first_strip(read(argv[2])))
    elif command == "pbm-raster":
        write(argv[3], pbm_raster(read(argv[2])))
    elif command == "zlib-compress":
        compressor = zlib.compressobj(6, zlib.DEFLATED, int(argv[2]))
        write(argv[4], compressor.compress(read(argv[3])) + compressor.flush())
    elif command == "zlib-decompress":
        write(argv[3], zlib.decompress(read(argv[2])))
    elif command == "lzw-encode":
        write(argv[4], lzw_encode(read(argv[3]), int(argv[2])))
    elif command == "png-filter":
        write(argv[6], png_filter(read(argv[5]), int(argv[2]), int(argv[3]), argv[4]))
    elif command == "copy-rect":
        tw, th, sw, sh, spp = (int(v) for v in argv[4:9])
        target = samples(read(argv[2]), tw, th, spp)
        source = target if argv[3] == "-" else samples(read(argv[3]), sw, sh, spp)
        x, y, w, h, sx, sy = (int(v) for v in argv[9:15])
        write(argv[15], copy_rect(target, source, x, y, w, h, sx, sy).tobytes())
    elif command == "border-fill":
        width, height, spp, bw, bh = (int(v) for v in argv[3:8])
        write(argv[8], border_fill(samples(read(argv[2]), width, height, spp), bw, bh).tobytes())
    elif command == "pdf-pages":
        pdf_pages(read(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]), argv[7], argv[8],
                  int(argv[9]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
