#pragma once
// The interception points: the places where the library sees an exception that the program would
// otherwise lose, swallow or die of, and hands it to ProcessException.
//
//   processor faults   SIGSEGV, SIGBUS, SIGFPE and SIGILL, caught on an alternate signal stack (so
//                      that a stack overflow can still be reported), become a system exception with
//                      the signal's context: ReportSystemException.
//   uncaught C++       a terminate handler reports the exception in flight with the stack recorded
//                      when it was thrown (the throw hook records object, address and return
//                      addresses of every throw of this program's code, per thread).
//   engine threads     an exception leaving TZDBThread::Execute is reported with the thread as
//                      related object; the thread ends with -1 and the process goes on.
//   thread names       a name given to a thread (pthread_setname_np, or NameThread) is recorded in
//                      the report's thread list.
//   the program        ReportCurrentException reports the exception being handled in a catch block.
//
// The hooks are installed and removed as a whole by start-up (qelstartup.h); each Install/Remove pair
// may be called again. Processor exceptions cannot continue: after the report the process ends (the
// central processing ends it; should it come back, the signal's default action ends it).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <typeinfo>

#include "report/qelexception.h"
#include "report/qelprocess.h"
#include "report/qeltypes.h"

namespace qel {

// The system exception codes that the report's texts are keyed on (stored in reports and records).
enum : uint32_t {
  kExceptDatatypeMisalignment = 0x80000002,
  kExceptAccessViolation = 0xC0000005,
  kExceptInPageError = 0xC0000006,
  kExceptIllegalInstruction = 0xC000001D,
  kExceptArrayBoundsExceeded = 0xC000008C,
  kExceptFltDenormalOperand = 0xC000008D,
  kExceptFltDivideByZero = 0xC000008E,
  kExceptFltInexactResult = 0xC000008F,
  kExceptFltInvalidOperation = 0xC0000090,
  kExceptFltOverflow = 0xC0000091,
  kExceptFltStackCheck = 0xC0000092,
  kExceptFltUnderflow = 0xC0000093,
  kExceptIntDivideByZero = 0xC0000094,
  kExceptIntOverflow = 0xC0000095,
  kExceptPrivInstruction = 0xC0000096,
  kExceptStackOverflow = 0xC00000FD,
  kExceptControlC = 0xC000013A,
};

// The exception object of a processor exception: its message and the system's record of it.
class EExternalException : public QelException {
 public:
  EExternalException(std::u16string Message, uint32_t Code, const TExceptionRecord& Record)
      : QelException(std::move(Message)), ExceptionCode(Code), ExceptionRecord(Record) {}
  EExternalException(const EExternalException& Other)
      : QelException(Other.Message), ExceptionCode(Other.ExceptionCode), ExceptionRecord(Other.ExceptionRecord) {}
  uint32_t ExceptionCode;
  TExceptionRecord ExceptionRecord;
};

// What std::terminate reports when no exception is in flight.
class EAbnormalTermination final : public AbnormalTermination {
 public:
  EAbnormalTermination() : AbnormalTermination(kAbnormalTerminationText) {}
  EAbnormalTermination(const EAbnormalTermination& Other) : AbnormalTermination(Other.Message) {}
};

// The exception code of a signal: the signal's own code decides (division by zero, overflow, ...);
// a segmentation fault close to the stack pointer on memory that cannot be read is a stack overflow.
uint32_t ExceptionCodeOfSignal(int32_t Signal, int32_t SignalCode, uintptr_t FaultAddress, uintptr_t StackPointer);
// The report's message for a code ("Division by zero", "External exception C0000006"). The access
// violation has its own text (FormatAccessViolation); here it gives "Access Violation".
WStr SystemExceptionText(uint32_t Code);
// "Access violation at address $4011a2 in module 'prog'. Write of address $10" when the faulting
// instruction lies in readable memory of a module with a file name, else "Access Violation".
WStr FormatAccessViolation(uintptr_t ExceptAddr, bool Write, uintptr_t AccessedAddr);
// "$" and lower-case hexadecimal digits without leading zeros.
WStr AddressText(uintptr_t Address);

// Reports a processor exception (cannot continue). Write tells a memory fault's kind of access.
void ReportSystemException(const TExceptionRecord& Record, uint32_t Code, bool Write, const TCpuContext* Context);

// ---- the exception object ----
// Makes the report's exception object and applies the class filters of its settings.
std::shared_ptr<TIQEException> MakeExceptionObject(TModule Module, const TIQEException::TData& Data);
// The class filters: filter 1, then filter 2, is used when its comma-separated class list names the
// exception's class or one of its bases (full names, "std::runtime_error"); otherwise the general
// set. It decides the report, screenshot, thread holding, handlers, show setting and assistant.
// Returns the set used: 1, 2, or 0 for the general one.
int32_t ApplyClassFilters(TIQEException& Exception);

// ---- what the throw hook recorded ----
inline constexpr size_t kRaiseFrames = 64;
struct TRaiseRecord {
  const void* Object = nullptr;  // the thrown object
  const std::type_info* Type = nullptr;
  uintptr_t RaiseAddr = 0;       // the return address of the throw
  uintptr_t Frames[kRaiseFrames] = {};  // return addresses, newest first, RaiseAddr first
  size_t FrameCount = 0;
};
// The calling thread's record of its newest throw; false when none was recorded since the last reset.
bool LastRaiseRecord(TRaiseRecord& Record);
// The record when it belongs to that exception (the object thrown), else false.
bool RaiseRecordOf(const std::exception_ptr& Object, TRaiseRecord& Record);
// The record's frames as a prepared stack (8-byte return addresses, newest first).
AStr PreparedStackOf(const TRaiseRecord& Record);
// Forgets the calling thread's record.
void ResetThreadExceptionInfo();
// Throws are recorded only while this is on (start-up turns it on).
void SetRecordRaises(bool On);
bool RecordRaises();

// ---- installation ----
// Signal handlers for the synchronous signals; the calling thread gets an alternate signal stack.
void InstallSignalHandlers();
void RemoveSignalHandlers();
bool SignalHandlersInstalled();
// Gives the calling thread an alternate signal stack of the library's when it has none.
void EnsureAlternateSignalStack();
void InstallTerminateHandler();
void RemoveTerminateHandler();
// Engine threads (TZDBThread): an exception leaving Execute is reported.
void InstallThreadHooks();
void RemoveThreadHooks();

// ---- interception points callable by the program ----
// Reports the exception being handled (call it inside a catch block); nothing outside one.
void ReportCurrentException();
// Reports the exception being handled as unhandled: it cannot continue, the process ends.
void ReportUnhandledException();
// Records a thread's name in the report's thread list (ThreadId 0: the calling thread); the kernel's
// short name of the calling thread is set too.
void NameThread(uint32_t ThreadId, const char* Utf8Name);

}  // namespace qel
