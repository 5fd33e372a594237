#pragma once
// The engine's concurrency floor: its thread base class, the recursive critical section, the
// spinning reader-writer section on one interlocked counter, the randomised retry wait of every
// engine lock loop, and the small helpers that the whole engine calls (release, interlocked
// counters, rounding, byte comparison and copies, the block-number hash).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_handle.h"

namespace zdb {

// A notification handler, called with the object that sends it.
template <class TSender>
using TZDBNotifyEvent = std::function<void(TSender* Sender)>;

// Thread priorities, lowest first. Relative to the process: -15, -2, -1, 0, 1, 2, 15.
enum TZDBThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Called in a thread whose Execute raised, inside the catch block (the exception is current), before
// the thread ends; an exception report facility installs it. With a hook installed such a thread
// ends with the result -1. Without one the exception is dropped and the result stays as Execute left it.
class TZDBThread;
using TZDBThreadExceptionHook = void (*)(TZDBThread& Thread);
void SetThreadExceptionHook(TZDBThreadExceptionHook Hook);
TZDBThreadExceptionHook ThreadExceptionHook();

// Raises "Thread error: %s (%s)" (EZDBRuntimeError) with the system's text for ErrorCode and the
// code in decimal; nothing for 0.
void RaiseThreadError(int ErrorCode);

// Base of every engine thread. A subclass overrides Execute, which polls GetTerminated.
//
// States: created -> running Execute -> Terminate requested (the flag only) -> ended (DoTerminate,
// Finished) -> freed, by itself when FreeOnTerminate, else by its owner.
//
// Construction and start. C++ cannot run a virtual Execute before the most-derived constructor has
// finished, so no constructor here starts the OS thread:
//  - created suspended (the usual form): the first Resume that brings the suspend count to 0
//    starts it; a class that must finish its own construction calls Resume at the end of its
//    constructor;
//  - created not suspended: the most-derived constructor calls AfterConstruction as its last
//    statement (or the creator right after construction), which starts the thread.
//
// Suspension. A running thread cannot be stopped from outside on Linux. Suspend raises the suspend
// count; the thread itself pauses at its next PausePoint, which an Execute loop calls where a pause
// is safe, until Resume brings the count back to 0 or Terminate is requested. A thread that never
// calls PausePoint is not paused by Suspend. A thread not yet started just needs one more Resume.
//
// Destruction. The base destructor terminates and waits for a thread that still runs, but by then
// the subclass's members are gone: every subclass whose Execute uses its own members (or whose
// Terminate override wakes the thread) calls TerminateAndWait first in its own destructor.
//
// Locking: FLock guards the suspend state, the thread identity and the exit code; the flags read by
// other threads are atomics.
class TZDBThread : public TZDBHandleObject {
 public:
  explicit TZDBThread(bool CreateSuspended);
  ~TZDBThread() override;

  // Asks the thread to end: sets the flag (and wakes a PausePoint). Subclasses extend it to wake
  // their thread from whatever it waits on.
  virtual void Terminate();

  // Starts a thread that was created not suspended; nothing otherwise.
  void AfterConstruction();
  // Lowers the suspend count; at 0 starts the thread (first time) or lets it leave its PausePoint.
  void Resume();
  // Raises the suspend count; see Suspension above.
  void Suspend();
  // Waits without time-out for the thread to end and returns its exit code; 0 when it never ran.
  // Called from the thread itself it raises the thread error (it would wait forever).
  int32_t WaitFor();

  uint32_t GetThreadHandle() const { return FThreadHandle.load(); }
  uint32_t GetThreadID() const { return FThreadID.load(); }
  TZDBThreadPriority GetPriority() const { return FPriority.load(); }
  // Applies the priority at once to a started thread.
  void SetPriority(TZDBThreadPriority Value);
  bool GetSuspended() const;
  // Calls Suspend or Resume when the value changes.
  void SetSuspended(bool Value);
  bool GetFreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }
  const TZDBNotifyEvent<TZDBThread>& GetOnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TZDBNotifyEvent<TZDBThread> Value) { FOnTerminate = std::move(Value); }
  bool GetTerminated() const { return FTerminated.load(); }
  bool GetCreateSuspended() const { return FCreateSuspended; }
  bool GetStarted() const { return FStarted.load(); }
  bool GetFinished() const { return FFinished.load(); }

 protected:
  // Calls OnTerminate with this thread; runs in the ending thread.
  virtual void DoTerminate();
  // The thread's work.
  virtual void Execute() = 0;

  // A cooperative pause: blocks while the thread counts as suspended and no Terminate was asked.
  void PausePoint();
  // Terminate (virtual) and WaitFor when the thread was started and has not ended; for destructors.
  void TerminateAndWait();

  int32_t GetReturnValue() const { return FReturnValue; }
  void SetReturnValue(int32_t Value) { FReturnValue = Value; }

 private:
  // Creates the OS thread (FLock held); gives the error to raise once FLock is released, or 0.
  int StartThread(std::unique_lock<std::mutex>& Lock);
  void ApplyPriority();
  void ThreadEntry();
  bool OnOwnThread() const;

  std::atomic<uint32_t> FThreadHandle{0};
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<TZDBThreadPriority> FPriority{tpNormal};
  const bool FCreateSuspended;
  bool FSuspended;          // guarded by FLock
  int32_t FSuspendCount;    // guarded by FLock
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  int32_t FReturnValue = 0;  // the thread's own
  int32_t FExitCode = 0;     // guarded by FLock, valid once FFinished
  TZDBNotifyEvent<TZDBThread> FOnTerminate;

  mutable std::mutex FLock;
  std::condition_variable FStateChanged;
  std::thread FThread;  // guarded by FLock
};

