// Foreground and distance matrices against scipy, contour extraction on
// shapes rendered by ImageMagick, contour geometry, and the "CONTOURS v1"
// format: exact round trips, the documented encodings, hostile files and
// failing writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/ContourUtility.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

using namespace lumbo;
using namespace testsupport;

namespace {

// A gray8 image of the PGM that ImageMagick draws from `draw` on white.
Image renderShape(const TempDir& dir, const std::string& name, int w, int h,
                  const std::string& draw, int* inkPixels) {
  const std::string file = dir.file(name + ".pgm");
  const std::string cmd = std::string(kConvert) + " -size " + std::to_string(w) + "x" +
                          std::to_string(h) + " xc:white -fill black " + draw +
                          " -threshold 50% -depth 8 pgm:" + file;
  EXPECT_EQ(runCommand(cmd), 0) << cmd;
  // The shape's size as ImageMagick counts it.
  *inkPixels = std::stoi(
      capture(std::string(kConvert) + " " + file + " -format '%[fx:round(w*h*(1-mean))]' info:"));
  int width = 0, height = 0;
  const std::vector<uint8_t> samples = pnmSamples(readFile(file), &width, &height);
  return makeImage(width, height, 1, 8, samples);
}

// Pixels enclosed by a boundary contour through pixel centres, by Pick's
// theorem: outer boundaries (positive area) count their interior and their
// boundary pixels, holes (negative area) take away their interior.
double enclosedPixels(const Contour& c) {
  double twiceArea = 0, boundary = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const ContourPoint& p = c[i];
    const ContourPoint& q = c[(i + 1) % c.size()];
    twiceArea += double(p.first) * q.second - double(q.first) * p.second;
    if (p != q)
      boundary += 1;
  }
  const double area = twiceArea / 2;
  return area >= 0 ? area + boundary / 2 + 1 : -(-area - boundary / 2 + 1);
}

::testing::AssertionResult closedAndConnected(const Contour& c) {
  for (size_t i = 0; i < c.size(); ++i) {
    const ContourPoint& p = c[i];
    const ContourPoint& q = c[(i + 1) % c.size()];
    const long dx = long(q.first) - long(p.first), dy = long(q.second) - long(p.second);
    if (std::labs(dx) > 1 || std::labs(dy) > 1)
      return ::testing::AssertionFailure()
             << "step " << i << " from (" << p.first << ", " << p.second << ") to (" << q.first
             << ", " << q.second << ")" << (i + 1 == c.size() ? " (not closed)" : "");
  }
  return ::testing::AssertionSuccess();
}

// A mask from rows of text: '#' foreground.
std::unique_ptr<FGMatrix> maskOf(const std::vector<std::string>& rows) {
  Image image = imageFromRows(rows);
  return std::unique_ptr<FGMatrix>(new FGMatrix(image, 128));
}

struct ListHolder {
  ContourList list;
  ~ListHolder() { freeContourList(list); }
};

std::string writeToString(const ContourList& list, bool* ok = nullptr) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  const bool written = emitContourList(f, list);
  std::fclose(f);
  if (ok)
    *ok = written;
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

bool readFromString(const std::string& text, ContourList& list) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f)  // fmemopen refuses an empty buffer
    f = std::fopen("/dev/null", "r");
  const bool ok = parseContourList(f, list);
  std::fclose(f);
  return ok;
}

}  // namespace

TEST(FGMatrix, ThresholdsLuminanceOfEveryKindAndViewsShareCells) {
  struct Case {
    int spp, bps;
    std::vector<uint8_t> bytes;  // two pixels: one dark, one light
    unsigned threshold;
  };
  const Case cases[] = {
      {1, 8, {40, 200}, 128},
      {3, 8, {10, 50, 20, 250, 240, 230}, 128},
      {1, 16, words({1000, 60000}), 32768},
      {1, 1, {0x40}, 128},  // packed: pixel 0 black, pixel 1 white
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spp) + "x" + std::to_string(c.bps));
    Image image = makeImage(2, 1, c.spp, c.bps, c.bytes);
    FGMatrix mask(image, c.threshold);
    ASSERT_EQ(mask.width, 2u);
    EXPECT_TRUE(mask[0][0]);
    EXPECT_FALSE(mask[1][0]);
  }
  std::unique_ptr<FGMatrix> mask = maskOf({"#..", ".#.", "..#"});
  FGMatrix view(*mask, 1, 1, 2, 2);
  EXPECT_FALSE(view.ownsColumns);
  EXPECT_TRUE(view[0][0]);
  EXPECT_TRUE(view[1][1]);
  EXPECT_FALSE(view[1][0]);
}

