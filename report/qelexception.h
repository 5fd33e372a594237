#pragma once
// The exception object: the one object that stands for an exception (or a frozen main thread) while
// the library handles it. It carries the exception's data, its own overrides of the report settings
// (a setting changed here is seen through this exception only), its handling phase, its bug report
// (header and sections lists, the cached plain text, the completion thread) and the user's actions.
//
// Shared by several threads (the worker, the completion thread, a send thread, callbacks): held by
// std::shared_ptr, it lives until the last holder lets go.
//
// The actions (send, save, print, show, continue, restart, close) and the handler notifications call
// the parts that deliver reports, show dialogs and run handlers through TExceptionHooks; a hook that is
// not installed does nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threadcontext.h"
#include "report/qelfields.h"
#include "report/qelprogress.h"
#include "report/qelsettings.h"
#include "report/qelstack.h"

namespace platform::forms {
class TForm;
}

namespace qel {

enum TExceptPhase : uint8_t { epNotHandledYet, epQuickFiltering, epMainPhase, epPostProcessing, epCompleteReport };
enum TExceptType : uint8_t { etNormal, etFrozen, etHidden };
enum TExceptSource : uint8_t {
  esManual, esAntiFreezeCheck, esAbnormalProgramTermination, esSysUtilsShowException, esApplicationShowException,
  esApplicationHandleException, esCGI, esISAPI, esHttpExtension, esIntraweb, esTThreadSynchronize, esRuntimeError,
  esInitializePackage, esExceptProc, esSystemExceptionHandler, esHidden, esThreadFrame, esTThreadExecute,
  esUnhandledFilter,
};
enum TExceptAction : uint8_t {
  eaSendBugReport, eaSaveBugReport, eaPrintBugReport, eaSendBugReport2, eaSaveBugReport2, eaPrintBugReport2,
  eaSendBugReport3, eaSaveBugReport3, eaPrintBugReport3, eaShowBugReport, eaHelp, eaContinueApplication,
  eaRestartApplication, eaCloseApplication,
};

// The processor context of an exception: the x86-64 registers.
using TCpuContext = platform::TThreadRegisters;

// What the system told about a processor exception (a signal).
struct TExceptionRecord {
  int32_t Signal = 0;
  int32_t Code = 0;              // the signal's code (why it was raised)
  uintptr_t FaultAddress = 0;    // the address that was accessed, for memory faults
  uintptr_t ExceptionAddress = 0;
};

struct TInnerException {
  WStr ExceptClass;
  WStr ExceptMessage;
  bool ExtException = false;         // a processor exception
  bool AbnormalTermination = false;  // the library's abnormal-termination exception
  uintptr_t ExceptAddr = 0;
  bool HasContext = false;
  TCpuContext Context;
};

// One thread section of the report.
struct TThreadStack {
  uint32_t tid = 0;
  WStr threadName;               // the section title
  uintptr_t exceptAddr = 0;      // 0 for threads other than the exception's
  bool exceptThread = false;
  bool extException = false;
  uintptr_t stackBottom = 0, stackTop = 0;
  uintptr_t creatorAddr = 0;
  uintptr_t ebp = 0;
  bool abnormalTermination = false;
  AStr preparedStack;
  TStackTrace callstack;
  uint32_t creatorTid = 0;
  int32_t innerExceptNo = 0;
  WStr innerExceptClass, innerExceptMessage;
  // The exception context for the exception's thread (and its inner levels).
  bool hasContext = false;
  TCpuContext context;
};

class INVBitmap;
class TIQEException;

// The thread of a background send: waited for, or let go; never left joinable.
class TSendThread {
 public:
  explicit TSendThread(std::thread Thread) : FThread(std::move(Thread)) {}
  ~TSendThread() {
    if (FThread.joinable()) FThread.detach();
  }
  TSendThread(const TSendThread&) = delete;
  TSendThread& operator=(const TSendThread&) = delete;
  void Wait() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  }

 private:
  std::thread FThread;
};

using TBugReportCallback = void (*)(bool Complete, const WStr& BugReport, TIQEException& Exception);
// The method form: a routine with the object it belongs to.
struct TBugReportCallbackOO {
  void (*Code)(void* Self, bool Complete, const WStr& BugReport, TIQEException& Exception) = nullptr;
  void* Data = nullptr;
  friend bool operator==(const TBugReportCallbackOO&, const TBugReportCallbackOO&) = default;
};

