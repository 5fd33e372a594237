#pragma once
// Shared by the stream, checksum, cipher and bitmap benchmarks: a console reporter that keeps each
// benchmark's time per iteration, so that the engine's code and its peer, run over the same bytes
// in the same program, can be printed as a throughput ratio (engine / peer; above 1 = engine faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zdbbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) FTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "what: engine/peer throughput ratio R" for two benchmark names (with their arguments).
  void PrintRatio(const std::string& what, const std::string& engine, const std::string& peer) const {
    auto e = FTimes.find(engine);
    auto p = FTimes.find(peer);
    if (e == FTimes.end() || p == FTimes.end() || e->second <= 0) return;
    std::printf("%-40s engine/peer throughput ratio %6.2f\n", what.c_str(), p->second / e->second);
  }

 private:
  std::map<std::string, double> FTimes;
};

// Runs every benchmark of the program, then prints the ratios of the given (what, engine, peer) pairs.
inline int RunWithRatios(int argc, char** argv, const std::vector<std::vector<std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const auto& pair : pairs) reporter.PrintRatio(pair[0], pair[1], pair[2]);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zdbbench
