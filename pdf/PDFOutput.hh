// The output stream of the PDF writer. It counts the bytes that reached the
// target, so object offsets need no seekable stream (a pipe works), and it
// remembers any failure of the target (a full disk, a reader that closed),
// so that a document can report that it was not written.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

namespace lumbo::pdf {

class PDFOutputBuffer : public std::streambuf {
 public:
  // `start` is the offset of the first byte written here within the file
  // (the old file's size in an incremental update).
  PDFOutputBuffer(std::streambuf* target, uint64_t start);
  ~PDFOutputBuffer() override;

  // Offset of the next byte, counting what is still buffered.
  uint64_t position() const { return written_ + uint64_t(pptr() - pbase()); }
  bool failed() const { return failed_; }
  void setStart(uint64_t offset) { written_ = offset; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();

  std::streambuf* target_;
  uint64_t written_;
  bool failed_;
  char buffer_[8192];
};

class PDFOutput : public std::ostream {
 public:
  PDFOutput(std::ostream& target, uint64_t start);
  ~PDFOutput() override;

  uint64_t position() const { return buffer_.position(); }
  // Sets the offset of the first byte; only before anything is written.
  void setStart(uint64_t offset) { buffer_.setStart(offset); }
  // Flushes everything to the target and its device; false when any byte
  // could not be written, now or before.
  bool flushAll();
  // True while every write so far succeeded.
  bool ok() const { return !buffer_.failed() && !fail() && target_.good(); }

 private:
  std::ostream& target_;
  PDFOutputBuffer buffer_;
};

}  // namespace lumbo::pdf
