#!/usr/bin/python3
"""Writes OUT, a bilevel TIFF (WhiteIsZero, one Group 4 strip) coded the
way some encoders code pages, which libtiff reads and PDF viewers misread:

  overrun    45x6: codes that run past the end of the row: a horizontal
             code whose black run, white run or both end beyond the row, a
             vertical code beyond it, and rows coded against such rows.
             libtiff drops what lies beyond the row.
  odd-codes  40x5: codes no T.6 encoder writes but that every decoder reads
             alike, which the strict check passes on: horizontal codes
             where vertical ones fit, a vertical code where a pass belongs,
             a first run of none after a pass, a vertical code onto a0
             after a pass, a second run of none on the row end.
  zero-runs  71x24: runs of no pixels, as a commercial imaging SDK writes
             them: a horizontal code of white 0 and black 0 at the start of
             some rows, and a horizontal code split in two around an empty
             run. Every row is coded against the previous row's runs as
             coded, empty ones included, which is how libtiff reads them;
             viewers decode the previous row to pixels, where empty runs
             vanish, and so read the codes against other changes.

  make_g4_strips.py KIND OUT

The coder and the TIFF writer also serve tests/pdf/fuzz_g4_viewers.py."""
import struct
import sys

EOL = '000000000001'

# T.4 run codes: terminating codes 0..63, make-up codes 64..1728 by colour,
# and the make-up codes 1792..2560 both colours share.
WHITE_TERMINATING = (
    '00110101 000111 0111 1000 1011 1100 1110 1111 10011 10100 00111 01000 001000 000011 110100 '
    '110101 101010 101011 0100111 0001100 0001000 0010111 0000011 0000100 0101000 0101011 0010011 '
    '0100100 0011000 00000010 00000011 00011010 00011011 00010010 00010011 00010100 00010101 '
    '00010110 00010111 00101000 00101001 00101010 00101011 00101100 00101101 00000100 00000101 '
    '00001010 00001011 01010010 01010011 01010100 01010101 00100100 00100101 01011000 01011001 '
    '01011010 01011011 01001010 01001011 00110010 00110011 00110100').split()
BLACK_TERMINATING = (
    '0000110111 010 11 10 011 0011 0010 00011 000101 000100 0000100 0000101 0000111 00000100 '
    '00000111 000011000 0000010111 0000011000 0000001000 00001100111 00001101000 00001101100 '
    '00000110111 00000101000 00000010111 00000011000 000011001010 000011001011 000011001100 '
    '000011001101 000001101000 000001101001 000001101010 000001101011 000011010010 000011010011 '
    '000011010100 000011010101 000011010110 000011010111 000001101100 000001101101 000011011010 '
    '000011011011 000001010100 000001010101 000001010110 000001010111 000001100100 000001100101 '
    '000001010010 000001010011 000000100100 000000110111 000000111000 000000100111 000000101000 '
    '000001011000 000001011001 000000101011 000000101100 000001011010 000001100110 '
    '000001100111').split()
WHITE_MAKEUP = (
    '11011 10010 010111 0110111 00110110 00110111 01100100 01100101 01101000 01100111 011001100 '
    '011001101 011010010 011010011 011010100 011010101 011010110 011010111 011011000 011011001 '
    '011011010 011011011 010011000 010011001 010011010 011000 010011011').split()
BLACK_MAKEUP = (
    '0000001111 000011001000 000011001001 000001011011 000000110011 000000110100 000000110101 '
    '0000001101100 0000001101101 0000001001010 0000001001011 0000001001100 0000001001101 '
    '0000001110010 0000001110011 0000001110100 0000001110101 0000001110110 0000001110111 '
    '0000001010010 0000001010011 0000001010100 0000001010101 0000001011010 0000001011011 '
    '0000001100100 0000001100101').split()
SHARED_MAKEUP = (
    '00000001000 00000001100 00000001101 000000010010 000000010011 000000010100 000000010101 '
    '000000010110 000000010111 000000011100 000000011101 000000011110 000000011111').split()
PASS, HORIZONTAL = '0001', '001'
VERTICAL = {-3: '0000010', -2: '000010', -1: '010', 0: '1', 1: '011', 2: '000011', 3: '0000011'}


def makeup_code(colour, run):
    """The make-up code of a multiple of 64 from 64 to 2560."""
    index = run // 64 - 1
    if index < 27:
        return (BLACK_MAKEUP if colour else WHITE_MAKEUP)[index]
    return SHARED_MAKEUP[index - 27]


def run_code(colour, run):
    """The codes of a run: make-up codes of 2560 while more than 2560 remain,
    one make-up code for the rest's multiple of 64, a terminating code."""
    codes = ''
    while run > 2560:
        codes += makeup_code(colour, 2560)
        run -= 2560
    if run >= 64:
        codes += makeup_code(colour, run - run % 64)
        run %= 64
    return codes + (BLACK_TERMINATING if colour else WHITE_TERMINATING)[run]


def horizontal(colour, first, second):
    return HORIZONTAL + run_code(colour, first) + run_code(1 - colour, second)


def pixel_changes(row):
    """Where a row of 0 (white) and 1 (black) pixels changes colour, starting
    from white."""
    return [x for x in range(len(row)) if row[x] != (row[x - 1] if x else 0)]


