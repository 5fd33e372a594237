// The table-file buffer cache on its three hot paths, each beside a peer doing the same work:
//  - a hit (look-up by number, move to the head of the list, use count up and down) beside an
//    std::unordered_map look-up plus a 4 KB memcpy of the page found;
//  - a forward scan from a cold cache with read-ahead beside reading the same file with pread in
//    64 KB blocks (the operating system's page cache is warm for both);
//  - writing back 10,000 dirty 4 KB buffers (sorted, merged into runs) beside one pwrite per buffer.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_report.h"
#include "engine/files/zdbfile_os.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/storage/zdbtable_file.h"
#include "tests/engine/storage/table_file_owner.h"

namespace {

using namespace zdb;

constexpr int32_t kPage = 4096;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/tablefile_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

// The owner of the benchmark's file: a plain table in the benchmark's folder.
class TBenchOwner : public tablefiletest::TTestOwner {
 public:
  TBenchOwner(TZDBFileManager& Files, int32_t CacheBytes) : TTestOwner(Files, Folder()) {
    Name = u"Bench";
    CheckSum = 1;
    SuppressCreateWarning = true;
    MaxBufferSize = CacheBytes;
    Place = TZDBTableFilePlace();
    Place.DatabasePath = FromUtf8(Folder());
  }
};

class TBenchPages : public TZDBTableFileManager {
 public:
  using TZDBTableFileManager::TZDBTableFileManager;
  ~TBenchPages() override {
    try {
      Close();
    } catch (...) {
    }
  }
  String BufferName() const override { return u"page"; }
  int32_t BufferSize() const override { return kPage; }
  std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() override { return std::make_unique<TZDBTableFileBuffer>(*this); }
};

// A table file of Pages pages in a file of its own, opened with a cache of CachePages pages.
struct TBenchFile {
  TBenchFile(int32_t Pages, int32_t CachePages, bool Exclusive)
      : Files(nullptr), Owner(Files, CachePages * kPage), File(Owner, TZDBTableFileKind::tfBlob) {
    std::filesystem::remove(Folder() + "/Bench.ZDBBlb");
    Owner.ExclusiveLocked = true;
    File.CreateAndOpen();
    bool changes = false;
    for (int32_t n = 1; n <= Pages; ++n) {
      TZDBTableFileBuffer* page = File.RetrieveBuffer(n, false, changes, 0, 0);
      page->SetNextNumber(n);
      File.ReleaseBuffer(page);
    }
    File.FlushTableFile(false);
    Owner.ExclusiveLocked = Exclusive;
    File.Commit(false, false);
  }
  std::string Path() const { return Folder() + "/Bench.ZDBBlb"; }
  TZDBOSFileManager Files;
  TBenchOwner Owner;
  TBenchPages File;
};

void BM_CacheHit(benchmark::State& state) {
  TBenchFile bench(64, 64, false);
  bool changes = false;
  int32_t n = 0;
  for (auto _ : state) {
    n = (n & 63) + 1;
    TZDBTableFileBuffer* page = bench.File.RetrieveBuffer(n, false, changes, 0, 0);
    benchmark::DoNotOptimize(page->GetBufferStream().GetMemory());
    bench.File.ReleaseBuffer(page);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PeerMapLookupAndCopy(benchmark::State& state) {
  std::unordered_map<int32_t, std::vector<uint8_t>> pages;
  for (int32_t n = 1; n <= 64; ++n) pages[n].assign(kPage, static_cast<uint8_t>(n));
  std::vector<uint8_t> out(kPage);
  int32_t n = 0;
  for (auto _ : state) {
    n = (n & 63) + 1;
    const std::vector<uint8_t>& page = pages.find(n)->second;
    std::memcpy(out.data(), page.data(), kPage);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int32_t kScanPages = 4096;  // 16 MB

void BM_ScanWithReadAhead(benchmark::State& state) {
  TBenchFile bench(kScanPages, 256, false);
  bool changes = false;
  const int32_t ahead = bench.File.GetMaxReadAheadBuffers();
  for (auto _ : state) {
    bench.File.DiscardBuffers(false);
    for (int32_t n = 1; n <= kScanPages; ++n) {
      TZDBTableFileBuffer* page = bench.File.RetrieveBuffer(n, true, changes, ahead, 1);
      benchmark::DoNotOptimize(page->GetNextNumber());
      bench.File.ReleaseBuffer(page);
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kScanPages} * kPage);
}

void BM_PeerPreadScan(benchmark::State& state) {
  TBenchFile bench(kScanPages, 256, false);
  const int fd = ::open(bench.Path().c_str(), O_RDONLY);
  std::vector<uint8_t> block(65536);
  const int64_t end = 16384 + int64_t{kScanPages} * kPage;
  for (auto _ : state) {
    for (int64_t offset = 16384; offset < end; offset += 65536) {
      const ssize_t got = ::pread(fd, block.data(), block.size(), offset);
      benchmark::DoNotOptimize(got);
      // The same per-page work as the scan: look at each page's first field.
      for (size_t p = 0; p + kPage <= static_cast<size_t>(got); p += kPage) {
        int32_t next = 0;
        std::memcpy(&next, block.data() + p, 4);
        benchmark::DoNotOptimize(next);
      }
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t{kScanPages} * kPage);
}

constexpr int32_t kDirtyPages = 10000;

void BM_WriteBackDirtyPages(benchmark::State& state) {
  TBenchFile bench(kDirtyPages, kDirtyPages, true);
  bool changes = false;
  int32_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int32_t n = 1; n <= kDirtyPages; ++n) {
      TZDBTableFileBuffer* page = bench.File.RetrieveBuffer(n, false, changes, 0, 0);
      page->SetNextNumber(n + round);
      bench.File.ReleaseBuffer(page);
    }
    state.ResumeTiming();
    bench.File.FlushTableFile(false);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kDirtyPages} * kPage);
}

void BM_PeerPwritePages(benchmark::State& state) {
  TBenchFile bench(kDirtyPages, 64, false);
  const int fd = ::open(bench.Path().c_str(), O_WRONLY);
  std::vector<std::vector<uint8_t>> pages(kDirtyPages, std::vector<uint8_t>(kPage, 1));
  for (auto _ : state) {
    for (int32_t n = 1; n <= kDirtyPages; ++n) {
      const ssize_t done = ::pwrite(fd, pages[static_cast<size_t>(n - 1)].data(), kPage, 16384 + int64_t{n - 1} * kPage);
      benchmark::DoNotOptimize(done);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t{kDirtyPages} * kPage);
}

}  // namespace

BENCHMARK(BM_CacheHit);
BENCHMARK(BM_PeerMapLookupAndCopy);
BENCHMARK(BM_ScanWithReadAhead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PeerPreadScan)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteBackDirtyPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerPwritePages)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  zdb::StartupFoundation();
  const int result = zdbbench::RunWithRatios(
      argc, argv,
      {{"Cache hit vs unordered_map look-up + 4 KB memcpy", "BM_CacheHit", "BM_PeerMapLookupAndCopy"},
       {"Cold forward scan with read-ahead vs pread 64 KB", "BM_ScanWithReadAhead/min_time:1.000", "BM_PeerPreadScan/min_time:1.000"},
       {"Write-back of 10,000 dirty pages vs pwrite each", "BM_WriteBackDirtyPages", "BM_PeerPwritePages"}});
  std::filesystem::remove_all(Folder());
  zdb::ShutdownFoundation();
  return result;
}
