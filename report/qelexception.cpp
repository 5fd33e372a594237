/*
 * Builds the exception object from the data of a raise, answers queries about it, tells
 * subscribers when its report changes and carries out the user's actions. A change enters through
 * SetModified, which drops the cached text and passes newly fetched text to the registered
 * callbacks; BeginUpdate and EndUpdate fold a batch of changes into one such round. Send, save,
 * print, restart and close ask the action handlers first and then work through a copy of the
 * global hooks. FSection guards the lazily made values, FCompleteLock the thread stacks and
 * HandlerLock the callback lists; the methods here hold none of them while a hook or callback
 * runs.
 */
#include "report/qelexception.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "report/qelprocess.h"
#include "report/qelsettings_keys.h"
#include "report/qelthreads.h"

namespace qel {
namespace {

std::mutex gHooksLock;
TExceptionHooks gHooks;  // guarded by gHooksLock

// The handler lock: guards the callback lists of every exception object. Callbacks never run while
// it is held.
std::mutex& HandlerLock() {
  // Allocated once and never deleted, so the mutex still exists when an exception is handled
  // during the destruction of static objects at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

TIQEException::TTime LocalTimeNow() {
  const platform::TLocalDateTime now = platform::SystemClock().Now();
  TIQEException::TTime t;
  t.Year = now.Year;
  t.Month = now.Month;
  t.Day = now.Day;
  t.Hour = now.Hour;
  t.Minute = now.Minute;
  t.Second = now.Second;
  t.Millisecond = now.Millisecond;
  return t;
}

}  // namespace

void SetExceptionHooks(TExceptionHooks Hooks) {
  std::lock_guard<std::mutex> guard(gHooksLock);
  gHooks = std::move(Hooks);
}

// Returns a copy, so a hook runs without gHooksLock and may itself call SetExceptionHooks. A
// caller that holds a copy keeps using the old set after a replacement.
TExceptionHooks ExceptionHooks() {
  std::lock_guard<std::mutex> guard(gHooksLock);
  return gHooks;
}

// The class derives from enable_shared_from_this, so an object must be owned by a shared_ptr
// before shared_from_this can work on it; making it here guarantees that.
std::shared_ptr<TIQEException> TIQEException::Make(TModule Module, const TData& Data) {
  return std::make_shared<TIQEException>(Module, Data);
}

TIQEException::TIQEException(TModule Module, const TData& Data) : TIQESettings(Module, false) {
  FValid = true;
  FModule = Module;
  // The settings base works on a buffer inside this object, which keeps overrides private to the
  // exception. The destructor has to undo this link.
  FSettings = &FSettingsBuf;
  FSettingsBuf.module = Module;
  FModuleSettings = SettingsForModule(Module);
  FTime = LocalTimeNow();
  FExceptType = Data.ExceptType;
  FExceptObject = Data.ExceptObject;
  FExceptAddr = Data.ExceptAddr;
  // FCanContinue2 keeps the value given at creation as the upper limit for SetCanContinue.
  FCanContinue = FCanContinue2 = Data.CanContinue;
  // A zero id means the thread that is constructing this object, so build it on the crashed thread
  // or pass the id.
  FCrashedThreadId = Data.CrashedThreadId != 0 ? Data.CrashedThreadId : static_cast<uint32_t>(syscall(SYS_gettid));
  FCurrentEsp = Data.CurrentEsp;
  FCurrentEbp = Data.CurrentEbp;
  // The context is copied because the caller's pointer need not outlive the constructor. Without
  // one, FHasContext stays false and GetContext returns nullptr.
  if (Data.Context != nullptr) {
    FContext = *Data.Context;
    FHasContext = true;
  }
  if (Data.ExceptionRecord != nullptr) FExceptionRecord = *Data.ExceptionRecord;
  FSource = Data.Source;
  FRelatedObject = Data.RelatedObject;
  FPackage = Data.Package;
  FPreparedStack = Data.PreparedStack;
}

TIQEException::~TIQEException() {
  FAbortCompleteThread = true;
  if (FCompleteTh.joinable()) {
    // A thread cannot join itself: join would throw, and an exception leaving a destructor ends
    // the process.
    if (FCompleteTh.get_id() == std::this_thread::get_id())
      FCompleteTh.detach();  // the completion thread held the last reference
    else
      FCompleteTh.join();
  }
  FCompleteTid = 0;
  // Callers may still hold these lists through shared pointers, so their link to this object is
  // cut before it goes away.
  if (FBugReportHeader) FBugReportHeader->ClearExcParent();
  if (FBugReportSections) FBugReportSections->ClearExcParent();
  // The own list is not a shared entry: the settings destructor must not release it.
  FSettings = nullptr;
}

// AllowDefault has no effect: the built-in table is consulted whenever the own list and the
// module's list have no match.
bool TIQEException::FindProp(std::string_view Name, bool AllowDefault, TPropertyType Type, bool Create,
                             TQEProperty& Found) {
  (void)AllowDefault;
  if (TIQESettings::FindProp(Name, false, Type, Create, Found)) return true;
  // Create is passed as false here, so a lookup through an exception does not add a property to
  // the settings shared by the whole module.
  if (FModuleSettings && FModuleSettings->GetSelf()->FindProp(Name, false, Type, false, Found)) return true;
  if (TIQESettings::FindProp(Name, false, Type, false, Found)) return true;
  if (const TQEProperty* p = BuiltInProperty(Name)) {
    Found = *p;
    return true;
  }
  return false;
}

void TIQEException::Reload() { ReloadModuleProperties(FModule, FSettingsBuf); }

TExceptPhase TIQEException::GetPhase() { return FPhase.load(); }

void TIQEException::SetPhase(TExceptPhase Value) {
  // A request for epPostProcessing becomes epCompleteReport once the report is complete; other
  // phases are stored as given.
  FPhase = Value == epPostProcessing && FComplete.load() ? epCompleteReport : Value;
}

bool TIQEException::GetCanContinue() { return FCanContinue; }

void TIQEException::SetCanContinue(bool Value) {
  // Permission can be withdrawn at any time but granted again only if the creation data allowed
  // it. Created with CanContinue false, the object ignores SetCanContinue(true).
  if (!Value || FCanContinue2) FCanContinue = Value;
}

WStr TIQEException::GetExceptClass() {
  std::lock_guard<std::mutex> guard(FSection);
  // The name is worked out on the first call and kept, under FSection throughout, so
  // ExceptionClassName must not call back into a method that takes this non-recursive lock.
  if (!FHaveClass) {
    FExceptClass = FExceptType == etFrozen ? WStr(u"EFrozen") : ExceptionClassName(FExceptObject);
    FHaveClass = true;
  }
  return FExceptClass;
}

WStr TIQEException::GetExceptMessage() {
  {
    std::lock_guard<std::mutex> guard(FSection);
    if (FHaveMessage) return FExceptMessage;
  }
  // Made without FSection, so two threads may both build the text. The second check of
  // FHaveMessage keeps whichever was stored first, including one set meanwhile by
  // SetExceptMessage.
  const WStr message = FExceptType == etFrozen ? GetFrozenMsg() : EndWithPeriod(ExceptionMessageText(FExceptObject));
  std::lock_guard<std::mutex> guard(FSection);
  if (!FHaveMessage) {
    FExceptMessage = message;
    FHaveMessage = true;
  }
  return FExceptMessage;
}

void TIQEException::SetExceptMessage(const WStr& Value) {
  std::lock_guard<std::mutex> guard(FSection);
  FExceptMessage = Value;
  FHaveMessage = true;
}

// Index counts the recorded thread stacks. An index outside them gives 0: with two stacks, 0 and 1
// are valid and 2 returns 0.
uint32_t TIQEException::GetThreadId(int32_t Index) {
  std::lock_guard<std::recursive_mutex> guard(FCompleteLock);
  return Index >= 0 && static_cast<size_t>(Index) < FThreadStacks.size() ? FThreadStacks[static_cast<size_t>(Index)].tid : 0;
}

// Returns a copy, which stays usable after the lock is released even if the stacks are then
// rebuilt; an index out of range gives an empty trace.
TStackTrace TIQEException::GetCallstack(int32_t Index) {
  std::lock_guard<std::recursive_mutex> guard(FCompleteLock);
  return Index >= 0 && static_cast<size_t>(Index) < FThreadStacks.size() ? FThreadStacks[static_cast<size_t>(Index)].callstack
                                                                         : TStackTrace();
}

// There are three slots, 0 to 2, all starting at 0, so a 0 result can also mean that no checksum
// was stored yet.
uint32_t TIQEException::GetCallstackCrc(int32_t Index) { return Index >= 0 && Index <= 2 ? FCallstackCrc[Index] : 0; }

TExceptionRecord TIQEException::GetExceptionRecord() {
  std::lock_guard<std::mutex> guard(FSection);
  return FExceptionRecord;
}

void TIQEException::SetExceptionRecord(const TExceptionRecord& Value) {
  std::lock_guard<std::mutex> guard(FSection);
  FExceptionRecord = Value;
}

std::shared_ptr<INVBitmap> TIQEException::GetScreenShot() {
  {
    std::lock_guard<std::mutex> guard(FSection);
    // A picture already present is returned even when creation is switched off; with neither, the
    // result is null.
    if (FScreenShot || !FCreateScreenShot) return FScreenShot;
  }
  const TExceptionHooks hooks = ExceptionHooks();
  // Runs without FSection, because the hook is outside code and may call getters of this exception
  // that take the lock.
  std::shared_ptr<INVBitmap> shot = hooks.TakeScreenshot ? hooks.TakeScreenshot(GetPropBool("ScrShotAppOnly")) : nullptr;
  std::lock_guard<std::mutex> guard(FSection);
  if (!shot) {
    FCreateScreenShot = false;  // no second try
  } else if (!FScreenShot) {
    // Stored only if no other thread has set a picture in the meantime; otherwise the earlier one
    // is kept and this one dropped.
    FScreenShot = std::move(shot);
  }
  return FScreenShot;
}

void TIQEException::SetScreenShot(std::shared_ptr<INVBitmap> Value) {
  std::lock_guard<std::mutex> guard(FSection);
  FScreenShot = std::move(Value);
}

// ---- change tracking ----

void TIQEException::BeginUpdate() { ++FUpdating; }

void TIQEException::EndUpdate() {
  // Only the outermost call reports, and only if something changed. Begin, Begin, SetModified,
  // End, End: the counter goes 1, 2, then 1, then 0, and the callbacks run once. Calls must be
  // paired, since an extra EndUpdate makes the counter negative and the next BeginUpdate would no
  // longer hold changes back.
  if (--FUpdating == 0 && FDirty.load()) SetModified();
}

void TIQEException::SetModified() {
  if (FUpdating.load() > 0) {
    FDirty = true;
    return;
  }
  FDirty = false;
  {
    std::lock_guard<std::mutex> guard(FSection);
    // The number and the cached text change under one lock, so a reader holding FSection never
    // sees the new number with the old text. The lock is released before the callbacks run, as
    // they may call getters that need it.
    ++FCorrectBugReportNo;
    FBugReport.clear();
  }
  FireChangeEvent();
}

void TIQEException::FireChangeEvent() {
  std::vector<std::pair<TBugReportCallback, bool>> procedures;
  std::vector<std::pair<TBugReportCallbackOO, bool>> methods;
  {
    std::lock_guard<std::mutex> guard(HandlerLock());
    // The lists are copied so that callbacks can register or unregister without deadlock. An entry
    // removed after the copy is still called in this round, so its data must stay alive until
    // then.
    procedures = FBugReportCallbacks;
    methods = FBugReportCallbacksOO;
  }
  // Without subscribers no report text is requested.
  if (procedures.empty() && methods.empty()) return;
  const WStr text = GetBugReport(false);
  const bool complete = FComplete.load();
  for (const auto& p : procedures) p.first(complete, text, *this);
  for (const auto& m : methods) m.first.Code(m.first.Data, complete, text, *this);
}

void TIQEException::RegisterBugReportCallback(TBugReportCallback Callback, bool Critical) {
  if (Callback == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(HandlerLock());
    for (auto& entry : FBugReportCallbacks)
      if (entry.first == Callback) {
        // Registering the same callback again only updates its critical flag; it is not called at
        // once a second time.
        entry.second = Critical;
        return;
      }
    FBugReportCallbacks.emplace_back(Callback, Critical);
  }
  FMultiThreadedComplete = true;
  const WStr text = GetBugReport(false);
  // A new callback is called immediately on the registering thread with the text available so far.
  // It is already in the list by then, so a change on another thread can reach it earlier.
  Callback(FComplete.load(), text, *this);
}

void TIQEException::RegisterBugReportCallback(TBugReportCallbackOO Callback, bool Critical) {
  if (Callback.Code == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(HandlerLock());
    // Entries match only when both Code and Data are equal, so one routine can be registered for
    // several objects.
    for (auto& entry : FBugReportCallbacksOO)
      if (entry.first == Callback) {
        entry.second = Critical;
        return;
      }
    FBugReportCallbacksOO.emplace_back(Callback, Critical);
  }
  FMultiThreadedComplete = true;
  const WStr text = GetBugReport(false);
  Callback.Code(Callback.Data, FComplete.load(), text, *this);
}

void TIQEException::UnregisterBugReportCallback(TBugReportCallback Callback) {
  std::lock_guard<std::mutex> guard(HandlerLock());
  auto it = std::find_if(FBugReportCallbacks.begin(), FBugReportCallbacks.end(),
                         [Callback](const auto& e) { return e.first == Callback; });
  // Removing a callback that was never registered does nothing.
  if (it != FBugReportCallbacks.end()) FBugReportCallbacks.erase(it);
}

void TIQEException::UnregisterBugReportCallback(TBugReportCallbackOO Callback) {
  std::lock_guard<std::mutex> guard(HandlerLock());
  auto it = std::find_if(FBugReportCallbacksOO.begin(), FBugReportCallbacksOO.end(),
                         [&Callback](const auto& e) { return e.first == Callback; });
  if (it != FBugReportCallbacksOO.end()) FBugReportCallbacksOO.erase(it);
}

bool TIQEException::CriticalBugReportCallbackExists() {
  std::lock_guard<std::mutex> guard(HandlerLock());
  for (const auto& e : FBugReportCallbacks)
    if (e.second) return true;
  for (const auto& e : FBugReportCallbacksOO)
    if (e.second) return true;
  return false;
}

// The counter starts at -1, so the first call raises it to 0 and returns true, the next gives 1
// and false. The increment is atomic, so only one of several competing threads gets true.
bool TIQEException::FirstCompleteCallback() { return ++FFirstCompleteCallback == 0; }
bool TIQEException::FirstAutoSave() { return ++FFirstAutoSave == 0; }

void TIQEException::SetInner(std::vector<TInnerException> Inner) {
  std::lock_guard<std::recursive_mutex> guard(FCompleteLock);
  FInner = std::move(Inner);
}

uint32_t TIQEException::GetCompleteThreadId() { return FCompleteTid.load(); }

void TIQEException::FireHandlers(TExceptPhase Phase, bool& Handled) {
  // The phase is set first so that handlers asking GetPhase see the phase they are called for.
  SetPhase(Phase);
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.NotifyExceptionHandlers) hooks.NotifyExceptionHandlers(*this, Handled);
}

// ---- actions ----

platform::forms::TForm* TIQEException::ActionWindow(platform::forms::TForm* ParentWindow) {
  // The caller's window wins over the library's dialog. The result may be null, in which case the
  // actions send no window message.
  if (ParentWindow != nullptr) return ParentWindow;
  const TExceptionHooks hooks = ExceptionHooks();
  return hooks.ExceptionWindow ? hooks.ExceptionWindow() : nullptr;
}

bool TIQEException::NotifyAction(TExceptAction Action) {
  bool handled = false;
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.NotifyActionHandlers) hooks.NotifyActionHandlers(*this, Action, handled);
  // With no hook installed this is false, so the built-in action goes ahead.
  return handled;
}

