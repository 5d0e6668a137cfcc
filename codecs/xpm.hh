// X PixMap files (the C-source image format). Reads colour tables of "c"
// colours given as '#' and 1 to 4 hexadecimal digits per component (other
// values read as black) with any number of characters per pixel; writes
// gray images with a gray colour table.
#pragma once

#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class XPMCodec : public ImageCodec {
 public:
  std::string codecID() override { return "XPM"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

}  // namespace lumbo::codecs
