// Each method hands the object's image to one operation of the image library
// with the defaults scripts expect.
#include "ImageProcessing.hh"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "ScriptImage.hh"
#include "image/Binarise.hh"
#include "image/Colorspace.hh"
#include "image/Crop.hh"
#include "image/Dither.hh"
#include "image/Histogram.hh"
#include "image/PointOps.hh"
#include "image/Rotate.hh"
#include "image/Scale.hh"

namespace lumbo::bindings {

namespace ImageProcessing {

// Adapts script calls to the image library: absent arguments get their defaults here, some values
// are limited or converted, and the library then works on the image it is handed. Most bodies
// return nothing to the script. histogram pushes its results on the Lua stack itself, while
// detectEmptyPage returns a pair.
void scale(ScriptImage& image, double sx, Optional<double> sy) {
  lumbo::scale(image, sx, sy.value_or(sx), false);
}

void colorspace(ScriptImage& image, std::string name) {
  colorspaceByName(image, name, 127);
}

void colorspaceRGB8ToGray8(ScriptImage& image, Optional<int> wr, Optional<int> wg,
                           Optional<int> wb) {
  // Each weight falls back on its own, with no rescaling here: a script that passes only 50 for wr
  // gets 50, 59 and 11.
  lumbo::colorspaceRGB8ToGray8(image, image.spp, wr.value_or(28), wg.value_or(59), wb.value_or(11));
}

void colorspaceGray8ToGray1(ScriptImage& image) {
  lumbo::colorspaceGray8ToGray1(image, 127);
}

void colorspaceGray8DenoiseNeighbours(ScriptImage& image) {
  lumbo::colorspaceGray8DenoiseNeighbours(image, false);
}

void floydSteinberg(ScriptImage& image, Optional<ScriptBinding::Whole> shades) {
  lumbo::floydSteinberg(image, shades ? int(*shades) : 2);
}

void normalize(ScriptImage& image) {
  lumbo::normalize(image, 0, 0);
}

void brightnessContrastGamma(ScriptImage& image, double brightness, double contrast, double gamma) {
  lumbo::brightnessContrastGamma(image, brightness, contrast, gamma);
}

// One table per sample, keys 0 .. bins - 1.
ScriptBinding::Pushed histogram(lua_State* L, ScriptImage& image, ScriptBinding::Whole bins) {
  // A count of zero or less gives the script no results at all, not an empty table.
  if (bins <= 0)
    return {0};
  if (bins > kMaxHistogramBins) {
    std::cerr << "warning: histogram: at most " << kMaxHistogramBins << " bins" << std::endl;
    return {0};
  }
  const std::vector<std::vector<uint32_t>> counts = lumbo::histogram(image, bins);
  // Each sample's table stays on the Lua stack until the return, and pushing does not grow that
  // stack by itself.
  luaL_checkstack(L, int(counts.size()), "histogram");
  for (const std::vector<uint32_t>& sample : counts) {
    // Key 0 has no place in the array part of a Lua table, so one hash slot is reserved for it.
    lua_createtable(L, int(sample.size()), 1);
    for (size_t bin = 0; bin < sample.size(); ++bin) {
      lua_pushinteger(L, lua_Integer(sample[bin]));
      // The count just pushed is at -1 and the table at -2; lua_rawseti pops the count, which
      // leaves the table on top for the next bin.
      lua_rawseti(L, -2, int(bin));
    }
  }
  // The tables are separate results in sample order, so three samples give the script three return
  // values.
  return {int(counts.size())};
}

void optimize2bw(ScriptImage& image) {
  lumbo::optimize2bw(image, 0, 0, 0, 0, 3, 2.1);
}

// Uncovered corners are white at the full scale of every pixel type (and
// opaque for RGBA).
void rotate(ScriptImage& image, double angle) {
  if (!isPixelType(image.spp, image.bps))
    return;
  Image::iterator background;
  background.type = image.colorType();
  background.setRGB(1, 1, 1);
  background.A = 255;
  lumbo::rotate(image, angle, background);
}

void crop(ScriptImage& image, int x, int y, int width, int height) {
  // Negative sizes become 0 before the cast; -1 would otherwise wrap round to 4294967295 where
  // unsigned has 32 bits.
  lumbo::crop(image, x, y, unsigned(std::max(width, 0)), unsigned(std::max(height, 0)));
}

void append(ScriptImage& image, ScriptImage& other) {
  lumbo::append(image, other);
}

void invert(ScriptImage& image) {
  // The qualifier is needed: a plain invert(image) would choose this very function and recurse
  // without end.
  lumbo::invert(image);
}

void cmyk2rgb(ScriptImage& image) {
  colorspaceCMYK8ToRGB8(image);
}

void dePalette(ScriptImage& image, ScriptBinding::Whole count, std::string palette,
               Optional<ScriptBinding::Whole> bytesPerEntry) {
  const int entryBytes = bytesPerEntry ? int(*bytesPerEntry) : 3;
  if (!dePaletteFromBytes(image, count, palette, entryBytes))
    std::cerr << "warning: dePalette: refused " << count << " entries of " << entryBytes
              << " bytes from a palette of " << palette.size() << " bytes" << std::endl;
}

Optional<std::pair<bool, int>> detectEmptyPage(ScriptImage& image, double percent, int marginX,
                                               Optional<int> marginY) {
  int blackCount = 0;
  const bool empty =
      lumbo::detectEmptyPage(image, marginX, marginY.value_or(marginX), &blackCount, percent);
  // The result always holds a pair, whether or not the page counts as empty, so the script gets
  // the black count in both cases.
  return std::make_pair(empty, blackCount);
}

}  // namespace ImageProcessing

}  // namespace lumbo::bindings
