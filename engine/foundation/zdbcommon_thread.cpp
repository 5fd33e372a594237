#include "engine/foundation/zdbcommon_thread.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_format.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"

namespace zdb {

namespace {

String IntToText(int64_t value) { return FromUtf8(std::to_string(value)); }

// The system's text for a code without its closing line break and full stop, as messages embed it.
String SystemErrorText(int code) {
  String text = SystemErrorMessage(code);
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return text;
}

// Relative OS priorities of TZDBThreadPriority, lowest first.
constexpr int kPriorities[] = {-15, -2, -1, 0, 1, 2, 15};

std::atomic<uint32_t> gNextThreadHandle{1};
std::atomic<TZDBThreadExceptionHook> gThreadExceptionHook{nullptr};

}  // namespace

void SetThreadExceptionHook(TZDBThreadExceptionHook Hook) { gThreadExceptionHook.store(Hook); }
TZDBThreadExceptionHook ThreadExceptionHook() { return gThreadExceptionHook.load(); }

void RaiseThreadError(int ErrorCode) {
  if (ErrorCode == 0) return;
  throw EZDBRuntimeError(SubstituteArgs(ZDB_RTL_THREAD_ERROR, {SystemErrorText(ErrorCode), IntToText(ErrorCode)}));
}

// ---------------------------------------------------------------------------------------------
// TZDBThread

TZDBThread::TZDBThread(bool CreateSuspended)
    : FCreateSuspended(CreateSuspended), FSuspended(CreateSuspended), FSuspendCount(CreateSuspended ? 1 : 0) {}

TZDBThread::~TZDBThread() {
  // A destructor cannot raise: the waiting of WaitFor is done here without its checks.
  if (FStarted.load() && !FFinished.load() && !OnOwnThread()) {
    TZDBThread::Terminate();
    std::unique_lock<std::mutex> lock(FLock);
    FStateChanged.wait(lock, [this] { return FFinished.load(); });
  }
  std::unique_lock<std::mutex> lock(FLock);
  if (FThread.joinable()) {
    if (OnOwnThread()) {
      FThread.detach();  // a thread freeing itself
    } else {
      std::thread thread = std::move(FThread);
      lock.unlock();
      thread.join();
    }
  }
}

void TZDBThread::Terminate() {
  // Notified under the lock: a thread that frees itself may end and be gone as soon as it sees the
  // flag, so nothing of it may be touched once the lock is released.
  std::lock_guard<std::mutex> lock(FLock);
  FTerminated.store(true);
  FStateChanged.notify_all();
}

// Once the body may run, a thread that frees itself can be gone: the starters below touch no member
// after releasing FLock, which the new thread needs before its body starts.

void TZDBThread::AfterConstruction() {
  int error = 0;
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FCreateSuspended && !FStarted.load() && FSuspendCount <= 0) error = StartThread(lock);
  }
  RaiseThreadError(error);
}

void TZDBThread::Resume() {
  int error = 0;
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (FSuspendCount <= 0) return;
    if (--FSuspendCount > 0) return;
    FSuspended = false;
    if (!FStarted.load()) {
      error = StartThread(lock);
    } else {
      FStateChanged.notify_all();
    }
  }
  RaiseThreadError(error);
}

void TZDBThread::Suspend() {
  std::lock_guard<std::mutex> lock(FLock);
  // Nothing can fail here: the thread pauses itself at its next PausePoint.
  FSuspended = true;
  ++FSuspendCount;
}

bool TZDBThread::GetSuspended() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSuspended;
}

void TZDBThread::SetSuspended(bool Value) {
  if (Value == GetSuspended()) return;
  if (Value) {
    Suspend();
  } else {
    Resume();
  }
}

int32_t TZDBThread::WaitFor() {
  if (!FStarted.load()) return 0;
  std::unique_lock<std::mutex> lock(FLock);
  // Only a thread still running can be the caller itself (kernel identifiers are reused later).
  if (!FFinished.load() && OnOwnThread()) {
    lock.unlock();
    RaiseThreadError(EDEADLK);
  }
  FStateChanged.wait(lock, [this] { return FFinished.load(); });
  return FExitCode;
}

