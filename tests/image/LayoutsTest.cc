// The eight pixel layouts: every pixel written and read back through the
// typed and the generic iterators at an odd width with natural and padded
// strides, and rows compared with ImageMagick's raw layout of the same pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "image/ImageIterator.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace testsupport;

namespace {

// With 13 pixels the rows of the small layouts end inside a byte: 13 bits in 2 bytes, 26 bits in 4
// and 52 bits in 7.
constexpr int kWidth = 13;
constexpr int kHeight = 5;

struct Layout {
  const char* name;
  uint16_t spp, bps;
  const char* magickMap;  // ImageMagick raw format
};

const Layout kLayouts[] = {
    {"gray1", 1, 1, "gray"}, {"gray2", 1, 2, "gray"},   {"gray4", 1, 4, "gray"},
    {"gray8", 1, 8, "gray"}, {"gray16", 1, 16, "gray"}, {"rgb8", 3, 8, "rgb"},
    {"rgba8", 4, 8, "rgba"}, {"rgb16", 3, 16, "rgb"},
};

// Raw sample value of channel c at (x, y) for a sample of `bits` bits.
unsigned sampleAt(int x, int y, int c, unsigned bits) {
  // The unsigned product wraps modulo 2^32, which is well defined. The value depends only on the
  // arguments, so writers and checkers recompute it and no pattern has to be stored.
  const uint32_t h = uint32_t(x * 37 + y * 101 + c * 59 + x * y) * 2654435761u;
  // The shift leaves 23 bits, enough for the widest sample of 16.
  return (h >> 9) % (1u << bits);
}

// The level a typed or generic iterator shows for that sample.
int levelAt(int x, int y, int c, unsigned bits) {
  const unsigned s = sampleAt(x, y, c, bits);
  // Samples below 8 bits are spread over 0..255: the 2-bit sample 2 becomes 170 and the 4-bit
  // sample 5 becomes 85. 1, 3 and 15 all divide 255, so nothing is lost in rounding. 8-bit and
  // 16-bit samples pass unchanged.
  return bits < 8 ? int(s * 255 / ((1u << bits) - 1)) : int(s);
}

// Writes the pattern through the typed iterator that dispatch picks.
template <typename T>
struct writePattern_template {
  void operator()(Image& image) {
    const unsigned bits = image.bps;
    T it(image);
    for (int y = 0; y < image.height; ++y) {
      // Each row is positioned anew, because stepping on from the last pixel would run into unused
      // bits or padding.
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        typename T::accumulator a;
        // The accumulators differ in shape, so the branches must be chosen at compile time; with a
        // plain if, the ones for other types would not compile.
        if constexpr (std::is_same<T, rgba_iterator>::value)
          a = {levelAt(x, y, 0, bits), levelAt(x, y, 1, bits), levelAt(x, y, 2, bits),
               levelAt(x, y, 3, bits)};
        else if constexpr (std::is_same<T, rgb_iterator>::value ||
                           std::is_same<T, rgb16_iterator>::value)
          a = {levelAt(x, y, 0, bits), levelAt(x, y, 1, bits), levelAt(x, y, 2, bits)};
        else
          a = levelAt(x, y, 0, bits);
        it.set(a);
      }
    }
    image.markModified();
  }
};

// Counts the pixels whose typed reading differs from the pattern.
template <typename T>
struct countMismatches_template {
  // The channel tests are joined with ||, so a pixel adds at most 1 however many of its channels
  // differ.
  int operator()(Image& image) {
    const unsigned bits = image.bps;
    int bad = 0;
    for (int y = 0; y < image.height; ++y) {
      T it(image);
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        const auto a = *it;
        if constexpr (std::is_same<T, rgba_iterator>::value)
          bad += a.r != levelAt(x, y, 0, bits) || a.g != levelAt(x, y, 1, bits) ||
                 a.b != levelAt(x, y, 2, bits) || a.a != levelAt(x, y, 3, bits);
        else if constexpr (std::is_same<T, rgb_iterator>::value ||
                           std::is_same<T, rgb16_iterator>::value)
          bad += a.r != levelAt(x, y, 0, bits) || a.g != levelAt(x, y, 1, bits) ||
                 a.b != levelAt(x, y, 2, bits);
        else
          bad += a != levelAt(x, y, 0, bits);
      }
    }
    return bad;
  }
};

