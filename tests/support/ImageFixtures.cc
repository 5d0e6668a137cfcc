/*
 * Builds test images and reads them back with its own arithmetic on the raw buffer. The image
 * builders set the sample layout before resize, which needs it to size the rows, and then fill the
 * memory directly. sampleAt and setSample share one addressing scheme: the row starts at y times
 * the stride, and the sample index is x times the samples per pixel plus the channel. The
 * remaining helpers turn buffers, PNM output and JPEG data into byte vectors or strings that tests
 * can compare.
 */
#include "tests/support/ImageFixtures.hh"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace lumbo::testsupport {

Image makeImage(int width, int height, int spp, int bps, const std::vector<uint8_t>& bytes,
                unsigned stride) {
  Image image;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height, stride);
  // Copies the smaller of the two sizes, so surplus bytes are dropped. The bytes are laid down at
  // the image's stride: with a wide stride they must include each row's padding.
  if (!bytes.empty() && image.pixelData())
    std::memcpy(image.pixelData(), bytes.data(),
                std::min<size_t>(bytes.size(), size_t(image.stride()) * size_t(height)));
  image.markUnmodified();
  return image;
}

Image imageFromRows(const std::vector<std::string>& rows) {
  // The first row sets the width. Longer rows are clipped to it, and the missing end of a shorter
  // one keeps the value 0, which reads as black.
  Image image = makeImage(rows.empty() ? 0 : int(rows[0].size()), int(rows.size()), 1, 8);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size() && int(x) < image.width; ++x)
      setSample(image, int(x), int(y), 0, rows[y][x] == '#' ? 0 : 255);
  return image;
}

Image makeRandomImage(int width, int height, int spp, int bps, unsigned seed, unsigned stride) {
  Image image;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height, stride);
  std::mt19937 rng(seed);
  uint8_t* data = image.pixelData();
  for (size_t i = 0, n = size_t(image.stride()) * size_t(height); i < n; ++i)
    data[i] = uint8_t(rng());
  return image;
}

uint32_t sampleAt(const Image& image, int x, int y, int ch) {
  const uint8_t* row = image.pixelData() + size_t(y) * image.stride();
  const unsigned bps = image.bps;
  const uint64_t index = uint64_t(x) * image.spp + unsigned(ch);
  if (bps == 16) {
    uint16_t v;
    std::memcpy(&v, row + index * 2, 2);
    return v;
  }
  if (bps == 8)
    return row[index];
  const uint64_t bit = index * bps;
  // At 2 bits, x = 1 gives bit 2 and a shift of 8 - 2 - 2 = 4, so byte 0x1B yields (0x1B >> 4) & 3
  // = 1.
  return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
}

void setSample(Image& image, int x, int y, int ch, uint32_t value) {
  uint8_t* row = image.pixelData() + size_t(y) * image.stride();
  const unsigned bps = image.bps;
  const uint64_t index = uint64_t(x) * image.spp + unsigned(ch);
  if (bps == 16) {
    const uint16_t s = uint16_t(value);
    std::memcpy(row + index * 2, &s, 2);
  } else if (bps == 8) {
    row[index] = uint8_t(value);
  } else {
    const uint64_t bit = index * bps;
    const unsigned shift = unsigned(8 - bps - bit % 8), mask = (1u << bps) - 1;
    // Clears the sample's own bits before setting them, which keeps its neighbours in the byte.
    // The value is masked so that an oversized one cannot spill into them.
    row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) | ((value & mask) << shift));
  }
}

std::vector<uint8_t> rows(const Image& image) {
  std::vector<uint8_t> out;
  const uint8_t* data = image.pixelData();
  if (!data)
    return out;
  const size_t natural = image.naturalStride();
  for (int y = 0; y < image.height; ++y)
    out.insert(out.end(), data + size_t(y) * image.stride(),
               data + size_t(y) * image.stride() + natural);
  return out;
}

std::vector<uint8_t> bufferBytes(const Image& image) {
  const uint8_t* data = image.pixelData();
  if (!data)
    return {};
  return std::vector<uint8_t>(data, data + size_t(image.stride()) * size_t(image.height));
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = uint8_t(rng());
  return v;
}

std::vector<uint8_t> words(const std::vector<uint16_t>& w) {
  std::vector<uint8_t> out(w.size() * 2);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

uint16_t word(const Image& image, size_t byteOffset) {
  uint16_t v;
  std::memcpy(&v, image.pixelData() + byteOffset, 2);
  return v;
}

std::vector<uint8_t> pnmSamples(const std::string& data, int* width, int* height) {
  int w = 0, h = 0, maxval = 0, consumed = 0;
  char kind = 0;
  if (std::sscanf(data.c_str(), "P%c %d %d %d%n", &kind, &w, &h, &maxval, &consumed) != 4 ||
      maxval != 255 || w < 0 || h < 0)
    return {};
  const size_t channels = kind == '6' ? 3 : kind == '5' ? 1 : 0;
  // %n stores the header's length and does not count towards the 4 conversions. One more byte is
  // skipped for the single whitespace after maxval: "P5 2 1 255\nxy" has consumed 10, so samples
  // start at 11.
  const size_t start = size_t(consumed) + 1, n = channels * size_t(w) * size_t(h);
  if (!channels || data.size() < start + n)
    return {};
  if (width)
    *width = w;
  if (height)
    *height = h;
  return std::vector<uint8_t>(data.begin() + long(start), data.begin() + long(start + n));
}

std::string cutInsideAScan(const std::string& jpeg) {
  const size_t scan = jpeg.rfind("\xFF\xDA", jpeg.size() / 2);
  if (scan == std::string::npos || scan + 4 > jpeg.size())
    return "";
  const size_t length = size_t(uint8_t(jpeg[scan + 2])) << 8 | uint8_t(jpeg[scan + 3]);
  // The big-endian length counts its own two bytes but not the marker. A scan at 100 with length 8
  // is cut at 100 + 2 + 8 + 4 = 114, leaving four bytes of coded data.
  const size_t cut = scan + 2 + length + 4;
  return cut < jpeg.size() ? jpeg.substr(0, cut) : "";
}

}  // namespace lumbo::testsupport
