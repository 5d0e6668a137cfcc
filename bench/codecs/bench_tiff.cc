// Group 4 coding of A4 pages and reading a 50-page LZW file, next to
// libtiff's tools on the same files in the same run. The tool timings
// include starting a process; BM_ToolStartup measures that part alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs/Fax.hh"
#include "codecs/LZW.hh"
#include "codecs/tiff.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

// Files of the run, removed at exit (the string is never destroyed, so the
// exit handler can still use it).
const std::string& workDir() {
  static const std::string* dir = [] {
    auto* d = new std::string("/tmp/lumbo-bench-tiff-" + std::to_string(getpid()));
    mkdir(d->c_str(), 0755);
    std::atexit([] { (void)!std::system(("rm -rf " + workDir()).c_str()); });
    return d;
  }();
  return *dir;
}

void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "bench_tiff: failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// CPU time (user + system) of the finished child processes, in ms.
double childCPUms() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs a tool once per iteration and reports its CPU time per run next to
// the wall time, as the machine may be busy.
void timeTool(benchmark::State& state, const std::string& cmd) {
  const double before = childCPUms();
  for (auto _ : state)
    shell(cmd);
  state.counters["tool_cpu_ms"] = (childCPUms() - before) / double(state.iterations());
}

uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// A text-like A4 page: lines of glyph boxes made of strokes and dots, a
// few rules and a photo-like noisy block. 0 bits are black.
void makePage(Image& image, int dpi) {
  const int width = 2480 * dpi / 300, height = 3508 * dpi / 300;
  image.width = width;
  image.height = height;
  image.spp = 1;
  image.bps = 1;
  image.resize(width, height);
  uint8_t* p = image.pixelData();
  const unsigned stride = image.stride();
  std::memset(p, 0xFF, size_t(stride) * height);
  auto black = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height)
      p[size_t(y) * stride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  };
  std::mt19937 rng{unsigned(dpi)};
  const int s = dpi / 100;  // pixels per 1/100 inch
  const int lineHeight = 17 * s, glyph = 8 * s, stroke = std::max(1, s);
  for (int top = 100 * s; top + lineHeight < height - 100 * s; top += lineHeight) {
    if (rng() % 9 == 0)
      continue;  // paragraph gap
    const int lineEnd = width - 100 * s - int(rng() % unsigned(300 * s));
    for (int left = 100 * s; left + glyph < lineEnd; left += glyph + s) {
      if (rng() % 6 == 0) {
        left += glyph / 2;  // word gap
        continue;
      }
      const int strokes = 2 + int(rng() % 3);
      for (int k = 0; k < strokes; ++k) {
        const bool vertical = rng() % 2;
        const int xs = left + int(rng() % unsigned(glyph)), ys = top + int(rng() % unsigned(glyph));
        const int len = glyph / 2 + int(rng() % unsigned(glyph));
        for (int t = 0; t < len; ++t)
          for (int w = 0; w < stroke; ++w)
            vertical ? black(xs + w, top + t) : black(left + t, ys + w);
      }
    }
  }
  for (int r = 0; r < 3; ++r)
    for (int y = 0; y < stroke * 2; ++y)
      for (int x = 100 * s; x < width - 100 * s; ++x)
        black(x, height / 4 * (r + 1) + y);
  for (int y = height - 700 * s; y < height - 300 * s; ++y)
    for (int x = width / 2; x < width / 2 + 600 * s; ++x)
      if (rng() % 3 == 0)
        black(x, y);
}

struct Page {
  Image image;
  std::string ourG4;      // our Group 4 strip
  std::string plainFile;  // uncompressed TIFF
  std::string libtiffG4;  // tiffcp -c g4 -r -1 of it
};

Page& page(int dpi) {
  static Page pages[2];
  Page& pg = pages[dpi == 600];
  if (pg.image.width)
    return pg;
  makePage(pg.image, dpi);
  encodeCCITTG4(pg.ourG4, pg.image.pixelData(), pg.image.width, pg.image.height,
                int(pg.image.stride()));
  pg.plainFile = workDir() + "/page" + std::to_string(dpi) + ".tif";
  pg.libtiffG4 = workDir() + "/page" + std::to_string(dpi) + "-g4.tif";
  // The uncompressed page as libtiff keeps fax pages (min-is-white), so
  // that both encoders see the same black and white runs.
  const std::string ours = workDir() + "/page" + std::to_string(dpi) + "-ours.tif";
  {
    std::ofstream out(ours, std::ios::binary);
    TIFF2Codec().writeImage(out, pg.image, 75, "g4");
  }
  shell("tiffcp -c none -r -1 " + ours + " " + pg.plainFile);
  shell("tiffcp -c g4 -r -1 " + pg.plainFile + " " + pg.libtiffG4);
  return pg;
}

// libtiff's strip byte count of its Group 4 file.
uint64_t libtiffStripBytes(const std::string& file) {
  FILE* p = popen(
      ("tiffdump " + file + " | sed -n 's/.*StripByteCounts.*<\\([0-9]*\\)>.*/\\1/p'").c_str(),
      "r");
  unsigned long long n = 0;
  if (p) {
    if (std::fscanf(p, "%llu", &n) != 1)
      n = 0;
    pclose(p);
  }
  return n;
}

