#include "codecs/Embedding.hh"

#include <cstring>
#include <ostream>
#include <streambuf>

#include "codecs/Codecs.hh"
#include "codecs/JpegSegments.hh"
#include "codecs/tiff.hh"
#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

// Appends what is written to a string: an unchanged JPEG's data arrives in
// one write and is copied once, into a string of its exact size.
class StringSink : public std::streambuf {
 public:
  explicit StringSink(std::string& target) : target_(target) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      target_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    target_.append(s, size_t(n));
    return n;
  }

 private:
  std::string& target_;
};

}  // namespace

Image* prepareForEmbedding(Image& image, Image& scratch, bool reduceTo8Bits) {
  if (!isPixelType(image) || image.width <= 0 || image.height <= 0)
    return nullptr;
  const bool flatten = image.spp == 4;
  const bool reduce = reduceTo8Bits && image.bps == 16;
  // Used as it is, the pixels are not touched: an image that an attached
  // codec has not decoded yet may be written from its encoded data.
  if (!flatten && !reduce && image.stride() == image.naturalStride())
    return image.hasPixelData() || image.attachedCodec() ? &image : nullptr;
  const uint8_t* pixels = image.pixelData();
  if (!pixels)
    return nullptr;

  scratch.adoptPixelData(nullptr);
  scratch.width = image.width;
  scratch.height = image.height;
  scratch.spp = flatten ? 3 : image.spp;
  scratch.bps = reduce ? 8 : image.bps;
  scratch.xres = image.xres;
  scratch.yres = image.yres;
  scratch.resize(image.width, image.height);
  uint8_t* out = scratch.pixelData();
  const unsigned inStride = image.stride();
  const unsigned outRow = scratch.stride();
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* in = pixels + size_t(y) * inStride;
    uint8_t* dst = out + size_t(y) * outRow;
    if (flatten) {
      // Composite onto white: c * a + 255 * (1 - a), rounded.
      for (int x = 0; x < image.width; ++x, in += 4, dst += 3) {
        const unsigned a = in[3];
        for (int c = 0; c < 3; ++c)
          dst[c] = static_cast<uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
      }
    } else if (reduce) {
      const size_t samples = size_t(image.width) * image.spp;
      for (size_t s = 0; s < samples; ++s) {
        uint16_t v;
        std::memcpy(&v, in + 2 * s, 2);
        dst[s] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      std::memcpy(dst, in, outRow);
    }
  }
  return &scratch;
}

const char* EmbeddedJPEG::colorSpace() const {
  return components == 1 ? "DeviceGray" : components == 4 ? "DeviceCMYK" : "DeviceRGB";
}

bool readJPEGLayout(const std::string& d, EmbeddedJPEG& layout) {
  bool frame = false, adobe = false;
  JpegSegmentWalker walker(d);
  JpegSegment segment;
  // The frame header, and an Adobe marker anywhere before the first scan
  // (where the decoder takes it from too).
  while (walker.next(segment) && !segment.truncated) {
    if (segment.marker == jpegmarker::EOI || segment.marker == jpegmarker::SOS)
      break;
    if (segment.marker == jpegmarker::APP14 && segment.length >= 5 &&
        d.compare(segment.body, 5, "Adobe") == 0)
      adobe = true;
    if (isFrameMarker(segment.marker) && !frame) {
      if (segment.length < 6)
        return false;
      const size_t body = segment.body;
      layout.height = static_cast<int>(loadBE16(&d[body + 1]));
      layout.width = static_cast<int>(loadBE16(&d[body + 3]));
      layout.components = uint8_t(d[body + 5]);
      frame = true;
    }
  }
  if (!frame)
    return false;  // image end or scan before a frame
  layout.invertedCMYK = adobe && layout.components == 4;
  return (layout.components == 1 || layout.components == 3 || layout.components == 4) &&
         layout.width > 0 && layout.height > 0;
}

bool encodeEmbeddedJPEG(Image& image, int quality, const std::string& options, EmbeddedJPEG& out) {
  out.data.clear();
  StringSink sink(out.data);
  std::ostream buffer(&sink);
  if (!writeToStream(buffer, image, "jpeg", "jpg", quality, options))
    return false;
  return readJPEGLayout(out.data, out);
}

bool keptGroup4(const Image& image, KeptGroup4& out) {
  const auto* page = dynamic_cast<const TIFFGroup4Page*>(image.attachedCodec());
  if (!page || image.modified || image.spp != 1 || image.bps != 1 ||
      image.width != page->kept.width || image.height != page->kept.height ||
      !page->decodesStrictly())
    return false;
  out = page->kept;
  return true;
}

}  // namespace lumbo::codecs
