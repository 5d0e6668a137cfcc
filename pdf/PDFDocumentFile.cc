#include "pdf/PDFDocumentFile.hh"

#include <fstream>
#include <vector>

#include <sys/stat.h>

namespace lumbo::pdf {

namespace {

// Copies the file `name` to `out`. False when it cannot be read whole or
// the copy was not written (that failure is told by the file's owner);
// `lastByte` is the last byte copied, -1 for none.
bool copyFile(const std::string& name, std::ostream& out, int& lastByte) {
  std::ifstream in(name, std::ios::binary);
  std::vector<char> buffer(size_t(1) << 16);
  lastByte = -1;
  while (in && out) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    const std::streamsize count = in.gcount();
    out.write(buffer.data(), count);
    if (count > 0)
      lastByte = static_cast<unsigned char>(buffer[size_t(count) - 1]);
  }
  return in.eof() && !in.bad() && out.good();
}

}  // namespace

PDFDocumentFile::~PDFDocumentFile() {
  close();
}

bool PDFDocumentFile::open(const std::string& name, const std::string& creator,
                           const std::string& id1, const std::string& id2,
                           const PDFUpdate& update) {
  close();
  finished_ = complete_ = false;
  if (update.appending()) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      codecs::reportFailure("PDFCodec", name, "no PDF file to update");
      return false;
    }
    // The update is written after a copy of the old file, which it replaces
    // only when complete: a full disk or a signal (SIGKILL too) leaves the
    // old file as it was, which cutting it back after a failure could not.
    if (!file_.open(name, "PDFCodec"))
      return false;
    int lastByte = -1;
    if (!copyFile(name, file_.stream(), lastByte)) {
      if (!file_.failed())
        codecs::reportFailure("PDFCodec", name, "the file to update could not be read");
      file_.discard();
      return false;
    }
    PDFUpdate copied = update;
    copied.endsWithLineEnd = lastByte == '\n' || lastByte == '\r';
    writer_.reset(new PDFCodec(file_.stream(), creator, id1, id2, copied));
  } else {
    if (!file_.open(name, "PDFCodec"))
      return false;
    writer_.reset(new PDFCodec(file_.stream(), creator, id1, id2, update));
  }
  if (!writer_->good()) {
    // Nothing usable was written: an update leaves the file as it was.
    writer_.reset();
    file_.discard();
    return false;
  }
  open_ = true;
  return true;
}

bool PDFDocumentFile::finish() {
  if (!open_ || finished_)
    return complete_;
  finished_ = true;
  complete_ = writer_->finish();
  writer_.reset();
  complete_ = file_.finish() && complete_;
  return complete_;
}

bool PDFDocumentFile::close() {
  if (!open_)
    return false;
  const bool written = finish();
  open_ = false;
  if (written)
    return file_.commit();
  file_.discard();
  return false;
}

void PDFDocumentFile::discard() {
  writer_.reset();  // its pages go nowhere: the file is dropped below
  file_.discard();
  open_ = false;
  finished_ = true;
  complete_ = false;
}

}  // namespace lumbo::pdf
