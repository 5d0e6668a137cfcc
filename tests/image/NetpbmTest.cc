// Flips, quarter turns, crops, append and turned-rectangle extraction
// against netpbm (pamflip, pamcut, pamcat), and Exif orientation against
// ImageMagick, on every pixel layout.
#include <gtest/gtest.h>

#include "tests/support/TestTools.hh"

#include <cstring>
#include <memory>
#include <string>

#include "image/Crop.hh"
#include "image/Flip.hh"
#include "image/Rotate.hh"
#include "tests/image/GeometryTestSupport.hh"

namespace lumbo {

using namespace geometry_test;

namespace {

// Feeds the same random pixels to the library and to a command-line tool, then compares the two
// results sample by sample. A Fixture picks layout, size and row padding; the parameterised class
// builds an image from it, writes it as a PAM file, runs the command and reads the output back.
// The operations change their image in place, so tests work on copies and keep the source intact
// for the next command. The Exif tests stand outside the fixtures, and the last one needs no
// external tool.
struct Fixture {
  Layout layout;
  int width;
  int height;
  unsigned extraStride;  // bytes of padding after each row
};

// Gtest wants a unique name for each parameter. The number of padding bytes is left out, so two
// fixtures of one layout and size must not differ in that number alone.
std::string fixtureName(const ::testing::TestParamInfo<Fixture>& info) {
  const Fixture& f = info.param;
  return std::string(f.layout.name) + "_" + std::to_string(f.width) + "x" +
         std::to_string(f.height) + (f.extraStride ? "_padded" : "");
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  // Widths below, at and past multiples of eight, so that rows end at different places within a
  // group of eight pixels.
  for (int width : {1, 5, 8, 10, 13, 17})
    list.push_back({allLayouts()[0], width, 7, 0});
  list.push_back({allLayouts()[0], 13, 6, 3});
  for (size_t i = 1; i < allLayouts().size(); ++i) {
    list.push_back({allLayouts()[i], 13, 7, 0});
    list.push_back({allLayouts()[i], 6, 9, 5});
  }
  return list;
}

class NetpbmGeometry : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    LUMBO_REQUIRE_ORACLE(
        haveTool("/usr/bin/pamflip") && haveTool("/usr/bin/pamcut") && haveTool("/usr/bin/pamcat"),
        "netpbm not installed");
  }

  Image fixture(unsigned seed = 1) {
    const Fixture& f = GetParam();
    Image image = makeRandomImage(f.width, f.height, f.layout.spp, f.layout.bps, seed);
    if (f.extraStride) {
      const unsigned natural = image.stride();
      // The padded twin is filled from another seed, then gets the natural bytes of each row
      // copied over. Its pixels equal those of the tight image, while the padding keeps what
      // makeRandomImage left there.
      Image padded = makeRandomImage(f.width, f.height, f.layout.spp, f.layout.bps, seed + 99,
                                     natural + f.extraStride);
      for (int y = 0; y < f.height; ++y)
        std::memcpy(padded.pixelData() + size_t(y) * padded.stride(),
                    image.pixelData() + size_t(y) * natural, natural);
      return padded;
    }
    return image;
  }

  // The netpbm result of `command` on `image`; the input file name is put
  // in place of "{in}", or appended.
  Samples reference(Image& image, std::string command) {
    const std::string in = dir_.file("in.pam"), out = dir_.file("out.pam");
    writePam(image, in);
    // A pipeline needs the file name in its first stage, as in "pamcut ... {in} | pamflip -cw";
    // appended at the end it would go to pamflip instead.
    const size_t slot = command.find("{in}");
    if (slot == std::string::npos)
      command += " " + in;
    else
      command.replace(slot, 4, in);
    EXPECT_TRUE(run(command + " > " + out)) << command;
    return readPnm(out);
  }

  TempDir dir_;
};

TEST_P(NetpbmGeometry, FlipsMatchPamflip) {
  Image image = fixture();
  const Samples lr = reference(image, "/usr/bin/pamflip -lr");
  const Samples tb = reference(image, "/usr/bin/pamflip -tb");
  Image flippedX = image;
  flipX(flippedX);
  EXPECT_EQ(samplesOf(flippedX), lr);
  EXPECT_TRUE(flippedX.modified);
  Image flippedY = image;
  flipY(flippedY);
  EXPECT_EQ(samplesOf(flippedY), tb);
}

