// Fuzz entry for the image readers: the codec named by FUZZ_CODEC reads the
// input and, when it accepts it, the pixels are decoded (the JPEG reader
// decodes lazily) and must be there. An image that keeps its coded data (a
// JPEG's) is also written from that data, as the PDF writer embeds it, and
// turned a quarter, on its data or its pixels. Built as a libFuzzer target with clang, and as a
// replay driver over the seed corpus with any compiler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "codecs/Codecs.hh"
#include "image/Image.hh"
#include "image/Rotate.hh"

#ifndef FUZZ_CODEC
#error "FUZZ_CODEC names the codec under test"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  using namespace lumbo::codecs;
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  Image image;
  if (readFromStream(stream, image, FUZZ_CODEC) > 0) {
    if (image.attachedCodec()) {
      Image turned;
      std::istringstream again(stream.str());
      if (readFromStream(again, turned, FUZZ_CODEC) > 0) {
        std::ostringstream written;
        writeToStream(written, turned, "jpeg", "jpg", 75, "");
        rotate(turned, 90, Image::iterator());
        if (!turned.pixelData())
          std::abort();
      }
    }
    const uint8_t* pixels = image.pixelData();
    // A read that succeeds delivers its pixels.
    if (!pixels)
      std::abort();
    volatile uint8_t sink = 0;
    if (image.height > 0)
      sink = pixels[size_t(image.stride()) * image.height - 1];
    (void)sink;
  }
  return 0;
}
