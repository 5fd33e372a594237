#include "report/qelfreeze.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "report/qelcentral.h"
#include "report/qelevent.h"
#include "report/qelthreads.h"
#include "report/qeltools_msg.h"

namespace qel {
namespace {

// The answer message number: registered on every watchdog window first, so each gets the same one.
constexpr uint32_t kAnswerMsg = kFirstFreeMessage;

std::atomic<uint32_t> gTimeout{60000};
std::atomic<int32_t> gRounds{0};
std::atomic<int32_t> gPauseCount{-1};
std::atomic<uint32_t> gWatchdogTid{0};
std::atomic<TMsgWindowHandle> gWatchdogWindow{0};
std::atomic<bool> gAnswered{false};

// Start and stop, and the state they set up: guarded by gStateLock.
std::mutex gStateLock;
bool gStarted = false;
TMsgWindowHandle gMainWindow = 0;
uint32_t gMainThread = 0;
std::atomic<uint32_t> gProbeMsg{0};
std::shared_ptr<TManualEvent> gStop;
std::unique_ptr<std::thread> gThread;
std::shared_ptr<TManualEvent> gThreadEnded;

std::mutex gPauseLock;
std::shared_ptr<TManualEvent> gPauseEvent;  // guarded by gPauseLock; exists while paused

// One watchdog of the process runs; another waits here until the first ends.
std::mutex& WatchdogMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::shared_ptr<TManualEvent> PauseEvent() {
  std::lock_guard<std::mutex> guard(gPauseLock);
  return gPauseEvent;
}

void OnAnswer(TMsgWindowHandle, uint32_t, uintptr_t WParam, intptr_t LParam, intptr_t&) {
  if (WParam == kFreezeAnswer && LParam == static_cast<intptr_t>(kFreezeAnswer)) gAnswered = true;
}

// Runs in the main thread when it handles the probe.
void AnswerFreezeProbe(TMsgWindowHandle, uint32_t, uintptr_t WParam, intptr_t, intptr_t& Result) {
  const bool toWindow =
      WParam != 0 && PostWindowMessage(static_cast<TMsgWindowHandle>(WParam), kAnswerMsg, kFreezeAnswer, kFreezeAnswer);
  if (!toWindow) {
    if (const TMsgWindowHandle watchdog = gWatchdogWindow.load())
      PostWindowMessage(watchdog, kAnswerMsg, kFreezeAnswer, kFreezeAnswer);
  }
  Result = static_cast<intptr_t>(kFreezeAnswer);
}

void WatchdogThread(std::shared_ptr<TManualEvent> Stop, std::shared_ptr<TManualEvent> Ended, TMsgWindowHandle MainWindow) {
  const uint32_t self = platform::ThreadId();
  gWatchdogTid = self;
  SetThreadName(self, kAntiFreezeThreadName);
  platform::SetThreadPriority(self, 2);
  AddMessageHandler(OnAnswer, kAnswerMsg);
  gWatchdogWindow = ThreadMessageWindow();
  std::unique_lock<std::mutex> only(WatchdogMutex(), std::defer_lock);
  // try_lock and a wait on the stop event rather than a timed lock: the thread checker cannot follow
  // timed locks.
  while (!only.try_lock())
    if (Stop->WaitFor(50)) break;
  if (only.owns_lock()) {
    const uint32_t base = std::max<uint32_t>(gTimeout.load() / 10, 1);
    uint32_t interval = base;
    while (!Stop->IsSet()) {
      if (std::shared_ptr<TManualEvent> pause = PauseEvent()) {
        pause->Wait();
        continue;  // the stop event may have been set meanwhile
      }
      PostWindowMessage(MainWindow, gProbeMsg.load(), 0, 0);
      if (Stop->WaitFor(interval)) break;
      gAnswered = false;
      while (ProcessThreadMessages(0) != 0) {
      }
      if (gAnswered.load()) {
        gRounds = 0;
        interval = base;
        continue;
      }
      if (PauseEvent()) continue;  // paused during the round: it does not count
      if (++gRounds >= 10) {
        ProcessException(etFrozen, nullptr, 0, true, 0, 0, nullptr, esAntiFreezeCheck, nullptr, 0, nullptr);
        gRounds = 0;
        interval += interval / 2;
      }
    }
  }
  gWatchdogWindow = 0;
  RemoveMessageHandler(OnAnswer, kAnswerMsg);
  RecordThreadInfo(self, {}, u"", 0, 0, u"");
  gWatchdogTid = 0;
  Ended->Set();
}

}  // namespace

void InitFreezeWatchdog() {
  std::lock_guard<std::mutex> guard(gStateLock);
  if (gStarted) return;
  const uint32_t probe = AddMessageHandler(AnswerFreezeProbe, 0);
  if (probe == 0) return;  // no window: no watchdog
  gMainWindow = ThreadMessageWindow();
  gMainThread = platform::ThreadId();
  gProbeMsg = probe;
  gStop = std::make_shared<TManualEvent>();
  gThreadEnded = std::make_shared<TManualEvent>();
  gRounds = 0;
  gPauseCount = -1;
  gThread = std::make_unique<std::thread>(WatchdogThread, gStop, gThreadEnded, gMainWindow);
  gStarted = true;
}

void CloseFreezeWatchdog() {
  std::unique_ptr<std::thread> thread;
  std::shared_ptr<TManualEvent> ended;
  {
    std::lock_guard<std::mutex> guard(gStateLock);
    if (!gStarted) return;
    gStarted = false;
    gStop->Set();
    gStop.reset();
    {
      std::lock_guard<std::mutex> pauseGuard(gPauseLock);
      if (gPauseEvent) gPauseEvent->Set();
      gPauseEvent.reset();
    }
    gPauseCount = -1;
    RemoveMessageHandler(AnswerFreezeProbe, gProbeMsg.load(), gMainThread);
    gProbeMsg = 0;
    gMainWindow = 0;
    thread = std::move(gThread);
    ended = std::move(gThreadEnded);
  }
  // A thread cannot be killed here: one that is stuck (in a report it started) is left to end by itself.
  if (ended->WaitFor(500))
    thread->join();
  else
    thread->detach();
}

void PauseFreezeWatchdog(bool Pause) {
  const uint32_t watchdog = gWatchdogTid.load();
  if (watchdog == 0 || watchdog == platform::ThreadId()) return;
  if (Pause) {
    gRounds = 0;
    std::lock_guard<std::mutex> guard(gPauseLock);
    if (++gPauseCount == 0) gPauseEvent = std::make_shared<TManualEvent>();
  } else {
    std::lock_guard<std::mutex> guard(gPauseLock);
    if (gPauseCount.load() < 0) return;  // not paused: an unmatched resume changes nothing
    if (--gPauseCount < 0 && gPauseEvent) {
      gPauseEvent->Set();
      gPauseEvent.reset();
    }
    gRounds = 0;
  }
}

void ResetFreezeRounds() { gRounds = 0; }
void SetFreezeTimeout(uint32_t Milliseconds) { gTimeout = Milliseconds; }
uint32_t FreezeTimeoutMs() { return gTimeout.load(); }
uint32_t FreezeWatchdogThreadId() { return gWatchdogTid.load(); }
int32_t FreezeRounds() { return gRounds.load(); }
uint32_t FreezeProbeMessage() { return gProbeMsg.load(); }
uint32_t FreezeAnswerMessage() { return kAnswerMsg; }

}  // namespace qel
