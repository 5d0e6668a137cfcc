#include "codecs/png.hh"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <streambuf>
#include <vector>

#include <zlib.h>

#include "codecs/Codecs.hh"
#include "codecs/RowPredictors.hh"
#include "image/ByteOrder.hh"
#include "image/Image.hh"
#include "image/ZStream.hh"
#include "image/Colorspace.hh"

namespace lumbo::codecs {

namespace {

const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// An output stream buffer over a fixed block: what does not fit fails the
// stream, which stops the inflater (a zlib bomb ends at the expected size).
class FixedSink : public std::streambuf {
 public:
  FixedSink(uint8_t* block, size_t size) {
    char* begin = reinterpret_cast<char*>(block);
    setp(begin, begin + size);
  }
  size_t written() const { return static_cast<size_t>(pptr() - pbase()); }
  bool overflowed() const { return overflow_; }

 protected:
  int_type overflow(int_type) override {
    overflow_ = true;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize room = epptr() - pptr();
    std::streamsize take = std::min(room, n);
    std::memcpy(pptr(), s, static_cast<size_t>(take));
    pbump(static_cast<int>(take));
    if (take < n)
      overflow_ = true;
    return take;
  }

 private:
  bool overflow_ = false;
};

// The image data inflated a row at a time, straight from the collected
// IDAT bytes: no buffer of the whole inflated image.
class RowInflater {
 public:
  RowInflater(const std::vector<uint8_t>& data, int windowBits) {
    std::memset(&stream_, 0, sizeof(stream_));
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    ready_ = inflateInit2(&stream_, windowBits) == Z_OK;
    damaged_ = !ready_;
  }
  ~RowInflater() {
    if (ready_)
      inflateEnd(&stream_);
  }
  RowInflater(const RowInflater&) = delete;
  RowInflater& operator=(const RowInflater&) = delete;

  // Fills `row` with the next `length` bytes; false when the data ends
  // first or is damaged (damaged() tells which).
  bool read(uint8_t* row, size_t length) {
    if (!ready_ || ended_)
      return false;
    stream_.next_out = row;
    stream_.avail_out = static_cast<uInt>(length);
    while (stream_.avail_out > 0) {
      const int ret = inflate(&stream_, Z_SYNC_FLUSH);
      if (ret == Z_STREAM_END || ret == Z_BUF_ERROR) {
        ended_ = true;  // the end, or the input used up
        return stream_.avail_out == 0;
      }
      if (ret != Z_OK) {
        damaged_ = true;
        return false;
      }
    }
    return true;
  }

  // After the rows: a stream damaged right behind them (its checksum)
  // counts as damaged; more data behind them is ignored.
  bool damagedAfterRows() {
    uint8_t extra;
    if (!ready_ || ended_)
      return damaged_;
    stream_.next_out = &extra;
    stream_.avail_out = 1;
    const int ret = inflate(&stream_, Z_SYNC_FLUSH);
    return ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR;
  }

  bool damaged() const { return damaged_; }

 private:
  z_stream stream_;
  bool ready_ = false, ended_ = false, damaged_ = false;
};

struct Header {
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  int channels() const {
    if (colorType & 1)
      return 1;  // palette indices
    return ((colorType & 2) ? 3 : 1) + ((colorType & 4) ? 1 : 0);
  }
  bool valid() const {
    switch (colorType) {
      case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
      case 2:
      case 4:
      case 6:
        return depth == 8 || depth == 16;
      default:
        return false;
    }
  }
  int64_t rowBytes(int64_t w) const { return (w * channels() * depth + 7) / 8; }
};

struct Pass {
  int x0, y0, dx, dy;
};
const Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

int64_t passSize(int64_t full, int start, int step) {
  return full > start ? (full - start + step - 1) / step : 0;
}

// Copies pixel `from` of a packed/byte row to pixel `to` of another row.
void copyPixel(const uint8_t* src, int64_t from, uint8_t* dst, int64_t to, int bitsPerPixel) {
  if (bitsPerPixel >= 8) {
    const int n = bitsPerPixel / 8;
    std::memcpy(dst + to * n, src + from * n, n);
    return;
  }
  const int64_t fromBit = from * bitsPerPixel, toBit = to * bitsPerPixel;
  const unsigned mask = (1u << bitsPerPixel) - 1;
  const unsigned v = (src[fromBit / 8] >> (8 - bitsPerPixel - fromBit % 8)) & mask;
  const int shift = static_cast<int>(8 - bitsPerPixel - toBit % 8);
  uint8_t& byte = dst[toBit / 8];
  byte = static_cast<uint8_t>((byte & ~(mask << shift)) | (v << shift));
}

// A page the writer refuses: one line with the reason; false.
bool refuseWrite(const std::string& reason) {
  reportFailure("PNG", "", reason);
  return false;
}

class PNGReader {
 public:
  PNGReader(std::istream& s, Image& i) : stream(s), image(i) {}
  int read();