// What the later parts of the library plug in.
struct TExceptionHooks {
  // The exception handlers (not the action handlers), no window.
  std::function<void(TIQEException& Exception, bool& Handled)> NotifyExceptionHandlers;
  std::function<void(TIQEException& Exception, TExceptAction Action, bool& Handled)> NotifyActionHandlers;
  std::function<void(TIQEException& Exception)> PresentException;
  std::function<std::shared_ptr<INVBitmap>(bool ProcessWindowsOnly)> TakeScreenshot;
  std::function<void(const WStr& BugReport, std::shared_ptr<INVBitmap> ScreenShot, platform::forms::TForm* Window,
                     TIQEException& Exception, bool InBackground)>
      DeliverBugReport;
  std::function<void(const WStr& BugReport, platform::forms::TForm* Window, TIQEException& Exception)> SaveBugReportFile;
  std::function<void(const WStr& BugReport, platform::forms::TForm* Window)> PrintBugReport;
  // The library's exception dialog of this process, or nullptr.
  std::function<platform::forms::TForm*()> ExceptionWindow;
  // Messages to the dialog: 1802 shows the report, 1803 closes the dialog.
  std::function<void(platform::forms::TForm* Window, uint32_t Message)> WindowMessage;
  std::function<void(TIQEException& Exception, bool Wait)> FinishAutoActions;
  std::function<void()> RelaunchProcess;
  std::function<void()> TerminateSelf;
  std::function<void()> SetArrowCursor;
  // Whether the calling thread is the library's worker thread.
  std::function<bool()> IsWorkerThread;
  // The library's freeze watchdog and worker threads, which the report leaves out.
  std::function<std::vector<uint32_t>()> LibraryThreadIds;
  // The disassembly of a function around an address (empty when none can be made).
  std::function<WStr(uintptr_t FunctionStart, uintptr_t Address, bool AutoDelimiters, int32_t MaxLines)> Disassemble;
};
void SetExceptionHooks(TExceptionHooks Hooks);
TExceptionHooks ExceptionHooks();

// The messages the actions send to the dialog.
inline constexpr uint32_t kShowBugReportMessage = 1802;
inline constexpr uint32_t kCloseDialogMessage = 1803;

