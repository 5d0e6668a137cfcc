// Sample access of the codec tests: the library's decode and ImageMagick's,
// both as plain samples. Files, scratch directories and the tools themselves
// come from tests/support.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/Codecs.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::codecs {

namespace codectest {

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

// The image's pixels as 8-bit RGB samples (alpha dropped), through the
// library's colour conversion: images of any colour type compare as colours.
inline std::vector<uint16_t> rgb8Samples(const Image& image) {
  Image copy(image);
  if (!colorspaceByName(copy, "rgb8"))
    return {};
  return samples(copy);
}

// ImageMagick's decode as samples: map "gray", "rgb" or "rgba", depth 8 or 16.
inline std::vector<uint16_t> magickSamples(const std::string& file, const std::string& map,
                                           int depth) {
  std::string bytes =
      testsupport::capture(std::string(testsupport::kConvert) + " '" + file + "' -depth " +
                           std::to_string(depth) + " -endian MSB " + map + ":- 2>/dev/null");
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

// The alpha samples of an image of four samples per pixel.
inline std::vector<uint16_t> alphaSamples(Image& image) {
  std::vector<uint16_t> all = samples(image), alpha;
  for (size_t i = 3; i < all.size(); i += 4)
    alpha.push_back(all[i]);
  return alpha;
}

// A command with "$D" standing for the scratch directory (quoted here).
inline std::string inDirectory(std::string command, const std::string& dir) {
  for (std::string::size_type at; (at = command.find("$D")) != std::string::npos;)
    command.replace(at, 2, "'" + dir + "'");
  return command;
}

// A command that makes the fixtures of the format tests in the directory
// $D: src.ppm, red across, green down and a blue pattern, 37 x 11 pixels so
// that rows of packed samples end inside a byte (`colourOptions` go to its
// convert command); p8.ppm, p16.ppm and p200.ppm, its 8-, 16- and 200-colour
// versions; gray.pgm; bits.pbm, black and white; rgba.png, with alpha.
inline std::string makeFixtureSources(const std::string& colourOptions = "") {
  return "cd $D && /usr/bin/convert -size 37x11 xc:black -channel R -fx 'i/w' -channel G"
         " -fx 'j/h' -channel B -fx '((i*7+j*3)%17)/16' +channel " +
         colourOptions +
         " -depth 8 src.ppm"
         " && for n in 8 16 200; do /usr/bin/convert src.ppm -dither None -colors $n p$n.ppm;"
         " done"
         " && /usr/bin/convert src.ppm -colorspace gray -depth 8 gray.pgm"
         " && pbmmake -gray 37 11 > bits.pbm"
         " && /usr/bin/convert src.ppm -alpha set -channel A -fx '(i%5)/4' +channel rgba.png";
}

// Runs `make`, a command that writes a file to standard output, into `file`
// and reads that by probing; fails unless the codec `codecID` read it.
inline ::testing::AssertionResult readMadeFile(const std::string& make, const std::string& file,
                                               const std::string& codecID, Image& image) {
  if (testsupport::runCommand(make + " > '" + file + "' 2>/dev/null") != 0)
    return ::testing::AssertionFailure() << "cannot make the file: " << make;
  if (readFromFile(file, image) != 1)
    return ::testing::AssertionFailure() << "not read: " << make;
  if (image.sourceCodecName() != codecID)
    return ::testing::AssertionFailure() << "read by " << image.sourceCodecName();
  return ::testing::AssertionSuccess();
}

// RGB samples of what a netpbm converter (`tool`, options included) makes
// of `file`, read through the PNM codec; empty when the tool fails.
inline std::vector<uint16_t> netpbmSamples(const std::string& tool, const std::string& file,
                                           const std::string& dir) {
  const std::string pnm = dir + "/netpbm-oracle.pnm";
  if (testsupport::runCommand(tool + " '" + file + "' > '" + pnm + "' 2>/dev/null") != 0)
    return {};
  Image decoded;
  if (readFromFile("pnm:" + pnm, decoded) != 1)
    return {};
  return rgb8Samples(decoded);
}

// Reads in-memory file bytes through the named codec, as a file would be.
inline int readBytes(const std::string& codec, const std::string& bytes, Image& image) {
  std::istringstream stream(bytes);
  return readFromStream(stream, image, codec);
}

}  // namespace codectest

}  // namespace lumbo::codecs
