// JPEG and PNG reading and writing against the command-line tools that do
// the same work: djpeg and vips for JPEG decoding, jpegtran for the lossless
// rotation and for copying a file, ImageMagick for PNG. The tools are timed as whole processes (a
// start-up of a few milliseconds is part of their figure); the JPEG decode
// runs interleaved with its peers. Inputs are made
// once by ImageMagick in /tmp/lumbo-bench-codecs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "codecs/Codecs.hh"
#include "image/Image.hh"
#include "image/Rotate.hh"

namespace lumbo::codecs {

namespace {

const std::string dir = "/tmp/lumbo-bench-codecs";

bool exists(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 && st.st_size > 0;
}

long fileSize(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

void make(const std::string& file, const std::string& command) {
  if (exists(file))
    return;
  std::system(("mkdir -p " + dir).c_str());
  if (std::system(command.c_str()) != 0)
    std::cerr << "bench_codecs: could not make " << file << std::endl;
}

// A colour A4 scan at 300 dpi, a 24-megapixel photo, and gray and bilevel
// pages as PNG.
struct Inputs {
  std::string scan = dir + "/scan.jpg", photo = dir + "/photo.jpg";
  std::string gray = dir + "/gray.png", bilevel = dir + "/bilevel.png";
  Inputs() {
    make(scan,
         "/usr/bin/convert -size 2480x3508 gradient:white-gray80 -attenuate 0.3 +noise Gaussian "
         "-fill black -draw 'rectangle 200,300 2200,340' -sampling-factor 2x2 -quality 90 " +
             scan);
    make(photo,
         "/usr/bin/convert -size 1500x1000 plasma:fractal -resize 6000x4000! "
         "-attenuate 0.2 +noise Gaussian -quality 92 " +
             photo);
    make(gray, "/usr/bin/convert " + scan + " -colorspace gray -depth 8 " + gray);
    make(bilevel, "/usr/bin/convert " + gray + " -threshold 60% -type bilevel " + bilevel);
  }
};

const Inputs& inputs() {
  static Inputs in;
  return in;
}

void runTool(benchmark::State& state, const std::string& command) {
  for (auto _ : state)
    if (std::system(command.c_str()) != 0)
      state.SkipWithError(("failed: " + command).c_str());
}

template <typename Work>
double elapsedMs(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Our decode, djpeg and vips alternate round by round, so a change of load
// on a shared machine hits all three alike; each round's wall times are kept
// and the medians, the bests and our ratios to djpeg reported (the listed
// time is our mean). djpeg writes its rows to /dev/null while we keep the
// whole image: our figure includes first-touching the image buffer. The
// first round is this process's first buffer of that size, whose pages the
// system may still have to provide (on virtual machines that can cost more
// than the decode): it is reported on its own as lumbo_first.
void BM_JPEGDecode(benchmark::State& state, std::string file) {
  const std::string tools[] = {"/usr/bin/djpeg -outfile /dev/null " + file,
                               "/usr/bin/vips avg " + file + " >/dev/null"};
  std::vector<double> ours, djpeg, vips;
  for (auto _ : state) {
    ours.push_back(elapsedMs([&] {
      Image image;
      readFromFile(file, image);
      benchmark::DoNotOptimize(image.pixelData());
    }));
    state.SetIterationTime(ours.back() / 1000);
    for (auto* times : {&djpeg, &vips}) {
      const std::string& command = tools[times == &djpeg ? 0 : 1];
      times->push_back(elapsedMs([&] {
        if (std::system(command.c_str()) != 0)
          state.SkipWithError(("failed: " + command).c_str());
      }));
    }
  }
  if (ours.empty())
    return;
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  state.counters["lumbo_first"] = ours.front();
  state.counters["lumbo_med"] = median(ours);
  state.counters["djpeg_med"] = median(djpeg);
  state.counters["vips_med"] = median(vips);
  state.counters["lumbo_best"] = best(ours);
  state.counters["djpeg_best"] = best(djpeg);
  state.counters["ratio_med"] = median(ours) / median(djpeg);
  state.counters["ratio_best"] = best(ours) / best(djpeg);
}

void BM_JPEGRotate90(benchmark::State& state, std::string file) {
  for (auto _ : state) {
    Image image;
    readFromFile(file, image);
    rotate(image, 90, Image::iterator());
    writeToFile("jpeg:/dev/null", image);
  }
}

// Reading (which checks that the data decodes) and writing the data
// unchanged, against jpegtran copying the file.
void BM_JPEGCopy(benchmark::State& state, std::string file) {
  for (auto _ : state) {
    Image image;
    readFromFile(file, image);
    writeToFile("jpeg:/dev/null", image);
  }
}

void BM_PNGDecode(benchmark::State& state, std::string file) {
  for (auto _ : state) {
    Image image;
    readFromFile(file, image);
    benchmark::DoNotOptimize(image.pixelData());
  }
}

void BM_PNGEncode(benchmark::State& state, std::string file, int quality) {
  Image image;
  readFromFile(file, image);
  image.pixelData();
  size_t size = 0;
  for (auto _ : state) {
    std::ostringstream out;
    writeToStream(out, image, "png", "", quality);
    size = out.str().size();
  }
  state.counters["bytes"] = double(size);
}

void BM_MagickPNGEncode(benchmark::State& state, std::string file) {
  const std::string out = dir + "/magick-out.png";
  runTool(state, "/usr/bin/convert " + file + " " + out);
  state.counters["bytes"] = double(fileSize(out));
}

void registerAll() {
  const Inputs& in = inputs();
  auto ms = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(5);
  };
  for (auto file : {std::make_pair("scan", in.scan), std::make_pair("photo", in.photo)}) {
    const std::string name = file.first;
    benchmark::RegisterBenchmark(("JPEGDecode/lumbo-djpeg-vips/" + name).c_str(), BM_JPEGDecode,
                                 file.second)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(9);
    ms(benchmark::RegisterBenchmark(("JPEGRotate90/lumbo/" + name).c_str(), BM_JPEGRotate90,
                                    file.second));
    ms(benchmark::RegisterBenchmark(
        ("JPEGRotate90/jpegtran/" + name).c_str(), runTool,
        "/usr/bin/jpegtran -rotate 90 -trim -outfile /dev/null " + file.second));
    ms(benchmark::RegisterBenchmark(("JPEGCopy/lumbo/" + name).c_str(), BM_JPEGCopy, file.second));
    ms(benchmark::RegisterBenchmark(
        ("JPEGCopy/jpegtran/" + name).c_str(), runTool,
        "/usr/bin/jpegtran -copy all -outfile /dev/null " + file.second));
  }
  for (auto file : {std::make_pair("gray", in.gray), std::make_pair("bilevel", in.bilevel)}) {
    const std::string name = file.first;
    ms(benchmark::RegisterBenchmark(("PNGDecode/lumbo/" + name).c_str(), BM_PNGDecode,
                                    file.second));
    ms(benchmark::RegisterBenchmark(("PNGDecode/magick/" + name).c_str(), runTool,
                                    "/usr/bin/convert " + file.second + " pgm:/dev/null"));
    ms(benchmark::RegisterBenchmark(("PNGEncode/lumbo-q0-level9/" + name).c_str(), BM_PNGEncode,
                                    file.second, 0));
    ms(benchmark::RegisterBenchmark(("PNGEncode/lumbo-default/" + name).c_str(), BM_PNGEncode,
                                    file.second, 75));
    ms(benchmark::RegisterBenchmark(("PNGEncode/magick/" + name).c_str(), BM_MagickPNGEncode,
                                    file.second));
  }
}

}  // namespace

int benchMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumbo::codecs

int main(int argc, char** argv) {
  return lumbo::codecs::benchMain(argc, argv);
}
