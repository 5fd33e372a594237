/*
 * Keeps the registered exception, action and hidden-exception handlers and fires them for an
 * exception in the thread their sync kind asks for. NotifyExceptionHandlers runs the handlers of
 * the handling thread first, then passes the same parameters to the main thread through a message
 * window; if that fails, handlers that allow it run in the current thread. Without a window from
 * InitHandlerWindow, which the main thread must call, this second pass is left out altogether. The
 * last part holds threads cooperatively: they wait on an event when they next reach
 * PauseIfSuspended, and the main thread is let go for the time of a handler call.
 */
#include "report/qelhandlers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/sysinfo.h"
#include "report/qelevent.h"
#include "report/qelprocess.h"
#include "report/qelthreads.h"
#include "report/qeltools_msg.h"
#include "report/qeltools_pe.h"

namespace qel {
namespace {

// The registration functions fill these four types by position, so the order of the fields must
// match their braces.
struct TExcProc {
  TSyncKind Sync;
  TExceptPhase Phase;
  TExceptEvent Handler;
};
struct TExcMethod {
  TSyncKind Sync;
  TExceptPhase Phase;
  TExceptEventOO Handler;
};
struct TActProc {
  TSyncKind Sync;
  TExceptActionEvent Handler;
};
struct TActMethod {
  TSyncKind Sync;
  TExceptActionEventOO Handler;
};

// Copied as a whole by RunHandlers for each firing, so entries should stay cheap to copy.
struct THandlerLists {
  std::vector<TExcProc> ExcProcs, HiddenProcs;
  std::vector<TExcMethod> ExcMethods, HiddenMethods;
  std::vector<TActProc> ActProcs;
  std::vector<TActMethod> ActMethods;
};

// The handler lock and the lists it guards. Never destroyed: handlers may fire while statics go away.
std::mutex& HandlerListLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
THandlerLists& Lists() {
  static THandlerLists* lists = new THandlerLists;
  return *lists;
}

// A counter rather than a flag, because a handler in the main thread can cause another firing
// there before it returns.
std::atomic<int32_t> gRunningInMain{0};
// 0 means not set; MainThreadId then falls back to the process id.
std::atomic<uint32_t> gMainThreadId{0};

// The handler window (main thread's message window) and its message number.
std::mutex gWindowLock;
// 0 while there is no window. Window, message number and thread are set and cleared together under
// the lock.
TMsgWindowHandle gHandlerWindow = 0;  // guarded by gWindowLock
uint32_t gHandlerMsg = 0;             // guarded by gWindowLock
// Remembered so that CloseHandlerWindow can name the owning thread when it runs in another one.
uint32_t gHandlerThread = 0;          // guarded by gWindowLock

// Synchronised calls whose sender gave up: their params stay valid for a late call.
std::mutex gAbandonedLock;
// Held as void because the call type is local to CallInMainThread; the shared pointer still knows
// how to destroy it.
std::vector<std::shared_ptr<void>> gAbandoned;  // guarded by gAbandonedLock

// Holding threads.
std::atomic<bool> gSuspendUsed{false};
// The thread that holds the others: it is never held itself, or a dialog it shows would wait for ever.
std::atomic<uint32_t> gHolder{0};
std::mutex gSuspendLock;
// Does not include the main thread, which has its own event.
std::vector<uint32_t> gHeld;  // guarded by gSuspendLock
// Set means the main thread may run, reset means it must wait. Never destroyed, so a thread still
// waiting at exit has a live event.
TManualEvent& MainThreadEvent() {
  static TManualEvent* e = new TManualEvent(true);
  return *e;
}
// The same for the threads listed in gHeld; separate, so that the main thread can be released
// alone for a handler call.
TManualEvent& OtherThreadsEvent() {
  static TManualEvent* e = new TManualEvent(true);
  return *e;
}

std::mutex gAssistantLock;
TShowAssistant gAssistantHook;  // guarded by gAssistantLock

// Chooses the handlers of one pass. With CallSync false only tsHandlingThread matches; with
// CallSync true only the other kinds do. SyncFailed narrows that second group to
// tsMainThreadOrHere, so a handler that insists on the main thread is skipped rather than run in
// the wrong one.
bool RunsHere(TSyncKind Kind, const TFireHandlersParams& P) {
  return ((Kind != tsHandlingThread) == P.CallSync) && (!P.SyncFailed || Kind == tsMainThreadOrHere);
}

// Whatever a handler throws ends here, so the remaining handlers still run and RunHandlers reaches
// the line that lowers gRunningInMain. A handled flag set before the throw stays set.
template <class T>
void Call(T&& Fn) {
  try {
    Fn();
  } catch (...) {
  }
}

// Tells whether a call into the main thread would find anything to do, which spares the probe and
// a possible wait. Phase counts for exception handlers only: action entries have none, and
// RunHandlers ignores it for hidden ones.
bool HasSyncHandler(uint8_t EventType, TExceptPhase Phase) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  const THandlerLists& l = Lists();
  auto sync = [&](const auto& List, bool ByPhase) {
    return std::any_of(List.begin(), List.end(), [&](const auto& e) {
      if constexpr (requires { e.Phase; }) {
        if (ByPhase && e.Phase != Phase) return false;
      }
      return e.Sync != tsHandlingThread;
    });
  };
  switch (EventType) {
    case kExceptionHandlers: return sync(l.ExcMethods, true) || sync(l.ExcProcs, true);
    case kActionHandlers: return sync(l.ActMethods, false) || sync(l.ActProcs, false);
    default: return sync(l.HiddenMethods, false) || sync(l.HiddenProcs, false);
  }
}

// Reads window and message number under one lock, so that the pair belongs together.
TMsgWindowHandle HandlerWindow(uint32_t& Msg) {
  std::lock_guard<std::mutex> guard(gWindowLock);
  Msg = gHandlerMsg;
  return gHandlerWindow;
}

// Runs in the thread that owns the window. WParam 0 carries a pointer to the parameters, and the
// handled flag goes back through them. WParam 1 runs no handler: it serves as a probe and to wake
// the thread, which then holds itself in PauseIfSuspended before it answers.
void ReceiveHandlerCall(TMsgWindowHandle, uint32_t, uintptr_t WParam, intptr_t LParam, intptr_t& Result) {
  PauseIfSuspended();
  if (WParam == 0 && LParam != 0) RunHandlers(*reinterpret_cast<TFireHandlersParams*>(LParam));
  Result = kHandlerAnswer;
}

// Runs the handlers in the main thread through the handler window; false when it could not be reached.
bool CallInMainThread(TFireHandlersParams& Params, TIQEException& Exc) {
  if (Exc.GetExceptType() == etFrozen) return false;  // a frozen main thread answers nothing
  uint32_t msg = 0;
  const TMsgWindowHandle window = HandlerWindow(msg);
  if (window == 0) return false;
  // A held main thread would wait in PauseIfSuspended instead of answering, so it is released
  // first. The result is true only if it was really held, and only then is it held again below.
  const bool released = Exc.GetSuspendThreads() && ReleaseMainThread();
  bool ok = false;
  intptr_t answer = 0;
  // A short probe comes first because the real call has practically no time limit: a main thread
  // that does not handle messages is noticed here and not after an endless wait.
  if (SendWindowMessage(window, msg, 1, 0, kMainThreadProbeTimeoutMs, answer) && answer == kHandlerAnswer) {
    struct TCall {
      TFireHandlersParams Params;
      std::shared_ptr<TIQEException> Keep;
    };
    // The parameters are copied to the heap and the exception is kept alive with them, since the
    // main thread may still read them after this function has returned.
    auto call = std::make_shared<TCall>();
    call->Params = Params;
    call->Keep = Exc.weak_from_this().lock();
    answer = 0;
    if (SendWindowMessage(window, msg, 0, reinterpret_cast<intptr_t>(&call->Params), 0x7FFFFFFE, answer) &&
        answer == kHandlerAnswer) {
      // Brings the handled flag back. On failure Params stays as it was, so the caller's fallback
      // starts from the result of the first pass.
      Params = call->Params;
      ok = true;
    } else {
      std::lock_guard<std::mutex> guard(gAbandonedLock);
      gAbandoned.push_back(call);
    }
  }
  if (released) HoldMainThread();
  return ok;
}

}  // namespace

