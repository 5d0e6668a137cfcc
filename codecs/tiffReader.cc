#include "codecs/Embedding.hh"
#include "codecs/tiff.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/Fax.hh"
#include "codecs/dcraw.hh"
#include "codecs/LZW.hh"
#include "codecs/PackBits.hh"
#include "codecs/RowPredictors.hh"
#include "codecs/tiffDirectory.hh"
#include "image/ByteOrder.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"
#include "image/PointOps.hh"
#include "image2/Colorspace2.hh"

namespace lumbo::codecs {

using namespace tiff;

namespace {

bool isCCITT(unsigned compression) {
  return compression >= 2 && compression <= 4;
}

// Decodes one strip of fax data (K as decodeCCITT takes it; `rowAligned`
// for compression 2, whose rows start on byte boundaries) into `rows` rows
// of `rowBytes` at dst, white as 1 bits. Returns the bytes produced.
size_t decodeFaxStrip(uint8_t* dst, size_t rowBytes, const uint8_t* data, size_t size,
                      uint32_t width, uint32_t rows, int K, bool rowAligned) {
  const int decoded =
      decodeCCITT(dst, rowBytes, data, size, int(width), int(rows), K, rowAligned, false);
  const size_t produced = size_t(decoded) * rowBytes;
  if (produced < size_t(rows) * rowBytes)
    std::cerr << "decompression error!? " << produced << " " << size_t(rows) * rowBytes
              << std::endl;
  return produced;
}

// Inverts every sample of a one-sample image. Inverting every byte does
// that, and is far quicker on packed bits than the pixel-wise invert().
void invertOneSampleImage(Image& image) {
  complementBytes(image.pixelData(), size_t(image.stride()) * size_t(image.height));
}

// Associated alpha (colours stored multiplied by their opacity) to the
// straight alpha of images, for 8-bit RGBA.
void unpremultiplyAlpha(Image& image) {
  uint8_t* pixels = image.pixelData();
  const size_t stride = image.stride();
  for (int y = 0; y < image.height; ++y) {
    uint8_t* p = pixels + size_t(y) * stride;
    for (int x = 0; x < image.width; ++x, p += 4) {
      const unsigned alpha = p[3];
      if (alpha == 0 || alpha == 255)
        continue;
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
    }
  }
}

// The largest finite floating-point sample of the image.
double largestFloatSample(const Image& image) {
  const uint8_t* pixels = image.pixelData();
  const size_t samples = size_t(image.width) * image.spp;
  double largest = 0;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * image.stride();
    for (size_t i = 0; i < samples; ++i) {
      double v;
      if (image.bps == 64) {
        std::memcpy(&v, row + 8 * i, 8);
      } else {
        float f;
        std::memcpy(&f, row + 4 * i, 4);
        v = f;
      }
      if (v > largest && std::isfinite(v))
        largest = v;
    }
  }
  return largest;
}

// The range of floating-point samples that maps to 0..255: what the
// file's SMinSampleValue and SMaxSampleValue say (the smallest and largest
// of their values), and where it says nothing 0 and 1 (the convention of
// most writers), or 255 when the samples show larger values.
void floatSampleRange(const Image& image, const Directory& d, double& low, double& high) {
  low = d.sMinSampleValue.empty()
            ? 0
            : *std::min_element(d.sMinSampleValue.begin(), d.sMinSampleValue.end());
  high = d.sMaxSampleValue.empty()
             ? (largestFloatSample(image) <= 1 ? 1 : 255)
             : *std::max_element(d.sMaxSampleValue.begin(), d.sMaxSampleValue.end());
  if (!(std::isfinite(low) && std::isfinite(high) && high > low)) {
    low = 0;
    high = largestFloatSample(image) <= 1 ? 1 : 255;
  }
}

// CIE L*a*b* samples to sRGB in place, through the formulas of the colour
// management. L* spans the whole sample range for 0..100; a* and b* are
// signed (CIELab) or offset by half the range (ICCLab), 1/256 apart in
// 16-bit samples. The reference white is D50, or D65 where the file's
// WhitePoint says so (as ImageMagick writes them). L* alone gives gray; a
// fourth sample (alpha) is kept.
void labToSRGB(Image& image, bool iccOffsets, bool whiteD65) {
  const bool wide = image.bps == 16;
  const double full = wide ? 65535 : 255, offset = wide ? 32768 : 128, step = wide ? 256 : 1;
  const int spp = image.spp, colours = std::min(spp, 3);
  auto chroma = [&](unsigned v) {
    if (iccOffsets)
      return (v - offset) / step;
    return (wide ? double(int16_t(v)) : double(int8_t(v))) / step;
  };
  // The colour converted last: pages have runs of one colour (the paper),
  // and the conversion costs three powers.
  unsigned last[3] = {~0u, ~0u, ~0u}, converted[3] = {0, 0, 0};
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = image.pixelData() + size_t(y) * image.stride();
    uint16_t* row16 = reinterpret_cast<uint16_t*>(row);
    for (int x = 0; x < image.width; ++x) {
      const size_t at = size_t(x) * spp;
      unsigned lab[3] = {0, 0, 0};
      for (int c = 0; c < colours; ++c)
        lab[c] = wide ? row16[at + c] : row[at + c];
      if (!std::equal(lab, lab + 3, last)) {
        const double L = lab[0] * 100 / full;
        const double a = spp >= 3 ? chroma(lab[1]) : 0, b = spp >= 3 ? chroma(lab[2]) : 0;
        float X, Y, Z, rgb[3];
        labToXYZ(X, Y, Z, float(L), float(a), float(b));
        ColorTriple d65;
        if (whiteD65)  // from the D50 white that labToXYZ scales to
          d65 = {float(X / 0.9642 * 0.95047), Y, float(Z / 0.8249 * 1.08883)};
        else
          d65 = adaptD50ToD65(X, Y, Z);
        xyzToSRGB(rgb[0], rgb[1], rgb[2], d65.x, d65.y, d65.z);
        // L* alone is a neutral colour, whose three values are equal.
        for (int c = 0; c < colours; ++c)
          converted[c] = unsigned(rgb[spp >= 3 ? c : 1] * full + 0.5);
        std::copy(lab, lab + 3, last);
      }
      for (int c = 0; c < colours; ++c) {
        if (wide)
          row16[at + c] = uint16_t(converted[c]);
        else
          row[at + c] = uint8_t(converted[c]);
      }
    }
  }
}

