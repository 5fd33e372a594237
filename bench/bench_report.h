#pragma once
// Shared by the benchmark programs: a console reporter that keeps every run's figures, so that a program
// can set the engine's code beside its peer (run over the same work in the same program) once all runs
// are over, and a throughput-ratio printout built on it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zdbbench {

// Keeps the last run of each benchmark name (aggregates of repetitions under their own names, e.g.
// "BM_X_median") while printing the usual console table.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::Run;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) FRuns.insert_or_assign(run.benchmark_name(), run);
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, Run>& Runs() const { return FRuns; }
  const Run* Find(const std::string& name) const {
    const auto found = FRuns.find(name);
    return found == FRuns.end() ? nullptr : &found->second;
  }
  // Time per iteration in the benchmark's unit; 0 when the benchmark did not run.
  double RealTime(const std::string& name) const {
    const Run* run = Find(name);
    return run == nullptr ? 0.0 : run->GetAdjustedRealTime();
  }
  double CpuTime(const std::string& name) const {
    const Run* run = Find(name);
    return run == nullptr ? 0.0 : run->GetAdjustedCPUTime();
  }
  // A counter's value (e.g. "bytes_per_second"); 0 when the benchmark or the counter is missing.
  double Counter(const std::string& name, const std::string& counter) const {
    const Run* run = Find(name);
    if (run == nullptr) return 0.0;
    const auto found = run->counters.find(counter);
    return found == run->counters.end() ? 0.0 : found->second.value;
  }

 private:
  std::map<std::string, Run> FRuns;
};

class RatioReporter : public RecordingReporter {
 public:
  // Prints "what: engine/peer throughput ratio R" for two benchmark names (with their arguments).
  void PrintRatio(const std::string& what, const std::string& engine, const std::string& peer) const {
    const double e = RealTime(engine), p = RealTime(peer);
    if (e <= 0 || p <= 0) return;
    std::printf("%-40s engine/peer throughput ratio %6.2f\n", what.c_str(), p / e);
  }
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
