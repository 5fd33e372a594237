// The x86 decoder over 64 KiB of typical compiled code, in 32-bit and in 64-bit mode: plain decodes
// (no allocation per instruction) and text lines, beside the system's objdump disassembling the same
// bytes into text (a rough outside figure: it includes starting the program and writing its output to
// /dev/null). Every run covers the whole buffer, so the times compare directly.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "report/qeldisasm.h"
#include "report/qeldisasm64.h"

namespace {

// Decodes two buffers of about 64 KiB, one of 32-bit and one of 64-bit code, once without and once
// with text output, and times objdump on the same bytes. The buffers are made by repeating short
// lists of instructions written as hex text, and they are built on first use. Each decoding loop
// starts at this address, the one the first byte is taken to have, and steps from instruction to
// instruction through the Next field that the decoder fills in. main relates the decoder's times
// to those of objdump by benchmark name.
constexpr qel::TCodeAddress kBase = 0x00401000;

// Instructions as gcc -m32 emits them (prologues, loads and stores, calls, branches, x87 and SSE).
const char* const kSample[] = {
    "55", "89 e5", "57", "56", "53", "83 ec 2c", "8b 45 08", "8b 55 0c", "85 c0", "74 1e",
    "8b 48 04", "39 d1", "7d 0a", "8d 44 8b 10", "e8 00 01 00 00", "89 04 24", "c7 44 24 04 00 30 40 00",
    "ff 15 00 30 40 00", "0f b6 c0", "0f be 55 f4", "c1 e0 04", "01 d0", "f7 e1", "0f af c2",
    "dd 45 08", "dc 0d 10 30 40 00", "d9 c9", "de c1", "dd 5d f0", "f3 0f 10 45 08", "f2 0f 59 c1",
    "66 0f 6f 04 24", "0f 28 c8", "66 89 50 02", "c6 40 06 00", "8b 04 85 00 31 40 00", "ff e0",
    "eb 05", "0f 84 10 00 00 00", "83 c4 2c", "5b", "5e", "5f", "5d", "c3", "8d 76 00",
    "66 90", "f3 a5", "a1 00 30 40 00", "64 a1 18 00 00 00", "68 00 30 40 00", "6a 00", "90"};

// Instructions as g++ -O2 emits them for x86-64 (REX prefixes, rip-relative loads, SSE moves).
const char* const kSample64[] = {
    "f3 0f 1e fa", "55", "48 89 e5", "41 57", "41 56", "41 55", "41 54", "53", "48 83 ec 28",
    "48 8b 05 00 10 00 00", "48 89 7c 24 08", "4c 8d 64 24 10", "49 89 f5", "48 85 ff", "74 1e",
    "8b 47 04", "48 63 d0", "48 8d 04 d7", "e8 00 01 00 00", "4c 89 e7", "ff 15 00 20 00 00",
    "0f b6 07", "48 0f be 56 f4", "48 c1 e0 04", "48 01 d0", "48 0f af c2", "f2 0f 10 45 08",
    "f2 0f 59 c1", "66 0f ef c0", "0f 29 44 24 10", "66 44 89 40 02", "c6 40 06 00", "ff 24 c5 00 31 40 00",
    "eb 05", "0f 84 10 00 00 00", "48 83 c4 28", "5b", "41 5c", "41 5d", "41 5e", "41 5f", "5d", "c3",
    "66 0f 1f 44 00 00", "0f 1f 80 00 00 00 00", "f3 48 a5", "64 48 8b 04 25 28 00 00 00",
    "48 b8 88 77 66 55 44 33 22 11", "90"};

// Repeats the sample until the buffer is nearly 64 KiB. The size is tested only between full
// passes, so no instruction is cut at the end; the result has at least 65,520 bytes and may exceed
// that by less than one pass. The sample must yield at least one byte, or the loop would not end.
std::vector<uint8_t> Fill(const char* const* sample, size_t count) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < 65536 - 16) {
    for (size_t i = 0; i < count; ++i) {
      // Splits at blanks, and each part is read as one hex byte: "83 ec 2c" gives the three bytes
      // 131, 236 and 44.
      std::istringstream in(sample[i]);
      std::string part;
      while (in >> part) bytes.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
    }
  }
  return bytes;
}

const std::vector<uint8_t>& Code() {
  // Built on the first call and shared by the decode, text and objdump benchmarks, so all three
  // work on identical bytes.
  static const std::vector<uint8_t> code = Fill(kSample, std::size(kSample));
  return code;
}

