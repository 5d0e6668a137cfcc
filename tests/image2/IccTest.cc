// ICC primitives and profile application, checked against lcms2's transicc
// and tificc on the profiles of icc-profiles-free and on LUT profiles made
// here.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "image/Image.hh"
#include "image2/Colorspace2.hh"
#include "tests/image2/IccTestSupport.hh"
#include "tests/support/ImageFixtures.hh"
#include "tests/support/TestTools.hh"

namespace lumbo {

using namespace icctest;
using namespace testsupport;

namespace {

// Ends in a slash because the tests append the bare file name. Tests that depend on a profile from
// here treat empty contents as a missing package and go through the oracle check.
const char* const kProfileDir = "/usr/share/color/icc/";

// 16 levels per channel: all 4096 combinations in a 64 x 64 image.
Image colourRamp() {
  Image img = makeImage(64, 64, 3, 8);
  uint8_t* p = img.pixelData();
  // The three hex digits of i are the red, green and blue levels, and times 17 spreads 0..15 over
  // 0..255. For i = 291 (0x123) the pixel is 51, 34, 17. Stepping by 3 * i needs rows without
  // padding.
  for (int i = 0; i < 4096; ++i) {
    p[3 * i] = uint8_t((i % 16) * 17);
    p[3 * i + 1] = uint8_t((i / 16 % 16) * 17);
    p[3 * i + 2] = uint8_t((i / 256) * 17);
  }
  return img;
}

std::vector<uint8_t> pixels(Image& img) {
  // Copies whole rows by stride, so padding bytes take part in comparisons too. The 64 x 64 RGB
  // ramp gives 12288 bytes, which is also what the TIFF writer and the tificc comparison count on.
  return std::vector<uint8_t>(img.pixelData(), img.pixelData() + size_t(img.stride()) * img.height);
}

bool applyProfile(Image& img, const std::string& profile) {
  // The string carries binary data, NUL bytes included. A new stream per call makes every profile
  // start at offset 0, where its header is expected.
  std::istringstream in(profile);
  return applyICC(img, in);
}

// The ramp converted by tificc with the given profile to its built-in sRGB.
std::vector<uint8_t> tificcRamp(const std::string& profile) {
  TempDir dir;
  Image ramp = colourRamp();
  writeFile(dir.file("profile.icc"), profile);
  writeFile(dir.file("in.tif"), rgbTiff(64, 64, pixels(ramp)));
  int status = 0;
  // Relative colorimetric: with a v4 profile lcms2 maps the perceptual
  // intent's black point as well, which the profile's A2B0 alone does not
  // describe; the A2B0 tag serves every intent when it is the only one.
  capture("/usr/bin/tificc -t1 -i'" + dir.file("profile.icc") + "' '" + dir.file("in.tif") + "' '" +
              dir.file("out.tif") + "' 2>&1",
          &status);
  // An empty result stands for failure. The caller asserts the full sample count before comparing,
  // so a failed conversion can't pass as a match.
  if (status != 0)
    return {};
  return pnmSamples(capture("/usr/bin/tifftopnm '" + dir.file("out.tif") + "' 2>/dev/null"));
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 is more than two bytes can ever differ, so images of unequal size fail whatever tolerance
  // the caller allows.
  if (a.size() != b.size())
    return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  }
  return worst;
}

void expectMatchesTificc(const std::string& profile) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/tificc") && haveTool("/usr/bin/tifftopnm"),
                       "tificc or tifftopnm missing");
  // The reference is made first and checked for 12288 samples, so a profile that tificc itself
  // rejects is reported as such and not as a wrong conversion. The final tolerance of 2 levels
  // leaves room for different rounding and interpolation in the two implementations.
  const std::vector<uint8_t> expected = tificcRamp(profile);
  ASSERT_EQ(expected.size(), 64u * 64 * 3) << "tificc failed on the profile";
  Image img = colourRamp();
  EXPECT_TRUE(applyProfile(img, profile));
  EXPECT_TRUE(img.modified);
  EXPECT_LE(maxDifference(pixels(img), expected), 2);
}

