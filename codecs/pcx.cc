#include "codecs/pcx.hh"

#include <cstring>
#include <iostream>
#include <vector>

#include "codecs/Codecs.hh"
#include "codecs/RasterCodecs.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

const int kHeaderSize = 128;
const uint8_t kManufacturer = 10;
const uint8_t kPaletteMarker = 12;  // precedes the 256-colour palette

int refuse(const std::string& reason) {
  return refuseFile("PCX", reason);
}

// Decodes one row of all planes (`line.size()` bytes). Runs are cut at the
// row's end. False when the data ends first.
bool decodeRow(ByteSource& source, bool runLength, std::vector<uint8_t>& line) {
  const size_t size = line.size();
  if (!runLength)
    return source.read(line.data(), size);
  size_t at = 0;
  while (at < size) {
    const int c = source.next();
    if (c < 0)
      return false;
    if ((c & 0xC0) != 0xC0) {
      line[at++] = uint8_t(c);
      continue;
    }
    const int value = source.next();
    if (value < 0)
      return false;
    const size_t count = std::min(size_t(c & 0x3F), size - at);
    std::memset(line.data() + at, value, count);
    at += count;
  }
  return true;
}

// Planes stored one after the other become interleaved samples: bytes of
// 8-bit planes, or for 1-bit planes a 4-bit index whose bit l comes from
// plane l.
void interleave(const std::vector<uint8_t>& line, int planes, int bitsPerPlane, size_t bytesPerLine,
                int width, uint8_t* row) {
  if (bitsPerPlane == 8) {
    for (int x = 0; x < width; ++x)
      for (int l = 0; l < planes; ++l)
        row[size_t(x) * planes + l] = line[l * bytesPerLine + x];
    return;
  }
  std::memset(row, 0, (size_t(width) + 1) / 2);
  for (int x = 0; x < width; ++x) {
    unsigned index = 0;
    for (int l = 0; l < planes; ++l)
      index |= ((line[l * bytesPerLine + x / 8] >> (7 - x % 8)) & 1u) << l;
    row[x / 2] |= uint8_t(x % 2 == 0 ? index << 4 : index);
  }
}

int readPCX(std::istream& stream, Image& image) {
  uint8_t header[kHeaderSize];
  if (!readBytes(stream, header, 2) || header[0] != kManufacturer || header[1] >= 6)
    return 0;
  if (!readBytes(stream, header + 2, kHeaderSize - 2))
    return refuse("truncated header");
  const bool runLength = header[2] == 1;
  const int bitsPerPlane = header[3];
  const int xMin = loadLE16(header + 4), yMin = loadLE16(header + 6);
  const int xMax = loadLE16(header + 8), yMax = loadLE16(header + 10);
  const int planes = header[65];
  const size_t bytesPerLine = loadLE16(header + 66);
  const int paletteInfo = loadLE16(header + 68);

  if (bitsPerPlane != 1 && bitsPerPlane != 8)
    return refuse("invalid bit-depth: " + std::to_string(bitsPerPlane));
  if (planes != 1 && planes != 3 && planes != 4)
    return refuse("invalid plane count: " + std::to_string(planes));
  const int64_t width = int64_t(xMax) - xMin + 1, height = int64_t(yMax) - yMin + 1;
  // Several 1-bit planes make one palette index of 4 bits.
  const int spp = bitsPerPlane == 1 ? 1 : planes;
  const int bps = bitsPerPlane == 1 && planes > 1 ? 4 : bitsPerPlane;
  if (!imageGeometryAcceptable(width, height, spp, bps))
    return refuse("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  if (bytesPerLine < size_t((width * bitsPerPlane + 7) / 8))
    return refuse(std::to_string(bytesPerLine) + " bytes per line cannot hold " +
                  std::to_string(width) + " pixels of " + std::to_string(bitsPerPlane) + " bits");

  // The data has to be able to hold the rows before anything is sized: a
  // run of two bytes gives at most 63.
  const int64_t rowBytes = int64_t(planes) * int64_t(bytesPerLine);
  const int64_t available = remainingBytes(stream);
  if (available >= 0 && rowBytes * height > available * (runLength ? 32 : 1))
    return refuse(std::to_string(rowBytes * height) + " bytes of pixels cannot come from " +
                  std::to_string(available) + " bytes of data");

  image.setResolution(loadLE16(header + 12), loadLE16(header + 14));
  uint8_t* pixels = sizeDecodedImage(image, int(width), int(height), spp, bps);
  const size_t stride = image.stride();
  const size_t naturalBytes = image.naturalStride();

  ByteSource source(stream);
  std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
  for (int y = 0; y < image.height; ++y) {
    if (!decodeRow(source, runLength, line))
      return refuse("truncated pixel data in row " + std::to_string(y));
    uint8_t* row = pixels + size_t(y) * stride;
    if (planes == 1)
      std::memcpy(row, line.data(), naturalBytes);  // drops the row's padding
    else
      interleave(line, planes, bitsPerPlane, bytesPerLine, image.width, row);
  }
  if (spp != 1)
    return 1;

  uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
  int entries = 0;
  uint8_t palette[768];
  if (source.next() == kPaletteMarker) {
    if (!source.read(palette, sizeof palette))
      return refuse("error reading the colour map");
    entries = 256;
  } else if (paletteInfo == 1 || paletteInfo == 2) {
    std::memcpy(palette, header + 16, 48);
    entries = std::min(1 << bps, 16);
  }
  if (entries == 0)
    return 1;  // the samples are gray levels
  for (int i = 0; i < entries; ++i) {
    red[i] = uint16_t(palette[3 * i] * 257);
    green[i] = uint16_t(palette[3 * i + 1] * 257);
    blue[i] = uint16_t(palette[3 * i + 2] * 257);
  }
  dePalette(image, entries, red, green, blue);
  return 1;
}

// Run-length codes for `size` bytes: runs of up to 63, and single bytes
// that look like a run code as a run of one.
void encodeRuns(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < size;) {
    size_t run = 1;
    while (i + run < size && run < 63 && bytes[i + run] == bytes[i])
      ++run;
    if (run > 1 || (bytes[i] & 0xC0) == 0xC0)
      out.push_back(uint8_t(0xC0 | run));
    out.push_back(bytes[i]);
    i += run;
  }
}

