// The byte-string filters on the table Lumbo: PNG row prediction, zlib, CCITT
// fax and LZW decoding. Strings go in and out whole, zero bytes included.
//
// The decoders expand small inputs into large outputs, so each has a largest
// output: zlibDecode an optional one given by the script, ccittDecode and
// lzwDecode an optional one with a default that keeps a hostile input from
// exhausting memory.
#include "StreamFilters.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

#include "ScriptBinding.hh"
#include "codecs/Fax.hh"
#include "codecs/LZW.hh"
#include "codecs/RowPredictors.hh"
#include "image/Image.hh"
#include "image/ZStream.hh"

namespace lumbo::bindings {

using ScriptBinding::Bytes;
using ScriptBinding::Optional;

namespace {

// Default output limit of the fax and LZW decoders: far above a 600 dpi A4
// page (4.3 MB bilevel, 105 MB RGB), far below what would bring the machine
// down.
const int64_t kDefaultDecodeLimit = int64_t(256) << 20;

// zlib takes its input length as an int.
const size_t kLargestZlibInput = size_t(std::numeric_limits<int>::max());

// Collects bytes into a string and fails (the stream turns bad) once more
// than `limit` bytes arrive, so a decoder writing into it stops there.
class BoundedStringBuffer : public std::streambuf {
 public:
  explicit BoundedStringBuffer(size_t limit) : limit_(limit) {}
  std::string& data() { return data_; }
  bool exceeded() const { return exceeded_; }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (count < 0)
      return 0;
    if (size_t(count) > limit_ - data_.size()) {
      exceeded_ = true;
      return 0;
    }
    data_.append(bytes, size_t(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t limit_;
  std::string data_;
  bool exceeded_ = false;
};

// A limit argument: absent means `fallback`; negative values are refused
// (warning, no result).
bool outputLimit(const char* who, Optional<double> given, int64_t fallback, size_t& limit) {
  if (!given) {
    limit = fallback < 0 ? std::numeric_limits<size_t>::max() : size_t(fallback);
    return true;
  }
  if (!(*given >= 0)) {
    std::cerr << "warning: " << who << ": the output limit must not be negative" << std::endl;
    return false;
  }
  limit = *given >= 9.0e18 ? std::numeric_limits<size_t>::max() : size_t(*given);
  return true;
}

void reportLimit(const char* who, size_t limit) {
  std::cerr << "warning: " << who << ": output exceeds the limit of " << limit << " bytes"
            << std::endl;
}

const uint8_t* bytesOf(const Bytes& data) {
  return reinterpret_cast<const uint8_t*>(data.data);
}

// --- PNG row prediction --------------------------------------------------------

// Each whole row of `rowLength` bytes becomes a filter-type byte and the
// filtered row; a trailing partial row is not used.
std::string predictPNG(Bytes data, int rowLength, int filter) {
  if (rowLength <= 0)
    return std::string();
  const size_t rows = data.size / size_t(rowLength);
  if (rows == 0)
    return std::string();
  // A one-sample, 8-bit image of the whole rows (a copy: the image owns its
  // buffer); resize refuses 2^32 bytes or more.
  Image view;
  view.spp = 1;
  view.bps = 8;
  if (rows > size_t(std::numeric_limits<int>::max()) || !view.resize(rowLength, int(rows)))
    throw std::length_error("data too large");
  std::memcpy(view.pixelData(), data.data, rows * size_t(rowLength));
  std::string out;
  out.reserve(rows * (size_t(rowLength) + 1));
  codecs::predictPNGRows(view, out, unsigned(filter < 0 ? 5 : filter));
  return out;
}

// Predictor 0 and above: rows carrying a filter-type byte (PNG); the result
// holds the whole rows without their type bytes. Negative: in place over the
// data, which keeps its length (-8: TIFF horizontal differencing).
std::string unpredictPNG(Bytes data, int rowLength, int predictor, int bytesPerPixel,
                         int bitsPerSample) {
  std::string copy(data.data, data.size);
  if (rowLength <= 0)
    return predictor < 0 ? copy : std::string();
  // Without one whole row there is nothing to undo (and no row-sized
  // scratch memory is taken for a huge row length).
  if (size_t(rowLength) <= copy.size()) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&copy[0]);
    codecs::unpredictRows(bytes, nullptr, int64_t(copy.size()), rowLength, predictor, bytesPerPixel,
                          false, bitsPerSample);
  }
  if (predictor < 0)
    return copy;
  const size_t rows = copy.size() / (size_t(rowLength) + 1);
  if (rows * (size_t(rowLength) + 1) != copy.size())
    std::cerr << "unpredict size mismatch: " << rows * (size_t(rowLength) + 1) << " " << copy.size()
              << std::endl;
  copy.resize(rows * size_t(rowLength));
  return copy;
}

// --- zlib ----------------------------------------------------------------------------

// Nothing when zlib reports an error or the output would be longer than
// `largest` bytes (default: the fax and LZW decoders' limit).
Optional<std::string> zlibDecode(Bytes data, Optional<int> windowBits, Optional<double> largest) {
  size_t limit = 0;
  if (!outputLimit("zlibDecode", largest, kDefaultDecodeLimit, limit))
    return std::nullopt;
  if (data.size > kLargestZlibInput)
    return std::nullopt;
  BoundedStringBuffer buffer(limit);
  std::ostream out(&buffer);
  const bool ok = inflateToStream(out, bytesOf(data), int(data.size), windowBits.value_or(15));
  if (buffer.exceeded()) {
    reportLimit("zlibDecode", limit);
    return std::nullopt;
  }
  if (!ok)
    return std::nullopt;
  return std::move(buffer.data());
}

Optional<std::string> zlibEncode(Bytes data) {
  if (data.size > kLargestZlibInput)
    return std::nullopt;
  std::ostringstream out;
  if (!deflateToStream(out, data.data, int(data.size), 9) || !out)
    return std::nullopt;
  return out.str();
}

// --- CCITT fax and LZW ----------------------------------------------------------------

// Always a string (empty for unusable columns): the complete rows decoded,
// at most `largest` bytes of them (default 256 MiB).
std::string ccittDecode(Bytes data, int columns, int rows, Optional<int> K,
                        Optional<bool> byteAligned, Optional<bool> blackIs1,
                        Optional<double> largest) {
  if (columns < 1 || columns > codecs::maxFaxColumns) {
    std::cerr << "warning: ccittDecode: unsupported number of columns: " << columns << std::endl;
    return std::string();
  }
  size_t limit = 0;
  if (!outputLimit("ccittDecode", largest, kDefaultDecodeLimit, limit))
    return std::string();
  const size_t rowBytes = (size_t(columns) + 7) / 8;
  // One row beyond the limit tells a cut decode from one that ended there.
  const size_t probe = limit > std::numeric_limits<size_t>::max() - rowBytes ? 0 : limit + rowBytes;
  std::string out;
  codecs::decodeCCITT(out, bytesOf(data), data.size, columns, rows, K.value_or(-1),
                      byteAligned.value_or(false), blackIs1.value_or(false), probe);
  if (out.size() > limit) {
    reportLimit("ccittDecode", limit);
    out.resize(limit / rowBytes * rowBytes);
  }
  return out;
}

// Nothing for a bad code or when the output would be longer than `largest`
// bytes (default 256 MiB).
Optional<std::string> lzwDecode(Bytes data, Optional<bool> earlyChange, Optional<double> largest) {
  size_t limit = 0;
  if (!outputLimit("lzwDecode", largest, kDefaultDecodeLimit, limit))
    return std::nullopt;
  limit = std::min(limit, codecs::maxLZWOutput);
  std::string out;
  if (!codecs::decodeLZW(out, bytesOf(data), data.size, earlyChange.value_or(false) ? 1 : 0, false,
                         limit + 1))
    return std::nullopt;
  if (out.size() > limit) {
    reportLimit("lzwDecode", limit);
    return std::nullopt;
  }
  return out;
}

using ScriptBinding::bound;

const luaL_Reg streamFilters[] = {
    {"unpredictPNG", bound<unpredictPNG>}, {"predictPNG", bound<predictPNG>},
    {"zlibDecode", bound<zlibDecode>},     {"zlibEncode", bound<zlibEncode>},
    {"ccittDecode", bound<ccittDecode>},   {"lzwDecode", bound<lzwDecode>},
};

}  // namespace

void registerStreamFilters(lua_State* L) {
  for (const luaL_Reg& filter : streamFilters) {
    const luaL_Reg entry[] = {filter, {nullptr, nullptr}};
    luaL_register(L, "Lumbo", entry);
    lua_pop(L, 1);
  }
}

}  // namespace lumbo::bindings
