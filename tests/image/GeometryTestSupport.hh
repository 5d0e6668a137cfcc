// Fixtures and outside references for the geometry tests: the eight
// layouts, smooth images, PAM files for netpbm and ImageMagick, and the
// batched Python oracle. The general helpers come from tests/support.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "image/Image.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

namespace geometry_test {

using namespace testsupport;

struct Layout {
  const char* name;
  int spp;
  int bps;
};

// The eight colour types.
inline const std::vector<Layout>& allLayouts() {
  static const std::vector<Layout> layouts = {
      {"gray1", 1, 1},   {"gray2", 1, 2}, {"gray4", 1, 4},  {"gray8", 1, 8},
      {"gray16", 1, 16}, {"rgb8", 3, 8},  {"rgb16", 3, 16}, {"rgba8", 4, 8},
  };
  return layouts;
}

// A smooth image: each sample a slow function of x, y and the channel.
inline Image makeSmoothImage(int width, int height, int spp, int bps) {
  Image image;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height, 0);
  const double full = bps == 16 ? 65535.0 : double((1u << bps) - 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int ch = 0; ch < spp; ++ch) {
        const double t = 0.5 + 0.25 * std::sin(x * 0.05 + ch) + 0.25 * std::cos(y * 0.04 - ch);
        setSample(image, x, y, ch, uint32_t(t * full));
      }
  return image;
}

// Pixels of an image as plain samples, row by row.
struct Samples {
  int width = 0, height = 0, depth = 0;
  uint32_t maxval = 0;
  std::vector<uint32_t> v;
  bool operator==(const Samples& o) const {
    return width == o.width && height == o.height && depth == o.depth && v == o.v;
  }
};

inline Samples samplesOf(Image& image) {
  Samples s;
  s.width = image.width;
  s.height = image.height;
  s.depth = image.spp;
  s.maxval = image.bps == 16 ? 65535 : (1u << image.bps) - 1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int ch = 0; ch < image.spp; ++ch)
        s.v.push_back(sampleAt(image, x, y, ch));
  return s;
}

inline std::ostream& operator<<(std::ostream& os, const Samples& s) {
  os << s.width << "x" << s.height << "x" << s.depth << " {";
  for (size_t i = 0; i < s.v.size() && i < 24; ++i)
    os << (i ? " " : "") << s.v[i];
  return os << (s.v.size() > 24 ? " ...}" : "}");
}

inline void writePam(Image& image, const std::string& path) {
  const Samples s = samplesOf(image);
  std::ofstream out(path, std::ios::binary);
  const char* tuple = s.depth == 1 ? (s.maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE")
                                   : (s.depth == 4 ? "RGB_ALPHA" : "RGB");
  out << "P7\nWIDTH " << s.width << "\nHEIGHT " << s.height << "\nDEPTH " << s.depth << "\nMAXVAL "
      << s.maxval << "\nTUPLTYPE " << tuple << "\nENDHDR\n";
  for (uint32_t v : s.v) {
    if (s.maxval > 255)
      out.put(char(v >> 8));
    out.put(char(v & 0xFF));
  }
}

// Reads P7 (PAM), P5/P6 (binary gray/colour maps) and P4 (bitmaps; 1 there
// is black, turned into our 1 = white).
inline Samples readPnm(const std::string& path) {
  Samples s;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic == "P7") {
    std::string key;
    while (in >> key && key != "ENDHDR") {
      if (key == "WIDTH")
        in >> s.width;
      else if (key == "HEIGHT")
        in >> s.height;
      else if (key == "DEPTH")
        in >> s.depth;
      else if (key == "MAXVAL")
        in >> s.maxval;
      else {
        std::string rest;
        std::getline(in, rest);
      }
    }
  } else if (magic == "P5" || magic == "P6") {
    in >> s.width >> s.height >> s.maxval;
    s.depth = magic == "P5" ? 1 : 3;
  } else if (magic == "P4") {
    in >> s.width >> s.height;
    s.depth = 1;
    s.maxval = 1;
  } else {
    return s;
  }
  in.get();
  if (magic == "P4") {
    const int rowBytes = (s.width + 7) / 8;
    std::vector<char> row(rowBytes);
    for (int y = 0; y < s.height; ++y) {
      in.read(row.data(), rowBytes);
      for (int x = 0; x < s.width; ++x)
        s.v.push_back(((uint8_t(row[x / 8]) >> (7 - x % 8)) & 1) ? 0 : 1);
    }
    return s;
  }
  const size_t n = size_t(s.width) * s.height * s.depth;
  for (size_t i = 0; i < n && in; ++i) {
    uint32_t v = uint8_t(in.get());
    if (s.maxval > 255)
      v = (v << 8) | uint8_t(in.get());
    s.v.push_back(v);
  }
  return s;
}

