// Typed pixel iterators, their accumulators and dispatchByPixelType.
//
// Every per-pixel algorithm family is written once as a function object
// template over the iterator type, named with the suffix _template:
//
//   template <typename T> struct invert_template {
//       void operator()(Image& image) {
//           const int width = image.width, height = image.height;
//           T it(image);
//           for (int y = 0; y < height; ++y) {
//               it.at(0, y);
//               for (int x = 0; x < width; ++x, ++it) {
//                   typename T::accumulator a = *it;
//                   it.set(T::accumulator::white() - a);   // (example)
//               }
//           }
//           image.markModified();
//       }
//   };
//   dispatchByPixelType<invert_template>(image);
//
// Byte-addressed iterators ignore the stride when stepping, so templates
// position each row with at(0, y). Keep width and height in locals: pixel
// stores are byte stores that may alias the image's fields, which otherwise
// stops the compiler from optimising the row loop. A family without a member
// of its own for RGBA8 can specialise F<rgba_iterator> to derive from
// F<gray_iterator>.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo {

namespace pixel_detail {

// Channel values of a gray iterator: one integer level with value semantics.
// Converts to and from the plain integer, so ordinary arithmetic works on it.
template <typename T, T White>
struct GrayAccumulator {
  T v;

  GrayAccumulator(T level = 0) : v(level) {}
  operator T() const { return v; }

  GrayAccumulator& operator+=(T o) {
    v += o;
    return *this;
  }
  GrayAccumulator& operator-=(T o) {
    v -= o;
    return *this;
  }
  GrayAccumulator& operator*=(T o) {
    v *= o;
    return *this;
  }
  GrayAccumulator& operator/=(T o) {
    v /= o;
    return *this;
  }

  GrayAccumulator& saturate() {
    v = std::min<T>(std::max<T>(v, 0), White);
    return *this;
  }
  GrayAccumulator abs() const { return GrayAccumulator(v < 0 ? -v : v); }
  T luminance() const { return v; }
  static GrayAccumulator white() { return GrayAccumulator(White); }
  // A colour given as a generic value, taken as its level.
  GrayAccumulator& fromColor(const Image::iterator& colour) {
    v = colour.luminance();
    return *this;
  }
};

// r, g, b channels (RGB8 with 32-bit, RGB16 with 64-bit channels).
template <typename T, T White>
struct RGBAccumulator {
  T r = 0, g = 0, b = 0;

  RGBAccumulator() {}
  RGBAccumulator(T r_, T g_, T b_) : r(r_), g(g_), b(b_) {}

  RGBAccumulator operator+(const RGBAccumulator& o) const { return {r + o.r, g + o.g, b + o.b}; }
  RGBAccumulator operator-(const RGBAccumulator& o) const { return {r - o.r, g - o.g, b - o.b}; }
  RGBAccumulator& operator+=(const RGBAccumulator& o) {
    r += o.r;
    g += o.g;
    b += o.b;
    return *this;
  }
  RGBAccumulator& operator-=(const RGBAccumulator& o) {
    r -= o.r;
    g -= o.g;
    b -= o.b;
    return *this;
  }
  // 8-bit channels multiply with 32-bit wrap-around.
  RGBAccumulator operator*(T f) const {
    using U = typename std::make_unsigned<T>::type;
    return {T(U(r) * U(f)), T(U(g) * U(f)), T(U(b) * U(f))};
  }
  RGBAccumulator& operator*=(T f) { return *this = *this * f; }
  RGBAccumulator operator/(T d) const { return {r / d, g / d, b / d}; }
  RGBAccumulator& operator/=(T d) {
    r /= d;
    g /= d;
    b /= d;
    return *this;
  }

  RGBAccumulator& saturate() {
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    return *this;
  }
  RGBAccumulator abs() const { return {r < 0 ? -r : r, g < 0 ? -g : g, b < 0 ? -b : b}; }
  T luminance() const { return (11 * r + 16 * g + 5 * b) / 32; }
  static RGBAccumulator white() { return {White, White, White}; }
  RGBAccumulator& fromColor(const Image::iterator& colour) {
    double fr, fg, fb;
    colour.getRGB(fr, fg, fb);
    r = T(fr * White);
    g = T(fg * White);
    b = T(fb * White);
    return *this;
  }

 private:
  static T clamp(T v) { return std::min<T>(std::max<T>(v, 0), White); }
};

struct RGBAAccumulator {
  int32_t r = 0, g = 0, b = 0, a = 0;

