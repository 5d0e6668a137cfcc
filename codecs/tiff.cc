#include "codecs/tiff.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "codecs/Codecs.hh"
#include "codecs/Fax.hh"
#include "codecs/LZW.hh"
#include "codecs/PackBits.hh"
#include "codecs/RowPredictors.hh"
#include "image/ByteOrder.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"
#include "image/PointOps.hh"

namespace lumbo::codecs {

namespace {

const bool hostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

enum FieldType {
  BYTE = 1,
  ASCII,
  SHORT,
  LONG,
  RATIONAL,
  SBYTE,
  UNDEFINED,
  SSHORT,
  SLONG,
  SRATIONAL,
  FLOAT,
  DOUBLE
};

// Size of one value of a field type; 0 for a type TIFF 6.0 does not define
// (readers skip such fields).
unsigned tiffTypeSize(unsigned type) {
  switch (type) {
    case BYTE:
    case ASCII:
    case SBYTE:
    case UNDEFINED:
      return 1;
    case SHORT:
    case SSHORT:
      return 2;
    case LONG:
    case SLONG:
    case FLOAT:
      return 4;
    case RATIONAL:
    case SRATIONAL:
    case DOUBLE:
      return 8;
    default:
      return 0;
  }
}

const char* tiffTypeName(unsigned type) {
  static const char* const names[] = {"BYTE",     "ASCII",     "SHORT",     "LONG",
                                      "RATIONAL", "SBYTE",     "UNDEFINED", "SSHORT",
                                      "SLONG",    "SRATIONAL", "FLOAT",     "DOUBLE"};
  return type >= 1 && type <= 12 ? names[type - 1] : "?";
}

const char* tagName(unsigned tag) {
  switch (tag) {
    case 254:
      return "NewSubfileType";
    case 255:
      return "SubfileType";
    case 256:
      return "ImageWidth";
    case 257:
      return "ImageLength";
    case 258:
      return "BitsPerSample";
    case 259:
      return "Compression";
    case 262:
      return "Photometric";
    case 266:
      return "FillOrder";
    case 269:
      return "DocumentName";
    case 270:
      return "ImageDescription";
    case 273:
      return "StripOffsets";
    case 274:
      return "Orientation";
    case 277:
      return "SamplesPerPixel";
    case 278:
      return "RowsPerStrip";
    case 279:
      return "StripByteCounts";
    case 282:
      return "XResolution";
    case 283:
      return "YResolution";
    case 284:
      return "PlanarConfiguration";
    case 296:
      return "ResolutionUnit";
    case 297:
      return "PageNumber";
    case 305:
      return "Software";
    case 306:
      return "DateTime";
    case 315:
      return "Artist";
    case 316:
      return "HostComputer";
    case 318:
      return "WhitePoint";
    case 319:
      return "PrimaryChromatics";
    case 338:
      return "ExtraSamples";
    case 339:
      return "SampleFormat";
    default:
      return nullptr;
  }
}

// File text in diagnostics: bytes outside printable ASCII as \xNN.
std::string printable(const std::string& s) {
  std::string out;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out.push_back(char(c));
    } else {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Each byte with its bit order reversed (FillOrder 2).
const uint8_t* reversedBits() {
  struct Table {
    uint8_t bytes[256];
    Table() {
      for (int i = 0; i < 256; ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
          if (i & (1 << b))
            r |= uint8_t(0x80 >> b);
        bytes[i] = r;
      }
    }
  };
  static const Table table;
  return table.bytes;
}

// ---------------------------------------------------------------------------
// Reading

// Byte-level access to the file. Failed reads throw "read error"; the codec
// boundary turns that into a failed read.
class FieldReader {
 public:
  FieldReader(std::istream& s, uint64_t size) : in(s), fileSize(size) {}
  std::istream& in;
  uint64_t fileSize;
  bool swap = false;

  void bytes(void* p, size_t n) {
    in.read(static_cast<char*>(p), std::streamsize(n));
    if (size_t(in.gcount()) != n)
      throw std::runtime_error("read error");
  }
  uint8_t u8() {
    uint8_t v;
    bytes(&v, 1);
    return v;
  }
  template <typename Value>
  Value value() {
    Value v;
    bytes(&v, sizeof v);
    return swap ? byteSwapped(v) : v;
  }
  uint16_t u16() { return value<uint16_t>(); }
  uint32_t u32() { return value<uint32_t>(); }
  uint64_t u64() { return value<uint64_t>(); }
  bool seek(uint64_t offset) {
    if (offset > fileSize)
      return false;
    in.clear();
    in.seekg(std::streamoff(offset));
    return bool(in);
  }
  uint64_t tell() { return uint64_t(in.tellg()); }
};

uint64_t streamSize(std::istream& in) {
  in.clear();
  const std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.clear();
  in.seekg(here);
  return end < 0 ? 0 : uint64_t(end);
}

std::vector<double> readTIFFNumbers(FieldReader& r, unsigned type, uint32_t count) {
  std::vector<double> v;
  v.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    switch (type) {
      case BYTE:
        v.push_back(r.u8());
        break;
      case SBYTE:
        v.push_back(int8_t(r.u8()));
        break;
      case SHORT:
        v.push_back(r.u16());
        break;
      case SSHORT:
        v.push_back(int16_t(r.u16()));
        break;
      case LONG:
        v.push_back(r.u32());
        break;
      case SLONG:
        v.push_back(int32_t(r.u32()));
        break;
      case RATIONAL: {
        const uint32_t n = r.u32(), d = r.u32();
        v.push_back(d ? double(n / d) : 0.0);  // a zero denominator reads as 0
        break;
      }
      case SRATIONAL: {
        const int32_t n = int32_t(r.u32()), d = int32_t(r.u32());
        v.push_back(d && !(n == INT32_MIN && d == -1) ? double(n / d) : 0.0);
        break;
      }
      case FLOAT: {
        const uint32_t b = r.u32();
        float f;
        std::memcpy(&f, &b, 4);
        v.push_back(f);
        break;
      }
      case DOUBLE: {
        const uint64_t b = r.u64();
        double d;
        std::memcpy(&d, &b, 8);
        v.push_back(d);
        break;
      }
      default:
        std::cerr << "unsupported vector type " << type << std::endl;
        return v;
    }
  }
  return v;
}

std::vector<std::string> readTIFFStrings(FieldReader& r, uint32_t count) {
  std::string raw(count, '\0');
  if (count)
    r.bytes(&raw[0], count);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < raw.size()) {
    const size_t nul = raw.find('\0', start);
    if (nul == std::string::npos) {
      std::cerr << "last str not 0-terminated?" << std::endl;
      out.push_back(raw.substr(start));
      break;
    }
    out.push_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

struct Field {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  int64_t offset = -1;  // where the value stood when not inline
  bool read = false;
  std::vector<double> numbers;
  std::vector<std::string> strings;

  double first(double fallback = 0) const { return numbers.empty() ? fallback : numbers[0]; }
};

void dumpField(std::ostream& o, const Field& f) {
  const char* name = tagName(f.tag);
  if (name)
    o << name << "(" << f.tag << ")";
  else
    o << f.tag;
  o << "\ttype: " << tiffTypeName(f.type) << "(" << f.type << ")"
    << "\tsize: " << tiffTypeSize(f.type) << " #" << f.count << " ="
    << uint64_t(tiffTypeSize(f.type)) * f.count << " ";
  if (f.offset >= 0)
    o << "\t@" << f.offset;
  if (!f.read) {
    o << "\tnot read?";
  } else if (!f.strings.empty() || f.type == ASCII) {
    o << "\t";
    for (size_t i = 0; i < f.strings.size(); ++i)
      o << (i ? ", " : "") << printable(f.strings[i]);
  } else if (f.numbers.size() == 1) {
    o << "\t" << f.numbers[0];
  } else {
    o << "\t[";
    for (size_t i = 0; i < f.numbers.size() && i < 10; ++i)
      o << (i ? ", " : "") << f.numbers[i];
    if (f.numbers.size() > 10)
      o << ", ...";
    o << "]";
  }
  o << std::endl;
}

// The chain of IFDs from the header: their offsets, in order. A loop or an
// offset outside the file ends the chain, and so does reaching `limit` IFDs
// (a page after the first needs only the chain up to it).
struct IFDChain {
  std::vector<uint64_t> offsets;
  uint64_t lastLinkField = 0;  // position of the last IFD's next-IFD offset
  // Ended by a zero link or by the limit, not by a fault in the file.
  bool sound = true;
  // Every IFD of the file is in `offsets`.
  bool complete = false;
};

// `known`, when given, is a sound start of the chain to go on from.
IFDChain walkIFDs(FieldReader& r, uint32_t first, size_t limit = SIZE_MAX,
                  const IFDChain* known = nullptr) {
  IFDChain chain;
  std::set<uint64_t> visited;
  uint64_t offset = first;
  if (known && !known->offsets.empty()) {
    chain = *known;
    visited.insert(chain.offsets.begin(), chain.offsets.end());
    if (!r.seek(chain.lastLinkField))
      throw std::runtime_error("read error");
    offset = r.u32();
  }
  while (offset && chain.offsets.size() < limit) {
    if (!visited.insert(offset).second) {
      std::cerr << "TIFF: IFD chain loops at " << offset << std::endl;
      chain.sound = false;
      break;
    }
    if (!r.seek(offset) || offset + 2 > r.fileSize) {
      std::cerr << "seek error for next IFD" << std::endl;
      chain.sound = false;
      break;
    }
    const uint16_t entries = r.u16();
    const uint64_t link = offset + 2 + uint64_t(entries) * 12;
    if (link + 4 > r.fileSize) {
      std::cerr << "TIFF: IFD at " << offset << " beyond the end of the file" << std::endl;
      chain.sound = false;
      break;
    }
    chain.offsets.push_back(offset);
    chain.lastLinkField = link;
    // Skipping the entries in the stream's buffer is much cheaper than a
    // seek, which refills the buffer from the file.
    r.in.ignore(std::streamsize(entries) * 12);
    if (uint64_t(r.in.gcount()) != uint64_t(entries) * 12)
      throw std::runtime_error("read error");
    offset = r.u32();
  }
  chain.complete = chain.sound && offset == 0;
  return chain;
}

// The IFD chains of the files read last, by file identity, so that reading
// a file page by page walks its chain once instead of up to every page
// again (a walk step costs a seek and a buffer refill). A remembered chain
// is used only while the file has the same identity, and the step into the
// page read is checked against the file.
class IFDChainCache {
 public:
  // The chain remembered for `identity`, which starts at least one IFD.
  std::shared_ptr<const IFDChain> find(const std::string& identity) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto at = entries.begin(); at != entries.end(); ++at) {
      if (at->first != identity)
        continue;
      entries.splice(entries.begin(), entries, at);  // most recently used first
      return at->second;
    }
    return nullptr;
  }
  void remember(const std::string& identity, std::shared_ptr<const IFDChain> chain) {
    std::lock_guard<std::mutex> lock(mutex);
    if (chain->offsets.empty())
      return;
    entries.remove_if([&](const Entry& e) { return e.first == identity; });
    entries.emplace_front(identity, std::move(chain));
    if (entries.size() > capacity)
      entries.pop_back();
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const IFDChain>>;
  static constexpr size_t capacity = 8;
  std::mutex mutex;
  std::list<Entry> entries;
};

IFDChainCache& ifdChainCache() {
  static IFDChainCache cache;
  return cache;
}

// Whether the file still links IFD `index` where `chain` says it is: the
// header's first offset, or the next-IFD field of the IFD before it.
bool chainStepHolds(FieldReader& r, uint32_t first, const IFDChain& chain, size_t index) {
  if (index == 0)
    return chain.offsets[0] == first;
  const uint64_t previous = chain.offsets[index - 1];
  if (!r.seek(previous) || previous + 2 > r.fileSize)
    return false;
  const uint64_t link = previous + 2 + uint64_t(r.u16()) * 12;
  if (link + 4 > r.fileSize || !r.seek(link))
    return false;
  return r.u32() == chain.offsets[index];
}

// The chain up to IFD `index` (all of it for index 0), from the cache when
// the stream is a file that was read before.
std::shared_ptr<const IFDChain> findIFDs(std::istream& stream, FieldReader& r, uint32_t first,
                                         int index) {
  const size_t limit = index > 0 ? size_t(index) + 1 : SIZE_MAX;
  const auto* file = dynamic_cast<const ImageFileStream*>(&stream);
  const std::string identity = file ? file->identity() : std::string();
  if (identity.empty() || index < 0)
    return std::make_shared<const IFDChain>(walkIFDs(r, first, limit));
  std::shared_ptr<const IFDChain> known = ifdChainCache().find(identity);
  std::shared_ptr<const IFDChain> chain;
  if (known &&
      chainStepHolds(r, first, *known, std::min(size_t(index), known->offsets.size() - 1))) {
    if (known->complete || (index > 0 && size_t(index) < known->offsets.size()))
      return known;
    // A page further on than those read so far: go on from the last one known.
    chain = std::make_shared<const IFDChain>(walkIFDs(r, first, limit, known.get()));
  } else {
    chain = std::make_shared<const IFDChain>(walkIFDs(r, first, limit));
  }
  // A faulty chain is walked (and reported) on every read.
  if (chain->sound)
    ifdChainCache().remember(identity, chain);
  return chain;
}

// A field value as an unsigned number: NaN and negative values give 0, huge
// ones `max`.
uint64_t toUnsigned(double v, uint64_t max) {
  if (!(v > 0))
    return 0;
  return v >= double(max) ? max : uint64_t(v);
}

std::vector<uint64_t> toUnsigned(const std::vector<double>& values) {
  std::vector<uint64_t> out;
  out.reserve(values.size());
  for (double v : values)
    out.push_back(toUnsigned(v, uint64_t(1) << 62));
  return out;
}

// The fields of one IFD that the reader uses.
struct Directory {
  uint32_t width = 0, height = 0;
  std::vector<double> bits{1};
  unsigned spp = 1;
  unsigned compression = 1;
  uint64_t rowsPerStrip = 0xFFFFFFFFu;
  unsigned planar = 1, photometric = 0, fillOrder = 1, predictor = 1, sampleFormat = 1;
  unsigned t4Options = 0, t6Options = 0;
  unsigned resolutionUnit = 2;
  uint32_t tileWidth = 0, tileLength = 0;
  double xres = 0, yres = 0;
  bool haveXres = false, haveYres = false;
  std::vector<uint64_t> offsets, byteCounts;
  bool haveStripOffsets = false, haveStripByteCounts = false;
  std::vector<double> colorMap;
  unsigned extraSamples = 0;  // 1: associated (premultiplied) alpha, 2: straight
  // A field that only describes YCbCr data (subsampling, positioning); it
  // matters only when the photometric interpretation is YCbCr.
  uint16_t ycbcrOnlyTag = 0;
};

// Applies one field; false stops the read (data we cannot decode).
bool applyField(Directory& d, const Field& f) {
  const double v = f.first();
  const auto n = [](double x) { return unsigned(toUnsigned(x, 0xFFFFFFFFu)); };
  switch (f.tag) {
    case 254:
    case 255:
    case 263:
    case 269:
    case 270:
    case 271:
    case 272:
    case 274:
    case 297:
    case 305:
    case 306:
    case 315:
    case 316:
    case 318:
    case 319:
    case 321:
    case 32995:
    case 32996:
    case 32997:
    case 32998:
    case 33432:
      break;
    case 256:
      d.width = n(v);
      break;
    case 257:
      d.height = n(v);
      break;
    case 258:
      if (!f.numbers.empty())
        d.bits = f.numbers;
      break;
    case 259:
      d.compression = n(v);
      break;
    case 262:
      d.photometric = n(v);
      break;
    case 266:
      d.fillOrder = n(v);
      break;
    case 273:
      d.offsets = toUnsigned(f.numbers);
      d.haveStripOffsets = true;
      break;
    case 277:
      d.spp = n(v);
      break;
    case 278:
      d.rowsPerStrip = n(v);
      break;
    case 279:
      d.byteCounts = toUnsigned(f.numbers);
      d.haveStripByteCounts = true;
      break;
    case 282:
      d.xres = v;
      d.haveXres = true;
      break;
    case 283:
      d.yres = v;
      d.haveYres = true;
      break;
    case 284:
      d.planar = n(v);
      break;
    case 286:
      if (v != 0)
        std::cerr << "NYI: XPosition: " << v << std::endl;
      break;
    case 287:
      if (v != 0)
        std::cerr << "NYI: YPosition: " << v << std::endl;
      break;
    case 292:
      d.t4Options = n(v);
      break;
    case 293:
      d.t6Options = n(v);
      if (v != 0)
        std::cerr << "NYI: T6Options " << v << std::endl;
      break;
    case 296:
      d.resolutionUnit = n(v);
      break;
    case 317:
      d.predictor = n(v);
      break;
    case 320:
      d.colorMap = f.numbers;
      break;
    case 322:
      d.tileWidth = n(v);
      break;
    case 323:
      d.tileLength = n(v);
      break;
    case 324:
      if (d.haveStripOffsets)
        std::cerr << "Warning: StripOffsets should not be combined with TileOffsets" << std::endl;
      d.offsets = toUnsigned(f.numbers);
      break;
    case 325:
      if (d.haveStripByteCounts)
        std::cerr << "Warning: StripByteCounts should not be combined with TileByteCounts"
                  << std::endl;
      d.byteCounts = toUnsigned(f.numbers);
      break;
    case 326:
      std::cerr << "NYI: BadFaxLines " << v << std::endl;
      break;
    case 327:
      std::cerr << "NYI: CleanFaxData " << v << std::endl;
      break;
    case 328:
      std::cerr << "NYI: ConsecutiveBadFaxlines " << v << std::endl;
      break;
    case 332:
      if (v != 1)
        std::cerr << "NYI: InkSet: " << v << std::endl;
      break;
    case 338:
      d.extraSamples = n(v);
      if (v != 0 && v != 1 && v != 2)
        std::cerr << "NYI: ExtraSamples " << v << std::endl;
      break;
    case 339:
      d.sampleFormat = n(v);
      if (d.sampleFormat != 1 && d.sampleFormat != 3)
        std::cerr << "NYI: SampleFormat: " << v << std::endl;
      break;
    case 513:
    case 514:
      std::cerr << "NYI: JPEGInterchangeFormat" << std::endl;
      return false;
    case 529:  // YCbCrCoefficients
    case 532:  // ReferenceBlackWhite
      break;
    case 530:  // YCbCrSubSampling
    case 531:  // YCbCrPositioning
      if (!d.ycbcrOnlyTag)
        d.ycbcrOnlyTag = f.tag;
      break;
    case 34665:
      std::cerr << "NYI: EXIF" << std::endl;
      break;
    default:
      std::cerr << "UNHANDLED: ";
      dumpField(std::cerr, f);
      break;
  }
  return true;
}

bool isCCITT(unsigned compression) {
  return compression >= 2 && compression <= 4;
}

// Decodes one strip of fax data (K as decodeCCITT takes it; `rowAligned`
// for compression 2, whose rows start on byte boundaries) into `rows` rows
// of `rowBytes` at dst, white as 1 bits. Returns the bytes produced.
size_t decodeFaxStrip(uint8_t* dst, size_t rowBytes, const uint8_t* data, size_t size,
                      uint32_t width, uint32_t rows, int K, bool rowAligned) {
  const int decoded =
      decodeCCITT(dst, rowBytes, data, size, int(width), int(rows), K, rowAligned, false);
  const size_t produced = size_t(decoded) * rowBytes;
  if (produced < size_t(rows) * rowBytes)
    std::cerr << "decompression error!? " << produced << " " << size_t(rows) * rowBytes
              << std::endl;
  return produced;
}

// Inverts every sample of a one-sample image. Inverting every byte does
// that, and is far quicker on packed bits than the pixel-wise invert().
void invertOneSampleImage(Image& image) {
  uint8_t* pixels = image.pixelData();
  const size_t bytes = size_t(image.stride()) * size_t(image.height);
  for (size_t i = 0; i < bytes; ++i)
    pixels[i] = uint8_t(~pixels[i]);
}

// Associated alpha (colours stored multiplied by their opacity) to the
// straight alpha of images, for 8-bit RGBA.
void unpremultiplyAlpha(Image& image) {
  uint8_t* pixels = image.pixelData();
  const size_t stride = image.stride();
  for (int y = 0; y < image.height; ++y) {
    uint8_t* p = pixels + size_t(y) * stride;
    for (int x = 0; x < image.width; ++x, p += 4) {
      const unsigned alpha = p[3];
      if (alpha == 0 || alpha == 255)
        continue;
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
    }
  }
}

// Most compressed data a strip of `rows` rows of `rowBytes` can plausibly
// need: no compression here makes data more than 8 times larger, plus a few
// bytes a row for fax EOLs. Larger byte counts are hostile.
uint64_t compressedStripLimit(size_t rowBytes, uint32_t rows) {
  return uint64_t(rowBytes) * rows * 8 + uint64_t(rows) * 4 + 4096;
}

// Inflates a zlib stream into `capacity` bytes at most; returns
// the number produced, or -1 on a zlib error.
int64_t inflateInto(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    return -1;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(size);
  z.next_out = out;
  z.avail_out = uInt(capacity);
  int ret = Z_OK;
  while (z.avail_out > 0 && ret == Z_OK)
    ret = inflate(&z, Z_NO_FLUSH);
  const int64_t produced = int64_t(z.total_out);
  inflateEnd(&z);
  if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && z.avail_in == 0))
    return produced > 0 ? produced : -1;
  return produced;
}

