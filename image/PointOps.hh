// Point operations: every pixel changes from its own value alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/Image.hh"

namespace lumbo {

// The brightness/contrast/gamma curve on one value in 0..1. Brightness and
// contrast in -1..1 (0 = unchanged) and gamma above 0 (1 = unchanged) keep
// the result within 0..1.
double brightnessContrastGammaTransfer(double v, double brightness, double contrast, double gamma);

// Every colour channel x becomes trunc(white * curve(x / white)); alpha is
// kept. Results outside the sample range (parameters beyond the ranges above)
// are clamped, NaN to 0.
void brightnessContrastGamma(Image& image, double brightness, double contrast, double gamma);

// Hue shift in degrees (any value), saturation and lightness as relative
// changes (0 = unchanged, -1 = none, 1 = double), in integer HSV arithmetic.
void hueSaturationLightness(Image& image, double hue, double saturation, double lightness);

// Every channel, alpha included, becomes white - value.
void invert(Image& image);

// Complements `n` bytes in place, eight at a time (the compiler does not
// widen the byte loop).
void complementBytes(uint8_t* bytes, size_t n);

// Gathers the channel blocks of `sourceRow` (all R samples, then all G, ...)
// into interleaved pixels in `destinationRow`. Rows outside the image, or a
// source that would run past the buffer, leave the image untouched.
void planarToInterleaved(Image& image, int destinationRow, int sourceRow);

// A byte-to-byte table applied to runs of bytes in place. A scalar lookup
// per byte is bound by the lookups, not by memory; so where the processor has
// byte permutes (AVX-512 VBMI) 64 bytes go per step, and otherwise long runs
// go through a table of byte pairs, eight bytes in four lookups.
class ByteMap {
 public:
  enum class Method { Automatic, Bytes, Pairs, Permute };
  // `expectedBytes` (all the bytes to be mapped) decides whether the pair
  // table is worth building; Permute falls back to Bytes where unavailable.
  ByteMap(const uint8_t (&table)[256], size_t expectedBytes, Method method = Method::Automatic);
  void apply(uint8_t* p, size_t n) const;
  Method method() const { return method_; }
  static bool permuteAvailable();

 private:
  uint8_t table_[256];
  std::vector<uint16_t> pairs_;
  Method method_;
};

}  // namespace lumbo
