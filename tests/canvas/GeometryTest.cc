// Paths, strokes and clips drawn by the canvas against rsvg-convert's
// rendering of SVG twins, and clip areas against shapely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "tests/canvas/CanvasTestSupport.hh"

namespace lumbo::canvas::test {
namespace {

using testsupport::capture;
using testsupport::TempDir;
using testsupport::writeFile;

// Draws shapes with the canvas and holds them against outside answers. One test fills or strokes
// each case on a surface, renders its SVG twin with rsvg-convert and compares the two pixel by
// pixel, so both sides must use this one size. Another clips paths and compares the remaining area
// with the one shapely computes. The last tests need no outside tool and pin exact results for
// rounding, short polygons, refused coordinates and empty paths.
constexpr int kWidth = 120, kHeight = 90;

// RGBA bytes of rsvg-convert's rendering of the SVG body on white.
std::vector<uint8_t> renderSvg(const std::string& body) {
  TempDir dir;
  std::ostringstream svg;
  // The white rectangle matches makeSurface's default fill; without it the background would come
  // out transparent and differ from the canvas everywhere.
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << kHeight
      << "'><rect width='" << kWidth << "' height='" << kHeight << "' fill='white'/>" << body
      << "</svg>";
  writeFile(dir.file("twin.svg"), svg.str());
  int status = 0;
  // Raw RGBA at 8 bits has the layout surfaceBytes returns: 120 x 90 x 4 = 43200 bytes, rows from
  // the top, no header.
  const std::string out = capture(std::string(kRsvg) + " -f png " + dir.file("twin.svg") + " | " +
                                      testsupport::kConvert + " png:- -depth 8 rgba:-",
                                  &status);
  EXPECT_EQ(status, 0);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// One shape stated twice, as canvas calls and as an SVG body. Nothing ties the two together, so a
// coordinate or style changed in one must be changed in the other.
struct GeometryCase {
  const char* name;
  std::function<void(Surface&)> draw;
  std::string svg;
};

std::string polyline(bool close) {
  return std::string("M 15 25 L 60 75 L 105 25 L 80 15") + (close ? " Z" : "");
}

// The same four points as in polyline(), which feeds the SVG side; keep them in step.
void addPolyline(Path& path) {
  path.storage.move_to(15, 25);
  path.storage.line_to(60, 75);
  path.storage.line_to(105, 25);
  path.storage.line_to(80, 15);
}

std::vector<GeometryCase> geometryCases() {
  std::vector<GeometryCase> cases;
  cases.push_back({"rect",
                   [](Surface& s) {
                     Path p;
                     p.rect(10.5, 12.25, 100.75, 70);
                     s.fillPath(p, 0, false);
                   },
                   "<path d='M 10.5 12.25 L 100.75 12.25 L 100.75 70 L 10.5 70 Z'/>"});
  // The arguments are two opposite corners, not a size, and may come in either order. The twin
  // needs the ordered form: width 100 - 20.5 = 79.5, height 80 - 5.5 = 74.5.
  cases.push_back({"rect given backwards",
                   [](Surface& s) {
                     Path p;
                     p.rect(100, 80, 20.5, 5.5);
                     s.fillPath(p, 0, false);
                   },
                   "<rect x='20.5' y='5.5' width='79.5' height='74.5'/>"});
  cases.push_back({"rounded rect",
                   [](Surface& s) {
                     Path p;
                     p.roundedRect(10, 10, 110, 80, 20, std::nullopt);
                     s.fillPath(p, 0, false);
                   },
                   "<rect x='10' y='10' width='100' height='70' rx='20' ry='20'/>"});
  const char* caps[] = {"butt", "square", "round"};
  const char* joins[] = {"miter", "round", "bevel"};
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 3; ++j) {
      static std::vector<std::string> names;
      names.push_back(std::string("dashed ") + caps[c] + " " + joins[j]);
      const char* cap = caps[c];
      const char* join = joins[j];
      std::ostringstream svg;
      // The segments are about 67.3, 67.3 and 26.9 long. With a period of 49 the dashes cover
      // 0-40, 49-89, 98-138 and 147 to the end, so both corners (at 67.3 and 134.5) fall inside a
      // dash and show their join. Square and round caps add 3.5 at each end, which still leaves 2
      // of the 9 wide gap open.
      svg << "<path d='" << polyline(false) << "' fill='none' stroke='black' stroke-width='7'"
          << " stroke-dasharray='40 9' stroke-linecap='" << cap << "' stroke-linejoin='" << join
          << "' stroke-miterlimit='10'/>";
      cases.push_back({names.back().c_str(),
                       [cap, join](Surface& s) {
                         setLineCap(s.style, cap);
                         setLineJoin(s.style, join);
                         // Both corners need a miter ratio below 2, so a limit of 10 leaves the
                         // miters uncut on either side.
                         s.style.miterLimit = 10;
                         setLineDash(s.style, {40, 9});
                         Path p;
                         addPolyline(p);
                         s.strokePath(p, 7);
                       },
                       svg.str()});
    }
  }
  // Two overlapping squares (same winding) clipped by a triangle: the
  // overlap is kept by non-zero and dropped by even-odd.
  for (bool evenOdd : {false, true}) {
    const char* rule = evenOdd ? "evenodd" : "nonzero";
    std::ostringstream svg;
    // The triangle does not cross itself, so clip-rule changes nothing here; fill-rule on the
    // squares decides whether their overlap stays.
    svg << "<clipPath id='c'><path clip-rule='" << rule
        << "' d='M 5 85 L 60 3 L 115 85 Z'/></clipPath>"
        << "<path clip-path='url(#c)' fill-rule='" << rule
        << "' d='M 10 10 L 70 10 L 70 70 L 10 70 Z M 40 30 L 110 30 L 110 85 L 40 85 Z'/>";
    cases.push_back({evenOdd ? "clip even-odd" : "clip non-zero",
                     [evenOdd](Surface& s) {
                       Path p, triangle;
                       p.rect(10, 10, 70, 70);
                       p.rect(40, 30, 110, 85);
                       triangle.storage.move_to(5, 85);
                       triangle.storage.line_to(60, 3);
                       triangle.storage.line_to(115, 85);
                       triangle.storage.close_polygon();
                       // The rule takes effect here, and the fill below is the same for both
                       // cases. A failed assertion leaves only this lambda, so the caller would go
                       // on to compare a surface without the shape.
                       ASSERT_TRUE(p.clip(triangle, evenOdd));
                       s.fillPath(p, 0, false);
                     },
                     svg.str()});
  }
  return cases;
}

TEST(CanvasGeometry, MatchesRsvgConvert) {
  LUMBO_REQUIRE_TOOLS(kRsvg, testsupport::kConvert);
  for (const GeometryCase& c : geometryCases()) {
    SCOPED_TRACE(c.name);
    auto surface = makeSurface(kWidth, kHeight);
    // Only alpha is set. The twins paint in SVG's default black, so the comparison relies on the
    // surface's initial colour being black too.
    surface->a = 1;
    c.draw(*surface);
    const std::vector<uint8_t> ours = surfaceBytes(*surface);
    const std::vector<uint8_t> theirs = renderSvg(c.svg);
    // The loop below indexes both vectors with one counter, so a short or empty rendering has to
    // stop the test here.
    ASSERT_EQ(ours.size(), theirs.size());
    // Edges differ in anti-aliasing only: a few levels on most edge pixels,
    // never a whole pixel's worth; the drawn area agrees within a few pixels
    // (arcs are flattened to polygons inside the true curve).
    int worst = 0;
    double inkOurs = 0, inkTheirs = 0;
    // Black on white gives equal red, green and blue, so the red byte of each pixel is enough.
    for (size_t i = 0; i < ours.size(); i += 4) {
      worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
      inkOurs += 255 - ours[i];
      inkTheirs += 255 - theirs[i];
    }
    EXPECT_LE(worst, 48);
    // The relative part takes over above 4000 pixels of ink: the first rect covers about 5212,
    // which allows 10.4 instead of 8.
    EXPECT_NEAR(inkOurs / 255, inkTheirs / 255, std::max(8.0, inkTheirs / 255 * 0.002));
    RecordProperty(std::string(c.name) + " worst", worst);
    EXPECT_GT(inkOurs / 255, 200.0);  // something was drawn
  }
}

// Signed shoelace area of every polygon of the path.
double pathArea(const Path& path) {
  // Reading vertices in sequence moves the storage's own cursor, hence the cast; the points stay
  // as they are.
  agg::path_storage& storage = const_cast<agg::path_storage&>(path.storage);
  storage.rewind(0);
  double area = 0, x, y, x0 = 0, y0 = 0, px = 0, py = 0;
  unsigned cmd;
  while (!agg::is_stop(cmd = storage.vertex(&x, &y))) {
    if (agg::is_move_to(cmd)) {
      // A new polygon first adds the edge that closes the one before it; the very first adds 0.
      // The last polygon has no successor and is closed after the loop. Since the sum is signed, a
      // hole wound against its outline is subtracted.
      area += px * y0 - x0 * py;
      x0 = px = x;
      y0 = py = y;
    } else if (agg::is_vertex(cmd)) {
      area += px * y - x * py;
      px = x;
      py = y;
    }
  }
  area += px * y0 - x0 * py;
  return std::fabs(area / 2);
}

TEST(CanvasGeometry, ClipAreasMatchShapely) {
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  LUMBO_REQUIRE_ORACLE(
      testsupport::runCommand(std::string(testsupport::kPython) + " -c 'import shapely'") == 0,
      "python3-shapely");
  struct Case {
    std::vector<std::array<double, 4>> rects;  // rings of A, same winding
    std::vector<std::pair<double, double>> clipRing;
  };
  // In the second case the square from 50 to 75 lies in all three rects. Three is odd, so even-odd
  // keeps it, while the parts covered exactly twice drop out.
  const std::vector<Case> cases = {
      {{{10, 10, 70, 70}, {40, 30, 110, 85}}, {{5, 85}, {60, 3}, {115, 85}}},
      {{{0, 0, 100, 100}, {25, 25, 75, 75}, {50, 50, 150, 150}},
       {{-10, 40}, {40, -10}, {160, 110}, {110, 160}}},
      {{{0.5, 0.25, 33.3, 17.7}, {10.1, 5.2, 20.9, 40.4}}, {{0, 0}, {30, 2}, {28, 35}, {3, 30}}},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    for (bool evenOdd : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (evenOdd ? " even-odd" : " non-zero"));
      const Case& c = cases[n];
      Path a, b;
      std::ostringstream py;
      py << "from shapely.geometry import Polygon, box\nfrom functools import reduce\n"
         << "rings = [";
      for (const auto& r : c.rects) {
        a.rect(r[0], r[1], r[2], r[3]);
        py << "box(" << r[0] << "," << r[1] << "," << r[2] << "," << r[3] << "),";
      }
      py << "]\nclip = Polygon([";
      for (size_t i = 0; i < c.clipRing.size(); ++i) {
        if (i == 0)
          b.storage.move_to(c.clipRing[i].first, c.clipRing[i].second);
        else
          b.storage.line_to(c.clipRing[i].first, c.clipRing[i].second);
        py << "(" << c.clipRing[i].first << "," << c.clipRing[i].second << "),";
      }
      b.storage.close_polygon();
      // Folding symmetric_difference keeps points covered an odd number of times, which is
      // even-odd. A union equals non-zero only because all rings wind the same way and cannot
      // cancel out.
      py << "])\nop = "
         << (evenOdd ? "lambda p, q: p.symmetric_difference(q)" : "lambda p, q: p.union(q)")
         << "\nprint('%.6f' % reduce(op, rings).intersection(clip).area)\n";
      TempDir dir;
      writeFile(dir.file("area.py"), py.str());
      int status = 0;
      const double expected = std::stod(
          capture(std::string(testsupport::kPython) + " " + dir.file("area.py"), &status));
      ASSERT_EQ(status, 0);
      ASSERT_TRUE(a.clip(b, evenOdd));
      EXPECT_NEAR(pathArea(a), expected, expected * 0.001);
    }
  }
}

