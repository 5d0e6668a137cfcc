// Helpers of the codec tests: a scratch directory, running the independent
// tools that make fixtures and serve as oracles, and sample access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "image/Image.hh"

namespace codectest {

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/lumbo-codecs-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a shell command.
inline std::string capture(const std::string& command) {
  std::string result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return result;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    result.append(buffer, n);
  pclose(pipe);
  return result;
}

inline bool haveTool(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary);
  out << data;
}

// Number of differing pixels by ImageMagick's compare; -1 when it failed.
inline long differingPixels(const std::string& a, const std::string& b) {
  std::string out = capture("/usr/bin/compare -metric AE '" + a + "' '" + b + "' null: 2>&1");
  char* end = nullptr;
  double v = std::strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : static_cast<long>(v);
}

// The image's samples in row order: 16-bit samples as they are, smaller
// ones scaled to 0..255.
inline std::vector<uint16_t> samples(Image& image) {
  std::vector<uint16_t> result;
  const uint8_t* pixels = image.pixelData();
  if (!pixels)
    return result;
  const int bps = image.bps;
  const int count = image.width * image.spp;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * image.stride();
    for (int s = 0; s < count; ++s) {
      if (bps == 16) {
        result.push_back(reinterpret_cast<const uint16_t*>(row)[s]);
      } else if (bps == 8) {
        result.push_back(row[s]);
      } else {
        const int perByte = 8 / bps;
        const unsigned v = (row[s / perByte] >> (8 - bps * (s % perByte + 1))) & ((1u << bps) - 1);
        result.push_back(static_cast<uint16_t>(v * 255 / ((1u << bps) - 1)));
      }
    }
  }
  return result;
}

// ImageMagick's decode as samples: map "gray", "rgb" or "rgba", depth 8 or 16.
inline std::vector<uint16_t> magickSamples(const std::string& file, const std::string& map,
                                           int depth) {
  std::string bytes = capture("/usr/bin/convert '" + file + "' -depth " + std::to_string(depth) +
                              " -endian MSB " + map + ":- 2>/dev/null");
  std::vector<uint16_t> result;
  if (depth == 16) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      result.push_back(static_cast<uint16_t>((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1])));
  } else {
    for (char c : bytes)
      result.push_back(uint8_t(c));
  }
  return result;
}

}  // namespace codectest
