// Whole processes next to their peers, started the same way (no shell),
// pinned to one core and run in turn, ours and the peer's alternating which
// goes first. Each iteration is one run of both; the counters give the
// medians of processor time (user + system), peak memory and page faults,
// and the ratios ours / peer of the first two:
//  - drawing: jobs/draw.lua (10,000 lines, 10,000 curves, 10,000 lines of
//    text on an A4 surface, written as PNG) against jobs/draw.py (cairo),
//    and of that the text phase alone (the processor time each script
//    measures around it, LUMBO_BENCH_PHASES);
//  - quarter turn: an A4 300 dpi page PNG read, turned and written as PNG
//    (jobs/job.lua turn) against `vips rot` at the same zlib level and row
//    filter;
//  - Group 4: a letter page at 300 dpi (made by ImageMagick and tiffcp),
//    uncompressed TIFF to Group 4 (jobs/job.lua tiff) against `tiffcp -c
//    g4`, and Group 4 TIFF to PDF (jobs/job.lua pdf, the strip passed on
//    after its strict check) against `tiff2pdf`, for one page and for
//    twenty;
//  - JPEG decode: an A4 300 dpi colour scan and a 24 MP photo read and
//    decoded (jobs/job.lua decode) against `djpeg -outfile /dev/null`;
//  - start-up: an empty script (jobs/empty.lua) against `lua5.1 -e ''`;
//  - the scan job: examples/scan.lua (without text recognition) on ten A4
//    300 dpi colour scans from jobs/make-fixtures, against the same job of
//    commit 7255d7e, before the page checks: that commit's lumbo and
//    scan.lua, built from the repository's history into the build tree
//    (bench-7255d7e/) at the first run. The counters add the processor time
//    per page.
// The page (PNG by ImageMagick, JPEG by cjpeg) and the photo are made from
// numpy noise and text-like blocks at the first run, in a directory removed
// at the end. The machine's load average at the end of each job is given
// too: on a busy machine the ratios, not the times, are what compares.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumbo::bindings {

