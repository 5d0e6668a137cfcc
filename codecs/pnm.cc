#include "codecs/pnm.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and '#' comments (which run to the line end).
void skipSeparators(std::istream& stream) {
  for (;;) {
    int c = stream.peek();
    if (c == '#') {
      while ((c = stream.get()) != EOF && c != '\n' && c != '\r') {
      }
    } else if (c != EOF && isSpace(c)) {
      stream.get();
    } else {
      return;
    }
  }
}

// A header or ASCII sample number; false when there is no decimal number or
// it exceeds `limit`.
bool readPNMNumber(std::istream& stream, uint32_t& value, uint32_t limit = 0x7fffffff) {
  skipSeparators(stream);
  int c = stream.peek();
  if (c < '0' || c > '9')
    return false;
  uint64_t v = 0;
  while ((c = stream.peek()) >= '0' && c <= '9') {
    stream.get();
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > limit)
      return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// The depth an image gets for a maximum sample value: graymaps the smallest of
// 1, 2, 4, 8, 16 bits that holds it, pixmaps 8 or 16 bits.
int depthForMaximum(uint32_t maxval, bool pixmap) {
  if (pixmap)
    return maxval <= 255 ? 8 : 16;
  for (int b : {1, 2, 4, 8})
    if (maxval <= (1u << b) - 1)
      return b;
  return 16;
}

// Samples of other maximum values are scaled to the depth, rounding.
uint32_t scaleSample(uint32_t v, uint32_t maxval, uint32_t full) {
  if (v > maxval)
    v = maxval;
  if (maxval == full)
    return v;
  return static_cast<uint32_t>((uint64_t(v) * full + maxval / 2) / maxval);
}

// Stores sample `x` of a row of `bps`-bit samples.
void putSample(uint8_t* row, int x, int bps, uint32_t v) {
  switch (bps) {
    case 16:
      store16(row + 2 * x, static_cast<uint16_t>(v));
      break;
    case 8:
      row[x] = static_cast<uint8_t>(v);
      break;
    default: {
      const int perByte = 8 / bps;
      const int shift = 8 - bps * (x % perByte + 1);
      uint8_t& byte = row[x / perByte];
      const uint8_t mask = static_cast<uint8_t>(((1u << bps) - 1) << shift);
      byte = static_cast<uint8_t>((byte & ~mask) | ((v << shift) & mask));
    }
  }
}

uint32_t getSample(const uint8_t* row, int x, int bps) {
  switch (bps) {
    case 16:
      return load16(row + 2 * x);
    case 8:
      return row[x];
    default: {
      const int perByte = 8 / bps;
      const int shift = 8 - bps * (x % perByte + 1);
      return (row[x / perByte] >> shift) & ((1u << bps) - 1);
    }
  }
}

int readPNM(std::istream& stream, Image& image) {
  auto refuse = [](const std::string& reason) { return refuseRead("PNM", reason); };
  char magic[2];
  if (!stream.read(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
    return 0;
  }
  const int kind = magic[1] - '0';
  const bool bitmap = kind == 1 || kind == 4;
  const bool pixmap = kind == 3 || kind == 6;
  const bool ascii = kind <= 3;

  uint32_t width, height, maxval = 1;
  if (!readPNMNumber(stream, width) || !readPNMNumber(stream, height) ||
      (!bitmap && !readPNMNumber(stream, maxval, 65535))) {
    return refuse("invalid header");
  }
  if (maxval == 0) {
    return refuse("invalid maximum value 0");
  }
  const int spp = pixmap ? 3 : 1;
  const int bps = bitmap ? 1 : depthForMaximum(maxval, pixmap);
  if (!imageGeometryAcceptable(width, height, spp, bps)) {
    return refuse("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  }
  // Exactly one white-space byte ends the header of the binary kinds (the
  // sample bytes may themselves look like white space).
  if (!ascii) {
    int c = stream.get();
    if (c == EOF || !isSpace(c)) {
      return refuse("invalid header");
    }
  }

  // A hostile header must not make us allocate what the file cannot fill:
  // when the stream knows its size, the samples have to fit into it.
  const int64_t remaining = remainingBytes(stream);
  const int64_t samples = int64_t(width) * height * spp;
  const int64_t minimum = kind == 4   ? int64_t((width + 7) / 8) * height
                          : kind == 1 ? int64_t(width) * height
                          : ascii     ? samples  // one digit each at least
                                      : samples * (maxval <= 255 ? 1 : 2);
  if (remaining >= 0 && remaining < minimum)
    return refuse("truncated data");

  image.setResolution(0, 0);
  uint8_t* pixels = sizeDecodedImage(image, int(width), int(height), spp, bps);
  const unsigned stride = image.stride();
  const uint32_t full = (bps == 16) ? 65535u : (1u << bps) - 1;
  const int samplesPerRow = image.width * spp;

  auto truncated = [&]() { return refuse("truncated data"); };

  if (kind == 4) {
    // Packed bits, 1 = black; the image's 1 is white.
    for (int y = 0; y < image.height; ++y) {
      uint8_t* row = pixels + size_t(y) * stride;
      if (!stream.read(reinterpret_cast<char*>(row), (image.width + 7) / 8))
        return truncated();
      for (int i = 0; i < (image.width + 7) / 8; ++i)
        row[i] = static_cast<uint8_t>(~row[i]);
    }
  } else if (kind == 1) {
    // Plain bits need no separators between them.
    for (int y = 0; y < image.height; ++y) {
      uint8_t* row = pixels + size_t(y) * stride;
      for (int x = 0; x < image.width; ++x) {
        skipSeparators(stream);
        int c = stream.get();
        if (c != '0' && c != '1')
          return truncated();
        putSample(row, x, 1, c == '0' ? 1 : 0);
      }
    }
  } else if (ascii) {
    for (int y = 0; y < image.height; ++y) {
      uint8_t* row = pixels + size_t(y) * stride;
      for (int s = 0; s < samplesPerRow; ++s) {
        uint32_t v;
        if (!readPNMNumber(stream, v, 0xffffffffu))
          return truncated();
        putSample(row, s, bps, scaleSample(v, maxval, full));
      }
    }
  } else {
    // Binary graymaps and pixmaps hold one byte per sample up to a maximum
    // of 255 and two (most significant first) above.
    const int bytesPerSample = maxval <= 255 ? 1 : 2;
    std::vector<uint8_t> line(size_t(samplesPerRow) * bytesPerSample);
    for (int y = 0; y < image.height; ++y) {
      uint8_t* row = pixels + size_t(y) * stride;
      if (!stream.read(reinterpret_cast<char*>(line.data()), line.size()))
        return truncated();
      if (bytesPerSample == 1 && bps == 8 && maxval == 255) {
        std::memcpy(row, line.data(), line.size());
        continue;
      }
      for (int s = 0; s < samplesPerRow; ++s) {
        uint32_t v = bytesPerSample == 1 ? line[s] : loadBE16(&line[2 * s]);
        putSample(row, s, bps, scaleSample(v, maxval, full));
      }
    }
  }
  return 1;
}

}  // namespace

int PNMCodec::readImage(std::istream& stream, Image& image, const std::string&) {
  try {
    return readPNM(stream, image);
  } catch (const std::bad_alloc&) {
    return refuseRead("PNM", "out of memory");
  }
}

bool PNMCodec::writeImage(std::ostream& stream, Image& image, int, const std::string& compress) {
  int kind;
  if (image.spp == 1 && image.bps == 1)
    kind = 1;
  else if (image.spp == 1 &&
           (image.bps == 2 || image.bps == 4 || image.bps == 8 || image.bps == 16))
    kind = 2;
  else if (image.spp == 3 && (image.bps == 8 || image.bps == 16))
    kind = 3;
  else {
    std::cerr << "Not (yet?) supported PBM format." << std::endl;
    return false;
  }
  const std::string form = lowerCase(compress);
  const bool ascii = form == "ascii" || form == "plain";
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0)
    return false;

  stream << 'P' << (ascii ? kind : kind + 3) << '\n'
         << "# created by Lumbo\n"
         << image.width << ' ' << image.height << '\n';
  const int bps = image.bps;
  if (kind != 1)
    stream << ((bps == 16) ? 65535 : (1 << bps) - 1) << '\n';

  const unsigned stride = image.stride();
  const int samplesPerRow = image.width * image.spp;
  if (!ascii && kind != 1 && bps == 8 && stride == unsigned(samplesPerRow)) {
    // Rows without padding are the file's samples as they are: one write
    // straight from the pixels, not a copy through the stream's buffer.
    stream.write(reinterpret_cast<const char*>(pixels),
                 std::streamsize(stride) * std::streamsize(image.height));
    return stream.good();
  }
  std::vector<uint8_t> line;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    if (ascii) {
      std::string text;
      for (int s = 0; s < samplesPerRow; ++s) {
        uint32_t v = getSample(row, s, bps);
        if (kind == 1)
          v = v ? 0 : 1;
        if (s)
          text += ' ';
        text += std::to_string(v);
      }
      text += '\n';
      stream.write(text.data(), text.size());
    } else if (kind == 1) {
      line.assign(row, row + (image.width + 7) / 8);
      for (uint8_t& b : line)
        b = static_cast<uint8_t>(~b);
      stream.write(reinterpret_cast<const char*>(line.data()), line.size());
    } else if (bps == 8) {
      stream.write(reinterpret_cast<const char*>(row), samplesPerRow);
    } else if (bps == 16) {
      line.resize(size_t(samplesPerRow) * 2);
      storeSamplesBE16(row, line.data(), samplesPerRow);
      stream.write(reinterpret_cast<const char*>(line.data()), line.size());
    } else {
      // 2- and 4-bit gray: one byte per sample, maximum 3 or 15.
      line.resize(samplesPerRow);
      for (int s = 0; s < samplesPerRow; ++s)
        line[s] = static_cast<uint8_t>(getSample(row, s, bps));
      stream.write(reinterpret_cast<const char*>(line.data()), line.size());
    }
  }
  return stream.good();
}

// --- raw samples ------------------------------------------------------------

int RAWCodec::readImage(std::istream& stream, Image& image, const std::string&) {
  if (image.width <= 0 || image.bps == 0 || image.spp == 0)
    return refuseRead("RAW", "image parameters not sufficiently defined");
  const int height = image.height > 0 ? image.height : 1;
  if (!imageGeometryAcceptable(image.width, height, image.spp, image.bps))
    return refuseRead("RAW", "invalid image size");
  try {
    if (image.height > 0) {
      image.resize(image.width, image.height);
      const unsigned stride = image.stride();
      uint8_t* pixels = image.pixelData();
      for (int y = 0; y < image.height; ++y) {
        if (!stream.read(reinterpret_cast<char*>(pixels + size_t(y) * stride), stride))
          return refuseRead("RAW", "error reading line " + std::to_string(y));
      }
      return 1;
    }
    // Unknown height: as many complete rows as the data holds. Only a
    // source that knows its length tells that; from an endless one (a
    // pipe, a device) the rows would never end.
    image.height = 1;
    const unsigned stride = image.stride();
    image.height = 0;
    const int64_t available = remainingBytes(stream);
    if (available < 0)
      return refuseRead("RAW", "a height is needed to read from a source of unknown length");
    const int64_t fitting =
        std::min<int64_t>({available / stride, int64_t(kPixelBufferLimit - 1) / stride, INT32_MAX});
    if (fitting > 0 && !imageGeometryAcceptable(image.width, fitting, image.spp, image.bps))
      return refuseRead("RAW", "invalid image size");
    std::vector<uint8_t> rows(size_t(std::max<int64_t>(fitting, 0)) * stride);
    int count = 0;
    while (count < fitting &&
           stream.read(reinterpret_cast<char*>(rows.data() + size_t(count) * stride), stride))
      ++count;
    if (count == 0)
      return refuseRead("RAW", "not one line of " + std::to_string(stride) +
                                   " bytes for an image of undefined height");
    image.resize(image.width, count);
    std::memcpy(image.pixelData(), rows.data(), size_t(count) * stride);
    return 1;
  } catch (const std::bad_alloc&) {
    return refuseRead("RAW", "out of memory");
  }
}

bool RAWCodec::writeImage(std::ostream& stream, Image& image, int, const std::string&) {
  const uint8_t* pixels = image.pixelData();
  if (!pixels)
    return false;
  stream.write(reinterpret_cast<const char*>(pixels), size_t(image.stride()) * image.height);
  return !stream.fail();
}

namespace {
PNMCodec pnmPrototype;
CodecRegistration pnmRegistration(&pnmPrototype, CodecRank::PNM, {"pnm", "ppm", "pgm", "pbm"});
RAWCodec rawPrototype;
CodecRegistration rawRegistration(&rawPrototype, CodecRank::RAW, {"raw"}, true);
}  // namespace

}  // namespace lumbo::codecs