// ---- registration ----

void RegisterExceptionHandler(TExceptEvent Handler, TSyncKind Sync, TExceptPhase Phase) {
  // A null handler is ignored. The same handler registered twice is kept twice and called twice.
  if (Handler == nullptr) return;
  std::lock_guard<std::mutex> guard(HandlerListLock());
  Lists().ExcProcs.push_back({Sync, Phase, Handler});
}
void RegisterExceptionHandler(TExceptEventOO Handler, TSyncKind Sync, TExceptPhase Phase) {
  if (Handler.Code == nullptr) return;
  std::lock_guard<std::mutex> guard(HandlerListLock());
  Lists().ExcMethods.push_back({Sync, Phase, Handler});
}
void UnregisterExceptionHandler(TExceptEvent Handler) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  // Removes all entries of this handler, whatever their sync kind or phase. A firing already under
  // way works on its own copy and may still call it.
  std::erase_if(Lists().ExcProcs, [&](const TExcProc& e) { return e.Handler == Handler; });
}
void UnregisterExceptionHandler(TExceptEventOO Handler) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  std::erase_if(Lists().ExcMethods, [&](const TExcMethod& e) { return e.Handler == Handler; });
}
void RegisterActionHandler(TExceptActionEvent Handler, TSyncKind Sync) {
  if (Handler == nullptr) return;
  std::lock_guard<std::mutex> guard(HandlerListLock());
  Lists().ActProcs.push_back({Sync, Handler});
}
void RegisterActionHandler(TExceptActionEventOO Handler, TSyncKind Sync) {
  if (Handler.Code == nullptr) return;
  std::lock_guard<std::mutex> guard(HandlerListLock());
  Lists().ActMethods.push_back({Sync, Handler});
}
void UnregisterActionHandler(TExceptActionEvent Handler) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  std::erase_if(Lists().ActProcs, [&](const TActProc& e) { return e.Handler == Handler; });
}
void UnregisterActionHandler(TExceptActionEventOO Handler) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  std::erase_if(Lists().ActMethods, [&](const TActMethod& e) { return e.Handler == Handler; });
}
void RegisterHiddenExceptionHandler(TExceptEvent Handler, TSyncKind Sync) {
  if (Handler == nullptr) return;
  std::lock_guard<std::mutex> guard(HandlerListLock());
  // The phase only fills the field: hidden handlers are fired without regard to it.
  Lists().HiddenProcs.push_back({Sync, epNotHandledYet, Handler});
}
void RegisterHiddenExceptionHandler(TExceptEventOO Handler, TSyncKind Sync) {
  if (Handler.Code == nullptr) return;
  std::lock_guard<std::mutex> guard(HandlerListLock());
  Lists().HiddenMethods.push_back({Sync, epNotHandledYet, Handler});
}
void UnregisterHiddenExceptionHandler(TExceptEvent Handler) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  std::erase_if(Lists().HiddenProcs, [&](const TExcProc& e) { return e.Handler == Handler; });
}
void UnregisterHiddenExceptionHandler(TExceptEventOO Handler) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  std::erase_if(Lists().HiddenMethods, [&](const TExcMethod& e) { return e.Handler == Handler; });
}