// Whether a WhitePoint field names D65 (chromaticity 0.3127, 0.3290).
bool isWhiteD65(const std::vector<double>& whitePoint) {
  return whitePoint.size() == 2 && std::fabs(whitePoint[0] - 0.3127) < 0.0005 &&
         std::fabs(whitePoint[1] - 0.3290) < 0.0005;
}

// Most compressed data a strip of `rows` rows of `rowBytes` can plausibly
// need: no compression here makes data more than 8 times larger, plus a few
// bytes a row for fax EOLs. Larger byte counts are hostile.
uint64_t compressedStripLimit(size_t rowBytes, uint32_t rows) {
  return uint64_t(rowBytes) * rows * 8 + uint64_t(rows) * 4 + 4096;
}

// Inflates a zlib stream into `capacity` bytes at most; returns
// the number produced, or -1 on a zlib error.
int64_t inflateInto(uint8_t* out, size_t capacity, const uint8_t* in, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    return -1;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(size);
  z.next_out = out;
  z.avail_out = uInt(capacity);
  int ret = Z_OK;
  while (z.avail_out > 0 && ret == Z_OK)
    ret = inflate(&z, Z_NO_FLUSH);
  const int64_t produced = int64_t(z.total_out);
  inflateEnd(&z);
  if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && z.avail_in == 0))
    return produced > 0 ? produced : -1;
  return produced;
}

}  // namespace

bool TIFFGroup4Page::decodesStrictly() const {
  if (verdict == Unjudged)
    verdict = decodesStrictlyAsGroup4(reinterpret_cast<const uint8_t*>(kept.data->data()),
                                      kept.data->size(), kept.width, kept.height)
                  ? Strict
                  : Lenient;
  return verdict == Strict;
}

