// PostScript and encapsulated PostScript writers: one image as a level-2
// image dictionary with its samples in ASCII85, ASCIIHex or JPEG form.
// Neither format is read.
#pragma once

#include "image/Image.hh"
#include <iosfwd>
#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class PSCodec : public ImageCodec {
 public:
  std::string codecID() override { return "PS"; }
  int readImage(std::istream&, Image&, const std::string&) override { return 0; }
  // False when the image cannot be written or the stream failed.
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

class EPSCodec : public ImageCodec {
 public:
  std::string codecID() override { return "EPS"; }
  int readImage(std::istream&, Image&, const std::string&) override { return 0; }
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

// The image dictionary and samples, drawn from the origin with one pixel
// `scaleX` by `scaleY` points. `compress` holds option words (any case):
// "encodeascii85" (the default), "encodehex" or "encodejpeg", and
// "recompress" for the JPEG writer; other words are reported under the name
// `writer` ("PSCodec", "EPSCodec"). False when the image has no storable
// layout or pixels.
bool writePostScriptImage(std::ostream& stream, Image& image, int quality,
                          const std::string& compress, double scaleX, double scaleY,
                          const char* writer);

// The page size of a PostScript image in points: pixels * 72 / resolution,
// 72 standing in for a resolution of 0. False for a negative resolution.
struct PostScriptPageSize {
  double width = 0, height = 0;             // exact
  long long widthCeil = 0, heightCeil = 0;  // whole points covering them
};
bool postScriptPageSize(const Image& image, PostScriptPageSize& size);

}  // namespace lumbo::codecs
