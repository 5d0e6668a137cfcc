#include "image/Dither.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/ImageIterator.hh"
#include "image/PixelTraits.hh"

namespace lumbo {

namespace {

// Nearest of the `shades` levels, computed as the level grid is defined:
// t * scale in single precision, the rounding and division in double, the
// level narrowed to single precision and clamped, then rounded half up.
inline int quantise(float t, float scale, float white) {
  float q = float(std::floor(double(t * scale) + 0.5) / double(scale));
  q = std::min(std::max(q, 0.0f), white);
  return int(double(q) + 0.5);
}

template <typename T>
struct floydSteinberg_template {
  void operator()(Image& image, int shades) {
    if (!image.pixelData() || image.width <= 0)
      return;
    using Traits = PixelTraits<T>;
    const int C = Traits::channels;
    // Alpha is not a colour: it keeps its values.
    const int dithered = std::min(C, 3);
    const float white = float(Traits::white);
    const float scale = float(shades - 1) / white;
    const float clampError = Traits::wide ? 16383.0f : 63.0f;
    const int width = image.width;
    const size_t n = size_t(width) * C;
    std::vector<float> current(n, 0.0f), next(n, 0.0f);
    std::vector<int32_t> row(n);

    for (int y = 0; y < image.height; ++y) {
      readRow<T>(image, y, row.data());
      std::fill(next.begin(), next.end(), 0.0f);
      const int d = (y % 2 == 0) ? 1 : -1;
      for (int step = 0; step < width; ++step) {
        const int x = d > 0 ? step : width - 1 - step;
        const bool ahead = x + d >= 0 && x + d < width;
        const bool behind = x - d >= 0 && x - d < width;
        for (int c = 0; c < dithered; ++c) {
          const size_t i = size_t(x) * C + c;
          const float t = float(row[i]) + current[i];
          const int out = quantise(t, scale, white);
          row[i] = out;
          float e = t - float(out);
          if (std::fabs(e) > clampError)
            e = e > 0 ? clampError : -clampError;
          next[i] += (5.0f * e) * 0.0625f;
          if (ahead) {
            current[i + d * C] += (7.0f * e) * 0.0625f;
            next[i + d * C] += (1.0f * e) * 0.0625f;
          }
          if (behind)
            next[i - d * C] += (3.0f * e) * 0.0625f;
        }
      }
      writeRow<T>(image, y, row.data());
      std::swap(current, next);
    }
    image.markModified();
  }
};

// The walk state of the Hilbert dither. Its error history lives for the
// whole process: it carries over between channels and between calls.
struct HilbertWalk {
  enum Direction { None, Up, Left, Down, Right };

  // The walk passes positions outside the image (the curve covers a square
  // of 2^level); samples are addressed only inside it.
  int x = 0, y = 0, width = 0, height = 0;
  uint8_t* channel0 = nullptr;  // this channel's sample of pixel (0, 0)
  std::ptrdiff_t pixelStep = 0, rowStep = 0;
  int history[16] = {};
  int weights[16] = {};
  float scale = 0;

  void computeWeights() {
    const double r = 1.2030250360821166;  // 16^(1/15)
    double power = 1.0;
    for (int i = 0; i < 16; ++i) {
      weights[i] = int(power + 0.5);
      power *= r;
    }
  }

  void step(Direction direction) {
    if (x >= 0 && x < width && y >= 0 && y < height) {
      int sum = 0;
      for (int i = 0; i < 16; ++i)
        sum += history[i] * weights[i];
      uint8_t* sample = channel0 + y * rowStep + x * pixelStep;
      const int value = *sample;
      const float t = float(value + sum / 16);
      const int out = quantise(t, scale, 255.0f);
      std::memmove(history, history + 1, sizeof(int) * 15);
      history[15] = value - out;
      *sample = uint8_t(out);
    }
    switch (direction) {
      case Up:
        --y;
        break;
      case Down:
        ++y;
        break;
      case Left:
        --x;
        break;
      case Right:
        ++x;
        break;
      case None:
        break;
    }
  }

  // A curve of one level is three steps; of a higher level, four curves of
  // the level below joined by those steps. Every direction follows the same
  // pattern turned or mirrored: the first and last sub-curves turn, the two
  // middle ones keep the curve's own direction.
  struct Turn {
    Direction first;
    Direction steps[3];
    Direction last;
  };

  void curve(int level, Direction direction) {
    static const Turn kTurns[] = {
        {Left, {Down, Right, Up}, Right},  // Up
        {Up, {Right, Down, Left}, Down},   // Left
        {Right, {Up, Left, Down}, Left},   // Down
        {Down, {Left, Up, Right}, Up},     // Right
    };
    if (direction == None)
      return;
    const Turn& turn = kTurns[direction - Up];
    const bool inner = level > 1;
    if (inner)
      curve(level - 1, turn.first);
    step(turn.steps[0]);
    if (inner)
      curve(level - 1, direction);
    step(turn.steps[1]);
    if (inner)
      curve(level - 1, direction);
    step(turn.steps[2]);
    if (inner)
      curve(level - 1, turn.last);
  }
};

HilbertWalk& hilbertWalk() {
  static HilbertWalk walk;
  return walk;
}

}  // namespace

void floydSteinberg(Image& image, int shades) {
  if (shades < 2)
    return;
  dispatchByPixelType<floydSteinberg_template>(image, shades);
}

void hilbertDither(Image& image, int shades) {
  uint8_t* data = image.pixelData();
  if (shades < 2 || !data || image.bps != 8 || image.spp < 1 || image.width <= 0 ||
      image.height <= 0)
    return;
  const int side = std::max(image.width, image.height);
  int level = 0;
  while ((int64_t(1) << level) < side)
    ++level;

  HilbertWalk& walk = hilbertWalk();
  for (int c = 0; c < image.spp; ++c) {
    walk.computeWeights();
    walk.x = walk.y = 0;
    walk.width = image.width;
    walk.height = image.height;
    walk.pixelStep = image.spp;
    walk.rowStep = std::ptrdiff_t(image.stride());
    walk.channel0 = data + c;
    walk.scale = float((shades - 1.0) / 255.0);
    if (level > 0)
      walk.curve(level, HilbertWalk::Up);
    walk.step(HilbertWalk::None);
  }
  image.markModified();
}

}  // namespace lumbo
