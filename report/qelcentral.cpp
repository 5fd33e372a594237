/*
 * Carries an exception from the thread that hit it to a finished report and a decision on how the
 * program goes on. ProcessException packs the facts into a fixed-size request, sends it through a
 * pipe to one worker thread and waits on an eventfd until HandleExceptionRequest has run there;
 * without a usable worker it runs the same function in the calling thread. The request carries raw
 * addresses of the caller's data, so the caller must not return before the done signal.
 * InitExceptionWorker opens this path and CloseExceptionWorker shuts it. An emergency memory
 * reserve is given up for each report and taken again afterwards.
 */
#include "report/qelcentral.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "report/qelevent.h"
#include "report/qelfreeze.h"
#include "report/qelhandlers.h"
#include "report/qelintercept.h"
#include "report/qelprocess.h"
#include "report/qelthreads.h"
#include "report/qeltools_msg.h"
#include "report/qeltypes.h"

namespace qel {

// The request crosses the pipe as raw bytes, so its layout is pinned here: moving a member or
// changing the size of an earlier one stops the build. For example, ExceptionRecord starts at 64
// and ReportOut at 88, which leaves the record at most 24 bytes.
static_assert(offsetof(TExceptionRequest, CallingThreadId) == 8);
static_assert(offsetof(TExceptionRequest, ExceptType) == 12);
static_assert(offsetof(TExceptionRequest, ExceptObject) == 16);
static_assert(offsetof(TExceptionRequest, CanContinue) == 32);
static_assert(offsetof(TExceptionRequest, CurrentEsp) == 40);
static_assert(offsetof(TExceptionRequest, Context) == 56);
static_assert(offsetof(TExceptionRequest, ExceptionRecord) == 64);
static_assert(offsetof(TExceptionRequest, ReportOut) == 88);
static_assert(offsetof(TExceptionRequest, Source) == 96);
static_assert(offsetof(TExceptionRequest, RelatedObject) == 104);
static_assert(offsetof(TExceptionRequest, Inner) == 136);
// POSIX keeps a pipe write of up to PIPE_BUF bytes in one piece. Several threads may write at once
// under the shared lock, and a larger request could arrive mixed with another.
static_assert(sizeof(TExceptionRequest) <= PIPE_BUF, "a request must reach the pipe in one piece");

namespace {

std::mutex gHooksLock;
TCentralHooks gCentralHooks;  // guarded by gHooksLock

}  // namespace

// Returns a copy, so the callbacks in it run without gHooksLock held and may themselves call
// SetCentralHooks.
TCentralHooks CentralHooks() {
  std::lock_guard<std::mutex> guard(gHooksLock);
  return gCentralHooks;
}

namespace {

// The worker: guarded by gWorkerLock; its id is read without the lock.
std::mutex gWorkerLock;
int gPipeRead = -1, gPipeWrite = -1;
std::unique_ptr<std::thread> gWorker;
std::shared_ptr<TManualEvent> gWorkerEnded;
// Zero means no worker. The worker stores its own id when it starts, and CloseExceptionWorker sets
// it back to zero.
std::atomic<uint32_t> gWorkerTid{0};

// The write end as the callers see it (-1 when no worker takes requests). Writers hold the lock shared
// for the write, so the end is never closed (and its number reused) under a writer.
std::shared_mutex gRequestLock;
int gRequestFd = -1;  // guarded by gRequestLock

// The emergency reserve.
std::mutex gReserveLock;
bool gReserveHeld = false;       // guarded by gReserveLock
// Four pairs: even slots hold address space of kEmergencyReserveBytes, odd slots hold committed
// memory of kEmergencyCommitBytes. A null slot is a mapping that failed or was given back.
void* gReserve[8] = {};          // guarded by gReserveLock

bool WriteWhole(int Fd, const void* Data, size_t Size) {
  for (;;) {
    const ssize_t n = write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(Size);  // the pipe takes a request whole or not at all
  }
}

// A read from a pipe may return less than asked for, so the parts are added up. The end of the
// pipe (0 bytes) and errors other than EINTR both give false, which ends the worker loop.
bool ReadWhole(int Fd, void* Data, size_t Size) {
  size_t got = 0;
  while (got < Size) {
    const ssize_t n = read(Fd, static_cast<char*>(Data) + got, Size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Writes a request to the worker's pipe: 1 written whole, 0 failed (the request is dropped), -1 no worker.
int WriteRequest(const TExceptionRequest& Request) {
  std::shared_lock<std::shared_mutex> guard(gRequestLock);
  if (gRequestFd < 0) return -1;
  return WriteWhole(gRequestFd, &Request, sizeof Request) ? 1 : 0;
}

// DoneEvent is the descriptor plus one: descriptor 7 travels as 8. This keeps 0 free to mean "no
// event", even if the eventfd happens to be descriptor 0.
void SignalDone(uint64_t DoneEvent) {
  const uint64_t one = 1;
  const int fd = static_cast<int>(DoneEvent - 1);
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Waits for the done event and takes its signal (the read also orders what the worker wrote before).
bool TakeEvent(int Fd, int TimeoutMs) {
  pollfd p{Fd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, TimeoutMs)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return false;
  uint64_t value = 0;
  while (read(Fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
  return true;
}

// Serves one request at a time until the stop request (DoneEvent 0) or the end of the pipe. It
// owns its share of Ended, so the event outlives a detached worker.
void WorkerThread(int PipeRead, std::shared_ptr<TManualEvent> Ended) {
  const uint32_t self = platform::ThreadId();
  gWorkerTid = self;
  SetThreadName(self, kHandleExceptionThreadName);
  platform::SetThreadPriority(self, 2);
  for (;;) {
    TExceptionRequest request;
    if (!ReadWhole(PipeRead, &request, sizeof request) || request.DoneEvent == 0) break;
    HandleExceptionRequest(request);
    // From this signal on, the caller may return and its stack data be gone. After it, only values
    // held in the request itself may be used, such as CallingThreadId, and none of the addresses.
    SignalDone(request.DoneEvent);
    // A caller waiting in its message loop wakes up.
    if (const TMsgWindowHandle window = ThreadMessageWindow(request.CallingThreadId))
      PostWindowMessage(window, 0 /* WM_NULL */, 0, 0);
  }
  RecordThreadInfo(self, {}, u"", 0, 0, u"");
  Ended->Set();
}

// Ends the process after an exception that cannot continue (through the library's hook when there is one).
void EndProcess() {
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.TerminateSelf) hooks.TerminateSelf();
  // _exit skips static destructors and atexit handlers, which could hang or fail again in a
  // damaged process. It is reached when no hook is set or the hook returns.
  _exit(1);
}

// The handlers learn of the action but cannot stop it: what they put into handled is dropped.
void Announce(TIQEException& Exc, TExceptAction Action) {
  bool handled = false;
  NotifyExceptionHandlers(nullptr, kActionHandlers, Action, handled, Exc);
}

// The end of the program after a presentation: close, restart or continue.
void DecideEnd(TIQEException& Exc) {
  const TExceptionHooks hooks = ExceptionHooks();
  const bool restartDue = AutoActionDue(Exc.GetAutoRestart());
  // Close wins over restart when both are due. An exception that cannot continue also closes,
  // unless a restart is due: CanContinue false with a due restart takes the second branch,
  // CanContinue true with nothing due takes the last.
  if (AutoActionDue(Exc.GetAutoClose()) || (!Exc.GetCanContinue() && !restartDue)) {
    Announce(Exc, eaCloseApplication);
    if (hooks.FinishAutoActions) hooks.FinishAutoActions(Exc, true);
    EndProcess();
  } else if (restartDue) {
    Announce(Exc, eaRestartApplication);
    if (hooks.FinishAutoActions) hooks.FinishAutoActions(Exc, true);
    if (hooks.RelaunchProcess) hooks.RelaunchProcess();
  } else {
    Announce(Exc, eaContinueApplication);
  }
}

// Holds the program's threads from the main phase on and lets them go again, also when a step raises.
class TThreadHold {
 public:
  void Hold(uint32_t ExceptThreadId) {
    SuspendLibraryThreads(true, ExceptThreadId);
    FHeld = true;
  }
  void Release() {
    // FHeld is cleared only after the call, so if resuming raises, the destructor tries once more.
    // That makes a second Release after a successful one harmless.
    if (FHeld) SuspendLibraryThreads(false, 0);
    FHeld = false;
  }
  ~TThreadHold() {
    try {
      Release();
    } catch (...) {
    }
  }

 private:
  bool FHeld = false;
};

// Resumes the watchdog when ProcessException ends, however it ends.
struct TWatchdogPause {
  TWatchdogPause() { PauseFreezeWatchdog(true); }
  ~TWatchdogPause() { PauseFreezeWatchdog(false); }
};

}  // namespace

void SetCentralHooks(TCentralHooks Hooks) {
  std::lock_guard<std::mutex> guard(gHooksLock);
  gCentralHooks = std::move(Hooks);
}

// Entry point for the thread that hit the exception. It lets no C++ exception out, and normally
// returns only when the report is finished. The pointers need to stay valid just for the duration
// of the call.
void ProcessException(TExceptType ExceptType, const std::exception_ptr* ExceptObject, uintptr_t ExceptAddr,
                      bool CanContinue, uintptr_t CurrentEsp, uintptr_t CurrentEbp, const TCpuContext* Context,
                      TExceptSource Source, const void* RelatedObject, TModule Package, WStr* ReportOut,
                      const TExceptionRecord* ExceptionRecord, const AStr* PreparedStack,
                      const std::vector<TInnerException>* Inner) {
  try {
    const uint32_t self = platform::ThreadId();
    // The worker would otherwise queue a request to itself and wait forever for its own signal.
    if (self == gWorkerTid.load()) return;  // the worker's own exceptions are not reported
    const bool mainThread = self == MainThreadId();
    if (mainThread && HandlersRunningInMainThread()) return;
    // Gives address space and commit charge back before the report needs memory. The guard object
    // below takes the reserve again on every later way out by return or exception; the early
    // returns above leave it untouched.
    ReleaseEmergencyMemory();
    struct TReserveAgain {
      ~TReserveAgain() { ReserveEmergencyMemory(); }
    } reserveAgain;
    if (ExceptAddr == 0 && Context != nullptr) ExceptAddr = static_cast<uintptr_t>(Context->Rip);
    if (ExceptObject != nullptr && *ExceptObject && InheritsFromClassName(*ExceptObject, u"EAbort")) {
      // An abort is silent, but if the program cannot continue after it the process still has to
      // end here, without any report.
      if (!CanContinue) EndProcess();
      return;  // a deliberate abort is never reported
    }
    // Without given values, this function's own frame serves as the starting point for the stack.
    if (CurrentEsp == 0) CurrentEsp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (CurrentEbp == 0) CurrentEbp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The context's stack registers replace the given ones only if the context belongs to this
    // address. With Rip 0x1000, addresses 0x1000 to 0x1004 qualify and 0x1005 does not. An address
    // filled in from Rip above qualifies as well.
    if (Context != nullptr && ExceptAddr >= Context->Rip && ExceptAddr <= Context->Rip + 4) {
      CurrentEsp = static_cast<uintptr_t>(Context->Rsp);
      CurrentEbp = static_cast<uintptr_t>(Context->Rbp);
    }
    TExceptionRequest request;
    request.CallingThreadId = self;
    request.ExceptType = ExceptType;
    request.ExceptObject = reinterpret_cast<uintptr_t>(ExceptObject);
    request.ExceptAddr = ExceptAddr;
    request.CanContinue = CanContinue ? 1 : 0;
    request.CurrentEsp = CurrentEsp;
    request.CurrentEbp = CurrentEbp;
    request.Context = reinterpret_cast<uintptr_t>(Context);
    if (ExceptionRecord != nullptr) request.ExceptionRecord = *ExceptionRecord;
    request.ReportOut = reinterpret_cast<uintptr_t>(ReportOut);
    request.Source = Source;
    request.RelatedObject = reinterpret_cast<uintptr_t>(RelatedObject);
    request.Package = Package;
    if (PreparedStack != nullptr && !PreparedStack->empty()) {
      // Only address and length travel, since a string object cannot be sent as raw bytes. The
      // text stays in the caller's AStr, which must not change while the request is open.
      request.PreparedStack = reinterpret_cast<uintptr_t>(PreparedStack->data());
      request.PreparedStackLength = PreparedStack->size();
    }
    request.Inner = reinterpret_cast<uintptr_t>(Inner);

    int event = -1;
    // With the process locks held no event is created, and event stays -1. That skips the worker
    // and handles the exception in this thread, as does a failed eventfd.
    if (!ProcessLocksHeld(250)) event = eventfd(0, EFD_CLOEXEC);
    TWatchdogPause pause;
    int written = -1;
    if (event >= 0) {
      request.DoneEvent = static_cast<uint64_t>(event) + 1;
      written = WriteRequest(request);
    }
    // Three outcomes: 1 waits for the worker, 0 drops the report without waiting because no signal
    // would come, and -1 (no event or no worker) handles it right here.
    if (written >= 0) {
      if (written == 1) {
        const TMsgWindowHandle window = mainThread ? ThreadMessageWindow(self) : 0;
        if (window != 0) {
          // The main thread keeps serving its messages while it waits; the worker's wake-up message
          // ends each wait early.
          while (!TakeEvent(event, 0)) ProcessThreadMessages(100);
        } else {
          // Threads without a message window simply block. There is no time limit, because the
          // worker may still be reading this thread's data.
          TakeEvent(event, -1);
        }
      }
      close(event);
    } else {
      if (event >= 0) close(event);
      request.DoneEvent = 0;
      HandleExceptionRequest(request);
    }
    // Its release must not report the object a second time.
    if (ExceptObject != nullptr && *ExceptObject && HandlersExist(kHiddenHandlers)) {
      // An exception_ptr gives no direct access to its object, so it is thrown again and caught by
      // reference to empty its message. Other exception types pass through untouched.
      try {
        std::rethrow_exception(*ExceptObject);
      } catch (QelException& e) {
        e.Message.clear();
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

// Runs in the worker or, as the fallback, in the thread that hit the exception. It builds the
// exception object and takes it through three phases; a handler that sets handled ends the later
// ones and the presentation.
void HandleExceptionRequest(const TExceptionRequest& Request) {
  // Declared outside the try block, so its destructor lets the threads go even when a step below
  // raises.
  TThreadHold hold;
  try {
    ClearReportTempFolder();
    TIQEException::TData data;
    data.ExceptType = static_cast<TExceptType>(Request.ExceptType);
    if (Request.ExceptObject != 0) data.ExceptObject = *reinterpret_cast<const std::exception_ptr*>(Request.ExceptObject);
    data.ExceptAddr = Request.ExceptAddr;
    data.CanContinue = Request.CanContinue != 0;
    data.CrashedThreadId = Request.CallingThreadId;
    data.CurrentEsp = Request.CurrentEsp;
    data.CurrentEbp = Request.CurrentEbp;
    data.Context = reinterpret_cast<const TCpuContext*>(Request.Context);
    data.ExceptionRecord = &Request.ExceptionRecord;
    data.Source = static_cast<TExceptSource>(Request.Source);
    data.RelatedObject = reinterpret_cast<const void*>(Request.RelatedObject);
    data.Package = Request.Package;
    if (Request.PreparedStack != 0)
      data.PreparedStack.assign(reinterpret_cast<const char*>(Request.PreparedStack), Request.PreparedStackLength);
    std::vector<TInnerException> inner;
    if (Request.Inner != 0) inner = *reinterpret_cast<const std::vector<TInnerException>*>(Request.Inner);

    const std::shared_ptr<TIQESettings> settings = SettingsForAddress(reinterpret_cast<const void*>(Request.ExceptAddr));
    const std::shared_ptr<TIQEException> exc = MakeExceptionObject(settings ? settings->Module() : 0, data);
    exc->SetPhase(epQuickFiltering);
    exc->SetInner(std::move(inner));

    bool handled;
    if (data.ExceptType == etHidden) {
      // Hidden exceptions start as handled, the reverse of the others. Only a hidden handler that
      // sets handled to false sends one on through the normal phases.
      handled = true;
      NotifyExceptionHandlers(nullptr, kHiddenHandlers, eaSendBugReport, handled, *exc);
    } else {
      handled = false;
      TExceptionTimes times = ExceptionTimes();
      // Shifts the times back one place and drops the oldest. With three places, {30, 20, 10}
      // becomes {30, 30, 20}, and storing 40 in front gives {40, 30, 20}. Copying from the end is
      // needed because source and target overlap.
      std::copy_backward(times.begin(), times.end() - 1, times.end());
      times[0] = SecondsSince1601();
      SetExceptionTimes(times);
    }
    if (!handled) NotifyExceptionHandlers(nullptr, kExceptionHandlers, eaSendBugReport, handled, *exc);

    exc->SetPhase(epMainPhase);
    // Reports of type etFrozen never hold the threads, whatever the setting says.
    const bool holdThreads = data.ExceptType != etFrozen && exc->GetSuspendThreads();
    if (!handled) {
      if (holdThreads) hold.Hold(exc->GetCompleteThreadId());
      // Both results are discarded: the calls are made at this point so that they run while the
      // threads are held and before the main phase handlers are notified.
      if (exc->GetCreateScreenShot()) exc->GetScreenShot();
      if (exc->GetCreateBugReport()) exc->GetBugReport(false);
      NotifyExceptionHandlers(nullptr, kExceptionHandlers, eaSendBugReport, handled, *exc);
    }

    exc->SetPhase(epPostProcessing);
    if (!handled) NotifyExceptionHandlers(nullptr, kExceptionHandlers, eaSendBugReport, handled, *exc);

    // A handled exception still enters this block if the program cannot continue. It skips the
    // presentation and goes straight to DecideEnd.
    if (!handled || !exc->GetCanContinue()) {
      const TCentralHooks central = CentralHooks();
      const bool console = central.ProgramKind == TProgramKind::Console;
      const bool web = central.ProgramKind == TProgramKind::WebModule;
      const bool nothing = exc->GetShowSetting() == ssNothing;
      if (!handled) {
        if ((exc->GetAutoSave() || exc->GetAutoSend() || exc->GetAutoClipboard()) && central.AutoActionsCallback != nullptr)
          exc->RegisterBugReportCallback(central.AutoActionsCallback, true);
        if (console || web) {
          // Show setting ssNothing silences console and web programs here, while other programs
          // still call Show. A web module shows no window; its report text goes into the caller's
          // string, if one was given.
          if (!nothing) {
            if (console) {
              exc->Show();
            } else if (Request.ReportOut != 0) {
              *reinterpret_cast<WStr*>(Request.ReportOut) = exc->GetBugReport(true);
            }
          }
        } else {
          exc->Show();
        }
      }
      // Programs that are neither console nor web, can continue and show something skip DecideEnd.
      if (!exc->GetCanContinue() || nothing || console || web) DecideEnd(*exc);
      if (!handled) {
        const TExceptionHooks hooks = ExceptionHooks();
        if (hooks.FinishAutoActions) hooks.FinishAutoActions(*exc, false);
      }
    }
    ResetFreezeRounds();
    // The threads stay held during the presentation as well, up to this point.
    hold.Release();
  } catch (...) {
  }
}

// Does nothing when a worker exists. The write end is published last, once the thread runs, so no
// request can enter a pipe without a reader. Lock order is gWorkerLock before gRequestLock, as in
// CloseExceptionWorker.
void InitExceptionWorker() {
  std::lock_guard<std::mutex> guard(gWorkerLock);
  if (gWorker) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // no worker: exceptions are handled where they happen
  gPipeRead = fds[0];
  gPipeWrite = fds[1];
  gWorkerEnded = std::make_shared<TManualEvent>();
  try {
    gWorker = std::make_unique<std::thread>(WorkerThread, gPipeRead, gWorkerEnded);
  } catch (...) {
    close(gPipeRead);
    close(gPipeWrite);
    gPipeRead = gPipeWrite = -1;
    return;
  }
  std::unique_lock<std::shared_mutex> requests(gRequestLock);
  gRequestFd = gPipeWrite;
}

void CloseExceptionWorker() {
  std::lock_guard<std::mutex> guard(gWorkerLock);
  if (!gWorker) return;
  {
    // The exclusive lock waits for writers in progress and shuts out new ones, whose exceptions
    // are then handled in their own threads. Requests already in the pipe come before the stop
    // request and are still served.
    std::unique_lock<std::shared_mutex> requests(gRequestLock);
    gRequestFd = -1;
    if (!ProcessLocksHeld(0)) {
      const TExceptionRequest stop;
      WriteWhole(gPipeWrite, &stop, sizeof stop);
    }
    close(gPipeWrite);  // without the stop request the worker ends at the end of the pipe
    gPipeWrite = -1;
  }
  // A thread cannot be killed here: a worker that does not end in time is left to end by itself (its
  // read end stays open for it).
  if (gWorkerEnded->WaitFor(550)) {
    // Ended is set as the worker's last step, so the join is short, and the read end can be closed
    // because nobody reads from it any more.
    gWorker->join();
    close(gPipeRead);
  } else {
    gWorker->detach();
  }
  gPipeRead = -1;
  gWorker.reset();
  gWorkerEnded.reset();
  gWorkerTid = 0;
}

uint32_t ExceptionWorkerThreadId() { return gWorkerTid.load(); }

void InstallCentralExceptionHooks() {
  // Starts from the hooks already set and replaces four of them, so the others, such as
  // TerminateSelf, keep their values.
  TExceptionHooks hooks = ExceptionHooks();
  hooks.NotifyExceptionHandlers = [](TIQEException& Exc, bool& Handled) {
    NotifyExceptionHandlers(nullptr, kExceptionHandlers, eaSendBugReport, Handled, Exc);
  };
  hooks.NotifyActionHandlers = [](TIQEException& Exc, TExceptAction Action, bool& Handled) {
    // The hooks are read again at each call, so an ExceptionWindow set after the installation is
    // found too. Without one, the handlers get a null window.
    const TExceptionHooks now = ExceptionHooks();
    platform::forms::TForm* window = now.ExceptionWindow ? now.ExceptionWindow() : nullptr;
    NotifyExceptionHandlers(window, kActionHandlers, Action, Handled, Exc);
  };
  hooks.IsWorkerThread = [] { return gWorkerTid.load() != 0 && gWorkerTid.load() == platform::ThreadId(); };
  hooks.LibraryThreadIds = [] {
    std::vector<uint32_t> ids;
    if (const uint32_t w = gWorkerTid.load()) ids.push_back(w);
    if (const uint32_t f = FreezeWatchdogThreadId()) ids.push_back(f);
    return ids;
  };
  SetExceptionHooks(std::move(hooks));
}

void ReserveEmergencyMemory() {
  std::lock_guard<std::mutex> guard(gReserveLock);
  if (gReserveHeld) return;
  for (int i = 0; i < 4; ++i) {
    // Address space only, and memory counted against the system's commit limit, neither accessible.
    void* reserved = mmap(nullptr, kEmergencyReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* committed = mmap(nullptr, kEmergencyCommitBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Pair i fills slots 2i and 2i + 1: pair 2 goes into slots 4 and 5. A failed mapping becomes
    // null, and the reserve still counts as held.
    gReserve[2 * i] = reserved == MAP_FAILED ? nullptr : reserved;
    gReserve[2 * i + 1] = committed == MAP_FAILED ? nullptr : committed;
  }
  gReserveHeld = true;
}

void ReleaseEmergencyMemory() {
  std::lock_guard<std::mutex> guard(gReserveLock);
  if (!gReserveHeld) return;
  for (int i = 0; i < 8; ++i) {
    // The size must match the one mapped for the slot, so even and odd slots are told apart as in
    // ReserveEmergencyMemory.
    if (gReserve[i] != nullptr) munmap(gReserve[i], i % 2 == 0 ? kEmergencyReserveBytes : kEmergencyCommitBytes);
    gReserve[i] = nullptr;
  }
  gReserveHeld = false;
}

bool EmergencyMemoryHeld() {
  std::lock_guard<std::mutex> guard(gReserveLock);
  return gReserveHeld;
}

}  // namespace qel