void ClearHandlers() {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  Lists() = THandlerLists();
}

// Looks at neither phase nor sync kind, so true does not mean that a handler will run in the
// current phase.
bool HandlersExist(uint8_t EventType) {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  const THandlerLists& l = Lists();
  switch (EventType) {
    case kExceptionHandlers: return !l.ExcProcs.empty() || !l.ExcMethods.empty();
    case kActionHandlers: return !l.ActProcs.empty() || !l.ActMethods.empty();
    default: return !l.HiddenProcs.empty() || !l.HiddenMethods.empty();
  }
}

bool HasCompletePhaseHandler() {
  std::lock_guard<std::mutex> guard(HandlerListLock());
  const THandlerLists& l = Lists();
  return std::any_of(l.ExcProcs.begin(), l.ExcProcs.end(), [](const TExcProc& e) { return e.Phase == epCompleteReport; }) ||
         std::any_of(l.ExcMethods.begin(), l.ExcMethods.end(),
                     [](const TExcMethod& e) { return e.Phase == epCompleteReport; });
}

// ---- firing ----

// Exception handlers: methods first, then procedures when not handled, each only in its phase; up to
// the main phase a list stops at the first handler that handles the exception, later phases call
// every handler and never count as handled. Action handlers: methods, then procedures, each list
// stopping once handled. Hidden-exception handlers: all of them, handled dropped after the main phase.
bool RunHandlers(TFireHandlersParams& Params) {
  if (Params.Exc == nullptr) return false;
  TIQEException& exc = *Params.Exc;
  THandlerLists lists;
  {
    std::lock_guard<std::mutex> guard(HandlerListLock());
    // The handlers run on a copy, without the lock. They may therefore register or unregister
    // handlers, which would deadlock on this non-recursive mutex otherwise; such changes count
    // from the next firing.
    lists = Lists();
  }
  const bool inMain = platform::ThreadId() == MainThreadId();
  if (inMain) ++gRunningInMain;
  bool ran = false;
  const TExceptPhase phase = exc.GetPhase();
  // Relies on the order of TExceptPhase: the phases after epMainPhase must have greater values.
  const bool late = phase > epMainPhase;
  switch (Params.EventType) {
    case kExceptionHandlers: {
      for (const TExcMethod& e : lists.ExcMethods) {
        if (e.Phase != phase || !RunsHere(e.Sync, Params)) continue;
        ran = true;
        Call([&] { e.Handler.Code(e.Handler.Data, exc, Params.Handled); });
        if (Params.Handled && !late) break;
      }
      // Dropped between the two lists as well, or a method that set it in a late phase would keep
      // the procedures from running.
      if (late) Params.Handled = false;
      if (!Params.Handled)
        for (const TExcProc& e : lists.ExcProcs) {
          if (e.Phase != phase || !RunsHere(e.Sync, Params)) continue;
          ran = true;
          Call([&] { e.Handler(exc, Params.Handled); });
          if (Params.Handled && !late) break;
        }
      if (late) Params.Handled = false;
      break;
    }
    case kActionHandlers: {
      for (const TActMethod& e : lists.ActMethods) {
        // Tested before the call, unlike in the exception lists: if the action comes in as
        // handled, no action handler runs at all.
        if (Params.Handled) break;
        if (!RunsHere(e.Sync, Params)) continue;
        ran = true;
        Call([&] { e.Handler.Code(e.Handler.Data, Params.Action, exc, Params.Handled); });
      }
      for (const TActProc& e : lists.ActProcs) {
        if (Params.Handled) break;
        if (!RunsHere(e.Sync, Params)) continue;
        ran = true;
        Call([&] { e.Handler(Params.Action, exc, Params.Handled); });
      }
      break;
    }
    default: {
      // Neither the phase nor the handled flag stops this loop; each handler sees the flag as the
      // one before left it.
      for (const TExcMethod& e : lists.HiddenMethods)
        if (RunsHere(e.Sync, Params)) {
          ran = true;
          Call([&] { e.Handler.Code(e.Handler.Data, exc, Params.Handled); });
        }
      for (const TExcProc& e : lists.HiddenProcs)
        if (RunsHere(e.Sync, Params)) {
          ran = true;
          Call([&] { e.Handler(exc, Params.Handled); });
        }
      if (late) Params.Handled = false;
      break;
    }
  }
  if (inMain) --gRunningInMain;
  return ran;
}

