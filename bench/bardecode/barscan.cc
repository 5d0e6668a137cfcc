// Reads image files with the codec registry and prints the barcodes found
// in each, one line per code: "<file>\t<type>\t<code>\t<x>\t<y>". With
// --repeat=N every file is decoded N times after reading and the best time
// of the decoding alone goes to standard error; with --types=WORD only those
// symbologies are read. Serves the detection-rate comparison and the
// timing next to zbarimg (compare.sh).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bardecode/Decode.hh"
#include "codecs/Codecs.hh"

namespace lumbo::BarDecode {

int run(int argc, char** argv) {
  DecodeOptions options;
  int repeat = 1, status = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--repeat=", 9) == 0) {
      repeat = std::max(1, std::atoi(arg + 9));
      continue;
    }
    if (std::strncmp(arg, "--types=", 8) == 0) {
      if (!typeMaskFor(arg + 8, options.typeMask)) {
        std::fprintf(stderr, "barscan: unknown types %s\n", arg + 8);
        return 2;
      }
      continue;
    }
    Image image;
    if (codecs::readFromFile(arg, image) <= 0) {
      std::fprintf(stderr, "lumbo: barscan: %s: cannot read the image\n", arg);
      status = 1;
      continue;
    }
    image.pixelData();
    std::vector<scanner_result_t> results;
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      results = decodeBarcodes(image, options);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    if (repeat > 1)
      std::fprintf(stderr, "%s\t%.2f ms\n", arg, best);
    for (const scanner_result_t& r : results)
      std::printf("%s\t%s\t%s\t%d\t%d\n", arg, type_name(r.type), r.code.c_str(), r.x, r.y);
  }
  return status;
}

}  // namespace lumbo::BarDecode

int main(int argc, char** argv) {
  return lumbo::BarDecode::run(argc, argv);
}
