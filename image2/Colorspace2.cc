/*
 * Parses an ICC profile into curves, an optional 3D grid and a colorant matrix, then pushes pixels
 * through them into sRGB. applyICC drives the work: readProfile fills an IccProfile, a grid is
 * preferred over tone curves, and IccTransform turns the choice into per-sample tables before the
 * pixel loop starts. The readers share one seekable memory stream, so each tag reader seeks to an
 * absolute position first and leaves its part of the profile at the defaults when a read fails.
 * The Lab, XYZ and sRGB formulas at the top serve the transform, and their double versions serve
 * the two diagnostic functions at the end.
 */
#include "image2/Colorspace2.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image/ImageIterator.hh"

namespace lumbo {

namespace {

// The cube and linear branches of the Lab formula meet here: f = 6/29 gives (116 * 6/29 - 16) /
// kKappa = 8 / 903.2963 = 0.0088565, which equals the cube of f.
constexpr float kEpsilon = 0.008856452f;  // (6/29)^3
constexpr float kKappa = 903.2963f;       // (29/3)^3
// The D50 white point with Y taken as 1, which is why there is no constant for Y.
constexpr float kD50X = 0.9642f, kD50Z = 0.8249f;

// Reads exactly n bytes or reports failure; a short read never counts.
bool readExact(std::istream& in, void* buffer, size_t n) {
  in.read(static_cast<char*>(buffer), std::streamsize(n));
  // The count is compared instead of the stream state because a stream that has already failed
  // extracts nothing and reports 0 here, so both kinds of failure end in the same test.
  return size_t(in.gcount()) == n;
}

// Bytes between the read position and the end of the stream (0 when the
// stream cannot tell).
uint64_t bytesLeft(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here < 0)
    return 0;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  // Seeking to the end may leave state bits set, and a failed stream would ignore the seek back to
  // the caller's position.
  in.clear();
  in.seekg(here);
  return end > here ? uint64_t(end - here) : 0;
}

// Positions the stream for the next read, clearing the state an earlier
// failed read left behind.
bool seekTo(std::istream& in, int64_t position) {
  // seekg does nothing on a stream whose fail bit is set, so one truncated tag would otherwise
  // make every later tag unreadable.
  in.clear();
  if (position < 0)
    return false;
  in.seekg(std::streamoff(position));
  return bool(in);
}

int32_t loadS32(const void* p) {
  return int32_t(loadBE32(p));
}

}  // namespace

void alignStream4(std::istream& in) {
  // tellg gives -1 on a failed stream, and then the position is left alone. Otherwise 13 becomes
  // (13 + 3) / 4 * 4 = 16, while 12 stays 12.
  const std::streamoff p = in.tellg();
  if (p < 0)
    return;
  in.seekg((p + 3) / 4 * 4);
}

std::ostream& printSignature(std::ostream& out, const char* signature) {
  // A signature has no terminating zero, so it is written by length and not as a C string.
  return out.write(signature, 4);
}

bool readCurv(std::istream& in, uint16_t*& table, int& count) {
  // The caller's pointer must be null or come from new[]. It is null again before the first read,
  // so after a failure the caller can still delete it. count is written only where a table is
  // built, so callers set it to 0 beforehand to recognise the other outcomes.
  delete[] table;
  table = nullptr;
  uint8_t head[12];
  if (!readExact(in, head, sizeof head) || std::memcmp(head, "curv", 4) != 0)
    return false;
  // Read as signed, so a count of 2^31 or more turns negative and is refused below.
  const int32_t entries = loadS32(head + 8);
  std::cerr << "readCurv: ";
  printSignature(std::cerr, reinterpret_cast<const char*>(head)) << " " << entries << "\n";

  if (entries == 1) {
    uint8_t g[2];
    if (!readExact(in, g, 2))
      return false;
    // The gamma is 8.8 fixed point: the bytes 02 33 are 563, and 563 / 256 is about 2.2.
    const float gamma = loadBE16(g) / 256.0f;
    std::cerr << "gamma: " << double(gamma) << "\n";
    count = 512;
    table = new uint16_t[512];
    for (int i = 0; i < 512; ++i) {
      // Dividing by 511 and not 512 puts the last entry exactly at position 1, where the power is
      // 1 and the entry is 65535.
      const float position = i / 511.0f;
      table[i] = uint16_t(std::pow(double(position), double(gamma)) * 65535);
    }
    return true;
  }
  if (entries == 0)
    return true;  // the identity: no table
  // Negative counts and counts the stream cannot hold are refused before
  // anything is allocated.
  if (entries < 0 || uint64_t(entries) * 2 > bytesLeft(in))
    return false;
  std::vector<uint8_t> raw(size_t(entries) * 2);
  if (!readExact(in, raw.data(), raw.size()))
    return false;
  table = new uint16_t[size_t(entries)];
  for (int32_t i = 0; i < entries; ++i)
    table[i] = loadBE16(&raw[size_t(i) * 2]);
  count = entries;
  return true;
}

