#include "codecs/Exif.hh"

#include <cstdint>
#include <iostream>

#include "codecs/JpegSegments.hh"
#include "image/ByteOrder.hh"

namespace lumbo::codecs {

namespace {

// The first APP1 "Exif\0\0" segment before the frame header. Cameras and
// editors put it anywhere among the other segments (after JFIF, an ICC
// profile or XMP).
bool findExifSegment(std::string_view data, JpegSegment& exif) {
  JpegSegmentWalker walker(data);
  JpegSegment segment;
  while (walker.next(segment)) {
    // A frame header, a scan or the end: the metadata is behind us.
    if (isFrameMarker(segment.marker) || segment.marker == jpegmarker::SOS ||
        segment.marker == jpegmarker::EOI)
      return false;
    if (segment.marker == jpegmarker::APP1 && segment.length >= 6 &&
        data.compare(segment.body, 6, std::string_view("Exif\0\0", 6)) == 0) {
      exif = segment;
      return true;
    }
  }
  return false;
}

}  // namespace

ExifInfo readExif(std::string_view data) {
  ExifInfo info;
  JpegSegment segment;
  if (!findExifSegment(data, segment))
    return info;
  // The segment cannot reach beyond the data.
  if (segment.truncated)
    std::cerr << "Exif header length limitted" << std::endl;
  // The segment's length as its length field counts it (itself included).
  const size_t length = segment.length + 2;
  if (length < 20)
    return info;
  const uint8_t* tiff = reinterpret_cast<const uint8_t*>(data.data()) + segment.body + 6;
  const size_t size = length - 8;  // bytes of the TIFF structure
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0)
    little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 0x2A)
    little = false;
  else
    return info;
  const uint32_t ifd = load32(tiff + 4, little);
  if (ifd > size || size - ifd < 2)
    return info;
  unsigned count = load16(tiff + ifd, little);
  double xres = 0, yres = 0;
  int unit = 0;
  // Resolutions are RATIONAL; any other type (text, as some writers store
  // them) is no resolution, and the JFIF density, or none, holds.
  auto rational = [&](unsigned type, uint32_t offset, double& out) {
    if (type != 5 || offset > size || size - offset < 8)
      return;
    const uint32_t num = load32(tiff + offset, little), den = load32(tiff + offset + 4, little);
    if (den)
      out = double(num) / den;
  };
  for (size_t entry = ifd + 2; count > 0 && entry + 12 <= size; entry += 12, --count) {
    const uint8_t* e = tiff + entry;
    const unsigned tag = load16(e, little), type = load16(e + 2, little);
    const uint32_t n = load32(e + 4, little), value = load32(e + 8, little);
    if (((type == 5 || type == 10) && (value > size || size - value < 8)) ||
        (type == 2 && n > 4 && (value > size || size - value < n))) {
      std::cerr << "Exif tag index out of range, skipped." << std::endl;
      continue;
    }
    const unsigned short16 = load16(e + 8, little);
    switch (tag) {
      case 282:
        rational(type, value, xres);
        break;
      case 283:
        rational(type, value, yres);
        break;
      case 296:
        if (unit)
          std::cerr << "Exif unit already set?" << std::endl;
        if (short16 == 2 || short16 == 3)
          unit = static_cast<int>(short16);
        else
          std::cerr << "Exif unit invalid: " << short16 << std::endl;
        break;
      case 274:
        if (info.orientation)
          std::cerr << "Exif orientation already set?" << std::endl;
        if (short16 <= 8)
          info.orientation = static_cast<int>(short16);
        else
          std::cerr << "Exif orientation invalid: " << short16 << std::endl;
        break;
    }
  }
  if (xres > 0 || yres > 0) {
    if (xres <= 0)
      xres = yres;
    if (yres <= 0)
      yres = xres;
    if (unit == 3) {
      xres *= 2.54;
      yres *= 2.54;
    }
    // To the nearest whole dpi (43.99999 is 44).
    if (xres < 65536 && yres < 65536) {
      info.xres = static_cast<int>(xres + 0.5);
      info.yres = static_cast<int>(yres + 0.5);
    }
  }
  return info;
}

}  // namespace lumbo::codecs
