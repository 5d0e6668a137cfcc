// Geometry on an A4 page at 300 dpi in RGB (2480 x 3508) and at 600 dpi in
// bilevel (4960 x 7016): box halving, bilinear to 1000 pixels wide, quarter
// turn, flip, a 3.5-degree rotation and a turned-rectangle extraction.
//
// With LUMBO_BENCH_PAGES=<dir> the two pages are first written there as
// page.ppm and page.pbm, so that other tools can be timed on the same pixels
// (bench/geometry/compare.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "image/Crop.hh"
#include "image/Rotate.hh"
#include "image/Scale.hh"

namespace {

// A scanned-looking colour page: a soft gradient with noise.
Image makeColourPage() {
    Image page;
    page.spp = 3;
    page.bps = 8;
    page.resize(2480, 3508);
    std::mt19937 rng(7);
    uint8_t* p = page.pixelData();
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x, p += 3) {
            const int noise = int(rng() % 16);
            p[0] = uint8_t(200 + 40 * std::sin(x * 0.003) + noise / 2);
            p[1] = uint8_t(180 + 60 * std::cos(y * 0.002)) + uint8_t(noise / 4);
            p[2] = uint8_t((x + y) / 40 % 200 + noise);
        }
    return page;
}

// A text-like bilevel page: white (1) with lines of random black marks.
Image makeBilevelPage() {
    Image page;
    page.spp = 1;
    page.bps = 1;
    page.resize(4960, 7016);
    std::mt19937 rng(11);
    const size_t stride = page.stride();
    uint8_t* p = page.pixelData();
    for (int y = 0; y < page.height; ++y) {
        const bool textLine = (y / 60) % 2 == 1 && y > 400 && y < 6600;
        for (size_t b = 0; b < stride; ++b)
            p[size_t(y) * stride + b] = (textLine && b > 50 && b < stride - 50) ? uint8_t(rng() | rng()) : 0xFF;
    }
    return page;
}

const Image& colourPage() {
    static const Image page = makeColourPage();
    return page;
}

const Image& bilevelPage() {
    static const Image page = makeBilevelPage();
    return page;
}

void writePages(const std::string& dir) {
    Image colour = colourPage();
    std::ofstream ppm(dir + "/page.ppm", std::ios::binary);
    ppm << "P6\n" << colour.width << " " << colour.height << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(colour.pixelData()), std::streamsize(colour.stride()) * colour.height);
    Image bilevel = bilevelPage();
    std::ofstream pbm(dir + "/page.pbm", std::ios::binary);
    pbm << "P4\n" << bilevel.width << " " << bilevel.height << "\n";
    // PBM marks black with 1.
    std::string row(bilevel.stride(), '\0');
    for (int y = 0; y < bilevel.height; ++y) {
        const uint8_t* src = bilevel.pixelData() + size_t(y) * bilevel.stride();
        for (size_t b = 0; b < row.size(); ++b)
            row[b] = char(~src[b]);
        pbm.write(row.data(), std::streamsize(row.size()));
    }
}

Image::iterator whiteOf(Image& image) {
    Image::iterator white = image.begin();
    white.setRGB(1, 1, 1);
    return white;
}

// Times `operation` on a fresh copy of the page each iteration.
template <typename Operation>
void runOnCopies(benchmark::State& state, const Image& page, Operation operation) {
    for (auto _ : state) {
        state.PauseTiming();
        Image image = page;
        state.ResumeTiming();
        operation(image);
        benchmark::DoNotOptimize(image.pixelData());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(double(page.width) * page.height * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

const Image& pageFor(const benchmark::State& state) { return state.range(0) ? bilevelPage() : colourPage(); }

void BM_BoxHalf(benchmark::State& state) {
    runOnCopies(state, pageFor(state), [](Image& i) { scale(i, 0.5, 0.5); });
}
void BM_Bilinear1000Wide(benchmark::State& state) {
    runOnCopies(state, pageFor(state), [](Image& i) {
        scale(i, 1000, std::floor(1000.0 * i.height / i.width), true);
    });
}
void BM_QuarterTurn(benchmark::State& state) {
    runOnCopies(state, pageFor(state), [](Image& i) { rotate(i, 90, whiteOf(i)); });
}
void BM_FlipX(benchmark::State& state) {
    runOnCopies(state, pageFor(state), [](Image& i) { flipX(i); });
}
void BM_Rotate3_5(benchmark::State& state) {
    runOnCopies(state, pageFor(state), [](Image& i) { rotate(i, 3.5, whiteOf(i)); });
}
void BM_CopyCropRotate3_5(benchmark::State& state) {
    // The page straightened: a rectangle inset by 5% turned by 3.5 degrees.
    runOnCopies(state, pageFor(state), [](Image& i) {
        const int x = i.width / 20, y = i.height / 20;
        std::unique_ptr<Image> r(copyCropRotate(i, x, y, unsigned(i.width * 9 / 10),
                                                unsigned(i.height * 9 / 10), 3.5, whiteOf(i)));
        benchmark::DoNotOptimize(r->pixelData());
    });
}

// Arg 0: the RGB page, 1: the bilevel page.
BENCHMARK(BM_BoxHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bilinear1000Wide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarterTurn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipX)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate3_5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyCropRotate3_5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("LUMBO_BENCH_PAGES")) {
        writePages(dir);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