void TIFFGroup4Page::decodePixels(Image& image) {
  try {
    image.spp = 1;
    image.bps = 1;
    // Every row is painted by the decoder or filled below.
    image.resizeForOverwrite(kept.width, kept.height);
  } catch (const std::bad_alloc&) {
    reportFailure("TIFF", "",
                  "out of memory for a " + std::to_string(kept.width) + "x" +
                      std::to_string(kept.height) + " page");
    return;
  }
  uint8_t* pixels = image.pixelData();
  if (!pixels)
    return;
  const size_t rowBytes = image.stride();
  const size_t bytes = rowBytes * size_t(kept.height);
  const std::string& data = *kept.data;
  const uint8_t* coded = reinterpret_cast<const uint8_t*>(data.data());
  // The first decode also judges the strip for embedding, in the same pass
  // where it is strict (as nearly every strip is); a strip that is not is
  // decoded again as libtiff reads it.
  size_t produced = 0;
  if (verdict == Unjudged) {
    const bool strict =
        decodesStrictlyAsGroup4(coded, data.size(), kept.width, kept.height, pixels, rowBytes);
    verdict = strict ? Strict : Lenient;
    if (strict)
      produced = bytes;
  }
  if (!produced)
    produced = decodeFaxStrip(pixels, rowBytes, coded, data.size(), uint32_t(kept.width),
                              uint32_t(kept.height), -1, false);
  if (!produced) {
    // Not one row: the page has no pixels, the access fails.
    reportFailure("TIFF", "", "the Group 4 strip could not be decoded");
    image.adoptPixelData(nullptr);
    return;
  }
  // Rows the data did not give are white, as with any failed strip.
  std::memset(pixels + produced, kept.blackIs1 ? 0x00 : 0xFF, bytes - produced);
  if (kept.blackIs1)
    invertOneSampleImage(image);
}

namespace {

class TIFFReader {
 public:
  TIFFReader(FieldReader& r, Image& i, bool dbg, std::string file)
      : reader(r), image(i), debug(dbg), fileName(std::move(file)) {}
  bool readDirectory(uint64_t offset) { return tiff::readDirectory(reader, offset, d, debug); }
  bool checkAndSize();
  // Keeps a page that is one Group 4 strip coded, attached to the image,
  // instead of decoding it; false (nothing changed) for any other page.
  bool keepGroup4Strip();
  // Sizes the image for decode(), which writes every byte.
  void sizeImage();
  void decode();
  void finish();

 private:
  // Decodes strip or tile `index` into rows of segRowBytes at dst; returns
  // the bytes produced. Decoders may have written past those.
  size_t readSegment(size_t index, uint8_t* dst, uint32_t segWidth, uint32_t segRows,
                     size_t segRowBytes);
  // Compressed bytes of the current strip; not cleared between strips, as
  // only the bytes read are used.
  struct RawBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0, used = 0;
    uint8_t* reserve(size_t n) {
      if (n > capacity) {
        bytes.reset(new uint8_t[n]);
        capacity = n;
      }
      return bytes.get();
    }
    const uint8_t* data() const { return bytes.get(); }
    size_t size() const { return used; }
  } raw;

  FieldReader& reader;
  Image& image;
  bool debug;
  std::string fileName;  // for diagnostics; may be empty
  Directory d;
  bool legacyWarned = false;
  bool incompleteReported = false;
  unsigned bps = 1;
  bool tiled = false;
  bool willInvert = false;
  uint8_t clearByte = 0;  // white, as the samples stand before inversion
};

