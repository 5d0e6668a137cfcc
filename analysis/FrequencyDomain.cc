// Image spectrum through Kiss FFT's multi-dimensional complex transform.
#include "analysis/FrequencyDomain.hh"

#include <kiss_fftnd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#include "image/Colorspace.hh"
#include "image/ContourUtility.hh"

namespace lumbo {
namespace analysis {

namespace {

struct ConfigFree {
  void operator()(kiss_fftnd_state* cfg) const { kiss_fft_free(cfg); }
};

// A full complex transform of width x height values (row-major over
// (x, y), y fastest). The real transform of the library needs an even
// height; the complex one takes any size, and the half spectrum is cut from
// its result.
std::vector<kiss_fft_cpx> transform(const std::vector<kiss_fft_cpx>& in, unsigned width,
                                    unsigned height, bool inverse) {
  const int dims[2] = {int(width), int(height)};
  std::unique_ptr<kiss_fftnd_state, ConfigFree> cfg(
      kiss_fftnd_alloc(dims, 2, inverse ? 1 : 0, nullptr, nullptr));
  if (!cfg)
    throw std::bad_alloc();
  std::vector<kiss_fft_cpx> out(in.size());
  kiss_fftnd(cfg.get(), in.data(), out.data());
  return out;
}

void checkSize(unsigned width, unsigned height) {
  if (width == 0 || height == 0)
    throw std::bad_alloc();
  checkMatrixSize(width, spectrumColumnLength(height), sizeof(double));
  checkMatrixSize(width, height, 2 * sizeof(kiss_fft_cpx));
}

}  // namespace

unsigned spectrumColumnLength(unsigned height) {
  return (height & ~1u) + 2;
}

std::vector<double> halfSpectrum(const std::vector<double>& samples, unsigned width,
                                 unsigned height) {
  checkSize(width, height);
  std::vector<kiss_fft_cpx> in(size_t(width) * height);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = {kiss_fft_scalar(samples[i]), 0};
  const std::vector<kiss_fft_cpx> out = transform(in, width, height, false);
  const unsigned column = spectrumColumnLength(height);
  std::vector<double> spectrum(size_t(width) * column, 0.0);
  for (unsigned x = 0; x < width; ++x)
    for (unsigned k = 0; k <= height / 2; ++k) {
      const kiss_fft_cpx& v = out[size_t(x) * height + k];
      spectrum[size_t(x) * column + 2 * k] = v.r;
      spectrum[size_t(x) * column + 2 * k + 1] = v.i;
    }
  return spectrum;
}

std::vector<double> inverseHalfSpectrum(const std::vector<double>& spectrum, unsigned width,
                                        unsigned height) {
  checkSize(width, height);
  const unsigned column = spectrumColumnLength(height);
  // The other half follows from the symmetry of a real signal's spectrum:
  // X(x, y) = conj(X(-x, -y)).
  std::vector<kiss_fft_cpx> in(size_t(width) * height);
  for (unsigned x = 0; x < width; ++x)
    for (unsigned k = 0; k < height; ++k) {
      kiss_fft_cpx& v = in[size_t(x) * height + k];
      if (k <= height / 2) {
        v.r = kiss_fft_scalar(spectrum[size_t(x) * column + 2 * k]);
        v.i = kiss_fft_scalar(spectrum[size_t(x) * column + 2 * k + 1]);
      } else {
        const size_t mirror = size_t((width - x) % width) * column + 2 * (height - k);
        v.r = kiss_fft_scalar(spectrum[mirror]);
        v.i = -kiss_fft_scalar(spectrum[mirror + 1]);
      }
    }
  const std::vector<kiss_fft_cpx> out = transform(in, width, height, true);
  std::vector<double> samples(out.size());
  for (size_t i = 0; i < out.size(); ++i)
    samples[i] = out[i].r;
  return samples;
}

int spectrumRow(int i, int h) {
  const int z = i % 2 ? i / 2 : -(i / 2) - 1;
  return ((h + (h + 1) / 2 + z) % h + h) % h;
}

double spectrumWeight(int x, int y, int w, int h) {
  const double s = std::sqrt(std::fabs(double(x + 1 - (w + 1) / 2))) +
                   std::sqrt(std::fabs(double(y + 1 - (h + 1) / 2)));
  return s * s;
}

bool imageSpectrum(Image& image, bool inverse) {
  if (image.width <= 0 || image.height <= 0 || !image.pixelData())
    return false;
  const int w = image.width, h = image.height;
  try {
    checkSize(unsigned(w), unsigned(h));
  } catch (const std::bad_alloc&) {
    std::cerr << "lumbo: image spectrum: " << w << "x" << h << " image too large" << std::endl;
    return false;
  }
  colorspaceByName(image, image.spp == 1 ? "gray8" : "rgb8", 127);
  const int spp = image.spp;
  const unsigned column = spectrumColumnLength(unsigned(h));
  const size_t stride = image.stride();
  uint8_t* data = image.pixelData();
  auto sample = [&](int x, int y, int c) -> uint8_t& {
    return data[size_t(y) * stride + size_t(x) * spp + c];
  };
  // The display column of column frequency x, and back.
  const int zeroColumn = ((w + 1) / 2 - 1) % w;
  const int zeroRow = spectrumRow(0, h);
  const double area = double(w) * h;

  for (int c = 0; c < spp; ++c) {
    if (!inverse) {
      std::vector<double> samples(size_t(w) * h);
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
          samples[size_t(x) * h + y] = sample(x, y, c);
      const std::vector<double> spectrum = halfSpectrum(samples, unsigned(w), unsigned(h));
      for (int x = 0; x < w; ++x) {
        const int u = (x + (w + 1) / 2 - 1) % w;
        for (int i = 0; i < h; ++i) {
          const double v = spectrum[size_t(x) * column + i] / area;
          const int row = spectrumRow(i, h);
          const double s = v * spectrumWeight(u, row, w, h);
          const long level = std::lround(128 * std::sqrt(std::fabs(s / 160)));
          const long signedLevel = s < 0 ? -level : level;
          sample(u, row, c) = signedLevel > 127    ? 255
                              : signedLevel < -127 ? 0
                                                   : uint8_t(signedLevel + 128);
        }
      }
      const long mean = std::lround(spectrum[0] / area - 128) + 128;
      sample(zeroColumn, zeroRow, c) = uint8_t(std::min(255L, std::max(0L, mean)));
    } else {
      std::vector<double> spectrum(size_t(w) * column, 0.0);
      const int half = (h + 1) / 2;
      for (int x = 0; x < w; ++x) {
        const size_t base = size_t((x + w / 2 + 1) % w) * column;
        for (int y = 0; y < h; ++y) {
          const int level = sample(x, y, c);
          if (x == zeroColumn && y == zeroRow) {
            spectrum[0] = level;
            continue;
          }
          const int o = level - 128;
          const double t = std::abs(o) / 128.0;
          const double weight = spectrumWeight(x, y, w, h);
          double value = weight > 0 ? 160 * t * t / weight : 0;
          if (o < 0)
            value = -value;
          const int index = y < half ? 2 * half - 2 * y - 2 : 2 * y - 2 * half + 1;
          spectrum[base + size_t(index)] = value;
        }
      }
      const std::vector<double> samples = inverseHalfSpectrum(spectrum, unsigned(w), unsigned(h));
      for (size_t i = 0; i < samples.size(); i += 2)
        std::fprintf(stderr, "%g\n", samples[i]);
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
          const long v = std::lround(samples[size_t(x) * h + y]);
          sample(x, y, c) = uint8_t(std::min(255L, std::max(0L, v)));
        }
    }
  }
  image.markModified();
  return true;
}

bool imageSpectrumForward(Image& image) {
  return imageSpectrum(image, false);
}

}  // namespace analysis
}  // namespace lumbo
