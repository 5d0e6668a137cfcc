// Canvas drawing speed: 10,000 anti-aliased triangles and 10,000 dashed
// cubic curves on a 1920x1080 surface, next to cairo drawing the same scene
// (scene.py, python3-cairo) in the same run. Prints both and the ratio.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "canvas/Surface.hh"

namespace {

// Both scenes are generated in memory first and then drawn onto one surface, triangles before
// curves, each under its own clock. The cairo run starts only after that, as a child process whose
// two times are read through a pipe, so the two never compete for the machine.
constexpr int kWidth = 1920, kHeight = 1080, kCount = 10000;

// The generator of scene.py, so both draw the same shapes.
struct Lcg {
  unsigned long s;
  // Yields 0 to 1 inclusive. The mask keeps the state within 31 bits: seed 1 steps to 1103527590,
  // which returns about 0.514.
  double next() {
    s = (s * 1103515245 + 12345) & 0x7FFFFFFF;
    return double(s) / 0x7FFFFFFF;
  }
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  using namespace lumbo::canvas;
  auto pixels = std::make_shared<OwnPixels>(kWidth, kHeight);
  Surface surface(pixels, kWidth, kHeight, 1.0);
  const PixelBuffer buffer = pixels->pixels();
  // Writing the whole buffer here keeps the cost of first touching its memory out of the triangle
  // time.
  std::fill(buffer.data, buffer.data + size_t(kWidth) * kHeight * 4, 0);

  struct Shape {
    Path path;
    double r, g, b, a;
  };
  std::vector<Shape> triangles(kCount), curves(kCount);
  Lcg t{1};
  for (Shape& s : triangles) {
    const double x = t.next() * kWidth, y = t.next() * kHeight;
    for (int i = 0; i < 3; ++i) {
      // Each corner lies within 60 pixels of (x, y) on both axes, so shapes near an edge can reach
      // past the surface.
      const double px = x + (t.next() - 0.5) * 120, py = y + (t.next() - 0.5) * 120;
      if (i == 0)
        s.path.storage.move_to(px, py);
      else
        s.path.storage.line_to(px, py);
    }
    s.path.storage.close_polygon();
    // The order of the draws matters, since each one advances the shared generator. Alpha falls
    // between 0.3 and 1.
    s.r = t.next(), s.g = t.next(), s.b = t.next(), s.a = 0.3 + 0.7 * t.next();
  }
  // A separate seed keeps the curves independent of how many numbers the triangles used.
  Lcg c{2};
  for (Shape& s : curves) {
    double p[8];
    // Even indexes are x and scale by the width, odd ones are y and scale by the height.
    for (double& v : p)
      v = c.next() * ((&v - p) % 2 ? kHeight : kWidth);
    s.path.storage.move_to(p[0], p[1]);
    s.path.storage.curve4(p[2], p[3], p[4], p[5], p[6], p[7]);
    s.r = c.next(), s.g = c.next(), s.b = c.next(), s.a = 0.3 + 0.7 * c.next();
  }

  auto start = std::chrono::steady_clock::now();
  for (const Shape& s : triangles) {
    surface.r = s.r, surface.g = s.g, surface.b = s.b, surface.a = s.a;
    surface.fillPath(s.path, 0, false);
  }
  const double ourTriangles = seconds(start);
  // Set between the two timings, so it affects only the strokes and is not counted.
  setLineDash(surface.style, {12, 6});
  start = std::chrono::steady_clock::now();
  for (const Shape& s : curves) {
    surface.r = s.r, surface.g = s.g, surface.b = s.b, surface.a = s.a;
    surface.strokePath(s.path, 2);
  }
  const double ourCurves = seconds(start);

  const std::string command =
      std::string("/usr/bin/python3 ") + LUMBO_CANVAS_BENCH_DIR + "/scene.py cairo";
  double cairoTriangles = 0, cairoCurves = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    // A partial read clears both values, as zero marks a missing timing.
    if (std::fscanf(pipe, "%lf %lf", &cairoTriangles, &cairoCurves) != 2)
      cairoTriangles = cairoCurves = 0;
    pclose(pipe);
  }
  std::printf("%-28s %10s %10s %8s\n", "10,000 shapes, 1920x1080", "canvas s", "cairo s", "ratio");
  auto row = [](const char* name, double ours, double theirs) {
    // Below 1 means canvas was faster: 0.5 s against 1.0 s prints 0.50. Without a cairo time it
    // prints 0.00 instead of dividing by zero.
    std::printf("%-28s %10.4f %10.4f %8.2f\n", name, ours, theirs, theirs > 0 ? ours / theirs : 0);
  };
  row("anti-aliased triangles", ourTriangles, cairoTriangles);
  row("dashed curves, width 2", ourCurves, cairoCurves);
  if (cairoTriangles == 0)
    std::printf("(cairo timing unavailable: python3-cairo missing?)\n");
  return 0;
}
