/*
 * Reads and writes TGA images. Reading goes from a quiet probe of the header fields, through
 * refusals that give a reason, to a check that the data left in the stream can hold the pixels;
 * only then is the image sized and filled. The decoded samples are put into RGB order, flipped and
 * mirrored as the descriptor asks, and looked up in the colour map last. Writing sends a header,
 * uncompressed rows from the top and a footer. The codec class only forwards to these functions,
 * and the static objects at the end register it with its file extensions.
 */
#include "codecs/tga.hh"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "codecs/Codecs.hh"
#include "codecs/RasterCodecs.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"
#include "image/Flip.hh"

namespace lumbo::codecs {

namespace {

const int kHeaderSize = 18;
const uint8_t kTopDown = 0x20;      // descriptor bit: the first row is the top row
const uint8_t kRightToLeft = 0x10;  // descriptor bit: each row starts at the right
// Begins with zero bytes, so string functions would see it as empty; it has to be written by its
// array size.
const char kFooter[26] = {0,   0,   0,   0,   0,   0,   0,   0,   'T', 'R', 'U', 'E', 'V',
                          'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

enum ImageType {
  kColourMapped = 1,
  kTrueColour = 2,
  kGray = 3,
  kRunLength = 8,  // added to the three above
};

int refuse(const std::string& reason) {
  return refuseFile("TGA", reason);
}

// A 16-bit pixel (or colour-map entry): 5 bits each of red, green, blue.
void unpack555(const uint8_t* in, uint8_t* rgb) {
  const unsigned v = loadLE16(in);
  // Scales 0..31 to 0..255, rounding down: 31 gives 255 and 16 gives 4080 / 31 = 131. The top bit
  // of v is ignored.
  rgb[0] = uint8_t(((v >> 10) & 31) * 255 / 31);
  rgb[1] = uint8_t(((v >> 5) & 31) * 255 / 31);
  rgb[2] = uint8_t((v & 31) * 255 / 31);
}

// Run-length packets: a header byte h gives (h AND 0x7F) + 1 pixels, one
// pixel repeated when the top bit is set, else that many literal pixels.
// Packets may run on into the next row; nothing is written past `size`.
bool decodeRunLength(ByteSource& source, uint8_t* out, size_t size, int bytesPerPixel) {
  size_t at = 0;
  uint8_t pixel[4];
  while (at < size) {
    const int h = source.next();
    if (h < 0)
      return false;
    // Clipped to the room left. With 3-byte pixels, h = 0x83 asks for 4 pixels or 12 bytes, but
    // gives 6 if only 6 remain. As `size` is a whole number of pixels, a clipped run still ends on
    // a pixel boundary.
    const size_t bytes = std::min(size_t((h & 0x7F) + 1) * bytesPerPixel, size - at);
    if (h & 0x80) {
      if (!source.read(pixel, bytesPerPixel))
        return false;
      for (size_t end = at + bytes; at < end; at += bytesPerPixel)
        std::memcpy(out + at, pixel, bytesPerPixel);
    } else {
      if (!source.read(out + at, bytes))
        return false;
      at += bytes;
    }
  }
  return true;
}

// Swaps rows from the outside in, in place. With 5 rows it swaps 0 with 4 and 1 with 3, and row 2
// stays; heights of 0 and 1 change nothing.
void flipRows(uint8_t* pixels, size_t stride, int height) {
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels + size_t(top) * stride, pixels + size_t(top + 1) * stride,
                     pixels + size_t(bottom) * stride);
}

int readTGA(std::istream& stream, Image& image) {
  uint8_t h[kHeaderSize];
  if (!readBytes(stream, h, kHeaderSize))
    return 0;
  const int idLength = h[0], mapType = h[1], type = h[2];
  const int mapFirst = loadLE16(h + 3), mapLength = loadLE16(h + 5), mapEntryBits = h[7];
  const int width = loadLE16(h + 12), height = loadLE16(h + 14);
  const int depth = h[16], descriptor = h[17];
  // TGA has no signature: the probe takes only what these fields allow.
  const int kind = type & ~kRunLength;
  // Returns 0 without a message, as the stream may simply hold another format. Beyond this test,
  // unsupported data is refused with a reason.
  if ((depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32) || mapType > 1 ||
      (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) ||
      (kind == kColourMapped && mapType != 1))
    return 0;
  std::cerr << "TGA: " << idLength << ", " << type << ", " << depth << ", " << mapType << ", "
            << width << ", " << height << ", " << descriptor << std::endl;

  const bool runLength = type & kRunLength;
  // Below 8 bits bytesPerPixel is 0, and decodeRunLength would never advance its output position.
  if (runLength && depth < 8)
    return refuse("run-length data of " + std::to_string(depth) + "-bit pixels");
  int spp, bps = 8;
  if (kind == kColourMapped) {
    if (depth != 8)
      return refuse("colour-mapped pixels of " + std::to_string(depth) + " bits");
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
      return refuse("colour-map entries of " + std::to_string(mapEntryBits) + " bits");
    spp = 1;
  } else if (kind == kTrueColour) {
    if (depth < 16)
      return refuse("true-colour pixels of " + std::to_string(depth) + " bits");
    // 16-bit pixels also count as 3 samples, since unpack555 widens them to 8 bits each.
    spp = depth == 32 ? 4 : 3;
  } else {
    if (depth != 8 && depth != 1)
      return refuse("gray pixels of " + std::to_string(depth) + " bits");
    spp = 1;
    bps = depth;
  }
  if (!imageGeometryAcceptable(width, height, spp, bps))
    return refuse("invalid image size " + std::to_string(width) + "x" + std::to_string(height));

  // The colour map and the pixels have to fit into the data (at most 128
  // pixels per packet of run-length data) before anything is sized.
  const int entryBytes = (mapEntryBits + 7) / 8;
  // A true-colour or gray file may carry a map too. Its bytes stand before the pixels, so they are
  // counted here and read past below, though not used.
  const int64_t mapBytes = mapType == 1 ? int64_t(mapLength) * entryBytes : 0;
  stream.seekg(kHeaderSize + idLength);
  if (!stream)
    return refuse("truncated identification field");
  const int64_t available = remainingBytes(stream);
  const int bytesPerPixel = depth / 8;
  // 1-bit rows are padded to whole bytes: a width of 10 takes 2. The 64-bit casts matter, as 65535
  // x 65535 pixels overflow an int.
  const int64_t pixelBytes =
      depth == 1 ? int64_t((width + 7) / 8) * height : int64_t(width) * height * bytesPerPixel;
  const int64_t pixelData = available - mapBytes;
  // For example, 1000x1000 gray pixels need 1000000 bytes uncompressed, but at least 7813 bytes as
  // run-length data. A negative `available` skips the check.
  if (available >= 0 && (pixelData < 0 || pixelBytes > pixelData * (runLength ? 128 : 1)))
    return refuse(std::to_string(pixelBytes) + " bytes of pixels cannot come from " +
                  std::to_string(std::max<int64_t>(pixelData, 0)) + " bytes of data");

  uint16_t red[256] = {}, green[256] = {}, blue[256] = {}, alpha[256] = {};
  ByteSource source(stream);
  if (mapType == 1) {
    std::vector<uint8_t> map(static_cast<size_t>(mapBytes));
    if (!source.read(map.data(), map.size()))
      return refuse("truncated colour map");
    for (int i = 0; i < 256 && kind == kColourMapped; ++i) {
      // The map may start at a later index: with mapFirst 16, pixel value 20 uses entry 4.
      const int entry = i - mapFirst;
      if (entry < 0 || entry >= mapLength)
        continue;  // indices outside the map are black
      const uint8_t* e = map.data() + size_t(entry) * entryBytes;
      uint8_t rgb[3];
      if (entryBytes == 2) {
        unpack555(e, rgb);
      } else {
        rgb[0] = e[2];
        rgb[1] = e[1];
        rgb[2] = e[0];
      }
      // Multiplying by 257 spreads 8 bits over 16 exactly, so 255 becomes 65535.
      red[i] = uint16_t(rgb[0] * 257);
      green[i] = uint16_t(rgb[1] * 257);
      blue[i] = uint16_t(rgb[2] * 257);
      alpha[i] = uint16_t(entryBytes == 4 ? e[3] * 257 : 65535);
    }
  }

  image.setResolution(0, 0);
  uint8_t* pixels = sizeDecodedImage(image, width, height, spp, bps);
  const size_t stride = image.stride();

  // Pixels of the image's own size are decoded in place; 16-bit ones go
  // through a buffer of their own.
  std::vector<uint8_t> packed(depth == 16 ? size_t(pixelBytes) : 0);
  uint8_t* target = depth == 16 ? packed.data() : pixels;
  // Writes pixelBytes in one unbroken stretch, so decoding in place relies on image rows without
  // padding between them.
  const bool complete = runLength
                            ? decodeRunLength(source, target, size_t(pixelBytes), bytesPerPixel)
                            : source.read(target, size_t(pixelBytes));
  if (!complete)
    return refuse("truncated pixel data");
  if (depth == 16) {
    // Each 2-byte pixel becomes 3 bytes, which is why the packed data needs its own buffer.
    for (size_t i = 0; i < size_t(width) * height; ++i)
      unpack555(packed.data() + 2 * i, pixels + 3 * i);
  } else if (depth >= 24) {
    swapFirstAndThird(pixels, size_t(width) * height, bytesPerPixel);
  }
  // A clear bit means the bottom row comes first. This uses the pointer and stride taken before
  // dePalette, so it has to stay ahead of it.
  if (!(descriptor & kTopDown))
    flipRows(pixels, stride, height);
  if (descriptor & kRightToLeft)
    flipX(image);

  // Alpha is passed on only for 32-bit entries; indices outside such a map keep alpha 0.
  if (kind == kColourMapped)
    dePalette(image, 256, red, green, blue, mapEntryBits == 32 ? alpha : nullptr);
  return 1;
}

bool writeTGA(std::ostream& stream, Image& image) {
  const int spp = image.spp, bps = image.bps;
  if (bps != 8 || (spp != 1 && spp != 3 && spp != 4))
    return refuseWrite(
        "TGA", std::to_string(spp) + " samples of " + std::to_string(bps) + " bits not supported");
  const uint8_t* pixels = image.pixelData();
  // The header stores width and height in 16 bits each, hence the limit of 65535.
  if (!pixels || image.width <= 0 || image.height <= 0 || image.width > 65535 ||
      image.height > 65535)
    return refuseWrite("TGA", "image of " + std::to_string(image.width) + "x" +
                                  std::to_string(image.height) + " cannot be written");

  uint8_t h[kHeaderSize] = {};
  h[2] = spp == 1 ? kGray : kTrueColour;
  storeLE16(h + 12, uint32_t(image.width));
  storeLE16(h + 14, uint32_t(image.height));
  h[16] = uint8_t(8 * spp);
  h[17] = kTopDown | (spp == 4 ? 8 : 0);  // and the bits of alpha
  stream.write(reinterpret_cast<const char*>(h), kHeaderSize);

  const size_t stride = image.stride(), rowBytes = image.naturalStride();
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < image.height; ++y) {
    // Works on a copy, so the swap leaves the caller's pixels alone, and copies only rowBytes, so
    // stride padding stays out of the file.
    std::memcpy(row.data(), pixels + size_t(y) * stride, rowBytes);
    swapFirstAndThird(row.data(), size_t(image.width), spp);
    stream.write(reinterpret_cast<const char*>(row.data()), std::streamsize(rowBytes));
  }
  stream.write(kFooter, sizeof kFooter);
  // One check is enough: a stream that has failed stays failed through the later writes.
  return bool(stream);
}

TGACodec tgaPrototype;
// Takes the address of tgaPrototype, which is defined first and so is constructed before it is
// registered.
CodecRegistration tgaRegistration(&tgaPrototype, CodecRank::TGA,
                                  {"tga", "tpic", "vda", "icb", "vst"});

}  // namespace

int TGACodec::readImage(std::istream& stream, Image& image, const std::string&) {
  return readGuarded("TGA", [&] { return readTGA(stream, image); });
}

// Quality and compression options are ignored, as the output is always uncompressed.
bool TGACodec::writeImage(std::ostream& stream, Image& image, int, const std::string&) {
  return writeTGA(stream, image);
}

}  // namespace lumbo::codecs
