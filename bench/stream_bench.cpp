// The memory stream's typed primitives beside a plain memcpy of the same bytes. Each iteration moves
// 64 KiB: 16,384 Integers, or 1,524 records of Integer, LargeInt, Double, Word, Boolean and an
// eight-character Unicode string (43 bytes). The stream is reused at Position 0 (BlockSize 65536,
// what the engine's protocol and file buffers use), except in the growing case, which starts a new
// stream with the default BlockSize of 8 each time. Peers: one memcpy of all the bytes, and a loop
// of 4-byte memcpy calls into a ready buffer. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_report.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace {

using zdb::TZDBMemoryStream;

constexpr int32_t kIntegers = 16384;
constexpr int32_t kRecords = 1524;
constexpr int32_t kRecordBytes = 4 + 8 + 8 + 2 + 1 + (4 + 16);

void WriteRecords(TZDBMemoryStream& s) {
  for (int32_t i = 0; i < kRecords; ++i) {
    s.WriteInteger(i);
    s.WriteLargeInt(int64_t{i} << 20);
    s.WriteDouble(i * 0.5);
    s.WriteWord(static_cast<uint16_t>(i));
    s.WriteBoolean((i & 1) != 0);
    s.WriteString(u"abcdefgh");
  }
}

void BM_StreamWriteInteger(benchmark::State& state) {
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  s.SetBlockSize(65536);
  for (auto _ : state) {
    s.SetPosition(0);
    for (int32_t i = 0; i < kIntegers; ++i) s.WriteInteger(i);
    benchmark::DoNotOptimize(s.GetMemory());
  }
  state.SetBytesProcessed(state.iterations() * kIntegers * 4);
}

void BM_StreamWriteIntegerGrowing(benchmark::State& state) {
  for (auto _ : state) {
    TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
    for (int32_t i = 0; i < kIntegers; ++i) s.WriteInteger(i);
    benchmark::DoNotOptimize(s.GetMemory());
  }
  state.SetBytesProcessed(state.iterations() * kIntegers * 4);
}

void BM_StreamReadInteger(benchmark::State& state) {
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  for (int32_t i = 0; i < kIntegers; ++i) s.WriteInteger(i);
  for (auto _ : state) {
    s.SetPosition(0);
    int32_t sum = 0;
    for (int32_t i = 0; i < kIntegers; ++i) sum += s.ReadInteger();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kIntegers * 4);
}

void BM_StreamWriteRecords(benchmark::State& state) {
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  s.SetBlockSize(65536);
  for (auto _ : state) {
    s.SetPosition(0);
    WriteRecords(s);
    benchmark::DoNotOptimize(s.GetMemory());
  }
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}

void BM_StreamReadRecords(benchmark::State& state) {
  TZDBMemoryStream s(TZDBMemoryStream::CharacterSetUnicode);
  WriteRecords(s);
  zdb::String text;
  for (auto _ : state) {
    s.SetPosition(0);
    int64_t sum = 0;
    for (int32_t i = 0; i < kRecords; ++i) {
      sum += s.ReadInteger();
      sum += s.ReadLargeInt();
      sum += static_cast<int64_t>(s.ReadDouble());
      sum += s.ReadWord();
      sum += s.ReadBoolean();
      s.ReadString(text);
      sum += static_cast<int64_t>(text.size());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}

// Peers.
void BM_Memcpy(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(n, 1), target(n);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), n);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_MemcpyLoop4(benchmark::State& state) {
  std::vector<uint8_t> target(kIntegers * 4);
  for (auto _ : state) {
    uint8_t* p = target.data();
    for (int32_t i = 0; i < kIntegers; ++i, p += 4) std::memcpy(p, &i, 4);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kIntegers * 4);
}

BENCHMARK(BM_StreamWriteInteger);
BENCHMARK(BM_StreamWriteIntegerGrowing);
BENCHMARK(BM_StreamReadInteger);
BENCHMARK(BM_StreamWriteRecords);
BENCHMARK(BM_StreamReadRecords);
BENCHMARK(BM_Memcpy)->Arg(kIntegers * 4)->Arg(kRecords * kRecordBytes);
BENCHMARK(BM_MemcpyLoop4);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"WriteInteger x16384 vs memcpy 64 KiB", "BM_StreamWriteInteger", "BM_Memcpy/65536", true},
       {"WriteInteger x16384 vs 4-byte memcpy loop", "BM_StreamWriteInteger", "BM_MemcpyLoop4", true},
       {"WriteInteger, growing vs memcpy 64 KiB", "BM_StreamWriteIntegerGrowing", "BM_Memcpy/65536", true},
       {"ReadInteger x16384 vs memcpy 64 KiB", "BM_StreamReadInteger", "BM_Memcpy/65536", true},
       {"ReadInteger x16384 vs 4-byte memcpy loop", "BM_StreamReadInteger", "BM_MemcpyLoop4", true},
       {"write records vs memcpy of the bytes", "BM_StreamWriteRecords", "BM_Memcpy/65532", true},
       {"read records vs memcpy of the bytes", "BM_StreamReadRecords", "BM_Memcpy/65532", true}});
}
