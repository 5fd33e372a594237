// The engine's reader-writer section beside std::shared_mutex: uncontended reads and writes, and
// 8 threads reading only or mixing one write in 16 operations. Prints, per case, how the section's
// throughput compares with the shared mutex's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "bench/bench_report.h"
#include "engine/foundation/zdbcommon_thread.h"

namespace {

using zdb::TZDBReadWriteSection;

TZDBReadWriteSection gSection;
std::shared_mutex gSharedMutex;
int64_t gGuarded = 0;  // read under the read side, changed under the write side

// One operation: a read, or every 16th time when WriteEvery16 is set, a write.
template <bool WriteEvery16, uint32_t WaitTime>
void SectionWork(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    if (WriteEvery16 && (++i & 15) == 0) {
      gSection.BeginWrite(WaitTime);
      ++gGuarded;
      gSection.EndWrite();
    } else {
      gSection.BeginRead(WaitTime);
      benchmark::DoNotOptimize(gGuarded);
      gSection.EndRead();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool WriteEvery16>
void SharedMutexWork(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    if (WriteEvery16 && (++i & 15) == 0) {
      std::unique_lock<std::shared_mutex> lock(gSharedMutex);
      ++gGuarded;
    } else {
      std::shared_lock<std::shared_mutex> lock(gSharedMutex);
      benchmark::DoNotOptimize(gGuarded);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Section_Read(benchmark::State& state) { SectionWork<false, 0>(state); }
void BM_SharedMutex_Read(benchmark::State& state) { SharedMutexWork<false>(state); }

void BM_Section_Write(benchmark::State& state) {
  for (auto _ : state) {
    gSection.BeginWrite(0);
    ++gGuarded;
    gSection.EndWrite();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SharedMutex_Write(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_lock<std::shared_mutex> lock(gSharedMutex);
    ++gGuarded;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Section_ReadOnly8(benchmark::State& state) { SectionWork<false, 0>(state); }
void BM_SharedMutex_ReadOnly8(benchmark::State& state) { SharedMutexWork<false>(state); }
// Wait time 0 only yields between blocked attempts; 1 ms is what the engine's file managers pass.
void BM_Section_Mixed8(benchmark::State& state) { SectionWork<true, 0>(state); }
void BM_Section_Mixed8Wait1(benchmark::State& state) { SectionWork<true, 1>(state); }
void BM_SharedMutex_Mixed8(benchmark::State& state) { SharedMutexWork<true>(state); }

BENCHMARK(BM_Section_Read);
BENCHMARK(BM_SharedMutex_Read);
BENCHMARK(BM_Section_Write);
BENCHMARK(BM_SharedMutex_Write);
BENCHMARK(BM_Section_ReadOnly8)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedMutex_ReadOnly8)->Threads(8)->UseRealTime();
BENCHMARK(BM_Section_Mixed8)->Threads(8)->UseRealTime();
BENCHMARK(BM_Section_Mixed8Wait1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedMutex_Mixed8)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"read vs std::shared_mutex", "BM_Section_Read", "BM_SharedMutex_Read"},
       {"write vs std::shared_mutex", "BM_Section_Write", "BM_SharedMutex_Write"},
       {"8 threads reading vs std::shared_mutex", "BM_Section_ReadOnly8/real_time/threads:8",
        "BM_SharedMutex_ReadOnly8/real_time/threads:8"},
       {"8 threads, 1 write in 16, vs std::shared_mutex", "BM_Section_Mixed8/real_time/threads:8",
        "BM_SharedMutex_Mixed8/real_time/threads:8"},
       {"the same, writers waiting 1, vs std::shared_mutex", "BM_Section_Mixed8Wait1/real_time/threads:8",
        "BM_SharedMutex_Mixed8/real_time/threads:8"}});
}
