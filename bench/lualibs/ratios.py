#!/usr/bin/python3
"""Times each library workload under the engine's runner and under the stock
interpreter, interleaved, and prints engine/stock ratios of the best run of
each. Usage: ratios.py RUNNER [RUNS]"""
import os
import random
import subprocess
import sys
import tempfile
import time

WORKLOADS = ["sort", "format_concat", "lines", "markdown_doc", "patterns"]
ORACLE = "/usr/bin/lua5.1"


def seconds(cmd, cwd):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    runner = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripts")
    with tempfile.TemporaryDirectory() as tmp:
        lines = os.path.join(tmp, "lines.txt")
        rng = random.Random(1)
        with open(lines, "w") as f:
            for _ in range(400000):
                f.write("x" * rng.randrange(0, 120) + "\n")
        print(f"{'workload':<16}{'engine s':>10}{'stock s':>10}{'ratio':>8}")
        for name in WORKLOADS:
            args = [lines] if name == "lines" else []
            ours, stock = float("inf"), float("inf")
            for _ in range(runs):  # interleaved, so drift hits both alike
                ours = min(ours, seconds([runner, name + ".lua"] + args, scripts))
                stock = min(stock, seconds([ORACLE, name + ".lua"] + args, scripts))
            print(f"{name:<16}{ours:>10.3f}{stock:>10.3f}{ours / stock:>8.2f}")


if __name__ == "__main__":
    main()
