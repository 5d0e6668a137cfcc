// 200-page documents from JPEG pages and from bilevel pages, written by the
// PDF writer and, on the same inputs in the same run, by img2pdf (JPEG) and
// tiff2pdf (Group 4). Every run is a child process, so its peak resident
// memory is measured alone (counter peak_rss_kb); the writer is also run
// with 20 pages to show that its memory does not grow with the page count.
// Group 4 pages of one strip go into the PDF as their coded bytes, without
// decoding.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "codecs/Codecs.hh"
#include "image/Image.hh"
#include "pdf/PDFDocumentFile.hh"

namespace lumbo::pdf {

namespace {

// A4 at 200 dpi, as a sheet feeder scans it.
const int pageWidth = 1654, pageHeight = 2339, pageDpi = 200;

struct Inputs {
  std::string dir;
  std::string jpeg;     // one colour page, used for every page
  std::string faxTiff;  // 200 Group 4 pages
  bool ready = false;
};

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Inputs& inputs() {
  static Inputs in;
  if (in.ready || !in.dir.empty())
    return in;
  char pattern[] = "/tmp/lumbo-bench-pdf-XXXXXX";
  in.dir = mkdtemp(pattern);
  in.jpeg = in.dir + "/page.jpg";
  in.faxTiff = in.dir + "/pages.tif";
  const std::string size = std::to_string(pageWidth) + "x" + std::to_string(pageHeight);
  const std::string one = in.dir + "/one.tif";
  bool ok = shell("/usr/bin/convert -size " + size + " plasma:fractal -seed 7 -density " +
                  std::to_string(pageDpi) + " -units PixelsPerInch -quality 85 '" + in.jpeg +
                  "' 2>/dev/null") == 0;
  // A bilevel page of 70 lines of text, as a scanned letter.
  const char* words[] = {"invoice", "quantity", "total", "lorem", "ipsum", "document", "scanner",
                         "page",    "number",   "the",   "of",    "and",   "to",       "in"};
  std::string lines;
  unsigned seed = 5;
  for (int line = 0; line < 70; ++line) {
    std::string text;
    for (int w = 0; w < 10; ++w) {
      seed = seed * 1103515245 + 12345;
      text += std::string(w ? " " : "") + words[(seed >> 16) % 14];
    }
    lines += " -annotate +120+" + std::to_string(120 + 30 * line) + " '" + text + "'";
  }
  ok = ok && shell("/usr/bin/convert -size " + size + " xc:white -font DejaVu-Sans -pointsize 11 " +
                   "-density " + std::to_string(pageDpi) + " -units PixelsPerInch" + lines +
                   " -threshold 50% -compress Group4 '" + one + "' 2>/dev/null") == 0;
  std::string list;
  for (int i = 0; i < 200; ++i)
    list += " '" + one + "'";
  ok = ok && shell("/usr/bin/tiffcp -c g4" + list + " '" + in.faxTiff + "'") == 0;
  in.ready = ok;
  return in;
}

// Runs `work` in a child process; its peak resident size in KiB, or -1.
template <typename Work>
long runChild(Work work) {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

long runTool(const std::string& command) {
  return runChild([&command]() {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return false;
  });
}

bool lumboFromJPEG(const std::string& out, int pages) {
  PDFDocumentFile document;
  if (!document.open(out, "bench"))
    return false;
  for (int p = 0; p < pages; ++p) {
    Image image;
    if (codecs::readFromFile(inputs().jpeg, image) <= 0)
      return false;
    const double w = image.width * 72.0 / pageDpi, h = image.height * 72.0 / pageDpi;
    document.writer()->beginPage(w, h);
    if (!document.writer()->showImage(image, 75, "", 0, 0, w, h))
      return false;
  }
  return document.close();
}

// Pages are read by index, as scripts read them: each read opens the file,
// whose chain of directories the TIFF reader remembers from the reads
// before. With `fromMemory` the file is read into memory once and every
// page is read from there: a stream without a file identity, so each read
// walks the chain up to its page (the cost the remembered chain saves).
bool lumboFromFax(const std::string& out, int pages, bool fromMemory) {
  std::istringstream memory;
  if (fromMemory) {
    std::ifstream in(inputs().faxTiff, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    memory.str(bytes.str());
  }
  PDFDocumentFile document;
  if (!document.open(out, "bench"))
    return false;
  for (int p = 0; p < pages; ++p) {
    Image image;
    memory.clear();
    memory.seekg(0);
    if ((fromMemory ? codecs::readFromStream(memory, image, "", "", p)
                    : codecs::readFromFile(inputs().faxTiff, image, "", p)) <= 0)
      return false;
    const double w = image.width * 72.0 / pageDpi, h = image.height * 72.0 / pageDpi;
    document.writer()->beginPage(w, h);
    if (!document.writer()->showImage(image, 75, "", 0, 0, w, h))
      return false;
  }
  return document.close();
}

template <typename Run>
void measure(benchmark::State& state, Run run) {
  if (!inputs().ready) {
    state.SkipWithError("could not make the inputs (ImageMagick, tiffcp)");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    const long rss = run();
    if (rss < 0) {
      state.SkipWithError("the run failed");
      return;
    }
    peak = std::max(peak, rss);
  }
  state.counters["peak_rss_kb"] = double(peak);
}

void BM_Lumbo_JPEG(benchmark::State& state) {
  const int pages = int(state.range(0));
  const std::string out = inputs().dir + "/lumbo-jpeg.pdf";
  // The JPEG codec reports every pass-through on standard error.
  measure(state, [&]() {
    return runChild([&]() {
      std::freopen("/dev/null", "w", stderr);
      return lumboFromJPEG(out, pages);
    });
  });
}

void BM_img2pdf_JPEG(benchmark::State& state) {
  std::string command = "/usr/bin/img2pdf -o '" + inputs().dir + "/img2pdf.pdf'";
  for (int i = 0; i < state.range(0); ++i)
    command += " '" + inputs().jpeg + "'";
  measure(state, [&]() { return runTool(command); });
}

void BM_Lumbo_G4(benchmark::State& state) {
  const int pages = int(state.range(0));
  const std::string out = inputs().dir + "/lumbo-g4.pdf";
  measure(state, [&]() { return runChild([&]() { return lumboFromFax(out, pages, false); }); });
}

void BM_Lumbo_G4_FromMemory(benchmark::State& state) {
  const int pages = int(state.range(0));
  const std::string out = inputs().dir + "/lumbo-g4-memory.pdf";
  measure(state, [&]() { return runChild([&]() { return lumboFromFax(out, pages, true); }); });
}

void BM_tiff2pdf_G4(benchmark::State& state) {
  const std::string command =
      "/usr/bin/tiff2pdf -o '" + inputs().dir + "/tiff2pdf.pdf' '" + inputs().faxTiff + "'";
  measure(state, [&]() { return runTool(command); });
}

}  // namespace

BENCHMARK(BM_Lumbo_JPEG)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_img2pdf_JPEG)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Lumbo_G4)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Lumbo_G4_FromMemory)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_tiff2pdf_G4)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int benchMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!inputs().dir.empty())
    shell("rm -rf '" + inputs().dir + "'");
  return 0;
}

}  // namespace lumbo::pdf

int main(int argc, char** argv) {
  return lumbo::pdf::benchMain(argc, argv);
}
