// Logo matching: a logo drawn by ImageMagick, placed on a page of text at
// known angles and offsets, is found with its pose; a page without it scores
// low; and the set-up rules (angle fan, kept contours, empty input).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/LogoMatching.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

using namespace lumbo;
using namespace lumbo::analysis;
using namespace analysis_test;

namespace {

struct ListHolder {
  ContourList list;
  ~ListHolder() { freeContourList(list); }
};

Image loadGray(const std::string& pgm) {
  int w = 0, h = 0;
  const std::vector<uint8_t> samples = pnmSamples(readFile(pgm), &w, &h);
  return makeImage(w, h, 1, 8, samples);
}

Image drawn(const std::string& name, int w, int h, const std::string& draw) {
  const std::string path = scratchFile(name + ".pgm");
  const std::string cmd = std::string(kConvert) + " -size " + std::to_string(w) + "x" +
                          std::to_string(h) + " xc:white -fill black " + draw +
                          " -threshold 50% -depth 8 pgm:" + path + " 2>&1";
  int status = 0;
  const std::string out = capture(cmd, &status);
  EXPECT_EQ(status, 0) << cmd << "\n" << out;
  return loadGray(path);
}

// The logo: a ring, a triangle and a bar, asymmetric so that every turn
// of it looks different.
const Image& logo() {
  static const Image image =
      drawn("logo", 130, 100,
            "-draw 'circle 35,35 35,10' -fill white -draw 'circle 35,35 35,22' -fill black "
            "-draw 'polygon 75,85 125,85 100,40' -draw 'rectangle 10,75 55,92'");
  return image;
}

// A page of text with no logo.
const Image& textPage() {
  static const Image image = drawn(
      "text-page", 700, 520,
      "-font DejaVu-Sans -pointsize 16 -annotate +20+30 'Invoice number 4711 for the services "
      "rendered in March' -annotate +20+480 'Payable within thirty days, thank you kindly.'");
  return image;
}

// The page with the logo turned by `degrees` about the origin of its own
// coordinates and moved by (tx, ty): page point = R * logo point + t.
Image pageWithLogo(double degrees, int tx, int ty) {
  Image page = textPage();
  const Image& l = logo();
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      const double dx = x - tx, dy = y - ty;
      const long lx = std::lround(dx * c + dy * s), ly = std::lround(-dx * s + dy * c);
      if (lx >= 0 && ly >= 0 && lx < l.width && ly < l.height &&
          sampleAt(l, int(lx), int(ly)) < 128)
        setSample(page, x, y, 0, 0);
    }
  return page;
}

void contoursOf(Image& image, ContourList& list) {
  edgeContours(FGMatrix(image, 128), list);
}

// Locates with the progress lines kept off the test log.
double quietLocate(LogoRepresentation& matcher, const ContourList& page,
                   std::string* progress = nullptr) {
  ::testing::internal::CaptureStdout();
  const double score = matcher.locate(page);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  if (progress)
    *progress = lines;
  return score;
}

}  // namespace

TEST(LogoMatching, FindsTurnedAndMovedLogoWithItsPose) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  Image logoImage = logo();
  ASSERT_GT(logoImage.width, 0);
  ListHolder logoContours;
  contoursOf(logoImage, logoContours.list);
  ASSERT_EQ(logoContours.list.size(), 4u) << "ring (two), triangle, bar";

  struct Pose {
    double degrees;
    int tx, ty;
  };
  const Pose poses[] = {{0, 300, 200}, {-30, 250, 250}, {-12.5, 420, 180},
                        {7, 150, 120}, {22, 380, 140},  {30, 300, 100}};
  for (const Pose& pose : poses) {
    SCOPED_TRACE(::testing::Message()
                 << pose.degrees << " degrees at " << pose.tx << ", " << pose.ty);
    Image page = pageWithLogo(pose.degrees, pose.tx, pose.ty);
    ListHolder pageContours;
    contoursOf(page, pageContours.list);
    LogoRepresentation matcher(logoContours.list, 8, 5, 2, 35, 1);
    std::string progress;
    const double score = quietLocate(matcher, pageContours.list, &progress);
    EXPECT_NE(progress.find("heuristic score: "), std::string::npos);
    EXPECT_NE(progress.find("adjusting translation: "), std::string::npos);
    EXPECT_GT(score, 0.8);
    EXPECT_NEAR(matcher.angle, pose.degrees, 1);
    EXPECT_NEAR(matcher.translationX, pose.tx, 3);
    EXPECT_NEAR(matcher.translationY, pose.ty, 3);
    ASSERT_EQ(matcher.pairs.size(), 4u);
    for (const auto& pair : matcher.pairs)
      EXPECT_NE(pair.second, nullptr);
  }

  // Text alone: nothing lines up with the logo's shapes.
  Image page = textPage();
  ListHolder pageContours;
  contoursOf(page, pageContours.list);
  LogoRepresentation matcher(logoContours.list, 8, 5, 2, 35, 1);
  const double score = quietLocate(matcher, pageContours.list);
  EXPECT_LT(score, 0.3);
}

