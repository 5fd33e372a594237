// The engine's compression manager beside zlib's own one-call compress2/uncompress over the same data
// (64 KiB and 1 MiB of text-like rows at levels 1 and 6). Both produce and read complete zlib streams;
// the engine's wrapper adds its stream handling, header checks and the bounded output. The ratios are
// printed at the end (above 1: the engine is faster).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/client/zdbcompress.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of a table export: repeated structure with varying numbers and names, about 4:1 at level 6.
const Bytes& Data() {
  static const Bytes data = [] {
    Bytes d;
    // The fixed seed repeats the same number sequence on each run, so timings from separate runs
    // refer to the same data.
    std::mt19937 random(42);
    const char* names[] = {"Smith", "Jones", "Garcia", "Miller", "Davis", "Lopez", "Wilson", "Moore"};
    while (d.size() < (size_t{1} << 20)) {
      const std::string row = std::to_string(random() % 1000000) + "," + names[random() % 8] + "," +
                              std::to_string(random() % 100000) + ".00,2026-" + std::to_string(1 + random() % 12) +
                              "-" + std::to_string(1 + random() % 28) + ",\"Order note " +
                              std::to_string(random() % 50) + "\"\r\n";
      d.insert(d.end(), row.begin(), row.end());
    }
    // The loop stops only after a whole row has passed 1 MiB, so the tail is cut to exactly
    // 1048576 bytes. That is also the largest size in Sizes; a larger one there would read past
    // the end of this buffer.
    d.resize(size_t{1} << 20);
    return d;
  }();
  return data;
}

Bytes ZlibCompressed(size_t n, int level) {
  // compressBound gives the worst-case size for n input bytes, so the output fits even if the data
  // does not shrink. len goes in as that capacity and comes back as the bytes written, to which
  // the buffer is then cut.
  Bytes out(compressBound(n));
  uLongf len = out.size();
  compress2(out.data(), &len, Data().data(), n, level);
  out.resize(len);
  return out;
}

void BM_EngineCompress(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  zdb::TZDBCompressionManager manager;
  manager.SetCompressionLevel(static_cast<int32_t>(state.range(1)));
  zdb::TZDBMemoryStream in(zdb::TZDBMemoryStream::CharacterSetUnicode);
  zdb::TZDBMemoryStream out(zdb::TZDBMemoryStream::CharacterSetUnicode);
  in.Write(Data().data(), n);
  for (auto _ : state) {
    // Each pass must start with the input at its beginning and the output empty, so that every
    // iteration does the same work.
    in.SetPosition(0);
    out.SetSize(0);
    manager.Compress(in, out);
    benchmark::DoNotOptimize(out.GetMemory());
  }
  // Throughput counts the n uncompressed bytes, not the packed ones, which keeps levels 1 and 6
  // comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_ZlibCompress(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  Bytes out(compressBound(n));
  for (auto _ : state) {
    // len is both input and output: compress2 overwrites the capacity with the packed length, so
    // it is set back to the full buffer before each call.
    uLongf len = out.size();
    compress2(out.data(), &len, Data().data(), n, level);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_EngineDecompress(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  // Both decompression cases unpack a stream made by zlib with the same size and level, so they
  // read identical input and the engine's own compressor has no part in the result.
  const Bytes packed = ZlibCompressed(static_cast<size_t>(n), static_cast<int>(state.range(1)));
  zdb::TZDBCompressionManager manager;
  zdb::TZDBMemoryStream in(zdb::TZDBMemoryStream::CharacterSetUnicode);
  zdb::TZDBMemoryStream out(zdb::TZDBMemoryStream::CharacterSetUnicode);
  in.Write(packed.data(), static_cast<int32_t>(packed.size()));
  for (auto _ : state) {
    in.SetPosition(0);
    out.SetSize(0);
    manager.Decompress(in, out, n);  // the frame tells the receiver the size to expect
    benchmark::DoNotOptimize(out.GetMemory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_ZlibDecompress(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const Bytes packed = ZlibCompressed(n, static_cast<int>(state.range(1)));
  // The packed stream expands to exactly n bytes, so no spare room is needed.
  Bytes out(n);
  for (auto _ : state) {
    uLongf len = out.size();
    uncompress(out.data(), &len, packed.data(), static_cast<uLong>(packed.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Sizes(benchmark::internal::Benchmark* b) {
  // The size goes first and the level second, matching range(0) and range(1) in the benchmarks and
  // the order in the reported names, such as BM_ZlibCompress/65536/1.
  for (int64_t level : {1, 6})
    for (int64_t n : {65536, 1 << 20}) b->Args({n, level});
}

BENCHMARK(BM_EngineCompress)->Apply(Sizes);
BENCHMARK(BM_ZlibCompress)->Apply(Sizes);
BENCHMARK(BM_EngineDecompress)->Apply(Sizes);
BENCHMARK(BM_ZlibDecompress)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  std::vector<zdbbench::Ratio> pairs;
  // These strings have to spell the registered arguments exactly, as the ratios are looked up by
  // name: size "1048576" (1 << 20) and level "6" give "BM_EngineCompress/1048576/6". A change in
  // Sizes needs the same change here.
  for (const char* level : {"1", "6"}) {
    for (const char* size : {"65536", "1048576"}) {
      const std::string args = std::string("/") + size + "/" + level;
      // The first digit is enough to tell 65536 from 1048576; another size would need its own
      // label.
      const std::string label = std::string(size[0] == '6' ? "64 KiB" : "1 MiB") + " level " + level;
      pairs.push_back({"compress " + label + " vs zlib", "BM_EngineCompress" + args, "BM_ZlibCompress" + args});
      pairs.push_back(
          {"decompress " + label + " vs zlib", "BM_EngineDecompress" + args, "BM_ZlibDecompress" + args});
    }
  }
  return zdbbench::RunWithRatios(argc, argv, pairs);
}
