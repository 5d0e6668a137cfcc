// ICC colour management: the numeric building blocks (the "curv" reader,
// curve interpolation, Lab/XYZ/sRGB formulas) and the application of an
// input profile that converts an image to sRGB in place.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "image/ByteOrder.hh"
#include "image/Image.hh"

namespace lumbo {

// Moves the read position forward to the next multiple of 4 (absolute).
void alignStream4(std::istream& in);
// Writes the four characters of an ICC signature as they are.
std::ostream& printSignature(std::ostream& out, const char* signature);

// Reads an ICC "curv" tag at the current position into a new 16-bit table
// (the previous one is freed with delete[]). A gamma entry becomes a table of
// 512 entries; the identity curve (0 entries) gives no table. False for other
// tag types and for tags whose entries the stream does not hold (no table is
// built from data that was not read).
bool readCurv(std::istream& in, uint16_t*& table, int& count);

struct ColorTriple {
  float x = 0, y = 0, z = 0;
};

// Linear interpolation in a table at position x. Positions are clamped to
// 0..n-1; a table of one entry gives that entry and an empty one 0.
int interpolateCurve16(int n, const uint16_t* table, float x);
ColorTriple interpolateCurveXYZ(int n, const ColorTriple* table, float x);

// CIE L*a*b* (D50) to XYZ.
void labToXYZ(float& X, float& Y, float& Z, float L, float a, float b);
// Bradford adaptation of XYZ from the D50 to the D65 white.
ColorTriple adaptD50ToD65(float X, float Y, float Z);
// XYZ (D65) to gamma-encoded sRGB fractions, clamped to 0..1.
void xyzToSRGB(float& R, float& G, float& B, float X, float Y, float Z);
void xyzToSRGB(double& R, double& G, double& B, double X, double Y, double Z);

// Converts the image in place from the colour space the profile describes
// to sRGB (A2B0 "mft2"/"mAB " tables, else rTRC/gTRC/bTRC with the colorant
// matrix). The stream starts at the profile's first byte. True only when a
// transform ran; profiles that cannot be used leave the pixels untouched and
// give false. A trace of what was read goes to standard error.
bool applyICC(Image& image, std::istream& profile);

// Diagnostics of the colour mathematics: a round trip sRGB -> XYZ -> sRGB of
// every pixel, and the CIE 1931 xy chromaticity diagram painted over the
// image.
void colorspaceRoundTrip(Image& image);
void chromaticityDiagram(Image& image);

}  // namespace lumbo