std::vector<double> transicc(const std::string& args, const std::string& input) {
  TempDir dir;
  writeFile(dir.file("in.txt"), input);
  std::istringstream out(
      capture("/usr/bin/transicc -n " + args + " < '" + dir.file("in.txt") + "' 2>/dev/null"));
  // Reading stops at the first token that is not a number, which is why the terse -n output is
  // needed. Failed or partial runs give too few values, so callers must check the count before
  // indexing.
  std::vector<double> values;
  double v;
  while (out >> v)
    values.push_back(v);
  return values;
}

// --- primitives --------------------------------------------------------------

TEST(IccPrimitives, ReadCurvKinds) {
  // A count still at -7 shows that readCurv did not store one. The empty curve is the special
  // case: it succeeds with a null table and an untouched count, which callers must take as
  // identity, while a failure also leaves the table null.
  struct Case {
    std::string bytes;
    bool result;
    int count;  // count afterwards (starts at -7)
    bool table;
  };
  const std::string para = gammaParaTag(2.4);
  Bytes truncated;
  truncated.sig("curv");
  truncated.u32(0);
  truncated.u32(1000);  // promises 2000 bytes, holds 4
  truncated.u32(0);
  Bytes negative;
  negative.sig("curv");
  negative.u32(0);
  // As a signed 32-bit count this is negative; it must be refused before it can size an
  // allocation.
  negative.u32(0x80000000u);
  const Case cases[] = {
      {para, false, -7, false},
      {curvTag({}), true, -7, false},
      {curvTag({0x0100}), true, 512, true},
      {curvTag({0, 30000, 65535}), true, 3, true},
      {truncated.s, false, -7, false},
      {negative.s, false, -7, false},
      {"cu", false, -7, false},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    // The table goes in already allocated to check that readCurv releases what it is handed before
    // it stores a new table or null. It therefore has to come from new[], and the caller owns
    // whatever comes back.
    uint16_t* table = new uint16_t[4];  // freed by readCurv
    int count = -7;
    EXPECT_EQ(readCurv(in, table, count), c.result) << c.bytes.substr(0, 4);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(table != nullptr, c.table);
    // The single entry 0x0100 is 1.0 in u8.8 and is expanded to 512 samples. The values are
    // truncated, not rounded: 256 / 511 * 65535 is 32831.6 and gives 32831.
    if (table && count == 512) {  // gamma 1.0
      EXPECT_EQ(table[0], 0);
      EXPECT_EQ(table[511], 65535);
      EXPECT_EQ(table[256], uint16_t(256 / 511.0f * 65535));
    }
    if (table && count == 3) {
      EXPECT_EQ(table[1], 30000);
    }
    delete[] table;
  }
}

TEST(IccPrimitives, InterpolationAndAlignment) {
  const uint16_t t[4] = {0, 1000, 3000, 65535};
  // Positions are in table entries, not fractions of the range. At exactly 3.0, the last entry,
  // there is no upper neighbour to blend with. At 1.5 the result is halfway between 1000 and 3000.
  EXPECT_EQ(interpolateCurve16(4, t, 3.0f), 65535);
  EXPECT_EQ(interpolateCurve16(4, t, 1.0f), 1000);
  EXPECT_EQ(interpolateCurve16(4, t, 1.5f), 2000);
  // Outside the table the position is clamped, never read past the ends.
  EXPECT_EQ(interpolateCurve16(4, t, 9.0f), 65535);
  EXPECT_EQ(interpolateCurve16(4, t, -3.0f), 0);
  EXPECT_EQ(interpolateCurve16(1, t, 5.0f), 0);
  // The same blend runs on each component separately: at a quarter of the way x rises to 0.25, z
  // falls to 0.75 and y stays at 0.5.
  const ColorTriple xyz[2] = {{0, 0.5f, 1}, {1, 0.5f, 0}};
  const ColorTriple mid = interpolateCurveXYZ(2, xyz, 0.25f);
  EXPECT_FLOAT_EQ(mid.x, 0.25f);
  EXPECT_FLOAT_EQ(mid.y, 0.5f);
  EXPECT_FLOAT_EQ(mid.z, 0.75f);

  // The position moves up to the next multiple of 4, from 17 to 20. The second call checks that an
  // aligned position stays put, so that no data is skipped.
  std::istringstream in(std::string(64, 'x'));
  in.seekg(17);
  alignStream4(in);
  EXPECT_EQ(in.tellg(), 20);
  alignStream4(in);
  EXPECT_EQ(in.tellg(), 20);
}