TEST(CanvasGeometry, ClipKeepsHundredthsAndDropsShortPolygons) {
  Path square, unit;
  // 0.004 is less than half a hundredth, so it must come back as exactly 0.
  square.rect(0.004, 0, 1, 1);
  unit.rect(0, 0, 1, 1);
  ASSERT_TRUE(square.clip(unit, false));
  EXPECT_EQ(square.bounds(), (std::array<double, 4>{0, 0, 1, 1}));

  // A two-point polygon before a triangle: its points must not join the
  // triangle (the triangle alone is clipped).
  Path stray, triangle, big;
  // These points lie outside the big square. Joined to the triangle they would stretch it towards
  // the square's edge, and both the area of 50 and the bounds would be off.
  stray.storage.move_to(500, 500);
  stray.storage.line_to(600, 400);
  stray.storage.move_to(0, 0);
  stray.storage.line_to(10, 0);
  stray.storage.line_to(0, 10);
  stray.storage.close_polygon();
  big.rect(-100, -100, 100, 100);
  ASSERT_TRUE(stray.clip(big, false));
  EXPECT_NEAR(pathArea(stray), 50, 1e-9);
  EXPECT_EQ(stray.bounds(), (std::array<double, 4>{0, 0, 10, 10}));

  Path line;
  line.storage.move_to(0, 0);
  line.storage.line_to(5, 5);
  // A clip that leaves nothing is still a success; false is kept for input that cannot be clipped.
  ASSERT_TRUE(line.clip(big, false));
  EXPECT_TRUE(line.isEmpty());
}

