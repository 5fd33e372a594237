#include "engine/foundation/zdbcommon_event.h"

#include <cerrno>
#include <chrono>
#include <utility>

namespace zdb {

namespace {

// The timer whose handler runs on this thread, if any.
thread_local const TZDBThreadTimer* tTimerInHandler = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZDBEvent

void TZDBEvent::Signal() {
  // Notified under the lock: a waiter that sees the signal may free the event at once, so nothing of
  // it may be touched once the lock is released.
  std::lock_guard<std::mutex> lock(FLock);
  FSignalled = true;
  FChanged.notify_one();
}

void TZDBEvent::Reset() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignalled = false;
}

bool TZDBEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  const auto signalled = [this] { return FSignalled; };
  if (Timeout == Infinite) {
    FChanged.wait(lock, signalled);
  } else if (!FChanged.wait_for(lock, std::chrono::milliseconds(Timeout), signalled)) {
    return false;
  }
  FSignalled = false;  // auto-reset: this wait took the signal
  return true;
}

// ---------------------------------------------------------------------------------------------
// TZDBTimerThread

TZDBTimerThread::TZDBTimerThread(TZDBThreadTimer* ATimer, uint32_t IntervalToUse)
    : TZDBThread(true), FTimer(ATimer), FInterval(IntervalToUse) {
  SetPriority(tpLower);
  SetFreeOnTerminate(false);
  Resume();
}

TZDBTimerThread::~TZDBTimerThread() {
  // The event must outlive the thread that waits on it.
  if (GetStarted() && !GetFinished()) Stop();
  TerminateAndWait();
}

void TZDBTimerThread::Stop() {
  Terminate();
  while (GetSuspended()) Resume();
  FEvent.Signal();
}

void TZDBTimerThread::Execute() {
  while (!GetTerminated()) {
    const bool signalled = FEvent.WaitFor(FInterval);
    if (GetTerminated()) break;
    if (signalled) {
      Terminate();
    } else {
      tTimerInHandler = FTimer;
      try {
        FTimer->DoTimer();
      } catch (...) {
        tTimerInHandler = nullptr;
        throw;
      }
      tTimerInHandler = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TZDBThreadTimer

TZDBThreadTimer::TZDBThreadTimer() = default;

TZDBThreadTimer::~TZDBThreadTimer() {
  FEnabled = false;
  StopThread();
}

void TZDBThreadTimer::SetInterval(uint32_t Value) {
  CheckNotInHandler();
  if (Value == FInterval) return;
  StopThread();
  FInterval = Value;
  UpdateTimer();
}

void TZDBThreadTimer::SetEnabled(bool Value) {
  CheckNotInHandler();
  if (Value == FEnabled) return;
  StopThread();
  FEnabled = Value;
  UpdateTimer();
}

void TZDBThreadTimer::SetOnTimer(TZDBNotifyEvent<TZDBThreadTimer> Value) {
  CheckNotInHandler();
  // The old thread ends before the handler it may be calling is replaced.
  StopThread();
  FOnTimer = std::move(Value);
  UpdateTimer();
}

void TZDBThreadTimer::CheckNotInHandler() const {
  // The writer would wait for the very thread it runs on.
  if (tTimerInHandler == this) RaiseThreadError(EDEADLK);
}

void TZDBThreadTimer::StopThread() {
  if (!FThread) return;
  FThread->Stop();
  FThread->WaitFor();
  FThread.reset();
}

void TZDBThreadTimer::UpdateTimer() {
  StopThread();
  if (FInterval != 0 && FEnabled && FOnTimer) FThread = std::make_unique<TZDBTimerThread>(this, FInterval);
}

void TZDBThreadTimer::DoTimer() {
  if (FOnTimer) FOnTimer(this);
}

}  // namespace zdb