void TIQEException::Show() {
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.PresentException) hooks.PresentException(*this);
}

void TIQEException::ShowBugReport(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  const TExceptionHooks hooks = ExceptionHooks();
  if (window != nullptr && hooks.WindowMessage) hooks.WindowMessage(window, kShowBugReportMessage);
}

void TIQEException::SendBugReport(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  // A handler that takes the action over suppresses the composing, the delivery and the closing
  // eaSendBugReport3 notification. The cursor is reset on both paths.
  if (!NotifyAction(eaSendBugReport)) {
    std::shared_ptr<INVBitmap> shot = FAppendScreenShot ? GetScreenShot() : nullptr;
    const WStr text = GetBugReport(true);
    const TExceptionHooks hooks = ExceptionHooks();
    if (hooks.DeliverBugReport) hooks.DeliverBugReport(text, shot, window, *this, GetSendInBackground());
    NotifyAction(eaSendBugReport3);
  }
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.SetArrowCursor) hooks.SetArrowCursor();
}

void TIQEException::SaveBugReport(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  // Same pattern as SendBugReport, without a screenshot: the full report is composed only if no
  // handler took over.
  if (!NotifyAction(eaSaveBugReport)) {
    const WStr text = GetBugReport(true);
    const TExceptionHooks hooks = ExceptionHooks();
    if (hooks.SaveBugReportFile) hooks.SaveBugReportFile(text, window, *this);
    NotifyAction(eaSaveBugReport3);
  }
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.SetArrowCursor) hooks.SetArrowCursor();
}

