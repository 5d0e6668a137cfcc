// The structure of TIFF files, shared by the TIFF reader and writer: the
// header, the chain of image file directories (IFDs) and the fields of one
// directory. Values are read in the file's byte order; a read past the end
// of the file throws std::runtime_error("read error").
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/ByteOrder.hh"

namespace lumbo::codecs::tiff {

constexpr bool hostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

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

// Size of the stream in bytes (0 when it cannot tell); the position stays.
uint64_t streamSize(std::istream& in);

// Reads the header: sets the reader's byte order and gives the offset of
// the first IFD. False when the data is no TIFF; BigTIFF throws.
bool readHeader(FieldReader& r, uint32_t& firstIFD);

// What makes a TIFF-shaped file a camera's raw file rather than pictures,
// from the first IFD, the IFDs it names as SubIFDs and the main chain.
struct CameraRawSigns {
  bool dngVersion = false;  // the first IFD has a DNGVersion field
  // Colour-filter-array or linear raw data in the first IFD or a SubIFD.
  bool rawData = false;
  // Every IFD of the chain is a reduced-resolution image (a preview): the
  // real image is elsewhere.
  bool onlyPreviews = false;
};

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
  // Those of the IFDs in `offsets`, found by findIFDs along with the chain
  // and so looked at once per file read page by page (walkIFDs leaves them
  // as the chain it goes on from had them).
  CameraRawSigns rawSigns;
};

// Walks the chain from `first`; `known`, when given, is a sound start of
// the chain to go on from.
IFDChain walkIFDs(FieldReader& r, uint32_t first, size_t limit = SIZE_MAX,
                  const IFDChain* known = nullptr);

// The chain up to IFD `index` (all of it for index 0) with its camera raw
// signs, from a cache of recently read files when the stream is a file that
// was read before.
std::shared_ptr<const IFDChain> findIFDs(std::istream& stream, FieldReader& r, uint32_t first,
                                         int index);

// A field value as an unsigned number: NaN and negative values give 0, huge
// ones `max`.
uint64_t toUnsigned(double v, uint64_t max);
std::vector<uint64_t> toUnsigned(const std::vector<double>& values);

// The fields of one IFD that the reader uses.
struct Directory {
  uint32_t width = 0, height = 0;
  std::vector<double> bits{1};
  unsigned spp = 1;
  unsigned compression = 1;
  uint64_t rowsPerStrip = 0xFFFFFFFFu;
  unsigned planar = 1, photometric = 0, fillOrder = 1, predictor = 1, sampleFormat = 1;
  bool havePhotometric = false;
  unsigned t4Options = 0, t6Options = 0;
  unsigned resolutionUnit = 2;
  uint32_t tileWidth = 0, tileLength = 0;
  double xres = 0, yres = 0;
  bool haveXres = false, haveYres = false;
  std::vector<uint64_t> offsets, byteCounts;
  bool haveStripOffsets = false, haveStripByteCounts = false;
  std::vector<double> colorMap;
  unsigned extraSamples = 0;  // 1: associated (premultiplied) alpha, 2: straight
  // SMinSampleValue and SMaxSampleValue: the range of the samples, when the
  // writer said so (floating-point data in 0..1, 0..255 or any other).
  std::vector<double> sMinSampleValue, sMaxSampleValue;
  std::vector<double> whitePoint;  // chromaticity x, y of the reference white
  // A field that only describes YCbCr data (subsampling, positioning); it
  // matters only when the photometric interpretation is YCbCr.
  uint16_t ycbcrOnlyTag = 0;
};

// Reads the IFD at `offset` into `d`. Unknown and unsupported fields are
// reported on standard error; false when a field makes the page unreadable
// (data we cannot decode). With `debug` every field is dumped to standard
// error.
bool readDirectory(FieldReader& reader, uint64_t offset, Directory& d, bool debug);

}  // namespace lumbo::codecs::tiff