  RGBAAccumulator() {}
  RGBAAccumulator(int32_t r_, int32_t g_, int32_t b_, int32_t a_) : r(r_), g(g_), b(b_), a(a_) {}

  RGBAAccumulator operator+(const RGBAAccumulator& o) const {
    return {r + o.r, g + o.g, b + o.b, a + o.a};
  }
  RGBAAccumulator operator-(const RGBAAccumulator& o) const {
    return {r - o.r, g - o.g, b - o.b, a - o.a};
  }
  RGBAAccumulator& operator+=(const RGBAAccumulator& o) {
    r += o.r;
    g += o.g;
    b += o.b;
    a += o.a;
    return *this;
  }
  RGBAAccumulator& operator-=(const RGBAAccumulator& o) {
    r -= o.r;
    g -= o.g;
    b -= o.b;
    a -= o.a;
    return *this;
  }
  RGBAAccumulator operator*(int32_t f) const {
    return {int32_t(uint32_t(r) * uint32_t(f)), int32_t(uint32_t(g) * uint32_t(f)),
            int32_t(uint32_t(b) * uint32_t(f)), int32_t(uint32_t(a) * uint32_t(f))};
  }
  RGBAAccumulator& operator*=(int32_t f) { return *this = *this * f; }
  RGBAAccumulator operator/(int32_t d) const { return {r / d, g / d, b / d, a / d}; }
  RGBAAccumulator& operator/=(int32_t d) {
    r /= d;
    g /= d;
    b /= d;
    a /= d;
    return *this;
  }

  RGBAAccumulator& saturate() {
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    a = clamp(a);
    return *this;
  }
  RGBAAccumulator abs() const {
    return {r < 0 ? -r : r, g < 0 ? -g : g, b < 0 ? -b : b, a < 0 ? -a : a};
  }
  int32_t luminance() const { return (11 * r + 16 * g + 5 * b) / 32; }
  static RGBAAccumulator white() { return {255, 255, 255, 255}; }
  // Alpha from an RGBA8 colour, else opaque.
  RGBAAccumulator& fromColor(const Image::iterator& colour) {
    double fr, fg, fb;
    colour.getRGB(fr, fg, fb);
    r = int32_t(fr * 255);
    g = int32_t(fg * 255);
    b = int32_t(fb * 255);
    a = colour.type == Image::RGBA8 ? int32_t(colour.A / 255.0 * 255) : 255;
    return *this;
  }

 private:
  static int32_t clamp(int32_t v) { return std::min(std::max(v, 0), 255); }
};

template <typename Sample>
inline Sample* offsetBytes(Sample* p, std::ptrdiff_t bytes) {
  return reinterpret_cast<Sample*>(reinterpret_cast<uint8_t*>(p) + bytes);
}

// Byte-addressed iterator over pixels of Spp samples of type Sample.
template <typename Sample, int Spp, typename Acc>
class ByteIterator {
 public:
  using accumulator = Acc;

  Sample* ptr;     // first sample of the current pixel
  Sample* row0;    // first byte of the pixel buffer
  Image* image;    // not owned
  int32_t stride;  // bytes per row

  explicit ByteIterator(Image& img)
      : ptr(reinterpret_cast<Sample*>(img.pixelData())),
        row0(ptr),
        image(&img),
        stride(int32_t(img.stride())) {}

  // Absolute: to pixel (x, y). Relative: by x pixels and y rows.
  ByteIterator& at(int x, int y, bool relative = false) {
    Sample* base = relative ? ptr : row0;
    ptr = offsetBytes(base, std::ptrdiff_t(y) * stride) + std::ptrdiff_t(x) * Spp;
    return *this;
  }
  ByteIterator& operator++() {
    ptr += Spp;
    return *this;
  }
  ByteIterator& operator--() {
    ptr -= Spp;
    return *this;
  }
  static accumulator white() { return accumulator::white(); }
};

}  // namespace pixel_detail

class rgb_iterator
    : public pixel_detail::ByteIterator<uint8_t, 3, pixel_detail::RGBAccumulator<int32_t, 255>> {
 public:
  using ByteIterator::ByteIterator;
  rgb_iterator& at(int x, int y, bool relative = false) {
    ByteIterator::at(x, y, relative);
    return *this;
  }
  rgb_iterator& operator++() {
    ptr += 3;
    return *this;
  }
  rgb_iterator& operator--() {
    ptr -= 3;
    return *this;
  }
  accumulator operator*() const { return accumulator(ptr[0], ptr[1], ptr[2]); }
  rgb_iterator& set(const accumulator& a) {
    ptr[0] = uint8_t(a.r);
    ptr[1] = uint8_t(a.g);
    ptr[2] = uint8_t(a.b);
    return *this;
  }
};

