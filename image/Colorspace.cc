/*
 * Changes the layout of an image's pixels (samples per pixel and bits per sample) by chaining
 * small conversions, and turns palette and floating-point images into plain samples.
 * colorspaceConvert plans the chain in a fixed order with gray8 and RGB8 as way stations;
 * colorspaceByName looks up a layout and hands it on. The steps test the layout first and leave an
 * image that does not fit alone, so the planner judges success by the layout it ends with. Steps
 * that shrink pixels rewrite the buffer in place, while steps that grow them fill a second image
 * that then replaces the first.
 */
#include "image/Colorspace.hh"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "image/ByteOrder.hh"
#include "image/CpuFeatures.hh"
#include "image/ImageCodec.hh"

namespace lumbo {

namespace {

bool isLayout(const Image& image, int spp, int bps) {
  return image.spp == spp && image.bps == bps;
}

bool isPackedGray(const Image& image) {
  return image.spp == 1 && (image.bps == 1 || image.bps == 2 || image.bps == 4);
}

bool isEmpty(const Image& image) {
  return image.width <= 0 || image.height <= 0;
}

// Converts row by row into the same buffer. Only for steps whose rows and
// pixels do not grow, so every byte is read before it is overwritten.
template <class RowFn>
void convertInPlace(Image& image, int spp, int bps, RowFn convertRow) {
  uint8_t* data = image.pixelData();
  // The old stride has to be read before spp and bps change, and the natural one after, because
  // each belongs to its own layout.
  const size_t oldStride = image.stride();
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  const size_t newStride = image.naturalStride();
  if (data && !isEmpty(image))
    for (int y = 0; y < image.height; ++y)
      convertRow(data + y * oldStride, data + y * newStride);
  // By now the rows lie at the natural stride, which is what the stride argument 0 asks for. An
  // empty image skips the loop but still gets the new layout.
  image.resize(image.width, image.height, 0);
  image.markModified();
}

// Converts into a fresh buffer of the given stride (0 = natural) and moves it
// into the image.
template <class RowFn>
void convertIntoNew(Image& image, int spp, int bps, unsigned stride, RowFn convertRow) {
  const uint8_t* src = image.pixelData();
  const size_t oldStride = image.stride();
  Image result;
  // The copied geometry brings the old layout along, so spp and bps are set after it and before
  // resize, which needs them for the buffer size.
  result.copyGeometry(image);
  result.spp = uint16_t(spp);
  result.bps = uint16_t(bps);
  result.resize(image.width, image.height, stride);
  uint8_t* dst = result.pixelData();
  const size_t newStride = result.stride();
  // Without a source or result buffer no row is converted, yet the image still takes over the
  // result and its new layout.
  if (src && dst)
    for (int y = 0; y < image.height; ++y)
      convertRow(src + y * oldStride, dst + y * newStride);
  image.takeOver(result);
}

// Pixel 0 sits in the highest bits of a byte. For x = 5 at 2 bits, bit is 10, so byte 1 is shifted
// right by 8 - 2 - 2 = 4 and masked with 3. At 8 bits the shift is 0 and the mask 255, which
// dePalette relies on.
inline unsigned packedSample(const uint8_t* row, int x, int bps) {
  const int bit = x * bps;
  return (row[bit >> 3] >> (8 - bps - (bit & 7))) & ((1u << bps) - 1);
}

// Writes into a row that starts out zeroed.
inline void orPackedSample(uint8_t* row, int x, int bps, unsigned value) {
  // The value is not masked, so it must fit in bps bits or it would spill into the neighbouring
  // pixel.
  const int bit = x * bps;
  row[bit >> 3] |= uint8_t(value << (8 - bps - (bit & 7)));
}

// Gray8 row to packed gray of `bps` bits, the value of each pixel given by
// `sampleOf`; safe when `out` is `in` (bytes are completed before written).
template <class SampleFn>
void packRow(const uint8_t* in, uint8_t* out, int width, int bps, SampleFn sampleOf) {
  // Earlier pixels are shifted up by later ones, so the first ends in the highest bits: the 2-bit
  // values 3, 0, 1, 2 give 0xC6. One byte is written for perByte bytes read, so the output never
  // overtakes unread input.
  const int perByte = 8 / bps;
  int x = 0;
  for (; x + perByte <= width; x += perByte) {
    unsigned byte = 0;
    for (int k = 0; k < perByte; ++k)
      byte = (byte << bps) | sampleOf(in[x + k]);
    *out++ = uint8_t(byte);
  }
  // The last, partly filled byte is moved up to the high end. With 10 pixels at 1 bit, two remain
  // and are shifted left by 6.
  if (x < width) {
    unsigned byte = 0;
    int k = 0;
    for (; x < width; ++x, ++k)
      byte = (byte << bps) | sampleOf(in[x]);
    *out = uint8_t(byte << (bps * (perByte - k)));  // padding bits are 0
  }
}

// Gray8 row to 1-bit (set where the level is above the threshold); safe in
// place. Sixteen levels at a time where SSE2 is there.
void thresholdRowToBits(const uint8_t* in, uint8_t* out, int width, uint8_t threshold) {
  int x = 0;
#ifdef __SSE2__
  // No level exceeds 255, so that threshold goes to packRow, which then yields only clear bits.
  if (threshold < 255) {
    // The compare result mask has pixel i in bit i; rows want it in bit 7 - i.
    const uint8_t* reversed = bitReversedBytes();
    // Unsigned compare through a signed one on values shifted by 128.
    const __m128i bias = _mm_set1_epi8(char(0x80));
    // For threshold 127 the limit becomes -1: level 128 turns into 0 and passes, level 127 turns
    // into -1 and does not.
    const __m128i limit = _mm_set1_epi8(char(threshold ^ 0x80));
    // Sixteen levels are loaded before their two bytes are stored, which keeps the loop usable in
    // place.
    for (; x + 16 <= width; x += 16) {
      const __m128i v =
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), bias);
      const int mask = _mm_movemask_epi8(_mm_cmpgt_epi8(v, limit));
      out[x / 8] = reversed[mask & 0xFF];
      out[x / 8 + 1] = reversed[mask >> 8];
    }
  }
#endif
  // x is a multiple of 16 here, so the rest starts on a whole output byte. Without SSE2 x is 0 and
  // this call packs the entire row.
  packRow(in + x, out + x / 8, width - x, 1,
          [threshold](uint8_t v) { return unsigned(v > threshold); });
}

