// Walking an A4 page at 300 dpi (2480x3508 RGB8) through the typed
// iterators, next to a plain memcpy of the same buffer and the generic
// iterator. Reported as megapixels per second ("MP/s").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/ImageIterator.hh"

namespace lumbo {

namespace {

// Compares three ways of passing over one RGB page: typed iterators, a plain memcpy and the
// generic iterator. Each benchmark builds its own page before the timed loop and reports through
// reportMegapixels, so the rates share one scale. The two inversions work in place without
// reloading: inverting twice restores the page, and the work does not depend on the pixel values.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

Image makePage() {
  Image im;
  im.spp = 3;
  im.bps = 8;
  im.resize(kWidth, kHeight);
  uint8_t* d = im.pixelData();
  // Fills whole rows by stride with a repeating byte pattern: 7, 38, 69 and so on, wrapping from
  // 255 to 30.
  for (size_t i = 0; i < size_t(im.stride()) * kHeight; ++i)
    d[i] = uint8_t(i * 31 + 7);
  return im;
}

void reportMegapixels(benchmark::State& state) {
  // The counter is the 8.69984 megapixels of one iteration; the flag makes the library multiply by
  // the iteration count and divide by the time.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// dispatchByPixelType supplies T, so the pixel format is fixed at compile time inside the loop.
template <typename T>
struct invert_template {
  void operator()(Image& image) {
    const typename T::accumulator white = T::accumulator::white();
    // Locals: stores through the pixel pointer could alias the fields.
    const int width = image.width, height = image.height;
    T it(image);
    for (int y = 0; y < height; ++y) {
      // The iterator is repositioned for each row instead of being carried over from the end of
      // the last one.
      it.at(0, y);
      for (int x = 0; x < width; ++x, ++it)
        it.set(white - *it);
    }
    image.markModified();
  }
};

void BM_TypedIteratorInvertRGB8(benchmark::State& state) {
  Image page = makePage();
  for (auto _ : state) {
    dispatchByPixelType<invert_template>(page);
    benchmark::DoNotOptimize(page.pixelData());
    // Makes the compiler treat the written pixels as observed, so it cannot drop the stores.
    benchmark::ClobberMemory();
  }
  reportMegapixels(state);
}
BENCHMARK(BM_TypedIteratorInvertRGB8)->Unit(benchmark::kMillisecond);

void BM_MemcpyRGB8(benchmark::State& state) {
  Image page = makePage();
  const size_t bytes = size_t(page.stride()) * kHeight;
  std::vector<uint8_t> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), page.pixelData(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  reportMegapixels(state);
}
BENCHMARK(BM_MemcpyRGB8)->Unit(benchmark::kMillisecond);

void BM_GenericIteratorInvertRGB8(benchmark::State& state) {
  Image page = makePage();
  for (auto _ : state) {
    // The result of the bare dereference is discarded; the channels are then changed in the
    // iterator itself, and set() writes them back.
    for (Image::iterator it = page.begin(), end = page.end(); it != end; ++it) {
      *it;
      it.R = 255 - it.R;
      it.G = 255 - it.G;
      it.B = 255 - it.B;
      it.set(it);
    }
    benchmark::ClobberMemory();
  }
  reportMegapixels(state);
}
BENCHMARK(BM_GenericIteratorInvertRGB8)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace lumbo

BENCHMARK_MAIN();
