/*
 * Changes images in place: tone curve, hue and saturation, inversion, and spreading a planar row
 * into pixels. The public functions pass the image to dispatchByPixelType, which runs a functor
 * template for its pixel type. The general templates walk the pixels with an iterator and exchange
 * channel values through PixelTraits; where specializations for 8-bit gray, RGB and RGBA exist,
 * they work on the row bytes directly. The tone curve is computed once per level into a table,
 * which is then applied to the samples. Without pixel data, each operation returns and leaves the
 * image alone.
 */
#include "image/PointOps.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/CpuFeatures.hh"
#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"

namespace lumbo {

// Maps a level v in 0..1 through brightness, contrast and gamma, in that order; the steps do not
// commute. Brightness moves v towards 0 or 1 by a share of the distance: -0.25 takes 0.8 to 0.6,
// and 0.5 takes 0.4 to 0.7.
double brightnessContrastGammaTransfer(double v, double brightness, double contrast, double gamma) {
  if (brightness < 0)
    v = v * (1 + brightness);
  else if (brightness > 0)
    v = v + (1 - v) * brightness;

  if (contrast != 0) {
    // The upper half is mirrored onto the lower one, so the curve is symmetric about 0.5 and both
    // halves meet there.
    const bool upper = v > 0.5;
    double w = upper ? 1 - v : v;
    // Brightness beyond -1..1 can push v out of 0..1; a negative base with a fractional exponent
    // would make pow return NaN.
    if (w < 0)
      w = 0;
    // The exponent bends each half. Contrast 0.5 gives p = 2, which takes 0.25 to 0.125 and 0.75
    // to 0.875; contrast -1 gives p = 0 and turns every level into 0.5. Contrast 1 has its own
    // value because 1 / (1 - contrast) would divide by zero.
    const double p = contrast < 0 ? 1 + contrast : contrast == 1 ? 127 : 1 / (1 - contrast);
    const double d = std::pow(2 * w, p) * 0.5;
    v = upper ? 1 - d : d;
  }

  if (gamma != 1)
    v = std::pow(v, 1 / gamma);
  return v;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMBO_BYTE_PERMUTE 1
// 64 bytes per step: two two-register byte permutes look up the low and the
// high half of the table, and each byte's top bit picks between them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void permuteBytes(uint8_t* p, size_t n,
                                                                         const uint8_t* table) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    // The permute uses the low seven bits of each byte as index and ignores the top one. For 200
    // that index is 72, so low holds entry 72 and high holds entry 128 + 72 = 200; the set top bit
    // selects high.
    const __m512i v = _mm512_loadu_si512(p + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, v, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, v, t3);
    _mm512_storeu_si512(p + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
  }
  for (; i < n; ++i)
    p[i] = table[p[i]];
}
#endif

}  // namespace

bool ByteMap::permuteAvailable() {
#ifdef LUMBO_BYTE_PERMUTE
  return processorHasAVX512VBMI();
#else
  return false;
#endif
}

ByteMap::ByteMap(const uint8_t (&table)[256], size_t expectedBytes, Method method) {
  std::memcpy(table_, table, sizeof(table_));
  if (method == Method::Automatic)
    // The pair table (128 KiB) pays for itself on images of some size.
    method = permuteAvailable()                   ? Method::Permute
             : expectedBytes >= (size_t(1) << 18) ? Method::Pairs
                                                  : Method::Bytes;
  // An explicit request for Permute falls back as well, so that apply() cannot run AVX-512
  // instructions on a processor without them.
  if (method == Method::Permute && !permuteAvailable())
    method = Method::Bytes;
  method_ = method;
  if (method_ == Method::Pairs) {
    // One entry for each pair of bytes: 0x0203 maps to table[3] in the low byte and table[2] in
    // the high byte, so both keep their places.
    pairs_.resize(65536);
    for (unsigned v = 0; v < 65536; ++v)
      pairs_[v] = uint16_t(table_[v & 0xFF] | table_[v >> 8] << 8);
  }
}