namespace {

const std::string jobs = LUMBO_JOBS_DIR;
const std::string lumbo = LUMBO_EXECUTABLE;

struct Usage {
  double wall = 0, cpu = 0;  // seconds
  double peakMiB = 0;
  // Page faults: unlike the times, the same from run to run on a busy
  // machine, and most of what a short process costs beyond its own work.
  double faults = 0;
};

// The core everything runs on: the last one.
int benchCore() {
  return std::max(0, int(sysconf(_SC_NPROCESSORS_ONLN)) - 1);
}

// Runs argv to its end on the bench core, output discarded, with the
// environment variable LUMBO_BENCH_PHASES set to `phases` when that is not
// empty, and PATH to `path` when given; false when it fails.
bool runProcess(const std::vector<std::string>& argv, Usage& usage,
                const std::string& phases = std::string(), const char* path = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!phases.empty())
      setenv("LUMBO_BENCH_PHASES", phases.c_str(), 1);
    if (path)
      setenv("PATH", path, 1);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(benchCore(), &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage r;
  if (pid < 0 || wait4(pid, &status, 0, &r) != pid)
    return false;
  usage.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  usage.cpu = double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
              double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
  usage.peakMiB = double(r.ru_maxrss) / 1024;
  usage.faults = double(r.ru_minflt + r.ru_majflt);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string workDirectory;

void removeWorkDirectory() {
  if (!workDirectory.empty())
    std::system(("rm -rf '" + workDirectory + "'").c_str());
}

const std::string& work() {
  if (workDirectory.empty()) {
    char pattern[] = "/tmp/lumbo-bench-jobs-XXXXXX";
    if (mkdtemp(pattern)) {
      workDirectory = pattern;
      std::atexit(removeWorkDirectory);
    }
  }
  return workDirectory;
}

// An A4 page at 300 dpi as a colour scanner delivers it (numpy noise and
// text-like blocks), as PPM; empty when it cannot be made.
std::string pagePPM() {
  static std::string made;
  if (!made.empty() || work().empty())
    return made;
  const std::string ppm = work() + "/page.ppm";
  const std::string script =
      "import numpy as np\n"
      "rng = np.random.default_rng(7)\n"
      "w, h = 2480, 3508\n"
      "img = (235 - rng.integers(0, 12, (h, w))).astype(np.uint8)\n"
      "y = h // 10\n"
      "while y < h - h // 10:\n"
      "    x = w // 12\n"
      "    while x < w - w // 12:\n"
      "        n = int(rng.integers(50, 250))\n"
      "        img[y:y + 33, x:min(x + n, w - w // 12)] = rng.integers(10, 60)\n"
      "        x += n + 25\n"
      "    y += 75\n"
      "rgb = np.stack([img, (img * 0.97).astype(np.uint8), (img * 0.92).astype(np.uint8)], 2)\n"
      "open('" +
      ppm + "', 'wb').write(b'P6\\n%d %d\\n255\\n' % (w, h) + rgb.tobytes())\n";
  if (std::system(("/usr/bin/python3 -c \"" + script + "\"").c_str()) == 0)
    made = ppm;
  return made;
}

// That page as PNG written by ImageMagick.
std::string pagePNG() {
  static std::string made;
  if (!made.empty() || pagePPM().empty())
    return made;
  const std::string png = work() + "/page.png";
  if (std::system(
          ("/usr/bin/convert '" + pagePPM() + "' -density 300 -units PixelsPerInch '" + png + "'")
              .c_str()) == 0)
    made = png;
  return made;
}

// That page as a scanner's JPEG, by cjpeg at quality 85.
std::string pageJPEG() {
  static std::string made;
  if (!made.empty() || pagePPM().empty())
    return made;
  const std::string jpeg = work() + "/page.jpg";
  if (std::system(
          ("/usr/bin/cjpeg -quality 85 -outfile '" + jpeg + "' '" + pagePPM() + "'").c_str()) == 0)
    made = jpeg;
  return made;
}

// A 24 MP photo (6000 x 4000: smooth gradients and texture) by cjpeg at
// quality 90.
std::string photoJPEG() {
  static std::string made;
  if (!made.empty() || work().empty())
    return made;
  const std::string ppm = work() + "/photo.ppm", jpeg = work() + "/photo.jpg";
  const std::string script =
      "import numpy as np\n"
      "rng = np.random.default_rng(7)\n"
      "yy, xx = np.mgrid[0:4000, 0:6000]\n"
      "p = np.stack([xx * 255 // 6000, yy * 255 // 4000, (xx + yy) * 255 // 10000], 2)\n"
      "p = (p + rng.integers(0, 40, p.shape)).clip(0, 255).astype(np.uint8)\n"
      "open('" +
      ppm + "', 'wb').write(b'P6\\n6000 4000\\n255\\n' + p.tobytes())\n";
  if (std::system(("/usr/bin/python3 -c \"" + script +
                   "\" && /usr/bin/cjpeg -quality 90 -outfile '" + jpeg + "' '" + ppm +
                   "' && rm '" + ppm + "'")
                      .c_str()) == 0)
    made = jpeg;
  return made;
}

// A letter at 300 dpi as a sheet feeder scans it (90 lines of text), made
// by ImageMagick and libtiff: "none" one uncompressed page, "g4" one Group
// 4 page, "g4x20" twenty Group 4 pages; empty when they cannot be made.
std::string letterTIFF(const std::string& kind) {
  static bool made = false, tried = false;
  if (!tried && !work().empty()) {
    tried = true;
    const char* words[] = {"invoice", "quantity", "total", "lorem", "ipsum", "document", "scanner",
                           "page",    "number",   "the",   "of",    "and",   "to",       "in"};
    std::string lines;
    unsigned seed = 5;
    for (int line = 0; line < 90; ++line) {
      std::string text;
      for (int w = 0; w < 12; ++w) {
        seed = seed * 1103515245 + 12345;
        text += std::string(w ? " " : "") + words[(seed >> 16) % 14];
      }
      lines += " -annotate +240+" + std::to_string(300 + 36 * line) + " '" + text + "'";
    }
    const std::string dir = work() + "/";
    std::string pages;
    for (int i = 0; i < 20; ++i)
      pages += " '" + dir + "letter-g4.tif'";
    const std::string command =
        "/usr/bin/convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 10 -density 300 "
        "-units PixelsPerInch" +
        lines + " -threshold 50% -compress Group4 '" + dir +
        "letter-g4.tif' 2>/dev/null && /usr/bin/tiffcp -c none '" + dir + "letter-g4.tif' '" + dir +
        "letter-none.tif' && /usr/bin/tiffcp -c g4" + pages + " '" + dir + "letter-g4x20.tif'";
    made = std::system(command.c_str()) == 0;
  }
  return made ? work() + "/letter-" + kind + ".tif" : std::string();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The "<phase> <seconds>" lines a job wrote; empty when there are none.
std::map<std::string, double> readPhases(const std::string& file) {
  std::map<std::string, double> phases;
  std::ifstream in(file);
  std::string name;
  double seconds;
  while (in >> name >> seconds)
    phases[name] = seconds;
  return phases;
}

// Runs ours and the peer in turn, each iteration once; with `phase` named,
// both report their phases and that one's times are compared too. With
// `path`, both get it as their PATH.
void compare(benchmark::State& state, const std::vector<std::string>& ours,
             const std::vector<std::string>& peer, const std::string& phase = std::string(),
             const char* path = nullptr) {
  if (access(peer[0].c_str(), X_OK) != 0) {
    state.SkipWithError((peer[0] + " missing (tools/install-deps --bench)").c_str());
    return;
  }
  const std::string oursPhases = phase.empty() ? "" : work() + "/ours.phases";
  const std::string peerPhases = phase.empty() ? "" : work() + "/peer.phases";
  Usage a, b;
  // Also warms the file cache.
  if (!runProcess(ours, a, "", path) || !runProcess(peer, b, "", path)) {
    state.SkipWithError("a run failed");
    return;
  }
  std::vector<double> oursCpu, peerCpu, oursWall, peerWall, oursMiB, peerMiB, oursFaults,
      peerFaults, oursPhase, peerPhase;
  bool oursFirst = true;
  for (auto _ : state) {
    bool ok = true;
    if (oursFirst)
      ok = runProcess(ours, a, oursPhases, path) && runProcess(peer, b, peerPhases, path);
    else
      ok = runProcess(peer, b, peerPhases, path) && runProcess(ours, a, oursPhases, path);
    if (!ok) {
      state.SkipWithError("a run failed");
      return;
    }
    oursFirst = !oursFirst;
    oursCpu.push_back(a.cpu), peerCpu.push_back(b.cpu);
    oursWall.push_back(a.wall), peerWall.push_back(b.wall);
    oursMiB.push_back(a.peakMiB), peerMiB.push_back(b.peakMiB);
    oursFaults.push_back(a.faults), peerFaults.push_back(b.faults);
    if (!phase.empty()) {
      const auto mine = readPhases(oursPhases), theirs = readPhases(peerPhases);
      if (!mine.count(phase) || !theirs.count(phase)) {
        state.SkipWithError(("no " + phase + " phase reported").c_str());
        return;
      }
      oursPhase.push_back(mine.at(phase)), peerPhase.push_back(theirs.at(phase));
    }
    state.SetIterationTime(a.wall);
  }
  state.counters["cpu_ms"] = median(oursCpu) * 1e3;
  state.counters["peer_cpu_ms"] = median(peerCpu) * 1e3;
  state.counters["cpu_ratio"] = median(oursCpu) / median(peerCpu);
  state.counters["wall_ratio"] = median(oursWall) / median(peerWall);
  state.counters["MiB"] = median(oursMiB);
  state.counters["peer_MiB"] = median(peerMiB);
  state.counters["MiB_ratio"] = median(oursMiB) / median(peerMiB);
  state.counters["faults"] = median(oursFaults);
  state.counters["peer_faults"] = median(peerFaults);
  if (!phase.empty()) {
    state.counters[phase + "_ms"] = median(oursPhase) * 1e3;
    state.counters["peer_" + phase + "_ms"] = median(peerPhase) * 1e3;
    state.counters[phase + "_ratio"] = median(oursPhase) / median(peerPhase);
  }
  double load[1] = {0};
  if (getloadavg(load, 1) == 1)
    state.counters["load"] = load[0];
}

void BM_DrawingVsCairo(benchmark::State& state) {
  compare(state,
          {lumbo, "--renderer", "null", "--script", jobs + "/draw.lua", work() + "/ours.png"},
          {"/usr/bin/python3", jobs + "/draw.py", work() + "/cairo.png"}, "text");
}

void BM_QuarterTurnPNGVsVips(benchmark::State& state) {
  const std::string page = pagePNG();
  if (page.empty()) {
    state.SkipWithError("cannot make the page (python3-numpy, ImageMagick)");
    return;
  }
  // job.lua writes with quality 75: zlib level 2, every row filtered Up.
  compare(
      state,
      {lumbo, "--renderer", "null", "--script", jobs + "/job.lua", "turn", page,
       work() + "/ours-turn.png"},
      {"/usr/bin/vips", "rot", page, work() + "/vips-turn.png[compression=2,filter=up]", "d90"});
}

void BM_Group4EncodeVsTiffcp(benchmark::State& state) {
  const std::string page = letterTIFF("none");
  if (page.empty()) {
    state.SkipWithError("cannot make the letter (ImageMagick, libtiff-tools)");
    return;
  }
  compare(state,
          {lumbo, "--renderer", "null", "--script", jobs + "/job.lua", "tiff", page,
           work() + "/ours-g4.tif", "g4"},
          {"/usr/bin/tiffcp", "-c", "g4", page, work() + "/tiffcp-g4.tif"});
}

// Arg: the pages of the file, 1 or 20.
void BM_Group4PDFVsTiff2pdf(benchmark::State& state) {
  const std::string file = letterTIFF(state.range(0) == 1 ? "g4" : "g4x20");
  if (file.empty()) {
    state.SkipWithError("cannot make the letter (ImageMagick, libtiff-tools)");
    return;
  }
  compare(state,
          {lumbo, "--renderer", "null", "--script", jobs + "/job.lua", "pdf",
           work() + "/ours-g4.pdf", file},
          {"/usr/bin/tiff2pdf", "-o", work() + "/tiff2pdf.pdf", file});
}

// Reading a JPEG and decoding its pixels, against djpeg decoding it to
// /dev/null (which needs no image in memory: the kernel's fresh pages for
// ours are part of the difference).
void jpegDecodeVsDjpeg(benchmark::State& state, const std::string& jpeg) {
  if (jpeg.empty()) {
    state.SkipWithError("cannot make the JPEG (python3-numpy, libjpeg-turbo-progs)");
    return;
  }
  compare(state, {lumbo, "--renderer", "null", "--script", jobs + "/job.lua", "decode", jpeg},
          {"/usr/bin/djpeg", "-outfile", "/dev/null", jpeg});
}

void BM_JPEGDecodeA4VsDjpeg(benchmark::State& state) {
  jpegDecodeVsDjpeg(state, pageJPEG());
}

void BM_JPEGDecode24MPVsDjpeg(benchmark::State& state) {
  jpegDecodeVsDjpeg(state, photoJPEG());
}

void BM_StartUpVsLua(benchmark::State& state) {
  compare(state, {lumbo, "--renderer", "null", "--script", jobs + "/empty.lua"},
          {"/usr/bin/lua5.1", "-e", ""});
}

// The commit the scan job is compared with, and its build (lumbo and the
// examples folder); empty when it cannot be made.
const char* const kOldCommit = "7255d7e";

std::string oldCommitTree() {
  static std::string made;
  if (!made.empty())
    return made;
  const std::string dir = std::string(LUMBO_BINARY_DIR) + "/bench-" + kOldCommit;
  if (access((dir + "/build/lumbo").c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_jobs: building lumbo of commit %s in %s (once)\n", kOldCommit,
                 dir.c_str());
    const std::string launcher =
        std::system("command -v ccache >/dev/null 2>&1") == 0
            ? " -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
            : "";
    const std::string command = "set -e; rm -rf '" + dir + "'; mkdir -p '" + dir +
                                "/src'; git -C '" + LUMBO_SOURCE_DIR + "' archive " + kOldCommit +
                                " | tar -x -C '" + dir + "/src'; cmake -S '" + dir + "/src' -B '" +
                                dir + "/build' -DCMAKE_BUILD_TYPE=RelWithDebInfo" + launcher +
                                " >/dev/null 2>&1; cmake --build '" + dir + "/build' -j " +
                                std::to_string(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN) - 2)) +
                                " --target lumbo >/dev/null 2>&1";
    if (std::system(("sh -c \"" + command + "\"").c_str()) != 0)
      return made;
  }
  made = dir;
  return made;
}

void BM_ScanJobVsCommit7255d7e(benchmark::State& state) {
  const std::string old = oldCommitTree();
  if (old.empty()) {
    state.SkipWithError("cannot build the old commit (git, cmake and its build dependencies)");
    return;
  }
  const std::string fixtures = "/tmp/lumbo-bench-jobs";
  if (std::system(("sh '" + jobs + "/make-fixtures' " + fixtures + " >/dev/null 2>&1").c_str()) !=
      0) {
    state.SkipWithError("cannot make the scans (ImageMagick, cjpeg, python3-numpy)");
    return;
  }
  std::vector<std::string> scans;
  for (int i = 0; i < 10; ++i)
    scans.push_back(fixtures + "/scans/scan-" + std::to_string(i) + ".jpg");
  auto job = [&](const std::string& executable, const std::string& examples,
                 const std::string& out) {
    std::vector<std::string> argv = {executable, "--renderer",           "null",
                                     "--script", examples + "/scan.lua", out};
    argv.insert(argv.end(), scans.begin(), scans.end());
    return argv;
  };
  const std::string ours = work() + "/scan-ours", peer = work() + "/scan-" + kOldCommit;
  mkdir(ours.c_str(), 0755);
  mkdir(peer.c_str(), 0755);
  // No directory on the path: tesseract, when installed, stays out.
  compare(state, job(lumbo, std::string(LUMBO_SOURCE_DIR) + "/examples", ours),
          job(old + "/build/lumbo", old + "/src/examples", peer), "", "/nonexistent");
  state.counters["cpu_ms_per_page"] = state.counters["cpu_ms"] / double(scans.size());
  state.counters["peer_cpu_ms_per_page"] = state.counters["peer_cpu_ms"] / double(scans.size());
}

BENCHMARK(BM_DrawingVsCairo)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuarterTurnPNGVsVips)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4EncodeVsTiffcp)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group4PDFVsTiff2pdf)
    ->Arg(1)
    ->Arg(20)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGDecodeA4VsDjpeg)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGDecode24MPVsDjpeg)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);
// A start takes milliseconds, which a busy machine bends by a tenth either
// way from run to run: more pairs, for a steadier median.
BENCHMARK(BM_StartUpVsLua)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanJobVsCommit7255d7e)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace lumbo::bindings

BENCHMARK_MAIN();
