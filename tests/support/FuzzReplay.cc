// Runs a fuzz entry (LLVMFuzzerTestOneInput) over the files and directories
// named on the command line, so that the ordinary build, and the sanitizer
// build above all, replays the seed corpus and any crash reproducer without
// the fuzzing engine. With --truncations every seed is also replayed cut
// short at a few lengths, the readers' most common failure. Fails when a
// path cannot be read or no seed was found.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Replay {
  bool truncations = false;
  int seeds = 0;
  int failures = 0;

  void run(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "fuzz replay: cannot open %s\n", path.c_str());
      ++failures;
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      DIR* dir = opendir(path.c_str());
      if (!dir) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
        ++failures;
        return;
      }
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
          run(path + "/" + entry->d_name);
      closedir(dir);
      return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    LLVMFuzzerTestOneInput(data, bytes.size());
    if (truncations)
      for (size_t cut = 1; cut < bytes.size(); cut += 1 + bytes.size() / 16)
        LLVMFuzzerTestOneInput(data, cut);
    ++seeds;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Replay replay;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--truncations") == 0)
      replay.truncations = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--truncations") != 0)
      replay.run(argv[i]);
  std::printf("replayed %d seeds\n", replay.seeds);
  return replay.failures == 0 && replay.seeds > 0 ? 0 : 1;
}