namespace {

// The pair of neighbouring entries and the fraction for a position, clamped
// into a table of n >= 2 entries.
struct CurveStep {
  // j is i + 1 in every case, and f is the weight of entry j, so 1 - f is the weight of entry i.
  int i, j;
  float f;
};

// For n = 5, x = 2.25 gives entries 2 and 3 with f = 0.25. x = 4 has no right neighbour, so the
// pair moves back to 3 and 4 with f = 1, which still yields entry 4 exactly. Callers handle n < 2
// themselves, because the step back would give i = -1.
CurveStep curveStep(int n, float x) {
  if (!(x >= 0))
    x = 0;  // also NaN
  if (x > float(n - 1))
    x = float(n - 1);
  int i = int(std::floor(x));
  int j = i + 1;
  if (j >= n) {
    j = i;
    i = i - 1;
  }
  return {i, j, x - float(i)};
}

}  // namespace

int interpolateCurve16(int n, const uint16_t* table, float x) {
  if (n <= 0 || !table)
    return 0;
  if (n == 1)
    return table[0];
  const CurveStep s = curveStep(n, x);
  // The cast drops the fraction: between 100 and 201 at f = 0.5 the result is 150.
  return int(table[s.i] * (1 - s.f) + table[s.j] * s.f);
}

ColorTriple interpolateCurveXYZ(int n, const ColorTriple* table, float x) {
  if (n <= 0 || !table)
    return {};
  if (n == 1)
    return table[0];
  // The three channels share one position. Callers that need a different position for each channel
  // call this once per channel and keep one member of the result.
  const CurveStep s = curveStep(n, x);
  const ColorTriple& a = table[s.i];
  const ColorTriple& b = table[s.j];
  const float g = 1 - s.f;
  return {g * a.x + s.f * b.x, g * a.y + s.f * b.y, g * a.z + s.f * b.z};
}

void labToXYZ(float& X, float& Y, float& Z, float L, float a, float b) {
  // L = 100 gives fy = 1 and so Y = 1. The factors 0.002 and 0.005 are the 1/500 and 1/200 of the
  // Lab definition, so a = b = 0 leaves all three f values equal and the result is a grey scaled
  // by the white point.
  const float fy = float((double(L) + 16) / 116);
  const float fx = float(double(fy) + double(a) * 0.002);
  const float fz = float(double(fy) - double(b) * 0.005);
  float xr = fx * fx * fx;
  // The test is on the cube, not on f. Its negated form also sends NaN and negative cubes to the
  // linear branch.
  if (!(xr > kEpsilon))
    xr = (fx * 116 - 16) / kKappa;
  float zr = fz * fz * fz;
  if (!(zr > kEpsilon))
    zr = (fz * 116 - 16) / kKappa;
  // L = 8 is where L / kKappa reaches kEpsilon, so this is the same branch point as above,
  // expressed in L.
  const float yr = L > 8 ? fy * fy * fy : L / kKappa;
  X = xr * kD50X;
  Y = yr;
  Z = zr * kD50Z;
}

ColorTriple adaptD50ToD65(float X, float Y, float Z) {
  const double x = X, y = Y, z = Z;
  // The D50 white (0.9642, 1, 0.8249) comes out as about (0.9504, 1.0, 1.0884), the D65 white, so
  // neutral colours stay neutral in sRGB.
  return {float(0.9555766 * x - 0.0230393 * y + 0.0631636 * z),
          float(-0.0282895 * x + 1.0099416 * y + 0.0210077 * z),
          float(0.0122982 * x - 0.0204830 * y + 1.3299098 * z)};
}

namespace {

// Linear sRGB from XYZ (D65), before the transfer function.
ColorTriple xyzToLinearSRGB(float X, float Y, float Z) {
  // Nothing is clamped here: colours outside the sRGB gamut give values below 0 or above 1, and
  // the encoding step cuts them off.
  const double x = X, y = Y, z = Z;
  return {float(3.2404542 * x - 1.5371385 * y - 0.4985314 * z),
          float(-0.969266 * x + 1.8760108 * y + 0.041556 * z),
          float(0.0556434 * x - 0.2040259 * y + 1.0572252 * z)};
}

// The sRGB transfer function followed by the clamp to 0..1 (NaN gives 0).
float encodeSRGB(float v) {
  float e;
  // Negative input takes the linear branch, so std::pow is not called with a negative base. NaN
  // fails this test, passes through pow as NaN and is turned into 0 by the last check.
  if (v <= 0.0031308)
    e = float(12.92 * v);
  else
    e = float(1.055 * std::pow(double(v), double(1 / 2.4f)) - 0.055);
  if (e > 1)
    e = 1;
  if (!(e >= 0))
    e = 0;
  return e;
}

double encodeSRGB(double v) {
  // The exponent is computed in double here and as a float quotient in the overload above, so the
  // two can differ in the last digits. SRGBLevels8 must keep using the float one to agree with the
  // levels of the direct formula.
  double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  if (e > 1)
    e = 1;
  if (!(e >= 0))
    e = 0;
  return e;
}

}  // namespace

void xyzToSRGB(float& R, float& G, float& B, float X, float Y, float Z) {
  const ColorTriple lin = xyzToLinearSRGB(X, Y, Z);
  R = encodeSRGB(lin.x);
  G = encodeSRGB(lin.y);
  B = encodeSRGB(lin.z);
}

void xyzToSRGB(double& R, double& G, double& B, double X, double Y, double Z) {
  // The matrix is written out again because xyzToLinearSRGB returns floats and would lose the
  // precision this overload exists for.
  R = encodeSRGB(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z);
  G = encodeSRGB(-0.969266 * X + 1.8760108 * Y + 0.041556 * Z);
  B = encodeSRGB(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z);
}