void TIQEException::PrintBugReport(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  if (!NotifyAction(eaPrintBugReport)) {
    const WStr text = GetBugReport(true);
    const TExceptionHooks hooks = ExceptionHooks();
    if (hooks.PrintBugReport) hooks.PrintBugReport(text, window);
    NotifyAction(eaPrintBugReport3);
  }
  const TExceptionHooks hooks = ExceptionHooks();
  if (hooks.SetArrowCursor) hooks.SetArrowCursor();
}

void TIQEException::ContinueApplication(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  // The result is ignored: the dialog is told to close even if a handler claims the action.
  NotifyAction(eaContinueApplication);
  const TExceptionHooks hooks = ExceptionHooks();
  if (window != nullptr && hooks.WindowMessage) hooks.WindowMessage(window, kCloseDialogMessage);
}

void TIQEException::SetSendThread(std::unique_ptr<TSendThread> Thread) {
  std::lock_guard<std::mutex> guard(FSendThreadLock);
  // Replacing a held thread destroys its TSendThread, which detaches instead of joining, so the
  // lock is not held while an old send finishes.
  FSendThread = std::move(Thread);
}

std::unique_ptr<TSendThread> TIQEException::TakeSendThread() {
  std::lock_guard<std::mutex> guard(FSendThreadLock);
  // Ownership passes to the caller, who can wait for the thread without holding FSendThreadLock. A
  // second call returns null until a new thread is set.
  return std::move(FSendThread);
}

void TIQEException::RestartApplication(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  // A handler that takes over stops everything below, including the message that closes the
  // dialog.
  if (NotifyAction(eaRestartApplication)) return;
  const TExceptionHooks hooks = ExceptionHooks();
  if (window != nullptr && hooks.WindowMessage) hooks.WindowMessage(window, kCloseDialogMessage);
  // Must come before the relaunch, with Wait set to true, so the automatic actions are dealt with
  // before the process is replaced.
  if (hooks.FinishAutoActions) hooks.FinishAutoActions(*this, true);
  if (hooks.RelaunchProcess) hooks.RelaunchProcess();
}

void TIQEException::CloseApplication(platform::forms::TForm* ParentWindow) {
  platform::forms::TForm* window = ActionWindow(ParentWindow);
  if (NotifyAction(eaCloseApplication)) return;
  const TExceptionHooks hooks = ExceptionHooks();
  if (window != nullptr && hooks.WindowMessage) hooks.WindowMessage(window, kCloseDialogMessage);
  if (hooks.FinishAutoActions) hooks.FinishAutoActions(*this, true);
  // Kept last, because nothing after the termination hook can be relied on to run.
  if (hooks.TerminateSelf) hooks.TerminateSelf();
}

}  // namespace qel