 private:
  bool readChunks();
  // Passes over `length` data bytes and the CRC; a short file ends the
  // chunk loop at the next read.
  void skip(uint32_t length) { stream.ignore(std::streamsize(length) + 4); }
  bool decode();
  bool unfilterInterlaced(std::vector<uint8_t>& inflated, std::vector<uint8_t>& rows);
  void applyTransparentColour();
  void store(const uint8_t* rows, size_t rowBytes, int first, int count);
  // A damaged file: one line naming the file and the reason; false.
  bool refuse(const std::string& reason) { return refuseRead("PNG", reason); }

  std::istream& stream;
  Image& image;
  Header header;
  bool haveHeader = false;
  bool cgbi = false;
  bool haveResolution = false;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> transparency;  // the tRNS chunk's bytes
  std::vector<uint8_t> compressed;
};

bool PNGReader::readChunks() {
  uint8_t head[8];
  while (stream.read(reinterpret_cast<char*>(head), 8)) {
    const uint32_t length = loadBE32(head);
    const std::string type(reinterpret_cast<char*>(head + 4), 4);
    if (length > 0x7fffffffu)
      return refuse("invalid chunk length");
    if (type == "IHDR") {
      if (length != 13)
        return refuse("length mismatch");
      uint8_t data[17];
      if (!stream.read(reinterpret_cast<char*>(data), 17))
        return refuse("truncated header");
      header.width = loadBE32(data);
      header.height = loadBE32(data + 4);
      header.depth = data[8];
      header.colorType = data[9];
      header.interlace = data[12];
      if (!header.valid() || header.interlace > 1)
        return refuse("unsupported bit depth, colour type or interlace method");
      if (header.width > INT_MAX || header.height > INT_MAX ||
          !imageGeometryAcceptable(header.width, header.height, header.channels(), header.depth))
        return refuse("invalid image size");
      haveHeader = true;
    } else if (type == "PLTE") {
      if (length % 3 != 0 || length > 768)
        return refuse("invalid palette length");
      palette.resize(length);
      if (!stream.read(reinterpret_cast<char*>(palette.data()), length))
        return refuse("truncated palette");
      skip(0);
    } else if (type == "IDAT") {
      if (compressed.size() + length > size_t(INT_MAX))
        return refuse("too much image data");
      // Grows with the data that actually arrives, never by the claimed size.
      uint32_t left = length;
      while (left > 0) {
        const uint32_t piece = std::min<uint32_t>(left, 1u << 20);
        const size_t at = compressed.size();
        compressed.resize(at + piece);
        stream.read(reinterpret_cast<char*>(compressed.data() + at), piece);
        compressed.resize(at + static_cast<size_t>(stream.gcount()));
        if (!stream)
          return true;  // truncated: decode what there is
        left -= piece;
      }
      skip(0);
    } else if (type == "IEND") {
      if (length != 0)
        return refuse("length mismatch");
      skip(0);
      return true;  // what follows the end is not part of the image
    } else if (type == "pHYs") {
      if (length != 9)
        return refuse("length mismatch");
      uint8_t data[13];
      if (!stream.read(reinterpret_cast<char*>(data), 13))
        return refuse("truncated pHYs");
      // Unit 0 gives only the aspect ratio: the resolution stays unknown.
      if (data[8] == 1) {
        // Rounded, so that a resolution written by us (dpi to whole pixels
        // per metre) reads back unchanged.
        const int x = static_cast<int>((int64_t(loadBE32(data)) * 254 + 5000) / 10000);
        const int y = static_cast<int>((int64_t(loadBE32(data + 4)) * 254 + 5000) / 10000);
        image.setResolution(x, y);
        haveResolution = true;
      }
    } else if (type == "CgBI") {
      cgbi = true;
      skip(length);
    } else if (type == "tRNS") {
      if (length > 256)
        return refuse("invalid tRNS length");
      transparency.resize(length);
      if (!stream.read(reinterpret_cast<char*>(transparency.data()), length))
        return refuse("truncated tRNS");
      skip(0);
    } else if (type == "bKGD") {
      std::cerr << type << "!" << std::endl;
      skip(length);
    } else if (type == "iCCP" || type == "cHRM" || type == "gAMA" || type == "hIST" ||
               type == "sRGB" || type == "sBIT" || type == "sPLT" || type == "tIME" ||
               type == "tEXt" || type == "zTXt" || type == "iTXt") {
      skip(length);
    } else {
      std::cerr << "unknown / unimplemented chunk type: " << type << ", length: " << length
                << std::endl;
      skip(length);
    }
  }
  return true;
}

// Undoes the filters of the seven passes and places their pixels.
bool PNGReader::unfilterInterlaced(std::vector<uint8_t>& inflated, std::vector<uint8_t>& rows) {
  const int bitsPerPixel = header.channels() * header.depth;
  const int bpp = std::max(1, bitsPerPixel / 8);
  const size_t rowBytes = static_cast<size_t>(header.rowBytes(header.width));
  size_t offset = 0;
  for (const Pass& p : adam7) {
    const int64_t w = passSize(header.width, p.x0, p.dx);
    const int64_t h = passSize(header.height, p.y0, p.dy);
    if (w == 0 || h == 0)
      continue;
    const int passRow = static_cast<int>(header.rowBytes(w));
    const int64_t size = (passRow + 1) * h;
    unpredictRows(inflated.data() + offset, nullptr, size, passRow, 10, bpp, false, header.depth);
    const uint8_t* src = inflated.data() + offset;
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* dst = rows.data() + size_t(p.y0 + y * p.dy) * rowBytes;
      for (int64_t x = 0; x < w; ++x)
        copyPixel(src + y * passRow, x, dst, p.x0 + x * p.dx, bitsPerPixel);
    }
    offset += static_cast<size_t>(size);
  }
  return true;
}

// Converts `count` unfiltered file rows (big-endian samples) to the image's
// layout, into its rows from `first` on.
void PNGReader::store(const uint8_t* rows, size_t rowBytes, int first, int count) {
  uint8_t* pixels = image.pixelData();
  const unsigned stride = image.stride();
  const int width = image.width;
  const int channels = header.channels();
  const bool toRGBA8 = (header.colorType == 4) || (header.colorType == 6 && header.depth == 16);
  for (int i = 0; i < count; ++i) {
    const uint8_t* src = rows + size_t(i) * rowBytes;
    uint8_t* dst = pixels + size_t(first + i) * stride;
    if (toRGBA8) {
      // No gray+alpha or 16-bit RGBA pixel types: the high bytes as RGBA8.
      const int step = header.depth / 8;
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = src + size_t(x) * channels * step;
        if (channels == 2) {
          dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = s[0];
          dst[4 * x + 3] = s[step];
        } else {
          for (int c = 0; c < 4; ++c)
            dst[4 * x + c] = s[c * step];
        }
      }
    } else if (header.depth == 16) {
      loadSamplesBE16(src, dst, rowBytes / 2);
    } else if (src != dst) {
      std::memcpy(dst, src, rowBytes);
    }
  }
}

