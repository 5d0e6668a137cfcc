// A PDF document written to a named file. It goes to a temporary file that
// replaces the target only when the document is complete (devices, pipes
// and "-" are written directly); an incremental update is appended to a
// copy of the existing file, so the file stays as it was until then, byte
// for byte, whatever ends the process.
#pragma once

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
  // Writes the rest of the document (the last page, fonts, page tree,
  // cross-reference table and trailer); the document stays under its
  // temporary name until close(), so that it and other files can all be
  // completed before any replaces an older one. True when everything was
  // written. A second call gives the first call's result.
  bool finish();
  // Completes the document (finish()) and puts it in place of the target.
  // True when everything was written; a document that failed leaves the
  // target as it was.
  bool close();
  // Drops the document: the target stays as it was.
  void discard();
  // True once a failure of the file was told (with the system's reason).
  bool failed() const { return file_.failed(); }

 private:
  std::unique_ptr<PDFCodec> writer_;
  codecs::SafeFileOutput file_;
  bool open_ = false;
  bool finished_ = false;
  bool complete_ = false;
};

}  // namespace lumbo::pdf
