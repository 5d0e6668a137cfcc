// Runs our operations through Google Benchmark and times ImageMagick on the
// same page in the same run, then prints the ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumbo {

namespace peer {

// Remembers the real time (ms) of each of our benchmarks: the mean of its
// iterations, or with --benchmark_repetitions the median of the repetitions,
// which a shared machine's load disturbs least.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        ms[run.run_name.str()] =
            run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond   ? 1.0
                                         : run.time_unit == benchmark::kMicrosecond ? 1e-3
                                                                                    : 1e-6);
    ConsoleReporter::ReportRuns(runs);
  }
};

// Best wall time in ms of a shell command over `repeats` runs.
inline double timeCommand(const std::string& command, int repeats = 3) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
      return -1;
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ms);
  }
  return best;
}

struct Comparison {
  std::string ours;    // benchmark name
  std::string imArgs;  // ImageMagick operation on the page
  int repeat;          // times the operation runs in one ImageMagick process
};

// ImageMagick's time for an operation is its run with the operation
// (repeated `repeat` times in one process, to rise above the noise) minus its
// run that only reads and writes the same page, divided by the repeats; so
// file handling is not counted against it.
inline void compareWithImageMagick(const CollectingReporter& reporter, const std::string& input,
                                   const std::string& output,
                                   const std::vector<Comparison>& comparisons) {
  if (access("/usr/bin/convert", X_OK) != 0) {
    std::printf("ImageMagick missing: no comparison\n");
    return;
  }
  const std::string base = "/usr/bin/convert -limit thread 1 " + input + " ";
  const double io = timeCommand(base + output, 5);
  std::printf("\nImageMagick (one thread), read+write only: %.1f ms\n", io);
  std::printf("%-28s %10s %10s %8s\n", "operation", "ours ms", "IM ms", "IM/ours");
  for (const auto& c : comparisons) {
    auto it = reporter.ms.find(c.ours);
    if (it == reporter.ms.end())
      continue;
    std::string ops;
    for (int i = 0; i < c.repeat; ++i)
      ops += c.imArgs + " ";
    const double total = timeCommand(base + ops + output, 5);
    const double op = (total - io) / c.repeat;
    std::printf("%-28s %10.2f %10.1f %8.1f   (%s)\n", c.ours.c_str(), it->second, op,
                op / it->second, c.imArgs.c_str());
  }
}

}  // namespace peer

}  // namespace lumbo