bool PNGReader::decode() {
  const int channels = header.channels();
  const bool toRGBA8 = (header.colorType == 4) || (header.colorType == 6 && header.depth == 16);
  const size_t rowBytes = static_cast<size_t>(header.rowBytes(header.width));
  size_t expected = 0;
  if (header.interlace) {
    for (const Pass& p : adam7) {
      const int64_t w = passSize(header.width, p.x0, p.dx), h = passSize(header.height, p.y0, p.dy);
      if (w && h)
        expected += size_t(header.rowBytes(w) + 1) * size_t(h);
    }
  } else {
    expected = (rowBytes + 1) * header.height;
  }

  // zlib expands at most about 1032:1: less data cannot hold the image, and
  // nothing is allocated for it.
  if (uint64_t(compressed.size()) * 1032 + 1024 < expected)
    return refuse("uncompressed deflate stream too short?");

  const int bpp = std::max(1, channels * header.depth / 8);
  if (header.interlace) {
    std::vector<uint8_t> inflated(expected);
    FixedSink sink(inflated.data(), inflated.size());
    std::ostream out(&sink);
    const bool inflatedOK = inflateToStream(out, compressed.data(),
                                            static_cast<int>(compressed.size()), cgbi ? -8 : 15);
    std::vector<uint8_t>().swap(compressed);
    if (!inflatedOK && !sink.overflowed())
      return refuse("error in deflate stream");
    if (sink.written() < expected)
      return refuse("uncompressed deflate stream too short?");
    sizeDecodedImage(image, int(header.width), int(header.height), toRGBA8 ? 4 : channels,
                     toRGBA8 ? 8 : header.depth);
    std::vector<uint8_t> rows(rowBytes * header.height);
    unfilterInterlaced(inflated, rows);
    std::vector<uint8_t>().swap(inflated);
    store(rows.data(), rowBytes, 0, image.height);
  } else {
    // Row by row from the inflater into the image: a row is unfiltered
    // against the one before it, in the file's layout, then stored.
    image.width = int(header.width);
    image.height = int(header.height);
    image.spp = uint16_t(toRGBA8 ? 4 : channels);
    image.bps = uint16_t(toRGBA8 ? 8 : header.depth);
    uint8_t* pixels = image.resizeForOverwrite(image.width, image.height);
    const size_t stride = image.stride();
    // The image's rows serve as the rows above where they hold the file's
    // layout; otherwise two rows of their own do.
    const bool direct = !toRGBA8 && header.depth != 16;
    std::vector<uint8_t> filtered(rowBytes + 1), own(direct ? 0 : 2 * rowBytes);
    std::vector<uint8_t> zeros(rowBytes, 0);
    const uint8_t* prior = zeros.data();
    RowInflater inflater(compressed, cgbi ? -8 : 15);
    int y = 0;
    for (; y < image.height && inflater.read(filtered.data(), rowBytes + 1); ++y) {
      uint8_t* row = direct ? pixels + size_t(y) * stride : own.data() + (y % 2) * rowBytes;
      unpredictPNGRow(filtered.data(), row, prior, static_cast<int>(rowBytes), bpp,
                      cgbi && channels == 4, y);
      if (!direct)
        store(row, rowBytes, y, 1);
      prior = row;
    }
    const bool damaged = y < image.height ? inflater.damaged() : inflater.damagedAfterRows();
    std::vector<uint8_t>().swap(compressed);
    if (damaged || y < image.height) {
      // Nothing of the heap's old contents stays in the image.
      std::memset(pixels + size_t(y) * stride, 0, size_t(image.height - y) * stride);
      return refuse(damaged ? "error in deflate stream" : "uncompressed deflate stream too short?");
    }
  }

  if (header.colorType == 3) {
    // Indices beyond the palette read black; dePalette still sees the real
    // entry count (its black/white and gray-ramp rules depend on it).
    const int entries = static_cast<int>(palette.size() / 3);
    std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
    for (int i = 0; i < entries; ++i) {
      r[i] = static_cast<uint16_t>(palette[3 * i] * 257);
      g[i] = static_cast<uint16_t>(palette[3 * i + 1] * 257);
      b[i] = static_cast<uint16_t>(palette[3 * i + 2] * 257);
    }
    // Entries the tRNS chunk leaves out are opaque.
    std::vector<uint16_t> a(256, 65535);
    for (size_t i = 0; i < transparency.size() && i < 256; ++i)
      a[i] = static_cast<uint16_t>(transparency[i] * 257);
    dePalette(image, entries, r.data(), g.data(), b.data(),
              transparency.empty() ? nullptr : a.data());
  } else if ((header.colorType == 0 && transparency.size() >= 2) ||
             (header.colorType == 2 && transparency.size() >= 6)) {
    applyTransparentColour();
  }
  return true;
}