TEST(IccPrimitives, FormulaEdges) {
  float X, Y, Z;
  // L 100 with neutral a and b must give the D50 white point exactly, and L 0 exactly zero, so
  // these compare without a tolerance.
  labToXYZ(X, Y, Z, 100, 0, 0);
  EXPECT_EQ(X, 0.9642f);
  EXPECT_EQ(Y, 1.0f);
  EXPECT_EQ(Z, 0.8249f);
  labToXYZ(X, Y, Z, 0, 0, 0);
  EXPECT_EQ(Y, 0.0f);
  float R, G, B;
  xyzToSRGB(R, G, B, 0, 0, 0);
  EXPECT_EQ(R + G + B, 0.0f);
  // Far outside the sRGB gamut on both sides, so every channel must come back clamped to 0..1.
  // Callers scale the result to bytes without a range check of their own.
  xyzToSRGB(R, G, B, 5, -3, 9);
  for (float v : {R, G, B}) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// labToXYZ and (Bradford + XYZ to sRGB) against lcms2's own conversions.
TEST(IccPrimitives, FormulasAgreeWithTransicc) {
  LUMBO_REQUIRE_ORACLE(haveTool("/usr/bin/transicc"), "transicc missing");
  const float labs[][3] = {{50, 20, -30}, {90, -10, 60}, {5, 3, -2},
                           {75, 0, 0},    {30, 60, 40},  {99, 1, 1}};
  std::string input;
  for (auto& l : labs)
    input += std::to_string(l[0]) + " " + std::to_string(l[1]) + " " + std::to_string(l[2]) + "\n";
  const std::vector<double> xyz = transicc("-i*Lab -o*XYZ", input);
  ASSERT_EQ(xyz.size(), 18u);
  std::string xyzInput;
  for (int i = 0; i < 6; ++i) {
    float X, Y, Z;
    labToXYZ(X, Y, Z, labs[i][0], labs[i][1], labs[i][2]);
    // transicc prints XYZ on a scale of 0 to 100. The tolerance is relative for large values and
    // absolute below 1: an expected 50 allows 0.05, an expected 0.2 allows 0.001.
    const float got[3] = {X * 100, Y * 100, Z * 100};
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], xyz[3 * i + c], 1e-3 * std::max(1.0, std::abs(xyz[3 * i + c]))) << i;
    // The second run gets the XYZ values computed here, not those of transicc, so that errors of
    // labToXYZ don't show up as errors of the adaptation or the sRGB step.
    xyzInput += std::to_string(X * 100) + " " + std::to_string(Y * 100) + " " +
                std::to_string(Z * 100) + "\n";
  }
  const std::vector<double> rgb = transicc("-i*XYZ -o*sRGB", xyzInput);
  ASSERT_EQ(rgb.size(), 18u);
  for (int i = 0; i < 6; ++i) {
    float X, Y, Z, R, G, B;
    labToXYZ(X, Y, Z, labs[i][0], labs[i][1], labs[i][2]);
    // Lab values convert to XYZ relative to D50, while xyzToSRGB works from D65, so the adaptation
    // has to come between them. The expected values are clamped below because xyzToSRGB clamps its
    // own.
    const ColorTriple d65 = adaptD50ToD65(X, Y, Z);
    xyzToSRGB(R, G, B, d65.x, d65.y, d65.z);
    const float got[3] = {R * 255, G * 255, B * 255};
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], std::min(255.0, std::max(0.0, rgb[3 * i + c])), 1.0) << i;
  }
}