// Generic iterator walk in row order checking every pixel against the pattern.
int genericMismatches(Image& image) {
  // Returns the number of differing channel values, or -1 when the walk does not visit exactly
  // width * height pixels.
  const unsigned bits = image.bps;
  int bad = 0, n = 0;
  for (Image::iterator it = image.begin(), end = image.end(); it != end; ++it, ++n) {
    // The position comes from the step count and not from the iterator, so a wrong jump at a row
    // end shows up as mismatches.
    const int x = n % image.width, y = n / image.width;
    // Stops a walk that has gone too far before it reads outside the image.
    if (y >= image.height)
      return -1;
    *it;
    bad += it.L != levelAt(x, y, 0, bits);
    if (image.spp >= 3)
      bad += it.G != levelAt(x, y, 1, bits) || it.B != levelAt(x, y, 2, bits);
    if (image.spp == 4)
      bad += it.A != levelAt(x, y, 3, bits);
  }
  // A walk that ends early could have no mismatch at all, so the count is checked as well.
  return n == image.width * image.height ? bad : -1;
}

void writeGenericPattern(Image& image) {
  const unsigned bits = image.bps;
  int n = 0;
  for (Image::iterator it = image.begin(), end = image.end(); it != end; ++it, ++n) {
    const int x = n % image.width, y = n / image.width;
    it.L = levelAt(x, y, 0, bits);
    if (image.spp >= 3) {
      it.G = levelAt(x, y, 1, bits);
      it.B = levelAt(x, y, 2, bits);
    }
    if (image.spp == 4)
      it.A = levelAt(x, y, 3, bits);
    // The iterator serves as both colour and position: the channel values assigned above are
    // stored at its current pixel.
    it.set(it);
  }
}

Image blankImage(const Layout& l, unsigned extraStride) {
  Image im;
  im.spp = l.spp;
  im.bps = l.bps;
  im.resize(kWidth, kHeight);
  if (extraStride) {
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. The padding is marked
    // only after this call, because setStride clears the bytes it adds.
    EXPECT_TRUE(setStride(im, im.stride() + extraStride));
  }
  // Garbage in the padding must neither be read nor be disturbed.
  if (extraStride)
    for (int y = 0; y < kHeight; ++y)
      for (unsigned i = im.naturalStride(); i < im.stride(); ++i)
        im.pixelData()[y * im.stride() + i] = 0xA5;
  return im;
}

// Does nothing at the natural stride, where the inner loop has no bytes to visit.
void expectPaddingUntouched(Image& im) {
  for (int y = 0; y < kHeight; ++y)
    for (unsigned i = im.naturalStride(); i < im.stride(); ++i)
      EXPECT_EQ(im.pixelData()[y * im.stride() + i], 0xA5) << "row " << y << " byte " << i;
}

}  // namespace

