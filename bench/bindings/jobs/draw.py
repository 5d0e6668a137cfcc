"""draw.py <out.png>: the page of draw.lua drawn with cairo (python3-cairo);
cairo writes the opaque surface as an RGB PNG at zlib level 6. With
LUMBO_BENCH_PHASES naming a file, the processor seconds of each phase are
written there as draw.lua writes them."""
import os
import sys
import time
import cairo

phases, started = [], time.process_time()


def phase(name):
    global started
    now = time.process_time()
    phases.append("%s %.6f\n" % (name, now - started))
    started = now


W, H, N = 2480, 3508, 10000


class Lcg:
    def __init__(self):
        self.s = 1

    def __call__(self):
        self.s = self.s * 16807 % 2147483647
        return self.s / 2147483647


rnd = Lcg()
words = ["scan", "page", "deskew", "invoice", "total", "quantity", "lumbo", "document",
         "the", "of", "and", "to", "archive", "number", "binder", "receipt"]
surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
cr = cairo.Context(surface)
cr.set_source_rgb(1, 1, 1)
cr.paint()
phase("setup")
for i in range(N):
    x, y = rnd() * W, rnd() * H
    cr.move_to(x, y)
    cr.line_to(x + (rnd() - 0.5) * 600, y + (rnd() - 0.5) * 600)
    cr.set_source_rgba(rnd(), rnd(), rnd(), 0.4 + 0.6 * rnd())
    cr.set_line_width(0.5 + 2.5 * rnd())
    cr.stroke()
for i in range(N):
    x, y = rnd() * W, rnd() * H
    cr.move_to(x, y)
    cr.curve_to(x + (rnd() - 0.5) * 400, y + (rnd() - 0.5) * 400, x + (rnd() - 0.5) * 400,
                y + (rnd() - 0.5) * 400, x + (rnd() - 0.5) * 400, y + (rnd() - 0.5) * 400)
    cr.set_source_rgba(rnd(), rnd(), rnd(), 0.4 + 0.6 * rnd())
    cr.set_line_width(1 + 1.5 * rnd())
    cr.stroke()
phase("paths")
cr.select_font_face("DejaVu Sans")
for i in range(N):
    x, y = rnd() * (W - 400), 20 + rnd() * (H - 40)
    size = 9 + int(rnd() * 6)
    line = " ".join(words[int(rnd() * len(words))] for k in range(6))
    cr.set_source_rgba(0.3 * rnd(), 0.3 * rnd(), 0.3 * rnd(), 1)
    cr.set_font_size(size)
    cr.move_to(x, y)
    cr.show_text(line)
phase("text")
surface.write_to_png(sys.argv[1])
phase("write")
if os.environ.get("LUMBO_BENCH_PHASES"):
    with open(os.environ["LUMBO_BENCH_PHASES"], "w") as f:
        f.write("".join(phases))