class rgba_iterator : public pixel_detail::ByteIterator<uint8_t, 4, pixel_detail::RGBAAccumulator> {
 public:
  using ByteIterator::ByteIterator;
  rgba_iterator& at(int x, int y, bool relative = false) {
    ByteIterator::at(x, y, relative);
    return *this;
  }
  rgba_iterator& operator++() {
    ptr += 4;
    return *this;
  }
  rgba_iterator& operator--() {
    ptr -= 4;
    return *this;
  }
  accumulator operator*() const { return accumulator(ptr[0], ptr[1], ptr[2], ptr[3]); }
  rgba_iterator& set(const accumulator& a) {
    ptr[0] = uint8_t(a.r);
    ptr[1] = uint8_t(a.g);
    ptr[2] = uint8_t(a.b);
    ptr[3] = uint8_t(a.a);
    return *this;
  }
};

class rgb16_iterator
    : public pixel_detail::ByteIterator<uint16_t, 3, pixel_detail::RGBAccumulator<int64_t, 65535>> {
 public:
  using ByteIterator::ByteIterator;
  rgb16_iterator& at(int x, int y, bool relative = false) {
    ByteIterator::at(x, y, relative);
    return *this;
  }
  rgb16_iterator& operator++() {
    ptr += 3;
    return *this;
  }
  rgb16_iterator& operator--() {
    ptr -= 3;
    return *this;
  }
  accumulator operator*() const {
    return accumulator(load16(ptr), load16(ptr + 1), load16(ptr + 2));
  }
  rgb16_iterator& set(const accumulator& a) {
    store16(ptr, uint16_t(a.r));
    store16(ptr + 1, uint16_t(a.g));
    store16(ptr + 2, uint16_t(a.b));
    return *this;
  }
};

class gray_iterator
    : public pixel_detail::ByteIterator<uint8_t, 1, pixel_detail::GrayAccumulator<int32_t, 255>> {
 public:
  using ByteIterator::ByteIterator;
  gray_iterator& at(int x, int y, bool relative = false) {
    ByteIterator::at(x, y, relative);
    return *this;
  }
  gray_iterator& operator++() {
    ++ptr;
    return *this;
  }
  gray_iterator& operator--() {
    --ptr;
    return *this;
  }
  accumulator operator*() const { return accumulator(*ptr); }
  gray_iterator& set(const accumulator& a) {
    *ptr = uint8_t(a.v);
    return *this;
  }
};

class gray16_iterator
    : public pixel_detail::ByteIterator<uint16_t, 1,
                                        pixel_detail::GrayAccumulator<int64_t, 65535>> {
 public:
  using ByteIterator::ByteIterator;
  gray16_iterator& at(int x, int y, bool relative = false) {
    ByteIterator::at(x, y, relative);
    return *this;
  }
  gray16_iterator& operator++() {
    ++ptr;
    return *this;
  }
  gray16_iterator& operator--() {
    --ptr;
    return *this;
  }
  accumulator operator*() const { return accumulator(load16(ptr)); }
  gray16_iterator& set(const accumulator& a) {
    store16(ptr, uint16_t(a.v));
    return *this;
  }
};

// Packed gray of N bits per sample, most significant sample first. Levels are
// read scaled to 0..255 and written as their top N bits.
template <unsigned N>
class bit_iterator {
  static_assert(N == 1 || N == 2 || N == 4, "packed gray of 1, 2 or 4 bits");

 public:
  using accumulator = gray_iterator::accumulator;
  static constexpr int perByte = 8 / N;

  uint8_t* ptr;    // byte holding the current sample
  uint8_t* row0;   // first byte of the pixel buffer
  int32_t column;  // x of the current sample
  Image* image;    // not owned
  int32_t width;
  int32_t stride;
  int32_t bitpos;  // top bit of the current sample in its byte, 7 = MSB
  int32_t mask;    // 2^N - 1

  explicit bit_iterator(Image& img)
      : ptr(img.pixelData()),
        row0(ptr),
        column(0),
        image(&img),
        width(img.width),
        stride(int32_t(img.stride())),
        bitpos(7),
        mask((1 << N) - 1) {}

