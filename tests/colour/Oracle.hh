// Helpers for tests that compare with independent command-line tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace oracle {

inline bool haveTool(const char* path) { return access(path, X_OK) == 0; }

// A private scratch directory, removed when the object goes.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lumbo-test-XXXXXX";
    if (mkdtemp(tmpl))
      dir_ = tmpl;
  }
  ~TempDir() {
    if (!dir_.empty())
      std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), size);
}

inline void writeFile(const std::string& path, const std::string& data) {
  writeFile(path, data.data(), data.size());
}

// Runs a shell command and returns its standard output; `status` gets the
// exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return result;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    result.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return result;
}

// Python with numpy and scipy (the `python3` on PATH may lack them).
inline const char* python() { return "/usr/bin/python3"; }

}  // namespace oracle
