// Colour conversion and point operations on an A4 page at 300 dpi, next to
// ImageMagick on the same page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "image/Colorspace.hh"
#include "image/Histogram.hh"
#include "image/PointOps.hh"
#include "PeerTiming.hh"

namespace lumbo {

namespace {

// Times in-place pixel operations on one synthetic page, then hands the results to a comparison
// with ImageMagick on the same bytes. Each benchmark passes its operation to runOnFreshCopy, which
// reloads the image through load() outside the timed region. The page is built once and shared by
// the benchmarks and by the raw files that benchMain writes. The benchmarks run before the
// comparison, because the reporter has to hold their results by then.
const int kWidth = 2480, kHeight = 3508;

// A scanned-looking page: paper gradient, dark text-like blocks, noise.
std::vector<uint8_t> pageRGB() {
  std::vector<uint8_t> page(size_t(kWidth) * kHeight * 3);
  // The fixed seed gives the same page in every run, so figures from different runs stay
  // comparable.
  std::mt19937 rng(1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      int v = 235 - x / 200 - y / 300;
      // Dark bands cover rows 40 to 79 of every 120, cut into 75-pixel blocks with 25-pixel gaps,
      // inside the side margins.
      if ((y / 40) % 3 == 1 && (x / 25) % 4 != 3 && x > 200 && x < 2280)
        v = 30 + int(rng() % 40);
      v += int(rng() % 9) - 4;
      uint8_t* p = &page[(size_t(y) * kWidth + x) * 3];
      // Red and blue are offset from green as a warm tint: v = 200 gives 206, 200, 192. With these
      // constants the samples stay within 18 to 245, so the clamps matter only if the constants
      // change.
      p[0] = uint8_t(std::min(255, std::max(0, v + 6)));
      p[1] = uint8_t(std::min(255, std::max(0, v)));
      p[2] = uint8_t(std::min(255, std::max(0, v - 8)));
    }
  return page;
}

// The first call comes from load() while timing is paused, so building the page is not measured.
const std::vector<uint8_t>& page() {
  static const std::vector<uint8_t> p = pageRGB();
  return p;
}

void load(Image& image, int spp) {
  // resize() is not told the sample format, so it is set first. It is set again on every load
  // because the previous operation may have changed it.
  image.spp = uint16_t(spp);
  image.bps = 8;
  image.resize(kWidth, kHeight, 0);
  if (spp == 3) {
    std::memcpy(image.pixelData(), page().data(), page().size());
  } else {
    const uint8_t* src = page().data();
    uint8_t* dst = image.pixelData();
    // The gray page is the green channel, which holds the untinted value.
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
      dst[i] = src[3 * i + 1];
  }
}

// The operations overwrite their input, so a second pass over the same image would measure
// different work. Items are pixels, not samples: 8,699,840 per iteration for gray and RGB alike.
template <typename Op>
void runOnFreshCopy(benchmark::State& state, int spp, Op op) {
  Image image;
  for (auto _ : state) {
    state.PauseTiming();
    load(image, spp);
    state.ResumeTiming();
    op(image);
    benchmark::DoNotOptimize(image.pixelData());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_RGB8ToGray8(benchmark::State& state) {
  runOnFreshCopy(state, 3, [](Image& i) { colorspaceByName(i, "gray8", 127); });
}
void BM_Gray8ToBW(benchmark::State& state) {
  runOnFreshCopy(state, 1, [](Image& i) { colorspaceByName(i, "bw", 127); });
}
void BM_BrightnessContrastGammaRGB8(benchmark::State& state) {
  runOnFreshCopy(state, 3, [](Image& i) { brightnessContrastGamma(i, 0, 0, 1.5); });
}
void BM_BrightnessContrastGammaGray8(benchmark::State& state) {
  runOnFreshCopy(state, 1, [](Image& i) { brightnessContrastGamma(i, 0, 0, 1.5); });
}
// The table step of brightness/contrast/gamma on its own, by each method:
// the figure for processors without byte permutes is the Pairs one.
void BM_ByteMapRGB8(benchmark::State& state) {
  // The argument is the enum value as an integer, supplied by the three Arg() calls at the
  // registration below.
  const auto method = ByteMap::Method(state.range(0));
  uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = uint8_t(255 - i / 2);
  runOnFreshCopy(state, 3, [&](Image& i) {
    // The map is built inside the timed operation, so the cost of preparing it for the chosen
    // method counts too.
    const ByteMap map(table, size_t(kWidth) * kHeight * 3, method);
    map.apply(i.pixelData(), size_t(kWidth) * kHeight * 3);
  });
}
void BM_InvertRGB8(benchmark::State& state) {
  runOnFreshCopy(state, 3, [](Image& i) { invert(i); });
}
void BM_HistogramRGB8(benchmark::State& state) {
  runOnFreshCopy(state, 3, [](Image& i) { benchmark::DoNotOptimize(histogram(i, 256)); });
}
void BM_NormalizeRGB8(benchmark::State& state) {
  runOnFreshCopy(state, 3, [](Image& i) { normalize(i, 0, 0); });
}

BENCHMARK(BM_RGB8ToGray8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gray8ToBW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightnessContrastGammaRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightnessContrastGammaGray8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteMapRGB8)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("method")
    ->Arg(int(ByteMap::Method::Bytes))
    ->Arg(int(ByteMap::Method::Pairs))
    ->Arg(int(ByteMap::Method::Permute));
BENCHMARK(BM_InvertRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeRGB8)->Unit(benchmark::kMillisecond);

}  // namespace

int benchMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  peer::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char dir[] = "/tmp/bench-colour-XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  const std::string rgb = std::string(dir) + "/page.rgb", gray = std::string(dir) + "/page.gray";
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before ImageMagick reads it.
    std::ofstream(rgb, std::ios::binary)
        .write(reinterpret_cast<const char*>(page().data()), page().size());
    Image g;
    load(g, 1);
    std::ofstream(gray, std::ios::binary)
        .write(reinterpret_cast<const char*>(g.pixelData()), size_t(kWidth) * kHeight);
  }
  // Raw rgb and gray files have no header, so the dimensions and depth must be given on the
  // command line.
  const std::string size =
      "-size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 ";
  // The first string of each entry repeats the name of a benchmark registered above, so renaming
  // one means changing both.
  peer::compareWithImageMagick(reporter, size + "rgb:" + rgb, "-depth 8 rgb:/dev/null",
                               {{"BM_RGB8ToGray8", "-colorspace Gray", 1},
                                {"BM_BrightnessContrastGammaRGB8", "-gamma 1.5", 20},
                                {"BM_InvertRGB8", "-negate", 20},
                                {"BM_NormalizeRGB8", "-normalize", 10}});
  peer::compareWithImageMagick(reporter, size + "gray:" + gray, "-depth 8 gray:/dev/null",
                               {{"BM_Gray8ToBW", "-threshold 50%", 10},
                                {"BM_BrightnessContrastGammaGray8", "-gamma 1.5", 20}});
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}

}  // namespace lumbo

int main(int argc, char** argv) {
  return lumbo::benchMain(argc, argv);
}