bool TIFFReader::checkAndSize() {
  auto refuse = [](const std::string& message) {
    refuseRead("TIFF", message);
    return false;
  };
  // A colour-filter mosaic or linear raw data is a camera raw file, not a
  // picture: the camera raw codec, probed after this one, develops it.
  if (d.photometric == 32803 || d.photometric == 34892)
    return false;
  // Without a Photometric field gray data is BlackIsZero, fax data
  // WhiteIsZero, as libtiff takes them.
  if (!d.havePhotometric && d.spp == 1 && !isCCITT(d.compression))
    d.photometric = 1;
  if (d.width == 0)
    return refuse("ImageWidth zero");
  if (d.height == 0)
    return refuse("ImageLength zero");
  if (d.spp != 1 && d.spp != 3 && d.spp != 4)
    return refuse("NYI SamplesPerPixel: " + std::to_string(d.spp));
  switch (d.compression) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 32773:
    case 32946:
      break;
    default:
      return refuse("NYI Compression: " + std::to_string(d.compression));
  }
  for (double b : d.bits)
    if (b != d.bits[0])
      return refuse("NYI varing BitsPerSample");
  const double b0 = d.bits.empty() ? 1 : d.bits[0];
  bps = unsigned(toUnsigned(b0, 0xFFFF));
  const bool isFloat = d.sampleFormat == 3;
  const bool bpsOk = isFloat ? (bps == 32 || bps == 64)
                             : (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16);
  if (!bpsOk || (d.spp > 1 && bps < 8) || (d.spp == 4 && bps == 16))
    return refuse("NYI BitsPerSample: " + std::to_string(bps) + " with " + std::to_string(d.spp) +
                  " samples");
  if (isCCITT(d.compression) && (bps != 1 || d.spp != 1))
    return refuse("CCITT data needs 1 bit per pixel");
  if (isCCITT(d.compression) && d.width > uint32_t(maxFaxColumns))
    return refuse("fax image width " + std::to_string(d.width) + " beyond the decoder's " +
                  std::to_string(maxFaxColumns) + " columns");
  // L*a*b* is converted to sRGB from 8- or 16-bit samples; other layouts
  // and ITU's encoding are refused, as read as they stand they would be
  // false colours.
  if ((d.photometric == 8 || d.photometric == 9) && (isFloat || (bps != 8 && bps != 16)))
    return refuse("L*a*b* data of " + std::to_string(bps) + "-bit samples not supported");
  if (d.photometric == 10)
    return refuse("ITU L*a*b* data not supported");
  // YCbCr is not converted, and without its sampling field it is
  // subsampled 2 x 2: read as it stands it would be false colours.
  if (d.photometric == 6)
    return refuse(d.ycbcrOnlyTag
                      ? "YCbCr data with tag " + std::to_string(d.ycbcrOnlyTag) + " not supported"
                      : "YCbCr data not supported");
  // Horizontal differencing works on whole samples; the floating-point
  // predictor and others are not undone, so such data cannot be read.
  if (d.predictor != 1 && !(d.predictor == 2 && bps >= 8))
    return refuse("predictor " + std::to_string(d.predictor) + " with " + std::to_string(bps) +
                  "-bit samples not supported");
  if (d.compression == 3 && (d.t4Options & 2))
    return refuse("NYI: T4Options " + std::to_string(d.t4Options));
  if (d.fillOrder != 1 && d.fillOrder != 2)
    std::cerr << "FillOrder: " << d.fillOrder << std::endl;
  if (d.planar != 1 && d.planar != 2)
    return refuse("NYI PlanarConfiguration: " + std::to_string(d.planar));
  if (d.offsets.empty())
    return refuse("no StripOffsets");

  if (!imageGeometryAcceptable(d.width, d.height, int(d.spp), int(bps)))
    return refuse("image size " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                  " not supported");
  // A few hostile bytes must not make us allocate gigabytes: the image has
  // to fit the data at the compression's best ratio.
  {
    const uint64_t imageBytes = uint64_t(d.width) * d.height * d.spp * bps / 8;
    uint64_t ratio;
    switch (d.compression) {
      case 1:
        ratio = 1;
        break;
      case 32773:
        ratio = 128;
        break;
      case 5:
        ratio = 4096;
        break;
      case 8:
      case 32946:
        ratio = 1100;
        break;
      default:
        ratio = 8 * ((uint64_t(d.width) + 7) / 8);
        break;  // a row per bit
    }
    if (imageBytes > (uint64_t(16) << 20) + reader.fileSize * ratio)
      return refuse("" + std::to_string(imageBytes) + " bytes of pixels cannot come from " +
                    std::to_string(reader.fileSize) + " bytes of file");
  }
  // Every fax row costs at least one bit (a byte where rows are byte
  // aligned): more rows than the strips can code are a hostile height.
  if (isCCITT(d.compression)) {
    uint64_t coded = 0;
    for (size_t i = 0; i < d.offsets.size() && coded < reader.fileSize; ++i) {
      if (d.offsets[i] >= reader.fileSize)
        continue;
      const uint64_t available = reader.fileSize - d.offsets[i];
      const bool counted = i < d.byteCounts.size() && d.byteCounts[i] > 0;
      coded += counted ? std::min(d.byteCounts[i], available) : available;
    }
    coded = std::min(coded, reader.fileSize);
    const uint64_t rowsCodable = d.compression == 2 ? coded : coded * 8;
    if (d.height > rowsCodable)
      return refuse("" + std::to_string(d.height) + " fax rows cannot come from " +
                    std::to_string(coded) + " bytes of coded data");
  }
  tiled = d.tileWidth && d.tileLength;
  if (tiled) {
    if (d.tileWidth > (1u << 24) || d.tileLength > (1u << 24) ||
        (uint64_t(d.tileWidth) * d.spp * bps) % 8)
      return refuse("NYI: TileWidth " + std::to_string(d.tileWidth));
    // A tile may overhang the image, but one far larger than the whole
    // image is a hostile size, not a layout.
    const uint64_t tileBytes = uint64_t(d.tileWidth) * d.tileLength * d.spp * bps / 8;
    const uint64_t imageBytes = uint64_t(d.width) * d.height * d.spp * bps / 8;
    if (tileBytes > std::max<uint64_t>(4 * imageBytes, 1 << 24))
      return refuse("tile size " + std::to_string(d.tileWidth) + "x" +
                    std::to_string(d.tileLength) + " not supported");
  }
  // RowsPerStrip 0 or beyond the height: one strip.
  if (d.rowsPerStrip == 0 || d.rowsPerStrip > d.height)
    d.rowsPerStrip = d.height;
  // Unit 1 gives only the aspect ratio: no resolution, as with PNG's pHYs
  // unit 0. Others are rounded to the nearest whole dpi (72.8 per inch is
  // 73, 118.11 per centimetre 300).
  if (d.haveXres && d.resolutionUnit != 1) {
    double x = d.xres, y = d.haveYres ? d.yres : d.xres;
    if (d.resolutionUnit == 3) {
      x *= 2.54;
      y *= 2.54;
    }
    image.setResolution(int(toUnsigned(x + 0.5, 1000000)), int(toUnsigned(y + 0.5, 1000000)));
  }
  // A strip that fails leaves white: what white is before the inversion.
  const bool palette = d.photometric == 3 && !d.colorMap.empty();
  willInvert =
      d.spp == 1 && !palette && (isCCITT(d.compression) ? d.photometric == 1 : d.photometric == 0);
  const bool whiteIsOnes = !willInvert && !palette && !isFloat && d.photometric != 3;
  clearByte = whiteIsOnes ? 0xFF : 0x00;
  return true;
}