bool HandlersRunningInMainThread() { return gRunningInMain.load() > 0; }

void NotifyExceptionHandlers(platform::forms::TForm* ParentWindow, uint8_t EventType, TExceptAction Action,
                             bool& Handled, TIQEException& Exc) {
  // The program is about to end: the report must be complete for what is still to run.
  if (EventType == kActionHandlers && (Action == eaRestartApplication || Action == eaCloseApplication) &&
      (Exc.CriticalBugReportCallbackExists() || (HasCompletePhaseHandler() && Exc.GetCallHandlers())))
    Exc.GetBugReport(true);
  if (Exc.GetCallHandlers() && HandlersExist(EventType)) {
    TFireHandlersParams params;
    params.EventType = EventType;
    params.Action = Action;
    params.Exc = &Exc;
    params.Handled = Handled;
    const bool ran = RunHandlers(params);
    // The second pass is needed when the first left the event unhandled or ran nothing. In late
    // phases an exception is never handled after the first pass, so the main thread's handlers get
    // their turn there too.
    if ((!params.Handled || !ran) && HandlerWindowExists() && HasSyncHandler(EventType, Exc.GetPhase())) {
      params.CallSync = true;
      if (!CallInMainThread(params, Exc)) {
        // On failure the handlers run here with SyncFailed set, which leaves only those of kind
        // tsMainThreadOrHere.
        params.SyncFailed = true;
        RunHandlers(params);
      }
    }
    Handled = params.Handled;
  }
  if (Handled || EventType != kActionHandlers || ParentWindow == nullptr) return;
  WStr name;
  switch (Action) {
    case eaSendBugReport: name = Exc.GetSendAssistant(); break;
    case eaSaveBugReport: name = Exc.GetSaveAssistant(); break;
    case eaPrintBugReport: name = Exc.GetPrintAssistant(); break;
    default: return;
  }
  TShowAssistant show;
  {
    std::lock_guard<std::mutex> guard(gAssistantLock);
    // Copied so that the lock is not held while the assistant is shown, which can take as long as
    // the user likes.
    show = gAssistantHook;
  }
  std::shared_ptr<INVAssistant> assistant = name.empty() ? nullptr : Exc.GetAssistant(name);
  if (assistant && show) {
    if (!show(Exc, *assistant, ParentWindow)) Handled = true;  // declined: the action is cancelled
    Exc.FillFormCache(*assistant);
  }
  // Goes on with the action three places further in TExceptAction, so the order of that enum
  // matters here. This happens without an assistant too; an assistant that was declined has set
  // Handled and ends it.
  if (!Handled) NotifyExceptionHandlers(ParentWindow, EventType, static_cast<TExceptAction>(Action + 3), Handled, Exc);
}

