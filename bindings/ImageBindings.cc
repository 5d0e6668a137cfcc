// The script class Image: construction, files, raw sample loads, properties
// and single pixels. The other methods live in ImageProcessing.cc,
// ImageAnalysis.cc, ImageColour.cc, ImageBarcodes.cc and ImageDrawing.cc;
// the class's one method list is here.
#include "ImageBindings.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>

#include "ImageAnalysis.hh"
#include "ImageBarcodes.hh"
#include "ImageColour.hh"
#include "ImageDrawing.hh"
#include "ImageProcessing.hh"
#include "ScriptBinding.hh"
#include "ScriptImage.hh"
#include "codecs/Codecs.hh"
#include "image/ByteOrder.hh"

namespace lumbo::bindings {

using ScriptBinding::Bytes;
using ScriptBinding::Optional;
using ScriptBinding::Pushed;

namespace {

// Gives the image a zeroed buffer of width x height pixels of one of the
// eight pixel types, for the raw loads. The image keeps its old geometry and
// pixels when the layout or size is refused (a warning, false) or memory
// runs out (std::bad_alloc). The pixels no longer come from an attached
// codec, so it is dropped.
bool allocateRawPixels(Image& image, int width, int height, int spp, int bps, const char* who) {
  if (!isPixelType(spp, bps)) {
    std::cerr << "warning: " << who << ": unsupported pixel layout: " << spp << " samples of "
              << bps << " bits" << std::endl;
    return false;
  }
  if (!pixelBufferFits(width, height, spp, bps)) {
    std::cerr << "warning: " << who << ": unsupported size: " << width << "x" << height
              << std::endl;
    return false;
  }
  const uint16_t oldSpp = image.spp, oldBps = image.bps;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  try {
    image.resize(width, height, 0);
  } catch (...) {
    image.spp = oldSpp;
    image.bps = oldBps;
    throw;
  }
  image.attachCodec(nullptr);
  if (uint8_t* pixels = image.pixelData())
    std::memset(pixels, 0, size_t(image.stride()) * height);
  image.markModified();
  return true;
}

// --- construction ----------------------------------------------------------

ScriptImage* newImage() {
  return new ScriptImage;
}

ScriptImage* newFromImage(ScriptImage& source) {
  return new ScriptImage(static_cast<const Image&>(source));
}

// --- files and encoded data -------------------------------------------------

bool setImage(ScriptImage& image, ScriptBinding::CString file, Optional<std::string> decompress) {
  return codecs::readFromFile(file, image, decompress.value_or(""), 0) > 0;
}

bool setImageMem(ScriptImage& image, Bytes data, Optional<std::string> codec,
                 Optional<std::string> decompress, Optional<ScriptBinding::Whole> index) {
  std::istringstream stream(std::string(data.data, data.size));
  return codecs::readFromStream(stream, image, codec.value_or(""), decompress.value_or(""),
                                index.value_or(ScriptBinding::Whole{0})) > 0;
}

Optional<std::string> writeImageMem(ScriptImage& image, std::string codec, int quality,
                                    std::string compress) {
  std::ostringstream stream;
  if (!codecs::writeToStream(stream, image, codec, "", quality, compress) || !stream)
    return std::nullopt;
  return stream.str();
}

// --- raw sample loads ---------------------------------------------------------

void setImageData(ScriptImage& image, int width, int height, int spp, int bps, Bytes samples,
                  Optional<bool> swap) {
  const int64_t depth = int64_t(spp) * bps;
  // Refused before anything is allocated or the image changed.
  if (swap.value_or(false) && depth != 16 && depth != 32) {
    std::cerr << "setImageData: unsupported depth: " << depth << std::endl;
    return;
  }
  if (!allocateRawPixels(image, width, height, spp, bps, "setImageData"))
    return;
  uint8_t* pixels = image.pixelData();
  if (!pixels)
    return;
  const size_t n = std::min<uint64_t>(samples.size, uint64_t(image.stride()) * height);
  if (!swap.value_or(false)) {
    std::memcpy(pixels, samples.data, n);
  } else if (depth == 16) {
    for (size_t i = 0; i + 2 <= n; i += 2) {
      pixels[i] = uint8_t(samples.data[i + 1]);
      pixels[i + 1] = uint8_t(samples.data[i]);
    }
  } else {
    for (size_t i = 0; i + 4 <= n; i += 4)
      for (int k = 0; k < 4; ++k)
        pixels[i + k] = uint8_t(samples.data[i + 3 - k]);
  }
}

// One channel of a packed pixel: the masked field scaled to 0..255; a mask of
// 0 selects nothing and gives 0.
inline uint8_t packedComponent(uint32_t value, int shift, uint32_t mask) {
  if (mask == 0)
    return 0;
  const uint64_t field = (value >> (unsigned(shift) % 32)) & mask;
  return uint8_t(field * 255 / mask);
}

void setImageDataSpec(ScriptImage& image, int width, int height, int bitsPerPixel, bool hostOrder,
                      Bytes pixels, Optional<int> redShift, Optional<int> redMask,
                      Optional<int> greenShift, Optional<int> greenMask, Optional<int> blueShift,
                      Optional<int> blueMask, Optional<int> alphaShift, Optional<int> alphaMask) {
  const int shifts[4] = {redShift.value_or(0), greenShift.value_or(0), blueShift.value_or(0),
                         alphaShift.value_or(0)};
  const uint32_t masks[4] = {uint32_t(redMask.value_or(0)), uint32_t(greenMask.value_or(0)),
                             uint32_t(blueMask.value_or(0)), uint32_t(alphaMask.value_or(0))};
  const int channels = masks[3] ? 4 : 3;
  const unsigned unit = bitsPerPixel == 8                            ? 1
                        : (bitsPerPixel == 15 || bitsPerPixel == 16) ? 2
                        : bitsPerPixel == 32                         ? 4
                                                                     : 0;
  // Refused before anything is allocated or the image changed.
  if (unit == 0) {
    std::cerr << "doBLIT: unsupported depth: " << bitsPerPixel << std::endl;
    return;
  }
  if (!allocateRawPixels(image, width, height, channels, 8, "setImageDataSpec"))
    return;
  uint8_t* out = image.pixelData();
  if (!out)
    return;
  const uint64_t wanted = uint64_t(width) * uint64_t(height) * unit;
  const size_t used = size_t(std::min<uint64_t>(pixels.size, wanted));
  const uint8_t* in = reinterpret_cast<const uint8_t*>(pixels.data);
  for (size_t at = 0; at + unit <= used; at += unit) {
    uint32_t value = 0;
    switch (unit) {
      case 1:
        value = in[at];
        break;
      case 2: {
        const uint16_t v = load16(in + at);
        value = hostOrder ? v : byteSwapped(v);
        break;
      }
      default: {
        uint32_t v;
        std::memcpy(&v, in + at, 4);
        value = hostOrder ? v : byteSwapped(v);
        break;
      }
    }
    for (int c = 0; c < channels; ++c)
      *out++ = packedComponent(value, shifts[c], masks[c]);
  }
}

// --- geometry and properties ----------------------------------------------------

bool resizeImage(ScriptImage& image, int width, int height) {
  return image.resize(width, height, 0);
}

Optional<std::string> codecID(ScriptImage& image) {
  if (ImageCodec* codec = image.attachedCodec())
    return codec->codecID();
  return std::nullopt;
}

int getWidth(ScriptImage& image) {
  return image.width;
}
int getHeight(ScriptImage& image) {
  return image.height;
}
int getSPP(ScriptImage& image) {
  return image.spp;
}
int getBPS(ScriptImage& image) {
  return image.bps;
}
std::pair<int, int> imageSize(ScriptImage& image) {
  return {image.width, image.height};
}
std::pair<int, int> resolution(ScriptImage& image) {
  return {image.xres, image.yres};
}

void setResolution(ScriptImage& image, int x, Optional<int> y) {
  image.setResolution(x, y.value_or(x));
}

// --- single pixels ----------------------------------------------------------------

// The pixel iterator at (x, y), or false when the position is outside the
// image or there are no pixels. Decodes pending pixel data first.
bool pixelAt(ScriptImage& image, int x, int y, Image::iterator& at) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height)
    return false;
  if (!isPixelType(image.spp, image.bps)) {
    reportUnhandledPixelType("image/ImageIterator.hh", 710);
    return false;
  }
  if (!image.pixelData())
    return false;
  at = image.begin().at(x, y);
  return true;
}