TEST(DistanceMatrix, SingleSeedGivesEighthsOfAPixel) {
  std::unique_ptr<FGMatrix> mask = maskOf({".....", ".....", "..#..", ".....", "....."});
  DistanceMatrix d(*mask);
  EXPECT_EQ(d[2][2], 0u);
  EXPECT_EQ(d[1][2], 8u);
  EXPECT_EQ(d[2][3], 8u);
  EXPECT_EQ(d[1][1], 11u);  // trunc(sqrt(128))
  EXPECT_EQ(d[3][3], 11u);
  EXPECT_EQ(d[0][2], 16u);
  EXPECT_EQ(d[0][0], 22u);  // trunc(sqrt(512))
  // Seeds straight from an image give the same map.
  Image image = makeImage(5, 5, 1, 8, std::vector<uint8_t>(25, 255));
  setSample(image, 2, 2, 0, 0);
  DistanceMatrix fromImage(image, 128);
  for (unsigned x = 0; x < 5; ++x)
    for (unsigned y = 0; y < 5; ++y)
      EXPECT_EQ(fromImage[x][y], d[x][y]);
}

TEST(DistanceMatrix, EqualsScipyEuclideanDistanceTransform) {
  LUMBO_REQUIRE_TOOLS(kPython);
  LUMBO_REQUIRE_TOOLS(kConvert);
  TempDir dir;
  int ink = 0;
  // Letters, a ring and scattered dots: seeds of many shapes.
  Image image = renderShape(dir, "seeds", 160, 120,
                            "-font DejaVu-Sans -pointsize 40 -annotate +10+50 'Ag' "
                            "-draw 'circle 120,80 120,100' -draw 'point 5,110' "
                            "-draw 'point 150,5' -draw 'point 80,115'",
                            &ink);
  ASSERT_GT(image.width, 0);
  FGMatrix mask(image, 128);
  DistanceMatrix d(mask);
  std::string bytes(size_t(image.width) * image.height, '\0');
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      bytes[size_t(y) * image.width + x] = mask[x][y] ? 1 : 0;
  writeFile(dir.file("mask"), bytes);
  const std::string cmd = std::string(kPython) + " " + DISTANCE_ORACLE + " " + dir.file("mask") +
                          " " + std::to_string(image.width) + " " + std::to_string(image.height) +
                          " " + dir.file("edt");
  ASSERT_EQ(runCommand(cmd), 0) << cmd;
  const std::string expected = readFile(dir.file("edt"));
  ASSERT_EQ(expected.size(), bytes.size() * 4);
  int differing = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      int32_t e;
      std::memcpy(&e, expected.data() + 4 * (size_t(y) * image.width + x), 4);
      if (int64_t(d[x][y]) != e && ++differing <= 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): " << d[x][y] << " vs scipy " << e;
    }
  EXPECT_EQ(differing, 0);
}

TEST(EdgeContours, ClosedBoundariesEncloseTheRenderedShapes) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  TempDir dir;
  struct Shape {
    const char* name;
    int w, h;
    const char* draw;
    size_t contours;  // outer boundaries and holes
  };
  const Shape shapes[] = {
      {"disc", 200, 200, "-draw 'circle 100,100 100,40'", 1},
      {"small-disc", 40, 40, "-draw 'circle 20,20 20,12'", 1},
      {"ring", 200, 200, "-draw 'circle 100,100 100,30' -fill white -draw 'circle 100,100 100,60'",
       2},
      {"two-rings", 300, 160,
       "-draw 'circle 70,80 70,10' -draw 'circle 220,80 220,20' -fill white "
       "-draw 'circle 70,80 70,40' -draw 'circle 220,80 220,50'",
       4},
      {"letters", 360, 160, "-font DejaVu-Sans-Bold -pointsize 120 -annotate +10+120 'ABe'", 7},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    int ink = 0;
    Image image = renderShape(dir, s.name, s.w, s.h, s.draw, &ink);
    ASSERT_GT(image.width, 0);
    ASSERT_GT(ink, 0);
    ListHolder held;
    edgeContours(FGMatrix(image, 128), held.list);
    EXPECT_EQ(held.list.size(), s.contours);
    double enclosed = 0;
    for (const Contour* c : held.list) {
      EXPECT_TRUE(closedAndConnected(*c));
      enclosed += enclosedPixels(*c);
    }
    EXPECT_NEAR(enclosed, ink, ink * 0.01);
  }
}

