/*
 * Shell commands run through popen or system, and both routes turn the raw wait status into the
 * exit code, or -1 without a normal exit. The pixel comparison builds on the capturing route and
 * parses its text. The file helpers work on whole files in binary mode.
 */
#include "tests/support/TestTools.hh"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumbo::testsupport {

namespace {

// A shell that cannot find the command still exits normally, so that case gives 127, not -1.
int exitStatusOf(int rc) {
  return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

bool haveTool(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the pattern would start at the root directory.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumbo-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("cannot make a scratch directory from " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string missingTools(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools)
    if (!haveTool(tool))
      missing += std::string(missing.empty() ? "" : " ") + tool;
  return missing;
}

std::string capture(const std::string& command, int* status) {
  std::string result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status)
      *status = -1;
    return result;
  }
  char buffer[65536];
  size_t n;
  // Appending by length keeps zero bytes in the output.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.append(buffer, n);
  const int rc = pclose(pipe);
  if (status)
    *status = exitStatusOf(rc);
  return result;
}

int runCommand(const std::string& command) {
  return exitStatusOf(std::system(command.c_str()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

void writeFile(const std::string& path, const std::string& data) {
  writeFile(path, data.data(), data.size());
}

long differingPixels(const std::string& a, const std::string& b) {
  // compare prints the metric on standard error, hence the redirection into the pipe; "null:"
  // discards the difference image.
  const std::string out =
      capture(std::string(kCompare) + " -metric AE '" + a + "' '" + b + "' null: 2>&1");
  char* end = nullptr;
  const double v = std::strtod(out.c_str(), &end);
  // Output that does not start with a number leaves `end` at the start and gives -1; "1.5e+06"
  // gives 1500000.
  return end == out.c_str() ? -1 : long(v);
}

}  // namespace lumbo::testsupport
