// Binarisation, Gaussian blur and Floyd-Steinberg on an A4 page at 300 dpi,
// next to ImageMagick on the same page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "image/Binarise.hh"
#include "image/Convolution.hh"
#include "image/Dither.hh"
#include "PeerTiming.hh"

namespace lumbo {

namespace {

// Times three in-place filters on a synthetic gray page and then compares them with ImageMagick on
// identical pixels. Every benchmark goes through runOnFreshCopy, which restores the page with
// timing paused, applies the filter and counts pixels. benchMain runs the benchmarks first, then
// writes the same page to a temporary raw file and passes it to the comparison along with the
// collected results.
const int kWidth = 2480, kHeight = 3508;

// A scanned-looking gray page: paper gradient, text-like blocks, noise.
const std::vector<uint8_t>& page() {
  // The lambda runs once, on the first call; later calls return the same buffer.
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> g(size_t(kWidth) * kHeight);
    std::mt19937 rng(2);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Paper runs from 230 at the top left down to 189 at the bottom right, and text blocks
        // from 40 to 79. With noise of -6 to 6 the samples stay within 34 to 236.
        int v = 230 - x / 100 - y / 200;
        if ((y / 40) % 3 == 1 && (x / 25) % 4 != 3 && x > 200 && x < 2280)
          v = 40 + int(rng() % 40);
        v += int(rng() % 13) - 6;
        g[size_t(y) * kWidth + x] = uint8_t(std::min(255, std::max(0, v)));
      }
    return g;
  }();
  return p;
}

void load(Image& image) {
  // A filter may leave the image in another format, so the format is restored before each resize
  // and copy. The copy relies on rows of exactly kWidth bytes.
  image.spp = 1;
  image.bps = 8;
  image.resize(kWidth, kHeight, 0);
  std::memcpy(image.pixelData(), page().data(), page().size());
}

template <typename Op>
void runOnFreshCopy(benchmark::State& state, Op op) {
  Image image;
  for (auto _ : state) {
    // Without the reload, each iteration would filter the output of the one before it.
    state.PauseTiming();
    load(image);
    state.ResumeTiming();
    op(image);
    benchmark::DoNotOptimize(image.pixelData());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_Optimize2bw(benchmark::State& state) {
  runOnFreshCopy(state, [](Image& i) { optimize2bw(i, 0, 0, 0, 0, 3, 2.1); });
}
void BM_GaussianBlurSd2(benchmark::State& state) {
  runOnFreshCopy(state, [](Image& i) { gaussianBlur(i, 0, 2); });
}
void BM_FloydSteinberg2(benchmark::State& state) {
  runOnFreshCopy(state, [](Image& i) { floydSteinberg(i, 2); });
}

BENCHMARK(BM_Optimize2bw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianBlurSd2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloydSteinberg2)->Unit(benchmark::kMillisecond);

}  // namespace

int benchMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  peer::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  char dir[] = "/tmp/bench-filters-XXXXXX";
  // On failure the benchmark results are already printed; only the comparison is lost.
  if (!mkdtemp(dir))
    return 1;
  const std::string gray = std::string(dir) + "/page.gray";
  // The unnamed stream closes at the end of the statement, so the file is complete before
  // ImageMagick opens it.
  std::ofstream(gray, std::ios::binary)
      .write(reinterpret_cast<const char*>(page().data()), page().size());
  const std::string input =
      "-size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 gray:" + gray;
  // optimize2bw is a level stretch plus unsharp masking; ImageMagick's
  // nearest is -normalize followed by -unsharp of the same radius and sigma.
  peer::compareWithImageMagick(reporter, input, "-depth 8 gray:/dev/null",
                               {{"BM_Optimize2bw", "-normalize -unsharp 7x2.1", 3},
                                {"BM_GaussianBlurSd2", "-blur 0x2", 3},
                                {"BM_FloydSteinberg2", "-dither FloydSteinberg -colors 2", 1}});
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}

}  // namespace lumbo

int main(int argc, char** argv) {
  return lumbo::benchMain(argc, argv);
}
