#!/usr/bin/python3
"""Fuzzes the strict Group 4 check against the PDF viewers: mutates coded
pages, writes each as a one-strip TIFF, and has build/lumbo place every page
in a PDF (tests/scripts/pdf-fax-viewers.lua, given the batch directory).
Every strip that lumbo passes into the PDF unchanged must render in
poppler, Ghostscript and MuPDF exactly as lumbo decodes it, silently; a
page that fails is kept in the findings directory.

  fuzz_g4_viewers.py [--lumbo build/lumbo] [--minutes 10] [--seed 1]
                     [--batch 150] [--work DIR] [--findings DIR]
                     [--keep-passed N]

The pages: tiffcp's coding of random bitmaps (blocks, strokes, speckle, rows
starting black, widths from 1 to past the longest make-up code), and the
same bitmaps coded against runs of no pixels (make_g4_strips.py's coder).
The mutations: on the codes (a vertical offset changed, a pass and a
vertical code swapped, a run lengthened or emptied, a horizontal code split
around empty runs, white 0 black 0 inserted, codes inserted, dropped,
repeated or swapped; the rows re-laid by the coder's rules), then sometimes
on the bits (flips, a bit inserted or dropped, a cut), the row count or the
polarity. --keep-passed copies that many passed strips of the run into the
findings directory too (candidates for the seed corpus).
"""
import argparse
import bisect
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'codecs'))
import make_g4_strips as g4  # noqa: E402

SCRIPT = os.path.join(HERE, '..', 'scripts', 'pdf-fax-viewers.lua')


def code_table(pairs):
    return {code: value for code, value in pairs}


MODES = code_table([(g4.PASS, 'P'), (g4.HORIZONTAL, 'H')] +
                   [(code, d) for d, code in g4.VERTICAL.items()])
RUNS = []
for colour in (0, 1):
    terminating = g4.BLACK_TERMINATING if colour else g4.WHITE_TERMINATING
    makeup = g4.BLACK_MAKEUP if colour else g4.WHITE_MAKEUP
    RUNS.append(code_table([(c, r) for r, c in enumerate(terminating)] +
                           [(c, 64 * (i + 1)) for i, c in enumerate(makeup)] +
                           [(c, 1792 + 64 * i) for i, c in enumerate(g4.SHARED_MAKEUP)]))


def read_code(bits, pos, table, longest=13):
    for n in range(1, longest + 1):
        value = table.get(bits[pos:pos + n])
        if value is not None:
            return value, pos + n
    return None, pos


def read_run(bits, pos, colour):
    total = 0
    while True:
        run, pos = read_code(bits, pos, RUNS[colour])
        if run is None:
            return None, pos
        total += run
        if run < 64:
            return total, pos


class Rows:
    """The decoder's state over rows, with references as coded (empty runs
    kept), as lumbo and libtiff read them."""

    def __init__(self, width):
        self.width = width
        self.reference, self.ordered = [width, width], True
        self.start_row()

    def start_row(self):
        self.a0, self.colour, self.coded = -1, 0, []

    def b1_b2(self):
        ref = self.reference
        # the first change beyond a0 to the colour opposite a0's (even
        # places change to black); mutated rows may be out of order
        if self.ordered:
            i = bisect.bisect_right(ref, self.a0)
            i += (i % 2) != self.colour
        else:
            i = next(i for i, c in enumerate(ref) if c > self.a0 and i % 2 == self.colour)
        return ref[i], ref[i + 1] if i + 1 < len(ref) else self.width

    def apply(self, token):
        """Takes one code; True when it ends the row."""
        b1, b2 = self.b1_b2()
        if token[0] == 'P':
            self.a0 = b2
        elif token[0] == 'V':
            a1 = b1 + token[1]
            self.coded.append(a1)
            self.a0, self.colour = a1, 1 - self.colour
        else:
            start = max(self.a0, 0)
            self.coded += [start + token[1], start + token[1] + token[2]]
            self.a0 = start + token[1] + token[2]
        if self.a0 >= self.width:
            self.reference = self.coded + [self.width, self.width]
            self.ordered = all(a <= b for a, b in zip(self.reference, self.reference[1:]))
            self.start_row()
            return True
        return False


def tokens_of(bits, width, height):
    """The codes of the first `height` rows, and the bits after them."""
    rows, tokens, pos, done = Rows(width), [], 0, 0
    while done < height:
        mode, pos = read_code(bits, pos, MODES, 7)
        if mode is None:
            break
        if mode == 'P':
            token = ('P',)
        elif mode == 'H':
            first, pos = read_run(bits, pos, rows.colour)
            second, pos = read_run(bits, pos, 1 - rows.colour) if first is not None else (None, pos)
            if second is None:
                break
            token = ('H', first, second)
        else:
            token = ('V', mode)
        tokens.append(token)
        if rows.apply(token):
            done += 1
    return tokens, bits[pos:]


