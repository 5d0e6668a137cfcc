// Output to a named file that replaces the old file only when everything was
// written. Regular files (and names that do not exist yet) are written to a
// temporary file in the same directory, which replaces the target on commit,
// taking the old file's mode; a symbolic link is followed to the real file.
// Devices, pipes and other special files are written directly. "-" is
// standard output. Without a successful commit the target stays untouched.
// A process ended by SIGINT or SIGTERM first removes the temporary files it
// has not renamed yet, so an interrupted job leaves no hidden files beside
// its targets.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace lumbo::codecs {

class SafeFileOutput {
 public:
  SafeFileOutput() = default;
  ~SafeFileOutput();  // discards an uncommitted temporary file
  SafeFileOutput(const SafeFileOutput&) = delete;
  SafeFileOutput& operator=(const SafeFileOutput&) = delete;

  // False when the file cannot be opened (or the temporary one created).
  bool open(const std::string& name);
  std::ostream& stream();
  // Flushes and, for a temporary file, renames it over the target. False
  // when the stream failed or the rename did not succeed.
  bool commit();
  // Drops the temporary file (the target stays as it was).
  void discard();

 private:
  std::unique_ptr<std::ostream> owned;
  std::ostream* out = nullptr;
  std::string target;     // the real file the temporary one replaces
  std::string temporary;  // empty when writing directly
  bool finished = false;
};

}  // namespace lumbo::codecs