const std::vector<uint8_t>& Code64() {
  static const std::vector<uint8_t> code = Fill(kSample64, std::size(kSample64));
  return code;
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& code = Code();
  const qel::TBufferCodeReader reader(kBase, code.data(), static_cast<uint32_t>(code.size()));
  // Runs on across all iterations, so it is reported below without multiplying by the iteration
  // count.
  int64_t count = 0;
  for (auto _ : state) {
    // Created anew for each pass, so what was recorded about registers in one pass does not affect
    // the next.
    qel::TRegisterState registers;
    qel::TInstructionInfo info;
    for (qel::TCodeAddress at = kBase; at < kBase + code.size(); ++count) {
      qel::DecodeInstruction(reader, at, &registers, true, info);
      // Guarantees progress. A two-byte instruction at 0x00401000 gives Next 0x00401002; if Next
      // does not lie beyond the current address, the loop moves on by one byte instead of standing
      // still.
      at = info.Next > at ? info.Next : at + 1;
    }
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(count);
}

void BM_Text(benchmark::State& state) {
  const std::vector<uint8_t>& code = Code();
  const qel::TBufferCodeReader reader(kBase, code.data(), static_cast<uint32_t>(code.size()));
  int64_t count = 0;
  for (auto _ : state) {
    qel::TInstructionInfo info;
    size_t length = 0;
    for (qel::TCodeAddress at = kBase; at < kBase + code.size(); ++count) {
      // Adding up the lengths makes use of every line produced. The text itself is dropped at
      // once, so making and freeing it is timed, while info supplies the next address as in
      // BM_Decode.
      length += qel::DisassembleInstruction(reader, nullptr, at, nullptr, info, false).size();
      at = info.Next > at ? info.Next : at + 1;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(count);
}

void BM_Decode64(benchmark::State& state) {
  const std::vector<uint8_t>& code = Code64();
  const qel::TBufferCodeReader64 reader(kBase, code.data(), code.size());
  int64_t count = 0;
  for (auto _ : state) {
    qel::TInstructionInfo64 info;
    for (qel::TCodeAddress64 at = kBase; at < kBase + code.size(); ++count) {
      // Takes no register state, unlike the 32-bit call, so only info is carried from one
      // instruction to the next.
      qel::DecodeInstruction64(reader, at, info);
      at = info.Next > at ? info.Next : at + 1;
    }
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(count);
}

void BM_Text64(benchmark::State& state) {
  const std::vector<uint8_t>& code = Code64();
  const qel::TBufferCodeReader64 reader(kBase, code.data(), code.size());
  int64_t count = 0;
  for (auto _ : state) {
    qel::TInstructionInfo64 info;
    size_t length = 0;
    for (qel::TCodeAddress64 at = kBase; at < kBase + code.size(); ++count) {
      length += qel::DisassembleInstruction64(reader, nullptr, at, info).size();
      at = info.Next > at ? info.Next : at + 1;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(count);
}

// Writes the code to a temporary file and times a complete objdump run over it in each iteration.
// The machine name selects the 32-bit or 64-bit reading of the bytes.
void Objdump(benchmark::State& state, const std::vector<uint8_t>& code, const char* machine) {
  // The shell returns 0 only if it finds the program. Otherwise the benchmark is marked as skipped
  // and returns before its loop, and the others still run.
  if (std::system("command -v objdump >/dev/null 2>&1") != 0) {
    state.SkipWithError("objdump is not installed");
    return;
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "x86decode_bench.bin";
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(code.data(), 1, code.size(), out);
    // Closing flushes the buffered bytes, so the file is complete before objdump opens it.
    std::fclose(out);
  }
  // The file is raw bytes without a header, so -b binary says there is no format to look for, -m
  // has to name the processor, and -D disassembles everything.
  const std::string command = std::string("objdump -D -b binary -m ") + machine + " -M intel " + file.string() + " >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
  // Removed only after the loop, because every iteration reads the same file.
  std::filesystem::remove(file);
}

void BM_Objdump(benchmark::State& state) { Objdump(state, Code(), "i386"); }
void BM_Objdump64(benchmark::State& state) { Objdump(state, Code64(), "i386:x86-64"); }

BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text)->Unit(benchmark::kMicrosecond);
// objdump runs as a process of its own: what it costs is its wall time, start-up included.
BENCHMARK(BM_Objdump)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Decode64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text64)->Unit(benchmark::kMicrosecond);
// Iterations and UseRealTime become part of the registered name, giving
// BM_Objdump64/iterations:20/real_time. The pairs in main spell that name out, so a change to
// either setting has to be made there too.
BENCHMARK(BM_Objdump64)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"x86 decode 64 KiB vs objdump text", "BM_Decode", "BM_Objdump/iterations:20/real_time"},
                                  {"x86 text 64 KiB vs objdump text", "BM_Text", "BM_Objdump/iterations:20/real_time"},
                                  {"x86-64 decode 64 KiB vs objdump text", "BM_Decode64", "BM_Objdump64/iterations:20/real_time"},
                                  {"x86-64 text 64 KiB vs objdump text", "BM_Text64", "BM_Objdump64/iterations:20/real_time"}});
}
