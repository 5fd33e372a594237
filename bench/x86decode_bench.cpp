// The 32-bit x86 decoder over 64 KiB of typical compiled code: plain decodes (no allocation per
// instruction) and text lines, beside the system's objdump disassembling the same bytes into text
// (a rough outside figure: it includes starting the program and writing its output to /dev/null).
// Every run covers the whole buffer, so the times compare directly.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "report/qeldisasm.h"

namespace {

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

const std::vector<uint8_t>& Code() {
  static const std::vector<uint8_t> code = [] {
    std::vector<uint8_t> bytes;
    while (bytes.size() < 65536 - 16) {
      for (const char* hex : kSample) {
        std::istringstream in(hex);
        std::string part;
        while (in >> part) bytes.push_back(static_cast<uint8_t>(std::stoul(part, nullptr, 16)));
      }
    }
    return bytes;
  }();
  return code;
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& code = Code();
  const qel::TBufferCodeReader reader(kBase, code.data(), static_cast<uint32_t>(code.size()));
  int64_t count = 0;
  for (auto _ : state) {
    qel::TRegisterState registers;
    qel::TInstructionInfo info;
    for (qel::TCodeAddress at = kBase; at < kBase + code.size(); ++count) {
      qel::DecodeInstruction(reader, at, &registers, true, info);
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
      length += qel::DisassembleInstruction(reader, nullptr, at, nullptr, info, false).size();
      at = info.Next > at ? info.Next : at + 1;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(count);
}

void BM_Objdump(benchmark::State& state) {
  if (std::system("command -v objdump >/dev/null 2>&1") != 0) {
    state.SkipWithError("objdump is not installed");
    return;
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "x86decode_bench.bin";
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(Code().data(), 1, Code().size(), out);
    std::fclose(out);
  }
  const std::string command = "objdump -D -b binary -m i386 -M intel " + file.string() + " >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
  std::filesystem::remove(file);
}

BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Objdump)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"x86 decode 64 KiB vs objdump text", "BM_Decode", "BM_Objdump/iterations:20"},
                                  {"x86 text 64 KiB vs objdump text", "BM_Text", "BM_Objdump/iterations:20"}});
}
