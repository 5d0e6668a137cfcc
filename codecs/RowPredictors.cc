/*
 * Applies PNG row filters to image pixels, undoes them, reverses TIFF horizontal differencing, and
 * supplies a CRC-32 and a big-endian store. Filtering takes neighbours from the untouched source
 * rows, while undoing takes them from bytes already restored, so undoing has to run left to right
 * and top to bottom. For PNG data, unpredictRows hands each finished row to the next
 * unpredictPNGRow call as the row above; differenced data goes to undoHorizontalDifferencing as a
 * whole. No state is kept between calls.
 */
#include "codecs/RowPredictors.hh"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include <zlib.h>

#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

uint8_t paethPredictor(int a, int b, int c) {
  // The estimate can leave the byte range, hence int. With a = 10, b = 20, c = 15, p is 15, the
  // distances are 5, 5 and 0, and c wins. Ties go to a, then b; filtering and undoing must break
  // them alike.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc)
    return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// `out` must not overlap `row`, because later bytes still need the original left neighbours.
// Differences wrap modulo 256, which the undoing addition reverses. A type above 4 writes nothing.
void filterPNGRow(uint8_t type, const uint8_t* row, const uint8_t* prior, uint8_t* out, int length,
                  int bpp) {
  switch (type) {
    case 0:
      std::memcpy(out, row, length);
      break;
    case 1:
      for (int i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      break;
    case 2:
      for (int i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      break;
    case 3:
      // The sum is formed in int, so 255 + 255 halves to 255 instead of wrapping first.
      for (int i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(row[i] - (((i >= bpp ? row[i - bpp] : 0) + prior[i]) >> 1));
      break;
    case 4:
      for (int i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int c = i >= bpp ? prior[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(row[i] - paethPredictor(a, prior[i], c));
      }
      break;
  }
}

namespace {

// Undoes one row in place in `row` (which holds the filtered bytes).
void unfilterRow(uint8_t type, uint8_t* row, const uint8_t* prior, int length, int bpp) {
  switch (type) {
    case 1:
      // The first pixel has no left neighbour and is already final; ascending order makes row[i -
      // bpp] a restored byte.
      for (int i = bpp; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (int i = 0; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      for (int i = 0; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (((i >= bpp ? row[i - bpp] : 0) + prior[i]) >> 1));
      break;
    case 4:
      for (int i = 0; i < bpp && i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prior[i]);  // Paeth with a = c = 0 is b
      for (int i = bpp; i < length; ++i)
        row[i] =
            static_cast<uint8_t>(row[i] + paethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
      break;
    default:
      break;
  }
}

}  // namespace

void predictPNGRows(Image& image, std::string& out, unsigned kind) {
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0)
    return;
  // Rounds up to whole bytes: 10 one-bit gray pixels give (10 + 7) / 8 = 2. The 64-bit product
  // keeps wide rows from overflowing.
  const int length = static_cast<int>((int64_t(image.width) * image.spp * image.bps + 7) / 8);
  const int bpp = std::max(1, (image.spp * image.bps + 7) / 8);
  const uint8_t type = kind <= 4 ? static_cast<uint8_t>(kind) : 2;
  const unsigned stride = image.stride();
  std::vector<uint8_t> zeros(length, 0);
  const size_t start = out.size();
  out.resize(start + size_t(length + 1) * image.height);
  // Taken only after the resize, which may move the string's storage.
  uint8_t* dst = reinterpret_cast<uint8_t*>(&out[start]);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    const uint8_t* prior = y ? row - stride : zeros.data();
    *dst++ = type;
    filterPNGRow(type, row, prior, dst, length, bpp);
    dst += length;
  }
}

int unpredictRows(uint8_t* in, uint8_t* out, int64_t total, int rowLength, int predictor,
                  int bytesPerPixel, bool swap, int bitsPerSample) {
  if (rowLength <= 0 || total <= 0)
    return 0;
  const int bpp = std::max(1, bytesPerPixel);
  if (predictor == -8) {
    if (bitsPerSample != 8) {
      std::cerr << "TIFF unpredict unsupported bits: " << bitsPerSample << std::endl;
      return 0;
    }
    const int64_t rows = total / rowLength;
    undoHorizontalDifferencing(in, size_t(rows), size_t(rowLength - rowLength % bpp), unsigned(bpp),
                               8, false);
    return static_cast<int>(rows);
  }
  // Only complete rows count: with rowLength 4, a total of 12 gives 2 rows and the last 2 bytes
  // are ignored.
  const int64_t rows = total / (int64_t(rowLength) + 1);
  std::vector<uint8_t> zeros(rowLength, 0);
  const uint8_t* prior = zeros.data();
  for (int64_t r = 0; r < rows; ++r) {
    // In place the output runs one byte per row behind the input.
    uint8_t* row = (out ? out : in) + r * int64_t(rowLength);
    unpredictPNGRow(in + r * (int64_t(rowLength) + 1), row, prior, rowLength, bpp, swap, r);
    prior = row;
  }
  return static_cast<int>(rows);
}

void unpredictPNGRow(const uint8_t* in, uint8_t* row, const uint8_t* above, int rowLength,
                     int bytesPerPixel, bool swap, int64_t index) {
  // Read before the move, since in place the first row is written over its own type byte. The same
  // overlap calls for memmove.
  const uint8_t type = in[0];
  std::memmove(row, in + 1, rowLength);
  if (type > 4)
    std::cerr << "unimplemented PNG filter: " << int(type) << ", row: " << index << std::endl;
  else
    unfilterRow(type, row, above, rowLength, std::max(1, bytesPerPixel));
  if (swap)
    for (int i = 0; i + 3 < rowLength; i += 4)
      std::swap(row[i], row[i + 2]);
}

namespace {

// One row of differenced words of type T, in the given byte order.
template <typename T>
void addAcrossRow(uint8_t* row, size_t words, unsigned step, bool swapped) {
  const auto load = [&](size_t i) {
    T v;
    std::memcpy(&v, row + i * sizeof(T), sizeof(T));
    return swapped ? byteSwapped(v) : v;
  };
  // The first `step` words are stored as they are. Going forward accumulates: bytes 10, 5, 5 with
  // step 1 become 10, 15, 20. Sums wrap at the width of T.
  for (size_t i = step; i < words; ++i) {
    T sum = static_cast<T>(load(i) + load(i - step));
    if (swapped)
      sum = byteSwapped(sum);
    std::memcpy(row + i * sizeof(T), &sum, sizeof(T));
  }
}

}  // namespace

bool undoHorizontalDifferencing(uint8_t* data, size_t rows, size_t rowBytes,
                                unsigned samplesPerPixel, unsigned bitsPerSample, bool bigEndian) {
  const bool hostBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  const bool swapped = bigEndian != hostBig;
  const size_t wordBytes = bitsPerSample / 8;
  // The multiplication catches widths that are not whole bytes: 12 / 8 is 1, and 1 * 8 is not 12.
  if (samplesPerPixel == 0 || wordBytes * 8 != bitsPerSample ||
      (wordBytes != 1 && wordBytes != 2 && wordBytes != 4 && wordBytes != 8))
    return false;
  const size_t words = rowBytes / wordBytes;
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * rowBytes;
    switch (wordBytes) {
      case 1:
        addAcrossRow<uint8_t>(row, words, samplesPerPixel, false);
        break;
      case 2:
        addAcrossRow<uint16_t>(row, words, samplesPerPixel, swapped);
        break;
      case 4:
        addAcrossRow<uint32_t>(row, words, samplesPerPixel, swapped);
        break;
      case 8:
        addAcrossRow<uint64_t>(row, words, samplesPerPixel, swapped);
        break;
    }
  }
  return true;
}

// zlib's CRC-32 is PNG's, and several times faster than a byte table.
uint32_t crc32Update(const uint8_t* bytes, size_t length, uint32_t crc) {
  uLong c = crc;
  for (size_t done = 0; done < length;) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so long input goes in
    // pieces, each continuing from the previous CRC.
    const uInt part = uInt(std::min<size_t>(length - done, 1u << 30));
    c = ::crc32(c, bytes + done, part);
    done += part;
  }
  return uint32_t(c);
}

// Shifts make the result independent of host order and alignment: 0x01020304 is stored as 1, 2, 3,
// 4.
void storeBE32(uint8_t* place, uint32_t value) {
  place[0] = static_cast<uint8_t>(value >> 24);
  place[1] = static_cast<uint8_t>(value >> 16);
  place[2] = static_cast<uint8_t>(value >> 8);
  place[3] = static_cast<uint8_t>(value);
}

}  // namespace lumbo::codecs
