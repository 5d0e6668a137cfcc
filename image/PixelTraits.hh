// Compile-time facts about the typed pixel iterators that the per-pixel
// families share: channel count, white level, and channel access on the
// accumulators by index.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/ImageIterator.hh"

namespace lumbo {

// The facts follow from the channel count and the white level: 16-bit
// samples (white 65535) need 64-bit arithmetic.
template <int Channels, int64_t White>
struct PixelFacts {
  static constexpr int channels = Channels;
  static constexpr int64_t white = White;
  static constexpr bool wide = White > 255;
};

// Gray kinds (8-bit and packed): one channel, levels 0..255.
template <typename T>
struct PixelTraits : PixelFacts<1, 255> {};
template <>
struct PixelTraits<gray16_iterator> : PixelFacts<1, 65535> {};
template <>
struct PixelTraits<rgb_iterator> : PixelFacts<3, 255> {};
template <>
struct PixelTraits<rgb16_iterator> : PixelFacts<3, 65535> {};
template <>
struct PixelTraits<rgba_iterator> : PixelFacts<4, 255> {};

// Channel k of an accumulator (r, g, b, a order; gray: the level).
template <typename T, T W>
inline int64_t getChannel(const pixel_detail::GrayAccumulator<T, W>& a, int) {
  return a.v;
}
template <typename T, T W>
inline int64_t getChannel(const pixel_detail::RGBAccumulator<T, W>& a, int k) {
  return k == 0 ? a.r : k == 1 ? a.g : a.b;
}
inline int64_t getChannel(const pixel_detail::RGBAAccumulator& a, int k) {
  return k == 0 ? a.r : k == 1 ? a.g : k == 2 ? a.b : a.a;
}

template <typename T, T W>
inline void setChannel(pixel_detail::GrayAccumulator<T, W>& a, int, int64_t v) {
  a.v = T(v);
}
template <typename T, T W>
inline void setChannel(pixel_detail::RGBAccumulator<T, W>& a, int k, int64_t v) {
  (k == 0 ? a.r : k == 1 ? a.g : a.b) = T(v);
}
inline void setChannel(pixel_detail::RGBAAccumulator& a, int k, int64_t v) {
  (k == 0 ? a.r : k == 1 ? a.g : k == 2 ? a.b : a.a) = int32_t(v);
}

// Whole rows as arrays of channel values (pixel x, channel k at
// x * channels + k), for families that work on rows rather than on single
// pixels. Byte layouts whose samples are exactly the channels skip the
// iterator.
template <typename T, typename V>
void readRow(Image& image, int y, V* out) {
  using Traits = PixelTraits<T>;
  constexpr bool byteLayout = std::is_same<T, gray_iterator>::value ||
                              std::is_same<T, rgb_iterator>::value ||
                              std::is_same<T, rgba_iterator>::value;
  if (byteLayout && image.spp == Traits::channels) {
    const uint8_t* row = image.pixelData() + size_t(y) * image.stride();
    for (size_t i = 0, n = size_t(image.width) * Traits::channels; i < n; ++i)
      out[i] = V(row[i]);
    return;
  }
  T it(image);
  it.at(0, y);
  for (int x = 0; x < image.width; ++x, ++it) {
    const typename T::accumulator a = *it;
    for (int k = 0; k < Traits::channels; ++k)
      out[size_t(x) * Traits::channels + k] = V(getChannel(a, k));
  }
}

// Values must already lie within 0..white.
template <typename T, typename V>
void writeRow(Image& image, int y, const V* in) {
  using Traits = PixelTraits<T>;
  constexpr bool byteLayout = std::is_same<T, gray_iterator>::value ||
                              std::is_same<T, rgb_iterator>::value ||
                              std::is_same<T, rgba_iterator>::value;
  if (byteLayout && image.spp == Traits::channels) {
    uint8_t* row = image.pixelData() + size_t(y) * image.stride();
    for (size_t i = 0, n = size_t(image.width) * Traits::channels; i < n; ++i)
      row[i] = uint8_t(in[i]);
    return;
  }
  T it(image);
  it.at(0, y);
  for (int x = 0; x < image.width; ++x, ++it) {
    typename T::accumulator a = *it;
    for (int k = 0; k < Traits::channels; ++k)
      setChannel(a, k, int64_t(in[size_t(x) * Traits::channels + k]));
    it.set(a);
  }
}

}  // namespace lumbo
