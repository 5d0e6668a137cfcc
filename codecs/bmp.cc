#include "codecs/bmp.hh"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <vector>

#include "codecs/Codecs.hh"
#include "codecs/RasterCodecs.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

enum Compression : uint32_t {
  kNone = 0,
  kRLE8 = 1,
  kRLE4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

int refuse(const std::string& reason) {
  return refuseFile("BMP", reason);
}

int popCount32(uint32_t v) {
  return __builtin_popcount(v);
}

int highestBit32(uint32_t v) {
  return v ? 31 - __builtin_clz(v) : -1;
}

// Bytes of one stored row: whole bytes, padded to a multiple of four.
int64_t fileRowLength(int64_t width, int bitCount) {
  return ((width * bitCount + 7) / 8 + 3) / 4 * 4;
}

// One colour mask of a bit-field file: where the sample sits and its range.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t maximum = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (mask) {
      shift = highestBit32(mask) - popCount32(mask) + 1;
      maximum = (uint64_t(1) << popCount32(mask)) - 1;
    }
  }
  // (value AND mask) >> shift never exceeds the maximum, even for a mask
  // with gaps, since it spans popCount bits at most.
  uint8_t sample(uint32_t value) const {
    return mask ? uint8_t(uint64_t((value & mask) >> shift) * 255 / maximum) : 0;
  }
};

struct InfoHeader {
  uint32_t size = 0;
  int64_t width = 0;
  int64_t height = 0;  // as stored: negative means rows top-down
  int bitCount = 0;
  uint32_t compression = kNone;
  int32_t xPixelsPerMetre = 0;
  int32_t yPixelsPerMetre = 0;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint32_t maskBytesAfter = 0;       // masks stored between header and palette

  // The OS/2 2.x header (16 or 64 bytes) shares the first fields of the
  // Windows one but has no masks.
  bool os2() const { return size == 16 || size == 64; }
  // Only the OS/2 1.x (12-byte) header has 3-byte palette entries; OS/2
  // 2.x files pad them to 4 bytes as Windows files do.
  int paletteEntryBytes() const { return size == 12 ? 3 : 4; }
};

