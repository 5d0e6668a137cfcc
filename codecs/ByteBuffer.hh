// Bytes a codec keeps (a JPEG file's data, for decoding on first access and
// for lossless operations): memory of the pixel allocator, so that a large
// file comes in huge pages, filled straight from its source without being
// cleared first as a std::string would be.
#pragma once

#include <cstddef>
#include <istream>
#include <string_view>

namespace lumbo::codecs {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A copy of `bytes`; std::bad_alloc when there is no memory for it.
  explicit ByteBuffer(std::string_view bytes);
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // `start` followed by the rest of `stream`, read once into the buffer (the
  // size of a file is known); a stream of unknown size, or one that grows
  // meanwhile, is read to its end. std::bad_alloc when it does not fit.
  static ByteBuffer readRest(std::istream& stream, std::string_view start);

  char* data() { return bytes_; }
  const char* data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  operator std::string_view() const { return {bytes_, size_}; }

  void swap(ByteBuffer& other) noexcept;

 private:
  // Room for `capacity` bytes, the first `size_` kept.
  void reserve(size_t capacity);
  void append(const char* bytes, size_t count);

  char* bytes_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace lumbo::codecs
