// The steps that make autoRotate's working copy and find its characters, on
// a gray A4 page at 300 dpi: the box reduction to 150 dpi, the binarisation
// by the edges of that copy, and its black clusters; next to ImageMagick's
// nearest operations on the same pages (-scale, -lat, -connected-components).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "analysis/Cluster.hh"
#include "analysis/EdgeBinarise.hh"
#include "bench/image/PeerTiming.hh"
#include "image/Scale.hh"

namespace lumbo::analysis {

namespace {

const int kWidth = 2480, kHeight = 3508;

// A scanned-looking page: paper with a gradient and grain, lines of
// letter-sized marks with gaps between words.
Image drawPage() {
  Image page;
  page.spp = 1;
  page.bps = 8;
  page.xres = page.yres = 300;
  page.resize(kWidth, kHeight, 0);
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = page.pixelData() + size_t(y) * page.stride();
    const int line = y % 60, inLine = line >= 10 && line < 40;
    for (int x = 0; x < kWidth; ++x) {
      int v = 235 - x / 150 - y / 300 + int(rng() % 11) - 5;
      const int letter = (x / 22) % 9;
      if (inLine && x > 250 && x < kWidth - 250 && y > 300 && y < kHeight - 300 && letter != 8 &&
          x % 22 > 3 && (line < 34 || letter % 3 == 0))
        v = 30 + int(rng() % 30);
      row[x] = uint8_t(std::clamp(v, 0, 255));
    }
  }
  return page;
}

const Image& fullPage() {
  static const Image page = drawPage();
  return page;
}

// The page at 150 dpi, as autoRotate works on it.
const Image& workingCopy() {
  static const Image copy = [] {
    Image c = fullPage();
    scaleBox(c, 0.5, 0.5);
    return c;
  }();
  return copy;
}

template <typename Op>
void runOnFreshCopy(benchmark::State& state, const Image& from, Op op) {
  Image image;
  for (auto _ : state) {
    state.PauseTiming();
    image = from;
    state.ResumeTiming();
    op(image);
    benchmark::DoNotOptimize(image.pixelData());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(from.width) * from.height);
}

void BM_ScaleBoxHalf(benchmark::State& state) {
  runOnFreshCopy(state, fullPage(), [](Image& i) { scaleBox(i, 0.5, 0.5); });
}
void BM_EdgeBinarise(benchmark::State& state) {
  runOnFreshCopy(state, workingCopy(), [](Image& i) { optimize2bw2(i); });
}
void BM_BlackClusters(benchmark::State& state) {
  Image bilevel = workingCopy();
  optimize2bw2(bilevel);
  size_t clusters = 0;
  for (auto _ : state) {
    clusters = 0;
    forEachBlackCluster(bilevel.pixelData(), int(bilevel.stride()), bilevel.width, bilevel.height,
                        [&](std::unique_ptr<Cluster>) { ++clusters; });
  }
  state.counters["clusters"] = double(clusters);
  state.SetItemsProcessed(state.iterations() * int64_t(bilevel.width) * bilevel.height);
}

BENCHMARK(BM_ScaleBoxHalf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeBinarise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackClusters)->Unit(benchmark::kMillisecond);

void writeGray(const std::string& path, const Image& image) {
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < image.height; ++y)
    out.write(reinterpret_cast<const char*>(image.pixelData() + size_t(y) * image.stride()),
              image.width);
}

std::string grayInput(const std::string& path, const Image& image) {
  writeGray(path, image);
  return "-size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
         " -depth 8 gray:" + path;
}

}  // namespace

int benchMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  peer::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  char dir[] = "/tmp/bench-working-copy-XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  const std::string output = "-depth 8 gray:/dev/null";
  peer::compareWithImageMagick(reporter, grayInput(std::string(dir) + "/page.gray", fullPage()),
                               output, {{"BM_ScaleBoxHalf", "-scale 50%", 3}});
  // The nearest local threshold is -lat over the same 32-pixel tiles; the
  // clusters are labelled by -connected-components on the binarised copy.
  Image bilevel = workingCopy();
  optimize2bw2(bilevel);
  peer::compareWithImageMagick(reporter, grayInput(std::string(dir) + "/copy.gray", workingCopy()),
                               output, {{"BM_EdgeBinarise", "-lat 32x32-0%", 3}});
  peer::compareWithImageMagick(reporter, grayInput(std::string(dir) + "/bilevel.gray", bilevel),
                               output, {{"BM_BlackClusters", "-connected-components 8", 1}});
  std::system((std::string("rm -rf ") + dir).c_str());
  return 0;
}

}  // namespace lumbo::analysis

int main(int argc, char** argv) {
  return lumbo::analysis::benchMain(argc, argv);
}
