// Fast reduction into 8 bits per sample, the packed-gray box average and
// four-by-four (Catmull-Rom) resampling.
#include "image/ScaleFast.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "image/Colorspace.hh"
#include "image/ImageCodec.hh"
#include "image/Scale.hh"
#include "image/ScaleFrame.hh"

namespace lumbo {

using namespace scale_detail;

namespace {

bool isPackedOrByteGray(const Image& image) {
  return image.spp == 1 && (image.bps == 1 || image.bps == 2 || image.bps == 4 || image.bps == 8);
}

// Level of every sample value: v * 255 / (2^bps - 1).
std::vector<uint32_t> levelTable(unsigned bps) {
  const unsigned maxSample = (1u << bps) - 1;
  std::vector<uint32_t> table(maxSample + 1);
  for (unsigned v = 0; v <= maxSample; ++v)
    table[v] = v * 255 / maxSample;
  return table;
}

// Packed gray to 8-bit gray through the level table; for the enlarging
// directions that the box average cannot serve.
void unpackGrayToGray8(Image& image) {
  if (image.bps == 8)
    return;
  Image source;
  source.takeOver(image);
  image.bps = 8;
  try {
    image.resize(source.width, source.height, 0);
  } catch (...) {
    image.bps = source.bps;
    throw;
  }
  const uint8_t* src = source.pixelData();
  uint8_t* dst = image.pixelData();
  for (int y = 0; y < source.height && src && dst; ++y)
    unpackLevels(src + size_t(y) * source.stride(), source.width, source.bps,
                 dst + size_t(y) * image.stride());
  image.markModified();
}

// Catmull-Rom (a = -0.5) through p0..p3 at t / 256 between p1 and p2,
// rounded and clamped to 0..maxValue; t = 0 gives p1 exactly.
int64_t catmullRom(int t, int64_t p0, int64_t p1, int64_t p2, int64_t p3, int64_t maxValue) {
  const int64_t T = t;
  const int64_t num = (p1 << 25) + T * (p2 - p0) * (int64_t(1) << 16) +
                      T * T * (2 * p0 - 5 * p1 + 4 * p2 - p3) * 256 +
                      T * T * T * (3 * (p1 - p2) + p3 - p0);
  const int64_t den = int64_t(1) << 25;  // 2 * 256^3
  const int64_t shifted = num + den / 2;
  int64_t v = shifted / den;
  if (shifted % den != 0 && shifted < 0)
    --v;  // floor division
  return std::min(std::max<int64_t>(v, 0), maxValue);
}

struct Taps {
  int index[4];  // clamped source indices m-1, m, m+1, m+2
  int t;         // fraction between index[1] and index[2], in 1/256
};

// Destination i of n samples source position i * m / n (no corner alignment).
Taps tapsFor(int i, int m, int n) {
  const double f = double(i) * m / n;
  const int i0 = std::min(int(f), m - 1);
  Taps taps;
  taps.index[0] = std::max(i0 - 1, 0);
  taps.index[1] = i0;
  taps.index[2] = std::min(i0 + 1, m - 1);
  taps.index[3] = std::min(i0 + 2, m - 1);
  taps.t = int((f - i0) * 256.0);
  return taps;
}

}  // namespace

void scaleBoxGray(Image& image, double sx, double sy, bool fixed) {
  if (isIdentity(sx, sy, fixed))
    return;
  if (!isPackedOrByteGray(image)) {
    std::cerr
        << "warning: scaleBoxGray: needs one gray sample of 1, 2, 4 or 8 bits, image left unchanged"
        << std::endl;
    return;
  }
  int tw, th;
  if (!targetSize(image, sx, sy, fixed, "scaleBoxGray", tw, th))
    return;
  if (tw > image.width || th > image.height) {
    // Some destination pixels would receive no sample: interpolate the
    // levels instead, still ending in 8 bits.
    unpackGrayToGray8(image);
    scaleBilinear(image, double(tw), double(th), true);
    return;
  }
  Image source;
  if (!beginScale(image, source, tw, th, 1, 8))
    return;
  const int W = source.width, H = source.height;
  const unsigned bps = source.bps;
  const std::vector<uint32_t> level = levelTable(bps);
  const double fx = double(tw) / W, fy = double(th) / H;
  std::vector<int> column(W);
  for (int i = 0; i < W; ++i)
    column[i] = std::min(int(i * fx), tw - 1);
  std::vector<uint64_t> sums(tw), counts(tw);

  const uint8_t* src = source.pixelData();
  const size_t srcStride = source.stride();
  uint8_t* dst = image.pixelData();
  const size_t dstStride = image.stride();
  const unsigned perByte = 8 / bps, mask = (1u << bps) - 1;
  int j = 0;
  for (int k = 0; k < th && j < H; ++k) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    while (j < H && j * fy < k + 1) {
      const uint8_t* row = src + size_t(j) * srcStride;
      if (bps == 8) {
        for (int i = 0; i < W; ++i) {
          sums[column[i]] += row[i];
          ++counts[column[i]];
        }
      } else {
        int i = 0;
        for (size_t b = 0; i < W; ++b) {
          const unsigned byte = row[b];
          for (unsigned s = 0; s < perByte && i < W; ++s, ++i) {
            sums[column[i]] += level[(byte >> (8 - bps * (s + 1))) & mask];
            ++counts[column[i]];
          }
        }
      }
      ++j;
    }
    uint8_t* out = dst + size_t(k) * dstStride;
    for (int x = 0; x < tw; ++x)
      out[x] = uint8_t(counts[x] ? sums[x] / counts[x] : 0);
  }
}

