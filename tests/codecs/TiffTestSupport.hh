// Helpers of the TIFF tests: running the independent tools and comparing
// our decoded pixels with theirs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "image/Image.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

namespace tifftest {

using namespace testsupport;

// What a command wrote to standard output and error.
inline std::string combinedOutput(const std::string& command) {
  // The redirection is appended as text, so in a pipeline the shell applies it to the last stage
  // only.
  return capture(command + " 2>&1");
}

// The bytes of a file's first strip, where tiffinfo finds it.
inline ::testing::AssertionResult firstStrip(const std::string& file, std::string& strip) {
  const std::string report = combinedOutput("tiffinfo -s '" + file + "'");
  // Searches for the entry of strip 0, which the sscanf below parses from this position as offset,
  // then byte count. Both numbers must convert, otherwise the whole report goes into the failure
  // message.
  const size_t at = report.find("0: [");
  unsigned long offset = 0, count = 0;
  if (at == std::string::npos ||
      std::sscanf(report.c_str() + at, "0: [ %lu, %lu]", &offset, &count) != 2)
    return ::testing::AssertionFailure() << "tiffinfo names no strip: " << report;
  // substr shortens a count that reaches past the end of the file, which is why the size is
  // compared with count afterwards.
  strip = readFile(file).substr(offset, count);
  if (strip.size() != count)
    return ::testing::AssertionFailure() << "the strip runs past the end of " << file;
  return ::testing::AssertionSuccess();
}

// Pixel samples in row order: packed gray scaled to 0..255, 8- and 16-bit
// samples as they are.
struct Samples {
  int width = 0, height = 0, channels = 0;
  // Interleaved by channel: sample c of pixel (x, y) is at (y * width + x) * channels + c.
  std::vector<unsigned> values;
};

inline Samples samplesOf(Image& image) {
  Samples s;
  s.width = image.width;
  s.height = image.height;
  s.channels = image.spp;
  const uint8_t* p = image.pixelData();
  const unsigned stride = image.stride();
  const int bps = image.bps;
  for (int y = 0; y < image.height; ++y) {
    // Rows start stride bytes apart, so any padding at a row's end never enters the values.
    const uint8_t* row = p + size_t(y) * stride;
    for (int i = 0; i < image.width * image.spp; ++i) {
      unsigned v;
      if (bps < 8) {
        const int bit = i * bps;
        // Samples are packed from the high bit down, and bps must divide 8 so that none straddles
        // two bytes. With bps 2 and i 5, bit is 10, so byte 1 is shifted right by 4 and masked
        // with 3; a raw 2 then scales to 170.
        const unsigned raw = (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
        v = raw * 255 / ((1u << bps) - 1);
      } else if (bps == 8) {
        v = row[i];
      } else {
        uint16_t w;
        // Copies the two bytes in the machine's own byte order, without needing an aligned row.
        std::memcpy(&w, row + 2 * i, 2);
        v = w;
      }
      s.values.push_back(v);
    }
  }
  return s;
}

// Reads a binary PBM, PGM or PPM (8 or 16 bits) file.
inline Samples readPNM(const std::string& path) {
  Samples s;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  // Reads one header number, first skipping whitespace and any comment lines that start with '#'.
  auto number = [&] {
    int v = 0;
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
    in >> v;
    return v;
  };
  s.width = number();
  s.height = number();
  // P4 has no maxval field; asking for one would eat into the pixel data.
  const int maxval = magic == "P4" ? 1 : number();
  // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes that
  // happen to look like whitespace.
  in.get();
  if (magic == "P4") {
    s.channels = 1;
    // Bitmap rows are padded to whole bytes: a width of 10 takes 2 bytes.
    const int rowBytes = (s.width + 7) / 8;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < s.height; ++y) {
      in.read(reinterpret_cast<char*>(row.data()), rowBytes);
      // A set bit is black in PBM, so 1 becomes 0 and 0 becomes 255, the same scale samplesOf
      // gives 1-bit gray.
      for (int x = 0; x < s.width; ++x)
        s.values.push_back((row[size_t(x / 8)] >> (7 - x % 8)) & 1 ? 0 : 255);
    }
  } else {
    s.channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(s.width) * s.height * s.channels;
    for (size_t i = 0; i < n; ++i) {
      unsigned v = uint8_t(in.get());
      // Two-byte PNM samples store the high byte first.
      if (maxval > 255)
        v = (v << 8) | uint8_t(in.get());
      s.values.push_back(v);
    }
  }
  // A short file or bad header leaves the stream failed. Dropping the values while keeping the
  // geometry makes sameSamples report a sample count mismatch.
  if (!in)
    s.values.clear();
  return s;
}

// ImageMagick's decode of a file (page `page`) in the layout of `like`.
inline Samples oracleSamples(const std::string& file, const Image& like, int page = 0) {
  const std::string out = file + ".oracle";
  std::string format;
  const int bps = like.bps, spp = like.spp;
  if (spp == 1 && bps == 1)
    format = "pbm";
  else if (spp == 1)
    format = "pgm";
  else
    format = "ppm";
  // Depth 8 also serves gray below 8 bits, as samplesOf has scaled those samples to 0..255.
  std::string depth = bps == 16 ? " -depth 16" : " -depth 8";
  if (spp == 4) {
    // raw RGBA samples
    Samples s;
    const std::string cmd = "/usr/bin/convert '" + file + "[" + std::to_string(page) + "]'" +
                            depth + " rgba:'" + out + "'";
    if (runCommand(cmd) != 0)
      return s;
    const std::string data = readFile(out);
    // Raw output has no header, so the geometry is taken from `like`; a decode of another size
    // shows up as a different sample count.
    s.width = like.width;
    s.height = like.height;
    s.channels = 4;
    for (unsigned char c : data)
      s.values.push_back(c);
    return s;
  }
  const std::string cmd = "/usr/bin/convert '" + file + "[" + std::to_string(page) + "]'" + depth +
                          " " + format + ":'" + out + "'";
  // A failed run gives 0x0x0 samples, which sameSamples rejects against any real image.
  if (runCommand(cmd) != 0)
    return Samples();
  return readPNM(out);
}

// Geometry and count are checked before the values, so the loop can index both vectors and divide
// by channels and width.
inline ::testing::AssertionResult sameSamples(const Samples& a, const Samples& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels)
    return ::testing::AssertionFailure()
           << "geometry " << a.width << "x" << a.height << "x" << a.channels << " vs " << b.width
           << "x" << b.height << "x" << b.channels;
  if (a.values.size() != b.values.size())
    return ::testing::AssertionFailure()
           << "sample count " << a.values.size() << " vs " << b.values.size();
  for (size_t i = 0; i < a.values.size(); ++i)
    if (a.values[i] != b.values[i]) {
      // Turns the flat index back into a position: with width 4 and 3 channels, index 17 is pixel
      // 5, reported as x 1 y 1 channel 2.
      const size_t pixel = i / size_t(a.channels);
      return ::testing::AssertionFailure()
             << "first difference at x " << pixel % size_t(a.width) << " y "
             << pixel / size_t(a.width) << " channel " << i % size_t(a.channels) << ": "
             << a.values[i] << " vs " << b.values[i];
    }
  return ::testing::AssertionSuccess();
}

}  // namespace tifftest

}  // namespace lumbo::codecs
