// Sample access of the codec tests: the library's decode and ImageMagick's,
// both as plain samples. Files, scratch directories and the tools themselves
// come from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Image.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

namespace codectest {

// The image's samples in row order: 16-bit samples as they are, smaller
// ones scaled to 0..255.
inline std::vector<uint16_t> samples(Image& image) {
  std::vector<uint16_t> result;
  const uint8_t* pixels = image.pixelData();
  if (!pixels)
    return result;
  const int bps = image.bps;
  const int count = image.width * image.spp;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * image.stride();
    for (int s = 0; s < count; ++s) {
      if (bps == 16) {
        result.push_back(reinterpret_cast<const uint16_t*>(row)[s]);
      } else if (bps == 8) {
        result.push_back(row[s]);
      } else {
        const int perByte = 8 / bps;
        const unsigned v = (row[s / perByte] >> (8 - bps * (s % perByte + 1))) & ((1u << bps) - 1);
        result.push_back(static_cast<uint16_t>(v * 255 / ((1u << bps) - 1)));
      }
    }
  }
  return result;
}

// ImageMagick's decode as samples: map "gray", "rgb" or "rgba", depth 8 or 16.
inline std::vector<uint16_t> magickSamples(const std::string& file, const std::string& map,
                                           int depth) {
  std::string bytes =
      testsupport::capture(std::string(testsupport::kConvert) + " '" + file + "' -depth " +
                           std::to_string(depth) + " -endian MSB " + map + ":- 2>/dev/null");
  std::vector<uint16_t> result;
  if (depth == 16) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      result.push_back(static_cast<uint16_t>((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1])));
  } else {
    for (char c : bytes)
      result.push_back(uint8_t(c));
  }
  return result;
}

}  // namespace codectest

}  // namespace lumbo::codecs
