// A PDF document written to a named file. A new document goes to a
// temporary file that replaces the target only when the document is
// complete (devices, pipes and "-" are written directly); an incremental
// update appends to the existing file in place.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "codecs/Codecs.hh"
#include "codecs/SafeFileOutput.hh"
#include "pdf/PDFCodec.hh"

namespace lumbo::pdf {

class PDFDocumentFile {
 public:
  PDFDocumentFile() = default;
  // Completes the document (close()) if that was not done.
  ~PDFDocumentFile();
  PDFDocumentFile(const PDFDocumentFile&) = delete;
  PDFDocumentFile& operator=(const PDFDocumentFile&) = delete;

  // False when the file cannot be opened; for an update also when it does
  // not exist or is not a regular file. Nothing is written then.
  bool open(const std::string& name, const std::string& creator, const std::string& id1 = "",
            const std::string& id2 = "", const PDFUpdate& update = PDFUpdate());
  // The document writer; null when the file is not open.
  PDFCodec* writer() { return writer_.get(); }
  // Completes the document and the file. True when everything was written;
  // a new document that failed leaves the target as it was.
  bool close();

 private:
  std::unique_ptr<PDFCodec> writer_;
  codecs::SafeFileOutput newFile_;
  std::unique_ptr<std::fstream> updatedFile_;
  bool open_ = false;
};

}  // namespace lumbo::pdf
