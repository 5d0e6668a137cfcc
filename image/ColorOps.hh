// Whole-image colour operations: mask colouring, alpha from another image,
// lookup tables, colour dropout and YCbCr to RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/Image.hh"

namespace lumbo {

// A 1-bit mask becomes RGBA of one colour, alpha 255 where the bit is set
// and 0 where it is clear. Other images: "no 1 bit mask", nothing changed.
void mask2rgba(Image& image, uint8_t r, uint8_t g, uint8_t b);

// Makes the image RGBA and takes its alpha from the source's luminance
// (inverted with `invert`); the smaller of the two is first scaled to the
// other's size. 16-bit sources give their high byte.
void rgbaFromImage(Image& image, const Image& source, bool invert);

// A gray8 mask of the source's size: 0 where the pixel lies within all the
// ranges (ends included), 255 elsewhere. One-sample sources test their level
// (0..255 up to 8 bits, the raw 16-bit level) against the first range only;
// colour sources their raw R, G and B samples. False, mask untouched, for a
// source without pixels or colour type.
bool color2mask(const Image& source, Image& mask, int rmin, int rmax, int gmin, int gmax, int bmin,
                int bmax);

using LutTable = std::array<uint8_t, 256>;

// A table from up to 256 given bytes; entries beyond the last given byte are 0.
LutTable makeLutTable(const uint8_t* bytes, size_t length);

// Maps samples through tables. With three tables and three samples per pixel
// R, G and B use one each; otherwise every sample goes through the first.
// With a source the image takes the source's geometry and receives its
// mapped rows. Only 8- and 16-bit samples are mapped (16 bits through
// expandLut16); other images stay as they are.
void lut(Image& image, const uint8_t* table0, const uint8_t* table1 = nullptr,
         const uint8_t* table2 = nullptr, const Image* source = nullptr);

// The 16-bit form of an 8-bit table, interpolating between its entries.
std::vector<uint16_t> expandLut16(const uint8_t table[256]);

// Whitens every pixel whose colour lies within `threshold` (sum of the
// absolute differences of the 0..1 fractions, strictly less) of `colour`.
void dropout(Image& image, const Image::iterator& colour, float threshold = 0.1f);

// One ITU-R BT.601 YCbCr triple (offsets 16 and 128) to R, G, B in place,
// clamped to 0..255.
void yuvToRGB(float& first, float& second, float& third);

// Every pixel of an image of 3 samples of 8 bits from YCbCr to RGB; others
// are left alone.
void colorspaceYUV8ToRGB8(Image& image);

}  // namespace lumbo