void SetAssistantHook(TShowAssistant Hook) {
  std::lock_guard<std::mutex> guard(gAssistantLock);
  gAssistantHook = std::move(Hook);
}

// ---- the handler window ----

void InitHandlerWindow() {
  std::lock_guard<std::mutex> guard(gWindowLock);
  if (gHandlerWindow != 0) return;
  const uint32_t msg = AddMessageHandler(ReceiveHandlerCall, 0);
  if (msg == 0) return;
  gHandlerMsg = msg;
  gHandlerWindow = ThreadMessageWindow();
  gHandlerThread = platform::ThreadId();
}

void CloseHandlerWindow() {
  uint32_t msg = 0, thread = 0;
  {
    std::lock_guard<std::mutex> guard(gWindowLock);
    if (gHandlerWindow == 0) return;
    msg = gHandlerMsg;
    thread = gHandlerThread;
    gHandlerWindow = 0;
    gHandlerMsg = 0;
    gHandlerThread = 0;
  }
  // Called after gWindowLock is released; the fields are already cleared, so new calls find no
  // window.
  RemoveMessageHandler(ReceiveHandlerCall, msg, thread);
}

bool HandlerWindowExists() {
  std::lock_guard<std::mutex> guard(gWindowLock);
  return gHandlerWindow != 0;
}

uint32_t MainThreadId() {
  const uint32_t set = gMainThreadId.load();
  // On Linux the first thread of a process has the process id as its thread id.
  return set != 0 ? set : static_cast<uint32_t>(getpid());
}

void SetMainThreadId(uint32_t ThreadId) { gMainThreadId = ThreadId; }

// ---- holding threads ----

