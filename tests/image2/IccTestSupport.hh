// Helpers for the colour-management tests: ICC profile builders, reference
// colour maths and a minimal uncompressed TIFF writer for tificc.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumbo {

namespace icctest {

// --- big-endian byte building ----------------------------------------------
struct Bytes {
  std::string s;
  void u8(unsigned v) { s.push_back(char(v & 255)); }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(uint32_t v) {
    u16(v >> 16);
    u16(v & 0xffff);
  }
  void s15(double v) { u32(uint32_t(int32_t(std::lround(v * 65536)))); }
  void sig(const char* t) { s.append(t, 4); }
  void pad4() {
    while (s.size() % 4)
      u8(0);
  }
  void zeros(size_t n) { s.append(n, '\0'); }
  size_t size() const { return s.size(); }
};

// A "curv" tag of the given 16-bit entries (none: identity; one: gamma u8.8).
inline std::string curvTag(const std::vector<uint16_t>& entries) {
  Bytes b;
  b.sig("curv");
  b.u32(0);
  b.u32(uint32_t(entries.size()));
  for (uint16_t e : entries)
    b.u16(e);
  b.pad4();
  return b.s;
}

// A "para" tag of function type 0: a plain gamma.
inline std::string gammaParaTag(double gamma) {
  Bytes b;
  b.sig("para");
  b.u32(0);
  b.u16(0);
  b.u16(0);
  b.s15(gamma);
  return b.s;
}

inline std::string xyzTag(double X, double Y, double Z) {
  Bytes b;
  b.sig("XYZ ");
  b.u32(0);
  b.s15(X);
  b.s15(Y);
  b.s15(Z);
  return b.s;
}

struct Tag {
  const char* signature;
  std::string data;
};

// A whole profile: header, tag table, tag data (each aligned to 4).
inline std::string buildProfile(const char* colourSpace, const char* pcs, uint32_t version,
                                const std::vector<Tag>& tags) {
  Bytes body;
  std::vector<uint32_t> offsets;
  const uint32_t dataStart = uint32_t(128 + 4 + 12 * tags.size());
  for (const Tag& t : tags) {
    offsets.push_back(uint32_t(dataStart + body.size()));
    body.s += t.data;
    body.pad4();
  }
  Bytes h;
  h.u32(uint32_t(dataStart + body.size()));
  h.sig("lcms");
  h.u32(version);
  h.sig("mntr");
  h.sig(colourSpace);
  h.sig(pcs);
  h.zeros(12);  // date
  h.sig("acsp");
  h.sig("APPL");
  h.u32(0);
  h.u32(0);
  h.u32(0);
  h.zeros(8);
  h.u32(0);  // perceptual
  h.s15(0.9642);
  h.s15(1.0);
  h.s15(0.8249);
  h.sig("lcms");
  h.zeros(16 + 28);
  h.u32(uint32_t(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    h.sig(tags[i].signature);
    h.u32(offsets[i]);
    h.u32(uint32_t(tags[i].data.size()));
  }
  return h.s + body.s;
}

// --- reference colour maths, independent of the code under test ------------
inline double srgbDecode(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// sRGB fractions to CIE XYZ relative to D50 (Bradford-adapted primaries).
inline void srgbToXYZD50(double r, double g, double b, double xyz[3]) {
  r = srgbDecode(r);
  g = srgbDecode(g);
  b = srgbDecode(b);
  xyz[0] = 0.4360747 * r + 0.3850649 * g + 0.1430804 * b;
  xyz[1] = 0.2225045 * r + 0.7168786 * g + 0.0606169 * b;
  xyz[2] = 0.0139322 * r + 0.0971045 * g + 0.7141733 * b;
}

// The same as CIE Lab relative to D50.
inline void srgbToLabD50(double r, double g, double b, double lab[3]) {
  double xyz[3];
  srgbToXYZD50(r, g, b, xyz);
  const double X = xyz[0], Y = xyz[1], Z = xyz[2];
  auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  const double fx = f(X / 0.9642), fy = f(Y), fz = f(Z / 0.8249);
  lab[0] = 116 * fy - 16;
  lab[1] = 500 * (fx - fy);
  lab[2] = 200 * (fy - fz);
}

// --- raster files -------------------------------------------------------------
// Uncompressed, one strip, big-endian TIFF of 8-bit RGB.
inline std::string rgbTiff(int width, int height, const std::vector<uint8_t>& rgb) {
  Bytes b;
  b.s = "MM";
  b.u16(42);
  b.u32(8);
  const int entries = 10;
  const uint32_t ifdSize = 2 + entries * 12 + 4;
  const uint32_t bpsAt = 8 + ifdSize, dataAt = bpsAt + 8;
  b.u16(entries);
  auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
    b.u16(tag);
    b.u16(type);
    b.u32(count);
    if (type == 3 && count == 1) {
      b.u16(value);
      b.u16(0);
    } else {
      b.u32(value);
    }
  };
  entry(256, 4, 1, uint32_t(width));
  entry(257, 4, 1, uint32_t(height));
  entry(258, 3, 3, bpsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, dataAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, uint32_t(height));
  entry(279, 4, 1, uint32_t(rgb.size()));
  entry(284, 3, 1, 1);
  b.u32(0);
  b.u16(8);
  b.u16(8);
  b.u16(8);
  b.u16(0);
  b.s.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  return b.s;
}

}  // namespace icctest

}  // namespace lumbo