// Gray or RGB with a tRNS colour: becomes RGBA8, transparent where a pixel
// has exactly that colour, so transparency reaches writers that flatten it.
void PNGReader::applyTransparentColour() {
  const int samples = header.colorType == 2 ? 3 : 1;
  uint16_t key[3];
  for (int c = 0; c < samples; ++c)
    key[c] = static_cast<uint16_t>(transparency[2 * c] << 8 | transparency[2 * c + 1]);
  const int width = image.width, height = image.height, depth = header.depth;
  std::vector<uint8_t> opaque(size_t(width) * height);
  const uint8_t* pixels = image.pixelData();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * image.stride();
    for (int x = 0; x < width; ++x) {
      bool match = true;
      for (int c = 0; c < samples && match; ++c) {
        const size_t i = size_t(x) * samples + c;
        unsigned v;
        if (depth == 16)
          v = load16(row + 2 * i);  // stored in host order
        else if (depth == 8)
          v = row[i];
        else
          v = (row[i * depth / 8] >> (8 - depth - (i * depth) % 8)) & ((1u << depth) - 1);
        match = v == key[c];
      }
      opaque[size_t(y) * width + x] = match ? 0 : 255;
    }
  }
  colorspaceByName(image, "rgba8");
  uint8_t* out = image.pixelData();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out[size_t(y) * image.stride() + 4 * size_t(x) + 3] = opaque[size_t(y) * width + x];
}

