/*
 * Turns processor faults and escaping C++ exceptions into calls of ProcessException. Signals go
 * through SignalHandler, which rebuilds the registers, derives an exception code and hands both to
 * ReportSystemException. C++ exceptions arrive through TerminateHandler, ThreadExceptionHook or
 * the two Report functions meant for catch blocks; these add the throw address and stack recorded
 * for the calling thread when that record matches the exception. Separately, MakeExceptionObject
 * builds the report's exception object and lets ApplyClassFilters choose its settings. The signal
 * and terminate installers keep the handlers they replace under one mutex, so that removal can put
 * them back.
 */
#include "report/qelintercept.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/foundation/zdbcommon_thread.h"
#include "platform/sysinfo.h"
#include "platform/threadcontext.h"
#include "report/qelcentral.h"
#include "report/qelprocess.h"
#include "report/qelthreads.h"
#include "report/qeltools_pe.h"
#include "report/qeltools_saferead.h"

namespace qel {

void SetOwnKernelThreadName(const char* Utf8Name);  // qelintercept_runtime.cpp

namespace {

// The position in this array is also the index into gPrevious, so installing and removing must
// walk both in the same order.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Large enough for the report's hand-over (and the sanitizers' instrumented frames) after the stack
// itself has run out.
constexpr size_t kAltStackSize = 256 * 1024;
// A fault this close to the stack pointer, on memory that cannot be read, is the stack running out.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

// Not recursive: a function that holds it must not call another one here that takes it.
std::mutex gInstallLock;
bool gSignalsInstalled = false;               // guarded by gInstallLock
struct sigaction gPrevious[std::size(kSignals)];  // guarded by gInstallLock
void* gAltStack = nullptr;                    // guarded by gInstallLock; the installing thread's
bool gTerminateInstalled = false;             // guarded by gInstallLock
std::terminate_handler gPreviousTerminate = nullptr;
// Kept per thread, so a fault in one thread is not taken for a nested fault while another thread
// is reporting its own.
thread_local bool tInSignal = false;

// Sets the system's default action, not the handler saved in gPrevious, so a repeated fault ends
// the process instead of entering some earlier handler.
void RestoreDefault(int Signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(Signal, &sa, nullptr);
}

// Runs on the alternate stack when the thread has one. The signal being handled is blocked
// meanwhile, so the same fault raised again here makes the kernel end the process; a different one
// of the four signals can enter again and is caught by tInSignal.
void SignalHandler(int Signal, siginfo_t* Info, void* SignalContext) {
  const int savedErrno = errno;
  if (tInSignal) {
    // A fault while reporting a fault: the default action ends the process when the instruction
    // runs again.
    RestoreDefault(Signal);
    return;
  }
  tInSignal = true;
  TCpuContext context;
  platform::RegistersFromSignalContext(SignalContext, context);
  const auto* uc = static_cast<const ucontext_t*>(SignalContext);
  // Bit 1 of the page-fault error code: the access was a write.
  const bool write = Signal == SIGSEGV && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  TExceptionRecord record;
  record.Signal = Signal;
  record.Code = Info->si_code;
  record.FaultAddress = reinterpret_cast<uintptr_t>(Info->si_addr);
  record.ExceptionAddress = static_cast<uintptr_t>(context.Rip);
  const uint32_t code = ExceptionCodeOfSignal(Signal, Info->si_code, record.FaultAddress, static_cast<uintptr_t>(context.Rsp));
  ReportSystemException(record, code, write, &context);
  // The handling did not end the process: the fault cannot be continued, so the instruction runs
  // again under the default action.
  RestoreDefault(Signal);
  // A signal sent with kill has no faulting instruction to repeat, so the thread may carry on
  // after the return. It then needs its old errno and a cleared flag, or its next fault would
  // count as nested.
  tInSignal = false;
  errno = savedErrno;
}

[[noreturn]] void TerminateHandler() {
  static std::atomic<bool> once{false};
  // Reporting happens once per process. If the reporting itself ends in std::terminate, the second
  // entry skips it and goes straight to the previous handler and abort.
  if (!once.exchange(true)) {
    try {
      std::exception_ptr object = std::current_exception();
      if (object) {
        TRaiseRecord raise;
        // The record holds just the thread's newest throw, so it is matched against this exception
        // and copied before ProcessException runs code that may throw. Without a match the address
        // is 0 and no prepared stack is passed.
        const bool recorded = RaiseRecordOf(object, raise);
        const AStr prepared = recorded ? PreparedStackOf(raise) : AStr();
        ProcessException(etNormal, &object, recorded ? raise.RaiseAddr : 0, false, 0, 0, nullptr, esExceptProc, nullptr,
                         0, nullptr, nullptr, prepared.empty() ? nullptr : &prepared);
      } else {
        // std::terminate without an exception: the run time's abnormal program termination.
        std::exception_ptr abnormal;
        // Throwing and catching gives current_exception an object to return. The throw record is
        // not consulted on this path; the address reported is the one this handler returns to.
        try {
          throw EAbnormalTermination();
        } catch (...) {
          abnormal = std::current_exception();
        }
        ProcessException(etNormal, &abnormal, reinterpret_cast<uintptr_t>(__builtin_return_address(0)), false, 0, 0,
                         nullptr, esAbnormalProgramTermination, nullptr, 0, nullptr);
      }
    } catch (...) {
    }
  }
  std::terminate_handler previous = gPreviousTerminate;
  // The comparison keeps the handler from calling itself without end. A previous handler that
  // returns is followed by abort, because this function must not return.
  if (previous != nullptr && previous != &TerminateHandler) previous();
  std::abort();
}

void ThreadExceptionHook(zdb::TZDBThread& Thread) {
  // Yields an object only while an exception is being handled, so the hook has to be called from
  // within the catch block; otherwise it does nothing.
  std::exception_ptr object = std::current_exception();
  if (!object) return;
  TRaiseRecord raise;
  const bool recorded = RaiseRecordOf(object, raise);
  const AStr prepared = recorded ? PreparedStackOf(raise) : AStr();
  ProcessException(etNormal, &object, recorded ? raise.RaiseAddr : 0, true, 0, 0, nullptr, esTThreadExecute, &Thread, 0,
                   nullptr, nullptr, prepared.empty() ? nullptr : &prepared);
  // Records are matched by the object's address. A later exception allocated at the same address
  // could otherwise be given this throw's stack.
  ResetThreadExceptionInfo();
  // The thread ends now: its entry leaves the thread list.
  RecordThreadInfo(platform::ThreadId(), TThreadHandle(), WStr(), 0, 0, WStr());
}

// Each step of the access-violation text fills the first placeholder that is left.
void ReplaceFirst(WStr& Text, std::u16string_view Placeholder, const WStr& Value) {
  const size_t at = Text.find(Placeholder);
  if (at != WStr::npos) Text.replace(at, Placeholder.size(), Value);
}

}  // namespace

// ---- texts ----

uint32_t ExceptionCodeOfSignal(int32_t Signal, int32_t SignalCode, uintptr_t FaultAddress, uintptr_t StackPointer) {
  switch (Signal) {
    case SIGSEGV: {
      // With a stack pointer of 0x30000 the window runs from 0x20000 to 0x40000, both ends
      // included. A fault at 0x2fff8 is near the stack, but counts as an overflow only if that
      // byte cannot be read; a write to readable, protected memory there stays an access
      // violation.
      const bool nearStack = FaultAddress + kStackOverflowReach >= StackPointer && FaultAddress <= StackPointer + kStackOverflowReach;
      if (StackPointer != 0 && nearStack && IsBadReadRange(reinterpret_cast<const void*>(FaultAddress), 1))
        return kExceptStackOverflow;
      return kExceptAccessViolation;
    }
    case SIGBUS:
      return SignalCode == BUS_ADRALN ? kExceptDatatypeMisalignment : kExceptInPageError;
    case SIGFPE:
      switch (SignalCode) {
        case FPE_INTDIV: return kExceptIntDivideByZero;
        case FPE_INTOVF: return kExceptIntOverflow;
        case FPE_FLTDIV: return kExceptFltDivideByZero;
        case FPE_FLTOVF: return kExceptFltOverflow;
        case FPE_FLTUND: return kExceptFltUnderflow;
        case FPE_FLTRES: return kExceptFltInexactResult;
        case FPE_FLTSUB: return kExceptArrayBoundsExceeded;
        // Also taken for codes that name no arithmetic fault, such as those of a SIGFPE sent by
        // another process.
        default: return kExceptFltInvalidOperation;
      }
    case SIGILL:
      return SignalCode == ILL_PRVOPC || SignalCode == ILL_PRVREG ? kExceptPrivInstruction : kExceptIllegalInstruction;
    // SIGINT is not in kSignals, so this case serves other callers of the function, not
    // SignalHandler.
    case SIGINT:
      return kExceptControlC;
    default:
      return 0;
  }
}

WStr SystemExceptionText(uint32_t Code) {
  switch (Code) {
    case kExceptAccessViolation: return u"Access Violation";
    case kExceptArrayBoundsExceeded: return u"Range check error";
    case kExceptFltDenormalOperand:
    case kExceptFltUnderflow: return u"Floating point underflow";
    case kExceptFltDivideByZero: return u"Floating point division by zero";
    case kExceptFltInexactResult:
    case kExceptFltInvalidOperation:
    case kExceptFltStackCheck: return u"Invalid floating point operation";
    case kExceptFltOverflow: return u"Floating point overflow";
    case kExceptIntDivideByZero: return u"Division by zero";
    case kExceptIntOverflow: return u"Integer overflow";
    case kExceptPrivInstruction: return u"Privileged instruction";
    case kExceptStackOverflow: return u"Stack overflow";
    case kExceptControlC: return u"Control-C hit";
    // Codes without a text of their own land here: misalignment, 0x80000002, becomes "External
    // exception 80000002".
    default: {
      WStr text = u"External exception %x";
      ReplaceStrW(text, u"%x", UpperStrW(UIntToHexW(Code)));
      return text;
    }
  }
}

WStr AddressText(uintptr_t Address) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  WStr digits;
  // The body runs before the test, so address 0 gives "$0". For 0x1f the digit f is taken first,
  // then 1 is put in front of it, giving "$1f".
  do {
    digits.insert(digits.begin(), kDigits[Address & 15]);
    Address >>= 4;
  } while (Address != 0);
  return u"$" + digits;
}