TEST(EdgeContours, SinglePixelsAndBlankMasks) {
  ListHolder one;
  edgeContours(*maskOf({"...", ".#.", "..."}), one.list);
  ASSERT_EQ(one.list.size(), 1u);
  for (const ContourPoint& p : *one.list[0])
    EXPECT_EQ(p, ContourPoint(1, 1));
  EXPECT_EQ(enclosedPixels(*one.list[0]), 1);

  ListHolder blank;
  edgeContours(*maskOf({"....", "...."}), blank.list);
  ridgeContours(*maskOf({"....", "...."}), blank.list);
  EXPECT_TRUE(blank.list.empty());

  Image empty;
  FGMatrix none(empty, 128);
  EXPECT_EQ(none.width, 0u);
  edgeContours(none, blank.list);
  ridgeContours(none, blank.list);
  EXPECT_TRUE(blank.list.empty());
  DistanceMatrix noDistances(none);
  EXPECT_EQ(noDistances.width, 0u);
}

TEST(RidgeAndRunCentres, FollowTheMiddleOfBars) {
  // A bar three rows thick: its thickest cells are the middle row.
  std::unique_ptr<FGMatrix> bar = maskOf({
      "..........",
      ".########.",
      ".########.",
      ".########.",
      "..........",
  });
  // Cells 3 to 6 of the middle row reach furthest; the trace follows them
  // as one path.
  ListHolder ridges;
  ridgeContours(*bar, ridges.list);
  ASSERT_EQ(ridges.list.size(), 1u);
  EXPECT_EQ(*ridges.list[0], (Contour{{3, 2}, {4, 2}, {5, 2}, {6, 2}}));

  ListHolder runs;
  runCentreContour(*bar, runs.list);
  ASSERT_EQ(runs.list.size(), 1u);
  const Contour& c = *runs.list[0];
  // Three row runs (1 + 9) >> 1 = 5, then eight column runs (1 + 4) >> 1 = 2.
  ASSERT_EQ(c.size(), 11u);
  EXPECT_EQ(c[0], ContourPoint(5, 1));
  EXPECT_EQ(c[2], ContourPoint(5, 3));
  EXPECT_EQ(c[3], ContourPoint(1, 2));
  EXPECT_EQ(c[10], ContourPoint(8, 2));
}

TEST(ContourGeometry, ShrinkTurnAndGap) {
  const Contour square = {{10, 10}, {11, 10}, {12, 10}, {13, 10}, {13, 11}, {13, 12},
                          {13, 13}, {12, 13}, {11, 13}, {10, 13}, {10, 12}, {10, 11}};
  Contour out;
  double mx, my;
  shrinkContour(square, out, 1, mx, my);
  const Contour shrunk = {{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}};
  EXPECT_EQ(out, shrunk);
  EXPECT_DOUBLE_EQ(mx, 27.0 / 5);
  EXPECT_DOUBLE_EQ(my, 27.0 / 5);

  // A quarter turn: (x, y) -> (-y, x) + offset, with one midpoint bridging
  // each jump of two pixels.
  const Contour line = {{0, 0}, {2, 0}};
  turnContour(line, out, 100, 0, mx, my, M_PI / 2);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], ContourPoint(100, 100));
  EXPECT_EQ(out[1], ContourPoint(100, 101));
  EXPECT_EQ(out[2], ContourPoint(100, 102));

  // A moved copy lies exactly on the original once the means agree.
  Contour moved = square;
  for (ContourPoint& p : moved) {
    p.first += 7;
    p.second += 3;
  }
  double ax, ay, bx, by, dx, dy;
  shrinkContour(square, out, 0, ax, ay);
  shrinkContour(moved, out, 0, bx, by);
  EXPECT_EQ(contourGap(square, moved, 0, dx, dy, ax, ay, bx, by), 0);
  EXPECT_DOUBLE_EQ(dx, 7);
  EXPECT_DOUBLE_EQ(dy, 3);
  // One pixel further right: the top and bottom rows still lie mostly on
  // the other square's, the sides one away (as a brute-force search finds).
  EXPECT_EQ(contourGap(square, moved, 0, dx, dy, ax, ay, bx + 1, by), 6.0);
  // The shift scales the move and the sum back to full pixels.
  EXPECT_EQ(contourGap(square, square, 2, dx, dy, 0, 0, 1, 0), 4.0 * 6);
  EXPECT_DOUBLE_EQ(dx, 4);
}