void ByteMap::apply(uint8_t* p, size_t n) const {
#ifdef LUMBO_BYTE_PERMUTE
  if (method_ == Method::Permute) {
    permuteBytes(p, n, table_);
    return;
  }
#endif
  // Local pointers: stores through `p` could alias the members, which would
  // reload them at every step.
  const uint8_t* table = table_;
  const uint16_t* pairs = pairs_.data();
  size_t i = 0;
  if (method_ == Method::Pairs) {
    // Eight bytes in four lookups of byte pairs.
    for (; i + 8 <= n; i += 8) {
      // Copying through memcpy permits any alignment of p. Loading and storing use the same byte
      // order, so each mapped byte returns to where it came from on any machine.
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      const uint64_t r = uint64_t(pairs[v & 0xFFFF]) | uint64_t(pairs[(v >> 16) & 0xFFFF]) << 16 |
                         uint64_t(pairs[(v >> 32) & 0xFFFF]) << 32 | uint64_t(pairs[v >> 48]) << 48;
      std::memcpy(p + i, &r, 8);
    }
  }
  // Handles everything for Method::Bytes, where i is still 0, and the up to seven bytes that the
  // pair loop leaves over.
  for (; i < n; ++i)
    p[i] = table[p[i]];
}

namespace {

// The mapped value of every level 0..white: the curve depends on the value
// alone, so one table per call is exact and spares a pow per sample.
std::vector<int32_t> transferTable(int64_t white, double brightness, double contrast,
                                   double gamma) {
  std::vector<int32_t> table(size_t(white) + 1);
  for (int64_t x = 0; x <= white; ++x) {
    // The result is cut off, not rounded: with white 255 and brightness 0.5, level 0 becomes 127.5
    // and is stored as 127. NaN has to be tested first, since it fails both comparisons and would
    // reach the integer conversion.
    const double v =
        white * brightnessContrastGammaTransfer(double(x) / white, brightness, contrast, gamma);
    // Parameters outside their ranges can leave 0..white or give NaN.
    table[x] = std::isnan(v) ? 0 : v <= 0 ? 0 : v >= white ? int32_t(white) : int32_t(v);
  }
  return table;
}

// General form, used for packed gray and 16-bit samples. Levels index the table directly, so they
// must lie within 0..white, which is why the table has white + 1 entries.
template <typename T>
struct brightnessContrastGamma_template {
  void operator()(Image& image, double brightness, double contrast, double gamma) {
    if (!image.pixelData())
      return;
    using Traits = PixelTraits<T>;
    const std::vector<int32_t> table = transferTable(Traits::white, brightness, contrast, gamma);
    const int colourChannels = std::min(Traits::channels, 3);  // alpha is kept
    T it(image);
    for (int y = 0; y < image.height; ++y) {
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        typename T::accumulator a = *it;
        for (int k = 0; k < colourChannels; ++k)
          setChannel(a, k, table[getChannel(a, k)]);
        it.set(a);
      }
    }
    image.markModified();
  }
};

// 8-bit layouts: the table applies to the colour bytes directly.
template <int Spp, int ColourSamples>
void mapColourBytes(Image& image, double brightness, double contrast, double gamma) {
  uint8_t* data = image.pixelData();
  if (!data)
    return;
  // transferTable limits its entries to 0..255, so narrowing them to bytes loses nothing.
  const std::vector<int32_t> wide = transferTable(255, brightness, contrast, gamma);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = uint8_t(wide[i]);
  const size_t stride = image.stride();
  // When every sample is a colour, a row is one run of bytes that ByteMap can map at once. With
  // alpha in between, the loop below maps three bytes and steps over the fourth. Both stop at the
  // row's last pixel and leave the stride's padding alone.
  if (Spp == ColourSamples) {
    const ByteMap map(table, size_t(image.width) * image.height * Spp);
    for (int y = 0; y < image.height; ++y)
      map.apply(data + y * stride, size_t(image.width) * Spp);
  } else {
    for (int y = 0; y < image.height; ++y) {
      uint8_t* p = data + y * stride;
      for (int x = 0; x < image.width; ++x, p += Spp)
        for (int k = 0; k < ColourSamples; ++k)
          p[k] = table[p[k]];
    }
  }
  image.markModified();
}