void TZDBThread::SetPriority(TZDBThreadPriority Value) {
  FPriority.store(Value);
  if (FStarted.load()) ApplyPriority();
}

void TZDBThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

void TZDBThread::PausePoint() {
  std::unique_lock<std::mutex> lock(FLock);
  FStateChanged.wait(lock, [this] { return FSuspendCount <= 0 || FTerminated.load(); });
}

void TZDBThread::TerminateAndWait() {
  if (FStarted.load() && !FFinished.load() && !OnOwnThread()) {
    Terminate();
    WaitFor();
  }
}

bool TZDBThread::OnOwnThread() const {
  uint32_t id = FThreadID.load();
  return id != 0 && id == platform::ThreadId();
}

int TZDBThread::StartThread(std::unique_lock<std::mutex>& Lock) {
  try {
    FThread = std::thread([this] { ThreadEntry(); });
  } catch (const std::system_error& e) {
    // Not started: it stays suspended, and a later Resume may try again.
    ++FSuspendCount;
    FSuspended = true;
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  }
  // The kernel's identifier is only known inside the new thread: wait for it to say it.
  FStateChanged.wait(Lock, [this] { return FThreadID.load() != 0; });
  FThreadHandle.store(gNextThreadHandle.fetch_add(1));
  // The priority is set before the body may start; a failure is raised once the thread runs.
  const int error = platform::SetThreadPriority(FThreadID.load(), kPriorities[FPriority.load()]);
  FStarted.store(true);
  FStateChanged.notify_all();
  return error;
}

void TZDBThread::ApplyPriority() {
  int error = 0;
  {
    // Under the lock the thread cannot finish meanwhile, so its identifier is still its own.
    std::lock_guard<std::mutex> lock(FLock);
    if (!FFinished.load()) error = platform::SetThreadPriority(FThreadID.load(), kPriorities[FPriority.load()]);
  }
  RaiseThreadError(error);
}

void TZDBThread::ThreadEntry() {
  {
    std::unique_lock<std::mutex> lock(FLock);
    FThreadID.store(platform::ThreadId());
    FStateChanged.notify_all();
    // The body starts once the starter has finished recording the start.
    FStateChanged.wait(lock, [this] { return FStarted.load(); });
  }
  if (!FTerminated.load()) {
    try {
      Execute();
    } catch (...) {
      // However Execute ended, the thread ends in order: nothing may escape a thread's routine.
      if (TZDBThreadExceptionHook hook = gThreadExceptionHook.load()) {
        FReturnValue = -1;
        try {
          hook(*this);
        } catch (...) {
        }
      }
    }
  }
  bool freeOnTerminate = FFreeOnTerminate.load();
  int32_t result = FReturnValue;
  try {
    DoTerminate();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FExitCode = result;
    FFinished.store(true);
    // Under the lock: the owner may free the object as soon as it sees FFinished.
    FStateChanged.notify_all();
  }
  if (freeOnTerminate) delete this;
}

// ---------------------------------------------------------------------------------------------
// Reader-writer counters

namespace {

template <class TryAcquire>
bool AcquireCounter(std::atomic<int32_t>& Counter, int32_t WaitCount, uint32_t WaitTime, TryAcquire tryAcquire) {
  uint32_t attempt = 0;
  const uint32_t limit = static_cast<uint32_t>(WaitCount);
  // -1 is no limit: the count stops at 2 (every later attempt waits alike), so that a wait longer than
  // 2^32 attempts (an hour of yields with WaitTime 0) never ends without the counter.
  const bool unlimited = limit == UINT32_MAX;
  while (unlimited || attempt < limit) {
    int32_t c = Counter.load();
    int result = tryAcquire(c);
    if (result > 0) return true;
    if (result == 0) continue;  // lost a race: try again without counting an attempt
    if (attempt >= 2) SleepMilliseconds(RandomBackoff(static_cast<int32_t>(attempt < 2 ? attempt : 2), WaitTime));
    if (!unlimited || attempt < 2) ++attempt;
  }
  return false;
}

}  // namespace

bool BeginReadCounter(std::atomic<int32_t>& Counter, int32_t WaitCount, uint32_t WaitTime) {
  return AcquireCounter(Counter, WaitCount, WaitTime, [&Counter](int32_t c) {
    if (c < 0) return -1;
    return Counter.compare_exchange_weak(c, c + 1) ? 1 : 0;
  });
}

