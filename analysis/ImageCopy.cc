#include "analysis/ImageCopy.hh"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "image/Image.hh"
#include "image/Colorspace.hh"
#include "image/ImageIterator.hh"

namespace lumbo::analysis {

namespace {

// Byte-addressed layouts whose pixels can be moved as bytes.
bool wholeBytePixels(const Image& image) {
  return image.bps >= 8;
}

template <typename T>
struct copy_template {
  void operator()(Image& target, int x, int y, int w, int h, Image& source, int sx, int sy,
                  bool backwards) {
    T dst(target), src(source);
    std::vector<typename T::accumulator> row;
    row.resize(size_t(w));
    for (int n = 0; n < h; ++n) {
      const int i = backwards ? h - 1 - n : n;
      src.at(sx, sy + i);
      for (int j = 0; j < w; ++j, ++src)
        row[size_t(j)] = *src;
      dst.at(x, y + i);
      for (int j = 0; j < w; ++j, ++dst)
        dst.set(row[size_t(j)]);
    }
  }
};

// One block of borderFill: pixel (X + j, Y + i) takes (SX + j dx, SY + i dy).
struct MirrorBlock {
  int X, Y, w, h, SX, SY, dx, dy;
};

template <typename T>
struct borderFill_template {
  void operator()(Image& image, const MirrorBlock* blocks, int count) {
    T dst(image), src(image);
    for (int b = 0; b < count; ++b) {
      const MirrorBlock& k = blocks[b];
      for (int i = 0; i < k.h; ++i) {
        dst.at(k.X, k.Y + i);
        for (int j = 0; j < k.w; ++j, ++dst) {
          src.at(k.SX + j * k.dx, k.SY + i * k.dy);
          dst.set(*src);
        }
      }
    }
  }
};

template <typename T>
struct fill_template {
  void operator()(Image& image, const Image::iterator& colour) {
    typename T::accumulator value;
    value.fromColor(colour);
    value.saturate();
    const int W = image.width, H = image.height;
    if (W <= 0 || H <= 0)
      return;
    T it(image);
    it.at(0, 0);
    for (int x = 0; x < W; ++x, ++it)
      it.set(value);
    const size_t rowBytes = image.naturalStride();
    uint8_t* data = image.pixelData();
    for (int y = 1; y < H; ++y)
      std::memcpy(data + size_t(y) * image.stride(), data, rowBytes);
  }
};

template <typename T>
struct quadWarp_template {
  void operator()(Image& target, Image& source, const int* cx, const int* cy) {
    const int W = target.width, H = target.height;
    const int SW = source.width, SH = source.height;
    T dst(target), src(source);
    for (int i = 0; i < H; ++i) {
      const float t = float(i) / float(H);
      const float lx = cx[0] + (cx[2] - cx[0]) * t, ly = cy[0] + (cy[2] - cy[0]) * t;
      const float rx = cx[1] + (cx[3] - cx[1]) * t, ry = cy[1] + (cy[3] - cy[1]) * t;
      dst.at(0, i);
      for (int j = 0; j < W; ++j, ++dst) {
        const float s = float(j) / float(W);
        const float px = lx + (rx - lx) * s, py = ly + (ry - ly) * s;
        // Corners are clamped into the source, so are these; the
        // neighbours are clamped at the last column and row.
        const int ix = std::min(std::max(int(std::floor(px)), 0), SW - 1);
        const int iy = std::min(std::max(int(std::floor(py)), 0), SH - 1);
        const int fx = std::min(std::max(int((px - float(ix)) * 256), 0), 256);
        const int fy = std::min(std::max(int((py - float(iy)) * 256), 0), 256);
        const int ix1 = std::min(ix + 1, SW - 1), iy1 = std::min(iy + 1, SH - 1);
        using Acc = typename T::accumulator;
        const Acc p00 = *src.at(ix, iy), p10 = *src.at(ix1, iy);
        const Acc p01 = *src.at(ix, iy1), p11 = *src.at(ix1, iy1);
        const Acc v = (p00 * ((256 - fx) * (256 - fy)) + p10 * (fx * (256 - fy)) +
                       p01 * ((256 - fx) * fy) + p11 * (fx * fy)) /
                      65536;
        dst.set(v);
      }
    }
  }
};

// Bring `image` to the colour type of `model`; false when it could not be.
bool matchColorType(Image& image, const Image& model) {
  if (image.spp == model.spp && image.bps == model.bps)
    return true;
  const char* name = colorspaceName(model);
  if (!*name || !colorspaceByName(image, name, 127))
    return false;
  return image.spp == model.spp && image.bps == model.bps;
}

}  // namespace

void copy(Image& target, int x, int y, int w, int h, Image& source, int sx, int sy) {
  // 64-bit, so that no clip step can overflow whatever a script passes.
  int64_t X = x, Y = y, Wd = w, Ht = h, SX = sx, SY = sy;
  if (X < 0) {
    Wd += X;
    SX -= X;
    X = 0;
  }
  if (Y < 0) {
    Ht += Y;
    SY -= Y;
    Y = 0;
  }
  if (SX < 0) {
    Wd += SX;
    X -= SX;
    SX = 0;
  }
  if (SY < 0) {
    Ht += SY;
    Y -= SY;
    SY = 0;
  }
  if (X + Wd > target.width)
    Wd = target.width - X;
  if (Y + Ht > target.height)
    Ht = target.height - Y;
  if (SX + Wd > source.width)
    Wd = source.width - SX;
  if (SY + Ht > source.height)
    Ht = source.height - SY;
  if (Wd <= 0 || Ht <= 0)
    return;
  if (!isPixelType(source) || !source.pixelData())
    return;
  // Skipped when the target cannot take the source's layout: its pixels
  // must not be read with a layout they do not have.
  if (&target != &source && !matchColorType(target, source))
    return;
  if (!target.pixelData())
    return;
  const bool backwards = SY < Y || (SY == Y && SX < X);
  if (wholeBytePixels(source)) {
    const size_t pixelBytes = size_t(source.spp) * (source.bps / 8);
    const size_t bytes = size_t(Wd) * pixelBytes;
    uint8_t* dst = target.pixelData();
    const uint8_t* src = source.pixelData();
    for (int64_t n = 0; n < Ht; ++n) {
      const int64_t i = backwards ? Ht - 1 - n : n;
      std::memmove(dst + size_t(Y + i) * target.stride() + size_t(X) * pixelBytes,
                   src + size_t(SY + i) * source.stride() + size_t(SX) * pixelBytes, bytes);
    }
  } else {
    dispatchByPixelType<copy_template>(target, int(X), int(Y), int(Wd), int(Ht), source, int(SX),
                                       int(SY), backwards);
  }
  target.markModified();
}

void borderFill(Image& image, int w, int h) {
  const int W = image.width, H = image.height;
  if (W <= 0 || H <= 0 || !isPixelType(image) || !image.pixelData())
    return;
  const int a = std::min(std::max(w, 0), (W - 1) / 2);
  const int b = std::min(std::max(h, 0), (H - 1) / 2);
  const MirrorBlock blocks[8] = {
      {0, 0, a, b, 2 * a, 2 * b, -1, -1},
      {W - a, 0, a, b, W - a - 2, 2 * b, -1, -1},
      {0, H - b, a, b, 2 * a, H - b - 2, -1, -1},
      {W - a, H - b, a, b, W - a - 2, H - b - 2, -1, -1},
      {a, 0, W - 2 * a, b, a, 2 * b, 1, -1},
      {0, b, a, H - 2 * b, 2 * a, b, -1, 1},
      {W - a, b, a, H - 2 * b, W - a - 2, b, -1, 1},
      {a, H - b, W - 2 * a, b, a, H - b - 2, 1, -1},
  };
  dispatchByPixelType<borderFill_template>(image, blocks, 8);
  image.markModified();
}

void fillImage(Image& image, const Image::iterator& colour) {
  if (!isPixelType(image) || !image.pixelData())
    return;
  dispatchByPixelType<fill_template>(image, colour);
  image.markModified();
}

void appendHorizontal(Image& image, Image& other) {
  if (!isPixelType(image) || !image.pixelData())
    return;
  if (!matchColorType(other, image))
    return;
  const int64_t newWidth = int64_t(image.width) + other.width;
  if (newWidth > INT32_MAX)
    return;
  std::unique_ptr<Image> joined(new Image);
  joined->copyGeometry(image);
  joined->resize(int(newWidth), image.height, 0);
  Image::iterator white;
  white.type = image.colorType();
  white.setRGB(1, 1, 1);
  white.A = 255;
  fillImage(*joined, white);
  copy(*joined, 0, 0, image.width, image.height, image, 0, 0);
  copy(*joined, image.width, 0, other.width, other.height, other, 0, 0);
  image.takeOver(*joined);
}

void quadWarp(Image& target, Image& source, int x0, int y0, int x1, int y1, int x2, int y2, int x3,
              int y3) {
  if (target.spp != source.spp || target.bps != source.bps) {
    std::cerr << "quadWarp: source and target differ in pixel type" << std::endl;
    return;
  }
  if (!isPixelType(source) || source.width <= 0 || source.height <= 0 || target.width <= 0 ||
      target.height <= 0 || !source.pixelData() || !target.pixelData())
    return;
  auto clampTo = [](int v, int hi) { return std::max(0, std::min(std::max(v, 1), hi)); };
  const int cx[4] = {clampTo(x0, source.width - 1), clampTo(x1, source.width - 1),
                     clampTo(x2, source.width - 1), clampTo(x3, source.width - 1)};
  const int cy[4] = {clampTo(y0, source.height - 1), clampTo(y1, source.height - 1),
                     clampTo(y2, source.height - 1), clampTo(y3, source.height - 1)};
  dispatchByPixelType<quadWarp_template>(target, source, cx, cy);
  target.markModified();
}

}  // namespace lumbo::analysis