void SuspendLibraryThreads(bool Suspend, uint32_t ExceptThreadId) {
  // From the first use on, threads pass through PauseIfSuspended when they retrieve messages; the
  // exchange installs the hook only once.
  if (!gSuspendUsed.exchange(true)) SetMessageRetrievalHook(&PauseIfSuspended);
  std::vector<uint32_t> held;
  if (Suspend) {
    const TExceptionHooks hooks = ExceptionHooks();
    const std::vector<uint32_t> own = hooks.LibraryThreadIds ? hooks.LibraryThreadIds() : std::vector<uint32_t>();
    const uint32_t self = platform::ThreadId(), main = MainThreadId();
    for (uint32_t tid : ListOwnThreadIds()) {
      if (tid == self || tid == main || tid == ExceptThreadId) continue;
      if (std::find(own.begin(), own.end(), tid) != own.end()) continue;  // the library's own threads
      if (IsLibraryThread(tid)) held.push_back(tid);
    }
  }
  {
    std::lock_guard<std::mutex> guard(gSuspendLock);
    gHeld = std::move(held);
    gHolder = Suspend ? platform::ThreadId() : 0;
    // The list and the holder are in place before the events are reset, so a thread that meets a
    // reset event can already be told apart.
    if (Suspend) {
      MainThreadEvent().Reset();
      OtherThreadsEvent().Reset();
    } else {
      MainThreadEvent().Set();
      OtherThreadsEvent().Set();
    }
  }
  uint32_t msg = 0;
  // The main thread leaves its message wait and holds itself at its next retrieval.
  if (const TMsgWindowHandle window = HandlerWindow(msg)) PostWindowMessage(window, msg, 1, 0);
}

void PauseIfSuspended() {
  if (!gSuspendUsed.load()) return;
  // The wait may change errno, and the code that was retrieving messages must not notice that.
  const int saved = errno;
  const uint32_t self = platform::ThreadId();
  // Tested before the main thread, since the main thread can itself be the holder and would
  // otherwise wait for its own release.
  if (self == gHolder.load()) {
    // the handling thread goes on
  } else if (self == MainThreadId()) {
    MainThreadEvent().Wait();
  } else {
    bool held;
    {
      std::lock_guard<std::mutex> guard(gSuspendLock);
      held = std::find(gHeld.begin(), gHeld.end(), self) != gHeld.end();
    }
    // Waits after giving up gSuspendLock: the call that frees the threads needs that lock to set
    // the event.
    if (held) OtherThreadsEvent().Wait();
  }
  errno = saved;
}

// True only if this call changed the state from held to free; the caller then owes a
// HoldMainThread.
bool ReleaseMainThread() {
  if (!gSuspendUsed.load()) return false;
  std::lock_guard<std::mutex> guard(gSuspendLock);
  if (MainThreadEvent().IsSet()) return false;
  MainThreadEvent().Set();
  return true;
}

void HoldMainThread() {
  if (!gSuspendUsed.load()) return;
  MainThreadEvent().Reset();
  uint32_t msg = 0;
  // The reset alone does not reach a thread waiting for messages; this message makes it pass
  // through PauseIfSuspended.
  if (const TMsgWindowHandle window = HandlerWindow(msg)) PostWindowMessage(window, msg, 1, 0);
}

// Decides by the code address that created the thread: it must lie in the module InitModuleHandle
// returns. A thread with an unknown creator does not count and is therefore not held.
bool IsLibraryThread(uint32_t ThreadId) {
  uintptr_t creator = 0;
  uint32_t creatorThread = 0;
  WStr text;
  DescribeThread(ThreadId, true, creator, text, creatorThread);
  if (creator == 0) return false;  // no creator known
  TModule module = 0;
  AStr file;
  return ModuleOfAddress(reinterpret_cast<const void*>(creator), module, file) && module == InitModuleHandle();
}

std::vector<uint32_t> HeldThreadIds() {
  std::lock_guard<std::mutex> guard(gSuspendLock);
  // The event decides, not the list: while it is set no thread is held and the result is empty.
  return OtherThreadsEvent().IsSet() ? std::vector<uint32_t>() : gHeld;
}

}  // namespace qel