// A bilevel page kept as its one Group 4 strip. The first pixel access
// decodes it exactly as the reader decodes such a page at once.
class TIFFGroup4Page : public TIFF2Codec {
 public:
  explicit TIFFGroup4Page(KeptGroup4 kept) : kept(std::move(kept)) {}
  void decodePixels(Image& image) override;
  // Whether strict decoders read the strip as the page; judged once.
  bool decodesStrictly() const;
  const KeptGroup4 kept;

 private:
  mutable enum { Unjudged, Strict, Lenient } verdict = Unjudged;
};

bool TIFFGroup4Page::decodesStrictly() const {
  if (verdict == Unjudged)
    verdict = decodesStrictlyAsGroup4(reinterpret_cast<const uint8_t*>(kept.data->data()),
                                      kept.data->size(), kept.width, kept.height)
                  ? Strict
                  : Lenient;
  return verdict == Strict;
}

void TIFFGroup4Page::decodePixels(Image& image) {
  try {
    image.spp = 1;
    image.bps = 1;
    image.resize(kept.width, kept.height);
  } catch (const std::bad_alloc&) {
    std::cerr << "TIFF: out of memory for a " << kept.width << "x" << kept.height << " page"
              << std::endl;
    return;
  }
  uint8_t* pixels = image.pixelData();
  if (!pixels)
    return;
  const size_t rowBytes = image.stride();
  const size_t bytes = rowBytes * size_t(kept.height);
  const std::string& data = *kept.data;
  const size_t produced =
      decodeFaxStrip(pixels, rowBytes, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                     uint32_t(kept.width), uint32_t(kept.height), -1, false);
  if (!produced) {
    // Not one row: the page has no pixels, the access fails.
    std::cerr << "TIFF: the Group 4 strip could not be decoded" << std::endl;
    image.adoptPixelData(nullptr);
    return;
  }
  // Rows the data did not give are white, as with any failed strip.
  std::memset(pixels + produced, kept.blackIs1 ? 0x00 : 0xFF, bytes - produced);
  if (kept.blackIs1)
    invertOneSampleImage(image);
}

