// PNG files, on zlib. Reads every colour type and depth, Adam7 interlacing
// and packed palettes; writes gray 1 to 16 bits, RGB 8/16 and RGBA 8.
#pragma once

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class PNG2Codec : public ImageCodec {
 public:
  std::string codecID() override { return "PNG"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  // quality 0..100 picks the zlib level, 9 - quality / 11.1 (0 -> 9, 100 -> 0).
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

}  // namespace lumbo::codecs