def bits_of(tokens, width):
    """Codes tokens, each horizontal code in the colour its place gives."""
    rows, out = Rows(width), []
    for token in tokens:
        if token[0] == 'P':
            out.append(g4.PASS)
        elif token[0] == 'V':
            out.append(g4.VERTICAL[token[1]])
        else:
            out.append(g4.horizontal(rows.colour, token[1], token[2]))
        rows.apply(token)
    return ''.join(out)


# --- Pages -------------------------------------------------------------------

def random_bitmap(rnd):
    width = rnd.choice([1, 2, 7, 8, 9, 16, 31, 33, 64, 100, 203, 640, 1728]
                       + [rnd.randint(1, 300)] * 4 + [rnd.randint(2561, 5200)])
    height = rnd.randint(1, 24)
    rows = [[0] * width for _ in range(height)]
    for _ in range(rnd.randint(0, 8)):  # blocks
        x0, y0 = rnd.randrange(width), rnd.randrange(height)
        w, h = rnd.randint(1, max(1, width // 3)), rnd.randint(1, height)
        for y in range(y0, min(height, y0 + h)):
            for x in range(x0, min(width, x0 + w)):
                rows[y][x] = 1
    for _ in range(rnd.randint(0, 3)):  # strokes
        x, slope = rnd.randrange(width), rnd.choice([-2, -1, 0, 1, 2])
        for y in range(height):
            if 0 <= x + slope * y < width:
                rows[y][x + slope * y] = 1
    speckle = rnd.choice([0, 0, 0.01, 0.1, 0.5])
    for y in range(height):
        for x in range(width):
            if rnd.random() < speckle:
                rows[y][x] ^= 1
    if rnd.random() < 0.3:  # rows starting black
        for y in range(height):
            if rnd.random() < 0.5:
                rows[y][0] = 1
    return width, height, rows


def plain_tiff(width, height, rows):
    """Uncompressed WhiteIsZero TIFF of the bitmap, for tiffcp to code."""
    data = b''
    for row in rows:
        packed = bytearray((width + 7) // 8)
        for x, v in enumerate(row):
            if v:
                packed[x // 8] |= 0x80 >> (x % 8)
        data += bytes(packed)
    return g4.tiff_file(width, height, data, compression=1)


def first_strip(path):
    """The first strip of a little-endian TIFF as a bit string."""
    data = open(path, 'rb').read()
    (ifd,) = struct.unpack_from('<I', data, 4)
    (count,) = struct.unpack_from('<H', data, ifd)
    fields = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack_from('<HHII', data, ifd + 2 + 12 * i)
        fields[tag] = value & 0xFFFF if kind == 3 else value
    strip = data[fields[273]:fields[273] + fields[279]]
    return ''.join(format(b, '08b') for b in strip)


def tiffcp_page(rnd, work):
    width, height, rows = random_bitmap(rnd)
    plain, coded = os.path.join(work, 'plain.tif'), os.path.join(work, 'coded.tif')
    with open(plain, 'wb') as f:
        f.write(plain_tiff(width, height, rows))
    subprocess.run(['tiffcp', '-c', 'g4', '-r', '100000', plain, coded], check=True)
    return width, height, first_strip(coded)


def lax_page(rnd):
    width, height, rows = random_bitmap(rnd)
    p, q = rnd.random(), rnd.random()
    bits = g4.encode_rows(rows, width, lambda y, row: (rnd.random() < p, rnd.random() < q))
    return width, height, bits + g4.EOL * 2


# --- Mutations ----------------------------------------------------------------

def mutate_tokens(rnd, tokens):
    tokens = list(tokens)
    for _ in range(rnd.randint(1, 3)):
        if not tokens:
            tokens.append(('V', 0))
        i = rnd.randrange(len(tokens))
        t = tokens[i]
        kind = rnd.randrange(9)
        if kind == 0 and t[0] == 'V':
            tokens[i] = ('V', rnd.randint(-3, 3))
        elif kind == 1:
            tokens[i] = ('V', rnd.randint(-3, 3)) if t[0] == 'P' else ('P',) if t[0] == 'V' else t
        elif kind == 2 and t[0] == 'H':
            runs = [t[1], t[2]]
            j = rnd.randrange(2)
            runs[j] = 0 if rnd.random() < 0.3 else max(0, runs[j] + rnd.randint(-8, 8))
            tokens[i] = ('H', runs[0], runs[1])
        elif kind == 3 and t[0] == 'H':
            tokens[i:i + 1] = [('H', t[1], 0), ('H', 0, t[2])]
        elif kind == 4:
            tokens.insert(i, ('H', 0, 0))
        elif kind == 5:
            tokens.insert(i, rnd.choice([('P',), ('V', rnd.randint(-3, 3)),
                                         ('H', rnd.randint(0, 9), rnd.randint(0, 9))]))
        elif kind == 6:
            del tokens[i]
        elif kind == 7:
            tokens.insert(i, t)
        elif kind == 8 and i + 1 < len(tokens):
            tokens[i], tokens[i + 1] = tokens[i + 1], tokens[i]
    return tokens


def mutate_bits(rnd, bits):
    bits = list(bits)
    for _ in range(rnd.randint(1, 3)):
        if not bits:
            break
        i = rnd.randrange(len(bits))
        kind = rnd.randrange(4)
        if kind == 0:
            bits[i] = '1' if bits[i] == '0' else '0'
        elif kind == 1:
            bits.insert(i, rnd.choice('01'))
        elif kind == 2:
            del bits[i]
        else:
            del bits[i:]
    return ''.join(bits)


def mutant(rnd, page):
    width, height, tokens, tail = page
    if rnd.random() < 0.85:
        tokens = mutate_tokens(rnd, tokens)
    bits = bits_of(tokens, width)
    if rnd.random() < 0.1:
        tail = rnd.choice(['', g4.EOL, g4.EOL * 2 + '1', '0' * rnd.randint(1, 30) + g4.EOL * 2])
    bits += tail
    if rnd.random() < 0.25:
        bits = mutate_bits(rnd, bits)
    if rnd.random() < 0.1:
        height = max(1, height + rnd.choice([-1, 1]))
    photometric = 1 if rnd.random() < 0.2 else 0
    return g4.tiff(width, height, bits, photometric, eofb=False)


# --- The run -------------------------------------------------------------------

def run_batch(opts, files, work):
    batch = os.path.join(work, 'batch')
    out = subprocess.run([opts.lumbo, '--renderer', 'null', '--script', SCRIPT, os.path.join(work, 'render'),
                          opts.lumbo, batch, 'passed'], capture_output=True, text=True, errors='replace')
    passed = re.findall(r'^passed: (.*)$', out.stdout, re.M)
    failures = [line for line in out.stdout.splitlines() if line.startswith('FAIL')]
    if 'there were errors' in out.stdout + out.stderr and not failures:
        failures = ['FAIL: the script stopped: ' + (out.stdout + out.stderr)[-400:]]
    return passed, failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--lumbo', default=os.path.join(HERE, '..', '..', 'build', 'lumbo'))
    ap.add_argument('--minutes', type=float, default=10)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--batch', type=int, default=150)
    ap.add_argument('--work', default='/tmp/lumbo-fuzz-g4-viewers')
    ap.add_argument('--findings', default=None)
    ap.add_argument('--keep-passed', type=int, default=0)
    opts = ap.parse_args()
    opts.lumbo = os.path.abspath(opts.lumbo)
    findings = opts.findings or os.path.join(opts.work, 'findings')
    os.makedirs(findings, exist_ok=True)
    rnd = random.Random(opts.seed)
    end = time.time() + opts.minutes * 60
    cases = passed_total = failed_total = kept = 0
    pages = []
    round_number = 0
    while time.time() < end:
        round_number += 1
        work = os.path.join(opts.work, 'round')
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, 'batch'))
        os.makedirs(os.path.join(work, 'render'))
        # A fresh pool of pages now and then.
        if round_number % 5 == 1:
            coded = [tiffcp_page(rnd, work) for _ in range(12)] + [lax_page(rnd) for _ in range(4)]
            width, height, bits = g4.zero_runs_page()
            coded.append((width, height, bits + g4.EOL * 2))
            pages = [(w, h) + tokens_of(bits, w, h) for w, h, bits in coded]
        files = []
        for i in range(opts.batch):
            name = os.path.join(work, 'batch', 's%d-r%d-%04d.tif' % (opts.seed, round_number, i))
            with open(name, 'wb') as f:
                f.write(mutant(rnd, rnd.choice(pages)))
            files.append(name)
        passed, failures = run_batch(opts, files, work)
        cases += len(files)
        passed_total += len(passed)
        blamed = set()
        for line in failures:
            m = re.match(r'FAIL: (\S+\.tif)[: ]', line)
            if m:
                blamed.add(m.group(1))
        if failures and not blamed:
            # Only messages: check the passed pages one by one to find whose.
            for name in passed:
                single = os.path.join(work, 'single')
                shutil.rmtree(single, ignore_errors=True)
                os.makedirs(os.path.join(single, 'batch'))
                os.makedirs(os.path.join(single, 'render'))
                shutil.copy(name, os.path.join(single, 'batch'))
                _, alone = run_batch(opts, [name], single)
                if alone:
                    blamed.add(name)
                    failures += alone
        for name in blamed:
            failed_total += 1
            shutil.copy(name, findings)
        if failures:
            with open(os.path.join(findings, 'log.txt'), 'a') as log:
                log.write('\n'.join(failures) + '\n')
        for name in passed:
            if kept < opts.keep_passed and rnd.random() < 0.05:
                shutil.copy(name, os.path.join(findings, 'passed-' + os.path.basename(name)))
                kept += 1
        print('round %d: %d cases, %d strips passed into the PDF, %d failed' %
              (round_number, cases, passed_total, failed_total), flush=True)
    print('done: %d cases, %d passed, %d failed; findings in %s' % (cases, passed_total, failed_total, findings))
    return 1 if failed_total else 0


if __name__ == '__main__':
    sys.exit(main())