// --- profile application -------------------------------------------------------

TEST(ApplyICC, MatrixTrcProfilesMatchTificc) {
  for (const char* name : {"sRGB.icc", "compatibleWithAdobeRGB1998.icc"}) {
    SCOPED_TRACE(name);
    const std::string profile = readFile(std::string(kProfileDir) + name);
    LUMBO_REQUIRE_ORACLE(!profile.empty(), "icc-profiles-free missing");
    expectMatchesTificc(profile);
  }
}

// The fast 8-bit path gives what the formulas give sample by sample.
TEST(ApplyICC, EightBitPathEqualsFormulas) {
  const std::string profile = readFile(std::string(kProfileDir) + "compatibleWithAdobeRGB1998.icc");
  LUMBO_REQUIRE_ORACLE(!profile.empty(), "icc-profiles-free missing");
  Image img = makeImage(256, 64, 3, 8);
  uint8_t* p = img.pixelData();
  // The channels advance at different rates and shift with each row, which gives many unrelated
  // colour combinations. Pixel 257, the second of row 1, wraps to 4, 92, 180.
  for (int i = 0; i < 256 * 64; ++i)
    for (int c = 0; c < 3; ++c)
      p[3 * i + c] = uint8_t(i * (c + 3) + c * 85 + (i >> 8) * (2 * c + 1));
  // applyICC converts in place, so the input samples must be saved before the call.
  const std::vector<uint8_t> before = pixels(img);
  ASSERT_TRUE(applyProfile(img, profile));

  // The reference reads the tags itself.
  auto tagData = [&](const char* sig) {
    // The tag count is at byte 128, followed by 12-byte entries of signature, offset and size. The
    // result runs from the tag's offset to the end of the profile, as the readers below take only
    // what they need.
    const uint32_t count = loadBE32(&profile[128]);
    for (uint32_t i = 0; i < count; ++i)
      if (!std::memcmp(&profile[132 + 12 * i], sig, 4))
        return profile.substr(loadBE32(&profile[136 + 12 * i]));
    return std::string();
  };
  uint16_t* curves[3] = {};
  int counts[3] = {};
  float colorant[3][3];
  const char* trc[3] = {"rTRC", "gTRC", "bTRC"};
  const char* xyz[3] = {"rXYZ", "gXYZ", "bXYZ"};
  for (int c = 0; c < 3; ++c) {
    std::istringstream in(tagData(trc[c]));
    ASSERT_TRUE(readCurv(in, curves[c], counts[c]));
    const std::string x = tagData(xyz[c]);
    // The three numbers follow 8 bytes of type signature and reserved space, as signed 16.16 fixed
    // point: 0x00010000 is 1.0. Each colorant row holds the X, Y and Z of one channel at full
    // strength.
    for (int k = 0; k < 3; ++k)
      colorant[c][k] = int32_t(loadBE32(&x[8 + 4 * k])) / 65536.0f;
  }
  int mismatches = 0;
  for (size_t i = 0; i < before.size() / 3; ++i) {
    float t[3];
    // A byte is scaled to a table position: with 512 entries the factor is 511 / 255, so 255 lands
    // on entry 511. The cut to 16 bits and the order of the float operations matter, since the
    // test demands exact equality.
    for (int c = 0; c < 3; ++c)
      t[c] = uint16_t(interpolateCurve16(counts[c], curves[c],
                                         before[3 * i + c] * (float(counts[c] - 1) / 255))) /
             65535.0f;
    float XYZ[3];
    for (int k = 0; k < 3; ++k)
      XYZ[k] = colorant[0][k] * t[0] + colorant[1][k] * t[1] + colorant[2][k] * t[2];
    const ColorTriple d65 = adaptD50ToD65(XYZ[0], XYZ[1], XYZ[2]);
    float rgb[3];
    xyzToSRGB(rgb[0], rgb[1], rgb[2], d65.x, d65.y, d65.z);
    // The final step truncates instead of rounding, as the fast path must too. Mismatches are
    // counted so that a systematic error gives one failure, not thousands.
    for (int c = 0; c < 3; ++c)
      mismatches += p[3 * i + c] != uint8_t(int(rgb[c] * 255.0f));
  }
  EXPECT_EQ(mismatches, 0);
  for (uint16_t* c : curves)
    delete[] c;
}