// Exact n / d for 0 <= n < 2^24 and 1 <= d <= 2^16 by multiplication: with
// k = 24 + ceil(log2 d) and m = ceil(2^k / d), (n * m) >> k == n / d.
struct ReciprocalDivider {
  uint64_t m;
  int k;
  explicit ReciprocalDivider(uint32_t d) {
    int l = 0;
    // Finds the smallest l with 2^l >= d, that is ceil(log2 d). For d = 100 this gives l = 7, k =
    // 31 and m = 21474837, and n = 25500 then yields 255.
    while ((uint64_t(1) << l) < d)
      ++l;
    k = 24 + l;
    m = ((uint64_t(1) << k) + d - 1) / d;
  }
  // The product is formed in 64 bits because m is 64 bits wide. With n below 2^24 and m at most
  // 2^25 it cannot overflow.
  uint32_t operator()(uint32_t n) const { return uint32_t((n * m) >> k); }
};

// n / d for 0 <= n <= `largest` < 2^16 as (n m) >> (16 + shift) with m
// below 2^16: the high half of a 16 x 16-bit product, shifted. With
// m = ceil(2^p / d) = (2^p + e) / d, n m / 2^p is n / d + n e / (d 2^p),
// which keeps n / d's whole part while n e < 2^p. `exact` is false where
// no such m exists.
struct ShortDivider {
  uint32_t m = 0;
  int shift = 0;
  bool exact = false;
  // Tries growing shifts until the rounding error is harmless. For d = 100 and largest = 25500,
  // shifts 0 to 2 fail; shift 3 gives m = 5243 with an excess of 12, and 25500 * 12 = 306000 is
  // below 2^19, so it is accepted.
  ShortDivider(uint32_t d, uint32_t largest) {
    // A divisor of 0 is how a caller says that this method does not apply; exact then stays false.
    if (d == 0 || largest > 0xFFFF)
      return;
    for (int s = 0; s <= 16; ++s) {
      const uint64_t p = uint64_t(1) << (16 + s);
      const uint64_t multiplier = (p + d - 1) / d;
      // The multiplier only grows with the shift, so once it passes 16 bits no later one can fit.
      // A divisor of 1 ends here at once with 65536.
      if (multiplier > 0xFFFF)
        return;
      if (largest * (multiplier * d - p) < p) {
        m = uint32_t(multiplier);
        shift = s;
        exact = true;
        return;
      }
    }
  }
};

// One row of RGB8 to gray8 with weights whose sums fit 16 bits: loops the
// compiler makes vector code of (the weighted sums and the high halves of
// their products in 16-bit lanes), AVX2 where the processor has it. `out`
// may be `in` itself: each step reads its pixels before it writes.
#define LUMBO_GRAY_ROW(name, ...)                                                               \
  __attribute__((__VA_ARGS__ optimize("tree-vectorize", "vect-cost-model=dynamic"))) void name( \
      const uint8_t* in, uint8_t* out, int width, uint16_t r, uint16_t g, uint16_t b,           \
      const ShortDivider& divide) {                                                             \
    const uint16_t m = uint16_t(divide.m);                                                      \
    const int shift = divide.shift;                                                             \
    for (int x = 0; x < width; ++x) {                                                           \
      const uint16_t sum = uint16_t(r * in[3 * x] + g * in[3 * x + 1] + b * in[3 * x + 2]);     \
      out[x] = uint8_t(uint16_t((uint32_t(sum) * m) >> 16) >> shift);                           \
    }                                                                                           \
  }
