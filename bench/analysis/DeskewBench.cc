// Detection plus cut-out of A4 pages: 300 dpi RGB and 600 dpi bilevel.
// With LUMBO_DESKEW_PAGES set to a directory holding rgb300.ppm and
// bw600.pbm (compare.sh makes them) those pages are used, so that other
// tools can be timed on the same files; otherwise similar pages are drawn
// here: a light page with lines of dark marks, turned by 1.5 degrees, on a
// dark scanner background.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "analysis/DeskewApply.hh"
#include "analysis/DeskewDetect.hh"

namespace lumbo::analysis {

namespace {

bool readPNM(const std::string& path, Image& image) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 1;
  if (!(in >> magic >> w >> h))
    return false;
  if (magic != "P4" && !(in >> maxval))
    return false;
  in.get();
  if (magic == "P4") {
    image.spp = 1;
    image.bps = 1;
  } else if (magic == "P5" || magic == "P6") {
    image.spp = magic == "P6" ? 3 : 1;
    image.bps = 8;
  } else {
    return false;
  }
  image.resize(w, h, 0);
  const size_t rowBytes = image.naturalStride();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.pixelData() + size_t(y) * image.stride();
    in.read(reinterpret_cast<char*>(row), std::streamsize(rowBytes));
    if (magic == "P4")  // PBM: 1 is black; here 1 is white
      for (size_t i = 0; i < rowBytes; ++i)
        row[i] = uint8_t(~row[i]);
  }
  return bool(in);
}

// A page of w x h pixels turned by 1.5 degrees with a dark margin.
Image drawPage(int spp, int bps, int w, int h, int dpi) {
  const int margin = dpi / 5;
  const double a = 1.5 * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const int W = int(w * c + h * s) + 2 * margin, H = int(w * s + h * c) + 2 * margin;
  Image image;
  image.spp = uint16_t(spp);
  image.bps = uint16_t(bps);
  image.xres = image.yres = dpi;
  image.resize(W, H, 0);
  Image::iterator it = image.begin();
  const int line = dpi / 6, mark = dpi / 20;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x, ++it) {
      const double dx = x - W / 2.0, dy = y - H / 2.0;
      const double u = c * dx + s * dy + w / 2.0, v = -s * dx + c * dy + h / 2.0;
      int level = 48;
      if (u >= 0 && u < w && v >= 0 && v < h) {
        level = 248;
        const int ui = int(u), vi = int(v);
        const bool inText = ui > dpi && ui < w - dpi && vi > dpi && vi < h - dpi;
        if (inText && vi % line < mark && (ui / mark) % 7 != 0 && ((ui * 7 + vi) / 3) % 5 < 3)
          level = 20;
      }
      it.setRGB(level / 255.0, level / 255.0, level / 255.0);
      it.set(it);
    }
  return image;
}

const Image& page(const char* file, int spp, int bps, int dpi) {
  static std::unique_ptr<Image> rgb, bw;
  std::unique_ptr<Image>& slot = spp == 3 ? rgb : bw;
  if (!slot) {
    slot.reset(new Image);
    const char* dir = std::getenv("LUMBO_DESKEW_PAGES");
    if (!dir || !readPNM(std::string(dir) + "/" + file, *slot)) {
      const int w = int(210 / 25.4 * dpi), h = int(297 / 25.4 * dpi);
      *slot = drawPage(spp, bps, w, h, dpi);
    }
    slot->xres = slot->yres = dpi;
  }
  return *slot;
}

void detectAndApply(benchmark::State& state, Image& image, int strip) {
  float angle = 0;
  for (auto _ : state) {
    const DeskewRect rect = deskewParameters(image, strip, strip);
    std::unique_ptr<Image> straight(deskew(image, rect, false));
    benchmark::DoNotOptimize(straight.get());
    angle = rect.angle;
  }
  state.counters["angle"] = angle;
  state.counters["Mpixel/s"] = benchmark::Counter(double(image.width) * image.height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DeskewA4_RGB300(benchmark::State& state) {
  Image image = page("rgb300.ppm", 3, 8, 300);
  detectAndApply(state, image, 30);
}
BENCHMARK(BM_DeskewA4_RGB300)->Unit(benchmark::kMillisecond);

void BM_DeskewA4_Bilevel600(benchmark::State& state) {
  Image image = page("bw600.pbm", 1, 1, 600);
  detectAndApply(state, image, 60);
}
BENCHMARK(BM_DeskewA4_Bilevel600)->Unit(benchmark::kMillisecond);

void BM_DetectOnly_RGB300(benchmark::State& state) {
  Image image = page("rgb300.ppm", 3, 8, 300);
  for (auto _ : state)
    benchmark::DoNotOptimize(deskewParameters(image, 30, 30));
}
BENCHMARK(BM_DetectOnly_RGB300)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace lumbo::analysis

BENCHMARK_MAIN();
