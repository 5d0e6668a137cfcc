// Fixtures of the barcode reader tests: scan lines drawn from module
// patterns, and codes made by zint and reworked by ImageMagick, read back
// with the codec registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bardecode/Decode.hh"
#include "codecs/Codecs.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::BarDecode::fixtures {

constexpr const char* kZint = "/usr/bin/zint";
constexpr const char* kZbarimg = "/usr/bin/zbarimg";

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A gray8 image of `rows` rows: `margin` white pixels, then the modules of
// `pattern` ('1' dark, '0' light, other characters ignored) each `module`
// pixels wide, then white to `width`.
inline Image drawModules(const std::string& pattern, int module, int margin, int rows = 8,
                         int width = 0) {
  std::vector<uint8_t> line;
  line.assign(size_t(margin), 255);
  for (char c : pattern)
    if (c == '0' || c == '1')
      line.insert(line.end(), size_t(module), c == '1' ? 0 : 255);
  const size_t w = std::max<size_t>(size_t(width), line.size() + size_t(margin));
  line.resize(w, 255);
  Image image;
  image.spp = 1;
  image.bps = 8;
  image.resize(int(w), rows);
  for (int y = 0; y < rows; ++y)
    std::copy(line.begin(), line.end(), image.pixelData() + size_t(y) * image.stride());
  return image;
}

// Bar/space element widths ("2122...", bar first) as a module pattern.
inline std::string modulesOf(const std::string& widths, bool startWithBar = true) {
  std::string out;
  bool bar = startWithBar;
  for (char w : widths) {
    out.append(size_t(w - '0'), bar ? '1' : '0');
    bar = !bar;
  }
  return out;
}

inline Image readImage(const std::string& path) {
  Image image;
  if (codecs::readFromFile(path, image) <= 0)
    ADD_FAILURE() << "cannot read " << path;
  return image;
}

// "type:code" of every result, in result order.
inline std::vector<std::string> readings(const std::vector<scanner_result_t>& r) {
  std::vector<std::string> out;
  for (const auto& code : r)
    out.push_back(std::string(type_name(code.type)) + ":" + code.code);
  return out;
}

inline std::vector<std::string> decode(const Image& image, unsigned directions = 15,
                                       const std::string& types = "any") {
  DecodeOptions options;
  options.directions = directions;
  EXPECT_TRUE(typeMaskFor(types, options.typeMask));
  return readings(decodeBarcodes(image, options));
}

}  // namespace lumbo::BarDecode::fixtures
