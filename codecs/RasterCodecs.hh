// Helpers shared by the simple raster codecs (BMP, PCX, TGA, XPM): their
// header fields are little-endian, their colour pixels blue first, and their
// readers report a refusal in one line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <istream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codecs/Codecs.hh"
#include "image/ByteOrder.hh"

namespace lumbo::codecs {

// Says why a reader gives up on a file of its format, in one line naming
// the file (refuseRead), and returns 0, the reader's refusal.
inline int refuseFile(const char* format, const std::string& reason) {
  return refuseRead(format, reason);
}

// The same for a writer that refuses an image: false, nothing written.
inline bool refuseWrite(const char* format, const std::string& reason) {
  reportFailure(format, "", reason);
  return false;
}

// Runs a reader; an allocation that fails is one more refusal.
template <class Read>
int readGuarded(const char* format, Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return refuseFile(format, "out of memory");
  }
}

// Exchanges the first and third sample of `count` pixels of `bytesPerPixel`
// bytes each (3 or 4: 8-bit samples; 6: 16-bit samples). Other widths hold
// no colour triple and are left alone.
inline void swapFirstAndThird(uint8_t* row, size_t count, int bytesPerPixel) {
  if (bytesPerPixel == 3 || bytesPerPixel == 4) {
    for (size_t i = 0; i < count; ++i, row += bytesPerPixel)
      std::swap(row[0], row[2]);
  } else if (bytesPerPixel == 6) {
    for (size_t i = 0; i < count; ++i, row += 6) {
      std::swap(row[0], row[4]);
      std::swap(row[1], row[5]);
    }
  }
}

// Reads exactly `size` bytes; false on a short read.
inline bool readBytes(std::istream& stream, void* to, size_t size) {
  return bool(stream.read(static_cast<char*>(to), std::streamsize(size)));
}

// Byte-wise reading of run-length data through a buffer of its own, so that
// decoders do not pay a stream call per byte.
class ByteSource {
 public:
  explicit ByteSource(std::istream& stream) : stream_(stream), buffer_(65536) {}

  // The next byte, or -1 when the data has ended.
  int next() {
    if (at_ == end_ && !refill())
      return -1;
    return buffer_[at_++];
  }

  // The next `size` bytes; false when the data ends first.
  bool read(uint8_t* to, size_t size) {
    while (size > 0) {
      if (at_ == end_ && !refill())
        return false;
      const size_t take = std::min(size, end_ - at_);
      std::memcpy(to, buffer_.data() + at_, take);
      at_ += take;
      to += take;
      size -= take;
    }
    return true;
  }

 private:
  bool refill() {
    stream_.read(reinterpret_cast<char*>(buffer_.data()), std::streamsize(buffer_.size()));
    at_ = 0;
    end_ = size_t(stream_.gcount());
    return end_ > 0;
  }

  std::istream& stream_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
};

}  // namespace lumbo::codecs