// Runs a shell command, its errors discarded; true when it exits with 0.
inline bool run(const std::string& command) {
  return runCommand(command + " 2>/dev/null") == 0;
}

// Peak signal-to-noise ratio of two equally sized sample sets.
inline double psnr(const std::vector<double>& a, const std::vector<double>& b, double full) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = sum / double(a.size());
  return mse == 0 ? 1e9 : 10 * std::log10(full * full / mse);
}

// Level 0..255 of a sample of `bps` bits (identity for 8 and 16 bits).
inline uint32_t levelOf(uint32_t sample, int bps) {
  return bps < 8 ? sample * 255 / ((1u << bps) - 1) : sample;
}

// Samples of `image` as levels in a raw file for the oracle (packed gray as
// 8-bit levels).
inline void writeRaw(Image& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int ch = 0; ch < image.spp; ++ch) {
        const uint32_t v = levelOf(sampleAt(image, x, y, ch), image.bps);
        if (image.bps == 16) {
          const uint16_t s = uint16_t(v);
          out.write(reinterpret_cast<const char*>(&s), 2);
        } else {
          out.put(char(v));
        }
      }
}

// Requests for the oracle, answered by one Python run: each gives the
// result for `method` scaled to tw x th, in the image's own sample unit
// (levels of packed gray kept as their top bits).
class Oracle {
 public:
  // `extra` is appended to the oracle's arguments (angle, background...).
  void add(Image& image, const std::string& method, int tw, int th, const std::string& extra = "") {
    const size_t n = jobs_.size();
    const std::string in = dir_.file("in" + std::to_string(n) + ".raw");
    writeRaw(image, in);
    const int sampleBytes = image.bps == 16 ? 2 : 1;
    jobs_.push_back({image.spp, image.bps, tw, th});
    list_ << method << " " << image.width << " " << image.height << " " << image.spp << " "
          << sampleBytes << " " << tw << " " << th << " " << in << " " << output(n) << " " << extra
          << "\n";
  }

  bool run() {
    const std::string listFile = dir_.file("jobs.txt");
    std::ofstream(listFile) << list_.str();
    return geometry_test::run(std::string(kPython) + " " + GEOMETRY_ORACLE + " --batch " +
                              listFile);
  }

  Samples result(size_t n) const {
    const Job& j = jobs_[n];
    Samples s;
    s.width = j.tw;
    s.height = j.th;
    s.depth = j.spp;
    std::ifstream raw(output(n), std::ios::binary);
    for (size_t i = 0; i < size_t(j.tw) * j.th * j.spp; ++i) {
      uint32_t v;
      if (j.bps == 16) {
        uint16_t w = 0;
        raw.read(reinterpret_cast<char*>(&w), 2);
        v = w;
      } else {
        v = uint8_t(raw.get());
      }
      s.v.push_back(j.bps < 8 ? v >> (8 - j.bps) : v);
    }
    return s;
  }

 private:
  struct Job {
    int spp, bps, tw, th;
  };
  std::string output(size_t n) const { return dir_.file("out" + std::to_string(n) + ".raw"); }

  TempDir dir_;
  std::ostringstream list_;
  std::vector<Job> jobs_;
};

}  // namespace geometry_test

}  // namespace lumbo
