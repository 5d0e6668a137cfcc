// Samples for comparing images with what outside renderers (pdftoppm,
// Ghostscript) give back: a decoded PNM of every depth, a patterned image of
// every colour type, the samples a renderer should show for it, and the
// measures of difference.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "image/Image.hh"

namespace lumbo::testsupport {

// A decoded PNM (P4, P5 or P6, maxval 255): one value per sample, bits of
// P4 as 0 (black) or 255.
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

inline Raster decodePNM(const std::string& data) {
  Raster r;
  std::istringstream in(data);
  std::string magic;
  in >> magic;
  auto number = [&in]() {
    int c;
    while ((c = in.peek()) == '#' || std::isspace(c)) {
      if (c == '#')
        in.ignore(1 << 20, '\n');
      else
        in.get();
    }
    int v = 0;
    in >> v;
    return v;
  };
  r.width = number();
  r.height = number();
  const int maxval = magic == "P4" ? 1 : number();
  in.get();
  if (maxval != 1 && maxval != 255)
    return Raster();
  r.channels = magic == "P6" ? 3 : 1;
  const size_t count = size_t(r.width) * r.height * r.channels;
  if (magic == "P4") {
    const size_t rowBytes = (size_t(r.width) + 7) / 8;
    std::string bits(rowBytes * r.height, '\0');
    in.read(&bits[0], std::streamsize(bits.size()));
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        r.samples.push_back((uint8_t(bits[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1 ? 0 : 255);
  } else {
    r.samples.resize(count);
    in.read(reinterpret_cast<char*>(r.samples.data()), std::streamsize(count));
    if (size_t(in.gcount()) != count)
      return Raster();
  }
  return r;
}

// An image of the colour type with a smooth gradient plus structure, so
// that lossless filters must reproduce every sample and DCT stays close.
inline void makePatternImage(Image& image, int spp, int bps, int width, int height,
                             bool smooth = false) {
  image.adoptPixelData(nullptr);
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height);
  uint8_t* data = image.pixelData();
  const unsigned stride = image.stride();
  // 16-bit samples get the 8-bit pattern as their high byte and noise as
  // their low byte, so a wrong byte order shows.
  const unsigned maxval = bps == 16 ? 255 : (1u << bps) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int s = 0; s < spp; ++s) {
        unsigned v;
        if (smooth)
          v = unsigned((double(x) / width * 0.6 + double(y) / height * 0.3 + s * 0.05) * maxval);
        else
          v = unsigned((x * 7 + y * 13 + s * 5 + ((x ^ y) & 3) * 29) % (maxval + 1));
        if (spp == 4 && s == 3)
          v = (x * 255 / (width > 1 ? width - 1 : 1)) & 0xFF;  // alpha ramp
        const size_t index = size_t(x) * spp + s;
        uint8_t* row = data + size_t(y) * stride;
        if (bps == 16) {
          const uint16_t w = uint16_t((v << 8) | ((x * 31 + y * 17) & 0xFF));
          std::memcpy(row + 2 * index, &w, 2);
        } else if (bps == 8) {
          row[index] = uint8_t(v);
        } else {
          const int perByte = 8 / bps;
          const int shift = 8 - bps * (int(index % perByte) + 1);
          row[index / perByte] =
              uint8_t((row[index / perByte] & ~(maxval << shift)) | (v << shift));
        }
      }
    }
  }
  image.markModified();
}

// What a renderer should show for the image, as 8-bit samples (gray: one
// channel, colour: three): packed gray scaled, 16 bits by the high byte,
// RGBA composited onto white.
inline std::vector<uint8_t> expectedSamples(Image& image) {
  std::vector<uint8_t> out;
  const uint8_t* data = image.pixelData();
  const int bps = image.bps, spp = image.spp;
  const unsigned maxval = (1u << (bps == 16 ? 8 : bps)) - 1;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = data + size_t(y) * image.stride();
    for (int x = 0; x < image.width; ++x) {
      unsigned v[4] = {0, 0, 0, 0};
      for (int s = 0; s < spp; ++s) {
        const size_t index = size_t(x) * spp + s;
        if (bps == 16) {
          uint16_t w;
          std::memcpy(&w, row + 2 * index, 2);
          v[s] = w >> 8;
        } else if (bps == 8) {
          v[s] = row[index];
        } else {
          const int perByte = 8 / bps;
          const int shift = 8 - bps * (int(index % perByte) + 1);
          v[s] = ((row[index / perByte] >> shift) & maxval) * 255 / maxval;
        }
      }
      if (spp == 4)
        for (int c = 0; c < 3; ++c)
          v[c] = (v[c] * v[3] + 255 * (255 - v[3]) + 127) / 255;
      for (int c = 0; c < (spp == 1 ? 1 : 3); ++c)
        out.push_back(uint8_t(v[c]));
    }
  }
  return out;
}

// Peak signal-to-noise ratio in dB; infinity for identical samples, 0 when
// the sizes differ.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty())
    return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  if (sum == 0)
    return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Index of the first differing sample, or -1.
inline long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size())
    return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return long(i);
  return -1;
}

}  // namespace lumbo::testsupport