WStr FormatAccessViolation(uintptr_t ExceptAddr, bool Write, uintptr_t AccessedAddr) {
  TModule module = 0;
  AStr file;
  WStr text;
  // A jump through a bad pointer leaves an instruction address that is zero or unreadable; no
  // module is looked up then and the short text is used.
  if (ExceptAddr != 0 && !IsBadReadRange(reinterpret_cast<const void*>(ExceptAddr), 1) &&
      ModuleOfAddress(reinterpret_cast<const void*>(ExceptAddr), module, file) && !file.empty()) {
    const size_t slash = file.find_last_of('/');
    text = u"Access violation at address %p in module '%s'. %s of address %p";
    // The module name must go in before the kind of access, since both use %s and the first one
    // left is filled. The same holds for the two %p below: instruction address first, accessed
    // address second. The short text has no placeholders, so those calls leave it unchanged.
    ReplaceFirst(text, u"%s", Utf8ToWideStr(slash == AStr::npos ? file : file.substr(slash + 1)));
  } else {
    text = u"Access Violation";
  }
  ReplaceFirst(text, u"%p", AddressText(ExceptAddr));
  ReplaceFirst(text, u"%s", Write ? u"Write" : u"Read");
  ReplaceFirst(text, u"%p", AddressText(AccessedAddr));
  return text;
}

