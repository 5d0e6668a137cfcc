#!/usr/bin/python3
"""The scan jobs when things go wrong, as a user meets them.

- Ctrl-C while tesseract runs: a stand-in tesseract first in PATH sleeps,
  and the job's process group gets SIGINT as from a terminal. The job ends
  by SIGINT, the older scan.tif and scan.pdf stay, no temporary file is
  left beside them, and the page's scratch file in /tmp is gone; the same
  for scan-sane.lua, which leaves no scan of its own behind.
- tesseract fails on a page: the page is filed without a text layer, its
  line and the summary say so, and the status is 1.
- A full disk (a small tmpfs where a mount namespace can be made, else the
  file-size limit): the older files both stay, a line names the file that
  could not be written with the system's reason, the summary names no file
  as filed, and no temporary file is left.

Usage: scan_job_faults.py <lumbo> <examples directory> <work directory>
"""
import glob
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

lumbo, examples, work = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def require(*tools):
    for tool in tools:
        if not os.access(tool, os.X_OK):
            print(f"oracle missing{' (CI=true)' if os.environ.get('CI') == 'true' else ''}: {tool}")
            sys.exit(1 if os.environ.get("CI") == "true" else 77)


require("/usr/bin/convert", "/usr/bin/tiffinfo", "/usr/bin/pdfinfo", "/usr/bin/scanimage")


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
bin_dir = os.path.join(work, "bin")
os.makedirs(bin_dir)
# The stand-in: the page comes on standard input, the hOCR goes to standard
# output. It notes where its input was (the scratch file, removed by then)
# and does what TESSERACT_STANDIN says: sleep (on its first call, or with
# "sleep-second" on its second, writing "sleeping" first), fail, or answer.
# Python, not a shell: a shell that is waiting for a command when SIGINT
# comes goes on when that command ends by itself, as shells do.
with open(os.path.join(bin_dir, "tesseract"), "w") as f:
    f.write("""#!/usr/bin/python3
import os, sys, time
notes, mode = os.environ["STANDIN_NOTES"], os.environ["TESSERACT_STANDIN"]
calls_file = os.path.join(notes, "calls")
calls = int(open(calls_file).read()) + 1 if os.path.exists(calls_file) else 1
open(calls_file, "w").write(str(calls))
open(os.path.join(notes, "input"), "w").write(os.readlink("/proc/self/fd/0"))
if (mode, calls) in (("sleep", 1), ("sleep-second", 2)):
    open(os.path.join(notes, "sleeping"), "w").close()
    time.sleep(60)
if mode == "fail":
    sys.exit(1)
print("<div class='ocr_page' title='bbox 0 0 400 300'><span class='ocr_line' "
      "title='bbox 20 20 380 60'><span class='ocrx_word' title='bbox 20 20 200 60'>"
      "Stand-in</span></span></div>")
""")
os.chmod(os.path.join(bin_dir, "tesseract"), 0o755)
notes = os.path.join(work, "notes")
os.makedirs(notes)

subprocess.run(["/usr/bin/convert", "-size", "400x300", "xc:white", "-fill", "black", "-draw",
                "rectangle 40,40 360,60", "-density", "100", "-units", "PixelsPerInch",
                os.path.join(work, "page.png")], check=True)
# Noise does not compress: each page takes about 1.1 MB in either file.
subprocess.run(["/usr/bin/convert", "-size", "600x600", "xc:", "+noise", "Random", "-depth", "8",
                "-density", "100", "-units", "PixelsPerInch", os.path.join(work, "noise.png")],
               check=True)
NOISE_BYTES = 600 * 600 * 3


def environment(mode):
    env = dict(os.environ)
    env["PATH"] = bin_dir + ":" + env.get("PATH", "/usr/bin:/bin")
    env["TESSERACT_STANDIN"] = mode
    env["STANDIN_NOTES"] = notes
    return env


def script(name):
    return [lumbo, "--renderer", "null", "--script", os.path.join(examples, name)]


def old_files(directory, name="scan"):
    for ext in ("tif", "pdf"):
        with open(os.path.join(directory, f"{name}.{ext}"), "w") as f:
            f.write(f"old-{ext}\n")


