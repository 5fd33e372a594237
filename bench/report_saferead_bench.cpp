// The cost of safety: a read of 16 bytes from a mapped page through the report library's safe read
// (with and without an address-space snapshot) beside a plain memcpy of the same bytes. The ratio
// printed is memcpy time / safe-read time, so a small figure is the price paid for never faulting; the
// memcpy is only a lower bound of the work.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_report.h"
#include "report/qeltools_saferead.h"

namespace {

std::vector<uint8_t>& Page() {
  static std::vector<uint8_t> page(4096, 0x5A);
  return page;
}

void BM_SafeRead16(benchmark::State& state) {
  uint8_t out[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::SafeRead(Page().data() + 64, out, sizeof out));
    benchmark::ClobberMemory();
  }
}

void BM_SafeRead16Snapshot(benchmark::State& state) {
  auto snapshot = qel::StartSafeReadSnapshot();
  uint8_t out[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::SafeRead(Page().data() + 64, out, sizeof out, snapshot.get()));
    benchmark::ClobberMemory();
  }
}

void BM_Memcpy16(benchmark::State& state) {
  uint8_t out[16];
  const uint8_t* volatile source = Page().data() + 64;
  for (auto _ : state) {
    std::memcpy(out, source, sizeof out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SafeRead16);
BENCHMARK(BM_SafeRead16Snapshot);
BENCHMARK(BM_Memcpy16);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zdbbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"safe read 16 bytes vs memcpy", "BM_SafeRead16", "BM_Memcpy16", true},
                        {"safe read 16 bytes, snapshot, vs memcpy", "BM_SafeRead16Snapshot", "BM_Memcpy16", true}});
  benchmark::Shutdown();
  return 0;
}
