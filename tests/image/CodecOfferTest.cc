// Lossless first: crop, flips, rotations and scaling are offered to the
// attached codec once while the image is unmodified, with the arguments
// they will be done with, and never after a modification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/Crop.hh"
#include "image/ImageCodec.hh"
#include "image/Flip.hh"
#include "image/Rotate.hh"
#include "image/Scale.hh"
#include "image/ScaleFast.hh"
#include "tests/image/GeometryTestSupport.hh"

namespace lumbo {

using namespace geometry_test;

namespace {

// Records every offer; accepts them when told to, the way a codec that
// transforms its kept data would: new geometry, no pixels, unmodified.
class FakeCodec : public ImageCodec {
 public:
  explicit FakeCodec(std::vector<std::string>* log, bool accept) : log_(log), accept_(accept) {}

  void decodePixels(Image& image) override {
    log_->push_back("decode");
    image.resize(image.width, image.height);
    std::memset(image.pixelData(), 0x5A, size_t(image.stride()) * image.height);
  }
  bool flipX(Image& image) override { return offer(image, "flipX"); }
  bool flipY(Image& image) override { return offer(image, "flipY"); }
  bool rotate(Image& image, double angle) override {
    return offer(image, "rotate " + number(angle));
  }
  bool crop(Image& image, int x, int y, unsigned w, unsigned h) override {
    const bool taken = offer(image, "crop " + std::to_string(x) + " " + std::to_string(y) + " " +
                                        std::to_string(w) + " " + std::to_string(h));
    if (taken) {
      image.width = int(w);
      image.height = int(h);
    }
    return taken;
  }
  bool scale(Image& image, double sx, double sy, bool fixed) override {
    return offer(image, "scale " + number(sx) + " " + number(sy) + (fixed ? " fixed" : ""));
  }

 private:
  static std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  bool offer(Image& image, const std::string& what) {
    log_->push_back(what);
    if (accept_) {
      image.adoptPixelData(nullptr);
      image.markUnmodified();
    }
    return accept_;
  }
  std::vector<std::string>* log_;
  bool accept_;
};

// An 8 x 6 rgb8 image as a reader leaves it: geometry and codec, no pixels.
Image codecBacked(std::vector<std::string>& log, bool accept) {
  Image image;
  image.spp = 3;
  image.bps = 8;
  image.width = 8;
  image.height = 6;
  image.attachCodec(new FakeCodec(&log, accept));
  return image;
}

using Log = std::vector<std::string>;

// A white rgb8 colour value.
Image::iterator whiteColour() {
  static Image pixel = [] {
    Image p;
    p.spp = 3;
    p.bps = 8;
    p.resize(1, 1);
    return p;
  }();
  Image::iterator colour = pixel.begin();
  colour.setRGB(1, 1, 1);
  return colour;
}

TEST(CodecOffer, EachOperationIsOfferedOnceThenDoneOnPixels) {
  const Image::iterator background = whiteColour();
  const struct {
    const char* name;
    void (*operation)(Image&, const Image::iterator&);
    Log expected;
  } cases[] = {
      {"flipX", [](Image& i, const Image::iterator&) { flipX(i); }, {"flipX", "decode"}},
      {"flipY", [](Image& i, const Image::iterator&) { flipY(i); }, {"flipY", "decode"}},
      {"crop",
       [](Image& i, const Image::iterator&) { crop(i, -2, 1, 5, 9); },
       {"crop 0 1 3 5", "decode"}},
      {"rotate 37",
       [](Image& i, const Image::iterator& b) { rotate(i, 37, b); },
       {"rotate 37", "decode"}},
      {"rotate -90",
       [](Image& i, const Image::iterator& b) { rotate(i, -90, b); },
       {"rotate 270", "decode"}},
      {"rotate 450",
       [](Image& i, const Image::iterator& b) { rotate(i, 450, b); },
       {"rotate 90", "decode"}},
      // The half turn is offered whole, then as its two flips; the second
      // flip comes after the first one modified the pixels.
      {"rotate 180",
       [](Image& i, const Image::iterator& b) { rotate(i, 180, b); },
       {"rotate 180", "flipX", "decode"}},
      {"scale",
       [](Image& i, const Image::iterator&) { scale(i, 0.5, 0.25); },
       {"scale 0.5 0.25", "decode"}},
      {"scale fixed",
       [](Image& i, const Image::iterator&) { scale(i, 3, 4, true); },
       {"scale 3 4 fixed", "decode"}},
      {"scaleFast",
       [](Image& i, const Image::iterator&) { scaleFast(i, 0.5, 0.5); },
       {"scale 0.5 0.5", "decode"}},
  };
  for (const auto& c : cases) {
    Log log;
    Image image = codecBacked(log, false);
    c.operation(image, background);
    EXPECT_EQ(log, c.expected) << c.name;
    EXPECT_TRUE(image.modified) << c.name;
    // Modified now: the same operation goes straight to the pixels.
    log.clear();
    c.operation(image, background);
    EXPECT_TRUE(log.empty()) << c.name << ": offered after a modification";
  }
}

TEST(CodecOffer, NothingIsOfferedForRequestsThatChangeNothing) {
  Log log;
  Image image = codecBacked(log, true);
  const Image::iterator background = whiteColour();
  rotate(image, 0, background);
  rotate(image, -360, background);
  crop(image, 0, 0, 8, 6);
  crop(image, -1, -1, 100, 100);
  scale(image, 1, 1, false);
  EXPECT_TRUE(log.empty());
}

TEST(CodecOffer, InvalidRequestsNeverReachTheCodec) {
  Log log;
  Image image = codecBacked(log, true);
  const Image::iterator background = whiteColour();
  ::testing::internal::CaptureStderr();
  scale(image, -1, 0.5);
  scale(image, NAN, 0.5);
  scale(image, 0, 0);
  scaleFast(image, NAN, NAN);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 4) << warnings;
  // A NaN angle would reach an integer conversion in a codec: it is
  // filled on the pixels instead.
  rotate(image, NAN, background);
  EXPECT_EQ(log, Log{"decode"});
}

TEST(CodecOffer, AcceptedWorkLeavesTheImageToTheCodec) {
  Log log;
  Image image = codecBacked(log, true);
  const Image::iterator background = whiteColour();
  crop(image, 1, 2, 4, 3);
  flipX(image);
  rotate(image, 90, background);
  scale(image, 0.5, 0.5);
  EXPECT_EQ(log, (Log{"crop 1 2 4 3", "flipX", "rotate 90", "scale 0.5 0.5"}));
  EXPECT_FALSE(image.modified);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 3);
}

TEST(CodecOffer, ExifOrientationReachesTheCodecTransforms) {
  const struct {
    unsigned orientation;
    Log expected;
  } cases[] = {
      {2, {"decode", "flipX"}},      {3, {"decode", "rotate 180"}},
      {4, {"decode", "flipY"}},      {5, {"decode", "flipX", "rotate 270"}},
      {6, {"decode", "rotate 90"}},  {7, {"decode", "flipX", "rotate 90"}},
      {8, {"decode", "rotate 270"}},
  };
  for (const auto& c : cases) {
    Log log;
    Image image = codecBacked(log, true);
    exifRotate(image, c.orientation);
    EXPECT_EQ(log, c.expected) << "orientation " << c.orientation;
  }
}

}  // namespace

}  // namespace lumbo