def kept(directory, name="scan"):
    contents = []
    for ext in ("tif", "pdf"):
        with open(os.path.join(directory, f"{name}.{ext}"), "rb") as f:
            contents.append(f.read())
    return contents == [b"old-tif\n", b"old-pdf\n"]


def hidden(directory):
    return [n for n in os.listdir(directory) if n.startswith(".")]


def pages(path, kind):
    if kind == "tif":
        out = subprocess.run(["/usr/bin/tiffinfo", path], capture_output=True, text=True).stdout
        return out.count("TIFF Directory")
    out = subprocess.run(["/usr/bin/pdfinfo", path], capture_output=True, text=True).stdout
    found = re.search(r"Pages:\s+(\d+)", out)
    return int(found.group(1)) if found else 0


def default_sigint():
    # A terminal's foreground job: in a group of its own, SIGINT at its
    # default whatever the test runner ignores.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.setpgrp()


def wait_for_group(pgid):
    """True once no live process (zombies aside) is left in the group."""
    for _ in range(200):
        live = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                live.append(pid)
        if not live:
            return True
        time.sleep(0.05)
    for pid in live:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            print("still running:", pid, f.read().replace(b"\0", b" ").decode(errors="replace"))
        os.kill(int(pid), signal.SIGKILL)
    return False


# --- Ctrl-C while tesseract runs ----------------------------------------------------------

sane = os.path.join(work, "sane")
os.makedirs(sane)
with open(os.path.join(sane, "dll.conf"), "w") as f:
    f.write("test\n")
with open(os.path.join(sane, "test.conf"), "w") as f:
    f.write("number_of_devices 1\n")

jobs = [
    ("scan.lua, first page", "sleep", script("scan.lua") + ["{out}", os.path.join(work, "page.png")]),
    ("scan.lua, second page", "sleep-second",
     script("scan.lua") + ["{out}", os.path.join(work, "page.png"), os.path.join(work, "page.png")]),
    ("scan-sane.lua", "sleep", script("scan-sane.lua") + ["--resolution=50", "--adf", "--pages=2",
                                                          "{out}"]),
]
for number, (what, mode, command) in enumerate(jobs):
    out = os.path.join(work, f"interrupted-{number}")
    os.makedirs(out)
    old_files(out)
    for name in os.listdir(notes):
        os.remove(os.path.join(notes, name))
    env = environment(mode)
    env["SANE_CONFIG_DIR"] = sane
    job = subprocess.Popen([a.replace("{out}", out) for a in command], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           preexec_fn=default_sigint)
    sleeping = os.path.join(notes, "sleeping")
    for _ in range(600):
        if os.path.exists(sleeping):
            break
        time.sleep(0.05)
    check(os.path.exists(sleeping), f"{what}: tesseract was started")
    os.killpg(job.pid, signal.SIGINT)
    output = job.communicate(timeout=60)[0].decode()
    check(job.returncode == -signal.SIGINT,
          f"{what}: ended by SIGINT, not status {job.returncode}: {output}")
    check(kept(out), f"{what}: the older scan.tif and scan.pdf stay")
    check(sorted(os.listdir(out)) == ["scan.pdf", "scan.tif"],
          f"{what}: nothing else in the output directory: {os.listdir(out)}")
    with open(os.path.join(notes, "input")) as f:
        scratch = f.read().strip()
    check(scratch.startswith("/tmp/lua_") and scratch.endswith(" (deleted)"),
          f"{what}: tesseract read a scratch file removed at once: {scratch!r}")
    check(not os.path.exists(scratch.replace(" (deleted)", "")),
          f"{what}: the scratch file is gone")
    # The stand-in went with the group, as from a terminal.
    check(wait_for_group(job.pid), f"{what}: nothing of the job's group is left running")
    print(f"{what}: {output.strip()}")

# --- tesseract fails on a page ---------------------------------------------------------------

out = os.path.join(work, "unread")
os.makedirs(out)
job = subprocess.run(script("scan.lua") + [out, os.path.join(work, "page.png")],
                     env=environment("fail"), capture_output=True, text=True)
print(job.stdout)
check(job.returncode == 1, f"a page without its text layer: status {job.returncode}")
check(re.search(r"^page 1 of 1 .*no text layer: tesseract could not read the page$", job.stdout,
                re.M), "the page's line says it has no text layer")
