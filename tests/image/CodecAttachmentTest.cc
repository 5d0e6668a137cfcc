// Lazy decoding through an attached codec and the attachment/flag rules.
#include <gtest/gtest.h>

#include <cstring>

#include "image/Crop.hh"
#include "image/Image.hh"
#include "image/ImageCodec.hh"

namespace lumbo {

namespace {

// Keeps "encoded" data as a fill byte; decodes it into a gray8 buffer.
class FakeCodec : public ImageCodec {
 public:
  FakeCodec(int* decodes, int* deletions, uint8_t fill = 42)
      : decodes_(decodes), deletions_(deletions), fill_(fill) {}
  ~FakeCodec() override { ++*deletions_; }

  void decodePixels(Image& image) override {
    ++*decodes_;
    image.resize(image.width, image.height);
    std::memset(image.pixelData(), fill_, size_t(image.stride()) * image.height);
  }

  // A lossless mirror on the kept data: drops the pixels and leaves the
  // image unmodified, as a codec that replaced its kept data does.
  bool flipX(Image& image) override {
    fill_ = uint8_t(fill_ + 1);
    image.adoptPixelData(nullptr);
    image.markUnmodified();
    return true;
  }

 private:
  int* decodes_;
  int* deletions_;
  uint8_t fill_;
};

// A codec that produces nothing: the base implementation.
class EmptyCodec : public ImageCodec {};

// Keeps a picture of its own size, as the Group 4 page does: its decoding
// sets that size, whatever the image says.
class SizedCodec : public ImageCodec {
 public:
  SizedCodec(int width, int height, int* deletions)
      : width_(width), height_(height), deletions_(deletions) {}
  ~SizedCodec() override { ++*deletions_; }
  void decodePixels(Image& image) override {
    image.spp = 1;
    image.bps = 8;
    std::memset(image.resizeForOverwrite(width_, height_), 0x33, size_t(width_) * height_);
  }

