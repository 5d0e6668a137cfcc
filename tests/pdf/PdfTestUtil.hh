// Helpers of the PDF and PostScript writer tests: a scratch directory, the
// independent tools (qpdf, poppler, Ghostscript, ImageMagick, Python) as
// oracles, synthetic images of every colour type, and PNM decoding of what
// the renderers give back.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/Image.hh"

namespace lumbo::pdf {

namespace pdftest {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/lumbo-pdf-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a command (standard error too when asked).
inline std::string capture(const std::string& command, bool withErrors = false) {
  std::string result;
  FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe)
    return result;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.append(buffer, n);
  pclose(pipe);
  return result;
}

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

// qpdf --check: exit status 0 and no warnings.
inline ::testing::AssertionResult qpdfClean(const std::string& file) {
  const std::string out = capture("/usr/bin/qpdf --check '" + file + "'", true);
  const int status = run("/usr/bin/qpdf --check '" + file + "' >/dev/null 2>&1");
  if (status == 0 && out.find("WARNING") == std::string::npos &&
      out.find("No syntax or stream encoding errors") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << file << " (" << status << "):\n"
                                       << out;
}

// The dictionary of an object as qpdf shows it.
inline std::string qpdfObject(const std::string& file, int number) {
  return capture("/usr/bin/qpdf --show-object=" + std::to_string(number) + " '" + file + "'");
}

// The value of one line of pdfinfo's report ("Pages", "Page size"), with
// the blanks after the colon removed; the rest of a multi-line value stays.
inline std::string pdfinfoField(const std::string& file, const std::string& key) {
  const std::string report = capture("/usr/bin/pdfinfo '" + file + "'");
  const size_t at = report.find("\n" + key + ":");
  const size_t start =
      at == std::string::npos ? (report.rfind(key + ":", 0) == 0 ? 0 : at) : at + 1;
  if (start == std::string::npos)
    return std::string();
  size_t value = start + key.size() + 1;
  while (value < report.size() && report[value] == ' ')
    ++value;
  return report.substr(value, report.find('\n', value) - value);
}

// The decimal number after the first occurrence of `key` (blanks and line
// ends between them skipped); -1 when there is none.
inline long long numberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos)
    return -1;
  at += key.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    ++at;
  size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
    ++end;
  return end == at ? -1 : std::stoll(text.substr(at, end - at));
}

// A decoded PNM (P4, P5 or P6, maxval 255): one value per sample, bits of
// P4 as 0 (black) or 255.
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

inline Raster decodePNM(const std::string& data) {
  Raster r;
  std::istringstream in(data);
  std::string magic;
  in >> magic;
  auto number = [&in]() {
    int c;
    while ((c = in.peek()) == '#' || std::isspace(c)) {
      if (c == '#')
        in.ignore(1 << 20, '\n');
      else
        in.get();
    }
    int v = 0;
    in >> v;
    return v;
  };
  r.width = number();
  r.height = number();
  const int maxval = magic == "P4" ? 1 : number();
  in.get();
  if (maxval != 1 && maxval != 255)
    return Raster();
  r.channels = magic == "P6" ? 3 : 1;
  const size_t count = size_t(r.width) * r.height * r.channels;
  if (magic == "P4") {
    const size_t rowBytes = (size_t(r.width) + 7) / 8;
    std::string bits(rowBytes * r.height, '\0');
    in.read(&bits[0], std::streamsize(bits.size()));
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        r.samples.push_back((uint8_t(bits[y * rowBytes + x / 8]) >> (7 - x % 8)) & 1 ? 0 : 255);
  } else {
    r.samples.resize(count);
    in.read(reinterpret_cast<char*>(r.samples.data()), std::streamsize(count));
    if (size_t(in.gcount()) != count)
      return Raster();
  }
  return r;
}

