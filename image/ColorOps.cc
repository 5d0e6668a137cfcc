#include "image/ColorOps.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "image/Colorspace.hh"
#include "image/ImageIterator.hh"
#include "image/Scale.hh"

namespace lumbo {

void mask2rgba(Image& image, uint8_t r, uint8_t g, uint8_t b) {
  if (image.spp != 1 || image.bps != 1) {
    std::cerr << "no 1 bit mask" << std::endl;
    return;
  }
  if (!image.pixelData())
    return;
  Image mask;
  mask.takeOver(image);
  image.spp = 4;
  image.bps = 8;
  image.resize(mask.width, mask.height, 0);
  const int width = image.width, height = image.height;
  const unsigned stride = image.stride();
  uint8_t* rows = image.pixelData();
  // The mask's iterator skips its row padding; the image is written row by
  // row, so neither side depends on the other's stride.
  Image::iterator it = mask.begin();
  for (int y = 0; y < height; ++y) {
    uint8_t* p = rows + size_t(y) * stride;
    for (int x = 0; x < width; ++x, ++it, p += 4) {
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = uint8_t((*it).luminance());
    }
  }
  image.markModified();
}

void rgbaFromImage(Image& image, const Image& source, bool invert) {
  if (!colorspaceByName(image, "rgba", 127))
    return;
  Image scaledSource;
  const Image* src = &source;
  if (image.width < source.width || (image.width == source.width && image.height < source.height)) {
    scaleBilinear(image, source.width, source.height, true);
  } else if (image.width > source.width || image.height > source.height) {
    scaledSource = source;
    scaleBilinear(scaledSource, image.width, image.height, true);
    src = &scaledSource;
  }
  if (image.width != src->width || image.height != src->height)
    std::cerr << "warning: imprecise scaling! " << image.width << " " << image.height << " "
              << src->width << " " << src->height << std::endl;
  uint8_t* rows = image.pixelData();
  if (!rows || !src->pixelData() || src->colorType() == 0)
    return;
  // 16-bit levels give their high byte, 8-bit and packed ones themselves.
  const int shift = src->bps == 16 ? 8 : 0;
  const int width = image.width, height = image.height;
  const unsigned stride = image.stride();
  Image::const_iterator it = src->begin();
  const Image::const_iterator end = src->end();
  for (int y = 0; y < height; ++y) {
    uint8_t* p = rows + size_t(y) * stride + 3;
    for (int x = 0; x < width; ++x, p += 4, ++it) {
      if (it == end) {  // a larger image than source: the rest stays
        image.markModified();
        return;
      }
      const uint8_t level = uint8_t((*it).luminance() >> shift);
      *p = invert ? uint8_t(255 - level) : level;
    }
  }
  image.markModified();
}

bool color2mask(const Image& source, Image& mask, int rmin, int rmax, int gmin, int gmax, int bmin,
                int bmax) {
  if (&source == &mask || !source.pixelData() || source.colorType() == 0)
    return false;
  Image result;
  result.spp = 1;
  result.bps = 8;
  result.resize(source.width, source.height);
  const bool gray = source.spp == 1;
  const int width = result.width, height = result.height;
  Image::const_iterator it = source.begin();
  for (int y = 0; y < height; ++y) {
    uint8_t* out = result.pixelData() + size_t(y) * result.stride();
    for (int x = 0; x < width; ++x, ++it) {
      bool inside;
      if (gray) {
        const int level = (*it).luminance();
        inside = level >= rmin && level <= rmax;
      } else {
        uint16_t r, g, b;
        (*it).getRawRGB(r, g, b);
        inside = r >= rmin && r <= rmax && g >= gmin && g <= gmax && b >= bmin && b <= bmax;
      }
      out[x] = inside ? 0 : 255;
    }
  }
  result.markModified();
  mask = result;
  return true;
}

LutTable makeLutTable(const uint8_t* bytes, size_t length) {
  LutTable table{};
  if (bytes)
    std::memcpy(table.data(), bytes, std::min<size_t>(length, table.size()));
  return table;
}

std::vector<uint16_t> expandLut16(const uint8_t table[256]) {
  std::vector<uint16_t> wide(65536);
  for (uint32_t i = 0; i < 65536; ++i) {
    const double x = 255.0 * i / 65535;
    const uint32_t lo = uint32_t(std::floor(x)), hi = uint32_t(std::ceil(x));
    const uint32_t f = uint32_t((x - lo) * 256);
    wide[i] = uint16_t((257 * (table[hi] * f + table[lo] * (256 - f))) >> 8);
  }
  return wide;
}

namespace {

// Maps `count` samples of one row through the tables: per pixel of three
// samples when three tables are given, else all through the first.
template <typename Sample, typename Table>
void mapRow(const Sample* in, Sample* out, size_t pixels, int spp, const Table* tables[3],
            bool perChannel) {
  if (perChannel) {
    for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
      Sample s[3];
      std::memcpy(s, in, sizeof s);
      for (int c = 0; c < 3; ++c)
        s[c] = Sample(tables[c][s[c]]);
      std::memcpy(out, s, sizeof s);
    }
    return;
  }
  const size_t samples = pixels * size_t(spp);
  for (size_t i = 0; i < samples; ++i) {
    Sample s;
    std::memcpy(&s, in + i, sizeof s);
    s = Sample(tables[0][s]);
    std::memcpy(out + i, &s, sizeof s);
  }
}

}  // namespace