class TIFFReader {
 public:
  TIFFReader(FieldReader& r, Image& i, bool dbg, std::string file)
      : reader(r), image(i), debug(dbg), fileName(std::move(file)) {}
  bool readDirectory(uint64_t offset);
  bool checkAndSize();
  // Keeps a page that is one Group 4 strip coded, attached to the image,
  // instead of decoding it; false (nothing changed) for any other page.
  bool keepGroup4Strip();
  // Sizes the image for decode(); the pixels start zeroed.
  void sizeImage();
  void decode();
  void finish();

 private:
  // Decodes strip or tile `index` into rows of segRowBytes at dst; returns
  // the bytes produced. Decoders may have written past those.
  size_t readSegment(size_t index, uint8_t* dst, uint32_t segWidth, uint32_t segRows,
                     size_t segRowBytes);
  // Compressed bytes of the current strip; not cleared between strips, as
  // only the bytes read are used.
  struct RawBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0, used = 0;
    uint8_t* reserve(size_t n) {
      if (n > capacity) {
        bytes.reset(new uint8_t[n]);
        capacity = n;
      }
      return bytes.get();
    }
    const uint8_t* data() const { return bytes.get(); }
    size_t size() const { return used; }
  } raw;

  FieldReader& reader;
  Image& image;
  bool debug;
  std::string fileName;  // for diagnostics; may be empty
  Directory d;
  bool legacyWarned = false;
  bool incompleteReported = false;
  unsigned bps = 1;
  bool tiled = false;
  bool willInvert = false;
  uint8_t clearByte = 0;  // white, as the samples stand before inversion
};

