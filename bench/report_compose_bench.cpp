// Bug report composition: the header of a fresh exception; the full report (every thread traced,
// the modules section, the disassembly) of a process with 20 more threads; and the disassembly of
// 1 MB of this program's own x86-64 code, as text lines and as one function listing. No other
// program does this work, so there is no peer: the figures are times and rates.

#include <benchmark/benchmark.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "report/qeldisasm64.h"
#include "report/qeldisasm_link.h"
#include "report/qelexception.h"

namespace {

using qel::TIQEException;

std::shared_ptr<TIQEException> MakeException() {
  TIQEException::TData data;
  data.ExceptObject = std::make_exception_ptr(std::runtime_error("Access violation"));
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  return e;
}

void BM_HeaderComposition(benchmark::State& state) {
  for (auto _ : state) {
    auto e = MakeException();
    benchmark::DoNotOptimize(e->GetBugReportHeader()->GetItemCount());
  }
}

// 20 threads parked for the whole run.
class TParkedThreads {
 public:
  explicit TParkedThreads(int count) {
    for (int i = 0; i < count; ++i)
      FThreads.emplace_back([this] {
        ++FStarted;
        while (!FStop.load()) usleep(1000);
      });
    while (FStarted.load() < count) usleep(1000);
  }
  ~TParkedThreads() {
    FStop = true;
    for (std::thread& t : FThreads) t.join();
  }

 private:
  std::atomic<int> FStarted{0};
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

void BM_FullReport20Threads(benchmark::State& state) {
  qel::LinkDisassembly();
  const TParkedThreads threads(20);
  size_t length = 0;
  for (auto _ : state) {
    auto e = MakeException();
    e->SetListThreads(true);
    e->SetShowDisAsm(true);
    e->SetPropStr("Plugins", u"modules");
    length = e->GetBugReport(true).size();
    benchmark::DoNotOptimize(length);
  }
  state.counters["report chars"] = static_cast<double>(length);
}

// The first executable segment of the program itself.
struct TCodeRange {
  uintptr_t Start = 0;
  uintptr_t Size = 0;
};

TCodeRange ProgramCode() {
  TCodeRange range;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* r = static_cast<TCodeRange*>(data);
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0) return 0;  // the program comes first, unnamed
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type == PT_LOAD && (h.p_flags & PF_X) != 0) {
            r->Start = info->dlpi_addr + h.p_vaddr;
            r->Size = h.p_memsz;
            return 1;
          }
        }
        return 1;
      },
      &range);
  return range;
}

constexpr uintptr_t kMegabyte = 1024 * 1024;

void BM_DisassembleText1MB(benchmark::State& state) {
  const TCodeRange code = ProgramCode();
  const uintptr_t size = std::min(code.Size, kMegabyte);
  if (size < kMegabyte) state.SetLabel("the program's code is smaller than 1 MB");
  const qel::TProcessCodeReader64 reader;
  int64_t instructions = 0;
  for (auto _ : state) {
    qel::TInstructionInfo64 info;
    size_t length = 0;
    for (uintptr_t at = code.Start; at < code.Start + size; ++instructions) {
      length += qel::DisassembleInstruction64(reader, nullptr, at, info).size();
      at = info.Next > at ? info.Next : at + 1;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["instructions"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_Listing1MB(benchmark::State& state) {
  const TCodeRange code = ProgramCode();
  const uintptr_t size = std::min(code.Size, kMegabyte);
  const qel::TProcessCodeReader64 reader;
  for (auto _ : state) {
    const std::string text =
        qel::DisassembleFunction64(reader, nullptr, "code", code.Start, code.Start + size, code.Start + size / 2, true, 0);
    benchmark::DoNotOptimize(text.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_HeaderComposition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullReport20Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisassembleText1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing1MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zdbbench::RunWithRatios(argc, argv, {}); }