// Gray, RGBA and 16-bit images go the same way as RGB, keeping their layout.
TEST(ApplyICC, OtherLayoutsFollowRGB) {
  const std::string profile = readFile(std::string(kProfileDir) + "compatibleWithAdobeRGB1998.icc");
  LUMBO_REQUIRE_ORACLE(!profile.empty(), "icc-profiles-free missing");
  Image rgb = makeImage(256, 1, 3, 8);
  Image gray = makeImage(256, 1, 1, 8, {}, 260);  // padded rows
  Image rgba = makeImage(256, 1, 4, 8);
  Image rgb16 = makeImage(256, 1, 3, 16);
  // All four images hold the same neutral ramp. For 16 bits x * 257 maps 0..255 exactly onto
  // 0..65535, stored in host byte order. Alpha runs the opposite way, so a conversion that touched
  // or mixed it in would show.
  for (int x = 0; x < 256; ++x) {
    for (int c = 0; c < 3; ++c) {
      rgb.pixelData()[3 * x + c] = uint8_t(x);
      rgba.pixelData()[4 * x + c] = uint8_t(x);
      const uint16_t v = uint16_t(x * 257);
      std::memcpy(rgb16.pixelData() + 6 * x + 2 * c, &v, 2);
    }
    rgba.pixelData()[4 * x + 3] = uint8_t(255 - x);
    gray.pixelData()[x] = uint8_t(x);
  }
  gray.pixelData()[256] = 0xAB;  // padding must stay
  ASSERT_TRUE(applyProfile(rgb, profile));
  ASSERT_TRUE(applyProfile(gray, profile));
  ASSERT_TRUE(applyProfile(rgba, profile));
  ASSERT_TRUE(applyProfile(rgb16, profile));
  EXPECT_EQ(gray.pixelData()[256], 0xAB);
  for (int x = 0; x < 256; ++x) {
    const uint8_t* p = rgb.pixelData() + 3 * x;
    // A gray sample is converted as R = G = B and then reduced with integer weights that add up to
    // 32, so a neutral result of 100 stays 100. The division truncates.
    EXPECT_EQ(gray.pixelData()[x], (11 * p[0] + 16 * p[1] + 5 * p[2]) / 32) << x;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(rgba.pixelData()[4 * x + c], p[c]) << x;
      uint16_t v;
      std::memcpy(&v, rgb16.pixelData() + 6 * x + 2 * c, 2);
      // Dividing by 257 returns to the 8-bit scale. One level of slack is needed because the
      // 16-bit result keeps the fraction that the 8-bit one drops.
      EXPECT_NEAR(v / 257.0, p[c], 1.0) << x;
    }
    EXPECT_EQ(rgba.pixelData()[4 * x + 3], 255 - x);
  }
}

