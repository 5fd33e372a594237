#pragma once
// Shared by the benchmark programs: a console reporter that keeps every run's figures, so that a program
// can set the engine's code beside its peer (run over the same work in the same program) once all runs
// are over, and the one way every program prints such a comparison:
//
//   <what>                                  peer/ours   2.41        ours 3.10 ns   peer 7.47 ns
//   <what>                                  peer/ours   0.31 bound  ours 1.20 ms   peer 0.37 ms
//
// peer/ours is the peer's time divided by ours for the same work: above 1, ours is faster. "bound" marks
// a peer that does only part of the work (a bare memcpy, a loop that only counts quotes): its time is a
// lower bound of what the work can cost, not a rival's. When both benchmarks count items or bytes, the
// ratio is that of their throughputs; otherwise of their times per iteration (in seconds, whatever unit
// each prints). Benchmarks measured in real time (several threads, a server on another thread) compare
// real time, the others CPU time, which a busy machine disturbs less.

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

// One comparison: a label, our benchmark, the peer's, and whether the peer is only a lower bound.
struct Ratio {
  std::string what, ours, peer;
  bool bound = false;
};

class RatioReporter : public RecordingReporter {
 public:
  static bool MeasuredInRealTime(const Run& run) { return run.run_name.time_type == "real_time" || run.threads > 1; }

  // Seconds per iteration, in real or CPU time as above.
  static double SecondsPerIteration(const Run& run) {
    if (run.iterations <= 0) return 0.0;
    const double total = MeasuredInRealTime(run) ? run.real_accumulated_time : run.cpu_accumulated_time;
    return total / static_cast<double>(run.iterations);
  }

  // The peer's time over ours for the same work; 0 when either did not run.
  double PeerOverOurs(const std::string& ours, const std::string& peer) const {
    const Run* o = Find(ours);
    const Run* p = Find(peer);
    if (o == nullptr || p == nullptr) return 0.0;
    for (const char* rate : {"items_per_second", "bytes_per_second"}) {
      const double ro = Counter(ours, rate), rp = Counter(peer, rate);
      if (ro > 0 && rp > 0) return ro / rp;
    }
    const double to = SecondsPerIteration(*o), tp = SecondsPerIteration(*p);
    return to > 0 && tp > 0 ? tp / to : 0.0;
  }

  static void PrintLegend() {
    std::printf("\npeer/ours: the peer's time over ours for the same work (above 1: ours is faster); "
                "bound: the peer does only part of the work, its time is a lower bound\n");
  }

  void PrintRatio(const Ratio& ratio) const {
    const double r = PeerOverOurs(ratio.ours, ratio.peer);
    if (r <= 0) return;
    const Run& o = *Find(ratio.ours);
    const Run& p = *Find(ratio.peer);
    std::printf("%-50s peer/ours %8.3g %-5s  ours %s   peer %s\n", ratio.what.c_str(), r, ratio.bound ? "bound" : "",
                PrintedTime(o).c_str(), PrintedTime(p).c_str());
  }
  void PrintRatio(const std::string& what, const std::string& ours, const std::string& peer,
                  bool bound = false) const {
    PrintRatio(Ratio{what, ours, peer, bound});
  }
  void PrintRatios(const std::vector<Ratio>& ratios) const {
    PrintLegend();
    for (const Ratio& ratio : ratios) PrintRatio(ratio);
  }

 private:
  // Time per iteration in the benchmark's own unit.
  static std::string PrintedTime(const Run& run) {
    const double t = MeasuredInRealTime(run) ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    char text[48];
    std::snprintf(text, sizeof text, t >= 1000 ? "%.0f %s" : "%.3g %s", t, benchmark::GetTimeUnitString(run.time_unit));
    return text;
  }
};

// Runs every benchmark of the program, then prints the given comparisons.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zdbbench