bool TIFFReader::keepGroup4Strip() {
  // Only what the strip alone decodes to, with nothing applied afterwards:
  // no predictor, palette, tiles or options of the coding.
  if (d.compression != 4 || d.spp != 1 || bps != 1 || tiled || d.offsets.size() != 1 ||
      d.rowsPerStrip < d.height || d.byteCounts.empty() || d.byteCounts[0] == 0 ||
      (d.photometric != 0 && d.photometric != 1) || (d.fillOrder != 1 && d.fillOrder != 2) ||
      d.predictor != 1 || d.t6Options != 0)
    return false;
  const uint64_t offset = d.offsets[0], count = d.byteCounts[0];
  const size_t rowBytes = (size_t(d.width) + 7) / 8;
  // The decoder would read a truncated or clipped strip; keep only strips
  // that are exactly what the file says.
  if (offset >= reader.fileSize || count > reader.fileSize - offset ||
      count > compressedStripLimit(rowBytes, d.height))
    return false;
  auto data = std::make_shared<std::string>(size_t(count), '\0');
  reader.seek(offset);
  reader.in.read(&(*data)[0], std::streamsize(count));
  const bool complete = uint64_t(reader.in.gcount()) == count;
  reader.in.clear();
  if (!complete)
    return false;
  if (d.fillOrder == 2) {
    const uint8_t* rev = bitReversedBytes();
    for (char& c : *data)
      c = char(rev[uint8_t(c)]);
  }
  // A strip that does not give even its first row is not kept: the read
  // then fails now, on the ordinary strip path, rather than at the first
  // access of pixels it promised.
  std::vector<uint8_t> firstRow(rowBytes);
  if (decodeCCITT(firstRow.data(), rowBytes, reinterpret_cast<const uint8_t*>(data->data()),
                  data->size(), int(d.width), 1, -1, false, false) < 1)
    return false;
  KeptGroup4 kept;
  kept.data = std::move(data);
  kept.width = int(d.width);
  kept.height = int(d.height);
  kept.blackIs1 = d.photometric == 1;
  // Drop earlier pixels and stride; the geometry is the page's, the pixels
  // come on first access. The resolution read stays as it was set.
  const bool metaChanged = image.metaModified;
  image.resize(0, 0);
  image.spp = 1;
  image.bps = 1;
  image.width = kept.width;
  image.height = kept.height;
  image.attachCodec(new TIFFGroup4Page(std::move(kept)));
  image.modified = false;
  image.metaModified = metaChanged;
  return true;
}