bool BeginWriteCounter(std::atomic<int32_t>& Counter, int32_t WaitCount, uint32_t WaitTime) {
  return AcquireCounter(Counter, WaitCount, WaitTime, [&Counter](int32_t c) {
    if (c != 0) return -1;
    return Counter.compare_exchange_weak(c, -1) ? 1 : 0;
  });
}

bool EndReadCounter(std::atomic<int32_t>& Counter) {
  int32_t c = Counter.load();
  while (c > 0) {
    if (Counter.compare_exchange_weak(c, c - 1)) return true;
  }
  return false;
}

bool EndWriteCounter(std::atomic<int32_t>& Counter) {
  if (Counter.load() != -1) return false;
  Counter.store(0);  // only the holder calls this
  return true;
}

uint32_t RandomBackoff(int32_t Attempt, uint32_t WaitTime) {
  if (Attempt <= 0) return WaitTime;
  const uint64_t factor = Attempt >= 2 ? 4 : 1;
  const uint64_t range = static_cast<uint64_t>(WaitTime) * factor;
  constexpr uint64_t kLargest = std::numeric_limits<int32_t>::max();
  // The process's generator, seeded once at start-up.
  return static_cast<uint32_t>(RandomInteger(static_cast<int32_t>(range < kLargest ? range : kLargest)));
}

// ---------------------------------------------------------------------------------------------
// Small helpers

int32_t CompareBuffers(const void* Left, int32_t LeftLength, const void* Right, int32_t RightLength) {
  const int32_t common = LeftLength < RightLength ? LeftLength : RightLength;
  if (common > 0) {
    int diff = std::memcmp(Left, Right, static_cast<size_t>(common));
    if (diff != 0) return diff > 0 ? 1 : -1;
  }
  if (LeftLength == RightLength) return 0;
  return LeftLength > RightLength ? 1 : -1;
}

int32_t CompareBytes(const TZDBBytes& Left, const TZDBBytes& Right) {
  return CompareBuffers(Left.data(), BytesLength(Left), Right.data(), BytesLength(Right));
}

namespace {

void CheckRange(size_t size, int32_t offset, int32_t count, const char* what) {
  if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > size) {
    throw std::out_of_range(std::string(what) + ": range outside the array");
  }
}

template <class T>
void ZeroElements(std::vector<T>& values, int32_t index, int32_t count, const char* what) {
  if (count <= 0 || values.empty()) return;
  CheckRange(values.size(), index, count, what);
  std::memset(values.data() + index, 0, static_cast<size_t>(count) * sizeof(T));
}

}  // namespace

void CopyIntoBytes(const void* Source, int32_t SourceOffset, TZDBBytes& Dest, int32_t Count, int32_t DestOffset) {
  if (Count <= 0 || Dest.empty()) return;
  CheckRange(Dest.size(), DestOffset, Count, "CopyIntoBytes");
  std::memmove(Dest.data() + DestOffset, static_cast<const uint8_t*>(Source) + SourceOffset, static_cast<size_t>(Count));
}

void ZeroBytes(TZDBBytes& Bytes, int32_t Offset, int32_t Count) { ZeroElements(Bytes, Offset, Count, "ZeroBytes"); }

void ZeroWords(std::vector<uint16_t>& Words, int32_t Index, int32_t Count) {
  ZeroElements(Words, Index, Count, "ZeroWords");
}

void ZeroLongWords(std::vector<uint32_t>& LongWords, int32_t Index, int32_t Count) {
  ZeroElements(LongWords, Index, Count, "ZeroLongWords");
}

void RaiseAbortError(const String& Msg) { throw EZDBAbortException(Msg); }

uint32_t HashBufferNumber(uint32_t Value) {
  // MurmurHash2 of one 4-byte block: h = seed xor length, then the block is mixed in once.
  constexpr uint32_t m = 0x5BD1E995;
  constexpr uint32_t seed = 0xC58F1A7B;
  uint32_t h = seed ^ 4u;
  uint32_t k = Value * m;
  k ^= k >> 24;
  k *= m;
  h *= m;
  h ^= k;
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace zdb
