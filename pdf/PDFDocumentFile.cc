#include "pdf/PDFDocumentFile.hh"

#include <iostream>

#include <sys/stat.h>

namespace lumbo::pdf {

PDFDocumentFile::~PDFDocumentFile() {
  close();
}

bool PDFDocumentFile::open(const std::string& name, const std::string& creator,
                           const std::string& id1, const std::string& id2,
                           const PDFUpdate& update) {
  close();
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
    writer_.reset(new PDFCodec(*updatedFile_, creator, id1, id2, update));
  } else {
    if (!newFile_.open(name))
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

bool PDFDocumentFile::close() {
  if (!open_)
    return false;
  open_ = false;
  bool ok = writer_->finish();
  writer_.reset();
  if (updatedFile_) {
    updatedFile_->close();
    ok = ok && !updatedFile_->fail();
    updatedFile_.reset();
    return ok;
  }
  if (ok)
    return newFile_.commit();
  newFile_.discard();
  return false;
}

}  // namespace lumbo::pdf
