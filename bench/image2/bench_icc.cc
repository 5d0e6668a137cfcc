// ICC profile application on an A4 page at 300 dpi (2480 x 3508 RGB),
// beside lcms2's tificc converting the same page with the same profile in
// the same run (its time includes reading and writing the TIFF files).
//
//   build-icc/bench/image2/bench_icc 2>/dev/null
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "image/Image.hh"
#include "image2/Colorspace2.hh"

namespace lumbo {

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

void fillPage(Image& page) {
  page.spp = 3;
  page.bps = 8;
  page.resize(kWidth, kHeight);
  uint8_t* p = page.pixelData();
  // Gradients with some texture: many distinct colours, like a scan.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x, p += 3) {
      p[0] = uint8_t(x * 255 / kWidth);
      p[1] = uint8_t(y * 255 / kHeight);
      p[2] = uint8_t((x * 7 + y * 13) & 255);
    }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string& profilePath(int which) {
  // Matrix/TRC profiles, then one with an "mft2" grid (the LUT path; its
  // Lab data space makes it unfit for a tificc comparison on RGB).
  static const std::string paths[] = {"/usr/share/color/icc/sRGB.icc",
                                      "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                                      "/usr/share/color/icc/ITULab.icc"};
  return paths[which];
}

void BM_applyICC(benchmark::State& state) {
  const std::string profile = readFile(profilePath(int(state.range(0))));
  if (profile.empty()) {
    state.SkipWithError("profile missing");
    return;
  }
  Image page;
  fillPage(page);
  for (auto _ : state) {
    state.PauseTiming();
    fillPage(page);
    std::istringstream in(profile);
    state.ResumeTiming();
    benchmark::DoNotOptimize(applyICC(page, in));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_applyICC)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// An uncompressed RGB TIFF of the page, written once for tificc.
std::string pageTiff() {
  static std::string path;
  if (!path.empty())
    return path;
  char tmpl[] = "/tmp/lumbo-bench-icc-XXXXXX";
  if (!mkdtemp(tmpl))
    return path;
  const std::string dir = tmpl;
  Image page;
  fillPage(page);
  std::ofstream out(dir + "/page.ppm", std::ios::binary);
  out << "P6 " << kWidth << " " << kHeight << " 255\n";
  out.write(reinterpret_cast<const char*>(page.pixelData()),
            std::streamsize(size_t(kWidth) * kHeight * 3));
  out.close();
  if (std::system(("/usr/bin/pnmtotiff '" + dir + "/page.ppm' > '" + dir + "/page.tif' 2>/dev/null")
                      .c_str()) == 0)
    path = dir + "/page.tif";
  return path;
}

void BM_tificc(benchmark::State& state) {
  const std::string tiff = pageTiff();
  if (tiff.empty() || access("/usr/bin/tificc", X_OK) != 0) {
    state.SkipWithError("tificc or pnmtotiff missing");
    return;
  }
  const std::string command = "/usr/bin/tificc -i'" + profilePath(int(state.range(0))) + "' '" +
                              tiff + "' '" + tiff + ".out.tif'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tificc failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_tificc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace lumbo

BENCHMARK_MAIN();
