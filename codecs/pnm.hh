// Portable bitmap, graymap and pixmap files (P1 to P6), and headerless raw
// sample rows.
#pragma once

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class PNMCodec : public ImageCodec {
 public:
  std::string codecID() override { return "PNM"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  // compress "ascii" or "plain" writes the ASCII forms (P1, P2, P3).
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

// Raw samples: the image's rows in its own layout, no header. Width, samples
// per pixel and bits per sample must be set before reading; a height of 0
// reads rows until the data ends.
class RAWCodec : public ImageCodec {
 public:
  std::string codecID() override { return "RAW data"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

}  // namespace lumbo::codecs