Pushed pixel(lua_State* L, ScriptImage& image, int x, int y) {
  Image::iterator at;
  if (!pixelAt(image, x, y, at))
    return {0};
  *at;
  const double full = image.bps == 16 ? 65535.0 : 255.0;
  if (image.spp == 1) {
    lua_pushnumber(L, at.L / full);
    return {1};
  }
  lua_pushnumber(L, at.R / full);
  lua_pushnumber(L, at.G / full);
  lua_pushnumber(L, at.B / full);
  if (image.spp < 4)
    return {3};
  lua_pushnumber(L, at.A / 255.0);
  return {4};
}

void setPixel(ScriptImage& image, int x, int y, Optional<double> r, Optional<double> g,
              Optional<double> b, Optional<double> a) {
  Image::iterator at;
  if (!pixelAt(image, x, y, at))
    return;
  at.setRGB(r.value_or(0), g.value_or(0), b.value_or(0));
  if (at.type == Image::RGBA8)
    at.A = int32_t(std::clamp(a.value_or(0), 0.0, 1.0) * 255);
  at.set(at);
  // A later write must not fall back to the codec's kept data.
  image.markModified();
}

using ScriptBinding::bound;
using ScriptBinding::Method;

const Method imageClassFunctions[] = {
    {"new", bound<newImage>},
    {"newFromImage", bound<newFromImage>},
};