TEST_P(NetpbmGeometry, RightAngleTurnsMatchPamflip) {
  Image image = fixture(2);
  const Samples unchanged = samplesOf(image);
  const struct {
    const char* command;
    std::vector<double> angles;
  } cases[] = {
      {"/usr/bin/pamflip -cw", {90, 450, -270}},
      {"/usr/bin/pamflip -r180", {180, -180}},
      {"/usr/bin/pamflip -ccw", {270, -90}},
  };
  // Holds the first pixel of the image, whatever its colour. Right-angle turns leave no corner
  // uncovered, so the value must not show in the result.
  Image::iterator white = image.begin();
  for (const auto& c : cases) {
    const Samples expected = reference(image, c.command);
    for (double angle : c.angles) {
      Image turned = image;
      rotate(turned, angle, white);
      EXPECT_EQ(samplesOf(turned), expected) << c.command << " angle " << angle;
      // Quarter-turned rows are stored at the natural stride; the flips
      // of a half turn work in place and keep it.
      if (std::fabs(std::remainder(angle, 180.0)) == 90) {
        // remainder(450, 180) is 90 and remainder(180, 180) is 0, so quarter turns alone are
        // checked. For padded fixtures this means the extra bytes are dropped.
        EXPECT_EQ(turned.stride(), turned.naturalStride());
      }
    }
  }
  for (double angle : {0.0, 360.0, 720.0, -360.0}) {
    Image turned = image;
    // Cleared first, because a whole number of full turns must leave the image unmarked, not just
    // put the same pixels back.
    turned.modified = false;
    rotate(turned, angle, white);
    EXPECT_EQ(samplesOf(turned), unchanged) << "angle " << angle;
    EXPECT_FALSE(turned.modified) << "angle " << angle;
  }
}

TEST_P(NetpbmGeometry, CropsMatchPamcut) {
  Image image = fixture(3);
  const int W = image.width, H = image.height;
  struct Rect {
    int x, y, w, h;
  };
  // All of these lie inside the image. At 13 x 7 the first is x 4, y 1, 6 wide and 3 high; at
  // width 1 the halved width would be 0, hence the fallback to 1.
  std::vector<Rect> rects = {
      {W / 3, H / 4, unsigned(W) > 2u ? W / 2 : 1, H / 2},  // interior
      {0, 0, W, 3},                                         // full width from the top
      {W - 1, 1, 1, H - 1},                                 // last column
      {0, 2, W, H - 3},                                     // full width, lower rows
  };
  // The rectangle ends at column 3 + 5 = 8, so narrower images cannot hold it.
  if (W >= 8)
    rects.push_back({3, 0, 5, H});  // the 1-bit crop at x = 3, w = 5
  for (const Rect& r : rects) {
    Image cut = image;
    crop(cut, r.x, r.y, unsigned(r.w), unsigned(r.h));
    const std::string command = "/usr/bin/pamcut -left " + std::to_string(r.x) + " -top " +
                                std::to_string(r.y) + " -width " + std::to_string(r.w) +
                                " -height " + std::to_string(r.h);
    EXPECT_EQ(samplesOf(cut), reference(image, command)) << command;
  }
}

TEST_P(NetpbmGeometry, AppendMatchesPamcat) {
  Image top = fixture(4);
  const Fixture& f = GetParam();
  // Made without extra row bytes, so a padded fixture joins rows of two different strides.
  Image bottom = makeRandomImage(f.width, 4, f.layout.spp, f.layout.bps, 5);
  Image narrow = makeRandomImage(std::max(1, f.width / 2), 3, f.layout.spp, f.layout.bps, 6);

  const std::string a = dir_.file("a.pam"), b = dir_.file("b.pam"), n = dir_.file("n.pam");
  const std::string out = dir_.file("cat.pam");
  writePam(top, a);
  writePam(bottom, b);
  writePam(narrow, n);

  Image joined = top;
  append(joined, bottom);
  ASSERT_TRUE(run("/usr/bin/pamcat -tb " + a + " " + b + " > " + out));
  EXPECT_EQ(samplesOf(joined), readPnm(out));

  // A narrower image: the rest of its rows is white.
  Image padded = top;
  // Under 13 columns the narrow image has 6, leaving 7 to fill on the right. At width 1 both have
  // one column and nothing is filled.
  append(padded, narrow);
  ASSERT_TRUE(run("/usr/bin/pamcat -tb -jleft -white " + a + " " + n + " > " + out));
  EXPECT_EQ(samplesOf(padded), readPnm(out));
}