void ReportSystemException(const TExceptionRecord& Record, uint32_t Code, bool Write, const TCpuContext* Context) {
  // Nothing may escape, because the caller is a signal handler: after a failed report it still has
  // to restore the default action.
  try {
    const WStr message = Code == kExceptAccessViolation
                             ? FormatAccessViolation(Record.ExceptionAddress, Write, Record.FaultAddress)
                             : SystemExceptionText(Code);
    const std::exception_ptr object = std::make_exception_ptr(EExternalException(message, Code, Record));
    ProcessException(etNormal, &object, Record.ExceptionAddress, false, 0, 0, Context, esSystemExceptionHandler, nullptr,
                     0, nullptr, &Record);
  } catch (...) {
  }
}

// ---- the exception object ----

std::shared_ptr<TIQEException> MakeExceptionObject(TModule Module, const TIQEException::TData& Data) {
  std::shared_ptr<TIQEException> exc = TIQEException::Make(Module, Data);
  // A failure while filtering does not cost the report: the object is returned with whatever
  // settings had been applied by then.
  try {
    ApplyClassFilters(*exc);
  } catch (...) {
  }
  return exc;
}

int32_t ApplyClassFilters(TIQEException& E) {
  auto names = [&E](const WStr& List) {
    const int32_t count = CountSubStrsW(List, u',');
    // Parts are counted from 1. Blanks around a name are trimmed and empty parts skipped, so "A,
    // ,B" tests A and B.
    for (int32_t i = 1; i <= count; ++i) {
      const WStr name = TrimmedStrW(NthSubStrW(List, i, u','));
      if (!name.empty() && InheritsFromClassName(E.GetExceptObject(), name)) return true;
    }
    return false;
  };
  // Stays 0, the general set, when there is no exception object or neither list matches. An
  // exception named in both lists gets filter 1.
  int32_t chosen = 0;
  if (E.GetExceptObject()) {
    if (names(E.GetFilter1Classes())) chosen = 1;
    else if (names(E.GetFilter2Classes())) chosen = 2;
  }
  bool noBugReport, noScreenShot, noSuspend, noHandlers;
  TQEShowSetting show;
  WStr assistant;
  if (chosen == 1) {
    noBugReport = E.GetFilter1NoBugReport(), noScreenShot = E.GetFilter1NoScreenShot();
    noSuspend = E.GetFilter1NoSuspend(), noHandlers = E.GetFilter1NoHandlers();
    show = E.GetFilter1ShowSetting(), assistant = E.GetFilter1Assistant();
  } else if (chosen == 2) {
    noBugReport = E.GetFilter2NoBugReport(), noScreenShot = E.GetFilter2NoScreenShot();
    noSuspend = E.GetFilter2NoSuspend(), noHandlers = E.GetFilter2NoHandlers();
    show = E.GetFilter2ShowSetting(), assistant = E.GetFilter2Assistant();
  } else {
    noBugReport = E.GetGeneralNoBugReport(), noScreenShot = E.GetGeneralNoScreenShot();
    noSuspend = E.GetGeneralNoSuspend(), noHandlers = E.GetGeneralNoHandlers();
    show = E.GetGeneralShowSetting(), assistant = E.GetGeneralAssistant();
  }
  // A depth of 0 rules out the screenshot whatever the chosen set says.
  const bool screenShot = !noScreenShot && E.GetScreenShotDepth() > 0;
  E.SetCreateBugReport(!noBugReport);
  E.SetCreateScreenShot(screenShot);
  // The filter can only switch thread holding off; it does not switch it on when the settings left
  // it off.
  if (E.GetSuspendThreads() && noSuspend) E.SetSuspendThreads(false);
  E.SetCallHandlers(!noHandlers);
  E.SetShowSetting(show);
  E.SetShowAssistant(assistant);
  E.SetAppendScreenShot(screenShot);
  return chosen;
}

