// Saving a bug report into a report file of 10 MB with the duplicate search on, beside a plain append of
// the same bytes (a lower bound: it neither opens the file exclusively nor searches). The new report's
// call-stack checksums match none of the file's reports, so the search reads the whole file backwards.
// Each iteration starts from the same 10 MB file (restored outside the timing).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_report.h"
#include "platform/utf16.h"
#include "report/qelsave.h"
#include "report/qelsettings_store.h"

namespace {

// TFixture registers the settings resource, constructs the settings and unregisters under this one
// value, so all three uses must agree.
constexpr qel::TModule kModule = 0x7d5e00000000;
constexpr size_t kFileSize = 10u << 20;

// All three checksums derive from Crc, so reports built from different values differ in their
// checksum line: 1 gives $00000001, $5a5a5a5b, $00000007. The product is unsigned and wraps, so
// 0xfffffff0 gives $ffffff90 as its third checksum.
std::string Report(unsigned Crc) {
  // Three values of 9 characters, two separators of 2 and the terminator need 32 of these 40
  // bytes.
  char crc[40];
  std::snprintf(crc, sizeof crc, "$%08x, $%08x, $%08x", Crc, Crc ^ 0x5a5a5a5au, Crc * 7u);
  std::string text = "date/time         : 2026-12-13, 07:00:00\r\n"
                     "executable        : tvninstall\r\n"
                     "current module    : tvninstall\r\n"
                     "exception class   : EAccessViolation\r\n"
                     "exception message : Access violation at address $0040a1b2. Read of address $00000010.\r\n"
                     "version           : 4.2.0\r\n"
                     "callstack crc     : ";
  text += crc;
  text += "\r\ncomputer name     : builder\r\n\r\nmain thread ($1a2b):\r\n";
  for (int i = 0; i < 12; ++i) text += "0040a1b2 +012 tvninstall.exe installmain 123 +4 TfrmInstallMain.Step\r\n";
  return text;
}

struct TFixture {
  std::string Dir, File, Base;
  std::unique_ptr<qel::TIQESettings> Settings;
  TFixture() {
    char pattern[] = "/tmp/report_save_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    Dir = pattern;
    File = Dir + "/bugreport.txt";
    // A report takes about 1.2 KB, so i stays below 10,000 and never comes near 0xfffffff0, the
    // value the benchmarks save. The last report may carry Base slightly past kFileSize.
    for (unsigned i = 1; Base.size() < kFileSize; ++i) Base += Report(i) + "\r\n\r\n";
    qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
    Settings = std::make_unique<qel::TIQESettings>(kModule, true);
    Settings->SetBugReportFile(platform::FromUtf8(File));
    Settings->SetAppendBugReports(true);
    Settings->SetBugReportFileSize(0);
    Settings->SetNoDupExcepts(true);
    Settings->SetDupExceptDef(qel::ddAllStacksIdentical);
  }
  ~TFixture() {
    // The settings go before the resource they were constructed with is unregistered, the reverse
    // of the constructor's order.
    Settings.reset();
    qel::UnregisterSettingsResource(kModule);
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  // O_TRUNC discards what the previous iteration appended; without it the file would grow by one
  // report each time and, in the save benchmark, the next search would find a duplicate.
  void Restore() const {
    const int fd = open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, Base.data(), Base.size()) < 0) std::perror("restore");
    close(fd);
  }
};

// Built on first use and shared by both benchmarks, so the 10 MB text is generated once; the
// folder is removed when the static is destroyed at exit.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void BM_SaveWithDuplicateSearch(benchmark::State& state) {
  TFixture& f = Fixture();
  const std::u16string report = platform::FromUtf8(Report(0xfffffff0u));
  for (auto _ : state) {
    // Rewriting 10 MB would otherwise be counted as part of the save.
    state.PauseTiming();
    f.Restore();
    state.ResumeTiming();
    if (!qel::SaveBugReportFile(u"", report, nullptr, true, *f.Settings)) state.SkipWithError("save failed");
  }
  // Counts the existing file's size, which is what the search has to read, not the small report
  // added.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Base.size()));
}

void BM_PlainAppend(benchmark::State& state) {
  TFixture& f = Fixture();
  // The same report as the save benchmark uses, followed by the blank-line separator that Base has
  // between its reports.
  const std::string bytes = Report(0xfffffff0u) + "\r\n\r\n";
  for (auto _ : state) {
    state.PauseTiming();
    f.Restore();
    state.ResumeTiming();
    // Opening and closing are inside the timed part, since a save has to open its file as well.
    const int fd = open(f.File.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("append failed");
    if (fd >= 0) close(fd);
  }
  // The same size is credited as in the save benchmark, so the two rates stay in proportion to the
  // times.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.Base.size()));
}

BENCHMARK(BM_SaveWithDuplicateSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAppend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zdbbench::RunWithRatios(argc, argv,
                                 {{"Save into 10 MB with duplicate search vs append", "BM_SaveWithDuplicateSearch",
                                   "BM_PlainAppend", true}});
}
