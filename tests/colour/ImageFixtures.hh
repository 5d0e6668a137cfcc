// Small helpers to build images from bytes and read their rows back.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/Image.hh"

namespace fixture {

// An image of the given layout holding `bytes` as its natural rows (or rows
// of `stride` bytes when given).
inline Image makeImage(int width, int height, int spp, int bps, const std::vector<uint8_t>& bytes,
                       unsigned stride = 0) {
  Image image;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height, stride);
  if (!bytes.empty() && image.pixelData())
    std::memcpy(image.pixelData(), bytes.data(), std::min<size_t>(bytes.size(), image.stride() * height));
  image.modified = false;
  return image;
}

// Rows of natural size, padding of a wider stride left out.
inline std::vector<uint8_t> rows(Image& image) {
  std::vector<uint8_t> out;
  const uint8_t* data = image.pixelData();
  if (!data)
    return out;
  const size_t natural = image.naturalStride();
  for (int y = 0; y < image.height; ++y)
    out.insert(out.end(), data + y * image.stride(), data + y * image.stride() + natural);
  return out;
}

inline std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

inline std::vector<uint8_t> toBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::string toString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// 16-bit samples in host order, as the image stores them.
inline std::vector<uint8_t> words(const std::vector<uint16_t>& w) {
  std::vector<uint8_t> out(w.size() * 2);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

inline uint16_t word(const Image& image, size_t byteOffset) {
  uint16_t v;
  std::memcpy(&v, image.pixelData() + byteOffset, 2);
  return v;
}

}  // namespace fixture
