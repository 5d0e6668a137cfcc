#include "image/Crop.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "image/Colorspace.hh"
#include "image/ImageCodec.hh"

namespace lumbo {

namespace {

// Moves the packed row that starts `bitOffset` bits into `src` to the start
// of `dst` (dst <= src), `rowBits` bits long; bits after the row end are
// cleared. Each source byte is read before any write can reach it.
void movePackedRow(uint8_t* dst, const uint8_t* src, uint64_t bitOffset, uint64_t rowBits) {
  src += bitOffset / 8;
  const unsigned shift = unsigned(bitOffset % 8);
  const size_t outBytes = size_t((rowBits + 7) / 8);
  if (shift == 0) {
    std::memmove(dst, src, outBytes);
  } else {
    const size_t inBytes = size_t((shift + rowBits + 7) / 8);
    for (size_t k = 0; k < outBytes; ++k) {
      const unsigned hi = unsigned(src[k]) << shift;
      const unsigned lo = k + 1 < inBytes ? unsigned(src[k + 1]) >> (8 - shift) : 0u;
      dst[k] = uint8_t(hi | lo);
    }
  }
  const unsigned tail = unsigned(rowBits % 8);
  if (outBytes && tail)
    dst[outBytes - 1] &= uint8_t(0xFF00u >> tail);
}

// Stride to pass to Image::resize so that the stored stride stays as it is.
unsigned keptStride(const Image& image) {
  return image.stride() == image.naturalStride() ? 0 : image.stride();
}

// Brings `other` to the colour type of `image` before its rows are copied.
// An image without a named colour type lets the conversion report itself;
// the rows are then copied as they are.
void convertForAppend(Image& image, Image& other) {
  const std::string target = colorspaceName(image);
  if (target.empty() || target != colorspaceName(other))
    colorspaceByName(other, target, 127);
}

}  // namespace

void crop(Image& image, int x, int y, unsigned width, unsigned height) {
  const int64_t W = image.width, H = image.height;
  if (W <= 0 || H <= 0)
    return;  // nothing to cut from

  // 64-bit throughout: no origin or size can overflow the clamping.
  int64_t x0 = x, y0 = y, w = width, h = height;
  if (x0 < 0) {
    w = std::max<int64_t>(0, w + x0);
    x0 = 0;
  }
  if (y0 < 0) {
    h = std::max<int64_t>(0, h + y0);
    y0 = 0;
  }
  x0 = std::min(x0, W - 1);
  y0 = std::min(y0, H - 1);
  w = std::min(W - x0, w);
  h = std::min(H - y0, h);

  if (x0 == 0 && y0 == 0 && w == W && h == H)
    return;

  ImageCodec* codec = image.attachedCodec();
  if (!image.modified && codec && codec->crop(image, int(x0), int(y0), unsigned(w), unsigned(h)))
    return;

  if (x0 == 0 && y0 == 0 && w == W) {
    // The first rows stay where they are: only the height shrinks (pending
    // pixels are decoded first, as the codec goes with the change).
    image.markModified();
    image.height = int32_t(h);
    return;
  }

  uint8_t* data = image.pixelData();
  if (!data)
    return;

  const uint64_t stride = image.stride();
  const uint64_t bitsPerPixel = uint64_t(image.spp) * image.bps;
  if (bitsPerPixel % 8 == 0) {
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    const uint64_t rowBytes = uint64_t(w) * bytesPerPixel;
    const uint64_t offset = uint64_t(x0) * bytesPerPixel;
    for (int64_t i = 0; i < h; ++i)
      std::memmove(data + i * rowBytes, data + (y0 + i) * stride + offset, size_t(rowBytes));
  } else {
    // Packed samples are shifted bit-exactly; the values stay as they
    // were, as an 8-bit round trip would leave them.
    const uint64_t rowBits = uint64_t(w) * bitsPerPixel;
    const uint64_t rowBytes = (rowBits + 7) / 8;
    for (int64_t i = 0; i < h; ++i)
      movePackedRow(data + i * rowBytes, data + (y0 + i) * stride, uint64_t(x0) * bitsPerPixel,
                    rowBits);
  }
  // The rows are packed at the natural stride now; resizing down keeps them.
  image.resize(int(w), int(h), 0);
  image.markModified();
}

void append(Image& image, Image& other) {
  if (&image == &other) {
    // The rows to copy must be taken before the image grows.
    Image copy(other);
    append(image, copy);
    return;
  }
  // The other is converted (and so decoded) first: the rows added are
  // those it has then.
  convertForAppend(image, other);
  const uint8_t* src = other.pixelData();
  const int addedRows = std::max(other.height, 0);

  image.pixelData();
  image.markModified();
  const int oldHeight = image.height;
  if (int64_t(oldHeight) + addedRows > INT32_MAX)
    throw std::bad_alloc();
  image.resize(image.width, oldHeight + addedRows, keptStride(image));

  uint8_t* data = image.pixelData();
  if (!data)
    return;
  const size_t stride = image.stride();
  // What a narrower image leaves of each new row is white, never old heap
  // or the other's padding bits.
  std::memset(data + size_t(oldHeight) * stride, 0xFF, size_t(addedRows) * stride);
  if (!src)
    return;
  const size_t otherStride = other.stride();
  const uint64_t otherBits = uint64_t(other.width) * other.spp * other.bps;
  const uint64_t rowBits = uint64_t(image.width) * image.spp * image.bps;
  const uint64_t copyBits = std::min(otherBits, rowBits);
  const size_t wholeBytes = size_t(copyBits / 8);
  const unsigned tailBits = unsigned(copyBits % 8);
  for (int i = 0; i < addedRows; ++i) {
    uint8_t* row = data + size_t(oldHeight + i) * stride;
    const uint8_t* from = src + size_t(i) * otherStride;
    std::memcpy(row, from, wholeBytes);
    if (tailBits) {
      const uint8_t keep = uint8_t(0xFF00u >> tailBits);
      row[wholeBytes] = uint8_t((from[wholeBytes] & keep) | ~keep);
    }
  }
}

void appendSameWidth(Image& image, Image& other) {
  if (image.width != other.width) {
    std::cerr << "image append: different image width unimplemented" << std::endl;
    return;
  }
  if (&image == &other) {
    Image copy(other);
    appendSameWidth(image, copy);
    return;
  }
  convertForAppend(image, other);

  image.pixelData();
  const int oldHeight = image.height;
  image.resize(image.width, oldHeight + other.height, keptStride(image));

  uint8_t* data = image.pixelData();
  const uint8_t* src = other.pixelData();
  if (!data || !src)
    return;
  const size_t stride = image.stride();
  const size_t otherStride = other.stride();
  if (stride == otherStride) {
    std::memcpy(data + size_t(oldHeight) * stride, src, size_t(other.height) * stride);
  } else {
    const size_t copyBytes = std::min(stride, otherStride);
    for (int i = 0; i < other.height; ++i)
      std::memcpy(data + size_t(oldHeight + i) * stride, src + size_t(i) * otherStride, copyBytes);
  }
  image.markModified();
}

void trimBottomRows(Image& image) {
  const uint8_t* data = image.pixelData();
  if (!data || image.height < 2)
    return;
  const size_t stride = image.stride();
  const size_t rowBytes = image.naturalStride();
  const uint8_t* last = data + size_t(image.height - 1) * stride;
  for (int k = image.height - 2; k >= 0; --k) {
    if (std::memcmp(data + size_t(k) * stride, last, rowBytes) != 0) {
      crop(image, 0, 0, unsigned(image.width), unsigned(k + 1));
      return;
    }
  }
}

}  // namespace lumbo
