#!/usr/bin/python3
"""Writes OUT, a 45x6 bilevel TIFF (WhiteIsZero, one Group 4 strip) whose
codes run past the end of the row the way some encoders write them: a
horizontal code whose black run, white run or both end beyond the row, a
vertical code beyond it, and rows coded against such rows. libtiff reads it
(dropping what lies beyond the row); strict decoders refuse it.

  make_g4_overrun.py OUT"""
import struct
import sys

WIDTH, HEIGHT = 45, 6

# T.4 terminating codes of the runs used here.
WHITE = {3: '1000', 5: '1100', 10: '00111', 20: '0001000', 30: '00000011', 38: '00010111'}
BLACK = {0: '0000110111', 3: '10', 5: '0011', 7: '00011', 10: '0000100', 13: '00000100', 30: '000001101000'}
PASS, V0, VR1 = '0001', '1', '011'


def horizontal(white, black):
    return '001' + WHITE[white] + BLACK[black]


rows = [
    # black run from 35 ends at 48
    horizontal(10, 5) + horizontal(20, 13),
    # the row above as reference: its black run beyond the row is gone
    V0 * 4,
    # white run from 10 ends at 48
    horizontal(3, 7) + horizontal(38, 0),
    # vertical code: b1 is the row end, a1 one beyond it
    horizontal(10, 30) + VR1,
    # the white run ends on the row end, the black run after it beyond
    horizontal(5, 10) + horizontal(30, 3),
    # a row within bounds: pass, horizontal, V0 on the row end
    PASS + horizontal(5, 10) + V0,
]
EOFB = '000000000001' * 2

bits = ''.join(rows) + EOFB
bits += '0' * (-len(bits) % 8)
strip = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

# Little-endian TIFF: header, strip, then the directory.
entries = [
    (256, 3, WIDTH), (257, 3, HEIGHT), (258, 3, 1), (259, 3, 4), (262, 3, 0),
    (273, 4, 8), (277, 3, 1), (278, 3, HEIGHT), (279, 4, len(strip)),
]
ifd_offset = 8 + len(strip) + len(strip) % 2
ifd = struct.pack('<H', len(entries))
for tag, kind, value in entries:
    ifd += struct.pack('<HHI', tag, kind, 1) + (struct.pack('<HH', value, 0) if kind == 3 else
                                                 struct.pack('<I', value))
ifd += struct.pack('<I', 0)
data = b'II*\0' + struct.pack('<I', ifd_offset) + strip + b'\0' * (len(strip) % 2) + ifd
with open(sys.argv[1], 'wb') as out:
    out.write(data)