TEST(CanvasGeometry, FailedClipKeepsThePath) {
  // 1e300 is finite but refused as well. Each value is tried first in the clipping path, then in
  // the path being clipped.
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300};
  for (double v : bad) {
    Path keep, other;
    keep.rect(0, 0, 10, 10);
    other.rect(0, 0, v, 5);
    EXPECT_FALSE(keep.clip(other, false));
    EXPECT_EQ(keep.bounds(), (std::array<double, 4>{0, 0, 10, 10}));
    EXPECT_FALSE(other.clip(keep, true));
  }
}

TEST(CanvasGeometry, PathEdgeCases) {
  Path p;
  // The outline starts at the first corner given, and vertex 2 is the opposite one, so the corners
  // are not sorted.
  p.rect(10, 10, 0, 0);
  double x, y;
  unsigned cmd = p.storage.vertex(0, &x, &y);
  EXPECT_TRUE(agg::is_move_to(cmd));
  EXPECT_EQ(x, 10);
  p.storage.vertex(2, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  Path empty;
  empty.strokePath(3);
  EXPECT_TRUE(empty.isEmpty());
  empty.close();
  EXPECT_TRUE(empty.isEmpty());
  empty.getLast(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  Path one;
  one.storage.move_to(3, 4);
  EXPECT_EQ(one.bounds(), (std::array<double, 4>{3, 4, 3, 4}));
  one.storage.line_to(5, 6);
  // Two points and one closing command make 3 vertices; the second close must add nothing.
  one.close();
  one.close();
  EXPECT_EQ(one.storage.total_vertices(), 3u);

  LineStyle style;
  // With an odd count the last number is the start offset: 5, 3, 2 means dash 5, gap 3, start 2. A
  // lone 4 is therefore an offset without dashes.
  setLineDash(style, {5, 3, 2});
  EXPECT_EQ(style.dashes, (std::vector<double>{5, 3}));
  EXPECT_EQ(style.dashStart, 2);
  setLineDash(style, {4});
  EXPECT_TRUE(style.dashes.empty());
  EXPECT_EQ(style.dashStart, 4);

  // Rounded corners in the order (x1,y1), (x2,y1), (x2,y2), (x1,y2): a
  // radius of 0 leaves that corner square.
  Path rounded;
  rounded.roundedRect(0, 0, 100, 100, 0, std::array<double, 3>{30, 0, 0});
  // Paints white on black and probes one pixel in from each corner. A radius of 30 leaves that
  // pixel bare: its centre is about 40 from the arc's centre.
  auto area = [](Path& path) {
    auto s = makeSurface(100, 100, {0, 0, 0, 255});
    s->r = s->g = s->b = s->a = 1;
    s->fillPath(path, 0, false);
    const PixelBuffer b = s->pixels->pixels();
    return std::array<int, 4>{b.at(1, 1)[0], b.at(98, 1)[0], b.at(98, 98)[0], b.at(1, 98)[0]};
  };
  EXPECT_EQ(area(rounded), (std::array<int, 4>{255, 255, 0, 255}));
}

}  // namespace
}  // namespace lumbo::canvas::test
