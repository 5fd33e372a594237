// The file managers' hot paths beside the plain work they wrap, in the same run:
//  - a memory file's 64 KB write and read through its stream, beside memcpy of 64 KB;
//  - 4 KB pages written and read through an operating-system file stream, beside raw pwrite / pread
//    of the same pages on a descriptor of its own;
//  - a byte-range Lock / Unlock pair through the stream, beside a raw F_OFD_SETLK pair.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/files/zdbfile_memory.h"
#include "engine/files/zdbfile_os.h"

namespace {

// Each benchmark here pairs a call through a file manager's stream with the bare library or system
// call beneath it, using the same sizes, byte pattern and page sequence, so the two times differ
// only by what the stream adds. Files, buffers and streams are prepared before the timed loops,
// which then do only the measured work. The operating-system cases share one temporary folder,
// where stream cases use one page file and raw cases another. The entry point runs the registered
// cases, matches them by name for the ratios, and deletes the folder last.
constexpr int32_t kChunk = 65536;
constexpr int32_t kPage = 4096;
constexpr int64_t kPages = 4096;  // a 16 MB file

// A folder of its own for the run, removed at the end.
const std::string& Folder() {
  // The static runs the lambda once, on the first call, so later callers get the same folder.
  // mkdtemp replaces the six X characters in place, which is why the pattern is a writable array.
  static const std::string folder = [] {
    char pattern[] = "/tmp/files_bench.XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

struct FolderRemover {
  // Folder() creates the folder if nothing has asked for it yet, so a run without file cases makes
  // an empty one here and removes it.
  ~FolderRemover() { std::filesystem::remove_all(Folder()); }
};

// Pages are drawn with replacement, so some indexes repeat and others never come up. The fixed
// seed gives stream and raw cases the same sequence; index 3, for example, becomes byte offset
// 12288.
const std::vector<int64_t>& PageOrder() {
  static const std::vector<int64_t> order = [] {
    std::vector<int64_t> pages(kPages);
    std::mt19937 random(11);
    for (auto& p : pages) p = static_cast<int64_t>(random() % kPages);
    return pages;
  }();
  return order;
}

std::vector<char> Bytes(size_t n) {
  std::vector<char> data(n);
  // The pattern wraps at one byte: index 8 gives 255 and index 9 gives 286, stored as 30. As 31 is
  // odd, it repeats only after 256 bytes.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 31 + 7);
  return data;
}

void BM_MemoryFileWrite64K(benchmark::State& state) {
  zdb::TZDBMemoryFileManager manager(nullptr);
  auto stream = manager.CreateFile(u"/mem/bench.dat", false, false, false);
  const std::vector<char> data = Bytes(kChunk);
  for (auto _ : state) {
    // Rewinding keeps every write on the same 64 KB; otherwise each pass would continue where the
    // last one ended.
    stream->SetPosition(0);
    benchmark::DoNotOptimize(stream->Write(data.data(), kChunk));
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void BM_Memcpy64KWrite(benchmark::State& state) {
  std::vector<char> target(kChunk);
  const std::vector<char> data = Bytes(kChunk);
  for (auto _ : state) {
    std::memcpy(target.data(), data.data(), kChunk);
    // Makes the compiler assume the copied bytes are read, so it cannot drop a copy whose result
    // is never used.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void BM_MemoryFileRead64K(benchmark::State& state) {
  zdb::TZDBMemoryFileManager manager(nullptr);
  auto stream = manager.CreateFile(u"/mem/bench.dat", false, false, false);
  const std::vector<char> data = Bytes(kChunk);
  // The new file needs its 64 KB before the loop, or the reads would have nothing to return.
  stream->Write(data.data(), kChunk);
  std::vector<char> out(kChunk);
  for (auto _ : state) {
    stream->SetPosition(0);
    benchmark::DoNotOptimize(stream->Read(out.data(), kChunk));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void BM_Memcpy64KRead(benchmark::State& state) {
  const std::vector<char> source = Bytes(kChunk);
  std::vector<char> out(kChunk);
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), kChunk);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

// The page file, made once at its full size.
std::string PageFile(const char* name) {
  const std::string path = Folder() + "/" + name;
  // Only the first caller for a name pays for the file; later benchmarks reuse it, including pages
  // already overwritten by the write cases.
  if (!std::filesystem::exists(path)) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    const std::vector<char> page = Bytes(kPage);
    // Real data goes into every page, the last at offset 4095 * 4096 = 16773120, so reads do not
    // hit holes. The (void)! discards a result the compiler may warn about when unused.
    for (int64_t p = 0; p < kPages; ++p) (void)!pwrite(fd, page.data(), kPage, p * kPage);
    close(fd);
  }
  return path;
}

void BM_OSFileWritePage(benchmark::State& state) {
  zdb::TZDBOSFileManager manager(nullptr);
  auto stream = manager.OpenFile(zdb::FromUtf8(PageFile("stream.dat")), false, false, false);
  const std::vector<char> page = Bytes(kPage);
  size_t i = 0;
  for (auto _ : state) {
    // The stream needs a position and then a write, where pwrite takes the offset in one call, so
    // the ratio includes the cost of positioning.
    stream->SetPosition(PageOrder()[i++ % kPages] * kPage);
    benchmark::DoNotOptimize(stream->Write(page.data(), kPage));
  }
  state.SetBytesProcessed(state.iterations() * kPage);
}

void BM_RawPwritePage(benchmark::State& state) {
  // No O_CREAT is needed, because PageFile has made the file before open sees its path.
  const int fd = open(PageFile("raw.dat").c_str(), O_RDWR);
  const std::vector<char> page = Bytes(kPage);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pwrite(fd, page.data(), kPage, PageOrder()[i++ % kPages] * kPage));
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * kPage);
}

void BM_OSFileReadPage(benchmark::State& state) {
  zdb::TZDBOSFileManager manager(nullptr);
  auto stream = manager.OpenFile(zdb::FromUtf8(PageFile("stream.dat")), false, false, false);
  std::vector<char> page(kPage);
  size_t i = 0;
  for (auto _ : state) {
    stream->SetPosition(PageOrder()[i++ % kPages] * kPage);
    // The result passes through DoNotOptimize so that the call counts as used; the buffer is
    // reused for every page.
    benchmark::DoNotOptimize(stream->Read(page.data(), kPage));
  }
  state.SetBytesProcessed(state.iterations() * kPage);
}

void BM_RawPreadPage(benchmark::State& state) {
  const int fd = open(PageFile("raw.dat").c_str(), O_RDWR);
  std::vector<char> page(kPage);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, page.data(), kPage, PageOrder()[i++ % kPages] * kPage));
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * kPage);
}

void BM_OSFileLockUnlock(benchmark::State& state) {
  zdb::TZDBOSFileManager manager(nullptr);
  auto stream = manager.OpenFile(zdb::FromUtf8(PageFile("stream.dat")), false, false, false);
  for (auto _ : state) {
    // The locked byte lies far past the 16 MB of data, which file locks allow, so no page is
    // involved. The offset exceeds the 32-bit signed maximum of 2147483647 and needs the LL type.
    benchmark::DoNotOptimize(stream->LockRegion(4'000'000'100LL, 1, true));
    benchmark::DoNotOptimize(stream->LockRegion(4'000'000'100LL, 1, false));
  }
}

void BM_RawFcntlLockUnlock(benchmark::State& state) {
  const int fd = open(PageFile("raw.dat").c_str(), O_RDWR);
  // Zero-initialising matters: the kernel rejects open-file-description lock commands unless l_pid
  // is 0.
  struct flock lock {};
  lock.l_whence = SEEK_SET;
  lock.l_start = 4'000'000'100LL;
  lock.l_len = 1;
  for (auto _ : state) {
    lock.l_type = F_WRLCK;
    // F_OFD_SETLK does not wait: a conflicting lock makes it return -1 at once. Only l_type
    // changes between the two calls, so both cover the same byte.
    benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &lock));
    lock.l_type = F_UNLCK;
    benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &lock));
  }
  close(fd);
}

BENCHMARK(BM_MemoryFileWrite64K);
BENCHMARK(BM_Memcpy64KWrite);
BENCHMARK(BM_MemoryFileRead64K);
BENCHMARK(BM_Memcpy64KRead);
BENCHMARK(BM_OSFileWritePage);
BENCHMARK(BM_RawPwritePage);
BENCHMARK(BM_OSFileReadPage);
BENCHMARK(BM_RawPreadPage);
BENCHMARK(BM_OSFileLockUnlock);
BENCHMARK(BM_RawFcntlLockUnlock);

}  // namespace

int main(int argc, char** argv) {
  // Declared before the run so that its destructor deletes the folder after RunWithRatios has
  // returned its result.
  FolderRemover remover;
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"Memory file 64 KB write vs memcpy", "BM_MemoryFileWrite64K", "BM_Memcpy64KWrite", true},
       {"Memory file 64 KB read vs memcpy", "BM_MemoryFileRead64K", "BM_Memcpy64KRead", true},
       {"OS file 4 KB page write vs pwrite", "BM_OSFileWritePage", "BM_RawPwritePage", true},
       {"OS file 4 KB page read vs pread", "BM_OSFileReadPage", "BM_RawPreadPage", true},
       {"Lock/Unlock pair vs raw fcntl pair", "BM_OSFileLockUnlock", "BM_RawFcntlLockUnlock", true}});
}