TEST(ContourDrawing, PaintsPointsAndSkipsThoseOutside) {
  Image image = makeImage(4, 3, 3, 8);
  const Contour c = {{0, 0}, {3, 2}, {1, 1}};
  paintContour(image, c, 255, 0, 0);
  EXPECT_EQ(sampleAt(image, 0, 0, 0), 255u);
  EXPECT_EQ(sampleAt(image, 3, 2, 0), 255u);
  paintContourAt(image, c, 1, 1, 0, 0, 200);  // (4, 3) lies outside
  EXPECT_EQ(sampleAt(image, 1, 1, 2), 200u);
  EXPECT_EQ(sampleAt(image, 2, 2, 2), 200u);
  EXPECT_EQ(sampleAt(image, 3, 2, 2), 0u);
  Image gray = makeImage(2, 1, 1, 8);
  paintContour(gray, {{1, 0}}, 0, 255, 0);
  EXPECT_EQ(sampleAt(gray, 1, 0), 182u);  // trunc(0.71516 * 255)
}

TEST(ContourFormat, DocumentedEncodings) {
  ListHolder held;
  held.list.push_back(new Contour{{3, 7}, {4, 7}, {5, 7}});
  EXPECT_EQ(writeToString(held.list), "CONTOURS v1 1\n! 3 7 3\nT\n");
  freeContourList(held.list);

  held.list.push_back(new Contour());
  held.list.push_back(new Contour{{9, 9}});
  held.list.push_back(new Contour{{5, 5}, {4, 6}});  // code 0 + 3 * 2 = 6
  EXPECT_EQ(writeToString(held.list), "CONTOURS v1 3\n! 0 0 0\n! 9 9 1\n\n! 5 5 2\n(\n");
}

TEST(ContourFormat, RoundTripsExtractedContoursExactly) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  TempDir dir;
  int ink = 0;
  Image image = renderShape(dir, "text", 300, 100,
                            "-font DejaVu-Sans -pointsize 48 -annotate +5+70 'Round 8%'", &ink);
  ListHolder extracted, read;
  edgeContours(FGMatrix(image, 128), extracted.list);
  extracted.list.push_back(new Contour());
  extracted.list.push_back(new Contour{{0, 0}});
  ASSERT_GT(extracted.list.size(), 8u);
  const std::string file = dir.file("text.contours");
  FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(out);
  EXPECT_TRUE(emitContourList(out, extracted.list));
  ASSERT_EQ(std::fclose(out), 0);
  FILE* in = std::fopen(file.c_str(), "r");
  ASSERT_TRUE(in);
  EXPECT_TRUE(parseContourList(in, read.list));
  EXPECT_EQ(std::fgetc(in), EOF) << "bytes left after the list";
  std::fclose(in);
  ASSERT_EQ(read.list.size(), extracted.list.size());
  for (size_t i = 0; i < read.list.size(); ++i)
    EXPECT_EQ(*read.list[i], *extracted.list[i]) << "contour " << i;
  EXPECT_EQ(writeToString(read.list), readFile(file));
}