// ---------------------------------------------------------------------------
// Profile reading

namespace {

enum class Pcs { XYZ, Lab, RGB };

// Everything one call reads from a profile.
struct IccProfile {
  // RGB also stands for a connection space that readProfile does not recognise.
  Pcs pcs = Pcs::RGB;
  bool lutIsV4 = false;                   // "mAB " grids use the v4 Lab encoding
  std::vector<ColorTriple> inputCurves;   // n_in entries, 0 = none
  int gridPoints = 0;                     // g, 0 = no grid
  std::vector<ColorTriple> grid;          // g^3 entries
  std::vector<ColorTriple> outputCurves;  // n_out entries
  // These values remain when the profile has no white point tag or the tag is truncated. They
  // matter only for a grid whose connection space is XYZ.
  float whiteX = 0.917f, whiteY = 0.965f, whiteZ = 0.771f;
  // Each colorant is one column of the device to XYZ matrix.
  ColorTriple colorant[3];             // rXYZ, gXYZ, bXYZ
  std::vector<uint16_t> toneCurve[3];  // rTRC, gTRC, bTRC; empty = none
};

// The tags taken from the tag table (offset 0 = absent).
enum TagSlot { A2B0, WTPT, RTRC, GTRC, BTRC, RXYZ, GXYZ, BXYZ, kTagSlots };
// The names follow the order of TagSlot, and readProfile reaches the three curves and the three
// colorants as RTRC + c and RXYZ + c, so each group has to stay together in r, g, b order.
const char* const kTagNames[kTagSlots] = {"A2B0", "wtpt", "rTRC", "gTRC",
                                          "bTRC", "rXYZ", "gXYZ", "bXYZ"};

// One decoded grid value of the given encoding.
ColorTriple decodeGridValue(const IccProfile& p, uint16_t v0, uint16_t v1, uint16_t v2) {
  switch (p.pcs) {
    case Pcs::Lab:
      // The two Lab encodings differ in their full scale. In v4, L = 100 is 65535 and a = 0 is 128
      // * 257 = 32896. In the older one, L = 100 is 65280 and a = 0 is 32768. Picking the wrong
      // one shifts neutral colours.
      if (p.lutIsV4)
        return {float(v0 * 100.0 / 65535), float(v1 / 257.0 - 128), float(v2 / 257.0 - 128)};
      return {float(v0 * 100.0 / 65280), float((v1 - 32768) / 256.0), float((v2 - 32768) / 256.0)};
    case Pcs::XYZ:
    case Pcs::RGB:
      break;
  }
  // XYZ values stay plain fractions here, and lutStage applies their scale after the output
  // curves, which expect positions from 0 to 1.
  return {v0 / 65535.0f, v1 / 65535.0f, v2 / 65535.0f};
}

bool readXYZTag(std::istream& in, uint32_t offset, float& X, float& Y, float& Z) {
  uint8_t b[20];
  // The outputs are written only after all 20 bytes have arrived, so a truncated tag keeps the
  // caller's defaults.
  if (!seekTo(in, offset) || !readExact(in, b, sizeof b))
    return false;
  // The values are signed 16.16 fixed point after 8 bytes of tag header: 63190 / 65536 is 0.9642.
  X = loadS32(b + 8) / 65536.0f;
  Y = loadS32(b + 12) / 65536.0f;
  Z = loadS32(b + 16) / 65536.0f;
  return true;
}

// Three 16-bit tables of n entries each, one channel after another, as a
// triple table of fractions.
bool readChannelTables(std::istream& in, int n, std::vector<ColorTriple>& out) {
  // Six bytes per entry: three channels of two bytes. The caller checks the size against the
  // stream before this allocation.
  std::vector<uint8_t> raw(size_t(n) * 6);
  if (!readExact(in, raw.data(), raw.size()))
    return false;
  out.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    out[i].x = loadBE16(&raw[size_t(i) * 2]) / 65535.0f;
    // The channels lie one after another, not interleaved: with n = 256 the second channel starts
    // at byte 512 and the third at byte 1024.
    out[i].y = loadBE16(&raw[size_t(n + i) * 2]) / 65535.0f;
    out[i].z = loadBE16(&raw[size_t(2 * n + i) * 2]) / 65535.0f;
  }
  return true;
}

// g^3 grid entries of three values of `bytes` bytes each (1: scaled by 257).
bool readGrid(std::istream& in, IccProfile& p, int g, int bytes) {
  // Computed in 64 bits and compared with the stream before allocating. g comes from one byte, so
  // the largest request is 255^3 * 6, about 99 million bytes.
  const uint64_t entries = uint64_t(g) * g * g;
  if (entries * 3 * bytes > bytesLeft(in))
    return false;
  std::vector<uint8_t> raw(size_t(entries * 3 * bytes));
  if (!readExact(in, raw.data(), raw.size()))
    return false;
  p.grid.resize(size_t(entries));
  for (size_t i = 0; i < entries; ++i) {
    uint16_t v[3];
    for (int c = 0; c < 3; ++c) {
      const uint8_t* q = &raw[(i * 3 + c) * bytes];
      // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and full scale is
      // kept.
      v[c] = bytes == 1 ? uint16_t(q[0] * 257) : loadBE16(q);
    }
    // Decoding depends on pcs and lutIsV4, so both must be set before the grid is read.
    p.grid[i] = decodeGridValue(p, v[0], v[1], v[2]);
  }
  // Set last, because a positive gridPoints is what tells applyICC that a complete grid exists.
  p.gridPoints = g;
  return true;
}