int PNGReader::read() {
  uint8_t sig[8];
  if (!stream.read(reinterpret_cast<char*>(sig), 8) || std::memcmp(sig, signature, 8) != 0)
    return 0;
  if (!readChunks())
    return 0;
  if (!haveHeader)
    return refuse("no IHDR chunk");
  if (header.colorType == 3 && palette.empty())
    return refuse("indexed PNG but no palette");
  if (!decode())
    return 0;
  if (!haveResolution)
    image.setResolution(0, 0);
  return 1;
}

}  // namespace

int PNG2Codec::readImage(std::istream& stream, Image& image, const std::string&) {
  try {
    PNGReader reader(stream, image);
    return reader.read();
  } catch (const std::bad_alloc&) {
    return refuseRead("PNG", "out of memory");
  }
}

namespace {

void writeChunk(std::ostream& stream, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t head[8];
  storeBE32(head, length);
  std::memcpy(head + 4, type, 4);
  uint32_t crc = crc32Update(head + 4, 4, 0);
  crc = crc32Update(data, length, crc);
  uint8_t tail[4];
  storeBE32(tail, crc);
  stream.write(reinterpret_cast<const char*>(head), 8);
  if (length)
    stream.write(reinterpret_cast<const char*>(data), length);
  stream.write(reinterpret_cast<const char*>(tail), 4);
}

}  // namespace

namespace {

// IDAT chunks of what is written to it, each of kIdatBytes but the last:
// the compressed data goes to the file as it comes.
class IdatChunks : public std::streambuf {
 public:
  static constexpr size_t kIdatBytes = 1 << 18;

