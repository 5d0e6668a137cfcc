// Flatbed page detection: A4 text pages turned by -40 to 40 degrees and
// placed at known offsets on a noisy lid-gray background, in gray8, rgb8
// and rgba8; and the fallbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/Flatbed.hh"
#include "image/Colorspace.hh"
#include "tests/analysis/AnalysisTestSupport.hh"

namespace lumbo::analysis {

using namespace analysis_test;

namespace {

// The page size at the resolution CI uses; LUMBO_FLATBED_DPI=300 runs the
// full-size check.
int dpi() {
  const char* v = std::getenv("LUMBO_FLATBED_DPI");
  // Unset, non-numeric, zero and negative values all fall back to 100, because atoi gives 0 for
  // text that does not start with a number.
  return v && std::atoi(v) > 0 ? std::atoi(v) : 100;
}

// A scan left at width 0 marks a failed placement, so the caller must check it before using the
// corner, which then still reads 0, 0.
struct Placed {
  Image scan;
  double cornerX = 0, cornerY = 0;  // where the page's top-left corner lies
};

// A text page turned clockwise by `degrees` with ImageMagick, pasted at
// (ox, oy) on a lid-gray canvas with scanner noise.
Placed placePage(double degrees, int ox, int oy) {
  const int w = int(8.27 * dpi()), h = int(11.69 * dpi());
  const std::string page = scratchFile("flatbed-page.ppm"), turned = scratchFile("turned.ppm"),
                    scan = scratchFile("flatbed.ppm");
  // The single quotes keep the shell from taking the # after -background as the start of a
  // comment.
  const std::string lid = "'#8a8d90'";
  // -rotate enlarges the image to hold the turned page and fills the new corners with the lid
  // colour, so they blend into the canvas they are pasted on.
  std::string cmd = std::string(kConvert) + " -size " + std::to_string(w) + "x" +
                    std::to_string(h) + " xc:'#f8f8f4' -font DejaVu-Sans -pointsize 9 -density " +
                    std::to_string(dpi()) +
                    " -fill black -annotate +80+90 'Invoice 2024-117\\nAmount due 1 234.50\\n"
                    "Page found on the flatbed'" +
                    " -background " + lid + " -rotate " + std::to_string(degrees) + " " + turned;
  Placed result;
  if (runCommand(cmd) != 0)
    return result;
  Image rotated;
  if (!readPNM(turned, rotated))
    return result;
  const int cw = rotated.width + ox + 80, ch = rotated.height + oy + 60;
  // The fixed seed repeats the same noise on each run, and truecolor keeps three samples per
  // pixel, which the test needs because it uses the scan as rgb8 without converting it.
  cmd = std::string(kConvert) + " -size " + std::to_string(cw) + "x" + std::to_string(ch) +
        " xc:" + lid + " " + turned + " -geometry +" + std::to_string(ox) + "+" +
        std::to_string(oy) +
        " -composite -seed 3 -attenuate 0.3 +noise Gaussian -depth 8 -type truecolor " + scan;
  if (runCommand(cmd) != 0 || !readPNM(scan, result.scan))
    return result;
  // Turning keeps the page centre at the centre of the enlarged image, so the corner is the offset
  // (-w/2, -h/2) turned about that point. With y pointing down a positive angle is clockwise: 0
  // degrees gives about (ox, oy), and 90 would give (cx + h/2, cy - w/2), the upper right.
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = ox + rotated.width / 2.0, cy = oy + rotated.height / 2.0;
  result.cornerX = cx + c * (-w / 2.0) - s * (-h / 2.0);
  result.cornerY = cy + s * (-w / 2.0) + c * (-h / 2.0);
  return result;
}

}  // namespace

TEST(Flatbed, FindsTurnedPagesInEveryColourType) {
  LUMBO_REQUIRE_TOOLS(kConvert);
  const double angles[] = {-40, -23.5, -7, -0.6, 0, 2.3, 12, 28, 40};
  const int w = int(8.27 * dpi()), h = int(11.69 * dpi());
  int i = 0;
  for (double degrees : angles) {
    const int ox = 40 + 17 * i, oy = 30 + 11 * (i % 4);
    ++i;
    Placed placed = placePage(degrees, ox, oy);
    ASSERT_GT(placed.scan.width, 0);
    for (const char* type : {"gray8", "rgb8", "rgba8"}) {
      SCOPED_TRACE(std::string(type) + " turned by " + std::to_string(degrees));
      Image scan = placed.scan;
      if (std::string(type) != "rgb8")
        colorspaceByName(scan, type);
      const DeskewRect r = deskewFlatbed(scan);
      // The result is the turn that straightens the page, hence the opposite sign: a page turned
      // by 12 must give -12 within 0.2 degrees. The limits below are in pixels and do not grow
      // with the resolution.
      EXPECT_NEAR(r.angle, -degrees, 0.2);
      EXPECT_NEAR(r.x, placed.cornerX, 4);
      EXPECT_NEAR(r.y, placed.cornerY, 4);
      EXPECT_NEAR(r.width, w, 6);
      EXPECT_NEAR(r.height, h, 6);
      EXPECT_EQ(r.x_back, 0);
    }
  }
}

TEST(Flatbed, UniformSmallAndOddImagesGiveTheWholeImage) {
  auto whole = [](const DeskewRect& r, int w, int h) {
    return r.x == 0 && r.y == 0 && r.width == w && r.height == h && r.angle == 0;
  };
  Image uniform = makeImage(200, 150, 3, 8, std::vector<uint8_t>(200 * 150 * 3, 90));
  EXPECT_TRUE(whole(deskewFlatbed(uniform), 200, 150));
  Image tiny = makeImage(7, 5, 1, 8, randomBytes(35, 3));
  EXPECT_TRUE(whole(deskewFlatbed(tiny), 7, 5));
  Image wide = makeRandomImage(40, 30, 1, 16, 4);
  EXPECT_TRUE(whole(deskewFlatbed(wide), 40, 30));
  Image bits = makeRandomImage(64, 48, 1, 1, 8);
  const DeskewRect rb = deskewFlatbed(bits);
  // Random 1-bit noise need not give the whole image; only the width is bounded, at 128.
  EXPECT_LE(rb.width, 2 * 64);
  Image empty;
  EXPECT_TRUE(whole(deskewFlatbed(empty), 0, 0));
}

TEST(Flatbed, BackgroundEstimateFromTheBorderBand) {
  // Border band of level 130 around a white middle: bin 32, (32 * 4 + 2) / 255.
  Image image = makeImage(100, 100, 3, 8, std::vector<uint8_t>(30000, 130));
  for (int y = 10; y < 90; ++y)
    for (int x = 10; x < 90; ++x)
      for (int c = 0; c < 3; ++c)
        setSample(image, x, y, c, 255);
  double r, g, b;
  borderBackgroundColor(image, r, g, b);
  // 130 is the centre of its own bin, so the estimate is exact here; with bins four levels wide,
  // 128 would also come back as 130.
  EXPECT_DOUBLE_EQ(r, 130.0 / 255);
  EXPECT_DOUBLE_EQ(b, 130.0 / 255);
}

TEST(HoughAccum, VotesAlongTheSinusoid) {
  LineHoughAccum accum(720);
  accum.init(100, 50);
  int rows, bins;
  accum.size(rows, bins);
  EXPECT_EQ(rows, 720);
  // The diagonal is 111.8, cut to 111, which makes 222 distance bins.
  EXPECT_EQ(bins, 2 * int(std::sqrt(100.0 * 100 + 50 * 50)));
  // Column 100 is one past the last. A refused point must cast no vote, as the count below is just
  // the 20 points at x = 0, 5, up to 95.
  EXPECT_FALSE(accum.add(100, 0));
  EXPECT_FALSE(accum.add(-1, 0));
  // Points on the row y = 20 meet at the angle 90 degrees, distance 20.
  for (int x = 0; x < 100; x += 5)
    EXPECT_TRUE(accum.add(x, 20));
  EXPECT_EQ(accum.votes(), 20);
  // The strongest bin is that line.
  int bestRow = 0, bestIndex = 0;
  for (int r = 0; r < rows; ++r)
    for (int d = 0; d < bins; ++d)
      if (accum.get(r, d) > accum.get(bestRow, bestIndex))
        bestRow = r, bestIndex = d;
  int distance;
  double angle;
  accum.binToLine(distance, angle, bestRow, bestIndex);
  EXPECT_NEAR(distance, 20, 1);
  EXPECT_NEAR(angle, M_PI / 2, 0.02);
  accum.reset();
  EXPECT_EQ(accum.votes(), 0);
}

}  // namespace lumbo::analysis
