// Fuzz target: ICC profile application. The first byte picks the image
// layout (padded rows for some), the rest is the profile.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "image/Image.hh"
#include "image2/Colorspace2.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  if (size < 1)
    return 0;
  static const struct {
    int spp, bps;
    unsigned stride;
  } layouts[] = {{3, 8, 0},   {3, 8, 23}, {4, 8, 0}, {1, 8, 9}, {1, 16, 0},
                 {3, 16, 43}, {1, 1, 3},  {1, 2, 0}, {1, 4, 5}};
  const auto& l = layouts[data[0] % (sizeof layouts / sizeof layouts[0])];
  Image image;
  image.spp = uint16_t(l.spp);
  image.bps = uint16_t(l.bps);
  image.resize(7, 3, l.stride);
  uint8_t* p = image.pixelData();
  for (size_t i = 0; i < size_t(image.stride()) * 3; ++i)
    p[i] = uint8_t(i * 37 + 11);
  std::istringstream profile(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  applyICC(image, profile);
  return 0;
}
