// Files, scratch directories and the outside command-line tools that the
// native tests use to make fixtures and as independent oracles.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace lumbo::testsupport {

// The tools by full path: a bare name on PATH may be a stand-in.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kCompare = "/usr/bin/compare";
// Python with numpy and scipy (the `python3` on PATH may lack them).
constexpr const char* kPython = "/usr/bin/python3";

bool haveTool(const std::string& path);

// True when the tests run under CI (the environment variable CI is "true"):
// there a missing oracle tool is a failure, not a reason to skip.
bool inCI();

// The tools of the list (full paths) that are not installed, space separated.
std::string missingTools(std::initializer_list<const char*> tools);

// Skips the current test when an oracle tool is missing (`present` false),
// naming `what`; under CI the test fails instead, so that a machine without
// the tools cannot pass by skipping. Use at the top of a test body or of a
// void helper it calls.
#define LUMBO_REQUIRE_ORACLE(present, what)             \
  do {                                                  \
    if (!(present)) {                                   \
      if (::lumbo::testsupport::inCI())                 \
        FAIL() << "oracle missing (CI=true): " << what; \
      GTEST_SKIP() << "oracle missing: " << what;       \
    }                                                   \
  } while (0)

// LUMBO_REQUIRE_ORACLE for a list of tools by full path.
#define LUMBO_REQUIRE_TOOLS(...)                                                         \
  do {                                                                                   \
    const std::string missingTools_ = ::lumbo::testsupport::missingTools({__VA_ARGS__}); \
    LUMBO_REQUIRE_ORACLE(missingTools_.empty(), missingTools_);                          \
  } while (0)

// A private scratch directory, removed with its contents when the object
// goes. Throws when no directory can be made, so the test fails plainly.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command and returns its standard output; `status` gets the
// exit status (-1 when it could not run or was killed).
std::string capture(const std::string& command, int* status = nullptr);

// Runs a shell command with its output left alone; returns the exit status
// (-1 when it could not run or was killed).
int runCommand(const std::string& command);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const void* data, size_t size);
void writeFile(const std::string& path, const std::string& data);

// Number of differing pixels of two image files by ImageMagick's compare;
// -1 when it gave no count.
long differingPixels(const std::string& a, const std::string& b);

}  // namespace lumbo::testsupport