bool TIFFReader::readDirectory(uint64_t offset) {
  reader.seek(offset);
  const uint16_t entries = reader.u16();
  // The entries are read in one piece and taken apart in memory: every seek
  // of a file stream drops its buffer, and only values stored elsewhere in
  // the file need one.
  std::string table(size_t(entries) * 12, '\0');
  if (!table.empty())
    reader.bytes(&table[0], table.size());
  std::istringstream tableStream(table);
  FieldReader entry(tableStream, table.size());
  entry.swap = reader.swap;
  for (unsigned i = 0; i < entries; ++i) {
    Field f;
    f.tag = entry.u16();
    f.type = entry.u16();
    f.count = entry.u32();
    const uint64_t valuePos = entry.tell();
    const unsigned size = tiffTypeSize(f.type);
    if (size == 0) {
      // TIFF 6.0: readers skip fields of unknown types.
      std::cerr << "TIFF: skipping tag " << f.tag << " of unknown type " << f.type << std::endl;
      entry.seek(valuePos + 4);
      continue;
    }
    const uint64_t bytes = uint64_t(size) * f.count;
    // Values of up to four bytes stand in the entry itself.
    FieldReader* values = &entry;
    bool ok = true;
    if (bytes > 4) {
      const uint32_t at = entry.u32();
      f.offset = at;
      values = &reader;
      if (uint64_t(at) + bytes > reader.fileSize || !reader.seek(at)) {
        std::cerr << "seek failed @" << at << std::endl;
        ok = false;
      }
    }
    if (ok) {
      if (f.type == ASCII)
        f.strings = readTIFFStrings(*values, f.count);
      else if (f.type != UNDEFINED)
        f.numbers = readTIFFNumbers(*values, f.type, f.count);
      f.read = f.type != UNDEFINED;
    }
    if (debug)
      dumpField(std::cerr, f);
    if (f.read && !applyField(d, f))
      return false;
    entry.seek(valuePos + 4);
  }
  return true;
}

