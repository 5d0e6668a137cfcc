// Output to a named file that replaces the old file only when everything was
// written. Regular files (and names that do not exist yet) are written to a
// temporary file in the same directory, which replaces the target on commit,
// taking the old file's mode; a symbolic link is followed to the real file.
// Devices, pipes and other special files are written directly. "-" is
// standard output. Without a successful commit the target stays untouched.
// A process ended by SIGINT or SIGTERM first removes the temporary files it
// has not renamed yet, so an interrupted job leaves no hidden files beside
// its targets.
//
// The first failure of the file (it cannot be created, a write, the close
// or the rename fails) is told at once in one line with the system's
// reason, "lumbo: <what>: <file>: <reason>" (<what> is the opener's word:
// "write", "Codec", "PDFCodec"); later failures of the same file add none.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace lumbo::codecs {

class FileOutputBuffer;

// The one line of a file's first failure.
struct FailureNotice {
  std::string what;  // the opener's word
  std::string name;  // the file as the opener named it
  bool told = false;
  // "lumbo: <what>: <name>: <the system's reason>", the first time only.
  void tell(int error);
};

class SafeFileOutput {
 public:
  SafeFileOutput();
  ~SafeFileOutput();  // discards an uncommitted temporary file
  SafeFileOutput(const SafeFileOutput&) = delete;
  SafeFileOutput& operator=(const SafeFileOutput&) = delete;

  // False (after the line saying why) when the file cannot be opened or the
  // temporary one cannot be created.
  bool open(const std::string& name, const std::string& what = "write");
  std::ostream& stream();
  // Writes out everything and closes the file; a temporary file stays
  // under its temporary name (and is still removed on SIGINT), so that
  // several files can be completed before any of them replaces its target.
  // False when any byte could not be written.
  bool finish();
  // finish(), then the temporary file replaces the target. False when the
  // file could not be completed or the rename did not succeed.
  bool commit();
  // Drops the temporary file (the target stays as it was).
  void discard();
  // True once a failure of the file has been told.
  bool failed() const;

 private:
  std::unique_ptr<FileOutputBuffer> buffer_;
  std::unique_ptr<std::ostream> owned_;
  std::ostream* out_ = nullptr;
  FailureNotice notice_;
  std::string target_;     // the real file the temporary one replaces
  std::string temporary_;  // empty when writing directly
  bool finished_ = false;  // finish() ran
  bool complete_ = false;  // and everything was written
};

}  // namespace lumbo::codecs