void scaleFast(Image& image, double sx, double sy, bool fixed) {
  if (sx > 1 || (sy > 1 && !fixed)) {
    scale(image, sx, sy, fixed);
    return;
  }
  int tw, th;
  if (!targetSize(image, sx, sy, fixed, "scaleFast", tw, th))
    return;
  ImageCodec* codec = image.attachedCodec();
  if (!image.modified && codec && codec->scale(image, sx, sy, fixed))
    return;
  if (image.spp == 1 && image.bps <= 8) {
    scaleBoxGray(image, sx, sy, fixed);
    return;
  }
  if (image.spp == 1)
    colorspaceByName(image, "gray", 127);
  else if (image.spp > 3 || image.bps > 8)
    colorspaceByName(image, "rgb", 127);
  scaleBox(image, sx, sy, fixed);
}

void scaleBicubic(Image& image, double sx, double sy, bool fixed) {
  if (isIdentity(sx, sy, fixed))
    return;
  int tw, th;
  if (!targetSize(image, sx, sy, fixed, "scaleBicubic", tw, th))
    return;
  Image source;
  if (!beginScale(image, source, tw, th))
    return;
  const int W = source.width, H = source.height;
  const int type = source.colorType();
  const int64_t maxValue = (type == Image::GRAY16 || type == Image::RGB16) ? 65535 : 255;

  std::vector<Taps> columns(tw);
  for (int x = 0; x < tw; ++x)
    columns[x] = tapsFor(x, W, tw);

  const Image::iterator src = source.begin();
  Image::iterator dst = image.begin();
  for (int y = 0; y < th; ++y) {
    const Taps rows = tapsFor(y, H, th);
    for (int x = 0; x < tw; ++x, ++dst) {
      const Taps& cols = columns[x];
      int64_t rowValue[4][4];  // [tap row][channel R/L, G, B, A]
      for (int r = 0; r < 4; ++r) {
        int64_t p[4][4];
        for (int c = 0; c < 4; ++c) {
          Image::iterator it = src.at(cols.index[c], rows.index[r]);
          *it;
          p[c][0] = it.R;
          p[c][1] = it.G;
          p[c][2] = it.B;
          p[c][3] = it.A;
        }
        for (int ch = 0; ch < 4; ++ch)
          rowValue[r][ch] = catmullRom(cols.t, p[0][ch], p[1][ch], p[2][ch], p[3][ch], maxValue);
      }
      Image::iterator value = dst;
      value.R = int32_t(catmullRom(rows.t, rowValue[0][0], rowValue[1][0], rowValue[2][0],
                                   rowValue[3][0], maxValue));
      value.G = int32_t(catmullRom(rows.t, rowValue[0][1], rowValue[1][1], rowValue[2][1],
                                   rowValue[3][1], maxValue));
      value.B = int32_t(catmullRom(rows.t, rowValue[0][2], rowValue[1][2], rowValue[2][2],
                                   rowValue[3][2], maxValue));
      value.A = int32_t(catmullRom(rows.t, rowValue[0][3], rowValue[1][3], rowValue[2][3],
                                   rowValue[3][3], maxValue));
      dst.set(value);
    }
  }
}

}  // namespace lumbo