void readLut16(std::istream& in, uint32_t tagOffset, IccProfile& p) {
  uint8_t h[52];
  if (!seekTo(in, tagOffset) || !readExact(in, h, sizeof h))
    return;
  const int inputs = h[8], outputs = h[9], g = h[10];
  const int n = loadBE16(h + 48), m = loadBE16(h + 50);
  printSignature(std::cerr, reinterpret_cast<const char*>(h))
      << " " << inputs << " " << outputs << " " << n << " " << g << " " << m << "\n";
  if (inputs != 3 || outputs != 3) {
    std::cerr << "unsupported channel counts: " << inputs << " " << outputs << "\n";
    return;
  }
  // Interpolation needs two neighbours along each axis, and gridCell clamps the lower index to g -
  // 2.
  if (n < 2 || m < 2 || g < 2) {
    std::cerr << "lut tables need at least 2 entries\n";
    return;
  }
  // All three tables have 6 bytes per entry: n = m = 256 and g = 33 need 6 * (256 + 35937 + 256) =
  // 218694 bytes.
  const uint64_t need = 6 * (uint64_t(n) + uint64_t(g) * g * g + uint64_t(m));
  if (need > bytesLeft(in)) {
    std::cerr << "lut tables truncated\n";
    return;
  }
  IccProfile lut = p;  // keeps the PCS; tables only taken when all are read
  // The order of the calls is the order of the tables in the tag. Each reader continues where the
  // previous one stopped, so they cannot be swapped.
  if (readChannelTables(in, n, lut.inputCurves) && readGrid(in, lut, g, 2) &&
      readChannelTables(in, m, lut.outputCurves)) {
    p.inputCurves.swap(lut.inputCurves);
    p.grid.swap(lut.grid);
    p.gridPoints = lut.gridPoints;
    p.outputCurves.swap(lut.outputCurves);
  }
}

// Three "curv" tags in a row as a triple table; empty when the counts
// differ, a curve is missing or it is the identity.
std::vector<ColorTriple> readCurveSet(std::istream& in, int64_t position) {
  std::vector<ColorTriple> set;
  if (!seekTo(in, position))
    return set;
  uint16_t* tables[3] = {nullptr, nullptr, nullptr};
  int counts[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    // The result can be ignored: a failed read leaves a null table and a count of 0, and both
    // checks below turn that into an empty set.
    readCurv(in, tables[c], counts[c]);
    // Each curve is padded to a multiple of 4 before the next one starts. After the third nothing
    // more is read from this position.
    if (c < 2)
      alignStream4(in);
  }
  if (counts[0] != counts[1] || counts[1] != counts[2]) {
    std::cerr << "aymetric curve dimensions: " << counts[0] << " " << counts[1] << " " << counts[2]
              << "\n";
  } else if (tables[0] && tables[1] && tables[2] && counts[0] >= 2) {
    set.resize(size_t(counts[0]));
    for (int i = 0; i < counts[0]; ++i)
      set[i] = {tables[0][i] / 65535.0f, tables[1][i] / 65535.0f, tables[2][i] / 65535.0f};
  }
  for (uint16_t* t : tables)
    delete[] t;
  return set;
}

void readLutAtoB(std::istream& in, uint32_t tagOffset, IccProfile& p) {
  uint8_t h[32];
  if (!seekTo(in, tagOffset) || !readExact(in, h, sizeof h))
    return;
  const int inputs = h[8], outputs = h[9];
  // The five offsets count from the start of the tag, and 0 means the element is absent. They are
  // widened to 64 bits so that adding the tag offset cannot wrap.
  const int64_t offB = loadS32(h + 12), offMatrix = loadS32(h + 16), offM = loadS32(h + 20),
                offGrid = loadS32(h + 24), offA = loadS32(h + 28);
  printSignature(std::cerr, reinterpret_cast<const char*>(h))
      << " " << inputs << " " << outputs << " " << offB << " " << offMatrix << " " << offM << " "
      << offGrid << " " << offA << "\n";
  if (inputs != 3 || outputs != 3) {
    std::cerr << "unsupported channel counts: " << inputs << " " << outputs << "\n";
    return;
  }
  // Must come before readGrid, which decodes Lab values by this flag.
  p.lutIsV4 = true;
  if (offB > 0)
    p.outputCurves = readCurveSet(in, tagOffset + offB);
  if (offMatrix > 0) {
    // Read for the trace only: the grid already lands in the PCS.
    uint8_t mb[48];
    if (seekTo(in, tagOffset + offMatrix) && readExact(in, mb, sizeof mb))
      for (int i = 0; i < 12; ++i)
        std::cerr << "[" << i << "] " << loadS32(mb + 4 * i) / 65536.0 << "\n";
  }
  if (offM > 0)
    readCurveSet(in, tagOffset + offM);  // not used
  if (offGrid > 0) {
    uint8_t dims[17];
    if (seekTo(in, tagOffset + offGrid) && readExact(in, dims, sizeof dims)) {
      int g = 0;
      bool symmetric = true;
      // One byte per input channel, with the remaining ones zero. The first nonzero byte sets g
      // and the others must match it.
      for (int i = 0; i < 16; ++i) {
        if (!dims[i])
          continue;
        std::cerr << int(dims[i]) << "\n";
        if (!g) {
          g = dims[i];
        } else if (dims[i] != g) {
          std::cerr << "Asymetric dimension not yet supported: " << g << " vs " << int(dims[i])
                    << "\n";
          symmetric = false;
        }
      }
      const int precision = dims[16];
      std::cerr << "bytes: " << precision << "\n";
      // The grid header is 17 bytes followed by padding: starting at 100 it ends at 117, and the
      // samples begin at 120.
      alignStream4(in);
      // An asymmetric grid read as g^3 would mix up its entries.
      if (symmetric && g >= 2 && (precision == 1 || precision == 2))
        readGrid(in, p, g, precision);
    }
  }
  if (offA > 0)
    p.inputCurves = readCurveSet(in, tagOffset + offA);
}

