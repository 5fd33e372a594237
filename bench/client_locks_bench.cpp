// The client core's coordination paths beside the plain work they wrap, in the same run:
//  - GetNextTimeStamp from 8 threads, beside a mutex-guarded clock read and counter from 8 threads;
//  - an exclusive object lock and unlock through the lock manager, beside a raw F_OFD_SETLK pair on
//    the same range of another lock file;
//  - a log append (transaction and write locks, one record, the header, a flush), beside the same
//    system calls made directly.
// The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdblockfile.h"
#include "engine/client/zdblogfile.h"
#include "engine/files/zdbfile_os.h"

namespace {

// Times three engine paths against hand-written counterparts, with all files in one temporary
// directory that the first call of Folder creates and FolderRemover deletes when main ends.
// BenchObject turns a lock kind into byte offsets and BenchLockManager names the lock file, so the
// lock and log managers run here without a stored configuration. The raw counterparts take their
// offsets from the same LockOffsetOf but use files of their own. The time stamp pair shares its
// state across eight threads, so it measures contention as well.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/client_locks_bench.XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array. It returns a
    // pointer into that local array, which the string copies before the lambda ends.
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

struct FolderRemover {
  ~FolderRemover() { std::filesystem::remove_all(Folder()); }
};

class BenchObject : public zdb::TZDBLockableConfigObject {
 public:
  explicit BenchObject(zdb::TZDBLockKind Kind) : zdb::TZDBLockableConfigObject(nullptr), FKind(Kind) {
    SetName(u"Bench");
  }
  int32_t GetConfigCharacterSet() const override { return 1; }
  // The last argument has to stay the 1 that the raw benchmarks pass to LockOffsetOf, or the two
  // sides would lock different offsets.
  int32_t GetLockOffset(int32_t LockType) const override { return zdb::LockOffsetOf(FKind, LockType, 1); }
  int32_t GetLockRange(int32_t LockType) const override { return zdb::LockRangeOf(FKind, LockType); }

 private:
  zdb::TZDBLockKind FKind;
};

class BenchLockManager : public zdb::TZDBLockManager {
 public:
  BenchLockManager(zdb::TZDBLockableConfigObject* Object, zdb::TZDBFileManager& Files, const std::string& Name)
      : zdb::TZDBLockManager(Object, Files), FName(zdb::FromUtf8(Folder() + "/" + Name)) {}
  zdb::String GetFullFileName() const override { return FName; }
  int32_t GetSessionLockSlot() const override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

 private:
  zdb::String FName;
  int32_t FSlot = 0;
};

zdb::TZDBEngineManager& Engine() {
  static zdb::TZDBEngineManager engine;
  return engine;
}

void BM_GetNextTimeStamp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Engine().GetNextTimeStamp());
}

std::mutex gPeerLock;
int64_t gPeerLast = 0;

void BM_MutexClockCounter(benchmark::State& state) {
  for (auto _ : state) {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t millis = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
    std::lock_guard<std::mutex> guard(gPeerLock);
    // Keeps the values strictly rising when the clock stands still, steps back or was read before
    // another thread took the lock. With the last value 1000, a clock at 1000 gives 1001, a second
    // such call 1002, and a clock at 1005 gives 1005.
    gPeerLast = millis > gPeerLast ? millis : gPeerLast + 1;
    benchmark::DoNotOptimize(gPeerLast);
  }
}

void BM_ObjectLockUnlock(benchmark::State& state) {
  zdb::TZDBOSFileManager files(nullptr);
  BenchObject config(zdb::TZDBLockKind::Config);
  BenchObject user(zdb::TZDBLockKind::User);
  BenchLockManager manager(&config, files, "objects.lck");
  manager.Open();
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.LockObject(user, zdb::ltExclusive, -1));
    manager.UnlockObject(user, zdb::ltExclusive);
  }
}

bool RawRange(int Fd, short Type, off_t Start, off_t Length) {
  // The braces zero l_pid, which must be 0 for open file description locks. F_OFD_SETLK does not
  // wait: a conflicting lock makes the call fail at once and the result false.
  struct flock lock {};
  lock.l_type = Type;
  lock.l_whence = SEEK_SET;
  lock.l_start = Start;
  lock.l_len = Length;
  return fcntl(Fd, F_OFD_SETLK, &lock) == 0;
}

