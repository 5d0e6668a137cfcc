// libFuzzer target: the TIFF reader on arbitrary bytes, first and second page.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "codecs/tiff.hh"
#include "image/Image.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  using namespace lumbo::codecs;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TIFF2Codec codec;
  for (int index = 0; index < 2; ++index) {
    std::istringstream in(bytes);
    Image image;
    // A page kept coded decodes on first pixel access.
    if (codec.readImageAt(in, image, "", index) > 0)
      image.pixelData();
  }
  return 0;
}