TEST(LogoMatching, PageIdenticalToTheLogoScoresOne) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  Image logoImage = logo();
  ListHolder contours;
  contoursOf(logoImage, contours.list);
  LogoRepresentation matcher(contours.list, 8, 5, 0, 10, 1);
  const double score = quietLocate(matcher, contours.list);
  EXPECT_DOUBLE_EQ(score, 1.0);
  EXPECT_EQ(matcher.translationX, 0);
  EXPECT_EQ(matcher.translationY, 0);
  EXPECT_EQ(matcher.angle, 0);
  for (const auto& pair : matcher.pairs)
    EXPECT_EQ(pair.first, pair.second);
}

TEST(LogoMatching, AngleFanKeptContoursAndEmptyInput) {
  ListHolder logo;
  for (unsigned n : {4u, 12u, 8u, 2u}) {
    Contour* c = new Contour;
    for (unsigned i = 0; i < n; ++i)
      c->push_back({10 + i, 10});
    logo.list.push_back(c);
  }
  struct Case {
    double maxAngle, step;
    size_t variants;
    double keptMax, keptStep;
  };
  const Case cases[] = {
      {0, 1, 1, 0, 1},          // only the unturned logo
      {2, 0.1, 9, 2, 0.5},      // a step below 0.5 counts as 0.5
      {-3, 1, 7, 3, 1},         // the maximum counts by its size
      {400, 90, 7, 359.9, 90},  // 0, +-90, +-180, +-270; 360 > 359.9
  };
  for (const Case& c : cases) {
    LogoRepresentation m(logo.list, 10, 5, 0, c.maxAngle, c.step);
    EXPECT_EQ(m.variantCount(), c.variants) << c.maxAngle << " / " << c.step;
    EXPECT_DOUBLE_EQ(m.maxAngle(), c.keptMax);
    EXPECT_DOUBLE_EQ(m.angleStep(), c.keptStep);
  }
  LogoRepresentation two(logo.list, 2, 5, 0, 0, 1);
  EXPECT_EQ(two.keptContours(), (std::vector<unsigned>{1, 2}));

  ContourList none;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(two.locate(none), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Warning: nothing to match..."),
            std::string::npos);
  ContourList emptyLogo;
  LogoRepresentation nothing(emptyLogo, 5, 5, 0, 0, 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nothing.locate(logo.list), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Warning: nothing to match..."),
            std::string::npos);
}

TEST(LogoMatching, PenaltyAndMatchOrder) {
  LogoRepresentation::Match m;
  m.n = 10;
  m.score = 40;
  m.shiftX = 5;
  m.shiftY = -2;
  EXPECT_DOUBLE_EQ(m.penalised(5, -2), 40);
  EXPECT_DOUBLE_EQ(m.penalised(6, -4), 40 - 10 * 0.5 * 3);
  EXPECT_DOUBLE_EQ(m.penalised(50, 0), 0);
  std::vector<LogoRepresentation::Match> v(3);
  v[0].score = 1;
  v[1].score = 7;
  v[2].score = 3;
  std::sort(v.begin(), v.end(), MatchSorter());
  EXPECT_EQ(v[0].score, 7);
  EXPECT_EQ(v[2].score, 1);
}
