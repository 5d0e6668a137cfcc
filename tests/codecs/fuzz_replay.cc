// Runs the fuzz entry over files and directories given on the command line:
// the seed corpus (and any crash reproducer) as an ordinary test.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::cerr << "fuzz_replay: cannot open " << path << std::endl;
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    int failures = 0;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
          failures += replay(path + "/" + entry->d_name);
      closedir(dir);
    }
    return failures;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Truncations of every seed as well: the readers' most common failure.
  for (size_t cut = 1; cut < bytes.size(); cut += 1 + bytes.size() / 16)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), cut);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i)
    failures += replay(argv[i]);
  return failures ? 1 : 0;
}
