#include "codecs/tiffDirectory.hh"

#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "codecs/Codecs.hh"
#include "image/ByteOrder.hh"

namespace lumbo::codecs::tiff {

namespace {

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
    case 340:
      return "SMinSampleValue";
    case 341:
      return "SMaxSampleValue";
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
      // Rationals keep their fraction (a resolution of 11811/100 pixels per
      // centimetre is 300 dpi, not 299); a zero denominator reads as 0.
      case RATIONAL: {
        const uint32_t n = r.u32(), d = r.u32();
        v.push_back(d ? double(n) / d : 0.0);
        break;
      }
      case SRATIONAL: {
        const int32_t n = int32_t(r.u32()), d = int32_t(r.u32());
        v.push_back(d ? double(n) / d : 0.0);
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
      d.havePhotometric = true;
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
    case 318:
      d.whitePoint = f.numbers;
      break;
    case 340:
      d.sMinSampleValue = f.numbers;
      break;
    case 341:
      d.sMaxSampleValue = f.numbers;
      break;
    case 513:
    case 514:
      refuseRead("TIFF", "NYI: JPEGInterchangeFormat");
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

}  // namespace

uint64_t streamSize(std::istream& in) {
  in.clear();
  const std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.clear();
  in.seekg(here);
  return end < 0 ? 0 : uint64_t(end);
}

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

IFDChain walkIFDs(FieldReader& r, uint32_t first, size_t limit, const IFDChain* known) {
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
      reportFailure("TIFF", streamFileName(r.in), "IFD chain loops at " + std::to_string(offset));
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
      // Without a page before it the reader refuses the file for it.
      if (!chain.offsets.empty())
        reportFailure("TIFF", streamFileName(r.in),
                      "IFD at " + std::to_string(offset) + " beyond the end of the file");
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

namespace {

// The entries of the IFD at `offset`, 12 bytes each, read in one piece to
// be taken apart in memory: every seek of a file stream drops its buffer,
// and only values stored elsewhere in the file need one. False when the
// table does not lie within the file.
bool readEntryTable(FieldReader& r, uint64_t offset, std::string& table) {
  if (offset + 2 > r.fileSize || !r.seek(offset))
    return false;
  const uint16_t entries = r.u16();
  if (offset + 2 + uint64_t(entries) * 12 > r.fileSize)
    return false;
  table.assign(size_t(entries) * 12, '\0');
  if (!table.empty())
    r.bytes(&table[0], table.size());
  return true;
}

bool isRawPhotometric(uint32_t photometric) {
  return photometric == 32803 || photometric == 34892;  // CFA, LinearRaw
}

// The fields of the IFD at `offset` that the camera raw test looks at. A
// table or a list of SubIFDs that runs past the end of the file gives
// nothing.
struct RawTestFields {
  bool dngVersion = false;
  uint32_t newSubfileType = 0, photometric = 0;
  std::vector<uint64_t> subIFDs;
};

RawTestFields rawTestFields(FieldReader& r, uint64_t offset) {
  RawTestFields found;
  std::string table;
  if (!readEntryTable(r, offset, table))
    return found;
  const size_t entries = table.size() / 12;
  std::istringstream tableStream(table);
  FieldReader entry(tableStream, table.size());
  entry.swap = r.swap;
  uint32_t subIFDCount = 0, subIFDField = 0;
  for (size_t i = 0; i < entries; ++i) {
    const uint16_t tag = entry.u16(), type = entry.u16();
    const uint32_t count = entry.u32();
    // A SHORT stands in the first two bytes of the value field.
    const uint32_t value = type == SHORT ? entry.u16() : entry.u32();
    if (type == SHORT)
      entry.u16();
    if (tag == 50706) {
      found.dngVersion = true;
    } else if (tag == 254 && count == 1 && (type == SHORT || type == LONG)) {
      found.newSubfileType = value;
    } else if (tag == 262 && count == 1 && (type == SHORT || type == LONG)) {
      found.photometric = value;
    } else if (tag == 330 && (type == LONG || type == 13)) {  // 13: the IFD type
      subIFDCount = count;
      subIFDField = value;
    }
  }
  // One offset stands in the field, several elsewhere.
  if (subIFDCount == 1) {
    found.subIFDs.push_back(subIFDField);
  } else if (subIFDCount > 1 && subIFDCount <= 16 &&
             uint64_t(subIFDField) + uint64_t(subIFDCount) * 4 <= r.fileSize &&
             r.seek(subIFDField)) {
    for (uint32_t k = 0; k < subIFDCount; ++k)
      found.subIFDs.push_back(r.u32());
  }
  return found;
}

// Brings `chain.rawSigns` up to the chain's end; the first `counted` IFDs
// were looked at before. Every IFD is looked at only while all before it
// were previews.
void addCameraRawSigns(FieldReader& r, IFDChain& chain, size_t counted) {
  CameraRawSigns& signs = chain.rawSigns;
  if (counted >= chain.offsets.size())
    return;
  if (counted == 0) {
    const RawTestFields first = rawTestFields(r, chain.offsets[0]);
    signs.dngVersion = first.dngVersion;
    signs.rawData = isRawPhotometric(first.photometric);
    for (uint64_t sub : first.subIFDs)
      if (!signs.rawData && sub)
        signs.rawData = isRawPhotometric(rawTestFields(r, sub).photometric);
    signs.onlyPreviews = first.newSubfileType & 1;
    counted = 1;
  }
  for (size_t i = counted; i < chain.offsets.size() && signs.onlyPreviews; ++i)
    signs.onlyPreviews = rawTestFields(r, chain.offsets[i]).newSubfileType & 1;
}

}  // namespace

std::shared_ptr<const IFDChain> findIFDs(std::istream& stream, FieldReader& r, uint32_t first,
                                         int index) {
  const size_t limit = index > 0 ? size_t(index) + 1 : SIZE_MAX;
  const auto* file = dynamic_cast<const ImageFileStream*>(&stream);
  const std::string identity = file ? file->identity() : std::string();
  std::shared_ptr<IFDChain> chain;
  if (identity.empty() || index < 0) {
    chain = std::make_shared<IFDChain>(walkIFDs(r, first, limit));
    addCameraRawSigns(r, *chain, 0);
    return chain;
  }
  std::shared_ptr<const IFDChain> known = ifdChainCache().find(identity);
  if (known &&
      chainStepHolds(r, first, *known, std::min(size_t(index), known->offsets.size() - 1))) {
    if (known->complete || (index > 0 && size_t(index) < known->offsets.size()))
      return known;
    // A page further on than those read so far: go on from the last one known.
    chain = std::make_shared<IFDChain>(walkIFDs(r, first, limit, known.get()));
    addCameraRawSigns(r, *chain, known->offsets.size());
  } else {
    chain = std::make_shared<IFDChain>(walkIFDs(r, first, limit));
    addCameraRawSigns(r, *chain, 0);
  }
  // A faulty chain is walked (and reported) on every read.
  if (chain->sound)
    ifdChainCache().remember(identity, chain);
  return chain;
}

bool readDirectory(FieldReader& reader, uint64_t offset, Directory& d, bool debug) {
  std::string table;
  if (!readEntryTable(reader, offset, table))
    throw std::runtime_error("read error");
  const size_t entries = table.size() / 12;
  std::istringstream tableStream(table);
  FieldReader entry(tableStream, table.size());
  entry.swap = reader.swap;
  for (size_t i = 0; i < entries; ++i) {
    Field f;
    f.tag = entry.u16();
    f.type = entry.u16();
    f.count = entry.u32();
    const uint64_t valuePos = entry.tell();
    const unsigned size = tiffTypeSize(f.type);
    if (size == 0) {
      // TIFF 6.0: readers skip fields of unknown types.
      reportFailure(
          "TIFF", streamFileName(reader.in),
          "skipping tag " + std::to_string(f.tag) + " of unknown type " + std::to_string(f.type));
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

}  // namespace lumbo::codecs::tiff