bool TIFFReader::checkAndSize() {
  auto refuse = [this](std::string message) {
    if (message.compare(0, 6, "TIFF: ") == 0)
      message.erase(0, 6);
    reportFailure("TIFF", fileName, message);
    return false;
  };
  // A colour-filter mosaic or linear raw data is a camera raw file, not a
  // picture: the camera raw codec, probed after this one, develops it.
  if (d.photometric == 32803 || d.photometric == 34892)
    return false;
  if (d.width == 0)
    return refuse("ImageWidth zero");
  if (d.height == 0)
    return refuse("ImageLength zero");
  if (d.spp != 1 && d.spp != 3 && d.spp != 4)
    return refuse("NYI SamplesPerPixel: " + std::to_string(d.spp));
  switch (d.compression) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 32773:
    case 32946:
      break;
    default:
      return refuse("NYI Compression: " + std::to_string(d.compression));
  }
  for (double b : d.bits)
    if (b != d.bits[0])
      return refuse("NYI varing BitsPerSample");
  const double b0 = d.bits.empty() ? 1 : d.bits[0];
  bps = unsigned(toUnsigned(b0, 0xFFFF));
  const bool isFloat = d.sampleFormat == 3;
  const bool bpsOk = isFloat ? (bps == 32 || bps == 64)
                             : (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16);
  if (!bpsOk || (d.spp > 1 && bps < 8) || (d.spp == 4 && bps == 16))
    return refuse("NYI BitsPerSample: " + std::to_string(bps) + " with " + std::to_string(d.spp) +
                  " samples");
  if (isCCITT(d.compression) && (bps != 1 || d.spp != 1))
    return refuse("TIFF: CCITT data needs 1 bit per pixel");
  if (isCCITT(d.compression) && d.width > uint32_t(maxFaxColumns))
    return refuse("TIFF: fax image width " + std::to_string(d.width) + " beyond the decoder's " +
                  std::to_string(maxFaxColumns) + " columns");
  if (d.photometric == 6 && d.ycbcrOnlyTag)
    return refuse("TIFF: YCbCr data with tag " + std::to_string(d.ycbcrOnlyTag) + " not supported");
  // Horizontal differencing works on whole samples; the floating-point
  // predictor and others are not undone, so such data cannot be read.
  if (d.predictor != 1 && !(d.predictor == 2 && bps >= 8))
    return refuse("TIFF: predictor " + std::to_string(d.predictor) + " with " +
                  std::to_string(bps) + "-bit samples not supported");
  if (d.compression == 3 && (d.t4Options & 2))
    return refuse("NYI: T4Options " + std::to_string(d.t4Options));
  if (d.fillOrder != 1 && d.fillOrder != 2)
    std::cerr << "FillOrder: " << d.fillOrder << std::endl;
  if (d.planar != 1 && d.planar != 2)
    return refuse("NYI PlanarConfiguration: " + std::to_string(d.planar));
  if (d.offsets.empty())
    return refuse("TIFF: no StripOffsets");

  if (!imageGeometryAcceptable(d.width, d.height, int(d.spp), int(bps)))
    return refuse("TIFF: image size " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                  " not supported");
  // A few hostile bytes must not make us allocate gigabytes: the image has
  // to fit the data at the compression's best ratio.
  {
    const uint64_t imageBytes = uint64_t(d.width) * d.height * d.spp * bps / 8;
    uint64_t ratio;
    switch (d.compression) {
      case 1:
        ratio = 1;
        break;
      case 32773:
        ratio = 128;
        break;
      case 5:
        ratio = 4096;
        break;
      case 8:
      case 32946:
        ratio = 1100;
        break;
      default:
        ratio = 8 * ((uint64_t(d.width) + 7) / 8);
        break;  // a row per bit
    }
    if (imageBytes > (uint64_t(16) << 20) + reader.fileSize * ratio)
      return refuse("TIFF: " + std::to_string(imageBytes) + " bytes of pixels cannot come from " +
                    std::to_string(reader.fileSize) + " bytes of file");
  }
  // Every fax row costs at least one bit (a byte where rows are byte
  // aligned): more rows than the strips can code are a hostile height.
  if (isCCITT(d.compression)) {
    uint64_t coded = 0;
    for (size_t i = 0; i < d.offsets.size() && coded < reader.fileSize; ++i) {
      if (d.offsets[i] >= reader.fileSize)
        continue;
      const uint64_t available = reader.fileSize - d.offsets[i];
      const bool counted = i < d.byteCounts.size() && d.byteCounts[i] > 0;
      coded += counted ? std::min(d.byteCounts[i], available) : available;
    }
    coded = std::min(coded, reader.fileSize);
    const uint64_t rowsCodable = d.compression == 2 ? coded : coded * 8;
    if (d.height > rowsCodable)
      return refuse("TIFF: " + std::to_string(d.height) + " fax rows cannot come from " +
                    std::to_string(coded) + " bytes of coded data");
  }
  tiled = d.tileWidth && d.tileLength;
  if (tiled) {
    if (d.tileWidth > (1u << 24) || d.tileLength > (1u << 24) ||
        (uint64_t(d.tileWidth) * d.spp * bps) % 8)
      return refuse("NYI: TileWidth " + std::to_string(d.tileWidth));
    // A tile may overhang the image, but one far larger than the whole
    // image is a hostile size, not a layout.
    const uint64_t tileBytes = uint64_t(d.tileWidth) * d.tileLength * d.spp * bps / 8;
    const uint64_t imageBytes = uint64_t(d.width) * d.height * d.spp * bps / 8;
    if (tileBytes > std::max<uint64_t>(4 * imageBytes, 1 << 24))
      return refuse("TIFF: tile size " + std::to_string(d.tileWidth) + "x" +
                    std::to_string(d.tileLength) + " not supported");
  }
  // RowsPerStrip 0 or beyond the height: one strip.
  if (d.rowsPerStrip == 0 || d.rowsPerStrip > d.height)
    d.rowsPerStrip = d.height;
  if (d.haveXres) {
    int x = int(toUnsigned(d.xres, 1000000));
    int y = int(toUnsigned(d.haveYres ? d.yres : d.xres, 1000000));
    if (d.resolutionUnit == 3) {  // pixels per centimetre
      x = int(int64_t(x) * 254 / 100);
      y = int(int64_t(y) * 254 / 100);
    }
    image.setResolution(x, y);
  }
  // A strip that fails leaves white: what white is before the inversion.
  const bool palette = d.photometric == 3 && !d.colorMap.empty();
  willInvert =
      d.spp == 1 && !palette && (isCCITT(d.compression) ? d.photometric == 1 : d.photometric == 0);
  const bool whiteIsOnes = !willInvert && !palette && !isFloat && d.photometric != 3;
  clearByte = whiteIsOnes ? 0xFF : 0x00;
  return true;
}

bool TIFFReader::keepGroup4Strip() {
  // Only what the strip alone decodes to, with nothing applied afterwards:
  // no predictor, palette, tiles or options of the coding.
  if (d.compression != 4 || d.spp != 1 || bps != 1 || tiled || d.offsets.size() != 1 ||
      d.rowsPerStrip < d.height || d.byteCounts.empty() || d.byteCounts[0] == 0 ||
      (d.photometric != 0 && d.photometric != 1) || (d.fillOrder != 1 && d.fillOrder != 2) ||
      d.predictor != 1 || d.t6Options != 0)
    return false;
  const uint64_t offset = d.offsets[0], count = d.byteCounts[0];
  const size_t rowBytes = (size_t(d.width) + 7) / 8;
  // The decoder would read a truncated or clipped strip; keep only strips
  // that are exactly what the file says.
  if (offset >= reader.fileSize || count > reader.fileSize - offset ||
      count > compressedStripLimit(rowBytes, d.height))
    return false;
  auto data = std::make_shared<std::string>(size_t(count), '\0');
  reader.seek(offset);
  reader.in.read(&(*data)[0], std::streamsize(count));
  const bool complete = uint64_t(reader.in.gcount()) == count;
  reader.in.clear();
  if (!complete)
    return false;
  if (d.fillOrder == 2) {
    const uint8_t* rev = reversedBits();
    for (char& c : *data)
      c = char(rev[uint8_t(c)]);
  }
  KeptGroup4 kept;
  kept.data = std::move(data);
  kept.width = int(d.width);
  kept.height = int(d.height);
  kept.blackIs1 = d.photometric == 1;
  // Drop earlier pixels and stride; the geometry is the page's, the pixels
  // come on first access. The resolution read stays as it was set.
  const bool metaChanged = image.metaModified;
  image.resize(0, 0);
  image.spp = 1;
  image.bps = 1;
  image.width = kept.width;
  image.height = kept.height;
  image.attachCodec(new TIFFGroup4Page(std::move(kept)));
  image.modified = false;
  image.metaModified = metaChanged;
  return true;
}

void TIFFReader::sizeImage() {
  // Any codec attached for earlier contents no longer describes the image.
  image.attachCodec(nullptr);
  image.spp = uint16_t(d.spp);
  image.bps = uint16_t(bps);
  image.width = int32_t(d.width);
  image.height = int32_t(d.height);
  image.resize(int(d.width), int(d.height));
}