// Writes run-length rows (readers know no other encoding). Gray images get
// a palette that says so: black and white in the header for 1 bit, the
// 256 gray levels at the end for 8 bits (readers take a single 8-bit plane
// without one for damaged).
bool writePCX(std::ostream& stream, Image& image) {
  const int spp = image.spp, bps = image.bps;
  if ((bps != 1 && bps != 8) || (spp != 1 && spp != 3 && spp != 4) || (bps == 1 && spp != 1)) {
    std::cerr << "unsupported PCX bit-depth" << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0)
    return refuseWrite("PCX", "no pixels to write");
  if (image.width > 65536 || image.height > 65536)
    return refuseWrite("PCX", "image of " + std::to_string(image.width) + "x" +
                                  std::to_string(image.height) + " too large for a PCX file");
  const size_t bytesPerLine = image.naturalStride() / spp;

  uint8_t header[kHeaderSize] = {};
  header[0] = kManufacturer;
  header[1] = 5;  // version 3.0 with palette information
  header[2] = 1;  // run-length rows
  header[3] = uint8_t(bps);
  storeLE16(header + 8, uint32_t(image.width - 1));
  storeLE16(header + 10, uint32_t(image.height - 1));
  storeLE16(header + 12, uint32_t(std::max(image.xres, 0)));
  storeLE16(header + 14, uint32_t(std::max(image.yres, 0)));
  if (bps == 1)
    std::memset(header + 16 + 3, 0xFF, 3);  // entry 1 white
  header[65] = uint8_t(spp);
  storeLE16(header + 66, uint32_t(bytesPerLine));
  storeLE16(header + 68, 1);  // colour or black and white
  stream.write(reinterpret_cast<const char*>(header), kHeaderSize);

  const size_t stride = image.stride();
  std::vector<uint8_t> plane(bytesPerLine), encoded;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    encoded.clear();
    for (int j = 0; j < spp; ++j) {
      for (size_t x = 0; x < bytesPerLine; ++x)
        plane[x] = spp == 1 ? row[x] : row[x * spp + j];
      encodeRuns(plane.data(), bytesPerLine, encoded);
    }
    stream.write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
  }
  if (spp == 1 && bps == 8) {
    uint8_t palette[769];
    palette[0] = kPaletteMarker;
    for (int i = 0; i < 256; ++i)
      std::memset(palette + 1 + 3 * i, i, 3);
    stream.write(reinterpret_cast<const char*>(palette), sizeof palette);
  }
  return bool(stream);
}

PCXCodec pcxPrototype;
CodecRegistration pcxRegistration(&pcxPrototype, CodecRank::PCX, {"pcx"});

}  // namespace

int PCXCodec::readImage(std::istream& stream, Image& image, const std::string&) {
  return readGuarded("PCX", [&] { return readPCX(stream, image); });
}

bool PCXCodec::writeImage(std::ostream& stream, Image& image, int, const std::string&) {
  return writePCX(stream, image);
}

}  // namespace lumbo::codecs