class TIQEException final : public TIQESettings,
                            public IQEFieldsExceptionParent,
                            public std::enable_shared_from_this<TIQEException> {
 public:
  // The object and its data; the module's settings are those the exception is attributed to.
  struct TData {
    TExceptType ExceptType = etNormal;
    std::exception_ptr ExceptObject;
    uintptr_t ExceptAddr = 0;
    bool CanContinue = true;
    uint32_t CrashedThreadId = 0;
    uintptr_t CurrentEsp = 0, CurrentEbp = 0;
    const TCpuContext* Context = nullptr;  // copied
    const TExceptionRecord* ExceptionRecord = nullptr;  // copied
    TExceptSource Source = esManual;
    const void* RelatedObject = nullptr;
    TModule Package = 0;
    AStr PreparedStack;
  };
  static std::shared_ptr<TIQEException> Make(TModule Module, const TData& Data);
  TIQEException(TModule Module, const TData& Data);
  ~TIQEException() override;

  // The settings lookup: own list, then the module's, then the built-in table.
  bool FindProp(std::string_view Name, bool AllowDefault, TPropertyType Type, bool Create, TQEProperty& Found) override;
  // Replaces the own list by a fresh copy of the module's resource properties.
  void Reload() override;

  TExceptPhase GetPhase();
  void SetPhase(TExceptPhase Value);
  bool GetCanContinue();
  void SetCanContinue(bool Value);
  TExceptType GetExceptType() const { return FExceptType; }
  const std::exception_ptr& GetExceptObject() const { return FExceptObject; }
  WStr GetExceptClass();
  WStr GetExceptMessage();
  void SetExceptMessage(const WStr& Value);
  uintptr_t GetExceptAddr() const { return FExceptAddr; }
  uint32_t GetCrashedThreadId() const { return FCrashedThreadId; }
  uint32_t GetThreadId(int32_t Index);
  TStackTrace GetCallstack(int32_t Index);
  uint32_t GetCallstackCrc(int32_t Index);
  const TCpuContext* GetContext() const { return FHasContext ? &FContext : nullptr; }
  TExceptionRecord GetExceptionRecord();
  void SetExceptionRecord(const TExceptionRecord& Value);
  TExceptSource GetSource() const { return FSource; }
  const void* GetRelatedObject() const { return FRelatedObject; }
  TModule GetPackage() const { return FPackage; }
  std::shared_ptr<IQEModuleSettings> GetModuleSettings() const { return FModuleSettings; }

  // The report (composition in qelexception_report.cpp).
  std::shared_ptr<TIQEFields> GetBugReportHeader();
  std::shared_ptr<TIQEFields> GetBugReportSections();
  WStr GetBugReport_() { return GetBugReport(true); }
  WStr GetBugReport(bool MustBeComplete);
  void SetBugReport(const WStr& Text);
  void CompleteBugReport();
  bool IsComplete() const { return FComplete.load(); }

  std::shared_ptr<INVBitmap> GetScreenShot();
  void SetScreenShot(std::shared_ptr<INVBitmap> Value);

  // Change tracking (also what the header and sections lists call).
  void BeginUpdate() override;
  void EndUpdate() override;
  void SetModified() override;

  void RegisterBugReportCallback(TBugReportCallback Callback, bool Critical);
  void RegisterBugReportCallback(TBugReportCallbackOO Callback, bool Critical);
  void UnregisterBugReportCallback(TBugReportCallback Callback);
  void UnregisterBugReportCallback(TBugReportCallbackOO Callback);
  bool CriticalBugReportCallbackExists();

  bool GetCreateBugReport() const { return FCreateBugReport; }
  void SetCreateBugReport(bool Value) { FCreateBugReport = Value; }
  bool GetCreateScreenShot() const { return FCreateScreenShot; }
  void SetCreateScreenShot(bool Value) { FCreateScreenShot = Value; }
  bool GetCallHandlers() const { return FCallHandlers; }
  void SetCallHandlers(bool Value) { FCallHandlers = Value; }
  bool GetAppendScreenShot() const { return FAppendScreenShot; }
  void SetAppendScreenShot(bool Value) { FAppendScreenShot = Value; }
  TQEShowSetting GetShowSetting() const { return FShowSetting; }
  void SetShowSetting(TQEShowSetting Value) { FShowSetting = Value; }
  WStr GetShowAssistant() const { return FShowAssis; }
  void SetShowAssistant(const WStr& Value) { FShowAssis = Value; }
  void FireHandlers(TExceptPhase Phase, bool& Handled);

  void Show();
  void ShowBugReport(platform::forms::TForm* ParentWindow);
  void SendBugReport(platform::forms::TForm* ParentWindow);
  void SaveBugReport(platform::forms::TForm* ParentWindow);
  void PrintBugReport(platform::forms::TForm* ParentWindow);
  void ContinueApplication(platform::forms::TForm* ParentWindow);
  void RestartApplication(platform::forms::TForm* ParentWindow);
  void CloseApplication(platform::forms::TForm* ParentWindow);

  // IQEExceptionEx
  uint32_t GetCompleteThreadId();
  bool GetMailWasSent() const { return FMailWasSent; }
  void SetMailWasSent(bool Value) { FMailWasSent = Value; }
  bool GetMailWasSaved() const { return FMailWasSaved; }
  void SetMailWasSaved(bool Value) { FMailWasSaved = Value; }
  bool FirstCompleteCallback();
  bool FirstAutoSave();
  // Tells the action handlers; true when one of them took the action over.
  bool NotifyAction(TExceptAction Action);
  // The background send's thread; a new one lets the old one go.
  void SetSendThread(std::unique_ptr<TSendThread> Thread);
  std::unique_ptr<TSendThread> TakeSendThread();
  void SetInner(std::vector<TInnerException> Inner);

  // Creation-time switches of the composition.
  void SetDontCompleteYet(bool Value) { FDontCompleteYet = Value; }
  void SetMultiThreadedComplete(bool Value) { FMultiThreadedComplete = Value; }
  std::shared_ptr<IProgressAlert> GetProgressAlert() const { return FProgressAlert; }
  void SetProgressAlert(std::shared_ptr<IProgressAlert> Value) { FProgressAlert = std::move(Value); }
  // The local creation time: year, month, day, hour, minute, second, millisecond.
  struct TTime {
    int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  };
  const TTime& GetTime() const { return FTime; }
  void SetTime(const TTime& Value) { FTime = Value; }

 private:
  platform::forms::TForm* ActionWindow(platform::forms::TForm* ParentWindow);
  void FireChangeEvent();
  // Composition steps (qelexception_report.cpp).
  std::vector<std::pair<WStr, WStr>> ComposeHeaderItems(int32_t& ItemsBeforeCrc);
  void ComposeSections();
  void AddThreadSection(std::vector<std::pair<WStr, WStr>>& Items, uint32_t ThreadId, int32_t InnerLevel,
                        bool ExceptThread, const TInnerException* Inner);
  WStr ThreadReport(TThreadStack& Record, TStackChecksums& Sums, uintptr_t& FunctionStart, uintptr_t& Address);
  void StartCompletion();
  void UpdateSection(const WStr& Title, const WStr& Text);
  void ShowPleaseWait();
  void ClosePleaseWait();
  bool HasOwnInnerContext(TCpuContext& Context);

  std::shared_ptr<TIQESettings> FModuleSettings;
  TQESettingsModule FSettingsBuf;
  std::atomic<TExceptPhase> FPhase{epNotHandledYet};
  bool FCanContinue = true;
  bool FCanContinue2 = true;
  TExceptType FExceptType = etNormal;
  std::exception_ptr FExceptObject;
  uintptr_t FExceptAddr = 0;
  uint32_t FCrashedThreadId = 0;
  uint32_t FCallstackCrc[3] = {0, 0, 0};
  uintptr_t FCurrentEsp = 0, FCurrentEbp = 0;
  TCpuContext FContext;
  bool FHasContext = false;
  TExceptionRecord FExceptionRecord;
  TExceptSource FSource = esManual;
  const void* FRelatedObject = nullptr;
  TModule FPackage = 0;
  AStr FPreparedStack;
  std::mutex FListsLock;  // creation of the header and sections lists
  std::recursive_mutex FHeaderCompose, FSectionsCompose;
  std::shared_ptr<TIQEFields> FBugReportHeader, FBugReportSections;
  WStr FBugReport;
  std::atomic<bool> FComplete{false};
  std::shared_ptr<INVBitmap> FScreenShot;
  std::atomic<int32_t> FUpdating{0};
  std::atomic<bool> FDirty{false};
  std::vector<std::pair<TBugReportCallback, bool>> FBugReportCallbacks;
  std::vector<std::pair<TBugReportCallbackOO, bool>> FBugReportCallbacksOO;
  bool FCreateBugReport = true, FCreateScreenShot = false, FCallHandlers = true, FAppendScreenShot = false;
  TQEShowSetting FShowSetting = ssFullBox;
  WStr FShowAssis;
  std::vector<TThreadStack> FThreadStacks;
  std::mutex FSection;  // FBugReport, FCorrectBugReportNo, FScreenShot, FExceptClass, FExceptMessage
  int64_t FCorrectBugReportNo = 0;
  std::thread FCompleteTh;
  std::atomic<uint32_t> FCompleteTid{0};
  bool FAbortCompleteThread = false;  // read by the tracer through a pointer
  std::shared_ptr<IProgressAlert> FProgressAlert;
  std::atomic<bool> FMailWasSent{false}, FMailWasSaved{false};
  std::mutex FSendThreadLock;
  std::unique_ptr<TSendThread> FSendThread;  // guarded by FSendThreadLock
  std::atomic<int32_t> FFirstCompleteCallback{-1}, FFirstAutoSave{-1};
  bool FDontCompleteYet = false;
  std::atomic<bool> FMultiThreadedComplete{false};
  WStr FExceptClass, FExceptMessage;
  bool FHaveClass = false, FHaveMessage = false;
  TTime FTime;
  std::vector<TInnerException> FInner;
  std::recursive_mutex FCompleteLock;  // one completion at a time
  std::atomic<bool> FCompletionRunning{false};
};

// The number of headers composed so far (the last exception number given).
int64_t ExceptionCounter();
// Whether the header lists the command line (on by default).
void SetReportCommandLine(bool On);
// The program's full name and its arguments with every value replaced by "***" (option names stay:
// "--user=***"), so that no password given on the command line reaches a report.
WStr RedactedCommandLine(const std::vector<std::string>& Arguments);

// The plain-text layout of a header and a sections list.
WStr HeaderBlockText(IQEFields& Header);
WStr SectionBlocksText(IQEFields& Sections);
// The registers text (x86-64: "rax = " and 16 hexadecimal digits, one line each).
WStr CpuRegistersText(const TCpuContext& Context);
// At most 20 rows of 16 bytes from the stack pointer up to the end of its memory region.
WStr StackDumpText(uintptr_t StackPointer, uintptr_t RegionEnd);

}  // namespace qel
