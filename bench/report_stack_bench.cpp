// The heuristic tracer over a 64 KB stack with 200 frames of 200 functions with debug information,
// kept across traces and made anew, beside a walk of the frame-pointer chain that names each frame
// from the same debug information (a lower bound: it trusts the frame pointers).
// Stack capture over a 64 KB synthetic 32-bit stack holding 200 frames (return addresses into a code
// image behind direct calls, a frame-pointer chain through them), read through the code readers,
// beside a plain scan of the same words with the same call test on raw memory. Also the live x86-64
// trace of the current thread (unwinding, debug look-ups, columns) beside glibc's backtrace() alone.
// Ratios are printed at the end (above 1: ours is faster).

#include <benchmark/benchmark.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "report/qelstack.h"
#include "report/qelstack_prepared.h"
#include "report/qelstack_trace.h"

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

// ---- the heuristic tracer over a 64 KB stack with 200 frames ----
// 200 functions F0 .. F199 at 64-byte steps, each calling the next; F199 faults. Their packed debug
// information names each one and gives two lines per function. The stack holds the 200 return
// addresses with saved frame pointers and random words between them.
constexpr uint32_t kTraceCode = 0x00401000, kTraceCodeSize = 0x4000, kTraceFrames = 200;

struct TraceImage {
  std::vector<uint8_t> Code = std::vector<uint8_t>(kTraceCodeSize, 0xCC);
  std::vector<uint8_t> Stack = std::vector<uint8_t>(kStackSize, 0);
  uint32_t Ebp = 0;
  std::shared_ptr<const qel::TMapFile> Map;
};

class TwoRegions : public qel::TCodeReader {
 public:
  TwoRegions(const qel::TBufferCodeReader& A, const qel::TBufferCodeReader& B) : FA(A), FB(B) {}
  bool Read(qel::TCodeAddress Address, void* Dest, uint32_t Count) const override {
    return FA.Read(Address, Dest, Count) || FB.Read(Address, Dest, Count);
  }
  bool Region(qel::TCodeAddress Address, qel::TCodeAddress& First, qel::TCodeAddress& Last) const override {
    return FA.Region(Address, First, Last) || FB.Region(Address, First, Last);
  }

 private:
  const qel::TBufferCodeReader& FA;
  const qel::TBufferCodeReader& FB;
};

const TraceImage& TheTraceImage() {
  static const TraceImage image = [] {
    TraceImage m;
    std::string map =
        " Start         Length     Name                   Class\r\n"
        " 0001:00401000 00004000H .text                   CODE\r\n\r\n"
        "Detailed map of segments\r\n\r\n"
        " 0001:00000000 00004000 C=CODE     S=.text    G=(none)   M=Deep             ALIGN=4\r\n\r\n"
        "  Address         Publics by Value\r\n\r\n";
    std::string lines = "Line numbers for Deep(Deep.pas) segment .text\r\n\r\n";
    char row[96];
    for (uint32_t f = 0; f < kTraceFrames; ++f) {
      const uint32_t at = f * 0x40;
      uint8_t* c = &m.Code[at];
      c[0] = 0x55, c[1] = 0x8B, c[2] = 0xEC;
      if (f + 1 < kTraceFrames) {
        const uint32_t rel = 0x40 - 8;  // to the next function
        c[3] = 0xE8;
        std::memcpy(c + 4, &rel, 4);
      } else {
        c[3] = 0x31, c[4] = 0xC0, c[5] = 0x89, c[6] = 0x00;  // xor eax,eax; mov [eax],eax
      }
      c[8] = 0x5D, c[9] = 0xC3;
      std::snprintf(row, sizeof row, " 0001:%08X       Deep.F%u\r\n", at, f);
      map += row;
      std::snprintf(row, sizeof row, "  %5u 0001:%08X  %5u 0001:%08X\r\n", 10 + 3 * f, at, 11 + 3 * f, at + 3);
      lines += row;
    }
    map += "\r\n" + lines + "\r\nProgram entry point at 0001:00000000\r\n";
    char pattern[] = "/tmp/qeltracebench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    {
      std::ofstream out(folder + "/deep.map", std::ios::binary);
      out << map;
    }
    qel::TMapFile text(true, std::string_view(), qel::Utf8ToWideStr(folder + "/deep.exe"), 0, true, false);
    std::filesystem::remove_all(folder);
    m.Map = std::make_shared<const qel::TMapFile>(true, text.Export(true, false, false), qel::WStr(), 0, true, false);
    std::mt19937 rng(7);
    for (uint32_t p = 0; p < kStackSize; p += 4) {
      const uint32_t junk = rng() & 0x00FFFFFF;
      std::memcpy(&m.Stack[p], &junk, 4);
    }
    // Frame f (F(f) called F(f+1)) lies below frame f - 1; the oldest frame is nearest the top.
    uint32_t previous = 0;
    for (uint32_t f = 0; f + 1 < kTraceFrames; ++f) {
      const uint32_t slot = kStackBase + kStackSize - 0x100 - f * (kStackSize - 0x200) / kTraceFrames / 4 * 4;
      const uint32_t ret = kTraceCode + f * 0x40 + 8;
      const uint32_t saved = previous;
      std::memcpy(&m.Stack[slot - kStackBase], &ret, 4);
      std::memcpy(&m.Stack[slot - 4 - kStackBase], &saved, 4);
      previous = slot - 4;
    }
    m.Ebp = previous;
    return m;
  }();
  return image;
}