void TIFFReader::sizeImage() {
  // Any codec attached for earlier contents no longer describes the image.
  image.attachCodec(nullptr);
  image.spp = uint16_t(d.spp);
  image.bps = uint16_t(bps);
  image.width = int32_t(d.width);
  image.height = int32_t(d.height);
  image.resizeForOverwrite(int(d.width), int(d.height));
}

size_t TIFFReader::readSegment(size_t index, uint8_t* dst, uint32_t segWidth, uint32_t segRows,
                               size_t segRowBytes) {
  const uint64_t offset = d.offsets[index];
  if (offset >= reader.fileSize) {
    // Nothing of it can be read: a page without it is no page.
    throw std::runtime_error(std::string(tiled ? "tile " : "strip ") + std::to_string(index) +
                             " lies beyond the end of the file");
  }
  const size_t expected = size_t(segRows) * segRowBytes;
  uint64_t count;
  if (index < d.byteCounts.size() && d.byteCounts[index] > 0)
    count = d.byteCounts[index];
  else
    count = d.compression == 1 ? expected : reader.fileSize - offset;
  count = std::min<uint64_t>(count, reader.fileSize - offset);
  // A count beyond what any compression here needs is hostile (reading it
  // for every strip would take ages).
  count = std::min<uint64_t>(
      count, d.compression == 1 ? expected : compressedStripLimit(segRowBytes, segRows));
  // Uncompressed data is read straight into place.
  uint8_t* in = d.compression == 1 ? dst : raw.reserve(count);
  reader.seek(offset);
  reader.in.read(reinterpret_cast<char*>(in), std::streamsize(count));
  const size_t got = size_t(reader.in.gcount());
  raw.used = d.compression == 1 ? 0 : got;
  reader.in.clear();
  if (d.fillOrder == 2) {
    const uint8_t* rev = bitReversedBytes();
    for (size_t i = 0; i < got; ++i)
      in[i] = rev[in[i]];
  }
  size_t produced = 0;
  switch (d.compression) {
    case 1:
      produced = got;
      if (got < expected)
        reportFailure("TIFF", fileName,
                      "short strip: " + std::to_string(got) + " " + std::to_string(expected));
      break;
    case 2:
    case 3:
    case 4: {
      const int K = d.compression == 4 ? -1 : d.compression == 3 && (d.t4Options & 1) ? 1 : 0;
      produced = decodeFaxStrip(dst, segRowBytes, raw.data(), raw.size(), segWidth, segRows, K,
                                d.compression == 2);
      break;
    }
    case 32773:
      produced = decodePackBits(dst, segRowBytes, segRows, raw.data(), raw.size());
      break;
    case 5: {
      const bool legacy = raw.size() >= 2 && raw.data()[0] == 0 && (raw.data()[1] & 1);
      if (legacy && !legacyWarned) {
        std::cerr << "Warning: legacy TIFF LZW compression not recommended" << std::endl;
        legacyWarned = true;
      }
      bool ok = true;
      produced = decodeLZW(dst, expected, raw.data(), raw.size(), legacy ? 0 : 1, legacy, &ok);
      if (!ok)
        std::cerr << "decompression error!" << std::endl;
      if (produced < expected)
        std::cerr << "not enough decompressed data: " << produced << " " << expected << std::endl;
      break;
    }
    case 8:
    case 32946: {
      const int64_t n = inflateInto(dst, expected, raw.data(), raw.size());
      if (n < 0) {
        std::cerr << "decompression error!" << std::endl;
        return 0;
      }
      produced = size_t(n);
      if (produced < expected)
        std::cerr << "not enough decompressed data: " << produced << " " << expected << std::endl;
      break;
    }
  }
  return produced;
}