// Both instances share one loop body and differ only in the target attribute. The AVX2 one may run
// only after processorHasAVX2() has said yes, since its instructions fault on other processors.
LUMBO_GRAY_ROW(grayRow, )
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMBO_GRAY_AVX2 1
LUMBO_GRAY_ROW(grayRowAVX2, target("avx2"), )
#endif
#undef LUMBO_GRAY_ROW

void reportIncomplete(int spp, int bps, const Image& image) {
  std::ostringstream line;
  // Building the text first lets it reach std::cerr as a single insertion.
  line << "Incomplete colorspace conversion. Requested: spp: " << spp << ", bps: " << bps
       << " - now at spp: " << image.spp << ", bps: " << image.bps << '\n';
  std::cerr << line.str();
}

}  // namespace

// Runs the steps whose conditions match the current layout, each seeing what the one before left,
// so their order matters. From 4-bit gray to RGB8, for example, the path is gray8, then RGB8. The
// threshold counts only when the target is 1 bit.
bool colorspaceConvert(Image& image, int spp, int bps, uint8_t threshold) {
  // An unmodified image with a codec attached is first offered to that codec when gray of 8 bits
  // or more is wanted. If it declines, the steps below do the work.
  if (!image.modified && image.attachedCodec() && bps >= 8 && spp == 1 && isPixelType(spp, bps) &&
      image.attachedCodec()->convertToGray(image))
    return true;

  // A target or source without a colour type cannot be reached by the steps;
  // refusing up front keeps the image intact instead of relabelling it.
  if (!isPixelType(spp, bps)) {
    reportIncomplete(spp, bps, image);
    return false;
  }
  // With no pixels to convert, setting the labels is the whole conversion. The source layout is
  // checked only after this, so an image without pixels may come with any layout.
  if (!image.pixelData()) {
    image.spp = uint16_t(spp);
    image.bps = uint16_t(bps);
    return true;
  }
  if (!isPixelType(image.spp, image.bps)) {
    reportIncomplete(spp, bps, image);
    return false;
  }

  // One-bit gray goes straight to 2 or 4 bits; targets of 8 bits or more, colour included, start
  // from gray8.
  if (image.bps == 1 && bps == 2 && spp == 1)
    colorspaceGray1ToGray2(image);
  else if (image.bps == 1 && bps == 4 && spp == 1)
    colorspaceGray1ToGray4(image);
  else if (bps >= 8 && image.bps <= 7)
    colorspaceGrayToGray8(image);

  // Changing between packed depths goes through gray8. From 4 bits to 2, level 8 becomes 136 and
  // later 136 >> 6 = 2. An image already at its target depth is skipped.
  if (image.bps <= 7 && image.bps != bps)
    colorspaceGrayToGray8(image);

  // The gray-to-RGB step works on 8 bits: reduce 16-bit gray first.
  if (spp > 2 && isLayout(image, 1, 16))
    colorspace16To8(image);

  if (spp > 2 && isLayout(image, 1, 8))
    colorspaceGray8ToRGB8(image);

  // Drop alpha before widening to 16 bits: there is no 4 x 16-bit layout.
  if (spp <= 3 && isLayout(image, 4, 8)) {
    if (spp == 3)
      colorspaceRGBA8ToRGB8(image);
    else
      colorspaceRGB8ToGray8(image, 4, 30, 59, 11);
  }

  // RGB8 on its way to 16-bit gray is widened here as colour and weighed later at 16 bits, while
  // RGBA8 has already become gray8 above.
  if (bps == 16 && image.bps == 8)
    colorspace8To16(image);

  // This comes before the packing below, which starts from gray8, so 16-bit gray bound for 1 bit
  // is compared with the threshold by its high byte.
  if (bps <= 15 && image.bps == 16)
    colorspace16To8(image);

  if (spp == 4 && isLayout(image, 3, 8))
    colorspaceRGB8ToRGBA8(image, 255);

  // Colour must become gray before the depth is reduced, since the packing steps accept one sample
  // of 8 bits only.
  if (spp == 1) {
    if (isLayout(image, 3, 8))
      colorspaceRGB8ToGray8(image, 3, 30, 59, 11);
    else if (isLayout(image, 3, 16))
      colorspaceRGB16ToGray16(image, 30, 59, 11);
    if (image.bps == 8 && image.bps > bps) {
      if (bps == 1)
        colorspaceGray8ToGray1(image, threshold);
      else if (bps == 2)
        colorspaceGray8ToGray2(image);
      else if (bps == 4)
        colorspaceGray8ToGray4(image);
    }
  }

  // The void steps do not tell whether they did anything, so the final layout is the test of
  // success. On failure the image keeps whatever layout the steps reached.
  if (image.spp == spp && image.bps == bps)
    return true;
  reportIncomplete(spp, bps, image);
  return false;
}

