// Stack capture over a 64 KB synthetic 32-bit stack holding 200 frames (return addresses into a code
// image behind direct calls, a frame-pointer chain through them), read through the code readers,
// beside a plain scan of the same words with the same call test on raw memory. Also the live x86-64
// trace of the current thread (unwinding, debug look-ups, columns) beside glibc's backtrace() alone.
// Ratios are printed at the end (above 1: ours is faster).

#include <benchmark/benchmark.h>
#include <execinfo.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "report/qelstack.h"
#include "report/qelstack_prepared.h"

namespace {

constexpr uint32_t kCodeBase = 0x00401000, kCodeSize = 0x10000;
constexpr uint32_t kStackBase = 0x00120000, kStackSize = 0x10000;

struct Image {
  std::vector<uint8_t> Code = std::vector<uint8_t>(kCodeSize, 0x90);
  std::vector<uint8_t> Stack = std::vector<uint8_t>(kStackSize, 0);
  uint32_t Ebp = 0;
};

const Image& TheImage() {
  static const Image image = [] {
    Image m;
    std::mt19937 rng(5);
    for (uint32_t at = 0x100; at + 5 < kCodeSize; at += 0x40) m.Code[at] = 0xE8;  // calls returning to at + 5
    for (uint32_t p = 0; p < kStackSize; p += 4) {
      const uint32_t junk = rng() & 0x00FFFFFF;
      std::memcpy(&m.Stack[p], &junk, 4);
    }
    // 200 frames spread over the stack, each with its saved frame pointer below the return address.
    uint32_t previous = 0;
    for (int f = 199; f >= 0; --f) {
      const uint32_t slot = kStackBase + 0x100 + static_cast<uint32_t>(f) * (kStackSize - 0x200) / 200 / 4 * 4;
      const uint32_t ret = kCodeBase + 0x100 + static_cast<uint32_t>(f % 900) * 0x40 + 5;
      const uint32_t saved = previous == 0 ? kStackBase + kStackSize + 0x100 : previous;
      std::memcpy(&m.Stack[slot - kStackBase], &ret, 4);
      std::memcpy(&m.Stack[slot - 4 - kStackBase], &saved, 4);
      previous = slot - 4;
    }
    m.Ebp = previous;
    return m;
  }();
  return image;
}

void BM_CapturePreparedStack(benchmark::State& state) {
  const Image& m = TheImage();
  const qel::TBufferCodeReader code(kCodeBase, m.Code.data(), kCodeSize), stack(kStackBase, m.Stack.data(), kStackSize);
  for (auto _ : state) {
    const std::string prepared = qel::CapturePreparedStack(stack, code, m.Ebp, kStackBase + kStackSize, kStackBase, false, 0);
    benchmark::DoNotOptimize(prepared.size());
  }
}

void BM_PlainStackScan(benchmark::State& state) {
  const Image& m = TheImage();
  for (auto _ : state) {
    std::string out(4, '\0');
    for (uint32_t p = kStackSize - 4;; p -= 4) {
      uint32_t v;
      std::memcpy(&v, &m.Stack[p], 4);
      if (v >= kCodeBase + 8 && v < kCodeBase + kCodeSize && qel::CallLengthOfBytes(&m.Code[v - 8 - kCodeBase]) != 0) {
        out += '\0';
        out.append(reinterpret_cast<const char*>(&v), 4);
      }
      if (p == 0) break;
    }
    benchmark::DoNotOptimize(out.size());
  }
}

__attribute__((noinline)) void Recurse(int Depth, benchmark::State& State, bool Ours) {
  if (Depth > 0) {
    Recurse(Depth - 1, State, Ours);
    benchmark::ClobberMemory();
    return;
  }
  for (auto _ : State) {
    if (Ours) {
      qel::TStackOutputs outputs;
      benchmark::DoNotOptimize(qel::TraceCallStackX64(nullptr, qel::TStackOutputOptions{}, outputs).size());
    } else {
      void* frames[256];
      benchmark::DoNotOptimize(backtrace(frames, 256));
    }
  }
}

void BM_LiveTrace(benchmark::State& state) { Recurse(40, state, true); }
void BM_GlibcBacktrace(benchmark::State& state) { Recurse(40, state, false); }

}  // namespace

BENCHMARK(BM_CapturePreparedStack);
BENCHMARK(BM_PlainStackScan);
BENCHMARK(BM_LiveTrace);
BENCHMARK(BM_GlibcBacktrace);

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Prepared stack 64 KB vs plain scan", "BM_CapturePreparedStack", "BM_PlainStackScan"},
                                  {"Live trace vs backtrace() alone", "BM_LiveTrace", "BM_GlibcBacktrace"}});
}
