#include "pdf/PDFDocumentFile.hh"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace lumbo::pdf {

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
    // Every write goes to the end; the old bytes stay as they are.
    updatedFile_.reset(
        new std::fstream(name, std::ios::in | std::ios::out | std::ios::app | std::ios::binary));
    if (!updatedFile_->good()) {
      updatedFile_.reset();
      return false;
    }
    updatedName_ = name;
    updatedLength_ = uint64_t(st.st_size);
    writer_.reset(new PDFCodec(*updatedFile_, creator, id1, id2, update));
  } else {
    if (!newFile_.open(name, "PDFCodec"))
      return false;
    writer_.reset(new PDFCodec(newFile_.stream(), creator, id1, id2, update));
  }
  if (!writer_->good()) {
    // Nothing usable was written: an update leaves the file as it was.
    writer_.reset();
    updatedFile_.reset();
    newFile_.discard();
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
  if (updatedFile_) {
    updatedFile_->close();
    complete_ = complete_ && !updatedFile_->fail();
    updatedFile_.reset();
  } else {
    complete_ = newFile_.finish() && complete_;
  }
  return complete_;
}

bool PDFDocumentFile::close() {
  if (!open_)
    return false;
  const bool written = finish();
  open_ = false;
  if (!updatedName_.empty()) {
    if (!written)
      discard();
    updatedName_.clear();
    return written;
  }
  if (written)
    return newFile_.commit();
  newFile_.discard();
  return false;
}

void PDFDocumentFile::discard() {
  writer_.reset();  // its pages go nowhere: the file is dropped below
  if (updatedFile_) {
    updatedFile_->close();
    updatedFile_.reset();
  }
  if (!updatedName_.empty() && truncate(updatedName_.c_str(), off_t(updatedLength_)) != 0)
    codecs::reportFailure(
        "PDFCodec", updatedName_,
        std::string("the update could not be taken back: ") + std::strerror(errno));
  updatedName_.clear();
  newFile_.discard();
  open_ = false;
  finished_ = true;
  complete_ = false;
}

}  // namespace lumbo::pdf