void TIFFReader::decode() {
  const unsigned components = d.planar == 2 ? d.spp : 1;
  const unsigned segSpp = d.planar == 2 ? 1 : d.spp;
  const uint32_t segWidth = tiled ? d.tileWidth : d.width;
  const uint32_t segHeight = tiled ? d.tileLength : uint32_t(d.rowsPerStrip);
  const size_t segRowBytes = (size_t(segWidth) * segSpp * bps + 7) / 8;
  const uint32_t across = tiled ? (d.width + d.tileWidth - 1) / d.tileWidth : 1;
  const uint32_t down = (d.height + segHeight - 1) / segHeight;
  const size_t stride = image.stride();
  // In planar files each row holds the components one block after another.
  const size_t componentRowBytes = (size_t(d.width) * segSpp * bps + 7) / 8;
  const size_t needed = size_t(components) * down * across;
  if (d.offsets.size() < needed)
    reportFailure("TIFF", fileName,
                  std::to_string(d.offsets.size()) + " of " + std::to_string(needed) +
                      " strip offsets given, the rest stays white");
  // Strips of a chunky image are decoded straight into the image, which is
  // whitened where they leave gaps, so every byte is written once; tiles
  // and planes go through a buffer, over an image whitened first.
  const bool direct = !tiled && components == 1;
  std::vector<uint8_t> seg;
  uint8_t* pixels = image.pixelData();
  if (!direct)
    std::memset(pixels, clearByte, stride * d.height);
  const auto whiten = [&](uint8_t* from, size_t n) {
    if (n)
      std::memset(from, clearByte, n);
  };
  if (direct && d.offsets.size() < needed)
    whiten(pixels + size_t(d.offsets.size()) * segHeight * stride,
           size_t(d.height - d.offsets.size() * segHeight) * stride);
  size_t index = 0;
  for (unsigned c = 0; c < components; ++c)
    for (uint32_t sy = 0; sy < down; ++sy)
      for (uint32_t tx = 0; tx < across; ++tx, ++index) {
        if (index >= d.offsets.size())
          return;
        const uint32_t y0 = sy * segHeight;
        const uint32_t rows = tiled ? segHeight : std::min(segHeight, d.height - y0);
        uint8_t* dst = pixels + size_t(y0) * stride;
        if (!direct) {
          seg.assign(size_t(rows) * segRowBytes, clearByte);
          dst = seg.data();
        }
        // Decoders may scribble past what they produce; that part is white.
        const size_t produced = readSegment(index, dst, segWidth, rows, segRowBytes);
        if (!produced)
          throw std::runtime_error(std::string(tiled ? "tile " : "strip ") + std::to_string(index) +
                                   " could not be decoded");
        // A truncated strip still gives what it holds, as other readers do.
        const size_t wanted = size_t(rows) * segRowBytes;
        if (produced < wanted && !incompleteReported) {
          reportFailure("TIFF", fileName,
                        std::string("warning: ") + (tiled ? "tile " : "strip ") +
                            std::to_string(index) + " is incomplete, its missing rows are white");
          incompleteReported = true;
        }
        whiten(dst + produced, wanted - produced);
        if (d.predictor == 2)
          undoHorizontalDifferencing(dst, rows, segRowBytes, segSpp, bps,
                                     reader.swap != hostBigEndian);
        if (direct)
          continue;
        // Tiles overhanging the right or bottom edge are clipped.
        const size_t column = size_t(tx) * segRowBytes;
        const size_t copy = std::min(segRowBytes, componentRowBytes - column);
        const size_t start = c * componentRowBytes + column;
        for (uint32_t r = 0; r < rows && y0 + r < d.height; ++r)
          std::memcpy(pixels + size_t(y0 + r) * stride + start, &seg[size_t(r) * segRowBytes],
                      copy);
      }
}