// An image of the colour type with a smooth gradient plus structure, so
// that lossless filters must reproduce every sample and DCT stays close.
inline void makeImage(Image& image, int spp, int bps, int width, int height, bool smooth = false) {
  image.adoptPixelData(nullptr);
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.resize(width, height);
  uint8_t* data = image.pixelData();
  const unsigned stride = image.stride();
  // 16-bit samples get the 8-bit pattern as their high byte and noise as
  // their low byte, so a wrong byte order shows.
  const unsigned maxval = bps == 16 ? 255 : (1u << bps) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int s = 0; s < spp; ++s) {
        unsigned v;
        if (smooth)
          v = unsigned((double(x) / width * 0.6 + double(y) / height * 0.3 + s * 0.05) * maxval);
        else
          v = unsigned((x * 7 + y * 13 + s * 5 + ((x ^ y) & 3) * 29) % (maxval + 1));
        if (spp == 4 && s == 3)
          v = (x * 255 / (width > 1 ? width - 1 : 1)) & 0xFF;  // alpha ramp
        const size_t index = size_t(x) * spp + s;
        uint8_t* row = data + size_t(y) * stride;
        if (bps == 16) {
          const uint16_t w = uint16_t((v << 8) | ((x * 31 + y * 17) & 0xFF));
          std::memcpy(row + 2 * index, &w, 2);
        } else if (bps == 8) {
          row[index] = uint8_t(v);
        } else {
          const int perByte = 8 / bps;
          const int shift = 8 - bps * (int(index % perByte) + 1);
          row[index / perByte] =
              uint8_t((row[index / perByte] & ~(maxval << shift)) | (v << shift));
        }
      }
    }
  }
  image.markModified();
}

// What a renderer should show for the image, as 8-bit samples (gray: one
// channel, colour: three): packed gray scaled, 16 bits by the high byte,
// RGBA composited onto white.
inline std::vector<uint8_t> expectedSamples(Image& image) {
  std::vector<uint8_t> out;
  const uint8_t* data = image.pixelData();
  const int bps = image.bps, spp = image.spp;
  const unsigned maxval = (1u << (bps == 16 ? 8 : bps)) - 1;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = data + size_t(y) * image.stride();
    for (int x = 0; x < image.width; ++x) {
      unsigned v[4] = {0, 0, 0, 0};
      for (int s = 0; s < spp; ++s) {
        const size_t index = size_t(x) * spp + s;
        if (bps == 16) {
          uint16_t w;
          std::memcpy(&w, row + 2 * index, 2);
          v[s] = w >> 8;
        } else if (bps == 8) {
          v[s] = row[index];
        } else {
          const int perByte = 8 / bps;
          const int shift = 8 - bps * (int(index % perByte) + 1);
          v[s] = ((row[index / perByte] >> shift) & maxval) * 255 / maxval;
        }
      }
      if (spp == 4)
        for (int c = 0; c < 3; ++c)
          v[c] = (v[c] * v[3] + 255 * (255 - v[3]) + 127) / 255;
      for (int c = 0; c < (spp == 1 ? 1 : 3); ++c)
        out.push_back(uint8_t(v[c]));
    }
  }
  return out;
}

// A page rendered by pdftoppm at the given resolution, one sample per image
// pixel. Poppler resamples images bilinearly (blending neighbours) below a
// fourfold enlargement, so the page is rendered at four times the
// resolution and the centre of every 4 x 4 block is taken.
inline Raster renderPage(const std::string& file, int dpiX, int dpiY, bool gray, int page = 1) {
  const Raster big = decodePNM(capture("/usr/bin/pdftoppm -rx " + std::to_string(4 * dpiX) +
                                       " -ry " + std::to_string(4 * dpiY) + (gray ? " -gray" : "") +
                                       " -f " + std::to_string(page) + " -l " +
                                       std::to_string(page) + " -singlefile '" + file + "'"));
  Raster r;
  r.width = big.width / 4;
  r.height = big.height / 4;
  r.channels = big.channels;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      for (int c = 0; c < r.channels; ++c)
        r.samples.push_back(
            big.samples[(size_t(4 * y + 2) * big.width + 4 * x + 2) * big.channels + c]);
  return r;
}

// Peak signal-to-noise ratio in dB; infinity for identical samples, 0 when
// the sizes differ.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty())
    return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  if (sum == 0)
    return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// Index of the first differing sample, or -1.
inline long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size())
    return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return long(i);
  return -1;
}

}  // namespace pdftest

}  // namespace lumbo::pdf
