#pragma once
// The engine's auto-reset event and its timer: a timer owns a dedicated thread instead of a
// window-message timer, so that periodic work runs in processes without a message loop.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

// An unnamed auto-reset event, not signalled at creation: Signal lets one wait through and the
// event resets itself. May be signalled and waited on from any threads.
class TZDBEvent {
 public:
  // A WaitFor time-out that never expires (also what -1 becomes).
  static constexpr uint32_t Infinite = 0xFFFFFFFF;

  TZDBEvent() = default;
  TZDBEvent(const TZDBEvent&) = delete;
  TZDBEvent& operator=(const TZDBEvent&) = delete;

  void Signal();
  void Reset();
  // True when the event was signalled within Timeout milliseconds (and consumes the signal).
  bool WaitFor(uint32_t Timeout);

  bool GetManualReset() const { return FManualReset; }

 private:
  const bool FManualReset = false;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled = false;  // guarded by FLock
};

class TZDBThreadTimer;

// The thread that a timer starts and stops behind the scenes: waits Interval ms on its event, calls
// the timer's DoTimer on a time-out and ends on a signal or Terminate.
class TZDBTimerThread final : public TZDBThread {
 public:
  TZDBTimerThread(TZDBThreadTimer* ATimer, uint32_t IntervalToUse);
  ~TZDBTimerThread() override;

  // Terminate, resume while it counts as suspended, and wake a waiting Execute at once.
  void Stop();

  TZDBThreadTimer* GetTimer() const { return FTimer; }
  uint32_t GetInterval() const { return FInterval; }

 protected:
  void Execute() override;

 private:
  TZDBEvent FEvent;
  TZDBThreadTimer* const FTimer;  // not owned
  const uint32_t FInterval;
};

// A periodic timer: while Enabled, with a non-zero Interval and a handler, a timer thread calls
// OnTimer every Interval ms, counted from the end of the previous call (a slow handler stretches
// the period; calls never overlap).
//
// States: idle (no thread) <-> running (thread waiting). Every change of Interval, Enabled (to a new
// value) or OnTimer passes through idle: the old thread is stopped, waited for and freed before the
// value changes and a new thread starts, so the handler never runs while it is being replaced.
//
// The writers belong to the thread that configures the timer. The handler runs on the timer thread
// and must not call a writer of its own timer: the writer would wait for the thread it runs on, so
// it raises the thread error instead and changes nothing.
class TZDBThreadTimer {
 public:
  TZDBThreadTimer();
  virtual ~TZDBThreadTimer();
  TZDBThreadTimer(const TZDBThreadTimer&) = delete;
  TZDBThreadTimer& operator=(const TZDBThreadTimer&) = delete;

  uint32_t GetInterval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  const TZDBNotifyEvent<TZDBThreadTimer>& GetOnTimer() const { return FOnTimer; }
  // Always restarts the timer, also with the same handler.
  void SetOnTimer(TZDBNotifyEvent<TZDBThreadTimer> Value);

  // The running timer thread, nullptr while the timer is idle.
  TZDBTimerThread* GetThread() const { return FThread.get(); }

  // Calls the handler with this timer (on the timer thread).
  void DoTimer();

 protected:
  void UpdateTimer();

 private:
  void CheckNotInHandler() const;
  void StopThread();

  uint32_t FInterval = 1000;
  std::unique_ptr<TZDBTimerThread> FThread;
  TZDBNotifyEvent<TZDBThreadTimer> FOnTimer;
  bool FEnabled = false;
};

}  // namespace zdb
