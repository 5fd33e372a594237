// The engine's CRC-32 beside zlib's crc32 over the same random bytes (4 KiB, 64 KiB, 16 MiB), and the
// table path alone for reference. zlib computes the usual CRC-32, the complement of the engine's;
// the work is the same. The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbcommon_crc32.h"

namespace {

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(size_t{16} << 20);
    std::mt19937 random(42);
    for (auto& b : d) b = static_cast<uint8_t>(random());
    return d;
  }();
  return data;
}

void BM_EngineCRC32(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zdb::CRC32(Data().data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_EngineCRC32Sliced(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zdb::detail::CRC32UpdateSliced(zdb::CRC32Start, Data().data(), n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ZlibCRC32(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, Data().data(), static_cast<uInt>(n)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_EngineCRC32)->Arg(4096)->Arg(65536)->Arg(16 << 20);
BENCHMARK(BM_EngineCRC32Sliced)->Arg(4096)->Arg(65536)->Arg(16 << 20);
BENCHMARK(BM_ZlibCRC32)->Arg(4096)->Arg(65536)->Arg(16 << 20);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"CRC-32 4 KiB vs zlib", "BM_EngineCRC32/4096", "BM_ZlibCRC32/4096"},
       {"CRC-32 64 KiB vs zlib", "BM_EngineCRC32/65536", "BM_ZlibCRC32/65536"},
       {"CRC-32 16 MiB vs zlib", "BM_EngineCRC32/16777216", "BM_ZlibCRC32/16777216"},
       {"CRC-32 table path 64 KiB vs zlib", "BM_EngineCRC32Sliced/65536", "BM_ZlibCRC32/65536"},
       {"CRC-32 table path 16 MiB vs zlib", "BM_EngineCRC32Sliced/16777216", "BM_ZlibCRC32/16777216"}});
}