  // Absolute: to pixel (x, y). Relative: x columns and y rows away, byte
  // and bit position both taken from the new column.
  bit_iterator& at(int x, int y, bool relative = false) {
    if (relative) {
      const int32_t newColumn = column + x;
      ptr += std::ptrdiff_t(y) * stride - floorDiv(column) + floorDiv(newColumn);
      column = newColumn;
    } else {
      ptr = row0 + std::ptrdiff_t(y) * stride + floorDiv(x);
      column = x;
    }
    bitpos = 7 - int32_t(N) * floorMod(column);
    return *this;
  }

  accumulator operator*() const {
    const int sample = (*ptr >> (bitpos - int(N - 1))) & mask;
    return accumulator(sample * 255 / mask);
  }

  bit_iterator& set(const accumulator& a) {
    const int shift = bitpos - int(N - 1);
    const int sample = (int(a.v) >> (8 - N)) & mask;
    *ptr = uint8_t((*ptr & ~(mask << shift)) | (sample << shift));
    return *this;
  }

  // After the last column of a row: column 0 at the next byte.
  bit_iterator& operator++() {
    bitpos -= N;
    ++column;
    if (bitpos < 0 || column == width) {
      if (column == width)
        column = 0;
      ++ptr;
      bitpos = 7;
    }
    return *this;
  }

  // The inverse of ++ within a byte run: crossing the top of the byte moves
  // to the lowest sample of the previous byte (column -1 when stepping back
  // from column 0, which relative moves treat consistently). At pixel (0, 0)
  // it stays, as the byte before the buffer must never be touched.
  bit_iterator& operator--() {
    if (ptr == row0 && bitpos == 7)
      return *this;
    bitpos += N;
    --column;
    if (bitpos > 7) {
      --ptr;
      bitpos = N - 1;
    }
    return *this;
  }

  static accumulator white() { return accumulator::white(); }

 private:
  // Floor division, so that negative columns address the bytes before.
  static std::ptrdiff_t floorDiv(int32_t c) {
    return c >= 0 ? c / perByte : -((-c + perByte - 1) / perByte);
  }
  static int32_t floorMod(int32_t c) { return int32_t(c - floorDiv(c) * perByte); }
};

// Chooses the member of family F for the image's pixel layout and calls it
// with the image and the arguments unchanged; returns its result. Order:
//   3 samples: 8 bits -> rgb_iterator; 16 bits and more -> rgb16_iterator;
//   4 samples of 8 bits -> rgba_iterator;
//   else by bits per sample: 1, 2, 4 -> bit_iterator<1u/2u/4u>,
//   8 -> gray_iterator, 16 -> gray16_iterator (only the first width samples
//   of each row are visited for other sample counts);
//   anything else: nothing is done (default result), nothing is printed.
// 3 samples of fewer than 8 bits (no colour type) are not dispatched, as a
// 16-bit walk would read past their rows; neither are images without samples.
template <template <typename> class F, typename... Args>
auto dispatchByPixelType(Image& image, Args&&... args)
    -> decltype(F<rgb_iterator>()(image, std::forward<Args>(args)...)) {
  using Result = decltype(F<rgb_iterator>()(image, std::forward<Args>(args)...));
  const unsigned spp = image.spp, bps = image.bps;
  if (spp == 3) {
    if (bps == 8)
      return F<rgb_iterator>()(image, std::forward<Args>(args)...);
    if (bps >= 16)
      return F<rgb16_iterator>()(image, std::forward<Args>(args)...);
  } else if (spp == 4 && bps == 8) {
    return F<rgba_iterator>()(image, std::forward<Args>(args)...);
  } else if (spp != 0) {
    switch (bps) {
      case 1:
        return F<bit_iterator<1u>>()(image, std::forward<Args>(args)...);
      case 2:
        return F<bit_iterator<2u>>()(image, std::forward<Args>(args)...);
      case 4:
        return F<bit_iterator<4u>>()(image, std::forward<Args>(args)...);
      case 8:
        return F<gray_iterator>()(image, std::forward<Args>(args)...);
      case 16:
        return F<gray16_iterator>()(image, std::forward<Args>(args)...);
      default:
        break;
    }
  }
  if constexpr (std::is_void<Result>::value)
    return;
  else
    return Result();
}

}  // namespace lumbo
