// Camera raw files (DNG, NEF, CR2, ...) decoded through LibRaw, which runs in
// a child process: a file that crashes it or keeps it busy fails its read.
// Reading only: the result is 16-bit RGB, gamma-encoded with gamma 1/2.2 and
// turned upright by the file's orientation.
#pragma once

#include <cstdint>
#include <string>

#include "image/ImageCodec.hh"

namespace lumbo::codecs {

class DCRAWCodec : public ImageCodec {
 public:
  std::string codecID() override { return "DCRAW"; }
  // `decompress` "thumb" reads the embedded preview instead of the raw data
  // (the raw data when the file has none or the preview cannot be read).
  int readImage(std::istream& stream, Image& image, const std::string& decompress) override;
  bool writeImage(std::ostream& stream, Image& image, int quality,
                  const std::string& compress) override {
    return false;
  }
};

// Whether the raw decoder takes the stream for a camera's raw file, from
// its identification alone (nothing is decoded); a decoder that crashes on
// the file does not. The stream is left at 0.
bool identifiesAsCameraRaw(std::istream& stream);

// The 16-bit output curve: t[v] = int(65535 * (v / 65535)^(1/2.2)), no
// linear segment. Exposed for tests.
uint16_t rawGamma(uint16_t linear);

// LibRaw's orientation code as the Exif orientation that exifRotate takes.
unsigned exifOrientationFromFlip(int flip);

// The processor time, in seconds, that developing a picture of `rawPixels`
// sensor pixels (as the file's header claims them) may take.
unsigned developProcessorSeconds(int64_t rawPixels);

}  // namespace lumbo::codecs