check(re.search(r"^1 page\(s\) filed in .*, 1 without a text layer$", job.stdout, re.M),
      "the summary counts the page without a text layer")
check(pages(os.path.join(out, "scan.tif"), "tif") == 1 and
      pages(os.path.join(out, "scan.pdf"), "pdf") == 1, "the page is filed in both files")
job = subprocess.run(script("scan.lua") + [out, os.path.join(work, "page.png")],
                     env=environment("ok"), capture_output=True, text=True)
check(job.returncode == 0 and "no text layer" not in job.stdout,
      f"with the stand-in's words the job succeeds: {job.stdout}")
text = subprocess.run(["/usr/bin/pdftotext", os.path.join(out, "scan.pdf"), "-"],
                      capture_output=True, text=True).stdout
check("Stand-in" in text, f"the stand-in's word is the text layer: {text!r}")

# --- a full disk -------------------------------------------------------------------------------

# A tmpfs of `limit` bytes in a mount namespace of its own; where none can be
# made, the file-size limit makes writes fail instead.
probe = subprocess.run(["unshare", "-rm", "sh", "-c",
                        f"mount -t tmpfs -o size=1m tmpfs '{work}'"], capture_output=True)
use_tmpfs = probe.returncode == 0
reason = "No space left on device" if use_tmpfs else "File too large"
print("full disk:", "tmpfs" if use_tmpfs else "file-size limit")


def limited_job(limit, out, inputs):
    """The job in a directory that takes `limit` bytes, the older files in it."""
    env = environment("ok")
    command = script("scan.lua") + ["--auto-color", out] + inputs
    if use_tmpfs:
        shell = ('mount -t tmpfs -o size="$1" tmpfs "$2" && printf "old-tif\\n" > "$2/scan.tif" && '
                 'printf "old-pdf\\n" > "$2/scan.pdf" && shift 2 && "$@"; status=$?; '
                 'cat "$0/scan.tif" "$0/scan.pdf" > "$0.kept" 2>/dev/null; '
                 'ls -A "$0" > "$0.listing"; exit $status')
        job = subprocess.run(["unshare", "-rm", "sh", "-c", shell, out, str(limit), out] + command,
                             env=env, capture_output=True, text=True)
        with open(out + ".kept", "rb") as f:
            still = f.read() == b"old-tif\nold-pdf\n"
        with open(out + ".listing") as f:
            listing = f.read().split()
        return job, still, listing

    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    old_files(out)
    job = subprocess.run(command, env=env, capture_output=True, text=True,
                         preexec_fn=limit_file_size)
    return job, kept(out), sorted(os.listdir(out))


noise = os.path.join(work, "noise.png")
cases = [
    # The TIFF takes the first page, the PDF cannot (a disk: the two pages
    # exceed it; a size limit: the second TIFF page does).
    ("the second file fails", NOISE_BYTES * 3 // 2, [noise, noise]),
    # Not even the first page fits the TIFF.
    ("the first file fails", NOISE_BYTES // 2, [noise, noise]),
]
for what, limit, inputs in cases:
    out = os.path.join(work, "full-" + str(cases.index((what, limit, inputs))))
    os.makedirs(out)
    job, still, listing = limited_job(limit, out, inputs)
    print(what, job.stdout, job.stderr)
    check(job.returncode == 1, f"{what}: status {job.returncode}")
    check(still, f"{what}: the older scan.tif and scan.pdf both stay")
    check(listing == ["scan.pdf", "scan.tif"], f"{what}: no temporary file left: {listing}")
    told = re.findall(r"^lumbo: (?:Codec|PDFCodec): " + re.escape(out) +
                      r"/scan\.(?:tif|pdf): (.*)$", job.stderr, re.M)
    check(told == [reason], f"{what}: one line names the file with the reason: {job.stderr}")
    check("write error" not in job.stderr and "invalid stream" not in job.stderr,
          f"{what}: no line without a reason: {job.stderr}")
    check(re.search(r"^nothing filed: .*scan\.tif and .*scan\.pdf are as they were$", job.stdout,
                    re.M) and "page(s) filed in" not in job.stdout,
          f"{what}: the summary names no file as filed: {job.stdout}")

for failure in failures:
    print("FAIL:", failure)
print("PASS" if not failures else f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
