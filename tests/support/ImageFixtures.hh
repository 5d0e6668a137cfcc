// Fixture images for the native tests: building them from bytes or a seed,
// reading samples straight from the buffer (not through the library's
// iterators, which are under test), and decoding the binary PGM/PPM that
// the outside tools write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/Image.hh"

namespace lumbo::testsupport {

// A blank image of the layout, unmodified, holding `bytes` as its rows of
// `stride` bytes (natural rows when 0); the rest stays zero.
Image makeImage(int width, int height, int spp, int bps, const std::vector<uint8_t>& bytes = {},
                unsigned stride = 0);

// A gray8 image drawn from rows of text: '#' black, anything else white.
Image imageFromRows(const std::vector<std::string>& rows);

// An image of the layout with random bytes throughout, row padding too, so
// that a stray read or write of it shows.
Image makeRandomImage(int width, int height, int spp, int bps, unsigned seed, unsigned stride = 0);

// Sample `ch` of pixel (x, y): 1, 2 and 4 bits packed from the top bit,
// 16 bits in host order.
uint32_t sampleAt(const Image& image, int x, int y, int ch = 0);
void setSample(Image& image, int x, int y, int ch, uint32_t value);

// Rows of natural size, padding of a wider stride left out.
std::vector<uint8_t> rows(const Image& image);
// The whole buffer, padding included.
std::vector<uint8_t> bufferBytes(const Image& image);

std::vector<uint8_t> randomBytes(size_t n, unsigned seed);

// A JPEG file cut short a few bytes into the entropy-coded data of the last
// scan that starts before the middle of the file, as a transfer broken off
// leaves it (a cut inside a marker segment would make it undecodable).
// Empty when the data has no scan there.
std::string cutInsideAScan(const std::string& jpeg);

inline std::vector<uint8_t> toBytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}
inline std::string toString(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// 16-bit samples in host order, as the image stores them.
std::vector<uint8_t> words(const std::vector<uint16_t>& w);
uint16_t word(const Image& image, size_t byteOffset);

// Samples of a binary PGM/PPM of maxval 255 held in `data`; empty on
// anything else or when it is short.
std::vector<uint8_t> pnmSamples(const std::string& data, int* width = nullptr,
                                int* height = nullptr);

}  // namespace lumbo::testsupport