TEST_P(NetpbmGeometry, TurnedRectangleAtRightAnglesMatchesPamcut) {
  Image image = fixture(7);
  const int W = image.width, H = image.height;
  Image::iterator background = image.begin();
  const int x = W / 4, y = H / 5, w = std::max(1, W / 2), h = std::max(1, H / 2);
  for (double angle : {0.0, 360.0, -360.0}) {
    std::unique_ptr<Image> cut(
        copyCropRotate(image, x, y, unsigned(w), unsigned(h), angle, background));
    EXPECT_EQ(samplesOf(*cut),
              reference(image, "/usr/bin/pamcut -left " + std::to_string(x) + " -top " +
                                   std::to_string(y) + " -width " + std::to_string(w) +
                                   " -height " + std::to_string(h)))
        << "angle " << angle;
    // With no turn the positions fall on whole pixels, so interpolating and nearest sampling must
    // agree.
    std::unique_ptr<Image> nearest(
        copyCropRotateNearest(image, x, y, unsigned(w), unsigned(h), angle, background));
    EXPECT_EQ(samplesOf(*nearest), samplesOf(*cut)) << "nearest, angle " << angle;
  }
  // At 90 degrees the rectangle runs up from (x, y): it is the clockwise
  // quarter turn of the plain cut that ends at row y.
  const int x90 = W / 4, y90 = H - 1, w90 = std::min(H, 4), h90 = std::max(1, W - x90 - 1);
  std::unique_ptr<Image> turned(
      copyCropRotate(image, x90, y90, unsigned(w90), unsigned(h90), 90, background));
  // At 13 x 7, x90 = 3, y90 = 6, w90 = 4 and h90 = 9. The cut takes rows 3 to 6 and columns 3 to
  // 11, and the clockwise turn makes it 4 wide and 9 high, the size asked for.
  const std::string cut = "/usr/bin/pamcut -left " + std::to_string(x90) + " -top " +
                          std::to_string(y90 - w90 + 1) + " -width " + std::to_string(h90) +
                          " -height " + std::to_string(w90) + " {in}";
  EXPECT_EQ(samplesOf(*turned), reference(image, cut + " | /usr/bin/pamflip -cw"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, NetpbmGeometry, ::testing::ValuesIn(fixtures()), fixtureName);

// Exif orientations 1 to 8 against ImageMagick's -orient/-auto-orient.
TEST(ExifRotate, MatchesImageMagickAutoOrient) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/convert"), "ImageMagick not installed");
  // In the order of the Exif values, so orientation 1 is names[0]. The last four swap width and
  // height.
  const char* names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                         "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  TempDir dir;
  for (const Layout& layout : allLayouts()) {
    Image image = makeRandomImage(11, 6, layout.spp, layout.bps, 21);
    const std::string in = dir.file("in.pam"), out = dir.file("out.pam");
    writePam(image, in);
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
      // -orient sets the orientation without moving pixels; -auto-orient then turns the pixels by
      // it.
      ASSERT_TRUE(run(std::string("/usr/bin/convert ") + in + " -orient " + names[orientation - 1] +
                      " -auto-orient " + out));
      Image upright = image;
      exifRotate(upright, orientation);
      EXPECT_EQ(samplesOf(upright), readPnm(out)) << layout.name << " orientation " << orientation;
    }
  }
}

TEST(ExifRotate, UnknownOrientationChangesNothing) {
  Image image = makeRandomImage(3, 2, 1, 8, 1);
  const Samples before = samplesOf(image);
  image.modified = false;
  ::testing::internal::CaptureStderr();
  // 9 is one past the last Exif value: it must be reported in exactly these words, with pixels and
  // flag left alone.
  exifRotate(image, 9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown exif orientation: 9\n");
  EXPECT_EQ(samplesOf(image), before);
  EXPECT_FALSE(image.modified);
}

}  // namespace

}  // namespace lumbo
