#include "codecs/ByteBuffer.hh"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/Codecs.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

ByteBuffer::ByteBuffer(std::string_view bytes) {
  append(bytes.data(), bytes.size());
}

ByteBuffer::~ByteBuffer() {
  releaseBuffer(bytes_);
}

void ByteBuffer::swap(ByteBuffer& other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

namespace {
// A file from half a MiB up is read into huge pages, which the allocator
// gives from kHugePageBuffer up: a 300 dpi A4 scan of just under a MiB
// faulted in 250 small pages, half the faults of decoding it and a tenth of
// its processor time.
constexpr size_t kHugePageFile = size_t(512) << 10;
}  // namespace

void ByteBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_)
    return;
  if (capacity >= kHugePageFile)
    capacity = std::max(capacity, kHugePageBuffer);
  char* grown = static_cast<char*>(allocateBuffer(capacity));
  if (!grown)
    throw std::bad_alloc();
  if (size_)
    std::memcpy(grown, bytes_, size_);
  releaseBuffer(bytes_);
  bytes_ = grown;
  capacity_ = capacity;
}

void ByteBuffer::append(const char* bytes, size_t count) {
  if (count == 0)
    return;
  if (count > capacity_ - size_)
    reserve(std::max(size_ + count, capacity_ * 2));
  std::memcpy(bytes_ + size_, bytes, count);
  size_ += count;
}

ByteBuffer ByteBuffer::readRest(std::istream& stream, std::string_view start) {
  ByteBuffer buffer;
  const int64_t rest = remainingBytes(stream);
  // One more byte than the file holds: a read that fills it shows the file
  // grew, and the rest is read in blocks.
  buffer.reserve(start.size() + (rest > 0 ? size_t(rest) + 1 : 65536));
  buffer.append(start.data(), start.size());
  for (;;) {
    if (buffer.size_ == buffer.capacity_)
      buffer.reserve(buffer.capacity_ * 2);
    stream.read(buffer.bytes_ + buffer.size_, std::streamsize(buffer.capacity_ - buffer.size_));
    buffer.size_ += size_t(stream.gcount());
    if (!stream)
      return buffer;
  }
}

}  // namespace lumbo::codecs