// Lab-PCS grid profiles: input curves u = v^0.8, a grid of the Lab values of
// sRGB(u^1.25), identity output curves; so each comes back close to sRGB.
// `widened8` writes an 8-bit grid's values as 16-bit ones (v x 257); `xyz`
// makes an "mft2" profile with an XYZ connection space (1.0 at 32768).
std::string labGridProfile(bool lutAtoB, int precision = 2, bool widened8 = false,
                           bool xyz = false) {
  const int g = 17, n = 256;
  std::vector<uint16_t> inCurve(n);
  // The exponents cancel, 0.8 * 1.25 = 1. An input of 0.42 becomes 0.5 after the curve and meets
  // grid node 8 of 0..16, whose colour was computed for 0.5^1.25 = 0.42.
  for (int i = 0; i < n; ++i)
    inCurve[i] = uint16_t(std::lround(std::pow(i / 255.0, 0.8) * 65535));
  Bytes grid;
  // Red is the outermost loop and blue the innermost, because an ICC grid stores the last input
  // channel as the fastest varying one. Another order would swap channels.
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k) {
        double lab[3];
        srgbToLabD50(std::pow(i / double(g - 1), 1.25), std::pow(j / double(g - 1), 1.25),
                     std::pow(k / double(g - 1), 1.25), lab);
        if (xyz) {
          double v[3];
          srgbToXYZD50(std::pow(i / double(g - 1), 1.25), std::pow(j / double(g - 1), 1.25),
                       std::pow(k / double(g - 1), 1.25), v);
          for (double c : v)
            grid.u16(unsigned(std::lround(c * 32768)));
        } else if (!lutAtoB) {
          // The "mft2" type keeps the older 16-bit Lab encoding: L 100 is 65280, and a or b of 0
          // is 32768 with 256 steps per unit. The "mAB " branches use the full range instead,
          // where L 100 is 65535 and a neutral a or b is 128 * 257 = 32896.
          grid.u16(unsigned(std::lround(lab[0] * 65280 / 100)));
          grid.u16(unsigned(std::lround(lab[1] * 256 + 32768)));
          grid.u16(unsigned(std::lround(lab[2] * 256 + 32768)));
        } else if (widened8) {
          // Rounding to 8 bits comes before the multiplication. That makes each value exactly 257
          // times the byte written by the last branch, which the comparison of both grids depends
          // on.
          grid.u16(unsigned(std::lround(lab[0] * 255 / 100)) * 257);
          grid.u16(unsigned(std::lround(lab[1] + 128)) * 257);
          grid.u16(unsigned(std::lround(lab[2] + 128)) * 257);
        } else if (precision == 2) {
          grid.u16(unsigned(std::lround(lab[0] * 65535 / 100)));
          grid.u16(unsigned(std::lround((lab[1] + 128) * 257)));
          grid.u16(unsigned(std::lround((lab[2] + 128) * 257)));
        } else {
          grid.u8(unsigned(std::lround(lab[0] * 255 / 100)));
          grid.u8(unsigned(std::lround(lab[1] + 128)));
          grid.u8(unsigned(std::lround(lab[2] + 128)));
        }
      }
  Bytes tag;
  if (!lutAtoB) {
    tag.sig("mft2");
    tag.u32(0);
    tag.u8(3);
    tag.u8(3);
    tag.u8(g);
    tag.u8(0);
    // Entries 0, 4 and 8 are the diagonal, giving an identity matrix. These nine numbers end at
    // byte 48 of the tag, where the input table length follows; the one-entry test patches that
    // place.
    for (int i = 0; i < 9; ++i)
      tag.s15(i % 4 == 0 ? 1.0 : 0.0);
    tag.u16(n);
    tag.u16(2);
    for (int c = 0; c < 3; ++c)
      for (uint16_t v : inCurve)
        tag.u16(v);
    tag.s += grid.s;
    // Two entries from 0 to 65535 make a straight line, so the output stage changes nothing.
    for (int c = 0; c < 3; ++c) {
      tag.u16(0);
      tag.u16(65535);
    }
    return buildProfile("RGB ", xyz ? "XYZ " : "Lab ", 0x02100000,
                        {{"A2B0", tag.s}, {"wtpt", xyzTag(0.9642, 1, 0.8249)}});
  }
  const std::string bCurves = curvTag({}) + curvTag({}) + curvTag({});
  std::string aCurves;
  for (int c = 0; c < 3; ++c)
    aCurves += curvTag(inCurve);
  Bytes clut;
  // The grid header always has 16 size bytes, of which the first three are used here. With the
  // precision byte and three bytes of padding it is 20 bytes long.
  for (int i = 0; i < 16; ++i)
    clut.u8(i < 3 ? g : 0);
  clut.u8(unsigned(precision));
  clut.zeros(3);
  clut.s += grid.s;
  // Offsets count from the start of the tag, whose header takes 32 bytes. Three 12-byte identity
  // curves put the A curves at 68, and three of 524 bytes put the grid at 1640. The appending
  // order below must match.
  const uint32_t offB = 32, offA = uint32_t(offB + bCurves.size()),
                 offClut = uint32_t(offA + aCurves.size());
  tag.sig("mAB ");
  tag.u32(0);
  tag.u8(3);
  tag.u8(3);
  tag.u16(0);
  tag.u32(offB);
  // Zero offsets mean that the matrix and the M curves are absent. The fields stand in the fixed
  // order B, matrix, M, grid, A, which differs from the order of the data.
  tag.u32(0);
  tag.u32(0);
  tag.u32(offClut);
  tag.u32(offA);
  tag.s += bCurves + aCurves + clut.s;
  return buildProfile("RGB ", "Lab ", 0x04200000,
                      {{"A2B0", tag.s}, {"wtpt", xyzTag(0.9642, 1, 0.8249)}});
}

