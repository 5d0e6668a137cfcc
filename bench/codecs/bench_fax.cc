// Group 4 decoding of A4 300 dpi pages in process, next to libtiff's decoder
// on the same strip: a page of text that ImageMagick renders, and the same
// page with scanner speckle (isolated dots, which Group 4 codes dearly).
// Both files come from tiffcp, so the strips are another encoder's.
//
// Per page: our strict check (what a PDF embedding pays per page), our
// decode into rows, and libtiff's TIFFReadEncodedStrip (loaded at run time
// from libtiff.so.6, as libtiff-tools install it). The three alternate round
// by round, timed in process CPU time, so a change of load on a shared
// machine hits them alike; the medians, the bests and our ratios to libtiff
// are reported.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/Fax.hh"

namespace lumbo::codecs {

namespace {

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_fax: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Files of the run, removed at exit (the string is never destroyed, so the
// exit handler can still use it).
const std::string& workDir() {
  static const std::string* dir = [] {
    auto* d = new std::string("/tmp/lumbo-bench-fax-" + std::to_string(getpid()));
    mkdir(d->c_str(), 0755);
    std::atexit([] { (void)!std::system(("rm -rf " + workDir()).c_str()); });
    return d;
  }();
  return *dir;
}

// libtiff's C interface, the few calls the peer needs.
struct Libtiff {
  void* (*open)(const char*, const char*) = nullptr;
  int64_t (*stripSize)(void*) = nullptr;
  int64_t (*readEncodedStrip)(void*, uint32_t, void*, int64_t) = nullptr;
  int64_t (*rawStripSize)(void*, uint32_t) = nullptr;
  int64_t (*readRawStrip)(void*, uint32_t, void*, int64_t) = nullptr;
  uint32_t (*numberOfStrips)(void*) = nullptr;

  static const Libtiff& get() {
    static Libtiff lib;
    static const bool ok = lib.load();
    if (!ok) {
      std::fprintf(stderr, "bench_fax: cannot load libtiff.so.6 (install libtiff-tools)\n");
      std::exit(1);
    }
    return lib;
  }

 private:
  template <typename F>
  static bool bind(void* handle, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    return f != nullptr;
  }
  bool load() {
    void* h = dlopen("libtiff.so.6", RTLD_NOW);
    return h && bind(h, open, "TIFFOpen") && bind(h, stripSize, "TIFFStripSize") &&
           bind(h, readEncodedStrip, "TIFFReadEncodedStrip") &&
           bind(h, rawStripSize, "TIFFRawStripSize") && bind(h, readRawStrip, "TIFFReadRawStrip") &&
           bind(h, numberOfStrips, "TIFFNumberOfStrips");
  }
};

struct Page {
  void* tiff = nullptr;  // libtiff's handle on the file
  std::string strip;     // the coded strip
  int width = 2480, height = 3508;
};

// Word-like text, the same on every run.
std::string text() {
  static const char* const words[] = {"the",   "of",    "and",   "to",    "in",    "which",
                                      "would", "there", "their", "about", "first", "could",
                                      "other", "these", "page",  "scan",  "image", "number"};
  std::mt19937 rng(3);
  std::string lines;
  for (int line = 0; line < 140; ++line) {
    std::string l;
    while (l.size() < 85)
      l += std::string(words[rng() % (sizeof words / sizeof *words)]) + " ";
    lines += l + "\n";
  }
  return lines;
}

const Page& page(bool speckled) {
  static Page pages[2];
  Page& pg = pages[speckled];
  if (pg.tiff)
    return pg;
  const std::string dir = workDir();
  const std::string name = dir + (speckled ? "/speckled" : "/text");
  if (!speckled) {
    std::ofstream(dir + "/text.txt") << text();
    shell(
        "/usr/bin/convert -size 2480x3508 xc:white -density 300 -font DejaVu-Serif "
        "-pointsize 11 -fill black -annotate +150+250 \"$(cat " +
        dir + "/text.txt)\" -monochrome " + name + ".pbm");
  } else {
    page(false);
    shell("/usr/bin/convert -seed 5 " + dir +
          "/text.pbm -attenuate 0.05 +noise Impulse -monochrome " + name + ".pbm");
  }
  shell("/usr/bin/convert " + name + ".pbm " + name + ".tif && tiffcp -c g4 -r -1 " + name +
        ".tif " + name + "-g4.tif");
  const Libtiff& lib = Libtiff::get();
  pg.tiff = lib.open((name + "-g4.tif").c_str(), "r");
  if (!pg.tiff || lib.numberOfStrips(pg.tiff) != 1) {
    std::fprintf(stderr, "bench_fax: %s-g4.tif: not one strip\n", name.c_str());
    std::exit(1);
  }
  pg.strip.resize(size_t(lib.rawStripSize(pg.tiff, 0)));
  lib.readRawStrip(pg.tiff, 0, &pg.strip[0], int64_t(pg.strip.size()));
  return pg;
}

double cpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename Work>
double timed(Work work) {
  const double start = cpuMs();
  work();
  return cpuMs() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double best(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void BM_Group4Page(benchmark::State& state) {
  const Page& pg = page(state.range(0) != 0);
  const Libtiff& lib = Libtiff::get();
  const auto* data = reinterpret_cast<const uint8_t*>(pg.strip.data());
  const size_t rowBytes = size_t(pg.width + 7) / 8;
  std::vector<uint8_t> ours(rowBytes * size_t(pg.height));
  std::vector<uint8_t> theirs(size_t(lib.stripSize(pg.tiff)));
  std::vector<double> strict, decode, libtiff;
  for (auto _ : state) {
    bool accepted = false;
    strict.push_back(timed(
        [&] { accepted = decodesStrictlyAsGroup4(data, pg.strip.size(), pg.width, pg.height); }));
    int rows = 0;
    decode.push_back(timed([&] {
      rows = decodeCCITT(ours.data(), rowBytes, data, pg.strip.size(), pg.width, pg.height, -1,
                         false, false);
    }));
    int64_t bytes = 0;
    libtiff.push_back(timed(
        [&] { bytes = lib.readEncodedStrip(pg.tiff, 0, theirs.data(), int64_t(theirs.size())); }));
    if (!accepted || rows != pg.height || bytes != int64_t(theirs.size())) {
      state.SkipWithError("a decoder refused the page");
      break;
    }
    state.SetIterationTime(decode.back() / 1000);
  }
  // The same pixels, whichever way round libtiff's file stores black.
  if (ours != theirs) {
    for (auto& byte : theirs)
      byte = uint8_t(~byte);
    if (ours != theirs)
      state.SkipWithError("the decoders disagree");
  }
  state.counters["strip_kB"] = double(pg.strip.size()) / 1024;
  state.counters["strict_med"] = median(strict);
  state.counters["strict_best"] = best(strict);
  state.counters["decode_med"] = median(decode);
  state.counters["libtiff_med"] = median(libtiff);
  state.counters["decode_best"] = best(decode);
  state.counters["libtiff_best"] = best(libtiff);
  state.counters["ratio_med"] = median(decode) / median(libtiff);
  state.counters["ratio_best"] = best(decode) / best(libtiff);
  state.counters["strict_ratio_med"] = median(strict) / median(libtiff);
}
BENCHMARK(BM_Group4Page)
    ->ArgName("speckled")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace

}  // namespace lumbo::codecs

BENCHMARK_MAIN();