bool colorspaceByName(Image& image, const std::string& name, uint8_t threshold) {
  std::string lower = name;
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (char& c : lower)
    c = char(std::tolower(static_cast<unsigned char>(c)));

  static const struct {
    const char* name;
    int spp, bps;
  } table[] = {
      {"bw", 1, 1},   {"bilevel", 1, 1}, {"gray1", 1, 1},   {"gray2", 1, 2}, {"gray4", 1, 4},
      {"gray", 1, 8}, {"gray8", 1, 8},   {"gray16", 1, 16}, {"rgb", 3, 8},   {"rgb8", 3, 8},
      {"rgba", 4, 8}, {"rgba8", 4, 8},   {"rgb16", 3, 16},
  };
  // The whole name must match, apart from case. An unknown name leaves the image as it is and
  // returns false.
  for (const auto& entry : table)
    if (lower == entry.name)
      return colorspaceConvert(image, entry.spp, entry.bps, threshold);
  std::cerr << "Requested colorspace conversion not yet implemented." << std::endl;
  return false;
}

// Set bits become 3, the 2-bit maximum, so white stays white. Clear bits are not written, which
// relies on the new rows starting out zeroed.
void colorspaceGray1ToGray2(Image& image) {
  if (!isLayout(image, 1, 1) || !image.pixelData())
    return;
  const int width = image.width;
  convertIntoNew(image, 1, 2, 0, [width](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x)
      if (packedSample(in, x, 1))
        orPackedSample(out, x, 2, 3);
  });
}

void colorspaceGray1ToGray4(Image& image) {
  if (!isLayout(image, 1, 1) || !image.pixelData())
    return;
  const int width = image.width;
  convertIntoNew(image, 1, 4, 0, [width](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x)
      if (packedSample(in, x, 1))
        orPackedSample(out, x, 4, 15);
  });
}

namespace {

// 255 * i / (2^bps - 1) for every packed level i.
std::vector<uint8_t> packedToGray8Table(int bps) {
  // The top level always maps to 255: 1 bit gives 0 and 255, 2 bits give 0, 85, 170, 255, and 4
  // bits go up in steps of 17.
  const int maxValue = (1 << bps) - 1;
  std::vector<uint8_t> table(maxValue + 1);
  for (int i = 0; i <= maxValue; ++i)
    table[i] = uint8_t(255 * i / maxValue);
  return table;
}

}  // namespace

void colorspaceGrayToGray8(Image& image) {
  if (!isPackedGray(image) || !image.pixelData())
    return;
  const int width = image.width, bps = image.bps;
  // One table per image replaces a division per pixel.
  const std::vector<uint8_t> table = packedToGray8Table(bps);
  convertIntoNew(image, 1, 8, 0, [&](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x)
      out[x] = table[packedSample(in, x, bps)];
  });
}

// Reads part of one row as gray8 without changing the image. The caller's buffer must hold count
// bytes; on false nothing has been written to it.
bool gray8Levels(const Image& image, int y, int x0, int count, uint8_t* out) {
  const uint8_t* data = image.pixelData();
  // Comparing count with width - x0 rather than adding x0 and count avoids an int overflow for
  // large arguments. A count of 0 is accepted.
  if (!data || !isPixelType(image.spp, image.bps) || y < 0 || y >= image.height || x0 < 0 ||
      count < 0 || count > image.width - x0)
    return false;
  const uint8_t* row = data + size_t(y) * image.stride();
  // The steps of colorspaceConvert: 16-bit samples reduced to their high
  // byte first, colour weighed 30/59/11, packed levels stretched to 0..255.
  auto weigh = [](uint32_t r, uint32_t g, uint32_t b) { return (30 * r + 59 * g + 11 * b) / 100; };
  if (image.bps == 8 && image.spp == 1) {
    std::memcpy(out, row + x0, size_t(count));
  } else if (image.bps == 8) {
    // Stepping by spp serves both RGB and RGBA; a fourth sample is passed over.
    const uint8_t* p = row + size_t(x0) * image.spp;
    for (int i = 0; i < count; ++i, p += image.spp)
      out[i] = uint8_t(weigh(p[0], p[1], p[2]));
  } else if (image.bps == 16 && image.spp == 1) {
    for (int i = 0; i < count; ++i)
      out[i] = uint8_t(load16(row + 2 * size_t(x0 + i)) >> 8);
  } else if (image.bps == 16) {
    const uint8_t* p = row + size_t(x0) * 6;
    // Each sample is cut to its high byte before weighing, because weighing at 16 bits first could
    // round differently from the step-by-step conversion.
    for (int i = 0; i < count; ++i, p += 6)
      out[i] = uint8_t(weigh(load16(p) >> 8, load16(p + 2) >> 8, load16(p + 4) >> 8));
  } else {
    const int bps = image.bps, maxValue = (1 << bps) - 1;
    for (int i = 0; i < count; ++i)
      out[i] = uint8_t(255 * packedSample(row, x0 + i, bps) / maxValue);
  }
  return true;
}