size_t TIFFReader::readSegment(size_t index, uint8_t* dst, uint32_t segWidth, uint32_t segRows,
                               size_t segRowBytes) {
  const uint64_t offset = d.offsets[index];
  if (offset >= reader.fileSize) {
    // Nothing of it can be read: a page without it is no page.
    throw std::runtime_error(std::string(tiled ? "tile " : "strip ") + std::to_string(index) +
                             " lies beyond the end of the file");
  }
  const size_t expected = size_t(segRows) * segRowBytes;
  uint64_t count;
  if (index < d.byteCounts.size() && d.byteCounts[index] > 0)
    count = d.byteCounts[index];
  else
    count = d.compression == 1 ? expected : reader.fileSize - offset;
  count = std::min<uint64_t>(count, reader.fileSize - offset);
  // A count beyond what any compression here needs is hostile (reading it
  // for every strip would take ages).
  count = std::min<uint64_t>(
      count, d.compression == 1 ? expected : compressedStripLimit(segRowBytes, segRows));
  // Uncompressed data is read straight into place.
  uint8_t* in = d.compression == 1 ? dst : raw.reserve(count);
  reader.seek(offset);
  reader.in.read(reinterpret_cast<char*>(in), std::streamsize(count));
  const size_t got = size_t(reader.in.gcount());
  raw.used = d.compression == 1 ? 0 : got;
  reader.in.clear();
  if (d.fillOrder == 2) {
    const uint8_t* rev = reversedBits();
    for (size_t i = 0; i < got; ++i)
      in[i] = rev[in[i]];
  }
  size_t produced = 0;
  switch (d.compression) {
    case 1:
      produced = got;
      if (got < expected)
        std::cerr << "TIFF: short strip: " << got << " " << expected << std::endl;
      break;
    case 2:
    case 3:
    case 4: {
      const int K = d.compression == 4 ? -1 : d.compression == 3 && (d.t4Options & 1) ? 1 : 0;
      produced = decodeFaxStrip(dst, segRowBytes, raw.data(), raw.size(), segWidth, segRows, K,
                                d.compression == 2);
      break;
    }
    case 32773:
      produced = decodePackBits(dst, segRowBytes, segRows, raw.data(), raw.size());
      break;
    case 5: {
      const bool legacy = raw.size() >= 2 && raw.data()[0] == 0 && (raw.data()[1] & 1);
      if (legacy && !legacyWarned) {
        std::cerr << "Warning: legacy TIFF LZW compression not recommended" << std::endl;
        legacyWarned = true;
      }
      bool ok = true;
      produced = decodeLZW(dst, expected, raw.data(), raw.size(), legacy ? 0 : 1, legacy, &ok);
      if (!ok)
        std::cerr << "decompression error!" << std::endl;
      if (produced < expected)
        std::cerr << "not enough decompressed data: " << produced << " " << expected << std::endl;
      break;
    }
    case 8:
    case 32946: {
      const int64_t n = inflateInto(dst, expected, raw.data(), raw.size());
      if (n < 0) {
        std::cerr << "decompression error!" << std::endl;
        return 0;
      }
      produced = size_t(n);
      if (produced < expected)
        std::cerr << "not enough decompressed data: " << produced << " " << expected << std::endl;
      break;
    }
  }
  return produced;
}

void TIFFReader::decode() {
  const unsigned components = d.planar == 2 ? d.spp : 1;
  const unsigned segSpp = d.planar == 2 ? 1 : d.spp;
  const uint32_t segWidth = tiled ? d.tileWidth : d.width;
  const uint32_t segHeight = tiled ? d.tileLength : uint32_t(d.rowsPerStrip);
  const size_t segRowBytes = (size_t(segWidth) * segSpp * bps + 7) / 8;
  const uint32_t across = tiled ? (d.width + d.tileWidth - 1) / d.tileWidth : 1;
  const uint32_t down = (d.height + segHeight - 1) / segHeight;
  const size_t stride = image.stride();
  // In planar files each row holds the components one block after another.
  const size_t componentRowBytes = (size_t(d.width) * segSpp * bps + 7) / 8;
  const size_t needed = size_t(components) * down * across;
  if (d.offsets.size() < needed)
    std::cerr << "TIFF: " << d.offsets.size() << " of " << needed
              << " strip offsets given, the rest stays white" << std::endl;
  // Strips of a chunky image are decoded straight into the image, which is
  // whitened where they leave gaps; tiles and planes go through a buffer,
  // over an image whitened first.
  const bool direct = !tiled && components == 1;
  std::vector<uint8_t> seg;
  uint8_t* pixels = image.pixelData();
  if (clearByte != 0)  // resize gave zeros
    std::memset(pixels, clearByte, direct ? 0 : stride * d.height);
  const auto whiten = [&](uint8_t* from, size_t n) {
    if (n)
      std::memset(from, clearByte, n);
  };
  if (direct && d.offsets.size() < needed)
    whiten(pixels + size_t(d.offsets.size()) * segHeight * stride,
           size_t(d.height - d.offsets.size() * segHeight) * stride);
  size_t index = 0;
  for (unsigned c = 0; c < components; ++c)
    for (uint32_t sy = 0; sy < down; ++sy)
      for (uint32_t tx = 0; tx < across; ++tx, ++index) {
        if (index >= d.offsets.size())
          return;
        const uint32_t y0 = sy * segHeight;
        const uint32_t rows = tiled ? segHeight : std::min(segHeight, d.height - y0);
        uint8_t* dst = pixels + size_t(y0) * stride;
        if (!direct) {
          seg.assign(size_t(rows) * segRowBytes, clearByte);
          dst = seg.data();
        }
        // Decoders may scribble past what they produce; that part is white.
        const size_t produced = readSegment(index, dst, segWidth, rows, segRowBytes);
        if (!produced)
          throw std::runtime_error(std::string(tiled ? "tile " : "strip ") + std::to_string(index) +
                                   " could not be decoded");
        // A truncated strip still gives what it holds, as other readers do.
        const size_t wanted = size_t(rows) * segRowBytes;
        if (produced < wanted && !incompleteReported) {
          reportFailure("TIFF", fileName,
                        std::string("warning: ") + (tiled ? "tile " : "strip ") +
                            std::to_string(index) + " is incomplete, its missing rows are white");
          incompleteReported = true;
        }
        whiten(dst + produced, wanted - produced);
        if (d.predictor == 2)
          undoHorizontalDifferencing(dst, rows, segRowBytes, segSpp, bps,
                                     reader.swap != hostBigEndian);
        if (direct)
          continue;
        // Tiles overhanging the right or bottom edge are clipped.
        const size_t column = size_t(tx) * segRowBytes;
        const size_t copy = std::min(segRowBytes, componentRowBytes - column);
        const size_t start = c * componentRowBytes + column;
        for (uint32_t r = 0; r < rows && y0 + r < d.height; ++r)
          std::memcpy(pixels + size_t(y0 + r) * stride + start, &seg[size_t(r) * segRowBytes],
                      copy);
      }
}