qel::TTraceImage TraceImageFor(const qel::TCodeReader& Memory) {
  const TraceImage& m = TheTraceImage();
  qel::TTraceImage image;
  image.Memory = &Memory;
  qel::TTraceImageModule module;
  module.Base = 0x00400000;
  module.Size = 0x10000;
  module.FileName = "deep.exe";
  module.IsMainModule = true;
  module.CodeBase = kTraceCode;
  module.CodeTop = kTraceCode + kTraceCodeSize;
  module.Map = m.Map;
  module.CodeStart = kTraceCode;
  image.Modules.push_back(module);
  return image;
}

qel::TTraceParams DeepCrash(bool WithFramePointer) {
  qel::TTraceParams params;
  params.ExceptAddr = kTraceCode + (kTraceFrames - 1) * 0x40 + 5;
  params.ExceptThread = params.ExtException = true;
  params.StackBottom = kStackBase;
  params.StackTop = kStackBase + kStackSize;
  params.Ebp = WithFramePointer ? TheTraceImage().Ebp : 0;
  return params;
}

// A tracer kept across traces (functions analysed once), as a process keeps its lists.
void BM_TraceDeepStack(benchmark::State& state) {
  const TraceImage& m = TheTraceImage();
  const qel::TBufferCodeReader code(kTraceCode, m.Code.data(), kTraceCodeSize), stack(kStackBase, m.Stack.data(), kStackSize);
  const TwoRegions memory(code, stack);
  qel::TStackTracer32 tracer(TraceImageFor(memory));
  const qel::TTraceParams params = DeepCrash(state.range(0) != 0);
  size_t lines = 0;
  for (auto _ : state) {
    const qel::WStr text = tracer.TraceCallStack(params);
    lines = static_cast<size_t>(std::count(text.begin(), text.end(), u'\n')) + 1;
    benchmark::DoNotOptimize(text.size());
  }
  state.counters["lines"] = static_cast<double>(lines);
}

// The first trace of a process: every function is analysed.
void BM_TraceDeepStackCold(benchmark::State& state) {
  const TraceImage& m = TheTraceImage();
  const qel::TBufferCodeReader code(kTraceCode, m.Code.data(), kTraceCodeSize), stack(kStackBase, m.Stack.data(), kStackSize);
  const TwoRegions memory(code, stack);
  const qel::TTraceParams params = DeepCrash(false);
  for (auto _ : state) {
    qel::TStackTracer32 tracer(TraceImageFor(memory));
    benchmark::DoNotOptimize(tracer.TraceCallStack(params).size());
  }
}

// The peer: walking the frame-pointer chain and naming each frame from the same debug information,
// which is all a tracer that trusts frame pointers does.
void BM_FramePointerWalk(benchmark::State& state) {
  const TraceImage& m = TheTraceImage();
  const qel::TBufferCodeReader stack(kStackBase, m.Stack.data(), kStackSize);
  for (auto _ : state) {
    size_t named = 0;
    for (qel::TCodeAddress slot : qel::CollectEbpFrames(stack, m.Ebp, kStackBase, kStackBase + kStackSize)) {
      uint32_t ret = 0;
      if (!stack.Read(slot, &ret, 4)) continue;
      const qel::TMfPublic pub = m.Map->FindPublic(m.Map->BaseOfCode() + (ret - 1 - kTraceCode));
      named += pub.Name.size() + static_cast<size_t>(std::max(0, m.Map->FindLine(m.Map->BaseOfCode() + (ret - 1 - kTraceCode))));
    }
    benchmark::DoNotOptimize(named);
  }
}

void BM_LiveTrace(benchmark::State& state) { Recurse(40, state, true); }
void BM_GlibcBacktrace(benchmark::State& state) { Recurse(40, state, false); }

}  // namespace

BENCHMARK(BM_CapturePreparedStack);
BENCHMARK(BM_PlainStackScan);
BENCHMARK(BM_TraceDeepStack)->Arg(0)->Arg(1);
BENCHMARK(BM_TraceDeepStackCold);
BENCHMARK(BM_FramePointerWalk);
BENCHMARK(BM_LiveTrace);
BENCHMARK(BM_GlibcBacktrace);

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Prepared stack 64 KB vs plain scan", "BM_CapturePreparedStack", "BM_PlainStackScan"},
                                  {"Live trace vs backtrace() alone", "BM_LiveTrace", "BM_GlibcBacktrace"},
                                  {"Trace 64 KB, 200 frames vs frame-pointer walk", "BM_TraceDeepStack/0", "BM_FramePointerWalk", true},
                                  {"First trace 64 KB vs frame-pointer walk", "BM_TraceDeepStackCold", "BM_FramePointerWalk", true}});
}