  explicit IdatChunks(std::ostream& file) : file_(file), buffer_(kIdatBytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // Writes what is left as the last chunk.
  void finish() { emit(); }

 protected:
  int_type overflow(int_type c) override {
    emit();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      sputc(traits_type::to_char_type(c));
    return file_ ? traits_type::not_eof(c) : traits_type::eof();
  }

 private:
  void emit() {
    const size_t length = size_t(pptr() - pbase());
    if (length)
      writeChunk(file_, "IDAT", reinterpret_cast<const uint8_t*>(pbase()),
                 static_cast<uint32_t>(length));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  std::ostream& file_;
  std::vector<char> buffer_;
};

}  // namespace

bool PNG2Codec::writeImage(std::ostream& stream, Image& image, int quality, const std::string&) {
  int colorType;
  switch (image.spp) {
    case 1:
      colorType = 0;
      break;
    case 3:
      colorType = 2;
      break;
    case 4:
      colorType = 6;
      break;
    default:
      std::cerr << "unsupported PNG sample count" << std::endl;
      return false;
  }
  Header header;
  header.colorType = colorType;
  header.depth = image.bps;
  if (!header.valid()) {
    std::cerr << "unsupported PNG bit depth" << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  if (image.width <= 0 || image.height <= 0 || !pixels)
    return false;

  try {
    stream.write(reinterpret_cast<const char*>(signature), 8);
    uint8_t ihdr[13];
    storeBE32(ihdr, static_cast<uint32_t>(image.width));
    storeBE32(ihdr + 4, static_cast<uint32_t>(image.height));
    ihdr[8] = static_cast<uint8_t>(image.bps);
    ihdr[9] = static_cast<uint8_t>(colorType);
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    writeChunk(stream, "IHDR", ihdr, 13);
    if (image.xres && image.yres) {
      uint8_t phys[9];
      storeBE32(phys, static_cast<uint32_t>(int64_t(image.xres) * 10000 / 254));
      storeBE32(phys + 4, static_cast<uint32_t>(int64_t(image.yres) * 10000 / 254));
      phys[8] = 1;
      writeChunk(stream, "pHYs", phys, 9);
    }

    // Each row filtered with Up (16-bit samples made big-endian first) and
    // handed to zlib, whose output goes out in IDAT chunks: nothing of the
    // size of the image is held besides the image.
    const int level = std::min(9, std::max(0, static_cast<int>(9 - quality / 11.11111111111111)));
    const int length = static_cast<int>(header.rowBytes(image.width));
    const int bpp = std::max(1, (image.spp * image.bps + 7) / 8);
    const size_t stride = image.stride();
    const bool wide = image.bps == 16;
    std::vector<uint8_t> filtered(size_t(length) + 1), zeros(size_t(length), 0);
    std::vector<uint8_t> bigEndian(wide ? 2 * size_t(length) : 0);
    filtered[0] = 2;
    IdatChunks chunks(stream);
    std::ostream compressed(&chunks);
    DeflateWriter deflater(compressed);
    bool ok = deflater.init(level) == Z_OK;
    const uint8_t* prior = zeros.data();
    for (int y = 0; ok && y < image.height; ++y) {
      const uint8_t* row = pixels + size_t(y) * stride;
      if (wide) {
        uint8_t* swapped = bigEndian.data() + size_t(y % 2) * length;
        storeSamplesBE16(row, swapped, size_t(length) / 2);
        row = swapped;
      }
      filterPNGRow(2, row, prior, filtered.data() + 1, length, bpp);
      prior = row;
      deflater.stream.next_in = filtered.data();
      deflater.stream.avail_in = static_cast<uInt>(filtered.size());
      bool full = false;
      int ret;
      do {
        ret = deflater.pump(Z_NO_FLUSH, full);
      } while (ret == Z_OK && (full || deflater.stream.avail_in > 0));
      ok = ret == Z_OK && deflater.outputGood();
    }
    ok = deflater.finish() == Z_OK && ok;
    compressed.flush();
    chunks.finish();
    if (!ok)
      return stream.good() ? refuseWrite("compression failed") : false;
    writeChunk(stream, "IEND", nullptr, 0);
    return stream.good();
  } catch (const std::bad_alloc&) {
    return refuseWrite("out of memory");
  }
}

namespace {
PNG2Codec pngPrototype;
CodecRegistration pngRegistration(&pngPrototype, CodecRank::PNG, {"png"});
}  // namespace

}  // namespace lumbo::codecs
