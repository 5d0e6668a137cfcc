// When the slopes of a page's text lines give its skew: lines measured on
// real pages (three lines of Fraktur among specks, a leather cover,
// handwriting upright and upside down) and the cases between.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/TextSkew.hh"

namespace lumbo::analysis {

namespace {

// Feeds lists of line slopes and lengths to agreedSkew and checks both its return value and the
// skew it writes. One table holds made-up lists, some right at the limits of agreement, next to
// lists measured on pages, and a single loop runs them all. The expected skew has the opposite
// sign of the slope the lines share.
struct Case {
  std::string what;
  std::vector<LineSlope> lines;
  float skew;  // NaN: no skew
};

std::vector<LineSlope> repeated(int count, float degrees, int length) {
  return std::vector<LineSlope>(size_t(count), LineSlope{degrees, length});
}

std::vector<LineSlope> joined(std::vector<LineSlope> a, const std::vector<LineSlope>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Marks cases without a skew, since 0 would be a valid angle. NaN equals nothing, itself included,
// so it has to be tested with std::isnan.
const float kNone = std::nanf("");

}  // namespace

TEST(TextSkew, OnlyLinesThatAgreeGiveTheSkew) {
  // (slope, length) of the lines autoRotate chained on real pages.
  const std::vector<LineSlope> frakturAmongSpecks = {
      {35.119f, 77}, {0.493f, 1198}, {-0.275f, 145}, {-0.211f, 784}, {-9.281f, 135},
      {81.870f, 30}, {-22.977f, 28}, {4.560f, 92},   {-0.117f, 462}, {-0.855f, 139},
      {66.038f, 32}, {7.807f, 78},   {4.508f, 69},   {14.470f, 21}};
  // The longest line has 159 of a total length of 1014, and slopes run from about -40 to 45
  // degrees, so no direction dominates.
  const std::vector<LineSlope> leatherCover = {
      {-10.582f, 22}, {-0.712f, 159}, {33.508f, 51}, {42.525f, 36}, {2.329f, 45},
      {3.827f, 126},  {40.080f, 25},  {-5.422f, 35}, {4.011f, 86},  {-0.648f, 50},
      {-39.687f, 31}, {39.546f, 15},  {33.487f, 31}, {45.000f, 19}, {-21.801f, 15},
      {35.228f, 5},   {-17.524f, 50}, {41.634f, 10}, {21.543f, 23}, {25.017f, 30},
      {7.282f, 29},   {3.898f, 23},   {5.691f, 34},  {40.511f, 32}, {26.828f, 32}};
  // Long lines of a handwritten letter, within a degree or so of each other.
  const std::vector<LineSlope> handwriting = {
      {1.265f, 115},  {8.632f, 149},  {-0.506f, 153}, {1.209f, 172},  {-2.419f, 178},
      {-1.685f, 184}, {-0.189f, 201}, {22.553f, 207}, {1.437f, 209},  {5.378f, 217},
      {-4.041f, 219}, {-3.543f, 220}, {1.742f, 223},  {-0.997f, 255}, {2.420f, 270},
      {-1.434f, 290}, {1.181f, 306},  {-1.320f, 327}, {-2.725f, 376}, {2.338f, 403},
      {-2.472f, 435}, {-0.439f, 523}, {-1.547f, 578}, {-1.023f, 618}, {-0.809f, 626},
      {-1.453f, 633}, {-2.464f, 653}, {-3.792f, 771}, {-1.857f, 842}, {-1.795f, 934}};
  const std::vector<LineSlope> handwritingUpsideDown = {
      {-9.947f, 47}, {14.152f, 36}, {5.405f, 83},  {52.306f, 16}, {-0.418f, 94}, {-2.902f, 52},
      {7.650f, 137}, {19.375f, 34}, {-0.535f, 36}, {31.911f, 64}, {10.422f, 51}, {21.017f, 32}};
  // Expected angles follow the median weighted by length: for the lines that bend a little, sorted
  // from -2.3, the lengths add up to 400, 1300, 2250, passing half of 4050 at -2.0. The two-thirds
  // limit is inclusive: 4000 of 6000 agrees, 4000 of 6500 (about 0.62) does not.
  const Case cases[] = {
      {"a page of long lines", repeated(12, 1.2f, 1400), -1.2f},
      {"the median of lines that bend a little, by length",
       {{-2.1f, 900}, {-1.9f, 1000}, {-2.0f, 950}, {-2.3f, 400}, {-1.8f, 800}},
       2.0f},
      {"a long line outweighs short ones",
       {{0.5f, 3000}, {0.0f, 500}, {0.1f, 500}, {0.2f, 500}},
       -0.5f},
      {"an outlier among them", joined(repeated(8, 0.7f, 600), {{9.0f, 600}}), -0.7f},
      {"lines too short to measure a slope do not vote",
       joined(repeated(4, 1.0f, 500), repeated(10, 7.0f, 60)), -1.0f},
      {"three lines", repeated(3, 2.5f, 1500), kNone},
      {"four agreeing lines, two thirds of the length",
       joined(repeated(4, -0.3f, 1000), {{4.0f, 1000}, {-5.0f, 1000}}), 0.3f},
      {"four agreeing lines, less than two thirds",
       joined(repeated(4, -0.3f, 1000), {{4.0f, 1000}, {-5.0f, 1000}, {6.0f, 500}}), kNone},
      {"two columns at different slopes", joined(repeated(5, 0.0f, 800), repeated(5, 3.0f, 800)),
       kNone},
      {"lines pointing every way", {{-4, 500}, {-2, 500}, {0, 500}, {2, 500}, {4, 500}}, kNone},
      {"no lines", {}, kNone},
      {"three level lines of Fraktur among specks", frakturAmongSpecks, 0.117f},
      {"a leather cover", leatherCover, kNone},
      {"handwriting", handwriting, 1.453f},
      {"handwriting upside down", handwritingUpsideDown, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A value no case expects, so a write to skew without agreement shows up.
    float skew = 42;
    const bool agreed = agreedSkew(c.lines, skew);
    EXPECT_EQ(agreed, !std::isnan(c.skew));
    // NaN would fail the float comparison, so the cases part here. EXPECT_FLOAT_EQ allows only a
    // few units in the last place, so the handwriting has to give the slope of its -1.453 line
    // itself, not an average near it.
    if (std::isnan(c.skew))
      EXPECT_EQ(skew, 42) << "left alone";
    else
      EXPECT_FLOAT_EQ(skew, c.skew);
  }
}

}  // namespace lumbo::analysis
