// What every scaler shares: the target size, the checks on a request, the
// frame that moves the source aside, and channel access for sums.
#pragma once

#include <cstdint>

#include "image/Image.hh"
#include "image/ImageIterator.hh"

namespace lumbo {

namespace scale_detail {

// Target size of a request; false (after a "warning: " line naming `who`)
// when the request cannot be served and the image must stay as it is.
bool targetSize(const Image& image, double sx, double sy, bool fixed, const char* who, int& tw,
                int& th);

// True for the no-op request 1 x 1 with factors.
inline bool isIdentity(double sx, double sy, bool fixed) {
  return !fixed && sx == 1 && sy == 1;
}

// Frame steps: `source` takes over the image's (decoded) pixels and
// geometry, the image gets a zeroed buffer of tw x th at the natural stride
// (keeping its pixel type unless `bps`/`spp` are given) and the resolution
// scaled by the size. False when there is nothing to fill: no source pixels
// (the image is then left alone) or an empty target.
bool beginScale(Image& image, Image& source, int tw, int th, int spp = 0, int bps = 0);
// The same for a scaler writing into another image: `target` takes the
// image's pixel type and a zeroed tw x th buffer at the resolution that
// follows the size; the image keeps its pixels (decoded if they were not).
bool beginScaleInto(Image& image, Image& target, int tw, int th);

// Corner-aligned position of destination index j of n on a source of
// length m, in single precision: j * (m - 1) / (n - 1). A target of one
// samples the first source index.
inline float alignedPosition(int j, int m, int n) {
  return n > 1 ? (float(j) * float(m - 1)) / float(n - 1) : 0.f;
}

// Levels 0..255 of the first `width` samples of a packed gray row of
// `bits` (1, 2, 4 or 8) bits per sample: sample * 255 / (2^bits - 1).
inline void unpackLevels(const uint8_t* row, int width, unsigned bits, uint8_t* levels) {
  const unsigned perByte = 8 / bits, mask = (1u << bits) - 1, scale = 255 / mask;
  for (int x = 0; x < width; ++x) {
    const unsigned shift = 8 - bits * (unsigned(x) % perByte + 1);
    levels[x] = uint8_t(((row[unsigned(x) / perByte] >> shift) & mask) * scale);
  }
}

// Channels of an accumulator as 64-bit values, for sums that must not wrap.
template <typename Acc>
struct Channels;

template <typename V, V White>
struct Channels<pixel_detail::GrayAccumulator<V, White>> {
  using Acc = pixel_detail::GrayAccumulator<V, White>;
  static constexpr int count = 1;
  static void add(int64_t* s, const Acc& a) { s[0] += a.v; }
  static Acc make(const int64_t* s) { return Acc(V(s[0])); }
};

template <typename V, V White>
struct Channels<pixel_detail::RGBAccumulator<V, White>> {
  using Acc = pixel_detail::RGBAccumulator<V, White>;
  static constexpr int count = 3;
  static void add(int64_t* s, const Acc& a) {
    s[0] += a.r;
    s[1] += a.g;
    s[2] += a.b;
  }
  static Acc make(const int64_t* s) { return Acc(V(s[0]), V(s[1]), V(s[2])); }
};

template <>
struct Channels<pixel_detail::RGBAAccumulator> {
  using Acc = pixel_detail::RGBAAccumulator;
  static constexpr int count = 4;
  static void add(int64_t* s, const Acc& a) {
    s[0] += a.r;
    s[1] += a.g;
    s[2] += a.b;
    s[3] += a.a;
  }
  static Acc make(const int64_t* s) {
    return Acc(int32_t(s[0]), int32_t(s[1]), int32_t(s[2]), int32_t(s[3]));
  }
};

}  // namespace scale_detail

}  // namespace lumbo
