// Bodies of the Image colour methods: masks, alpha from another image,
// lookup tables, colour dropout (image/ColorOps) and ICC profiles (image2).
// The method list of the class is in ImageBindings.cc.
#include "ImageColour.hh"

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>

#include "ScriptImage.hh"

#include "image/ColorOps.hh"
#include "image2/Colorspace2.hh"

namespace lumbo::bindings {

namespace ImageColour {

namespace {

// A script colour component 0..1 as a byte, truncated as the drawing
// colour is; out-of-range and not-a-number values are limited to 0..255.
uint8_t colourByte(double component) {
  const double scaled = component * 255;
  if (!(scaled > 0))
    return 0;
  return scaled >= 255 ? 255 : uint8_t(scaled);
}

// Entry i of the table (1 to 256, up to the first nil) is byte i - 1: the
// number truncated to an integer, modulo 256 (256 is 0, -1 is 255); 0 for
// what is not a number. Bytes after the last entry are 0.
LutTable readLutTable(const Table& table) {
  uint8_t bytes[256];
  size_t count = 0;
  double value = 0;
  while (count < 256 && table.entry(int(count) + 1, value)) {
    int64_t whole = 0;
    if (std::isfinite(value) && std::fabs(value) < 9.0e15)
      whole = int64_t(value);
    bytes[count++] = uint8_t(((whole % 256) + 256) % 256);
  }
  return makeLutTable(bytes, count);
}

LutTable identityLut() {
  LutTable table;
  for (int i = 0; i < 256; ++i)
    table[size_t(i)] = uint8_t(i);
  return table;
}

}  // namespace

ScriptImage* color2mask(ScriptImage& image, int rmin, int rmax, int gmin, int gmax, int bmin,
                        int bmax) {
  std::unique_ptr<ScriptImage> mask(new ScriptImage);
  if (!lumbo::color2mask(image, *mask, rmin, rmax, gmin, gmax, bmin, bmax))
    return nullptr;
  return mask.release();
}

void mask2rgba(ScriptImage& image) {
  lumbo::mask2rgba(image, colourByte(image.r), colourByte(image.g), colourByte(image.b));
}

void rgbaFromImage(ScriptImage& image, ScriptImage& alphaSource, bool invert) {
  lumbo::rgbaFromImage(image, alphaSource, invert);
}

// A table left out maps its channel unchanged; with only the red table every
// sample goes through it.
void lut(ScriptImage& image, Optional<Table> red, Optional<Table> green, Optional<Table> blue) {
  if (!red && !green && !blue)
    return;
  const LutTable r = red ? readLutTable(*red) : identityLut();
  if (!green && !blue) {
    lumbo::lut(image, r.data());
    return;
  }
  const LutTable g = green ? readLutTable(*green) : identityLut();
  const LutTable b = blue ? readLutTable(*blue) : identityLut();
  lumbo::lut(image, r.data(), g.data(), b.data());
}

void dropout(ScriptImage& image, double r, double g, double b, Optional<double> threshold) {
  if (!isPixelType(image.spp, image.bps) || !image.pixelData())
    return;
  // components beyond 0..1 (or not numbers) are limited to it
  const auto unit = [](double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; };
  Image::iterator colour = image.begin();
  colour.setRGB(unit(r), unit(g), unit(b));
  lumbo::dropout(image, colour, float(threshold.value_or(0.1)));
}

// True only when the profile was applied.
bool applyICC(ScriptImage& image, ScriptBinding::Bytes profile) {
  std::istringstream stream(std::string(profile.data, profile.size));
  return lumbo::applyICC(image, stream);
}

}  // namespace ImageColour

}  // namespace lumbo::bindings