void TIFFReader::finish() {
  uint8_t* pixels = image.pixelData();
  size_t stride = image.stride();
  const size_t total = stride * size_t(image.height);
  // Samples wider than a byte come in the file's byte order.
  if (reader.swap && bps >= 16)
    swapSampleBytes(pixels, total, bps / 8);
  if (d.sampleFormat == 3) {  // sample by sample, so planes stay planes
    double low, high;
    floatSampleRange(image, d, low, high);
    const double scale = 255 / (high - low);
    colorspace_de_ieee(image, scale, -low * scale);
  }
  if (d.planar == 2 && d.spp > 1)
    for (int y = 0; y < image.height; ++y)
      planarToInterleaved(image, y, y);
  if (d.photometric == 3 && !d.colorMap.empty() && d.spp == 1) {
    const size_t entries = size_t(1) << bps;
    if (bps > 16 || d.colorMap.size() < 3 * entries) {
      std::cerr << "non matching cmap count " << bps << " " << d.colorMap.size() << " "
                << 3 * entries << std::endl;
    } else {
      std::vector<uint16_t> map(3 * entries);
      for (size_t i = 0; i < map.size(); ++i)
        map[i] = uint16_t(toUnsigned(d.colorMap[i], 65535));
      dePalette(image, int(entries), &map[0], &map[entries], &map[2 * entries]);
    }
  } else if (willInvert) {
    invertOneSampleImage(image);
  } else if (d.photometric == 8 || d.photometric == 9) {
    labToSRGB(image, d.photometric == 9, isWhiteD65(d.whitePoint));
  } else if (d.photometric == 5 && d.spp == 4 && image.bps == 8) {
    colorspaceCMYK8ToRGB8(image);
  } else if (d.photometric == 2 && d.spp == 4 && image.bps == 8 && d.extraSamples == 1) {
    unpremultiplyAlpha(image);
  }
  if (!reader.in.good() && !reader.in.eof())
    std::cerr << "stream error!" << std::endl;
  reader.in.clear();
}

// A camera's raw file is left to the camera raw codec, probed after this
// one, although its first IFD may be a picture: the small preview. Files
// whose pages are all previews are asked of the raw decoder; an ordinary
// file whose first page is a thumbnail has full pages too.
bool isCameraRawFile(std::istream& stream, FieldReader& r, uint32_t first, const IFDChain& chain) {
  const CameraRawSigns& signs = chain.rawSigns;
  if (signs.dngVersion || signs.rawData)
    return true;
  if (!signs.onlyPreviews)
    return false;
  // A chain cut short at the page asked for may hide the full pages.
  const bool whole = chain.complete || !chain.sound;
  if (!whole && !findIFDs(stream, r, first, 0)->rawSigns.onlyPreviews)
    return false;
  return identifiesAsCameraRaw(stream);
}

int readTIFF(std::istream& stream, Image& image, const std::string& options, int index) {
  std::set<std::string> opts = parseOptionSet(options, true);
  const bool debug = opts.count("debug") > 0;
  FieldReader r(stream, streamSize(stream));
  uint32_t first = 0;
  if (!readHeader(r, first)) {
    stream.clear();
    stream.seekg(0);
    return 0;
  }
  // Index 0 reports the number of pages, a later one needs the chain only
  // up to its own IFD.
  const std::shared_ptr<const IFDChain> found = findIFDs(stream, r, first, index);
  const IFDChain& chain = *found;
  if (chain.offsets.empty()) {
    stream.clear();
    stream.seekg(0);
    return refuseRead("TIFF", first ? "the first IFD, at " + std::to_string(first) +
                                          ", lies beyond the end of the file"
                                    : "the file has no IFD");
  }
  if (index < 0 || size_t(index) >= chain.offsets.size() ||
      isCameraRawFile(stream, r, first, chain)) {
    stream.clear();
    stream.seekg(0);
    return 0;
  }
  if (image.xres || image.yres)
    image.setResolution(0, 0);
  TIFFReader reader(r, image, debug, streamFileName(stream));
  if (!reader.readDirectory(chain.offsets[size_t(index)]) || !reader.checkAndSize()) {
    stream.clear();
    stream.seekg(0);
    return 0;
  }
  if (!reader.keepGroup4Strip()) {
    reader.sizeImage();
    try {
      reader.decode();
    } catch (...) {
      image.resize(0, 0);  // no half page is left behind
      throw;
    }
    reader.finish();
  }
  stream.clear();
  stream.seekg(0);
  return index == 0 ? int(std::min<size_t>(chain.offsets.size(), 1 << 30)) : 1;
}

}  // namespace

int TIFF2Codec::readImageAt(std::istream& stream, Image& image, const std::string& decompress,
                            int index) {
  try {
    return readTIFF(stream, image, decompress, index);
  } catch (const std::exception& e) {
    // "read error" and allocation failures: a broken file is a failed read.
    refuseRead("TIFF", e.what());
  }
  stream.clear();
  stream.seekg(0);
  return 0;
}

static TIFF2Codec tiffPrototype;
static CodecRegistration tiffRegistration(&tiffPrototype, CodecRank::TIFF, {"tif"});

}  // namespace lumbo::codecs
