// libFuzzer target: the TIFF reader on arbitrary bytes, first and second
// page. A read that succeeds delivers its pixels, also a page kept coded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    if (codec.readImageAt(in, image, "", index) > 0 && !image.pixelData())
      std::abort();
  }
  return 0;
}
