"""The benchmark scene, made the same way by the C++ side: 10,000 random
triangles and 10,000 dashed cubic curves. `python3 scene.py cairo` draws it
with cairo and prints the seconds of the triangle and curve passes."""
import sys
import time

W, H, N = 1920, 1080, 10000


class Lcg:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return self.s / 0x7FFFFFFF


def triangles():
    r = Lcg(1)
    out = []
    for _ in range(N):
        x, y = r.next() * W, r.next() * H
        pts = [(x + (r.next() - 0.5) * 120, y + (r.next() - 0.5) * 120) for _ in range(3)]
        col = (r.next(), r.next(), r.next(), 0.3 + 0.7 * r.next())
        out.append((pts, col))
    return out


def curves():
    r = Lcg(2)
    out = []
    for _ in range(N):
        pts = [(r.next() * W, r.next() * H) for _ in range(4)]
        col = (r.next(), r.next(), r.next(), 0.3 + 0.7 * r.next())
        out.append((pts, col))
    return out


if __name__ == "__main__":
    import cairo
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    cr = cairo.Context(surface)
    tris, curs = triangles(), curves()
    t0 = time.perf_counter()
    for pts, col in tris:
        cr.set_source_rgba(*col)
        cr.move_to(*pts[0]); cr.line_to(*pts[1]); cr.line_to(*pts[2]); cr.close_path()
        cr.fill()
    surface.flush()
    t1 = time.perf_counter()
    cr.set_line_width(2)
    cr.set_dash([12, 6])
    for pts, col in curs:
        cr.set_source_rgba(*col)
        cr.move_to(*pts[0]); cr.curve_to(*pts[1], *pts[2], *pts[3])
        cr.stroke()
    surface.flush()
    t2 = time.perf_counter()
    print("%.6f %.6f" % (t1 - t0, t2 - t1))