 private:
  int width_, height_;
  int* deletions_;
};

// Crops the way the JPEG codec does off its block grid: marks the image
// modified and finishes the crop on the pixels, inside its own operation.
class SelfDetachingCodec : public FakeCodec {
 public:
  using FakeCodec::FakeCodec;
  bool crop(Image& image, int x, int y, unsigned w, unsigned h) override {
    image.pixelData();
    image.markModified();
    lumbo::crop(image, x, y, w, h);
    cropped = true;  // a member written after the image let the codec go
    return cropped;
  }
  bool cropped = false;
};

Image lazyGray(int w, int h) {
  Image im;
  im.width = w;
  im.height = h;
  im.spp = 1;
  im.bps = 8;
  return im;
}

}  // namespace

TEST(ImageCodecAttachment, DecodesLazilyOnce) {
  int decodes = 0, deletions = 0;
  {
    Image im = lazyGray(4, 3);
    im.attachCodec(new FakeCodec(&decodes, &deletions));
    EXPECT_FALSE(im.modified);
    EXPECT_FALSE(im.hasPixelData());
    EXPECT_EQ(decodes, 0);

    uint8_t* first = im.pixelData();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(decodes, 1);
    EXPECT_FALSE(im.modified) << "decoding clears the flag resize set";
    EXPECT_EQ(first[11], 42);

    EXPECT_EQ(im.pixelData(), first);
    EXPECT_EQ(im.pixelDataEnd(), first + 12);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1) << "the image deletes its codec";
}

// The test operations make before they look at pixels decodes pending
// pixels, and refuses images without pixels of a known type.
TEST(ImageCodecAttachment, LoadPixelsDecodesPendingPixels) {
  int decodes = 0, deletions = 0;
  Image pending = lazyGray(4, 3);
  pending.attachCodec(new FakeCodec(&decodes, &deletions));
  EXPECT_TRUE(loadPixels(pending));
  EXPECT_EQ(decodes, 1);
  EXPECT_TRUE(pending.hasPixelData());
  EXPECT_FALSE(pending.modified);

  Image nothing = lazyGray(4, 3);
  nothing.attachCodec(new EmptyCodec);
  EXPECT_FALSE(loadPixels(nothing)) << "a codec that decodes nothing";
  Image empty;
  EXPECT_FALSE(loadPixels(empty));
  Image odd = lazyGray(4, 3);
  odd.spp = 2;
  odd.resize(4, 3);
  EXPECT_FALSE(loadPixels(odd)) << "2 samples of 8 bits are no pixel type";
}

TEST(ImageCodecAttachment, IteratorConstructionDecodes) {
  int decodes = 0, deletions = 0;
  Image im = lazyGray(2, 2);
  im.attachCodec(new FakeCodec(&decodes, &deletions, 7));
  Image::iterator it = im.begin();
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ((*it).L, 7);
}

TEST(ImageCodecAttachment, BaseCodecProducesNoPixels) {
  Image im = lazyGray(4, 3);
  im.attachCodec(new EmptyCodec);
  EXPECT_EQ(im.pixelData(), nullptr);
  EXPECT_EQ(im.pixelDataEnd(), nullptr);
  EXPECT_FALSE(im.modified);
  EXPECT_TRUE(im.begin() == im.end());
  ImageCodec& base = *im.attachedCodec();
  EXPECT_FALSE(base.flipX(im));
  EXPECT_FALSE(base.flipY(im));
  EXPECT_FALSE(base.rotate(im, 90));
  EXPECT_FALSE(base.crop(im, 0, 0, 1, 1));
  EXPECT_FALSE(base.scale(im, 0.5, 0.5, false));
  EXPECT_FALSE(base.convertToGray(im));
}

TEST(ImageCodecAttachment, AttachRules) {
  int decodes = 0, deletions = 0;
  Image im = lazyGray(2, 2);
  FakeCodec* first = new FakeCodec(&decodes, &deletions);

  // A new non-null codec clears both flags.
  im.modified = im.metaModified = true;
  im.attachCodec(first);
  EXPECT_FALSE(im.modified);
  EXPECT_FALSE(im.metaModified);
  EXPECT_EQ(im.attachedCodec(), first);

  // The same codec again: nothing happens, flags included.
  im.modified = im.metaModified = true;
  im.attachCodec(first);
  EXPECT_TRUE(im.modified);
  EXPECT_TRUE(im.metaModified);
  EXPECT_EQ(deletions, 0);

  // Another codec: the old one is deleted, flags cleared.
  FakeCodec* second = new FakeCodec(&decodes, &deletions);
  im.attachCodec(second);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(im.attachedCodec(), second);
  EXPECT_FALSE(im.modified);
  EXPECT_FALSE(im.metaModified);

  // Null: deleted, flags kept.
  im.modified = true;
  im.metaModified = true;
  im.attachCodec(nullptr);
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(im.attachedCodec(), nullptr);
  EXPECT_TRUE(im.modified);
  EXPECT_TRUE(im.metaModified);
}

TEST(ImageCodecAttachment, CopyHasNoCodecAndDecodedPixels) {
  int decodes = 0, deletions = 0;
  Image src = lazyGray(3, 2);
  src.setResolution(150, 150);
  src.attachCodec(new FakeCodec(&decodes, &deletions, 5));

  Image copy(src);
  EXPECT_EQ(decodes, 1) << "the copy decodes the source on the way";
  EXPECT_EQ(copy.attachedCodec(), nullptr);
  EXPECT_TRUE(copy.modified);
  EXPECT_FALSE(copy.metaModified);
  EXPECT_EQ(copy.width, 3);
  EXPECT_EQ(copy.xres, 150);
  EXPECT_EQ(copy.pixelData()[5], 5);
  EXPECT_FALSE(src.modified);
  EXPECT_NE(src.attachedCodec(), nullptr);

  Image assigned;
  assigned = src;
  EXPECT_EQ(assigned.attachedCodec(), nullptr);
  EXPECT_EQ(decodes, 1);
}

TEST(ImageCodecAttachment, TakeOverFromCodecImageDecodesSourceAgain) {
  int decodes = 0, deletions = 0;
  Image src = lazyGray(3, 2);
  src.attachCodec(new FakeCodec(&decodes, &deletions, 9));

  Image dst;
  dst.takeOver(src);
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(dst.pixelData()[0], 9);
  EXPECT_EQ(dst.attachedCodec(), nullptr);
  EXPECT_NE(src.attachedCodec(), nullptr);
  EXPECT_FALSE(src.hasPixelData());
  EXPECT_TRUE(src.modified);
  EXPECT_EQ(src.width, 3);

  EXPECT_NE(src.pixelData(), nullptr);
  EXPECT_EQ(decodes, 2);
  EXPECT_FALSE(src.modified);
}

TEST(ImageCodecAttachment, LosslessOperationLeavesImageUnmodified) {
  int decodes = 0, deletions = 0;
  Image im = lazyGray(2, 2);
  im.attachCodec(new FakeCodec(&decodes, &deletions, 1));
  im.pixelData();
  im.setResolution(200, 200);
  ASSERT_TRUE(im.metaModified);

  ASSERT_TRUE(im.attachedCodec()->flipX(im));
  EXPECT_FALSE(im.hasPixelData());
  EXPECT_FALSE(im.modified) << "further lossless operations still apply";
  EXPECT_FALSE(im.metaModified);
  EXPECT_EQ(im.pixelData()[0], 2) << "next access decodes the replaced data";
  EXPECT_EQ(decodes, 2);
  EXPECT_FALSE(im.modified);
}

// The codec's data goes with the pixels it describes: once the image is
// changed, nothing decodes, writes or transforms that data for it again.
TEST(ImageCodecAttachment, ChangesDetachTheCodec) {
  int decodes = 0, deletions = 0;
  const struct {
    const char* name;
    void (*change)(Image&);
  } cases[] = {
      {"resize to nothing", [](Image& i) { i.resize(0, 0); }},
      {"resize", [](Image& i) { i.resize(5, 1); }},
      {"markModified", [](Image& i) { i.markModified(); }},
      {"new pixels", [](Image& i) { i.adoptPixelData(allocatePixelBuffer(6)); }},
      {"crop to nothing", [](Image& i) { crop(i, 0, 0, 0, 0); }},
      {"crop", [](Image& i) { crop(i, 1, 0, 2, 1); }},
  };
  for (const auto& c : cases) {
    {
      Image im = lazyGray(3, 2);
      im.attachCodec(new FakeCodec(&decodes, &deletions, 9));
      c.change(im);
      EXPECT_EQ(im.attachedCodec(), nullptr) << c.name;
      EXPECT_TRUE(im.modified) << c.name;
    }
    EXPECT_EQ(deletions, 1) << c.name << ": deleted with the image";
    deletions = 0;
  }
}

// An image emptied or cropped to nothing has no pixels: its old picture
// never comes back at the next access, whatever size the codec keeps.
TEST(ImageCodecAttachment, EmptiedImageStaysEmpty) {
  int deletions = 0;
  for (bool byCrop : {false, true}) {
    Image im = lazyGray(23, 13);
    im.spp = 1;
    im.attachCodec(new SizedCodec(23, 13, &deletions));
    if (byCrop)
      crop(im, 0, 0, 0, 0);
    else
      im.resize(0, 0);
    EXPECT_EQ(im.pixelData(), nullptr);
    EXPECT_EQ(im.width, 0);
    EXPECT_EQ(im.height, 0);
  }
}

// A crop that only lowers the height decodes pending pixels first, so the
// rows kept are the picture's.
TEST(ImageCodecAttachment, HeightCropKeepsDecodedRows) {
  int deletions = 0;
  Image im = lazyGray(23, 13);
  im.attachCodec(new SizedCodec(23, 13, &deletions));
  crop(im, 0, 0, 23, 5);
  EXPECT_EQ(im.attachedCodec(), nullptr);
  ASSERT_NE(im.pixelData(), nullptr);
  EXPECT_EQ(im.height, 5);
  EXPECT_EQ(im.pixelData()[23 * 5 - 1], 0x33);
}

// append sizes the image by the rows it copies: those the other image has
// once converted (and so decoded), none for an emptied one.
TEST(ImageCodecAttachment, AppendAddsTheRowsItCopies) {
  int deletions = 0;
  Image base = lazyGray(23, 2);
  base.resize(23, 2);
  Image emptied = lazyGray(23, 13);
  emptied.attachCodec(new SizedCodec(23, 13, &deletions));
  emptied.resize(0, 0);
  append(base, emptied);
  EXPECT_EQ(base.height, 2);

  Image pending = lazyGray(23, 13);
  pending.attachCodec(new SizedCodec(23, 13, &deletions));
  append(base, pending);
  EXPECT_EQ(base.height, 15);
  EXPECT_EQ(base.pixelData()[23 * 15 - 1], 0x33);
}

// A decoding that would give another size than the image has is refused:
// the image keeps its size, without pixels, and the codec goes.
TEST(ImageCodecAttachment, DecodingOfAnotherSizeIsRefused) {
  int deletions = 0;
  Image im = lazyGray(4, 4);
  im.attachCodec(new SizedCodec(23, 13, &deletions));
  testing::internal::CaptureStderr();
  EXPECT_EQ(im.pixelData(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no longer matches"), std::string::npos);
  EXPECT_EQ(im.width, 4);
  EXPECT_EQ(im.height, 4);
  EXPECT_EQ(im.attachedCodec(), nullptr);
}

// A codec may let the image go while one of its own operations runs (the
// sanitizer build sees any use of it after deletion).
TEST(ImageCodecAttachment, CodecDetachedDuringItsOperation) {
  int decodes = 0, deletions = 0;
  {
    Image im = lazyGray(4, 3);
    auto* codec = new SelfDetachingCodec(&decodes, &deletions, 4);
    im.attachCodec(codec);
    crop(im, 1, 1, 2, 2);
    EXPECT_EQ(im.attachedCodec(), nullptr);
    EXPECT_EQ(im.width, 2);
    EXPECT_EQ(im.height, 2);
    EXPECT_EQ(im.pixelData()[3], 4);
    EXPECT_EQ(deletions, 0) << "kept until the image goes";
  }
  EXPECT_EQ(deletions, 1);
}

}  // namespace lumbo