TEST(ApplyICC, Lut16ProfileMatchesTificc) {
  expectMatchesTificc(labGridProfile(false));
}
TEST(ApplyICC, Lut16XYZProfileMatchesTificc) {
  expectMatchesTificc(labGridProfile(false, 2, false, true));
}
TEST(ApplyICC, LutAtoBProfileMatchesTificc) {
  expectMatchesTificc(labGridProfile(true));
}

// An 8-bit grid reads as its values times 257. (Against tificc it differs by
// up to 7 levels in dark colours: the quantised grid is rough there, and
// lcms2 interpolates tetrahedrally where this code blends trilinearly.)
TEST(ApplyICC, LutAtoBEightBitGridReadsAsWidened) {
  Image narrow = colourRamp(), wide = colourRamp();
  ASSERT_TRUE(applyProfile(narrow, labGridProfile(true, 1)));
  ASSERT_TRUE(applyProfile(wide, labGridProfile(true, 2, true)));
  EXPECT_EQ(pixels(narrow), pixels(wide));
  Image ramp = colourRamp();
  EXPECT_LE(maxDifference(pixels(narrow), pixels(ramp)), 20);  // near sRGB, not garbage
}

// Profiles that cannot be applied: false, pixels byte-identical, unmodified.
TEST(ApplyICC, UnusableProfilesLeaveImageAlone) {
  std::vector<std::pair<std::string, std::string>> profiles;
  profiles.push_back({"gray", readFile(std::string(kProfileDir) + "Gray.icc")});
  // Everything a matrix profile needs is present here except a curve type that readCurv accepts,
  // so the refusal comes from the curves alone.
  const std::string para = gammaParaTag(2.4);
  profiles.push_back({"para curves", buildProfile("RGB ", "XYZ ", 0x04200000,
                                                  {{"rXYZ", xyzTag(0.43, 0.22, 0.01)},
                                                   {"gXYZ", xyzTag(0.39, 0.72, 0.10)},
                                                   {"bXYZ", xyzTag(0.14, 0.06, 0.71)},
                                                   {"rTRC", para},
                                                   {"gTRC", para},
                                                   {"bTRC", para}})});
  profiles.push_back({"not a profile", std::string(300, 'z')});
  profiles.push_back({"empty", ""});
  std::string cmyk = labGridProfile(false);
  // Byte 8 of the tag is the number of input channels, after the signature and the reserved word.
  cmyk[cmyk.find("mft2") + 8] = 4;  // four input channels
  profiles.push_back({"four channels", cmyk});
  std::string oneEntry = labGridProfile(false);
  const size_t mft = oneEntry.find("mft2");
  oneEntry[mft + 48] = 0;
  // The big-endian length changes from 256 to 1. A single entry leaves no interval to interpolate
  // over.
  oneEntry[mft + 49] = 1;  // input tables of one entry
  profiles.push_back({"one-entry tables", oneEntry});
  std::string truncated = labGridProfile(true);
  // The white point tag with its 20 bytes and 2 bytes of padding follow the grid, so cutting 100
  // bytes takes 78 from the grid itself.
  truncated.resize(truncated.size() - 100);
  profiles.push_back({"truncated grid", truncated});

  for (auto& [name, profile] : profiles) {
    SCOPED_TRACE(name);
    Image img = colourRamp();
    const std::vector<uint8_t> before = pixels(img);
    EXPECT_FALSE(applyProfile(img, profile));
    EXPECT_EQ(pixels(img), before);
    EXPECT_FALSE(img.modified);
  }
}

