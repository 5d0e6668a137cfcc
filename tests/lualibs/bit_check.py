#!/usr/bin/python3
"""Checks the bit library against values computed here, on random operands
(fractions, negatives, values of 2^32 and above), and bit.cpuid(0)'s vendor
string against /proc/cpuinfo. Usage: bit_check.py RUNNER"""
import math
import os
import random
import subprocess
import sys
import tempfile

INT64_MIN = -(1 << 63)


def to_bits(x):
    """Number -> 32-bit pattern: truncate to int64 (NaN/out of range give
    INT64_MIN), keep the low 32 bits."""
    if math.isnan(x) or math.isinf(x):
        i = INT64_MIN
    else:
        i = math.trunc(x)
        if i < INT64_MIN or i > (1 << 63) - 1:
            i = INT64_MIN
    return i & 0xFFFFFFFF


def signed(b):
    return b - (1 << 32) if b & 0x80000000 else b


def rol(b, n):
    n &= 31
    return ((b << n) | (b >> (32 - n))) & 0xFFFFFFFF if n else b


def tohex(x, n):
    b = to_bits(x)
    w = signed(to_bits(n))
    digits = "0123456789abcdef"
    if w < 0:
        w = -w
        digits = digits.upper()
    w = min(w, 8)
    return "".join(digits[(b >> (4 * i)) & 15] for i in reversed(range(w)))


def operand(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return float(rng.randrange(-(1 << 31), 1 << 31))
    if kind == 1:
        return float(rng.randrange(-(1 << 53), 1 << 53))
    if kind == 2:
        return rng.uniform(-(2.0 ** 34), 2.0 ** 34)
    if kind == 3:
        return float(rng.choice([0, 1, -1, 2 ** 31, -2 ** 31, 2 ** 32, 2 ** 32 + 5,
                                 2 ** 31 - 1, 4294967295, 2 ** 63, -2 ** 63, 2 ** 64, 1e300]))
    if kind == 4:
        return rng.uniform(-3, 3)
    if kind == 5:
        return float(rng.randrange(0, 1 << 40)) + 0.5
    if kind == 6:
        return -rng.uniform(0, 2.0 ** 40)
    return float(rng.randrange(0, 1 << 32))


def lua_num(x):
    if math.isinf(x):
        return "(1/0)" if x > 0 else "(-1/0)"
    return repr(float(x))


def main():
    runner = sys.argv[1]
    rng = random.Random(20261214)
    cases = []  # (lua expression, expected lua literal)
    for _ in range(400):
        a, b, c, d = (operand(rng) for _ in range(4))
        n = float(rng.randrange(-40, 70))
        A, B, C, N = map(lua_num, (a, b, c, n))
        ba, bb, bc = to_bits(a), to_bits(b), to_bits(c)
        sh = to_bits(n) & 31
        cases += [
            (f"bit.tobit({A})", signed(ba)),
            (f"bit.bnot({A})", signed(~ba & 0xFFFFFFFF)),
            (f"bit.band({A}, {B})", signed(ba & bb)),
            (f"bit.bor({A}, {B}, {C})", signed(ba | bb | bc)),
            (f"bit.bxor({A}, {B}, {C}, {lua_num(d)})", signed(ba ^ bb ^ bc ^ to_bits(d))),
            (f"bit.lshift({A}, {N})", signed((ba << sh) & 0xFFFFFFFF)),
            (f"bit.rshift({A}, {N})", signed(ba >> sh)),
            (f"bit.arshift({A}, {N})", signed(ba) >> sh),
            (f"bit.rol({A}, {N})", signed(rol(ba, sh))),
            (f"bit.ror({A}, {N})", signed(rol(ba, (32 - sh) & 31))),
            (f"bit.bswap({A})", signed(int.from_bytes(ba.to_bytes(4, "little"), "big"))),
            (f"bit.popcnt({A})", bin(ba).count("1")),
            (f"bit.tohex({A})", '"%s"' % tohex(a, 8)),
            (f"bit.tohex({A}, {N})", '"%s"' % tohex(a, n)),
            (f"bit.tobit('{int(b) if abs(b) < 2**53 else 7}')",
             signed(to_bits(float(int(b) if abs(b) < 2**53 else 7)))),
        ]
    cases.append(("bit.tohex(255, -2147483648)", '"000000FF"'))
    cases.append(("bit.tohex(-1, 2147483647)", '"ffffffff"'))
    vendor = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("vendor_id"):
                vendor = line.split(":", 1)[1].strip()
                break
    lines = ["local failed, passed = 0, 0",
             "local function check(expr, got, want)",
             "  if got == want then passed = passed + 1 else",
             "    failed = failed + 1",
             "    print('MISMATCH ' .. expr .. ': got ' .. tostring(got) .. ', want ' .. tostring(want))",
             "  end",
             "end"]
    for expr, want in cases:
        lines.append(f"check({expr!r}, {expr}, {want})")
    lines += [
        "local function chars(v) local s = '' for i = 0, 3 do s = s .. string.char(bit.band(bit.rshift(v, 8 * i), 255)) end return s end",
        "local a, b, c, d = bit.cpuid(0)",
        "check('cpuid(0) leaf count', a >= 1 and b >= 0 and c >= 0 and d >= 0, true)",
        f"check('cpuid(0) vendor', chars(b) .. chars(d) .. chars(c), {vendor!r})",
        "check('cpuid unsigned', select(2, bit.cpuid(0)) == select(2, bit.cpuid(0, 0, 0, 0)), true)",
        "for _, bad in ipairs({{}, 'x', true}) do",
        "  check('type error', (select(2, pcall(bit.band, bad))):match('number expected') ~= nil, true)",
        "end",
        "print(passed .. ' passed, ' .. failed .. ' failed')",
        "if failed > 0 then os.exit(1) end",
    ]
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as tmp:
        tmp.write("\n".join(lines) + "\n")
        path = tmp.name
    try:
        proc = subprocess.run([runner, path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