def encode_rows(rows, width, empty_runs=lambda y, row: (False, False)):
    """Codes rows of pixels in T.6 against the previous row's runs as coded.
    `empty_runs(y, row)` gives, for each row, whether to open it with white 0
    black 0 (where it starts white) and whether to split its first eligible
    horizontal code around runs of no pixels. Returns the bits, without
    EOFB."""
    bits = []
    reference = []  # the previous row's runs as coded, empty ones included
    for y, row in enumerate(rows):
        changes = pixel_changes(row)
        opening, split = empty_runs(y, row)
        coded = []
        a0, colour = -1, 0
        if opening and row[0] == 0:
            bits.append(horizontal(0, 0, 0))
            coded += [0, 0]
            a0 = 0
        while a0 < width:
            a1 = next((c for c in changes if c > a0), width)
            a2 = next((c for c in changes if c > a1), width)
            # b1: the first change of the reference beyond a0 to the colour
            # opposite a0's (even places change to black), b2 the next one
            ref = reference + [width, width]
            i = next(i for i, c in enumerate(ref) if c > a0 and i % 2 == colour)
            b1, b2 = ref[i], ref[i + 1] if i + 1 < len(ref) else width
            if b2 < a1:
                bits.append(PASS)
                a0 = b2
            elif abs(a1 - b1) <= 3:
                bits.append(VERTICAL[a1 - b1])
                coded.append(a1)
                a0, colour = a1, 1 - colour
            else:
                start = max(a0, 0)
                if split and a1 > start and a1 < width:
                    # the same two runs as r1 and none, then none and r2
                    bits.append(horizontal(colour, a1 - start, 0) + horizontal(colour, 0, a2 - a1))
                    coded += [a1, a1, a1, a2]
                    split = False
                else:
                    bits.append(horizontal(colour, a1 - start, a2 - a1))
                    coded += [a1, a2]
                a0 = a2
        reference = coded
    return ''.join(bits)


def overrun_page():
    white = lambda run: run_code(0, run)
    black = lambda run: run_code(1, run)
    h = lambda w, b: HORIZONTAL + white(w) + black(b)
    vr1, v0 = VERTICAL[1], VERTICAL[0]
    rows = [
        # black run from 35 ends at 48
        h(10, 5) + h(20, 13),
        # the row above as reference: its black run beyond the row is gone
        v0 * 4,
        # white run from 10 ends at 48
        h(3, 7) + h(38, 0),
        # vertical code: b1 is the row end, a1 one beyond it
        h(10, 30) + vr1,
        # the white run ends on the row end, the black run after it beyond
        h(5, 10) + h(30, 3),
        # a row within bounds: pass, horizontal, V0 on the row end
        PASS + h(5, 10) + v0,
    ]
    return 45, 6, ''.join(rows)


def odd_codes_page():
    h = lambda colour, first, second: horizontal(colour, first, second)
    v = VERTICAL
    rows = [
        # changes 4 10 20 21: a black run of one pixel at 20
        h(0, 4, 6) + h(0, 10, 1) + v[0],
        # changes 4 10 23 26 28: white 4 black 6 where V0 V0 fit; VR3 to 23
        # beyond b2 = 21, where an encoder passes first; then black 3 white
        # 2 and V0 to the row end
        h(0, 4, 6) + v[3] + h(1, 3, 2) + v[0],
        # changes 10 13 26: a pass to 10, then white 0 black 3 from there; a
        # pass to 26, then VL2 from b1 = 28 onto a0; V0 to the row end
        PASS + h(0, 0, 3) + PASS + v[-2] + v[0],
        # changes 0 5 11 13 26: white 0 black 5 (a row starting black),
        # VR1, V0, V0, V0
        h(0, 0, 5) + v[1] + v[0] + v[0] + v[0],
        # all white: two passes, then white 27 and black 0 on the row end
        PASS + PASS + h(0, 27, 0),
    ]
    return 40, 5, ''.join(rows)


def zero_runs_page():
    width, height = 71, 24
    # Blocks (one with a hole) and a slanted stroke; some rows start black.
    rows = []
    for y in range(height):
        row = [0] * width
        for x in range(width):
            if ((5 <= x < 20 and 3 <= y < 18 and not (8 <= x < 14 and 7 <= y < 12)) or 30 <= x < 33
                    or x == 40 + y or (50 <= x < 66 and y % 6 < 3) or (x < 4 and y >= 12)):
                row[x] = 1
        rows.append(row)
    return width, height, encode_rows(rows, width, lambda y, row: (y % 3 == 1, y % 4 == 2))


def tiff_file(width, height, strip, compression=4, photometric=0):
    """A little-endian TIFF of one page of one strip: header, strip, then
    the directory."""
    entries = [
        (256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, compression), (262, 3, photometric),
        (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(strip)),
    ]
    ifd_offset = 8 + len(strip) + len(strip) % 2
    ifd = struct.pack('<H', len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack('<HHI', tag, kind, 1) + (struct.pack('<HH', value, 0) if kind == 3 else
                                                     struct.pack('<I', value))
    ifd += struct.pack('<I', 0)
    return b'II*\0' + struct.pack('<I', ifd_offset) + strip + b'\0' * (len(strip) % 2) + ifd


def tiff(width, height, bits, photometric=0, eofb=True):
    """A Group 4 TIFF whose strip is `bits` (a string of "0" and "1"), EOFB
    when asked, padded with zero bits to a byte."""
    if eofb:
        bits += EOL * 2
    bits += '0' * (-len(bits) % 8)
    strip = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    return tiff_file(width, height, strip, 4, photometric)


if __name__ == '__main__':
    kinds = {'overrun': overrun_page, 'odd-codes': odd_codes_page, 'zero-runs': zero_runs_page}
    if len(sys.argv) != 3 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    page = kinds[sys.argv[1]]()
    with open(sys.argv[2], 'wb') as out:
        out.write(tiff(*page))
