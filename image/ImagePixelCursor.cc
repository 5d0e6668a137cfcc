// The generic, run-time typed pixel iterators (Image::iterator and
// Image::const_iterator).
#include <algorithm>
#include <cstring>

#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo {

namespace {

const char* const kHeader = "image/ImageIterator";

// Bytes per pixel of the byte types, 0 for the packed ones.
int bytesPerPixel(int type) {
  switch (type) {
    case Image::GRAY8:
      return 1;
    case Image::GRAY16:
      return 2;
    case Image::RGB8:
      return 3;
    case Image::RGBA8:
      return 4;
    case Image::RGB16:
      return 6;
    default:
      return 0;
  }
}

// Bits per sample of the packed gray types, 0 for the others.
int packedBits(int type) {
  switch (type) {
    case Image::GRAY1:
      return 1;
    case Image::GRAY2:
      return 2;
    case Image::GRAY4:
      return 4;
    default:
      return 0;
  }
}

// The range test relies on the enumerators from GRAY1 to RGB16 being exactly the types that the
// switches here cover; a type added between them needs a case in each switch.
bool handled(int type) {
  return type >= Image::GRAY1 && type <= Image::RGB16;
}

// The gray types keep one level in L, the others R, G, B (and A).
bool isGray(int type) {
  return type >= Image::GRAY1 && type <= Image::GRAY16;
}

// The level of full intensity: packed gray levels are held as 0..255.
double fullScale(int type) {
  return type == Image::GRAY16 || type == Image::RGB16 ? 65535.0 : 255.0;
}

double clampFraction(double f) {
  return f < 0 ? 0 : (f > 1 ? 1 : f);
}

// Gray level of fractional r, g, b, summed in this order in double.
double grayOf(double r, double g, double b) {
  return 0.21267 * r + 0.71516 * g + 0.07217 * b;
}

}  // namespace

ImagePixelCursor::ImagePixelCursor(Image& img, bool end)
    : image(&img), type(img.colorType()), stride(int32_t(img.stride())), width(img.width), L(0) {
  if (end) {
    ptr = img.pixelDataEnd();
    x = width;
  } else {
    ptr = img.pixelData();
    x = 0;
  }
  // bitpos is the highest bit of the current packed pixel, so 7 means the leftmost pixel of a
  // byte. The end cursor needs it as well, because samePosition() compares bitpos and both next()
  // and down() leave 7 on reaching the end.
  bitpos = 7;
}

// Changes the position only: the channel values stay those of the earlier pixel until load() runs.
// px and py are not checked against the image size.
void ImagePixelCursor::moveTo(int px, int py) {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 128);
    return;
  }
  uint8_t* row = buffer() + std::ptrdiff_t(py) * stride;
  if (const int bits = packedBits(type)) {
    const int perByte = 8 / bits;
    ptr = row + px / perByte;
    // For GRAY2 there are four pixels per byte, so px 5 lies in byte 1 with bitpos 7 - 1 * 2 = 5,
    // and load() then shifts by 4 to reach bits 5 and 4.
    bitpos = 7 - (px % perByte) * bits;
  } else {
    ptr = row + std::ptrdiff_t(px) * bytesPerPixel(type);
  }
  x = px;
}

// Fills only the channels that the type uses. Packed levels are stretched to 0..255 by 255, 85 or
// 17, so the highest GRAY2 level gives 3 * 85 = 255 and GRAY4 level 9 gives 153.
void ImagePixelCursor::load() {
  switch (type) {
    case Image::GRAY1:
      L = ((*ptr >> bitpos) & 1) * 255;
      break;
    case Image::GRAY2:
      L = ((*ptr >> (bitpos - 1)) & 3) * 85;
      break;
    case Image::GRAY4:
      L = ((*ptr >> (bitpos - 3)) & 15) * 17;
      break;
    case Image::GRAY8:
      L = *ptr;
      break;
    case Image::GRAY16:
      L = load16(ptr);
      break;
    case Image::RGB8:
      R = ptr[0];
      G = ptr[1];
      B = ptr[2];
      break;
    case Image::RGBA8:
      R = ptr[0];
      G = ptr[1];
      B = ptr[2];
      A = ptr[3];
      break;
    case Image::RGB16:
      R = load16(ptr);
      G = load16(ptr + 2);
      B = load16(ptr + 4);
      break;
    default:
      reportUnhandledPixelType(kHeader, 178);
      break;
  }
}