// The methods in registration order.
const Method imageMethods[] = {
    {"delete", ScriptBinding::deleteObject<ScriptImage>},
    {"__gc", ScriptBinding::deleteObject<ScriptImage>},
    {"setImage", bound<setImage>},
    {"setImageMem", bound<setImageMem>},
    {"setImageData", bound<setImageData>},
    {"setImageDataSpec", bound<setImageDataSpec>},
    {"writeImageMem", bound<writeImageMem>},
    {"resize", bound<resizeImage>},
    {"codecID", bound<codecID>},
    {"getWidth", bound<getWidth>},
    {"getHeight", bound<getHeight>},
    {"getSPP", bound<getSPP>},
    {"getBPS", bound<getBPS>},
    {"size", bound<imageSize>},
    {"resolution", bound<resolution>},
    {"setResolution", bound<setResolution>},
    {"fillPath", bound<ImageDrawing::fillPath>},
    {"strokePath", bound<ImageDrawing::strokePath>},
    {"scale", bound<ImageProcessing::scale>},
    {"colorspace", bound<ImageProcessing::colorspace>},
    {"colorspaceRGB8ToGray8", bound<ImageProcessing::colorspaceRGB8ToGray8>},
    {"colorspaceGray8ToGray1", bound<ImageProcessing::colorspaceGray8ToGray1>},
    {"color2mask", bound<ImageColour::color2mask>},
    {"mask2rgba", bound<ImageColour::mask2rgba>},
    {"rgbaFromImage", bound<ImageColour::rgbaFromImage>},
    {"colorspaceGray8DenoiseNeighbours", bound<ImageProcessing::colorspaceGray8DenoiseNeighbours>},
    {"floyedSteinberg", bound<ImageProcessing::floydSteinberg>},
    {"autoInvert", bound<ImageAnalysis::autoInvert>},
    {"autoRotate", bound<ImageAnalysis::autoRotate>},
    {"normalize", bound<ImageProcessing::normalize>},
    {"autoColor", bound<ImageAnalysis::autoColor>},
    {"autoWhite", bound<ImageAnalysis::autoWhite>},
    {"brightnessContrastGamma", bound<ImageProcessing::brightnessContrastGamma>},
    {"lut", bound<ImageColour::lut>},
    {"histogram", bound<ImageProcessing::histogram>},
    {"dropout", bound<ImageColour::dropout>},
    {"median", bound<ImageAnalysis::median>},
    {"smooth", bound<ImageAnalysis::smooth>},
    {"borderFill", bound<ImageAnalysis::borderFill>},
    {"bardecode", bound<ImageBarcodes::bardecode>},
    {"applyICC", bound<ImageColour::applyICC>},
    {"optimize2bw", bound<ImageProcessing::optimize2bw>},
    {"optimize2bw2", bound<ImageAnalysis::optimize2bw2>},
    {"bilevel", bound<ImageAnalysis::bilevel>},
    {"rotate", bound<ImageProcessing::rotate>},
    {"crop", bound<ImageProcessing::crop>},
    {"append", bound<ImageProcessing::append>},
    {"invert", bound<ImageProcessing::invert>},
    {"cmyk2rgb", bound<ImageProcessing::cmyk2rgb>},
    {"dePalette", bound<ImageProcessing::dePalette>},
    {"deskew", bound<ImageAnalysis::deskew>},
    {"deskewParameters", bound<ImageAnalysis::deskewParameters>},
    {"deskewApply", bound<ImageAnalysis::deskewApply>},
    {"deskewFlatbed", bound<ImageAnalysis::deskewFlatbed>},
    {"detectEmptyPage", bound<ImageProcessing::detectEmptyPage>},
    {"copy", bound<ImageAnalysis::copy>},
    {"pixel", bound<pixel>},
    {"setPixel", bound<setPixel>},
    {"color", bound<ImageDrawing::color>},
    {"fillPathImage", bound<ImageDrawing::fillPathImage>},
    {"setLineStyle", bound<ImageDrawing::setLineStyle>},
    {"setLineDash", bound<ImageDrawing::setLineDash>},
    {"setTransform", bound<ImageDrawing::setTransform>},
    {"setCompOp", bound<ImageDrawing::setCompOp>},
};

}  // namespace

void registerImageClass(lua_State* L) {
  LuaWrapper::registerScriptClass<ScriptImage>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<ScriptImage>(L, imageClassFunctions);
  ScriptBinding::registerMethods<ScriptImage>(L, imageMethods);
}

}  // namespace lumbo::bindings
