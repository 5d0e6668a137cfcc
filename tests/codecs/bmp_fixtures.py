#!/usr/bin/python3
"""BMP variants that no tool at hand writes, made from a file one did write.

Usage: bmp_fixtures.py KIND IN OUT
  topdown    the same picture with rows stored top-down (negative height)
  rle4       a 4-bit palette file re-encoded as RLE4 (runs, literals, a
             delta and end-of-line codes), bottom-up
  rgb32      a 24-bit file as uncompressed 32 bits with a 40-byte header
             (the fourth byte of every pixel 0x55, to be ignored)
  rgb16      a 16-bit bit-field file as uncompressed 16 bits (5-5-5 implied)
  os2v2-16   a palette file with the OS/2 2.x header cut to its first 16
             bytes (size, width, height, planes, bit count); the palette
             keeps its 4-byte entries, as in files OS/2 wrote
  os2v2-64   the same with the full 64-byte OS/2 2.x header
"""
import struct
import sys


def parse(data):
    offset = struct.unpack_from("<I", data, 10)[0]
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    row = ((width * bits + 7) // 8 + 3) // 4 * 4
    return offset, size, width, height, bits, compression, row


def rows_of(data):
    offset, _, width, height, bits, _, row = parse(data)
    return [data[offset + r * row: offset + (r + 1) * row] for r in range(abs(height))]


def with_header(data, header_size, bits, compression, payload, palette=b""):
    """A fresh 40-byte-header file keeping width, height and resolution."""
    _, _, width, height, _, _, _ = parse(data)
    xppm, yppm = struct.unpack_from("<ii", data, 14 + 24)
    colours = len(palette) // 4
    offset = 14 + header_size + len(palette)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                       len(payload), xppm, yppm, colours, 0)
    info += b"\0" * (header_size - len(info))
    head = b"BM" + struct.pack("<IHHI", offset + len(payload), 0, 0, offset)
    return head + info + palette + payload


def topdown(data):
    offset, size, width, height, bits, compression, row = parse(data)
    out = bytearray(data[:offset]) + b"".join(reversed(rows_of(data)))
    struct.pack_into("<i", out, 22, -height)
    return bytes(out)


def rle4(data):
    offset, size, width, height, bits, compression, row = parse(data)
    assert bits == 4 and compression == 0
    palette = data[14 + size: offset]
    out = bytearray()
    for r, line in enumerate(rows_of(data)):
        pixels = [(line[x // 2] >> (4 if x % 2 == 0 else 0)) & 15 for x in range(width)]
        x = 0
        if r == 1 and width > 6:
            # A delta over the first five pixels of this row: they must read
            # as index 0, so the fixture's pixels are changed to match.
            out += bytes([0, 2, 5, 0])
            for i in range(5):
                pixels[i] = 0
            x = 5
        while x < width:
            run = 1
            while x + run < width and run < 255 and pixels[x + run] == pixels[x]:
                run += 1
            if run >= 3 or width - x < 3:
                out += bytes([run, (pixels[x] << 4) | pixels[x]])
                x += run
                continue
            # A literal of up to 8 pixels, two per byte, padded to 16 bits.
            n = min(8, width - x)
            chunk = pixels[x:x + n] + [0]
            packed = bytes((chunk[i] << 4) | chunk[i + 1] for i in range(0, n, 2))
            out += bytes([0, n]) + packed + (b"\0" if len(packed) % 2 else b"")
            x += n
        out += bytes([0, 0])
    out[-2:] = bytes([0, 1])
    return with_header(data, 40, 4, 2, bytes(out), palette)


def rgb32(data):
    offset, size, width, height, bits, compression, row = parse(data)
    assert bits == 24 and compression == 0
    payload = bytearray()
    for line in rows_of(data):
        for x in range(width):
            payload += line[3 * x: 3 * x + 3] + b"\x55"
    return with_header(data, 40, 32, 0, bytes(payload))


def rgb16(data):
    offset, size, width, height, bits, compression, row = parse(data)
    assert bits == 16 and compression == 3
    return with_header(data, 40, 16, 0, b"".join(rows_of(data)))


def os2v2(data, header_size):
    offset, size, width, height, bits, compression, row = parse(data)
    assert size == 40 and bits <= 8 and compression == 0
    palette = data[14 + size: offset]
    if header_size == 16:
        info = struct.pack("<IiiHH", 16, width, height, 1, bits)
    else:
        # The Windows fields, then OS/2's own (units, rendering, ...) as 0.
        info = struct.pack("<I", header_size) + data[18:14 + size] + b"\0" * (header_size - 40)
    new_offset = 14 + header_size + len(palette)
    payload = data[offset:]
    head = b"BM" + struct.pack("<IHHI", new_offset + len(payload), 0, 0, new_offset)
    return head + info + palette + payload


def main():
    kind, source, target = sys.argv[1:4]
    data = open(source, "rb").read()
    result = {"topdown": topdown, "rle4": rle4, "rgb32": rgb32, "rgb16": rgb16,
              "os2v2-16": lambda d: os2v2(d, 16), "os2v2-64": lambda d: os2v2(d, 64)}[kind](data)
    open(target, "wb").write(result)


if __name__ == "__main__":
    main()
