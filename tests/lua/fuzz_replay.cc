// Replays a fuzz target's seed corpus (every file of a directory) with the
// ordinary build, so the seeds stay loadable or cleanly refused.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIRECTORY\n", argv[0]);
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (dir == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    std::string path = std::string(argv[1]) + "/" + entry->d_name;
    if (entry->d_name[0] == '.')
      continue;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    count++;
  }
  closedir(dir);
  std::printf("replayed %d seeds\n", count);
  return count > 0 ? 0 : 1;
}
