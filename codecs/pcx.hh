// PC Paintbrush files: one plane of 1 or 8 bits (with the 256-colour
// palette at the end, or the header's 16 colours), three or four planes of
// 8 bits (RGB, RGBA), and three or four planes of 1 bit (8 and 16 colours).
// Writes 1- and 8-bit images run-length encoded, one plane per sample.
#pragma once

#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class PCXCodec : public ImageCodec {
 public:
  std::string codecID() override { return "PCX"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

}  // namespace lumbo::codecs
