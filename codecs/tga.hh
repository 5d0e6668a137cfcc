// Truevision TGA files: colour-mapped, true-colour (16, 24 and 32 bits) and
// gray images, uncompressed or run-length encoded, rows stored from the
// bottom or from the top. Writes gray, RGB and RGBA images of 8-bit
// samples uncompressed, rows from the top.
#pragma once

#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class TGACodec : public ImageCodec {
 public:
  std::string codecID() override { return "TARGA"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

}  // namespace lumbo::codecs