// An operating-system critical section: recursive for the thread that holds it.
class TZDBCriticalSection {
 public:
  TZDBCriticalSection() = default;
  TZDBCriticalSection(const TZDBCriticalSection&) = delete;
  TZDBCriticalSection& operator=(const TZDBCriticalSection&) = delete;

  void Enter() { FHandle.lock(); }
  void Leave() { FHandle.unlock(); }

 private:
  std::recursive_mutex FHandle;
};

// The reader-writer counter protocol on any interlocked Integer: 0 free, n > 0 held by n readers,
// -1 held by one writer. WaitCount is compared unsigned, so -1 means no limit; WaitTime is in
// milliseconds. Two blocked attempts spin; every later one sleeps RandomBackoff (attempt, WaitTime).
// No fairness: a steady flow of readers can keep a writer waiting. Not re-entrant.
bool BeginReadCounter(std::atomic<int32_t>& Counter, int32_t WaitCount, uint32_t WaitTime);
bool EndReadCounter(std::atomic<int32_t>& Counter);
bool BeginWriteCounter(std::atomic<int32_t>& Counter, int32_t WaitCount, uint32_t WaitTime);
bool EndWriteCounter(std::atomic<int32_t>& Counter);

// Many readers or one writer on one counter; the Begin calls wait without limit. Safe from any
// thread; not re-entrant (a writer asking again, or a reader asking to write, waits forever).
class TZDBReadWriteSection {
 public:
  TZDBReadWriteSection() = default;
  TZDBReadWriteSection(const TZDBReadWriteSection&) = delete;
  TZDBReadWriteSection& operator=(const TZDBReadWriteSection&) = delete;

  void BeginRead(uint32_t WaitTime) { BeginReadCounter(FValue, -1, WaitTime); }
  void EndRead() { EndReadCounter(FValue); }
  void BeginWrite(uint32_t WaitTime) { BeginWriteCounter(FValue, -1, WaitTime); }
  void EndWrite() { EndWriteCounter(FValue); }
  int32_t GetValue() const { return FValue.load(); }

 private:
  std::atomic<int32_t> FValue{0};
};

// The wait in milliseconds before retry number Attempt: WaitTime for attempt 0, otherwise a
// pseudo-random whole number below WaitTime x min(Attempt, 2)^2 (0 when that range is empty).
uint32_t RandomBackoff(int32_t Attempt, uint32_t WaitTime);

// Takes the object, clears the variable, then frees the object (nil is allowed).
template <class T>
void FreeAndNilObject(T*& Obj) {
  T* object = Obj;
  Obj = nullptr;
  delete object;
}
template <class T>
void FreeAndNilObject(std::unique_ptr<T>& Obj) {
  Obj.reset();
}

// Interlocked +1 / -1, giving the new value.
inline int32_t AtomicIncrement(std::atomic<int32_t>& Value) { return Value.fetch_add(1) + 1; }
inline int32_t AtomicDecrement(std::atomic<int32_t>& Value) { return Value.fetch_sub(1) - 1; }
// Stores NewValue when Target equals Comparand; gives the previous Target.
inline int32_t AtomicCompareExchange(std::atomic<int32_t>& Target, int32_t NewValue, int32_t Comparand) {
  Target.compare_exchange_strong(Comparand, NewValue);
  return Comparand;
}

// Value when it is a multiple of Step, otherwise (Value div Step) x Step + Step, the division
// truncating toward zero. Step must not be 0.
constexpr int32_t RoundUpToMultiple(int32_t Value, int32_t Step) {
  return Value % Step == 0 ? Value : (Value / Step) * Step + Step;
}
constexpr int64_t RoundUpToMultiple(int64_t Value, int64_t Step) {
  return Value % Step == 0 ? Value : (Value / Step) * Step + Step;
}

inline int32_t BytesLength(const TZDBBytes& Bytes) { return static_cast<int32_t>(Bytes.size()); }

// Byte-by-byte unsigned comparison over the shorter length; on a common prefix the longer is
// larger. Gives -1, 0 or 1.
int32_t CompareBuffers(const void* Left, int32_t LeftLength, const void* Right, int32_t RightLength);
int32_t CompareBytes(const TZDBBytes& Left, const TZDBBytes& Right);

// Copies Count bytes from Source + SourceOffset into Dest at DestOffset; nothing when Count <= 0 or
// Dest is empty. A range that does not fit in Dest raises std::out_of_range instead of writing
// past its end.
void CopyIntoBytes(const void* Source, int32_t SourceOffset, TZDBBytes& Dest, int32_t Count, int32_t DestOffset);

// Zero-fill Count elements from Offset (Index); nothing when Count <= 0 or the array is empty.
// A range that does not fit raises std::out_of_range.
void ZeroBytes(TZDBBytes& Bytes, int32_t Offset, int32_t Count);
void ZeroWords(std::vector<uint16_t>& Words, int32_t Index, int32_t Count);
void ZeroLongWords(std::vector<uint32_t>& LongWords, int32_t Index, int32_t Count);

// Raises EZDBAbortException with Msg.
[[noreturn]] void RaiseAbortError(const String& Msg);

// The published 32-bit MurmurHash2 (seed 0xC58F1A7B) of the four little-endian bytes of Value;
// the page cache spreads block numbers over its buckets with it.
uint32_t HashBufferNumber(uint32_t Value);

}  // namespace zdb
