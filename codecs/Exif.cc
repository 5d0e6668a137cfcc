#include "codecs/Exif.hh"

#include <cstdint>
#include <iostream>

#include "image/ByteOrder.hh"

namespace lumbo::codecs {

namespace {

bool isJPEG(const std::string& data) {
  return data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8;
}

// Where the first APP1 "Exif\0\0" segment starts; 0 when there is none
// before the frame header. Cameras and editors put it anywhere among the
// other segments (after JFIF, an ICC profile or XMP).
size_t findExifSegment(const std::string& data) {
  size_t pos = 2;
  while (pos + 4 <= data.size()) {
    if (uint8_t(data[pos]) != 0xFF)
      return 0;
    const uint8_t marker = uint8_t(data[pos + 1]);
    if (marker == 0xFF) {
      ++pos;  // fill byte
      continue;
    }
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
      pos += 2;
      continue;
    }
    // A frame header, a scan or the end: the metadata is behind us.
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xDA || marker == 0xD9)
      return 0;
    const size_t length = loadBE16(&data[pos + 2]);
    if (length < 2)
      return 0;
    if (marker == 0xE1 && data.size() >= pos + 10 &&
        data.compare(pos + 4, 6, std::string("Exif\0\0", 6)) == 0)
      return pos;
    pos += 2 + length;
  }
  return 0;
}

}  // namespace

ExifInfo readExif(const std::string& data) {
  ExifInfo info;
  if (!isJPEG(data))
    return info;
  const size_t segment = findExifSegment(data);
  if (!segment)
    return info;
  size_t length = loadBE16(&data[segment + 2]);
  // The segment cannot reach beyond the data.
  if (length > data.size() - segment - 2) {
    std::cerr << "Exif header length limitted" << std::endl;
    length = data.size() - segment - 2;
  }
  if (length < 20)
    return info;
  const uint8_t* tiff = reinterpret_cast<const uint8_t*>(data.data()) + segment + 10;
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
  auto rational = [&](uint32_t offset, double& out) {
    if (offset > size || size - offset < 8)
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
        rational(value, xres);
        break;
      case 283:
        rational(value, yres);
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
    if (xres < 65536 && yres < 65536) {
      info.xres = static_cast<int>(xres);
      info.yres = static_cast<int>(yres);
      if (unit == 3) {
        info.xres = info.xres * 254 / 100;
        info.yres = info.yres * 254 / 100;
      }
    }
  }
  return info;
}

}  // namespace lumbo::codecs