void lut(Image& image, const uint8_t* table0, const uint8_t* table1, const uint8_t* table2,
         const Image* source) {
  if (!table0)
    return;
  if (source == &image)
    source = nullptr;
  const Image& from = source ? *source : image;
  if (from.bps != 8 && from.bps != 16)
    return;
  if (!from.pixelData())
    return;
  if (source) {
    image.copyGeometry(*source);
    image.resize(source->width, source->height, 0);
  }
  uint8_t* out = image.pixelData();
  const uint8_t* in = source ? source->pixelData() : out;
  if (!out || !in)
    return;
  const bool perChannel = table1 && table2 && image.spp == 3;
  const int width = image.width, height = image.height, spp = image.spp;
  const unsigned inStride = from.stride(), outStride = image.stride();
  if (image.bps == 8) {
    const uint8_t* tables[3] = {table0, table1, table2};
    for (int y = 0; y < height; ++y)
      mapRow(in + size_t(y) * inStride, out + size_t(y) * outStride, size_t(width), spp, tables,
             perChannel);
  } else {
    std::vector<uint16_t> wide[3] = {expandLut16(table0)};
    if (perChannel) {
      wide[1] = expandLut16(table1);
      wide[2] = expandLut16(table2);
    }
    const uint16_t* tables[3] = {wide[0].data(), wide[1].data(), wide[2].data()};
    for (int y = 0; y < height; ++y)
      mapRow(reinterpret_cast<const uint16_t*>(in + size_t(y) * inStride),
             reinterpret_cast<uint16_t*>(out + size_t(y) * outStride), size_t(width), spp, tables,
             perChannel);
  }
  image.markModified();
}

void dropout(Image& image, const Image::iterator& colour, float threshold) {
  double r0, g0, b0;
  colour.getRGB(r0, g0, b0);
  if (!image.pixelData() || image.colorType() == 0)
    return;
  const int width = image.width, height = image.height;
  const Image::iterator start = image.begin();
  for (int y = 0; y < height; ++y) {
    Image::iterator it = start.at(0, y);
    for (int x = 0; x < width; ++x, ++it) {
      double r, g, b;
      (*it).getRGB(r, g, b);
      if (std::abs(r - r0) + std::abs(g - g0) + std::abs(b - b0) < threshold) {
        it.setRGB(1, 1, 1);
        it.set(it);
      }
    }
  }
  image.markModified();
}

void yuvToRGB(float& first, float& second, float& third) {
  const double y = first - 16.0, cb = second - 128.0, cr = third - 128.0;
  float rgb[3] = {float(1.164 * y + 1.596 * cr), float(1.164 * y - 0.813 * cr - 0.391 * cb),
                  float(1.164 * y + 2.018 * cb)};
  for (float& v : rgb)
    v = v > 255 ? 255 : v < 0 ? 0 : v;
  first = rgb[0];
  second = rgb[1];
  third = rgb[2];
}

void colorspaceYUV8ToRGB8(Image& image) {
  if (image.spp != 3 || image.bps != 8)
    return;
  uint8_t* rows = image.pixelData();
  if (!rows)
    return;
  const int width = image.width, height = image.height;
  const unsigned stride = image.stride();
  for (int y = 0; y < height; ++y) {
    uint8_t* p = rows + size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += 3) {
      float a = p[0], b = p[1], c = p[2];
      yuvToRGB(a, b, c);
      p[0] = uint8_t(a);
      p[1] = uint8_t(b);
      p[2] = uint8_t(c);
    }
  }
  image.markModified();
}

}  // namespace lumbo