// ---- installation ----

void EnsureAlternateSignalStack() {
  stack_t current {};
  // A stack that the thread already has is kept if it is at least 256 KB; a smaller one is
  // replaced.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kAltStackSize) return;
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (gAltStack != nullptr) return;  // one library stack, for the thread that installed the handlers
  void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t alt {};
  alt.ss_sp = memory;
  alt.ss_size = kAltStackSize;
  // The memory is noted in gAltStack only once the kernel has accepted it, so after a failure a
  // later call can try again.
  if (sigaltstack(&alt, nullptr) != 0) {
    munmap(memory, kAltStackSize);
    return;
  }
  gAltStack = memory;
}

void InstallSignalHandlers() {
  // Must come before the lock is taken, because it takes gInstallLock itself.
  EnsureAlternateSignalStack();
  std::lock_guard<std::mutex> guard(gInstallLock);
  // Installing twice would save SignalHandler as its own predecessor, and removal could no longer
  // bring back the original handlers.
  if (gSignalsInstalled) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = &SignalHandler;
    // SA_ONSTACK lets the handler run after the normal stack has run out; SA_SIGINFO supplies the
    // fault details and registers that it reads.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &gPrevious[i]);
  }
  gSignalsInstalled = true;
}

void RemoveSignalHandlers() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (gSignalsInstalled) {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    gSignalsInstalled = false;
  }
  if (gAltStack != nullptr) {
    // Only the stack of the calling thread can be switched off; another thread's stays in place.
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == gAltStack) {
      stack_t off {};
      off.ss_flags = SS_DISABLE;
      // The kernel refuses this while the thread is running on that stack. The memory then stays
      // mapped and gAltStack stays set, so a later removal can finish.
      if (sigaltstack(&off, nullptr) == 0) {
        munmap(gAltStack, kAltStackSize);
        gAltStack = nullptr;
      }
    }
  }
}