void ImagePixelCursor::next() {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 481);
    return;
  }
  if (const int bits = packedBits(type)) {
    bitpos -= bits;
    ++x;
    // This test must precede the bitpos one: ptr still addresses the byte of the row's last pixel,
    // which the step below counts from. With GRAY1, width 10 and stride 4, that is byte 1, and
    // adding 4 - 1 leads to byte 4.
    if (x == width) {
      // Next row's start, whatever padding the stride holds.
      ptr += stride - (width - 1) / (8 / bits);
      x = 0;
      bitpos = 7;
    } else if (bitpos < 0) {
      ++ptr;
      bitpos = 7;
    }
    return;
  }
  const int bpp = bytesPerPixel(type);
  ptr += bpp;
  if (++x == width) {
    // ptr already stands behind the last pixel, so only the padding is left to skip: 1 byte for
    // five RGB8 pixels in a stride of 16.
    ptr += stride - std::ptrdiff_t(width) * bpp;
    x = 0;
  }
}

bool ImagePixelCursor::samePosition(const ImagePixelCursor& o) const {
  if (!isPacked())
    return ptr == o.ptr;
  // Several packed pixels share a byte; only the end position (x = width,
  // reached by column order) may match on x alone.
  if (ptr == o.ptr && bitpos == o.bitpos)
    return true;
  return x == width && o.x == o.width;
}

int ImagePixelCursor::luminance() const {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 651);
    return 0;
  }
  // The result stays on the type's own scale, up to 65535 for 16-bit samples, and the fraction is
  // cut off: R 255 with G and B 0 gives 54.
  return isGray(type) ? L : int(grayOf(R, G, B));
}

void ImagePixelCursor::getRawRGB(uint16_t& r, uint16_t& g, uint16_t& b) const {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 679);
    return;
  }
  if (isGray(type)) {
    r = g = b = uint16_t(L);
  } else {
    r = uint16_t(R);
    g = uint16_t(G);
    b = uint16_t(B);
  }
}

void ImagePixelCursor::getRGB(double& r, double& g, double& b) const {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 710);
    return;
  }
  const double full = fullScale(type);
  if (isGray(type)) {
    r = g = b = L / full;
  } else {
    r = R / full;
    g = G / full;
    b = B / full;
  }
}

// Changes the value held by the iterator, not the image; set() does the writing. Each argument
// keeps its low 16 bits, so 65536 becomes 0. Alpha is dropped except for RGBA8.
void Image::iterator::setRawRGBA(unsigned r, unsigned g, unsigned b, unsigned a) {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 791);
    return;
  }
  r &= 0xffff;
  g &= 0xffff;
  b &= 0xffff;
  a &= 0xffff;
  if (isGray(type)) {
    L = int32_t(grayOf(r, g, b));
    return;
  }
  R = int32_t(r);
  G = int32_t(g);
  B = int32_t(b);
  if (type == Image::RGBA8)
    A = int32_t(a);
}

void Image::iterator::setRGB(double r, double g, double b) {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 824);
    return;
  }
  // Out-of-range fractions would overflow the integer conversion.
  r = clampFraction(r);
  g = clampFraction(g);
  b = clampFraction(b);
  // Fractions are scaled to the type's white level and cut off, not rounded: 0.5 becomes 127 for
  // 8-bit samples and 32767 for 16-bit ones. A keeps its value.
  const double full = fullScale(type);
  if (isGray(type)) {
    L = int32_t(grayOf(r, g, b) * full);
  } else {
    R = int32_t(r * full);
    G = int32_t(g * full);
    B = int32_t(b * full);
  }
}

