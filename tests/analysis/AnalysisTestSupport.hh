// Shared by the analysis tests: PNM files for the outside tools, a scratch
// directory for the test binary, and pages rendered from text by
// ImageMagick. The general helpers come from tests/support.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/Image.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::analysis {

namespace analysis_test {

using namespace testsupport;

// Raw samples of the image's rows (natural length) written to a file, for
// ImageMagick's gray:/rgb: readers and numpy.
inline void writeRaw(const Image& image, const std::string& path) {
  const std::vector<uint8_t> bytes = rows(image);
  writeFile(path, bytes.data(), bytes.size());
}

// One scratch directory for the whole test binary, removed at exit.
inline std::string scratchFile(const std::string& name) {
  static const TempDir dir;
  return dir.file(name);
}

// Gray8, gray16, rgb8 or rgb16 as binary PGM/PPM (16-bit samples big-endian).
inline void writePNM(const Image& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const bool colour = image.spp == 3;
  out << (colour ? "P6" : "P5") << "\n"
      << image.width << " " << image.height << "\n"
      << (image.bps == 16 ? 65535 : 255) << "\n";
  const uint8_t* data = image.pixelData();
  const size_t rowSamples = size_t(image.width) * image.spp;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = data + size_t(y) * image.stride();
    if (image.bps == 16) {
      for (size_t i = 0; i < rowSamples; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        const char be[2] = {char(v >> 8), char(v & 0xff)};
        out.write(be, 2);
      }
    } else {
      out.write(reinterpret_cast<const char*>(row), std::streamsize(rowSamples));
    }
  }
}

inline bool readPNM(const std::string& path, Image& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || (magic != "P5" && magic != "P6"))
    return false;
  in.get();
  image.width = 0;
  image.height = 0;
  image.spp = magic == "P6" ? 3 : 1;
  image.bps = maxval > 255 ? 16 : 8;
  image.xres = image.yres = 300;
  image.resize(w, h, 0);
  const size_t rowSamples = size_t(w) * image.spp;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.pixelData() + size_t(y) * image.stride();
    if (image.bps == 16) {
      for (size_t i = 0; i < rowSamples; ++i) {
        unsigned char be[2];
        in.read(reinterpret_cast<char*>(be), 2);
        const uint16_t v = uint16_t(be[0] << 8 | be[1]);
        std::memcpy(row + 2 * i, &v, 2);
      }
    } else {
      in.read(reinterpret_cast<char*>(row), std::streamsize(rowSamples));
    }
  }
  return bool(in);
}

// Every sample of both images equal (only the first width pixels of a row).
inline ::testing::AssertionResult samePixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.spp != b.spp || a.bps != b.bps)
    return ::testing::AssertionFailure()
           << "geometry " << a.width << "x" << a.height << " " << a.spp << "x" << a.bps << " vs "
           << b.width << "x" << b.height << " " << b.spp << "x" << b.bps;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < a.spp; ++c)
        if (sampleAt(a, x, y, c) != sampleAt(b, x, y, c))
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") sample " << c << ": " << sampleAt(a, x, y, c)
                 << " vs " << sampleAt(b, x, y, c);
  return ::testing::AssertionSuccess();
}

// A text page (kPageWidth x kPageHeight at 300 dpi, dark text on near-white)
// turned clockwise by `degrees` onto a dark scanner background, with
// kMargin pixels of background on every side of its bounding box. RGB8.
constexpr int kPageWidth = 700;
constexpr int kPageHeight = 990;
constexpr int kMargin = 60;

inline std::string renderPage(double degrees, const std::string& name) {
  const std::string path = scratchFile(name + ".ppm");
  std::ostringstream text;
  const char* words[] = {"scanner", "page",    "deskew", "straight", "lines", "of",
                         "text",    "measure", "angle",  "border",   "sheet", "feed"};
  for (int line = 0; line < 34; ++line) {
    for (int w = 0; w < 7; ++w)
      text << words[(line * 7 + w * 5) % 12] << (w < 6 ? " " : "");
    text << "\\n";
  }
  std::ostringstream cmd;
  cmd << kConvert << " -size " << kPageWidth << "x" << kPageHeight
      << " xc:'#fbfaf4' -font DejaVu-Sans -pointsize 6 -density 300 -fill '#101830'"
      << " -annotate +50+60 '" << text.str() << "'"
      << " -background '#303438' -rotate " << degrees << " -bordercolor '#303438' -border "
      << kMargin << " -depth 8 ppm:" << path;
  int status = 0;
  capture(cmd.str() + " 2>&1", &status);
  return status == 0 ? path : "";
}

}  // namespace analysis_test

}  // namespace lumbo::analysis