// Goes from packed gray to RGB in one pass, using the same level table as the gray8 conversion but
// without its intermediate image.
void colorspaceGrayToRGB8(Image& image) {
  if (!isPackedGray(image) || !image.pixelData())
    return;
  const int width = image.width, bps = image.bps;
  const std::vector<uint8_t> table = packedToGray8Table(bps);
  convertIntoNew(image, 3, 8, 0, [&](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, out += 3)
      out[0] = out[1] = out[2] = table[packedSample(in, x, bps)];
  });
}

void colorspaceGray8ToRGB8(Image& image) {
  if (!isLayout(image, 1, 8) || !image.pixelData())
    return;
  const int width = image.width;
  convertIntoNew(image, 3, 8, 0, [width](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, out += 3)
      out[0] = out[1] = out[2] = in[x];
  });
}

void colorspace8To16(Image& image) {
  if (image.bps != 8 || !image.pixelData())
    return;
  // The whole old row is widened, so a padded stride simply doubles.
  const unsigned oldStride = image.stride();
  // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896 and 255 becomes 65535.
  // Taking the high byte, as colorspace16To8 does, gives the old value back.
  convertIntoNew(image, image.spp, 16, 2 * oldStride, [oldStride](const uint8_t* in, uint8_t* out) {
    for (unsigned i = 0; i < oldStride; ++i)
      store16(out + 2 * i, uint16_t(in[i] * 257));
  });
}

void colorspace16To8(Image& image) {
  if (image.bps != 16 || !image.pixelData())
    return;
  // Only real samples are converted, not row padding, because the new rows have the natural
  // stride.
  const size_t samples = size_t(image.width) * image.spp;
  convertInPlace(image, image.spp, 8, [samples](const uint8_t* in, uint8_t* out) {
    for (size_t i = 0; i < samples; ++i)
      out[i] = uint8_t(load16(in + 2 * i) >> 8);
  });
}

void colorspaceRGBA8ToRGB8(Image& image) {
  if (!isLayout(image, 4, 8) || !image.pixelData())
    return;
  const int width = image.width;
  convertInPlace(image, 3, 8, [width](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  });
}

void colorspaceARGB8ToRGB8(Image& image) {
  if (!isLayout(image, 4, 8) || !image.pixelData())
    return;
  const int width = image.width;
  // The first byte of each pixel is dropped and the next three move down. Reading always stays
  // ahead of writing, since in advances by 4 and out by 3.
  convertInPlace(image, 3, 8, [width](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = in[1];
      out[1] = in[2];
      out[2] = in[3];
    }
  });
}

void colorspaceRGB8ToRGBA8(Image& image, uint8_t alpha) {
  if (!isLayout(image, 3, 8) || !image.pixelData())
    return;
  const int width = image.width;
  // Scales padding along with the pixels: a stride of 15 becomes 20 and 16 becomes 21. The result
  // is never below four bytes per pixel as long as the old stride held three.
  const unsigned newStride = 4 * image.stride() / 3;
  convertIntoNew(image, 4, 8, newStride, [width, alpha](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = alpha;
    }
  });
}

