// Windows and OS/2 bitmap files. Reads the info headers from the 12-byte
// core header to the 124-byte one, palettes of 1 to 8 bits, RLE8 and RLE4,
// bit-field masks and both row orders; writes uncompressed bottom-up files
// with a 40-byte header (56 bytes, with room for masks, for RGBA).
#pragma once

#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class BMPCodec : public ImageCodec {
 public:
  std::string codecID() override { return "BMP"; }
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override;
};

}  // namespace lumbo::codecs