bool SignalHandlersInstalled() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  return gSignalsInstalled;
}

void InstallTerminateHandler() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  // A second set_terminate would return TerminateHandler itself and lose the real previous
  // handler.
  if (gTerminateInstalled) return;
  gPreviousTerminate = std::set_terminate(&TerminateHandler);
  gTerminateInstalled = true;
}

void RemoveTerminateHandler() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (!gTerminateInstalled) return;
  std::set_terminate(gPreviousTerminate);
  gTerminateInstalled = false;
}

void InstallThreadHooks() { zdb::SetThreadExceptionHook(&ThreadExceptionHook); }

void RemoveThreadHooks() {
  // Clears the hook only if it is still this one, so a hook set later by other code survives.
  if (zdb::ThreadExceptionHook() == &ThreadExceptionHook) zdb::SetThreadExceptionHook(nullptr);
}

// ---- interception points of the program ----

void ReportCurrentException() {
  std::exception_ptr object = std::current_exception();
  if (!object) return;
  TRaiseRecord raise;
  const bool recorded = RaiseRecordOf(object, raise);
  const AStr prepared = recorded ? PreparedStackOf(raise) : AStr();
  // The true marks an exception the program can continue from; ReportUnhandledException passes
  // false in the same place.
  ProcessException(etNormal, &object, recorded ? raise.RaiseAddr : 0, true, 0, 0, nullptr, esManual, nullptr, 0, nullptr,
                   nullptr, prepared.empty() ? nullptr : &prepared);
  ResetThreadExceptionInfo();
}

void ReportUnhandledException() {
  std::exception_ptr object = std::current_exception();
  if (!object) return;
  TRaiseRecord raise;
  const bool recorded = RaiseRecordOf(object, raise);
  const AStr prepared = recorded ? PreparedStackOf(raise) : AStr();
  ProcessException(etNormal, &object, recorded ? raise.RaiseAddr : 0, false, 0, 0, nullptr, esExceptProc, nullptr, 0,
                   nullptr, nullptr, prepared.empty() ? nullptr : &prepared);
  ResetThreadExceptionInfo();
}

void NameThread(uint32_t ThreadId, const char* Utf8Name) {
  if (Utf8Name == nullptr) return;
  const uint32_t self = platform::ThreadId();
  if (ThreadId == 0) ThreadId = self;
  RecordThreadInfo(ThreadId, TThreadHandle(), Utf8ToWideStr(Utf8Name), 0, 0, WStr());
  // Only the calling thread's kernel name is changed. SetOwnKernelThreadName suppresses recording
  // while it sets the name, so a 20-letter name stays whole in the thread list although the kernel
  // gets 15 letters, and the naming hook does not call back into this function.
  if (ThreadId == self) SetOwnKernelThreadName(Utf8Name);
}

}  // namespace qel