void readToneCurve(std::istream& in, uint32_t offset, std::vector<uint16_t>& curve) {
  if (!seekTo(in, offset))
    return;
  uint16_t* table = nullptr;
  int count = 0;
  const bool read = readCurv(in, table, count);
  if (table && count >= 2)
    curve.assign(table, table + count);
  else if (read && !table)
    curve = {0, 65535};  // the identity curve
  delete[] table;
}

void readProfile(std::istream& in, IccProfile& p) {
  uint8_t h[128];
  if (!readExact(in, h, sizeof h) || std::memcmp(h + 36, "acsp", 4) != 0)
    return;
  const char* sig = reinterpret_cast<const char*>(h);
  std::cerr << "ICC '";
  printSignature(std::cerr, sig + 4) << "' '";
  printSignature(std::cerr, sig + 16) << "' '";
  printSignature(std::cerr, sig + 20) << "'" << std::hex << loadBE32(h + 8) << std::dec << "\n";
  if (!std::memcmp(sig + 20, "XYZ ", 4)) {
    p.pcs = Pcs::XYZ;
  } else if (!std::memcmp(sig + 20, "Lab ", 4)) {
    p.pcs = Pcs::Lab;
  } else if (!std::memcmp(sig + 20, "RGB ", 4)) {
    p.pcs = Pcs::RGB;
  } else {
    std::cerr << "Unknown PCS: ";
    printSignature(std::cerr, sig + 20) << "\n";
  }

  // Offset 0 can mark an absent tag because the profile header occupies that position.
  uint32_t offsets[kTagSlots] = {};
  uint8_t countBytes[4];
  if (readExact(in, countBytes, 4)) {
    // A count larger than the table can be is cut to what the stream holds.
    const uint64_t count = std::min<uint64_t>(loadBE32(countBytes), bytesLeft(in) / 12);
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t e[12];
      if (!readExact(in, e, sizeof e))
        break;
      std::cerr << i << ": ";
      printSignature(std::cerr, reinterpret_cast<const char*>(e))
          << " " << loadBE32(e + 4) << " " << loadBE32(e + 8) << "\n";
      // When a tag name occurs twice, the later entry overwrites the earlier one.
      for (int s = 0; s < kTagSlots; ++s)
        if (!std::memcmp(e, kTagNames[s], 4))
          offsets[s] = loadBE32(e + 4);
    }
  }

  if (offsets[A2B0]) {
    char type[4];
    // Only the type is read here. The chosen reader seeks back to the tag start and reads the type
    // again as part of its own header.
    if (seekTo(in, offsets[A2B0]) && readExact(in, type, 4)) {
      if (!std::memcmp(type, "mft2", 4)) {
        readLut16(in, offsets[A2B0], p);
      } else if (!std::memcmp(type, "mAB ", 4)) {
        readLutAtoB(in, offsets[A2B0], p);
      } else {
        std::cerr << "unsupported A2B tag: ";
        printSignature(std::cerr, type) << "\n";
      }
    }
  }
  if (offsets[WTPT])
    readXYZTag(in, offsets[WTPT], p.whiteX, p.whiteY, p.whiteZ);
  for (int c = 0; c < 3; ++c)
    if (offsets[RTRC + c])
      readToneCurve(in, offsets[RTRC + c], p.toneCurve[c]);
  for (int c = 0; c < 3; ++c)
    if (offsets[RXYZ + c])
      readXYZTag(in, offsets[RXYZ + c], p.colorant[c].x, p.colorant[c].y, p.colorant[c].z);
}

// ---------------------------------------------------------------------------
// Applying the profile