// The trace of a stream that is no profile, as scripts see it on stderr.
TEST(ApplyICC, TraceWithoutProfile) {
  Image img = colourRamp();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(applyProfile(img, std::string(200, 'q')));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lutIn: 0\nlut3D: 0\nlutOut: 0\nno 3d LUT and no TRC!\n");
  // Fetching the captured text ends the capture, so the second profile needs a new one. Its curve
  // has one entry, 563 / 256 = 2.19922, and is expanded to 512 samples, hence the scale of 511 /
  // 255 = 2.00392 per channel.
  testing::internal::CaptureStderr();
  applyProfile(img, readFile(std::string(kProfileDir) + "compatibleWithAdobeRGB1998.icc"));
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace.substr(0, trace.find('\n')), "ICC 'argl' 'RGB ' 'XYZ '2200000");
  EXPECT_NE(trace.find("readCurv: curv 1\ngamma: 2.19922\n"), std::string::npos);
  EXPECT_NE(trace.find("\n2.00392 2.00392 2.00392 257\n"), std::string::npos);
}

TEST(ApplyICC, ImageWithoutPixelsIsRefused) {
  Image img;
  EXPECT_FALSE(applyProfile(img, readFile(std::string(kProfileDir) + "sRGB.icc")));
}

// Diagnostics: the round trip of sRGB through XYZ is nearly the identity.
TEST(ColourDiagnostics, RoundTripKeepsColours) {
  Image img = colourRamp();
  const std::vector<uint8_t> before = pixels(img);
  colorspaceRoundTrip(img);
  EXPECT_LE(maxDifference(pixels(img), before), 1);
  Image one = makeImage(1, 1, 3, 8);
  chromaticityDiagram(one);  // a single pixel divides by nothing
  Image diagram = makeImage(64, 64, 3, 8);
  chromaticityDiagram(diagram);
  EXPECT_TRUE(diagram.modified);
  const uint8_t* p = diagram.pixelData();
  // Rows run from the top while y grows upwards, so the last pixel is at y 0. The white sample
  // below is column 20 and row 42, which is x = 20 / 63 and y = 21 / 63.
  const uint8_t* corner = p + (64 * 64 - 1) * 3;  // x 1, y 0 lies outside
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
  const uint8_t* white = p + (64 * (64 - 1 - 21) + 20) * 3;  // x, y about 0.32, 0.33
  EXPECT_GT(white[0] + white[1] + white[2], 600);
}

}  // namespace

}  // namespace lumbo