void BM_RawFcntlRangePair(benchmark::State& state) {
  const int fd = open((Folder() + "/raw.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const off_t offset = zdb::LockOffsetOf(zdb::TZDBLockKind::User, zdb::ltExclusive, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RawRange(fd, F_WRLCK, offset, 4096));
    RawRange(fd, F_UNLCK, offset, 4096);
  }
  close(fd);
}

void BM_LogAppend(benchmark::State& state) {
  zdb::TZDBOSFileManager files(nullptr);
  BenchObject config(zdb::TZDBLockKind::Config);
  BenchObject log(zdb::TZDBLockKind::Log);
  BenchLockManager locks(&config, files, "log.lck");
  locks.Open();
  zdb::TZDBLogManager manager(log, files, locks);
  manager.SetFileName(zdb::FromUtf8(Folder() + "/bench.ZDBLog"));
  manager.SetMaximumFileSize(1048576);
  manager.Open();
  zdb::TZDBLogEvent event(manager);
  event.Description = u"Login of Administrator from 127.0.0.1";
  event.UserName = u"Administrator";
  event.ProcessName = u"bench";
  event.Version = zdb::Currency::FromRaw(22400);
  for (auto _ : state) {
    ++event.ErrorCode;
    manager.LogEvent(event);
  }
}

void BM_RawLogAppend(benchmark::State& state) {
  const int lockFd = open((Folder() + "/rawlog.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int fd = open((Folder() + "/raw.ZDBLog").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  std::vector<char> record(1024, 'r');
  int32_t next = 1;
  const off_t transaction = zdb::LockOffsetOf(zdb::TZDBLockKind::Log, zdb::ltTransaction, 1);
  const off_t write = zdb::LockOffsetOf(zdb::TZDBLockKind::Log, zdb::ltWrite, 1);
  for (auto _ : state) {
    RawRange(lockFd, F_WRLCK, transaction, 1);
    // Only the cost of reading the header counts here. The value is dropped and the local next
    // decides where the record goes.
    int32_t header = 0;
    benchmark::DoNotOptimize(pread(fd, &header, 4, 0));
    RawRange(lockFd, F_WRLCK, write, 4096);
    // Starts over once the next record would pass 1 MB, the limit BM_LogAppend sets too. Record
    // 1023 ends at 1023 * 1024 + 4 = 1047556 and fits; 1024 would end at 1048580, so next returns
    // to 1, at offset 4 behind the header.
    if (1048576 < int64_t{next} * 1024 + 4) next = 1;
    benchmark::DoNotOptimize(pwrite(fd, record.data(), record.size(), off_t{next - 1} * 1024 + 4));
    ++next;
    benchmark::DoNotOptimize(pwrite(fd, &next, 4, 0));
    fsync(fd);
    RawRange(lockFd, F_UNLCK, write, 4096);
    RawRange(lockFd, F_UNLCK, transaction, 1);
  }
  close(fd);
  close(lockFd);
}

// Threads blocked on a lock use no CPU time, so the wall clock is measured. These two settings add
// "/real_time/threads:8" to the benchmark name, and the names in main have to carry the same
// suffix.
BENCHMARK(BM_GetNextTimeStamp)->Threads(8)->UseRealTime();
BENCHMARK(BM_MutexClockCounter)->Threads(8)->UseRealTime();
BENCHMARK(BM_ObjectLockUnlock);
BENCHMARK(BM_RawFcntlRangePair);
BENCHMARK(BM_LogAppend);
BENCHMARK(BM_RawLogAppend);

}  // namespace

int main(int argc, char** argv) {
  FolderRemover remover;
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"GetNextTimeStamp, 8 threads", "BM_GetNextTimeStamp/real_time/threads:8",
        "BM_MutexClockCounter/real_time/threads:8"},
       {"Object lock/unlock vs raw fcntl pair", "BM_ObjectLockUnlock", "BM_RawFcntlRangePair", true},
       {"Log append vs raw calls", "BM_LogAppend", "BM_RawLogAppend", true}});
}
