#include "image/Binarise.hh"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "image/Colorspace.hh"
#include "image/Convolution.hh"
#include "image/Histogram.hh"

namespace lumbo {

namespace {

// Number of 1 bits of every byte value.
struct BitCounts {
  uint8_t ones[256];
  BitCounts() {
    for (int i = 0; i < 256; ++i) {
      int n = 0;
      for (int b = i; b; b >>= 1)
        n += b & 1;
      ones[i] = uint8_t(n);
    }
  }
};

const BitCounts& bitCounts() {
  static const BitCounts table;
  return table;
}

}  // namespace

void optimize2bw(Image& image, int low, int high, int, int, int radius, double sd) {
  if (image.spp == 1 && image.bps == 1)
    return;
  const std::vector<std::vector<uint32_t>> h = histogram(image, 256);
  // Gray8 is mapped in place as the rgb8 form of it would be (three equal
  // channels), without making that form.
  const bool gray8 = image.spp == 1 && image.bps == 8;
  if (h.empty() || (!gray8 && !colorspaceByName(image, "rgb8", 127)))
    return;
  uint8_t* data = image.pixelData();
  if (!data)
    return;

  // Lowest level used by at least two samples of any colour channel, and
  // each channel's most frequent level (the first one on ties).
  const bool oneChannel = h.size() == 1;
  const std::vector<uint32_t>& R = h[0];
  const std::vector<uint32_t>& G = oneChannel ? h[0] : h[1];
  const std::vector<uint32_t>& B = oneChannel ? h[0] : h[2];
  int lowest = 255;
  for (int i = 0; i < 256; ++i)
    if (R[i] >= 2 || G[i] >= 2 || B[i] >= 2) {
      lowest = i;
      break;
    }
  auto peakOf = [](const std::vector<uint32_t>& counts) {
    int peak = 0;
    for (int i = 1; i < 256; ++i)
      if (counts[i] > counts[peak])
        peak = i;
    return peak;
  };
  const double lum = 0.21267 * peakOf(R) + 0.71516 * peakOf(G) + 0.07217 * peakOf(B);
  const int L = int(lum);
  const int derivedLow = std::max(0, std::min(lowest, L - 128));
  const int lo = low ? low : derivedLow;
  const int hi = high ? high : std::min(255, std::max(derivedLow + 128, L));

  // The stretch of every level; equal levels leave the levels as they are.
  uint8_t stretch[256];
  for (int c = 0; c < 256; ++c) {
    int v = c;
    if (hi != lo) {
      const int F = 65280 / (hi - lo);
      v = (c * F - F * lo) / 256;
    }
    stretch[c] = uint8_t(std::min(255, std::max(0, v)));
  }
  // gray = (28 r + 59 g + 11 b) / 100 of the stretched channels, written as
  // gray8 rows from the start of the same buffer (each gray row ends before
  // the rgb row still to be read).
  int32_t wr[256], wg[256], wb[256];
  for (int c = 0; c < 256; ++c) {
    wr[c] = 28 * stretch[c];
    wg[c] = 59 * stretch[c];
    wb[c] = 11 * stretch[c];
  }
  const int width = image.width, height = image.height;
  const size_t stride = image.stride();
  if (gray8) {
    uint8_t gray[256];
    for (int c = 0; c < 256; ++c)
      gray[c] = uint8_t((wr[c] + wg[c] + wb[c]) / 100);
    for (int y = 0; y < height; ++y) {
      uint8_t* p = data + y * stride;
      for (int x = 0; x < width; ++x)
        p[x] = gray[p[x]];
    }
  } else {
    uint8_t* out = data;
    for (int y = 0; y < height; ++y) {
      const uint8_t* p = data + y * stride;
      for (int x = 0; x < width; ++x, p += 3)
        *out++ = uint8_t((wr[p[0]] + wg[p[1]] + wb[p[2]]) / 100);
    }
    image.spp = 1;
    image.resize(width, height, 0);
  }
  image.markModified();

  if (radius >= 1 && sd > 0 && std::isfinite(sd)) {
    const double s = double(float(sd));
    std::vector<double> k;
    double total = 0;
    for (int i = 0; i <= radius; ++i) {
      const double w = std::exp(-double(i) * i / (2 * s * s));
      if (i > 0 && w == 0)
        break;  // the rest underflows too: nothing more to weigh
      k.push_back(w);
      total += i == 0 ? w : 2 * w;
    }
    const double scale = 1 / total;
    std::vector<double> negative(k.size());
    for (size_t i = 0; i < k.size(); ++i) {
      k[i] *= scale;
      negative[i] = -k[i];
    }
    const int r = int(k.size()) - 1;
    convolveSeparable(image, k.data(), negative.data(), r, r, 2);
  }
}

bool detectEmptyPage(Image& image, int marginX, int marginY, int* blackCount, double percent) {
  marginX = std::max(0, marginX);
  marginY = std::max(0, marginY);
  marginX -= marginX % 8;

  Image copy;
  Image* bits = &image;
  if (!(image.spp == 1 && image.bps == 1)) {
    copy = image;
    if (copy.spp == 1 && copy.bps < 8) {
      colorspaceByName(copy, "gray1", 127);
    } else {
      colorspaceByName(copy, "gray8", 127);
      optimize2bw(copy, 0, 0, 128, 0, 1, 2.1);
      colorspaceGray8ToGray1(copy, 127);
    }
    bits = &copy;
  }

  int64_t count = 0;
  const uint8_t* data = bits->pixelData();
  if (data && bits->spp == 1 && bits->bps == 1) {
    const int width = bits->width, height = bits->height;
    const int rowBytes = (width + 7) / 8;
    const size_t stride = bits->stride();
    const int usedBits = width % 8;
    // Bits beyond the last pixel of a row mean nothing: count them as white.
    const uint8_t lastMask = usedBits ? uint8_t(0xFF << (8 - usedBits)) : 0xFF;
    const BitCounts& table = bitCounts();
    const int firstByte = marginX / 8, endByte = rowBytes - marginX / 8;
    for (int y = marginY; y < height - marginY; ++y) {
      const uint8_t* row = data + y * stride;
      for (int b = firstByte; b < endByte; ++b) {
        const uint8_t mask = b == rowBytes - 1 ? lastMask : 0xFF;
        count += table.ones[uint8_t(~row[b] & mask)];
      }
    }
  }
  if (blackCount)
    *blackCount = int(std::min<int64_t>(count, INT32_MAX));
  const int64_t pixels = int64_t(std::max(image.width, 0)) * std::max(image.height, 0);
  const float ratio = pixels ? float(double(count) * 100.0 / double(pixels)) : 0.0f;
  return percent > ratio;
}

void deinterlace(Image& image) {
  uint8_t* data = image.pixelData();
  const size_t stride = image.stride();
  if (!data || image.height <= 0 || stride == 0)
    return;
  const int height = image.height;
  uint8_t* result = allocatePixelBuffer(uint64_t(stride) * uint64_t(height));
  std::string log;
  for (int i = 0; i < height; ++i) {
    const int d = i % 2 == 0 ? i / 2 : (height + 1) / 2 + i / 2;
    log += std::to_string(i) + " - " + std::to_string(d) + "\n";
    std::memcpy(result + size_t(d) * stride, data + size_t(i) * stride, stride);
  }
  // One write for all rows instead of a flush per row.
  std::cerr << log << std::flush;
  image.adoptPixelData(result);
}

}  // namespace lumbo
