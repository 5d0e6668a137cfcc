// The two-dimensional Fourier spectrum of each channel shown as an image,
// and the transform of such an image back.
//
// The transform runs in single precision (the system's FFT library is built
// for float samples): values are converted at its boundary, so a transformed
// value carries a relative error of about 1e-6 of the largest one, far below
// one level of an 8-bit image at any size an image can have.
#pragma once

#include <complex>
#include <vector>

#include "image/Image.hh"

namespace lumbo {
namespace analysis {

// Doubles per column of a half spectrum: height / 2 + 1 complex values,
// real and imaginary parts interleaved.
unsigned spectrumColumnLength(unsigned height);

// The half spectrum of a real width x height signal given column by column
// (samples[x * height + y]): for each column frequency x the column
// frequencies 0 .. height / 2, laid out as spectrumColumnLength doubles per
// column. Unnormalised. Any width and height.
std::vector<double> halfSpectrum(const std::vector<double>& samples, unsigned width,
                                 unsigned height);
// The inverse: a real signal column by column from a half spectrum laid out
// as above, unnormalised (a round trip multiplies by width x height).
std::vector<double> inverseHalfSpectrum(const std::vector<double>& spectrum, unsigned width,
                                        unsigned height);

// The display row of the i-th value (real and imaginary parts interleaved)
// of a column's half spectrum: real parts above the centre row, imaginary
// parts below it.
int spectrumRow(int i, int h);
// The weight that evens out the display of low and high frequencies.
double spectrumWeight(int x, int y, int w, int h);

// Forward: the image (converted to gray8 or rgb8) becomes its spectrum per
// channel, the zero frequency in the middle. Inverse: a spectrum image
// becomes the image again, and the transformed values are written to
// standard error. False (image unchanged) for an empty image or one too
// large to transform.
bool imageSpectrum(Image& image, bool inverse);
bool imageSpectrumForward(Image& image);

}  // namespace analysis
}  // namespace lumbo