TEST(ContourFormat, WritesFailCleanly) {
  ListHolder held;
  held.list.push_back(new Contour{{1, 1}, {2, 2}});
  held.list.push_back(new Contour{{0, 0}, {3, 0}});  // a jump of three pixels
  bool ok = true;
  const std::string text = writeToString(held.list, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "CONTOURS v1 2\n! 1 1 2\n*\n") << "nothing of the jumping contour written";

  // A full device fails when the buffered bytes reach it.
  FILE* full = std::fopen("/dev/full", "w");
  if (!full)
    GTEST_SKIP() << "/dev/full missing";
  ListHolder big;
  big.list.push_back(new Contour(20000, ContourPoint(4, 4)));
  EXPECT_FALSE(emitContourList(full, big.list));
  std::fclose(full);
}

TEST(ContourFormat, HostileFilesFailAndLeaveTheListEmpty) {
  const std::string longSteps(5000, 'T');
  const char* cases[] = {
      "",
      "CONTOURS v2 1\n! 0 0 0\n",
      "CONTOURS v1\n",
      "CONTOURS v1 -1\n",
      "CONTOURS v1 99999999999\n",
      "CONTOURS v1 1000000\n! 0 0 0\n",  // more contours than bytes
      "CONTOURS v1 2\n! 0 0 0\n",        // the second is missing
      "CONTOURS v1 1\n! 1 2\n",
      "CONTOURS v1 1\n! -1 2 1\n\n",
      "CONTOURS v1 1\n! 1 2 -3\n",
      "CONTOURS v1 1\n! 1 1 2000000000\nTT\n",  // steps promised, not there
      "CONTOURS v1 1\n! 1 1 5\nT",              // short step line
      "CONTOURS v1 1\n! 1 1 3\n\x7f\n",         // not a step character
      "CONTOURS v1 1\n! 1 1 3\n!\n",
      "CONTOURS v1 1\n! 1 1 1\n",  // the empty step line is missing
      "CONTOURS v1 1\n! 1 1 3\nTx",
      "CONTOURS v1 1\n! 1 5 3\n(\n",  // steps to x = -1
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ListHolder held;
    held.list.push_back(new Contour{{1, 1}});  // replaced by the read
    EXPECT_FALSE(readFromString(text, held.list));
    EXPECT_TRUE(held.list.empty());
  }
  ListHolder good;
  EXPECT_TRUE(readFromString(
      "CONTOURS v1 1\n! 1 1 " + std::to_string(2 * longSteps.size() + 1) + "\n" + longSteps + "\n",
      good.list));
  ASSERT_EQ(good.list.size(), 1u);
  EXPECT_EQ(good.list[0]->back(), ContourPoint(1 + 2 * 5000, 1));  // "T": two steps right
}

TEST(ContourFormat, CountsFromAPipeAreNotTrusted) {
  // A pipe cannot tell how much remains: a huge count must not reserve
  // memory up front, and the read fails at the end of the data.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "CONTOURS v1 2000000000\n! 1 1 2000000000\nTTTT\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size()));
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  ContourList list;
  EXPECT_FALSE(parseContourList(in, list));
  EXPECT_TRUE(list.empty());
  std::fclose(in);
}

TEST(MatrixSizes, AreCheckedIn64Bits) {
  EXPECT_THROW(checkMatrixSize(1u << 20, 1u << 20, 1), std::bad_alloc);
  EXPECT_THROW(checkMatrixSize(0xffffffffu, 0xffffffffu, 8), std::bad_alloc);
  EXPECT_THROW(checkMatrixSize(50000, 50000, 4), std::bad_alloc);
  EXPECT_NO_THROW(checkMatrixSize(10000, 10000, 8));
  EXPECT_NO_THROW(checkMatrixSize(0, 0, 8));
}

TEST(LengthSorter, LongestContoursFirst) {
  ListHolder held;
  held.list.push_back(new Contour(3));
  held.list.push_back(new Contour(9));
  held.list.push_back(new Contour(5));
  std::vector<unsigned> order = {0, 1, 2};
  std::sort(order.begin(), order.end(), LengthSorter(held.list));
  EXPECT_EQ(order, (std::vector<unsigned>{1, 2, 0}));
}