// Writes the channels of v to this iterator's pixel, in the layout of this iterator's type.
// Nothing is clamped, so sums must be scaled back first: a GRAY8 level of 300 would be stored as
// 44. Packed types keep the top bits, so GRAY1 turns 127 into 0 and 128 into 1. They also rewrite
// the byte shared with neighbouring pixels, so two threads must not write to the same byte.
Image::iterator& Image::iterator::set(const iterator& v) {
  switch (type) {
    case Image::GRAY1:
      *ptr = uint8_t((*ptr & ~(1 << bitpos)) | (((v.L >> 7) & 1) << bitpos));
      break;
    case Image::GRAY2: {
      const int shift = bitpos - 1;
      *ptr = uint8_t((*ptr & ~(3 << shift)) | (((v.L >> 6) & 3) << shift));
      break;
    }
    case Image::GRAY4: {
      const int shift = bitpos - 3;
      *ptr = uint8_t((*ptr & ~(15 << shift)) | (((v.L >> 4) & 15) << shift));
      break;
    }
    case Image::GRAY8:
      *ptr = uint8_t(v.L);
      break;
    case Image::GRAY16:
      store16(ptr, v.L);
      break;
    case Image::RGB8:
      ptr[0] = uint8_t(v.R);
      ptr[1] = uint8_t(v.G);
      ptr[2] = uint8_t(v.B);
      break;
    case Image::RGBA8:
      ptr[0] = uint8_t(v.R);
      ptr[1] = uint8_t(v.G);
      ptr[2] = uint8_t(v.B);
      ptr[3] = uint8_t(v.A);
      break;
    case Image::RGB16:
      store16(ptr, v.R);
      store16(ptr + 2, v.G);
      store16(ptr + 4, v.B);
      break;
    default:
      reportUnhandledPixelType(kHeader, 889);
      break;
  }
  return *this;
}

namespace {

// Multiplies the channels that the value's colour type uses; false for a
// value without a colour type.
bool scaleChannels(ImagePixelCursor& v, int factor) {
  if (!handled(v.type))
    return false;
  if (isGray(v.type)) {
    v.L *= factor;
    return true;
  }
  v.R *= factor;
  v.G *= factor;
  v.B *= factor;
  if (v.type == Image::RGBA8)
    v.A *= factor;
  return true;
}

}  // namespace

// Works on a copy, so neither this iterator nor the image changes. The product may exceed the
// white level, which suits weighted sums that are divided later.
Image::iterator Image::iterator::multiply(int factor) const {
  iterator result(*this);
  if (!scaleChannels(result, factor))
    reportUnhandledPixelType(kHeader, 341);
  return result;
}

// Computes this * factor + c per channel, for instance 10 * 3 + 5 = 35, without clamping. The type
// of this iterator decides which channels of c are read, so c should have the same type.
Image::iterator Image::iterator::multiplyAdd(int factor, const iterator& c) const {
  iterator result(*this);
  if (!handled(type))
    reportUnhandledPixelType(kHeader, 298);
  if (!scaleChannels(result, factor)) {
    reportUnhandledPixelType(kHeader, 384);
    reportUnhandledPixelType(kHeader, 216);
    return result;
  }
  switch (result.type) {
    case Image::RGBA8:
      result.A += c.A;
      // fall through
    case Image::RGB8:
    case Image::RGB16:
      result.R += c.R;
      result.G += c.G;
      result.B += c.B;
      break;
    default:
      result.L += c.L;
      break;
  }
  return result;
}

Image::const_iterator& Image::const_iterator::down() {
  if (!handled(type)) {
    reportUnhandledPixelType(kHeader, 580);
    return *this;
  }
  uint8_t* data = buffer();
  if (!data)
    return *this;
  uint8_t* end = data + std::ptrdiff_t(stride) * image->height;
  // The distance to the end exceeds one stride in every row but the last, whatever the column. A
  // step down keeps the column, so x and bitpos remain valid.
  if (end - ptr > stride) {
    ptr += stride;
    return *this;
  }
  // Last row: top of the next column, or the end after the last column.
  ++x;
  if (x >= width) {
    // These are the end cursor's values. Another call here finds no distance left and sets them
    // again, so the cursor stays at the end.
    ptr = end;
    x = width;
    bitpos = 7;
    return *this;
  }
  moveTo(x, 0);
  return *this;
}

}  // namespace lumbo
