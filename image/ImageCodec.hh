// The codec interface as the image core sees it: one instance may be
// attached to an Image, keeping the encoded form of its pixels, so that the
// first pixel access decodes lazily and geometric operations can be done
// losslessly on the encoded data while the image is unmodified.
#pragma once

#include <iosfwd>
#include <string>

namespace lumbo {

class Image;

class ImageCodec {
 public:
  virtual ~ImageCodec() {}

  // --- Operations the image core offers to an attached instance ---------
  // Each is called only while the image is unmodified and this instance is
  // attached. Returning true means the work is complete; the image must
  // then be consistent (geometry set; pixel buffer dropped when the codec
  // replaced its kept data, the image counting as unmodified through
  // Image::markUnmodified). False means nothing was done.

  // Give the image a pixel buffer matching its geometry (Image::resize or
  // Image::adoptPixelData). Called by Image::pixelData when no buffer is
  // loaded. The default leaves the image without pixels.
  virtual void decodePixels(Image& image) {}

  virtual bool convertToGray(Image& image) { return false; }
  virtual bool flipX(Image& image) { return false; }
  virtual bool flipY(Image& image) { return false; }
  // angle in degrees, clockwise, already folded into (0, 360)
  virtual bool rotate(Image& image, double angle) { return false; }
  // rectangle already clamped to the image and smaller than it
  virtual bool crop(Image& image, int x, int y, unsigned w, unsigned h) { return false; }
  // fixed: sx and sy are the target width and height instead of factors
  virtual bool scale(Image& image, double sx, double sy, bool fixed) { return false; }

  // --- Codec registry interface (name, read, write, ...) ----------------
  // Added by the codecs library in codecs/; the image core uses only the
  // operations above. The registry itself (codecs/Codecs.hh) lives in the
  // codecs library, so the image core never depends on the codecs.

  // The codec's identifier ("PNG", "JPEG", "TIF", ...).
  virtual std::string codecID() { return std::string(); }
  // Reads one image; above 0 = read. A reader is also a probe: it must
  // refuse cheaply (0) when the data is not its format, and may leave the
  // stream anywhere.
  virtual int readImage(std::istream& stream, Image& image, const std::string& decompress) {
    return 0;
  }
  // Image `index` of a multi-image file; single-image codecs have only 0.
  virtual int readImageAt(std::istream& stream, Image& image, const std::string& decompress,
                          int index) {
    return index == 0 ? readImage(stream, image, decompress) : 0;
  }
  virtual bool writeImage(std::ostream& stream, Image& image, int quality,
                          const std::string& compress) {
    return false;
  }
  // A new writer instance (owned by the caller) that puts several images
  // into one stream, or null when the format holds one image per stream.
  virtual ImageCodec* beginMultiWrite(std::ostream& stream, const std::string& compress) {
    return nullptr;
  }
  // On a writer instance from beginMultiWrite: appends one image.
  virtual bool writeMultiImage(Image& image, int quality, const std::string& compress) {
    return false;
  }
};

}  // namespace lumbo
