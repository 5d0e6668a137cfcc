#!/usr/bin/python3
"""The examples' progress lines reach a pipe as each page is done.

images-to-pdf.lua and scan.lua run with standard output into a pipe. Their
second input is a FIFO, fed once when the job counts the pages and a second
time only after "page 1 of 3" has come through the pipe: block-buffered
output would hold that line back and the job would wait on the FIFO for
ever. The lines come in order, one per page.

Usage: examples_progress.py <lumbo> <examples directory> <work directory>
"""
import os
import select
import shutil
import subprocess
import sys
import threading

WAIT = 30  # seconds for a line that a line-buffered job prints at once

lumbo, examples, work = (os.path.abspath(a) for a in sys.argv[1:4])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def convert(*arguments):
    subprocess.run(["/usr/bin/convert", *arguments], cwd=work, check=True)


convert("-size", "300x200", "xc:white", "-fill", "black", "-draw", "rectangle 20,20 280,40",
        "first.png")
convert("-size", "200x300", "xc:white", "-fill", "black", "-draw", "rectangle 30,30 170,50",
        "later.png")
convert("-size", "250x250", "xc:white", "-fill", "black", "-draw", "rectangle 40,40 200,60",
        "last.pgm")
with open(os.path.join(work, "later.png"), "rb") as f:
    later = f.read()


def run(script, arguments):
    fifo = os.path.join(work, "fifo.png")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    first_line_seen = threading.Event()

    def feed():
        for gate in (None, first_line_seen):
            if gate is not None and not gate.wait(WAIT):
                return
            with open(fifo, "wb") as f:
                f.write(later)

    threading.Thread(target=feed, daemon=True).start()
    command = [lumbo, "--renderer", "null", "--script", os.path.join(examples, script),
               *arguments, "first.png", "fifo.png", "last.pgm"]
    job = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    lines, pending = [], b""
    while True:
        ready, _, _ = select.select([job.stdout], [], [], WAIT)
        if not ready:
            failures.append(f"{script}: no line for {WAIT} s after {lines}")
            job.kill()
            break
        chunk = os.read(job.stdout.fileno(), 65536)
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            lines.append(line.decode())
            if line.startswith(b"page 1 of 3"):
                first_line_seen.set()
    status = job.wait()
    first_line_seen.set()
    if status != 0:
        failures.append(f"{script}: status {status}: {lines}")
    progress = [line.split()[1] for line in lines if line.startswith("page ") and " of 3" in line]
    if progress != ["1", "2", "3"]:
        failures.append(f"{script}: progress lines {progress} in {lines}")
    print("\n".join(lines))


run("images-to-pdf.lua", ["pages.pdf"])
run("scan.lua", ["--name=scanned", "."])

for failure in failures:
    print("FAIL:", failure)
print("PASS" if not failures else f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