TEST(PixelLayouts, TypedAndGenericRoundTripsAreLossless) {
  for (const Layout& l : kLayouts) {
    // 3 extra bytes make the stride of the 16-bit layouts odd, 26 + 3 = 29 for gray16, so every
    // second row starts at an odd offset.
    for (unsigned extra : {0u, 3u}) {
      SCOPED_TRACE(std::string(l.name) + (extra ? " padded" : " natural"));
      Image typed = blankImage(l, extra);
      dispatchByPixelType<writePattern_template>(typed);
      // Each image is read by both kinds of iterator, so an error that one kind makes alike in
      // writing and reading cannot cancel out.
      EXPECT_EQ(genericMismatches(typed), 0);
      EXPECT_EQ(dispatchByPixelType<countMismatches_template>(typed), 0);
      if (extra)
        expectPaddingUntouched(typed);

      // Starts from the same zeroed state as the first image, so the unused bits also agree in the
      // byte comparison below: 13 gray1 pixels leave 3 bits of the second byte.
      Image generic = blankImage(l, extra);
      writeGenericPattern(generic);
      EXPECT_EQ(dispatchByPixelType<countMismatches_template>(generic), 0);
      EXPECT_EQ(genericMismatches(generic), 0);
      if (extra)
        expectPaddingUntouched(generic);

      // Both ways give the same bytes in every row.
      for (int y = 0; y < kHeight; ++y)
        EXPECT_EQ(
            std::vector<uint8_t>(typed.pixelData() + y * typed.stride(),
                                 typed.pixelData() + y * typed.stride() + typed.naturalStride()),
            std::vector<uint8_t>(
                generic.pixelData() + y * generic.stride(),
                generic.pixelData() + y * generic.stride() + generic.naturalStride()))
            << "row " << y;
    }
  }
}

TEST(PixelLayouts, RowsMatchImageMagickRawLayout) {
  LUMBO_REQUIRE_ORACLE(haveTool(kConvert), kConvert << " (ImageMagick) not installed");
  TempDir dir;

  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    // ImageMagick input: the same pixels as 8-bit levels, or as 16-bit
    // little-endian samples for the 16-bit layouts.
    const int channels = l.spp;
    const bool wide = l.bps == 16;
    std::vector<uint8_t> input;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < channels; ++c) {
          // Layouts below 8 bits are passed as levels, which the reduction to the output depth
          // turns back into the samples: 170 at 2 bits is 2 again.
          const int v = levelAt(x, y, c, l.bps);
          // The low byte goes first, as the -endian LSB option below announces.
          input.push_back(uint8_t(v));
          if (wide)
            input.push_back(uint8_t(v >> 8));
        }
    const std::string in = dir.file("in.raw"), out = dir.file("out.raw");
    writeFile(in, input.data(), input.size());
    // The file name is the same for every layout, so a leftover result must not pass for the new
    // one if the command writes nothing.
    std::remove(out.c_str());
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // The first -depth describes the input and the second the output, where the reference gets the
    // layout's own sample size.
    const std::string cmd = std::string(kConvert) + " -size " + size + " -depth " +
                            (wide ? "16" : "8") + " -endian LSB " + l.magickMap + ":" + in +
                            " -depth " + std::to_string(l.bps) + " -endian LSB " + l.magickMap +
                            ":" + out + " 2>/dev/null";
    ASSERT_EQ(runCommand(cmd), 0) << cmd;
    const std::vector<uint8_t> reference = toBytes(readFile(out));

    for (unsigned extra : {0u, 3u}) {
      Image im = blankImage(l, extra);
      dispatchByPixelType<writePattern_template>(im);
      const unsigned rowBytes = im.naturalStride();
      // Guards the slices below and shows that rows start on whole bytes: gray1 needs 2 * 5 = 10
      // bytes, while 65 bits packed without a break would fit in 9.
      ASSERT_EQ(reference.size(), size_t(rowBytes) * kHeight)
          << "ImageMagick rows are byte-aligned";
      for (int y = 0; y < kHeight; ++y) {
        // Image rows are stride() apart but reference rows only rowBytes, so padding stays out of
        // the comparison.
        const uint8_t* row = im.pixelData() + y * im.stride();
        EXPECT_EQ(std::vector<uint8_t>(row, row + rowBytes),
                  std::vector<uint8_t>(reference.begin() + y * rowBytes,
                                       reference.begin() + (y + 1) * rowBytes))
            << "row " << y << (extra ? " padded" : "");
      }
    }
  }
}

}  // namespace lumbo