// Weighted mean (wr R + wg G + wb B) / sum, rounded down, by the fastest of three methods that is
// exact for the weights. A layout other than bytesPerPixel samples of 8 bits, a sum of 0 or less
// or missing pixels return false and change nothing.
bool colorspaceRGB8ToGray8(Image& image, int bytesPerPixel, int wr, int wg, int wb) {
  if ((bytesPerPixel != 3 && bytesPerPixel != 4) || !isLayout(image, bytesPerPixel, 8))
    return false;
  const int64_t sum = int64_t(wr) + wg + wb;
  if (sum <= 0 || !image.pixelData())
    return false;
  const int width = image.width;
  const int n = bytesPerPixel;
  // The limit 257 keeps the largest weighted sum, 255 * 257 = 65535, within 16 bits. For larger
  // sums the divisor passed is 0, so the second argument no longer matters.
  const ShortDivider shortDivide(sum > 0 && sum <= 257 ? uint32_t(sum) : 0, 255 * uint32_t(sum));
  // The row functions step by three bytes, so four-byte pixels take one of the other branches.
  if (n == 3 && wr >= 0 && wg >= 0 && wb >= 0 && shortDivide.exact) {
    const uint16_t r = uint16_t(wr), g = uint16_t(wg), b = uint16_t(wb);
#ifdef LUMBO_GRAY_AVX2
    if (processorHasAVX2()) {
      convertInPlace(image, 1, 8, [=, &shortDivide](const uint8_t* in, uint8_t* out) {
        grayRowAVX2(in, out, width, r, g, b, shortDivide);
      });
      return true;
    }
#endif
    convertInPlace(image, 1, 8, [=, &shortDivide](const uint8_t* in, uint8_t* out) {
      grayRow(in, out, width, r, g, b, shortDivide);
    });
  } else if (wr >= 0 && wg >= 0 && wb >= 0 && sum <= 65536) {
    // Common case: exact division by multiplication (numerators < 2^24).
    const ReciprocalDivider divide{uint32_t(sum)};
    const uint32_t r = uint32_t(wr), g = uint32_t(wg), b = uint32_t(wb);
    convertInPlace(image, 1, 8, [=](const uint8_t* in, uint8_t* out) {
      for (int x = 0; x < width; ++x, in += n)
        out[x] = uint8_t(divide(r * in[0] + g * in[1] + b * in[2]));
    });
  } else {
    convertInPlace(image, 1, 8, [=](const uint8_t* in, uint8_t* out) {
      for (int x = 0; x < width; ++x, in += n) {
        // Reached with a negative weight or a sum above 65536. Negative weights can leave the byte
        // range: with -1, 2, 0 a pixel of R 0 and G 255 gives 510, clamped to 255, and R 255 with
        // G 0 gives -255, clamped to 0.
        const int64_t v = (int64_t(wr) * in[0] + int64_t(wg) * in[1] + int64_t(wb) * in[2]) / sum;
        out[x] = uint8_t(std::min<int64_t>(255, std::max<int64_t>(0, v)));
      }
    });
  }
  return true;
}

// Same weighted mean as for 8 bits, computed in 64 bits throughout because 16-bit samples times
// int weights can exceed 32 bits. Clamping again matters only for negative weights.
bool colorspaceRGB16ToGray16(Image& image, int wr, int wg, int wb) {
  if (!isLayout(image, 3, 16))
    return false;
  const int64_t sum = int64_t(wr) + wg + wb;
  if (sum <= 0 || !image.pixelData())
    return false;
  const int width = image.width;
  convertInPlace(image, 1, 16, [=](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, in += 6) {
      const int64_t v =
          (int64_t(wr) * load16(in) + int64_t(wg) * load16(in + 2) + int64_t(wb) * load16(in + 4)) /
          sum;
      store16(out + 2 * x, uint16_t(std::min<int64_t>(65535, std::max<int64_t>(0, v))));
    }
  });
  return true;
}

void colorspaceGray8ToGray1(Image& image, uint8_t threshold) {
  if (!isLayout(image, 1, 8) || !image.pixelData())
    return;
  const int width = image.width;
  convertInPlace(image, 1, 1, [width, threshold](const uint8_t* in, uint8_t* out) {
    thresholdRowToBits(in, out, width, threshold);
  });
}

void colorspaceGray8ToGray2(Image& image) {
  if (!isLayout(image, 1, 8) || !image.pixelData())
    return;
  const int width = image.width;
  convertInPlace(image, 1, 2, [width](const uint8_t* in, uint8_t* out) {
    // Keeps the top two bits, so 0..63 becomes 0 and 192..255 becomes 3. Levels widened from 2
    // bits (0, 85, 170, 255) return to their old values.
    packRow(in, out, width, 2, [](uint8_t v) { return unsigned(v >> 6); });
  });
}

void colorspaceGray8ToGray4(Image& image) {
  if (!isLayout(image, 1, 8) || !image.pixelData())
    return;
  const int width = image.width;
  convertInPlace(image, 1, 4, [width](const uint8_t* in, uint8_t* out) {
    // Keeps the top four bits, which undoes the widening from 4 bits exactly: 17 * i >> 4 is i for
    // 0..15.
    packRow(in, out, width, 4, [](uint8_t v) { return unsigned(v >> 4); });
  });
}

// The layout test cannot tell CMYK from RGBA, as both have four 8-bit samples, so the caller must
// know that the samples are C, M, Y, K.
bool colorspaceCMYK8ToRGB8(Image& image) {
  if (!isLayout(image, 4, 8) || !image.pixelData())
    return false;
  const int width = image.width;
  convertInPlace(image, 3, 8, [width](const uint8_t* in, uint8_t* out) {
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
      const int k = in[3];
      // Black is added to each ink and the total capped at 255: C 100 with K 50 gives R 105, while
      // C 200 with K 100 gives R 0.
      out[0] = uint8_t(255 - std::min(255, in[0] + k));
      out[1] = uint8_t(255 - std::min(255, in[1] + k));
      out[2] = uint8_t(255 - std::min(255, in[2] + k));
    }
  });
  return true;
}