bool knownHeaderSize(uint32_t size) {
  for (uint32_t s : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
    if (size == s)
      return true;
  return false;
}

int dotsPerInch(int32_t pixelsPerMetre) {
  return pixelsPerMetre > 0 ? int((int64_t(pixelsPerMetre) * 254 + 5000) / 10000) : 0;
}

// Reads the info header at offset 14; false (reported) when it is unusable.
bool readInfoHeader(std::istream& stream, InfoHeader& h) {
  uint8_t buffer[124] = {};
  stream.seekg(14);
  if (!readBytes(stream, buffer, 4))
    return refuse("truncated info header");
  h.size = loadLE32(buffer);
  if (!knownHeaderSize(h.size))
    return refuse("Unknown header size: " + std::to_string(h.size));
  if (!readBytes(stream, buffer + 4, h.size - 4))
    return refuse("truncated info header");
  if (h.size == 12) {
    h.width = loadLE16(buffer + 4);
    h.height = loadLE16(buffer + 6);
    h.bitCount = loadLE16(buffer + 10);
    return true;
  }
  // Fields beyond a shortened OS/2 header read as zero.
  h.width = int32_t(loadLE32(buffer + 4));
  h.height = int32_t(loadLE32(buffer + 8));
  h.bitCount = loadLE16(buffer + 14);
  h.compression = loadLE32(buffer + 16);
  h.xPixelsPerMetre = int32_t(loadLE32(buffer + 24));
  h.yPixelsPerMetre = int32_t(loadLE32(buffer + 28));
  h.colorsUsed = loadLE32(buffer + 32);
  if (h.os2())
    return true;
  // The masks follow a 40-byte header (and the alpha mask a 52-byte one)
  // when the compression says they are there.
  const bool alphaFields = h.compression == kAlphaBitFields;
  if (h.size == 40 && (h.compression == kBitFields || alphaFields)) {
    h.maskBytesAfter = alphaFields ? 16 : 12;
    if (!readBytes(stream, buffer + 40, h.maskBytesAfter))
      return refuse("truncated colour masks");
  } else if (h.size == 52 && alphaFields) {
    h.maskBytesAfter = 4;
    if (!readBytes(stream, buffer + 52, 4))
      return refuse("truncated colour masks");
  }
  for (int i = 0; i < 4; ++i)
    h.masks[i] = loadLE32(buffer + 40 + 4 * i);
  return true;
}

// Decodes RLE8 or RLE4 data into one index byte per pixel, rows from the
// bottom up (from the top down in a file of negative height, as other
// readers take those). Runs, literals and deltas are clipped to the row and
// the image. False when the data ends before the bitmap does.
bool decodeRLE(const std::vector<uint8_t>& data, bool rle4, bool topDown, Image& image) {
  const int width = image.width, height = image.height;
  uint8_t* pixels = image.pixelData();
  const size_t stride = image.stride();
  const size_t n = data.size();
  size_t i = 0;
  int x = 0, r = 0;  // r counts rows in the order they are stored
  auto nibbleOrByte = [rle4](uint8_t byte, int k) -> uint8_t {
    return rle4 ? uint8_t(k % 2 == 0 ? byte >> 4 : byte & 15) : byte;
  };
  while (r < height) {
    if (i + 2 > n)
      return false;
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    uint8_t* row = pixels + size_t(topDown ? r : height - 1 - r) * stride;
    if (count > 0) {
      for (int k = 0; k < count && x < width; ++k, ++x)
        row[x] = nibbleOrByte(value, k);
    } else if (value == 0) {
      ++r;
      x = 0;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (i + 2 > n)
        return false;
      x = int(std::min<int64_t>(int64_t(x) + data[i], width));
      r += data[i + 1];
      i += 2;
    } else {
      const size_t bytes = rle4 ? (value + 1u) / 2 : value;
      if (i + bytes > n)
        return false;
      for (int k = 0; k < value && x < width; ++k, ++x)
        row[x] = nibbleOrByte(data[i + (rle4 ? k / 2 : k)], k);
      // Literal runs keep the data aligned to 16 bits.
      i += bytes + (bytes & 1);
    }
  }
  return true;
}

// Turns one stored row into image samples.
class RowConverter {
 public:
  RowConverter(const InfoHeader& h, int spp) : bitCount(h.bitCount), spp(spp) {
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    if (h.bitCount == 16 && h.compression == kNone) {
      // Without masks, 16-bit pixels are 5-5-5.
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
      masks[3] = 0;
    }
    bitFields =
        (h.bitCount == 16 || h.bitCount == 32) &&
        (h.compression == kBitFields || h.compression == kAlphaBitFields || h.bitCount == 16);
    for (int c = 0; c < 4; ++c)
      channels[c] = Channel(masks[c]);
  }

  void convert(const uint8_t* in, uint8_t* out, int width, size_t naturalBytes) const {
    if (bitFields) {
      const int bytes = bitCount / 8;
      for (int x = 0; x < width; ++x, in += bytes) {
        const uint32_t v = bytes == 2 ? loadLE16(in) : loadLE32(in);
        for (int c = 0; c < spp; ++c)
          *out++ = channels[c].sample(v);
      }
    } else if (bitCount == 32) {
      // Blue, green, red bytes; the fourth is alpha only where the header
      // has an alpha mask, which says how many of its bits count.
      for (int x = 0; x < width; ++x, in += 4) {
        *out++ = in[2];
        *out++ = in[1];
        *out++ = in[0];
        if (spp == 4)
          *out++ = channels[3].sample(loadLE32(in));
      }
    } else {
      std::memcpy(out, in, naturalBytes);
      if (bitCount >= 24)
        swapFirstAndThird(out, size_t(width), bitCount / 8);
    }
  }

 private:
  int bitCount;
  int spp;
  bool bitFields = false;
  Channel channels[4] = {Channel(0), Channel(0), Channel(0), Channel(0)};
};

int readBMP(std::istream& stream, Image& image) {
  uint8_t fileHeader[14];
  if (!readBytes(stream, fileHeader, 2) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
    return 0;
  if (!readBytes(stream, fileHeader + 2, 12))
    return refuse("truncated file header");
  uint32_t dataOffset = loadLE32(fileHeader + 10);
  stream.seekg(0, std::ios::end);
  const std::streamoff fileSize = stream.tellg();
  if (fileSize < 0)
    return refuse("cannot tell the size of the file");
  if (std::streamoff(dataOffset) >= fileSize)
    return refuse("pixel data offset " + std::to_string(dataOffset) + " beyond the end of the " +
                  std::to_string(fileSize) + "-byte file");

  InfoHeader h;
  if (!readInfoHeader(stream, h))
    return 0;
  image.setResolution(dotsPerInch(h.xPixelsPerMetre), dotsPerInch(h.yPixelsPerMetre));

  const int bits = h.bitCount;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 &&
      bits != 48) {
    return refuse("Cannot read " + std::to_string(bits) + " bit files.");
  }
  const uint32_t compression = h.compression;
  const bool rle = compression == kRLE8 || compression == kRLE4;
  if (compression != kNone && !rle && compression != kBitFields && compression != kAlphaBitFields)
    return refuse("unsupported compression: " + std::to_string(compression));
  if (h.os2() && compression != kNone && !rle)  // OS/2 uses 3 for Huffman coding
    return refuse("unsupported OS/2 compression " + std::to_string(compression));
  if ((compression == kRLE8 && bits != 8) || (compression == kRLE4 && bits != 4))
    return refuse(std::string(compression == kRLE8 ? "RLE8" : "RLE4") + " data with " +
                  std::to_string(bits) + " bits per pixel");

  const int64_t width = h.width;
  const int64_t height = h.height < 0 ? -h.height : h.height;
  const bool topDown = h.height < 0;

  int spp = 1, bps = bits;
  const bool palette = bits <= 8;
  if (bits == 48) {
    spp = 3;
    bps = 16;
  } else if (!palette) {
    bps = 8;
    const bool honourMasks = bits == 16 || bits == 32;
    if (honourMasks && compression == kAlphaBitFields)
      spp = 4;
    else if (honourMasks && compression == kBitFields)
      spp = h.masks[3] ? 4 : 3;
    else
      // Uncompressed 32-bit pixels carry alpha only where the header gives
      // an alpha mask (the 56-byte header and later ones).
      spp = bits == 32 && h.masks[3] ? 4 : 3;
  }
  if (rle)
    bps = 8;  // one index byte per pixel
  if (!imageGeometryAcceptable(width, height, spp, bps))
    return refuse("invalid image size " + std::to_string(width) + "x" + std::to_string(h.height));

  // Palette entries in the file (padded to 2^bits when read).
  const int paletteCount = !palette                                           ? 0
                           : h.colorsUsed != 0 && h.colorsUsed < (1u << bits) ? int(h.colorsUsed)
                                                                              : 1 << bits;
  // An offset that points into the headers, or at the colour table right
  // after them, cannot be where the pixels start: they follow the table, as
  // other readers take them.
  const int64_t headersEnd = 14 + int64_t(h.size) + h.maskBytesAfter;
  if (dataOffset < headersEnd || (paletteCount && dataOffset == headersEnd)) {
    const int64_t tableEnd = headersEnd + int64_t(paletteCount) * h.paletteEntryBytes();
    if (tableEnd >= fileSize)
      return refuse("pixel data offset " + std::to_string(dataOffset) +
                    " points into the headers, and no data follows the colour table");
    dataOffset = uint32_t(tableEnd);
  }

  // The data has to be able to hold the pixels before anything is sized.
  const int64_t dataBytes = fileSize - dataOffset;
  const int64_t rowLength = fileRowLength(width, bits);
  if (rle) {
    // A run of two bytes gives at most 255 pixels; files that skip most of
    // the image with deltas still get a generous allowance.
    if (width * height > (int64_t(16) << 20) + dataBytes * 128)
      return refuse(std::to_string(width * height) + " pixels cannot come from " +
                    std::to_string(dataBytes) + " bytes of RLE data");
  } else {
    const int64_t needed = (height - 1) * rowLength + (width * bits + 7) / 8;
    if (needed > dataBytes)
      return refuse("truncated pixel data: " + std::to_string(dataBytes) + " of " +
                    std::to_string(needed) + " bytes");
  }

  // The palette, padded to 2^bits entries (missing entries black).
  std::vector<uint16_t> red, green, blue;
  if (palette) {
    const int entries = 1 << bits;
    const int count = paletteCount;
    const int entryBytes = h.paletteEntryBytes();
    std::vector<uint8_t> table(size_t(count) * entryBytes);
    stream.clear();
    stream.seekg(14 + std::streamoff(h.size));
    if (!readBytes(stream, table.data(), table.size()))
      return refuse("truncated colour table");
    red.assign(entries, 0);
    green.assign(entries, 0);
    blue.assign(entries, 0);
    for (int i = 0; i < count; ++i) {
      const uint8_t* entry = table.data() + size_t(i) * entryBytes;
      blue[i] = uint16_t(entry[0] * 257);
      green[i] = uint16_t(entry[1] * 257);
      red[i] = uint16_t(entry[2] * 257);
    }
  }

  uint8_t* pixels = sizeDecodedImage(image, int(width), int(height), spp, bps);
  const size_t stride = image.stride();

  stream.clear();
  stream.seekg(dataOffset);
  if (rle) {
    std::vector<uint8_t> data(static_cast<size_t>(dataBytes));
    if (!readBytes(stream, data.data(), data.size()) ||
        !decodeRLE(data, compression == kRLE4, topDown, image))
      return refuse("truncated RLE data");
  } else {
    const RowConverter converter(h, spp);
    const size_t naturalBytes = image.naturalStride();
    std::vector<uint8_t> line(static_cast<size_t>(rowLength));
    const size_t lastRowBytes = size_t((width * bits + 7) / 8);
    for (int64_t r = 0; r < height; ++r) {
      // The last row may lack its padding.
      stream.read(reinterpret_cast<char*>(line.data()), std::streamsize(line.size()));
      if (size_t(stream.gcount()) < (r + 1 == height ? lastRowBytes : line.size()))
        return refuse("read error: scanline " + std::to_string(r));
      uint8_t* row = pixels + size_t(topDown ? r : height - 1 - r) * stride;
      converter.convert(line.data(), row, image.width, naturalBytes);
    }
  }

  if (palette)
    dePalette(image, 1 << bits, red.data(), green.data(), blue.data());
  return 1;
}

// --- writing ------------------------------------------------------------

bool writeBMP(std::ostream& stream, Image& image) {
  const int spp = image.spp, bps = image.bps;
  if (!isPixelType(spp, bps)) {
    std::cerr << "BMPCodec: " << bps << " bits and " << spp << " samples not supported."
              << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0)
    return refuseWrite("BMP", "no pixels to write");
  // Only depths that other programs read: 16-bit samples go out as their
  // high bytes (a palette of 65536 entries or 48-bit pixels read back as
  // something else, or not at all), and 2-bit gray as 4-bit indices into
  // its palette of 4 levels.
  const bool reduce16 = bps == 16;
  const bool widenGray2 = spp == 1 && bps == 2;
  const int levelBits = reduce16 ? 8 : bps;  // of the samples written
  const int bitCount = spp * (widenGray2 ? 4 : levelBits);
  const int64_t width = image.width, height = image.height;
  const int64_t rowLength = fileRowLength(width, bitCount);
  const int paletteEntries = spp == 1 ? 1 << levelBits : 0;
  const uint32_t dataOffset = 54 + 4 * paletteEntries + (spp == 4 ? 16 : 0);
  const int64_t fileSize = dataOffset + rowLength * height;
  if (fileSize > int64_t(UINT32_MAX))
    return refuseWrite("BMP", "image of " + std::to_string(width) + "x" + std::to_string(height) +
                                  " too large for a BMP file");

  uint8_t header[70] = {};
  const uint32_t infoSize = spp == 4 ? 56 : 40;
  header[0] = 'B';
  header[1] = 'M';
  storeLE32(header + 2, uint32_t(fileSize));
  storeLE32(header + 10, dataOffset);
  uint8_t* info = header + 14;
  storeLE32(info, infoSize);
  storeLE32(info + 4, uint32_t(width));
  storeLE32(info + 8, uint32_t(height));  // positive: rows bottom-up
  storeLE16(info + 12, 1);
  storeLE16(info + 14, uint32_t(bitCount));
  storeLE32(info + 20, uint32_t(rowLength * height));
  // dpi to pixels per metre, rounded.
  storeLE32(info + 24, uint32_t((int64_t(std::max(image.xres, 0)) * 10000 + 127) / 254));
  storeLE32(info + 28, uint32_t((int64_t(std::max(image.yres, 0)) * 10000 + 127) / 254));
  storeLE32(info + 32, uint32_t(paletteEntries));
  if (spp == 4) {
    // Alpha is named by masks: other readers ignore the fourth byte of an
    // uncompressed 32-bit file.
    storeLE32(info + 16, kBitFields);
    storeLE32(info + 40, 0x00FF0000);
    storeLE32(info + 44, 0x0000FF00);
    storeLE32(info + 48, 0x000000FF);
    storeLE32(info + 52, 0xFF000000);
  }
  stream.write(reinterpret_cast<const char*>(header), 14 + infoSize);

  std::vector<uint8_t> entries(size_t(paletteEntries) * 4);
  for (int i = 0; i < paletteEntries; ++i) {
    const uint8_t level = uint8_t(i * 255 / (paletteEntries - 1));
    entries[4 * i] = entries[4 * i + 1] = entries[4 * i + 2] = level;
  }
  stream.write(reinterpret_cast<const char*>(entries.data()), std::streamsize(entries.size()));

  const size_t stride = image.stride();
  const size_t naturalBytes = image.naturalStride();
  std::vector<uint8_t> line(static_cast<size_t>(rowLength));
  for (int64_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    std::fill(line.begin(), line.end(), 0);
    if (reduce16) {
      const uint16_t* samples = reinterpret_cast<const uint16_t*>(row);
      for (size_t i = 0; i < size_t(width) * spp; ++i)
        line[i] = uint8_t(samples[i] >> 8);
      swapFirstAndThird(line.data(), size_t(width), bitCount / 8);
    } else if (widenGray2) {
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t level = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
        line[size_t(x / 2)] |= uint8_t(x % 2 ? level : level << 4);
      }
    } else {
      std::memcpy(line.data(), row, naturalBytes);
      swapFirstAndThird(line.data(), size_t(width), bitCount / 8);
    }
    // A failed write is told by the file's owner, with the reason.
    if (!stream.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size())))
      return false;
  }
  return true;
}

BMPCodec bmpPrototype;
CodecRegistration bmpRegistration(&bmpPrototype, CodecRank::BMP, {"bmp"});

}  // namespace

int BMPCodec::readImage(std::istream& stream, Image& image, const std::string&) {
  return readGuarded("BMP", [&] { return readBMP(stream, image); });
}

bool BMPCodec::writeImage(std::ostream& stream, Image& image, int, const std::string&) {
  return writeBMP(stream, image);
}

}  // namespace lumbo::codecs