// The specializations must be declared before the dispatch call further down instantiates the
// template for these iterators.
template <>
struct brightnessContrastGamma_template<gray_iterator> {
  void operator()(Image& image, double b, double c, double g) {
    mapColourBytes<1, 1>(image, b, c, g);
  }
};
template <>
struct brightnessContrastGamma_template<rgb_iterator> {
  void operator()(Image& image, double b, double c, double g) {
    mapColourBytes<3, 3>(image, b, c, g);
  }
};
template <>
struct brightnessContrastGamma_template<rgba_iterator> {
  void operator()(Image& image, double b, double c, double g) {
    mapColourBytes<4, 3>(image, b, c, g);
  }
};

// Converts each pixel to hue, saturation and value in integers, with white standing for 1 and for
// the full hue circle, adjusts them and converts back. Saturation and lightness are relative
// changes: 0 keeps, -1 removes and 1 doubles. Lightness scales the largest channel, so black stays
// black. The 64-bit type is needed because 65535 * 65535 exceeds a signed 32-bit integer.
template <typename T>
struct hueSaturationLightness_template {
  void operator()(Image& image, double hue, double saturation, double lightness) {
    if (!image.pixelData())
      return;
    using Traits = PixelTraits<T>;
    const int64_t W = Traits::white, U = W + 1;
    double a = std::fmod(hue, 360);
    if (a < 0)
      a += 360;
    const int64_t h0 = int64_t(W * a / 360);
    auto clampLevel = [W](double v) -> int64_t {
      if (!(v > 0))
        return 0;  // NaN too
      return v >= W ? W : int64_t(v);
    };

    T it(image);
    for (int y = 0; y < image.height; ++y) {
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        typename T::accumulator acc = *it;
        int64_t r, g, b;
        // Both branches are compiled for every T; that works because getChannel ignores the index
        // for gray accumulators.
        if (Traits::channels == 1) {
          r = g = b = getChannel(acc, 0);
        } else {
          r = getChannel(acc, 0);
          g = getChannel(acc, 1);
          b = getChannel(acc, 2);
        }
        const int64_t mn = std::min(r, std::min(g, b));
        const int64_t mx = std::max(r, std::max(g, b));
        int64_t S = 0, H = 0;
        // Equal channels have no hue and keep S at 0, which also avoids dividing by d = 0. Past
        // this test mx is above 0, so the division by mx is valid too.
        if (mn != mx) {
          const int64_t d = mx - mn;
          S = W - mn * W / mx;
          if (mx == r)
            H = (g - b) * (W / 6) / d + (g < b ? W : 0);
          else if (mx == g)
            H = (b - r) * (W / 6) / d + W / 3;
          else
            H = (r - g) * (W / 6) / d + W * 240 / 360;
        }
        H += h0;
        // Neither the pixel's hue nor h0 exceeds W, so one subtraction is enough to return to
        // 0..W.
        if (H >= W)
          H -= W;
        const int64_t S2 = clampLevel(saturation * S + S);
        const int64_t V2 = clampLevel(lightness * mx + mx);

        // k is the sixth of the hue circle and f the position within it. Dividing by U = W + 1
        // keeps k at 5 even for H = W: 6 * 255 / 256 = 5. Pure 8-bit red turned by 120 degrees has
        // H = 85, hence k = 1 and f = 254, and ends as R 1, G 255, B 0.
        const int64_t k = 6 * H / U, f = 6 * H % U;
        const int64_t P = (W - S2) * V2 / U;
        const int64_t Q = (W - f * S2 / U) * V2 / U;
        const int64_t Tv = (W + (f - W) * S2 / U) * V2 / U;
        int64_t R, G, B;
        switch (k) {
          case 0:
            R = V2;
            G = Tv;
            B = P;
            break;
          case 1:
            R = Q;
            G = V2;
            B = P;
            break;
          case 2:
            R = P;
            G = V2;
            B = Tv;
            break;
          case 3:
            R = P;
            G = Q;
            B = V2;
            break;
          case 4:
            R = Tv;
            G = P;
            B = V2;
            break;
          default:
            R = V2;
            G = P;
            B = Q;
            break;
        }
        if (Traits::channels == 1) {
          // The weights add up to 32, so the mean cannot exceed the largest of the three channels.
          setChannel(acc, 0, (11 * R + 16 * G + 5 * B) / 32);
        } else {
          setChannel(acc, 0, R);
          setChannel(acc, 1, G);
          setChannel(acc, 2, B);
        }
        it.set(acc);
      }
    }
    image.markModified();
  }
};