// Uses the same strict comparison as the 1-bit conversion, so a level equal to the threshold turns
// black, but the image stays gray8 and keeps its stride.
void colorspaceGray8Threshold(Image& image, uint8_t threshold) {
  uint8_t* data = image.pixelData();
  if (!isLayout(image, 1, 8) || !data)
    return;
  const size_t stride = image.stride();
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = data + y * stride;
    for (int x = 0; x < image.width; ++x)
      row[x] = row[x] > threshold ? 255 : 0;
  }
  image.markModified();
}

// Sets a pixel to black or white when its neighbours agree, and otherwise keeps its level. The
// pixel's own level plays no part in the decision.
void colorspaceGray8DenoiseNeighbours(Image& image, bool eightNeighbours) {
  if (!isLayout(image, 1, 8))
    return;
  const uint8_t* src = image.pixelData();
  if (!src || isEmpty(image))
    return;
  const int width = image.width, height = image.height;
  const size_t stride = image.stride();
  uint8_t* dst = allocatePixelBuffer(uint64_t(stride) * uint64_t(height));
  // Starting from a full copy keeps undecided pixels and row padding. Reading from src alone means
  // that pixels already changed do not influence later ones.
  std::memcpy(dst, src, stride * height);

  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src + y * stride;
    const uint8_t* up = y > 0 ? row - stride : nullptr;
    const uint8_t* down = y + 1 < height ? row + stride : nullptr;
    uint8_t* out = dst + y * stride;
    for (int x = 0; x < width; ++x) {
      const bool left = x > 0, right = x + 1 < width;
      // n counts the neighbours that exist, so the limits adapt at the borders: a corner has two,
      // or three with diagonals.
      int sum = 0, n = 0;
      if (left) {
        sum += row[x - 1];
        ++n;
      }
      if (right) {
        sum += row[x + 1];
        ++n;
      }
      if (up) {
        sum += up[x];
        ++n;
      }
      if (down) {
        sum += down[x];
        ++n;
      }
      if (eightNeighbours) {
        if (up && left) {
          sum += up[x - 1];
          ++n;
        }
        if (up && right) {
          sum += up[x + 1];
          ++n;
        }
        if (down && left) {
          sum += down[x - 1];
          ++n;
        }
        if (down && right) {
          sum += down[x + 1];
          ++n;
        }
        // In a black and white image this allows one dissenter: at most one white neighbour gives
        // black, at most one black gives white. With n = 8 the limits are 255 and 1785. Where both
        // hold, as with n = 2 and sum 255, black wins.
        if (sum <= 255)
          out[x] = 0;
        else if (sum >= 255 * (n - 1))
          out[x] = 255;
      } else {
        // With four neighbours all must agree; a single different one leaves the pixel alone.
        if (sum == 0)
          out[x] = 0;
        else if (sum == 255 * n)
          out[x] = 255;
      }
    }
  }
  image.adoptPixelData(dst);
}