// Gamma-encoded sRGB level int(encodeSRGB(v) * 255) for 8-bit samples
// without a power function per sample. The linear values where the level
// steps up are found once by bisection over the formula itself; they lie
// more than 1/4096 apart, so each of 8192 buckets over 0..1 holds at most
// one of them, and a bucket's first level plus one comparison gives the
// exact result.
class SRGBLevels8 {
 public:
  SRGBLevels8() {
    float steps[256];
    for (int k = 1; k <= 255; ++k) {
      // Bit patterns of non-negative floats order like their values.
      uint32_t lo = 0, hi = floatBits(1.0f);
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (direct(bitsFloat(mid)) >= k)
          hi = mid;
        else
          lo = mid + 1;
      }
      steps[k - 1] = bitsFloat(lo);
    }
    steps[255] = 2;  // beyond every value that reaches a bucket
    int level = 0;
    for (int b = 0; b < kBuckets; ++b) {
      const float start = float(b) / kBuckets;
      // steps[level] is where level + 1 begins. Level 1 starts near 1 / (12.92 * 255) = 0.000304,
      // inside bucket 2 (0.000244 to 0.000366). That bucket stores level 0 and this step, so
      // 0.00030 gives 0 and 0.00031 gives 1.
      while (level < 255 && steps[level] <= start)
        ++level;
      bucketLevel_[b] = uint8_t(level);
      bucketStep_[b] = steps[level];
      const float end = float(b + 1) / kBuckets;
      if (level < 254 && steps[level + 1] < end)
        exact_ = false;  // two steps in one bucket: never with this formula
    }
    std::copy(steps, steps + 255, steps_);
  }

  static int direct(float v) { return int(encodeSRGB(v) * 255.0f); }

  int operator()(float v) const {
    if (!(v > 0))
      return direct(v);  // also NaN
    // Besides being the right answer, this keeps the bucket index below kBuckets.
    if (v >= 1)
      return 255;
    // The number of steps not above v is the level, so this search gives the same result without
    // the buckets.
    if (!exact_)
      return int(std::upper_bound(steps_, steps_ + 255, v) - steps_);
    const int b = int(v * kBuckets);
    return bucketLevel_[b] + (v >= bucketStep_[b]);
  }

 private:
  static constexpr int kBuckets = 8192;
  // The bits are copied with memcpy because reading a float through an integer pointer is
  // undefined behaviour.
  static uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  static float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  float steps_[255];
  uint8_t bucketLevel_[kBuckets];
  float bucketStep_[kBuckets];
  bool exact_ = true;
};

// The transform of one call for samples 0..M: per-channel tables for the
// first stage, then the grid or the matrix, then the encoding.
class IccTransform {
 public:
  // The profile is held by reference and has to outlive the transform. With lutPath false the
  // three tone curves must not be empty, since size() - 1 would wrap around; applyICC checks this
  // first.
  IccTransform(const IccProfile& profile, int maxLevel, bool lutPath)
      : p_(profile), M_(maxLevel), lut_(lutPath) {
    for (auto& t : stage1_)
      t.resize(size_t(M_) + 1);
    if (lut_) {
      const int n = int(p_.inputCurves.size());
      // Maps samples 0..M_ onto table positions 0..n-1, so the largest sample hits the last entry.
      // With n = 256 and M_ = 255 the step is 1 and no interpolation takes place.
      const float s = n > 0 ? float(n - 1) / M_ : 0;
      for (int v = 0; v <= M_; ++v) {
        ColorTriple u;
        if (n > 0)
          u = interpolateCurveXYZ(n, p_.inputCurves.data(), v * s);
        else
          u.x = u.y = u.z = float(v) / M_;
        stage1_[0][v] = u.x;
        stage1_[1][v] = u.y;
        stage1_[2][v] = u.z;
      }
    } else {
      float step[3];
      for (int c = 0; c < 3; ++c)
        step[c] = float(p_.toneCurve[c].size() - 1) / M_;
      std::cerr << step[0] << " " << step[1] << " " << step[2] << " " << 65535 / M_ << "\n";
      for (int c = 0; c < 3; ++c) {
        const int n = int(p_.toneCurve[c].size());
        for (int v = 0; v <= M_; ++v)
          stage1_[c][v] =
              uint16_t(interpolateCurve16(n, p_.toneCurve[c].data(), v * step[c])) / 65535.0f;
      }
    }
    // A grid with an RGB connection space already delivers final values, and the transfer function
    // would brighten them a second time.
    encoded_ = !(lut_ && p_.pcs == Pcs::RGB);
  }

  // Three samples 0..M to three levels 0..M of sRGB.
  void apply(int v0, int v1, int v2, int out[3]) const {
    // The samples index the tables directly without a range check, so they must lie in 0..M_.
    const ColorTriple t = {stage1_[0][v0], stage1_[1][v1], stage1_[2][v2]};
    ColorTriple o = lut_ ? lutStage(t) : matrixStage(t);
    if (!encoded_) {
      out[0] = level(o.x);
      out[1] = level(o.y);
      out[2] = level(o.z);
    } else if (M_ == 255) {
      out[0] = levels8_(o.x);
      out[1] = levels8_(o.y);
      out[2] = levels8_(o.z);
    } else {
      out[0] = int(encodeSRGB(o.x) * float(M_));
      out[1] = int(encodeSRGB(o.y) * float(M_));
      out[2] = int(encodeSRGB(o.z) * float(M_));
    }
  }

 private:
  int level(float f) const {
    // Zero, negative values and NaN give 0. The product is cut, not rounded: 0.5 * 255 gives 127.
    if (!(f > 0))
      return 0;
    return f >= 1 ? M_ : int(f * float(M_));
  }