// General form, used for packed gray and 16-bit samples: each level is subtracted from the type's
// white, as a bitwise complement would not fit levels that were stretched from fewer bits.
template <typename T>
struct invert_template {
  void operator()(Image& image) {
    if (!image.pixelData())
      return;
    using Traits = PixelTraits<T>;
    T it(image);
    for (int y = 0; y < image.height; ++y) {
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        typename T::accumulator a = *it;
        for (int k = 0; k < Traits::channels; ++k)
          setChannel(a, k, Traits::white - getChannel(a, k));
        it.set(a);
      }
    }
    image.markModified();
  }
};

// 8-bit layouts invert every byte of a row, alpha included: plain bytes,
// complemented without a per-pixel walk.
void invertBytes(Image& image, int samplesPerPixel) {
  uint8_t* data = image.pixelData();
  if (!data)
    return;
  const size_t stride = image.stride();
  // Counts the samples of the pixels only, so padding bytes keep their values. For a byte, the
  // complement equals 255 minus the value.
  const size_t n = size_t(image.width) * samplesPerPixel;
  for (int y = 0; y < image.height; ++y)
    complementBytes(data + y * stride, n);
  image.markModified();
}

template <>
struct invert_template<gray_iterator> {
  void operator()(Image& image) { invertBytes(image, 1); }
};
template <>
struct invert_template<rgb_iterator> {
  void operator()(Image& image) { invertBytes(image, 3); }
};
template <>
struct invert_template<rgba_iterator> {
  void operator()(Image& image) { invertBytes(image, 4); }
};

// Reads the source row as one full run of samples per channel and writes them as pixels of the
// destination row. With width 4 in RGB, pixel 1 takes samples 1, 5 and 9. Rows outside the image,
// or a run that would pass the end of the buffer, leave the image unchanged.
template <typename T>
struct planarToInterleaved_template {
  void operator()(Image& image, int destinationRow, int sourceRow) {
    uint8_t* data = image.pixelData();
    if (!data || destinationRow < 0 || destinationRow >= image.height || sourceRow < 0 ||
        sourceRow >= image.height)
      return;
    using Traits = PixelTraits<T>;
    const size_t stride = image.stride();
    const size_t width = size_t(image.width);
    const size_t sampleBytes = Traits::wide ? 2 : 1;
    // Packed rows are read as one byte per pixel: more than the row holds.
    if (sourceRow * stride + width * Traits::channels * sampleBytes > stride * image.height)
      return;
    // The source row may be the destination row (gray kinds): take a copy.
    const uint8_t* row = data + sourceRow * stride;
    std::vector<uint8_t> source(row, row + width * Traits::channels * sampleBytes);
    auto sample = [&](size_t i) -> int64_t {
      if (Traits::wide) {
        // The copy is an array of bytes, so 16-bit samples are assembled with memcpy, in the
        // machine's byte order, instead of through a cast pointer.
        uint16_t v;
        std::memcpy(&v, source.data() + 2 * i, 2);
        return v;
      }
      return source[i];
    };
    T it(image);
    it.at(0, destinationRow);
    for (size_t x = 0; x < width; ++x, ++it) {
      typename T::accumulator a = *it;
      for (int k = 0; k < Traits::channels; ++k)
        setChannel(a, k, sample(k * width + x));
      it.set(a);
    }
  }
};

}  // namespace

void brightnessContrastGamma(Image& image, double brightness, double contrast, double gamma) {
  dispatchByPixelType<brightnessContrastGamma_template>(image, brightness, contrast, gamma);
}

void hueSaturationLightness(Image& image, double hue, double saturation, double lightness) {
  dispatchByPixelType<hueSaturationLightness_template>(image, hue, saturation, lightness);
}

void invert(Image& image) {
  dispatchByPixelType<invert_template>(image);
}

void planarToInterleaved(Image& image, int destinationRow, int sourceRow) {
  dispatchByPixelType<planarToInterleaved_template>(image, destinationRow, sourceRow);
}

// Works on eight bytes at a time through memcpy, so bytes needs no alignment; 13 bytes take one
// word and five single steps. Applying it twice restores the data.
void complementBytes(uint8_t* bytes, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word = ~word;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < n; ++i)
    bytes[i] = uint8_t(~bytes[i]);
}

}  // namespace lumbo
