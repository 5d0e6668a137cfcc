/*
 * Buffers PDF output on its way to another stream and counts the bytes that arrive there,
 * beginning at `start`. A short write marks the buffer as failed; later data is then refused or
 * dropped, and the count stands still.
 */
#include "pdf/PDFOutput.hh"

#include <cstring>
#include <locale>

namespace lumbo::pdf {

// A null target counts as failed from the start, so the code that runs after a successful drain()
// can use the target unchecked.
PDFOutputBuffer::PDFOutputBuffer(std::streambuf* target, uint64_t start)
    : target_(target), written_(start), failed_(target == nullptr) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

PDFOutputBuffer::~PDFOutputBuffer() {
  drain();
}

bool PDFOutputBuffer::drain() {
  const std::streamsize pending = pptr() - pbase();
  if (pending > 0) {
    const std::streamsize done = failed_ || !target_ ? 0 : target_->sputn(pbase(), pending);
    if (done != pending)
      failed_ = true;
    // Only bytes that reached the target count as written.
    written_ += uint64_t(done > 0 ? done : 0);
  }
  // Done after a failure too: the pending bytes are dropped.
  setp(buffer_, buffer_ + sizeof buffer_);
  return !failed_;
}

PDFOutputBuffer::int_type PDFOutputBuffer::overflow(int_type c) {
  if (!drain())
    return traits_type::eof();
  // An eof argument only asks for the drain; there is no character to store.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize PDFOutputBuffer::xsputn(const char* data, std::streamsize count) {
  if (failed_)
    return 0;
  if (count <= epptr() - pptr()) {
    std::memcpy(pptr(), data, size_t(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!drain())
    return 0;
  if (count < std::streamsize(sizeof buffer_)) {
    std::memcpy(pptr(), data, size_t(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // Blocks at least as large as the buffer bypass it; the drain above keeps the bytes in order.
  const std::streamsize done = target_->sputn(data, count);
  if (done != count)
    failed_ = true;
  written_ += uint64_t(done > 0 ? done : 0);
  return done > 0 ? done : 0;
}

int PDFOutputBuffer::sync() {
  if (!drain())
    return -1;
  if (target_->pubsync() == -1) {
    failed_ = true;
    return -1;
  }
  return 0;
}

// The base starts with a null buffer because `buffer_` is not constructed yet; rdbuf() then also
// clears the error state this caused.
PDFOutput::PDFOutput(std::ostream& target, uint64_t start)
    : std::ostream(nullptr), target_(target), buffer_(target.rdbuf(), start) {
  rdbuf(&buffer_);
  // Numbers in PDF syntax never depend on the user's locale.
  imbue(std::locale::classic());
}

PDFOutput::~PDFOutput() {
  // The result is lost here, so a caller that needs it must use flushAll() first.
  buffer_.pubsync();
}

bool PDFOutput::flushAll() {
  flush();
  if (buffer_.pubsync() == -1)
    setstate(std::ios::badbit);
  target_.flush();
  return ok();
}

}  // namespace lumbo::pdf