// Replaces palette indices by their colours: gray8 for a gray table, RGBA8 with alpha, otherwise
// RGB8. Entries are 16 bits and each given table must hold count of them. Tables that already
// match plain gray leave the pixels as they are, and false means that nothing was changed.
bool dePalette(Image& image, int count, const uint16_t* red, const uint16_t* green,
               const uint16_t* blue, const uint16_t* alpha) {
  const int bps = image.bps;
  if (count < 1 || !red || !green || !blue || image.spp != 1 ||
      (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16))
    return false;
  uint8_t* data = image.pixelData();
  if (!data)
    return false;

  auto isBlack = [&](int i) { return red[i] == 0 && green[i] == 0 && blue[i] == 0; };
  // Above 65279 means a high byte of 255, so both 0xFF00 and 0xFFFF count as white.
  auto isWhite = [&](int i) { return red[i] > 65279 && green[i] > 65279 && blue[i] > 65279; };
  const bool blackWhite = count > 1 && isBlack(0) && isWhite(1);

  if (count > 1 && bps == 1 && !alpha) {
    if (blackWhite)
      return true;
    // With the two colours swapped, inverting the bits gives the usual order with 0 as black, so
    // the image can stay at 1 bit.
    if (isBlack(1) && isWhite(0)) {
      for (uint8_t *p = data, *end = image.pixelDataEnd(); p != end; ++p)
        *p = uint8_t(~*p);
      image.markModified();
      return true;
    }
  }

  bool gray = false;
  if (!alpha && count > 1) {
    gray = true;
    // Only the high bytes are compared, as only they reach the 8-bit result.
    for (int i = 0; i < count && gray; ++i)
      gray = (red[i] >> 8) == (green[i] >> 8) && (red[i] >> 8) == (blue[i] >> 8);
    // A full table that is an even ramp, such as 0, 85, 170, 255 at 2 bits, says what the indices
    // already mean as gray levels, so nothing needs converting.
    if (gray && (bps == 2 || bps == 4 || bps == 8) && count == (1 << bps)) {
      bool identity = true;
      for (int i = 0; i < count && identity; ++i)
        identity = (red[i] >> 8) == i * 255 / (count - 1);
      if (identity)
        return true;
    }
  }

  const int k = gray ? 1 : alpha ? 4 : 3;
  const int width = std::max(image.width, 0);
  const size_t stride = image.stride();
  Image result;
  result.copyGeometry(image);
  result.spp = uint16_t(k);
  result.bps = 8;
  // out runs through the rows below without being reset, which depends on 8-bit rows at the
  // natural stride having no padding.
  result.resize(image.width, image.height, 0);
  uint8_t* out = result.pixelData();
  for (int y = 0; out && y < image.height; ++y) {
    const uint8_t* row = data + y * stride;
    for (int x = 0; x < width; ++x) {
      const unsigned index = bps == 16 ? load16(row + 2 * x) : packedSample(row, x, bps);
      // An index outside the table reads as opaque black.
      const bool inTable = index < unsigned(count);
      *out++ = inTable ? uint8_t(red[index] >> 8) : 0;
      if (!gray) {
        *out++ = inTable ? uint8_t(green[index] >> 8) : 0;
        *out++ = inTable ? uint8_t(blue[index] >> 8) : 0;
        if (alpha)
          *out++ = inTable ? uint8_t(alpha[index] >> 8) : 255;
      }
    }
  }
  image.takeOver(result);

  // Such an image holds only 0 and 255 here, so threshold 127 brings it to 1 bit without loss.
  // One-bit sources with this table returned earlier.
  if (gray && count == 2 && blackWhite)
    colorspaceByName(image, "bw", 127);
  return true;
}

bool dePaletteFromBytes(Image& image, int count, const std::string& palette, int bytesPerEntry) {
  // The product is taken in 64 bits so that a large count cannot wrap round and pass the size
  // check.
  if (count < 1 || bytesPerEntry < 1 || uint64_t(count) * uint64_t(bytesPerEntry) > palette.size())
    return false;
  std::vector<uint16_t> red(count), green(count), blue(count), alpha(count);
  for (int i = 0; i < count; ++i) {
    const unsigned char* entry =
        reinterpret_cast<const unsigned char*>(palette.data()) + size_t(i) * bytesPerEntry;
    // Each byte fills both halves of the 16-bit entry.
    red[i] = uint16_t(entry[0] * 257);
    // Missing components repeat red, so one-byte entries form a gray palette. Bytes after the
    // fourth are skipped.
    green[i] = bytesPerEntry >= 2 ? uint16_t(entry[1] * 257) : red[i];
    blue[i] = bytesPerEntry >= 3 ? uint16_t(entry[2] * 257) : red[i];
    if (bytesPerEntry >= 4)
      alpha[i] = uint16_t(entry[3] * 257);
  }
  return dePalette(image, count, red.data(), green.data(), blue.data(),
                   bytesPerEntry >= 4 ? alpha.data() : nullptr);
}

// Maps each float or double to v * scale + offset and stores it as a byte. With scale 255 and
// offset 0, a sample of 0.5 gives 127.5 and is cut to 127.
void colorspace_de_ieee(Image& image, double scale, double offset) {
  if (image.bps != 32 && image.bps != 64) {
    std::ostringstream line;
    line << "colorspace_de_ieee: unsupported bps: " << image.bps << '\n';
    std::cerr << line.str();
    return;
  }
  if (!image.pixelData()) {
    image.bps = 8;
    return;
  }
  // Taken before convertInPlace sets bps to 8, after which the source width could no longer be
  // told.
  const bool isDouble = image.bps == 64;
  const size_t samples = size_t(std::max(image.width, 0)) * image.spp;
  convertInPlace(image, image.spp, 8, [=](const uint8_t* in, uint8_t* out) {
    for (size_t i = 0; i < samples; ++i) {
      double v;
      if (isDouble) {
        // memcpy reads the value without requiring the row to be aligned for a double.
        std::memcpy(&v, in + 8 * i, 8);
      } else {
        float f;
        std::memcpy(&f, in + 4 * i, 4);
        v = f;
      }
      v = v * scale + offset;
      // NaN fails both comparisons, so it is tested first. The limits come before the cast because
      // converting a double outside the range of uint8_t is undefined.
      out[i] = std::isnan(v) ? 0 : v > 255 ? 255 : v < 0 ? 0 : uint8_t(v);
    }
  });
}

}  // namespace lumbo