void TIFFReader::finish() {
  uint8_t* pixels = image.pixelData();
  size_t stride = image.stride();
  const size_t total = stride * size_t(image.height);
  // Samples wider than a byte come in the file's byte order.
  if (reader.swap && bps >= 16)
    swapSampleBytes(pixels, total, bps / 8);
  if (d.sampleFormat == 3)
    colorspace_de_ieee(image);  // sample by sample, so planes stay planes
  if (d.planar == 2 && d.spp > 1)
    for (int y = 0; y < image.height; ++y)
      planarToInterleaved(image, y, y);
  if (d.photometric == 3 && !d.colorMap.empty() && d.spp == 1) {
    const size_t entries = size_t(1) << bps;
    if (bps > 16 || d.colorMap.size() < 3 * entries) {
      std::cerr << "non matching cmap count " << bps << " " << d.colorMap.size() << " "
                << 3 * entries << std::endl;
    } else {
      std::vector<uint16_t> map(3 * entries);
      for (size_t i = 0; i < map.size(); ++i)
        map[i] = uint16_t(toUnsigned(d.colorMap[i], 65535));
      dePalette(image, int(entries), &map[0], &map[entries], &map[2 * entries]);
    }
  } else if (willInvert) {
    invertOneSampleImage(image);
  } else if (d.photometric == 5 && d.spp == 4 && image.bps == 8) {
    colorspaceCMYK8ToRGB8(image);
  } else if (d.photometric == 2 && d.spp == 4 && image.bps == 8 && d.extraSamples == 1) {
    unpremultiplyAlpha(image);
  }
  if (!reader.in.good() && !reader.in.eof())
    std::cerr << "stream error!" << std::endl;
  reader.in.clear();
}