  // Linear sRGB from the curve outputs through the colorant matrix.
  ColorTriple matrixStage(const ColorTriple& t) const {
    const ColorTriple* c = p_.colorant;
    const float X = c[0].x * t.x + c[1].x * t.y + c[2].x * t.z;
    const float Y = c[0].y * t.x + c[1].y * t.y + c[2].y * t.z;
    const float Z = c[0].z * t.x + c[1].z * t.y + c[2].z * t.z;
    const ColorTriple a = adaptD50ToD65(X, Y, Z);
    return xyzToLinearSRGB(a.x, a.y, a.z);
  }

  // Grid position of one channel: the lower index and the fraction, kept
  // inside the grid whatever the input.
  void gridCell(float u, int& lower, float& f) const {
    const int g = p_.gridPoints;
    float pos = u * float(g - 1);
    if (!(pos >= 0))
      pos = 0;
    // At the upper edge the cell moves back by one: g = 33 and u = 1 give pos = 32, lower = 31 and
    // f = 1, so the neighbour at lower + 1 still exists.
    lower = std::min(int(std::floor(pos)), g - 2);
    f = std::min(std::max(pos - float(lower), 0.0f), 1.0f);
  }

  // Linear sRGB (or the final RGB values for an RGB PCS) from the grid.
  ColorTriple lutStage(const ColorTriple& u) const {
    const int g = p_.gridPoints;
    int i, j, k;
    float fx, fy, fz;
    gridCell(u.x, i, fx);
    gridCell(u.y, j, fy);
    gridCell(u.z, k, fz);
    // The eight surrounding entries, channel 0 varying slowest.
    const size_t gs = size_t(g), plane = gs * gs;
    // The index is i * g * g + j * g + k: cell (1, 2, 3) of a 33-point grid starts at 1089 + 66 +
    // 3 = 1158.
    const ColorTriple* e = p_.grid.data() + (size_t(i) * gs + size_t(j)) * gs + size_t(k);
    const size_t offsets[8] = {0, 1, gs, gs + 1, plane, plane + 1, plane + gs, plane + gs + 1};
    const float wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy}, wz[2] = {1 - fz, fz};
    ColorTriple o;
    for (int corner = 0; corner < 8; ++corner) {
      // The bits of corner choose the neighbour on each axis, the highest for channel 0, matching
      // the offsets above: corner 5 (101) is plane + 1. The eight weights sum to 1, up to float
      // rounding.
      const float w = wx[corner >> 2] * wy[(corner >> 1) & 1] * wz[corner & 1];
      const ColorTriple& c = e[offsets[corner]];
      o.x += w * c.x;
      o.y += w * c.y;
      o.z += w * c.z;
    }
    float X, Y, Z;
    if (p_.pcs == Pcs::Lab) {
      labToXYZ(X, Y, Z, o.x, o.y, o.z);
    } else {
      const int n = int(p_.outputCurves.size());
      if (n > 0) {
        const ColorTriple* t = p_.outputCurves.data();
        // Each grid output has its own curve, so the table is sampled at three positions and one
        // member is kept from each.
        o = {interpolateCurveXYZ(n, t, o.x * (n - 1)).x, interpolateCurveXYZ(n, t, o.y * (n - 1)).y,
             interpolateCurveXYZ(n, t, o.z * (n - 1)).z};
      }
      if (p_.pcs == Pcs::RGB)
        return o;
      // The 16-bit XYZ encoding puts 1.0 at 32768.
      constexpr float kXYZScale = 65535.0f / 32768.0f;
      // The values are scaled by the profile's white and divided by the D50 white in X and Z, so
      // they are relative to D50, as the adaptation below expects.
      X = p_.whiteX * o.x * kXYZScale / kD50X;
      Y = p_.whiteY * o.y * kXYZScale;
      Z = p_.whiteZ * o.z * kXYZScale / kD50Z;
    }
    const ColorTriple a = adaptD50ToD65(X, Y, Z);
    return xyzToLinearSRGB(a.x, a.y, a.z);
  }

  const IccProfile& p_;
  const int M_;
  const bool lut_;
  bool encoded_ = true;
  std::vector<float> stage1_[3];
  SRGBLevels8 levels8_;
};

// How the three channel values are read from and written to an accumulator.
template <typename T>
struct IccPixel;

template <>
struct IccPixel<pixel_detail::RGBAccumulator<int32_t, 255>> {
  using A = pixel_detail::RGBAccumulator<int32_t, 255>;
  static void get(const A& a, int v[3]) {
    v[0] = a.r;
    v[1] = a.g;
    v[2] = a.b;
  }
  static A put(const A&, const int o[3]) { return A(o[0], o[1], o[2]); }
};
template <>
struct IccPixel<pixel_detail::RGBAccumulator<int64_t, 65535>> {
  using A = pixel_detail::RGBAccumulator<int64_t, 65535>;
  static void get(const A& a, int v[3]) {
    v[0] = int(a.r);
    v[1] = int(a.g);
    v[2] = int(a.b);
  }
  static A put(const A&, const int o[3]) { return A(o[0], o[1], o[2]); }
};
template <>
struct IccPixel<pixel_detail::RGBAAccumulator> {
  using A = pixel_detail::RGBAAccumulator;
  static void get(const A& a, int v[3]) {
    v[0] = a.r;
    v[1] = a.g;
    v[2] = a.b;
  }
  // The old pixel is passed in so that its alpha survives. The variants without alpha ignore it.
  static A put(const A& old, const int o[3]) { return A(o[0], o[1], o[2], old.a); }
};
template <typename G>
struct IccGrayPixel {
  static void get(const G& a, int v[3]) { v[0] = v[1] = v[2] = int(a.v); }
  // The weights sum to 32, so equal channels come back unchanged: 200 * 32 / 32 = 200. At 16 bits
  // the sum reaches 65535 * 32, which still fits an int.
  static G put(const G&, const int o[3]) { return G((11 * o[0] + 16 * o[1] + 5 * o[2]) / 32); }
};
template <>
struct IccPixel<pixel_detail::GrayAccumulator<int32_t, 255>>
    : IccGrayPixel<pixel_detail::GrayAccumulator<int32_t, 255>> {};