void BM_G4Encode(benchmark::State& state) {
  Page& pg = page(int(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    encodeCCITTG4(out, pg.image.pixelData(), pg.image.width, pg.image.height,
                  int(pg.image.stride()));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["strip_bytes"] = double(out.size());
  state.counters["libtiff_strip_bytes"] = double(libtiffStripBytes(pg.libtiffG4));
}
BENCHMARK(BM_G4Encode)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_G4Decode(benchmark::State& state) {
  Page& pg = page(int(state.range(0)));
  std::string out;
  for (auto _ : state) {
    decodeCCITT(out, reinterpret_cast<const uint8_t*>(pg.ourG4.data()), pg.ourG4.size(),
                pg.image.width, pg.image.height, -1, false, false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_G4Decode)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

// File to file, as tiffcp does it: read the uncompressed page, write Group 4.
void BM_OurFileG4Encode(benchmark::State& state) {
  Page& pg = page(int(state.range(0)));
  const std::string out = workDir() + "/ours-g4.tif";
  TIFF2Codec codec;
  for (auto _ : state) {
    Image image;
    std::ifstream in(pg.plainFile, std::ios::binary);
    codec.readImageAt(in, image, "", 0);
    std::ofstream o(out, std::ios::binary);
    codec.writeImage(o, image, 75, "g4");
  }
  state.counters["file_bytes"] = double(fileSize(out));
}
BENCHMARK(BM_OurFileG4Encode)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_TiffcpG4Encode(benchmark::State& state) {
  Page& pg = page(int(state.range(0)));
  const std::string out = workDir() + "/tiffcp-g4.tif";
  timeTool(state, "tiffcp -c g4 -r -1 " + pg.plainFile + " " + out);
  state.counters["file_bytes"] = double(fileSize(out));
}
BENCHMARK(BM_TiffcpG4Encode)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

// Reading libtiff's Group 4 file: our reader against tiffinfo -D, which
// decodes every strip.
void BM_OurFileG4Decode(benchmark::State& state) {
  Page& pg = page(int(state.range(0)));
  TIFF2Codec codec;
  for (auto _ : state) {
    Image image;
    std::ifstream in(pg.libtiffG4, std::ios::binary);
    codec.readImageAt(in, image, "", 0);
    benchmark::DoNotOptimize(image.pixelData());
  }
}
BENCHMARK(BM_OurFileG4Decode)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_TiffinfoG4Decode(benchmark::State& state) {
  Page& pg = page(int(state.range(0)));
  timeTool(state, "tiffinfo -D " + pg.libtiffG4 + " >/dev/null");
}
BENCHMARK(BM_TiffinfoG4Decode)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

const std::string& lzwBook() {
  static const std::string file = [] {
    const std::string dir = workDir();
    shell("/usr/bin/convert -size 1240x1754 -seed 9 plasma:fractal -depth 8 -type TrueColor " +
          dir + "/rgb.tif");
    std::string pages;
    for (int i = 0; i < 50; ++i)
      pages += " " + dir + "/rgb.tif";
    shell("tiffcp -c lzw -r -1" + pages + " " + dir + "/book.tif");
    return dir + "/book.tif";
  }();
  return file;
}

// One page's LZW strip decoded in memory: the decoder alone.
void BM_LZWDecodeStrip(benchmark::State& state) {
  static std::string strip;
  if (strip.empty()) {
    lzwBook();  // makes rgb.tif
    const std::string page = workDir() + "/lzw-page.tif";
    shell("tiffcp -c lzw -r -1 " + workDir() + "/rgb.tif " + page);
    FILE* p = popen(
        ("tiffdump " + page + " | sed -n 's/.*StripOffsets.*<\\([0-9]*\\)>.*/\\1/p'").c_str(), "r");
    unsigned long long offset = 0;
    if (!p || std::fscanf(p, "%llu", &offset) != 1)
      std::exit(1);
    pclose(p);
    std::ifstream in(page, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    strip = all.str().substr(offset, libtiffStripBytes(page));
  }
  std::vector<uint8_t> out(1240 * 1754 * 3);
  for (auto _ : state) {
    const size_t n =
        decodeLZW(out.data(), out.size(), reinterpret_cast<const uint8_t*>(strip.data()),
                  strip.size(), 1, false);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_LZWDecodeStrip)->Unit(benchmark::kMillisecond);

void BM_OurRead50PageLZW(benchmark::State& state) {
  const std::string& file = lzwBook();
  TIFF2Codec codec;
  for (auto _ : state)
    for (int i = 0; i < 50; ++i) {
      Image image;
      std::ifstream in(file, std::ios::binary);
      codec.readImageAt(in, image, "", i);
      benchmark::DoNotOptimize(image.pixelData());
    }
  state.counters["file_bytes"] = double(fileSize(file));
}
BENCHMARK(BM_OurRead50PageLZW)->Unit(benchmark::kMillisecond);

void BM_TiffinfoRead50PageLZW(benchmark::State& state) {
  const std::string& file = lzwBook();
  timeTool(state, "tiffinfo -D " + file + " >/dev/null");
}
BENCHMARK(BM_TiffinfoRead50PageLZW)->Unit(benchmark::kMillisecond);

// What a tool run costs without work: the share of the timings above that
// is process start-up.
void BM_ToolStartup(benchmark::State& state) {
  Page& pg = page(300);
  timeTool(state, "tiffinfo " + pg.plainFile + " >/dev/null");
}
BENCHMARK(BM_ToolStartup)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace lumbo::codecs

BENCHMARK_MAIN();