// Header: byte order and first IFD; 0 when not TIFF.
bool readHeader(FieldReader& r, uint32_t& firstIFD) {
  char order[2];
  r.in.read(order, 2);
  if (r.in.gcount() != 2 || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
    return false;
  r.swap = (order[0] == 'M') != hostBigEndian;
  const uint16_t version = r.u16();
  if (version == 43)
    throw std::runtime_error("BigTIFF is not supported");
  if (version != 42)
    return false;
  firstIFD = r.u32();
  return true;
}

int readTIFF(std::istream& stream, Image& image, const std::string& options, int index) {
  std::set<std::string> opts = parseOptionSet(options, true);
  const bool debug = opts.count("debug") > 0;
  FieldReader r(stream, streamSize(stream));
  uint32_t first = 0;
  if (!readHeader(r, first)) {
    stream.clear();
    stream.seekg(0);
    return 0;
  }
  // Index 0 reports the number of pages, a later one needs the chain only
  // up to its own IFD.
  const std::shared_ptr<const IFDChain> found = findIFDs(stream, r, first, index);
  const IFDChain& chain = *found;
  if (index < 0 || size_t(index) >= chain.offsets.size()) {
    stream.clear();
    stream.seekg(0);
    return 0;
  }
  if (image.xres || image.yres)
    image.setResolution(0, 0);
  TIFFReader reader(r, image, debug, streamFileName(stream));
  if (!reader.readDirectory(chain.offsets[size_t(index)]) || !reader.checkAndSize()) {
    stream.clear();
    stream.seekg(0);
    return 0;
  }
  if (!reader.keepGroup4Strip()) {
    reader.sizeImage();
    try {
      reader.decode();
    } catch (...) {
      image.resize(0, 0);  // no half page is left behind
      throw;
    }
    reader.finish();
  }
  stream.clear();
  stream.seekg(0);
  return index == 0 ? int(std::min<size_t>(chain.offsets.size(), 1 << 30)) : 1;
}

// ---------------------------------------------------------------------------
// Writing

// Values in the file's byte order, gathered for one write.
struct PageBytes {
  std::string data;
  bool swap;
  template <typename Value>
  void value(Value v) {
    if (swap)
      v = byteSwapped(v);
    data.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void u16(uint32_t v) { value(uint16_t(v)); }
  void u32(uint32_t v) { value(v); }
  std::string encode32(uint32_t v) const {
    PageBytes t{std::string(), swap};
    t.u32(v);
    return t.data;
  }
};

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

bool deflateRows(std::string& out, Image& image, size_t rowBytes, int level, bool swap16) {
  z_stream z{};
  if (deflateInit(&z, std::max(0, std::min(9, level))) != Z_OK) {
    std::cerr << "failed to init zlib encoder" << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  const size_t stride = image.stride();
  std::vector<uint8_t> row(rowBytes);
  uint8_t chunk[16384];
  int ret = Z_OK;
  for (int y = 0; y <= image.height && ret != Z_STREAM_END; ++y) {
    const bool last = y == image.height;
    if (!last) {
      std::memcpy(row.data(), pixels + size_t(y) * stride, rowBytes);
      if (swap16)
        swapSampleBytes(row.data(), rowBytes, 2);
      z.next_in = row.data();
      z.avail_in = uInt(rowBytes);
    }
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (last && ret == Z_OK));
  }
  deflateEnd(&z);
  return ret == Z_STREAM_END;
}

}  // namespace

bool keptGroup4(const Image& image, KeptGroup4& out) {
  const auto* page = dynamic_cast<const TIFFGroup4Page*>(image.attachedCodec());
  if (!page || image.modified || image.spp != 1 || image.bps != 1 ||
      image.width != page->kept.width || image.height != page->kept.height ||
      !page->decodesStrictly())
    return false;
  out = page->kept;
  return true;
}

int TIFF2Codec::readImageAt(std::istream& stream, Image& image, const std::string& decompress,
                            int index) {
  try {
    return readTIFF(stream, image, decompress, index);
  } catch (const std::exception& e) {
    // "read error" and allocation failures: a broken file is a failed read.
    reportFailure("TIFF", streamFileName(stream), e.what());
  }
  stream.clear();
  stream.seekg(0);
  return 0;
}

bool TIFF2Codec::writeImage(std::ostream& stream, Image& image, int quality,
                            const std::string& compress) {
  TIFF2Codec writer;
  writer.out = &stream;
  return writer.writePage(stream, image, quality, compress);
}

ImageCodec* TIFF2Codec::beginMultiWrite(std::ostream& stream, const std::string& compress) {
  TIFF2Codec* writer = new TIFF2Codec;
  writer->out = &stream;
  std::set<std::string> opts = parseOptionSet(compress, true);
  if (!opts.count("append"))
    return writer;
  std::iostream* io = dynamic_cast<std::iostream*>(&stream);
  if (!io)
    return writer;
  try {
    FieldReader r(*io, streamSize(*io));
    io->seekg(0);
    uint32_t first = 0;
    if (readHeader(r, first)) {
      const IFDChain chain = walkIFDs(r, first);
      if (!chain.offsets.empty()) {
        writer->appending = true;
        writer->bigEndian = r.swap != hostBigEndian;
        writer->linkField = int64_t(chain.lastLinkField);
        writer->pageIndex = int(chain.offsets.size());
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "TIFF: " << e.what() << std::endl;
  }
  io->clear();
  if (!writer->appending)
    io->seekp(0);  // no usable TIFF: start a new one
  return writer;
}

bool TIFF2Codec::writeMultiImage(Image& image, int quality, const std::string& compress) {
  if (!out)
    return false;
  return writePage(*out, image, quality, compress);
}

bool TIFF2Codec::writePage(std::ostream& stream, Image& image, int quality,
                           const std::string& compress) {
  std::set<std::string> opts = parseOptionSet(compress, true);
  takeOption(opts, "append");  // decided by beginMultiWrite
  takeOption(opts, "");        // from doubled or leading separators
  const bool little = takeOption(opts, "littleendian");
  const bool big = takeOption(opts, "bigendian") && !little;
  unsigned compression = 0;
  // Take every compression word, so that none of them is reported unused.
  const bool g4 = takeOption(opts, "g4"), group4 = takeOption(opts, "group4");
  const bool deflate = takeOption(opts, "deflate"), zip = takeOption(opts, "zip");
  const bool none = takeOption(opts, "none");
  if (g4 || group4)
    compression = 4;
  else if (deflate || zip)
    compression = 8;
  else if (none)
    compression = 1;
  if (!opts.empty())
    std::cerr << "TIFF: unused options: '" << joinOptions(opts) << "'" << std::endl;

  const unsigned spp = image.spp, bps = image.bps;
  if (!isPixelType(image)) {
    std::cerr << "TIFF: cannot write " << spp << " samples of " << bps << " bits" << std::endl;
    return false;
  }
  if (compression == 0)
    compression = spp == 1 && bps == 1 ? 4 : 8;
  if (compression == 4 && !(spp == 1 && bps == 1)) {
    std::cerr << "TIFF: Group 4 needs a 1-bit gray image" << std::endl;
    return false;
  }
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0) {
    std::cerr << "TIFF: no pixels to write" << std::endl;
    return false;
  }
  const unsigned photometric = compression == 4 ? 0 : spp == 1 ? 1 : 2;

  try {
    if (appending) {
      stream.seekp(0, std::ios::end);
    }
    std::streamoff pos = stream.tellp();
    const bool seekable = pos >= 0;
    if (!seekable)
      pos = linkField < 0 ? 0 : -1;
    if (pos < 0)
      throw std::runtime_error("write error");
    const uint64_t base = uint64_t(pos);
    if (linkField < 0 && base == 0 && !appending)
      bigEndian = big;
    // The page goes out as header (first page only), strip, then the values
    // and IFD after it. Every size is known before the first byte is
    // written, so the pixels of an uncompressed strip go straight from the
    // image to the stream and a stream that cannot seek still gets a
    // complete first page.
    PageBytes head{std::string(), bigEndian != hostBigEndian};
    if (base == 0) {
      if (pageIndex != 0 && !appending)
        std::cerr << "Warning: TIFF file not started with page 0, is: " << pageIndex << std::endl;
      head.data = bigEndian ? "MM" : "II";
      head.u16(42);
      head.u32(0);
      linkField = 4;
    } else if (linkField < 0) {
      linkField = int64_t(base) - 4;
    }
    if (base + (uint64_t(image.stride()) * image.height) * 2 + 4096 > 0xFFFFFFFFull)
      throw std::runtime_error("TIFF file would exceed 4 GiB");

    // The strip: uncompressed rows are counted here and written below.
    const size_t rowBytes = (size_t(spp) * image.width * bps + 7) / 8;
    const bool swap16 = bps == 16 && head.swap;
    const uint32_t stripOffset = uint32_t(base + head.data.size());
    std::string strip;
    uint64_t stripSize = uint64_t(rowBytes) * uint64_t(image.height);
    if (compression == 4) {
      encodeCCITTG4(strip, pixels, image.width, image.height, int(image.stride()), false);
      stripSize = strip.size();
    } else if (compression != 1) {
      if (!deflateRows(strip, image, rowBytes, int(9 - quality / 11.111111), swap16))
        return false;
      stripSize = strip.size();
    }
    const uint32_t stripBytes = uint32_t(stripSize);

    // Values that do not fit an entry, then the IFD.
    PageBytes tail{std::string(), head.swap};
    const uint64_t tailBase = stripOffset + stripSize;
    auto here = [&] { return uint32_t(tailBase + tail.data.size()); };
    uint32_t bitsAt = 0, xresAt = 0, yresAt = 0;
    if (spp > 1) {
      bitsAt = here();
      for (unsigned i = 0; i < spp; ++i)
        tail.u16(bps);
    }
    if (image.xres > 0 && image.yres > 0) {
      xresAt = here();
      tail.u32(uint32_t(image.xres));
      tail.u32(1);
      yresAt = here();
      tail.u32(uint32_t(image.yres));
      tail.u32(1);
    }
    if (here() % 2)
      tail.data.push_back('\0');
    const uint32_t ifdOffset = here();

    std::vector<Entry> entries;
    if (appending || pageIndex > 0)
      entries.push_back({254, LONG, 1, 2});
    entries.push_back({256, LONG, 1, uint32_t(image.width)});
    entries.push_back({257, LONG, 1, uint32_t(image.height)});
    entries.push_back({258, SHORT, spp, spp > 1 ? bitsAt : bps});
    if (compression != 1)
      entries.push_back({259, SHORT, 1, compression});
    entries.push_back({262, SHORT, 1, photometric});
    entries.push_back({273, LONG, 1, stripOffset});
    if (spp > 1)
      entries.push_back({277, SHORT, 1, spp});
    entries.push_back({278, LONG, 1, uint32_t(image.height)});
    entries.push_back({279, LONG, 1, stripBytes});
    if (xresAt) {
      entries.push_back({282, RATIONAL, 1, xresAt});
      entries.push_back({283, RATIONAL, 1, yresAt});
    }
    if (spp == 4)
      entries.push_back({338, SHORT, 1, 2});  // unassociated alpha
    tail.u16(uint32_t(entries.size()));
    for (const Entry& e : entries) {
      tail.u16(e.tag);
      tail.u16(e.type);
      tail.u32(e.count);
      if (e.type == SHORT && e.count == 1) {
        tail.u16(e.value);  // left-aligned in the value field
        tail.u16(0);
      } else {
        tail.u32(e.value);
      }
    }
    tail.u32(0);
    const int64_t nextLink = int64_t(tailBase + tail.data.size()) - 4;

    // Link the page from the previous IFD (or the header).
    const std::string link = head.encode32(ifdOffset);
    const bool linkInPage = linkField >= int64_t(base);
    if (linkInPage)
      head.data.replace(size_t(linkField - int64_t(base)), 4, link);
    stream.write(head.data.data(), std::streamsize(head.data.size()));
    if (compression != 1) {
      stream.write(strip.data(), std::streamsize(strip.size()));
    } else if (!swap16 && image.stride() == rowBytes) {
      stream.write(reinterpret_cast<const char*>(pixels), std::streamsize(stripSize));
    } else {
      std::vector<uint8_t> row(rowBytes);
      for (int y = 0; y < image.height && stream; ++y) {
        std::memcpy(row.data(), pixels + size_t(y) * image.stride(), rowBytes);
        if (swap16)
          swapSampleBytes(row.data(), rowBytes, 2);
        stream.write(reinterpret_cast<const char*>(row.data()), std::streamsize(rowBytes));
      }
    }
    stream.write(tail.data.data(), std::streamsize(tail.data.size()));
    if (!linkInPage) {
      const std::streampos end = stream.tellp();
      stream.seekp(std::streamoff(linkField));
      stream.write(link.data(), 4);
      stream.seekp(end);
    }
    if (!stream.good())
      throw std::runtime_error("write error");
    linkField = nextLink;
    ++pageIndex;
    return true;
  } catch (const std::exception& e) {
    std::cerr << "TIFF: " << e.what() << std::endl;
    return false;
  }
}

static TIFF2Codec tiffPrototype;
static CodecRegistration tiffRegistration(&tiffPrototype, CodecRank::TIFF, {"tif"});

}  // namespace lumbo::codecs
