// Geometry on an A4 page at 300 dpi in RGB (2480 x 3508) and at 600 dpi in
// bilevel (4960 x 7016): box halving, bilinear to 1000 pixels wide, quarter
// turn, flip, a 3.5-degree rotation and a turned-rectangle extraction.
//
// When libvips is installed, the same operations run in process through its
// C interface (loaded at run time, one thread, operation cache off) as the
// BM_Vips* cases; the bilevel page is one byte per pixel there.
//
// With LUMBO_BENCH_PAGES=<dir> the two pages are first written there as
// page.ppm and page.pbm, so that other tools can be timed on the same pixels
// (bench/image/compare-geometry.py).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/Crop.hh"
#include "image/Flip.hh"
#include "image/Rotate.hh"
#include "image/Scale.hh"

namespace lumbo {

namespace {

// A scanned-looking colour page: a soft gradient with noise.
Image makeColourPage() {
  Image page;
  page.spp = 3;
  page.bps = 8;
  page.resize(2480, 3508);
  // The fixed seed gives the same pixels on every run, so timings from different runs cover
  // identical data.
  std::mt19937 rng(7);
  // The pointer runs straight through the page without a per-row offset, which relies on rows
  // being packed at 3 * 2480 = 7440 bytes with no padding.
  uint8_t* p = page.pixelData();
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x, p += 3) {
      const int noise = int(rng() % 16);
      // The sums stay within a byte: red peaks at 240 + 7 = 247, green at 240 + 3 = 243. In blue,
      // x + y reaches at most 5986, so the gradient ends at 149 and noise lifts it to 164 at most.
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
    // Rows are grouped in bands of 60 and the odd bands carry text. The limits make the first band
    // rows 420 to 479 (420 / 60 = 7) and the last rows 6540 to 6599, leaving white margins above
    // and below.
    const bool textLine = (y / 60) % 2 == 1 && y > 400 && y < 6600;
    for (size_t b = 0; b < stride; ++b)
      p[size_t(y) * stride + b] =
          (textLine && b > 50 && b < stride - 50) ? uint8_t(rng() | rng()) : 0xFF;
  }
  return page;
}

// The page is built on the first call and then shared by all callers, so code that alters pixels
// has to work on its own copy.
const Image& colourPage() {
  static const Image page = makeColourPage();
  return page;
}

const Image& bilevelPage() {
  static const Image page = makeBilevelPage();
  return page;
}

// Both files take their size from the header alone, so the pixel data must follow without row
// padding. The colour page goes out in one write, which holds because its stride equals three
// bytes per pixel; the bilevel page goes row by row because its bits are inverted on the way.
void writePages(const std::string& dir) {
  Image colour = colourPage();
  std::ofstream ppm(dir + "/page.ppm", std::ios::binary);
  ppm << "P6\n" << colour.width << " " << colour.height << "\n255\n";
  ppm.write(reinterpret_cast<const char*>(colour.pixelData()),
            std::streamsize(colour.stride()) * colour.height);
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

// The iterator serves as a carrier for a colour here, not as a position: the rotation and
// extraction cases pass it on as their colour argument.
Image::iterator whiteOf(Image& image) {
  Image::iterator white = image.begin();
  white.setRGB(1, 1, 1);
  return white;
}

// Times `operation` on a fresh copy of the page each iteration.
template <typename Operation>
void runOnCopies(benchmark::State& state, const Image& page, Operation operation) {
  for (auto _ : state) {
    // The operations change the image in place, so reusing it would, for example, halve an already
    // halved page. The copy is made with the clock stopped to keep its cost out of the result.
    state.PauseTiming();
    Image image = page;
    state.ResumeTiming();
    operation(image);
    // Keeps the compiler from dropping work whose result is otherwise unread.
    benchmark::DoNotOptimize(image.pixelData());
    benchmark::ClobberMemory();
  }
  // The rate counts source pixels, not output pixels, so it is comparable between operations. The
  // RGB page is 8.70 MP, hence 10 ms per iteration reads as 870 MP/s; the bilevel page is 34.80
  // MP.
  state.counters["MP/s"] = benchmark::Counter(double(page.width) * page.height * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Callers evaluate this before the timing loop starts, so building a page on first use is not
// measured.
const Image& pageFor(const benchmark::State& state) {
  return state.range(0) ? bilevelPage() : colourPage();
}

void BM_BoxHalf(benchmark::State& state) {
  runOnCopies(state, pageFor(state), [](Image& i) { scale(i, 0.5, 0.5); });
}
void BM_Bilinear1000Wide(benchmark::State& state) {
  // With the final true the two numbers are a size in pixels, not factors as in the halving case.
  // Both pages have the same proportions: 1000 * 3508 / 2480 = 1414.5, floored to 1414.
  runOnCopies(state, pageFor(state),
              [](Image& i) { scale(i, 1000, std::floor(1000.0 * i.height / i.width), true); });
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
    // For the RGB page this gives origin (124, 175) and size 2232 x 3157. The vips counterpart
    // uses the same integer arithmetic, so change both together.
    const int x = i.width / 20, y = i.height / 20;
    // The result is a new image owned by the caller; the unique_ptr frees it within the iteration.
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

// --- libvips in process -----------------------------------------------------

// The few entry points used, resolved from libvips.so.42 at run time.
struct Vips {
  using Image = void;
  int (*init)(const char*);
  void (*concurrencySet)(int);
  void (*cacheSetMax)(int);
  Image* (*newFromMemory)(const void*, size_t, int, int, int, int);
  void* (*writeToMemory)(Image*, size_t*);
  // The variadic entry points take name and value pairs closed by a null pointer. The compiler
  // cannot check those arguments, so a double option must be passed as a double and the terminator
  // must not be left out.
  int (*flip)(Image*, Image**, int, ...);
  int (*rot)(Image*, Image**, int, ...);
  int (*shrink)(Image*, Image**, double, double, ...);
  int (*resize)(Image*, Image**, double, ...);
  int (*similarity)(Image*, Image**, ...);
  int (*affine)(Image*, Image**, double, double, double, double, ...);
  void* (*arrayIntNew)(const int*, int);
  void (*areaUnref)(void*);
  void (*objectUnref)(void*);
  void (*gFree)(void*);

  // Opening is tried once and the outcome is remembered, failure included. Null means that the
  // library, one of its symbols or its initialisation failed; the benchmarks are registered only
  // after a non-null result, which is why runVips does not test for it.
  static const Vips* load() {
    static Vips vips;
    static const bool ok = vips.open();
    return ok ? &vips : nullptr;
  }

 private:
  // F is deduced from the field, so the cast gives the symbol whatever type the field declares; a
  // wrong declaration would go unnoticed until the call.
  template <typename F>
  bool bind(void* handle, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    return f != nullptr;
  }
  bool open() {
    setenv("VIPS_CONCURRENCY", "1", 1);
    // The handle stays open because the bound pointers lead into the library. Looking up a symbol
    // through it also searches the library's dependencies, which is how the two GLib functions are
    // found.
    void* h = dlopen("libvips.so.42", RTLD_NOW | RTLD_GLOBAL);
    if (!h)
      return false;
    const bool bound =
        bind(h, init, "vips_init") && bind(h, concurrencySet, "vips_concurrency_set") &&
        bind(h, cacheSetMax, "vips_cache_set_max") &&
        bind(h, newFromMemory, "vips_image_new_from_memory") &&
        bind(h, writeToMemory, "vips_image_write_to_memory") && bind(h, flip, "vips_flip") &&
        bind(h, rot, "vips_rot") && bind(h, shrink, "vips_shrink") &&
        bind(h, resize, "vips_resize") && bind(h, similarity, "vips_similarity") &&
        bind(h, affine, "vips_affine") && bind(h, arrayIntNew, "vips_array_int_new") &&
        bind(h, areaUnref, "vips_area_unref") && bind(h, objectUnref, "g_object_unref") &&
        bind(h, gFree, "g_free");
    if (!bound || init("bench_geometry") != 0)
      return false;
    concurrencySet(1);
    cacheSetMax(0);  // every iteration must compute
    return true;
  }
};

// The page as one byte per sample, as vips holds it.
const std::vector<uint8_t>& vipsPixels(bool bilevel) {
  // Both buffers are filled on the first call, whichever one is asked for, and live until the
  // program ends. That lifetime matters: vips reads the caller's memory in place instead of
  // copying it.
  static const std::vector<uint8_t> rgb(
      colourPage().pixelData(),
      colourPage().pixelData() + size_t(colourPage().stride()) * colourPage().height);
  // Bits are unpacked from the highest down: pixel x = 10 is in byte 1, shifted right by 7 - 2 =
  // 5. A set bit, white, becomes 255.
  static const std::vector<uint8_t> gray = [] {
    Image page = bilevelPage();
    std::vector<uint8_t> bytes(size_t(page.width) * page.height);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        bytes[size_t(y) * page.width + x] =
            (page.pixelData()[size_t(y) * page.stride() + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    return bytes;
  }();
  return bilevel ? gray : rgb;
}

// Times one vips operation from the in-memory page to a memory sink.
template <typename Operation>
void runVips(benchmark::State& state, Operation operation) {
  const Vips* vips = Vips::load();
  const bool bilevel = state.range(0) != 0;
  const Image& page = bilevel ? bilevelPage() : colourPage();
  // Fetched ahead of the loop so that unpacking the page is not timed.
  const std::vector<uint8_t>& pixels = vipsPixels(bilevel);
  for (auto _ : state) {
    Vips::Image* in = vips->newFromMemory(pixels.data(), pixels.size(), page.width, page.height,
                                          bilevel ? 1 : 3, 0 /* uchar */);
    Vips::Image* out = nullptr;
    // A failed operation must release the input here, since the break skips the normal clean-up
    // below. Leaving the loop is also what the benchmark library requires after an error is
    // reported.
    if (operation(*vips, in, &out, page.width, page.height) != 0 || !out) {
      state.SkipWithError("vips operation failed");
      vips->objectUnref(in);
      break;
    }
    size_t size = 0;
    // vips evaluates lazily: the operation above mostly sets up a pipeline, and writing to memory
    // is what computes the pixels. Without this step the timing would cover little more than the
    // set-up.
    void* result = vips->writeToMemory(out, &size);
    benchmark::DoNotOptimize(result);
    vips->gFree(result);
    vips->objectUnref(out);
    vips->objectUnref(in);
  }
}

// Registration happens at run time, unlike the static cases above, because these cases can exist
// only once the library has loaded. The lambdas capture nothing, so they convert to the plain
// function pointer type Op.
void registerVipsBenchmarks() {
  using Op = int (*)(const Vips&, Vips::Image*, Vips::Image**, int, int);
  const std::pair<const char*, Op> operations[] = {
      {"BM_VipsBoxHalf", [](const Vips& v, Vips::Image* in, Vips::Image** out, int,
                            int) { return v.shrink(in, out, 2.0, 2.0, nullptr); }},
      {"BM_VipsBilinear1000Wide",
       [](const Vips& v, Vips::Image* in, Vips::Image** out, int w, int) {
         // vips takes a scale factor, not a target width: 1000 / 2480 is about 0.403 for the RGB
         // page and 1000 / 4960 about 0.202 for the bilevel one.
         return v.resize(in, out, 1000.0 / w, "kernel", 1 /* linear */, nullptr);
       }},
      {"BM_VipsQuarterTurn", [](const Vips& v, Vips::Image* in, Vips::Image** out, int,
                                int) { return v.rot(in, out, 1 /* d90 */, nullptr); }},
      {"BM_VipsFlipX", [](const Vips& v, Vips::Image* in, Vips::Image** out, int,
                          int) { return v.flip(in, out, 0 /* horizontal */, nullptr); }},
      {"BM_VipsRotate3_5", [](const Vips& v, Vips::Image* in, Vips::Image** out, int,
                              int) { return v.similarity(in, out, "angle", 3.5, nullptr); }},
      {"BM_VipsCopyCropRotate3_5",
       [](const Vips& v, Vips::Image* in, Vips::Image** out, int w, int h) {
         // The angle in radians, about 0.0611, fills the 2 x 2 rotation matrix passed below; the
         // output area is given as left, top, width and height.
         const double a = 3.5 / 180 * 3.141592653589793;
         const int area[] = {w / 20, h / 20, w * 9 / 10, h * 9 / 10};
         void* oarea = v.arrayIntNew(area, 4);
         // The return code is held so that the array is released on failure as well as on success.
         const int rc = v.affine(in, out, std::cos(a), -std::sin(a), std::sin(a), std::cos(a),
                                 "oarea", oarea, nullptr);
         v.areaUnref(oarea);
         return rc;
       }},
  };
  for (const auto& op : operations) {
    // Copied out and captured by value because the benchmark runs later, when the local table no
    // longer exists.
    const Op f = op.second;
    benchmark::RegisterBenchmark(op.first, [f](benchmark::State& state) { runVips(state, f); })
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int benchMain(int argc, char** argv) {
  // With the variable set, the program writes the pages and exits without running a benchmark.
  if (const char* dir = std::getenv("LUMBO_BENCH_PAGES")) {
    writePages(dir);
    return 0;
  }
  // The vips cases have to be registered before the run call below, which goes through the cases
  // known at that point.
  if (Vips::load())
    registerVipsBenchmarks();
  else
    std::fprintf(stderr, "libvips not found: its in-process cases are skipped\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumbo

int main(int argc, char** argv) {
  return lumbo::benchMain(argc, argv);
}