template <>
struct IccPixel<pixel_detail::GrayAccumulator<int64_t, 65535>>
    : IccGrayPixel<pixel_detail::GrayAccumulator<int64_t, 65535>> {};

template <typename A>
int maxLevelOf() {
  return int(A::white().luminance());
}

}  // namespace

template <typename T>
struct applyICC_template {
  bool operator()(Image& image, const IccProfile& profile, bool lutPath) {
    using A = typename T::accumulator;
    using Pixel = IccPixel<A>;
    // Built once per image, because the constructor fills the sample tables and searches for the
    // level steps.
    const IccTransform transform(profile, maxLevelOf<A>(), lutPath);
    const int width = image.width, height = image.height;
    T it(image);
    for (int y = 0; y < height; ++y) {
      it.at(0, y);
      for (int x = 0; x < width; ++x, ++it) {
        const A value = *it;
        int v[3], o[3];
        Pixel::get(value, v);
        transform.apply(v[0], v[1], v[2], o);
        it.set(Pixel::put(value, o));
      }
    }
    image.markModified();
    return true;
  }
};

namespace {}  // namespace

bool applyICC(Image& image, std::istream& profileStream) {
  if (!isPixelType(image))
    return false;
  // The profile is parsed from memory, so that offsets and counts can be
  // checked against its real size; positions are relative to its start.
  std::istringstream in(std::string(std::istreambuf_iterator<char>(profileStream), {}));
  // Has to stay alive until the dispatch returns, since the transform keeps a reference to it.
  IccProfile profile;
  readProfile(in, profile);

  if (!image.pixelData())
    return false;
  std::cerr << "lutIn: " << profile.inputCurves.size() << "\n"
            << "lut3D: " << profile.gridPoints << "\n"
            << "lutOut: " << profile.outputCurves.size() << "\n";
  bool lutPath;
  // A grid wins even when the profile also has tone curves. Without one, all three curves are
  // needed.
  if (profile.gridPoints > 0) {
    lutPath = true;
  } else if (!profile.toneCurve[0].empty() && !profile.toneCurve[1].empty() &&
             !profile.toneCurve[2].empty()) {
    lutPath = false;
  } else {
    std::cerr << "no 3d LUT and no TRC!\n";
    return false;
  }
  return dispatchByPixelType<applyICC_template>(image, profile, lutPath);
}

// ---------------------------------------------------------------------------
// Diagnostics

void colorspaceRoundTrip(Image& image) {
  std::cerr << 12.6611571351121 << "\n" << 11.458795687269413 << "\n";
  if (!image.pixelData())
    return;
  auto linear = [](double c) {
    // The inverse of encodeSRGB: 0.04045 / 12.92 is 0.0031308, the point where the two formulas
    // change branch.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  for (Image::iterator it = image.begin(), end = image.end(); it != end; ++it) {
    double r, g, b;
    (*it).getRGB(r, g, b);
    r = linear(r);
    g = linear(g);
    b = linear(b);
    const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    xyzToSRGB(r, g, b, X, Y, Z);
    it.setRGB(r, g, b);
    it.set(it);
  }
  image.markModified();
}

void chromaticityDiagram(Image& image) {
  uint8_t* data = image.pixelData();
  if (!data)
    return;
  // Pixels that get no colour below keep this zero.
  std::memset(data, 0, size_t(image.stride()) * size_t(image.height));
  const int width = image.width, height = image.height;
  Image::iterator it = image.begin();
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j, ++it) {
      // A single row or column shows the diagram's first line or column.
      const double x = width > 1 ? double(j) / (width - 1) : 0;
      // The first row is y = 1 and the last is y = 0. There the division by y gives infinity or
      // NaN, the range test fails and the row stays cleared.
      const double y = 1 - (height > 1 ? double(i) / (height - 1) : 0);
      // Luminance falls from 1.0 to 0.2 until X and Z both fit into 0..1. For x = 0.64, y = 0.33
      // that happens at Y = 0.5 with X = 0.97. Points with x + y > 1 have a negative Z at every
      // step and get no colour.
      for (int step = 0; step < 9; ++step) {
        const double Y = 1.0 - 0.1 * step;
        const double X = Y / y * x, Z = Y / y * (1 - x - y);
        if (X >= 0 && X <= 1 && Z >= 0 && Z <= 1) {
          double r, g, b;
          xyzToSRGB(r, g, b, X, Y, Z);
          it.setRGB(r, g, b);
          it.set(it);
          break;
        }
      }
    }
  }
  image.markModified();
}

}  // namespace lumbo
