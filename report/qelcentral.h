#pragma once
// Central exception processing: every interception point ends in ProcessException, which passes the
// exception as one fixed-size request through a pipe to the exception worker thread and waits until
// the worker has handled it. The worker turns the request into an exception object, moves it through
// its phases (handlers, holding the other threads, screenshot, report, presentation, automatic
// actions) and wakes the caller. Handling in a thread of its own keeps the report working when the
// faulting thread is in a bad state, and lets the main thread serve its messages while it waits.
//
// The request (TExceptionRequest, 144 bytes, this process's own byte order and pointers). Pointers
// refer to the caller's memory, which stays valid because the caller waits until the request is done.
//
//   offset size field
//        0    8 DoneEvent            eventfd + 1 that the worker signals when done; 0 = stop the worker
//        8    4 CallingThreadId
//       12    1 ExceptType           TExceptType
//       13    3 -                    zero
//       16    8 ExceptObject         const std::exception_ptr* or 0
//       24    8 ExceptAddr
//       32    1 CanContinue          1 when the program may continue
//       33    7 -                    zero
//       40    8 CurrentEsp           stack pointer to trace from
//       48    8 CurrentEbp           frame pointer to trace from
//       56    8 Context              const TCpuContext* or 0
//       64   24 ExceptionRecord      TExceptionRecord (signal, code, fault address, exception address)
//       88    8 ReportOut            WStr* receiving the report instead of a dialog, or 0
//       96    1 Source               TExceptSource
//       97    7 -                    zero
//      104    8 RelatedObject
//      112    8 Package              module of a package being initialised, or 0
//      120    8 PreparedStack        const char* of a prepared stack text, or 0
//      128    8 PreparedStackLength  its length in bytes
//      136    8 Inner                const std::vector<TInnerException>* (newest first), or 0
//
// A request is at most PIPE_BUF bytes, so each write reaches the pipe whole even when several threads
// write at once; the worker handles requests one at a time, in the order written. A request of zeros
// ends the worker.
//
// Worker states: none (id 0) -> running (InitExceptionWorker) -> none (CloseExceptionWorker). The
// worker's state is guarded by one lock; its id is an atomic.

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "report/qelexception.h"

namespace qel {

struct TExceptionRequest {
  uint64_t DoneEvent = 0;
  uint32_t CallingThreadId = 0;
  uint8_t ExceptType = 0;
  uint8_t Pad1[3] = {0, 0, 0};
  uint64_t ExceptObject = 0;
  uint64_t ExceptAddr = 0;
  uint8_t CanContinue = 0;
  uint8_t Pad2[7] = {0, 0, 0, 0, 0, 0, 0};
  uint64_t CurrentEsp = 0;
  uint64_t CurrentEbp = 0;
  uint64_t Context = 0;
  TExceptionRecord ExceptionRecord;
  uint64_t ReportOut = 0;
  uint8_t Source = 0;
  uint8_t Pad3[7] = {0, 0, 0, 0, 0, 0, 0};
  uint64_t RelatedObject = 0;
  uint64_t Package = 0;
  uint64_t PreparedStack = 0;
  uint64_t PreparedStackLength = 0;
  uint64_t Inner = 0;
};
static_assert(sizeof(TExceptionRequest) == 144, "the request is 144 bytes");
static_assert(sizeof(TExceptionRecord) == 24, "the exception record in the request is 24 bytes");

// The kind of program, for the presentation of an exception.
enum class TProgramKind { Gui, Console, WebModule };

// What the presentation and automatic-action code supplies (no hook: that step does nothing).
struct TCentralHooks {
  // The callback that runs the automatic actions (save, send, clipboard) on each report version.
  TBugReportCallback AutoActionsCallback = nullptr;
  TProgramKind ProgramKind = TProgramKind::Gui;
};
void SetCentralHooks(TCentralHooks Hooks);
TCentralHooks CentralHooks();

// Handles an exception of any thread; returns when it has been handled. Never raises. Context,
// ExceptionRecord, PreparedStack and Inner are copied; ExceptObject must live until the call returns.
void ProcessException(TExceptType ExceptType, const std::exception_ptr* ExceptObject, uintptr_t ExceptAddr,
                      bool CanContinue, uintptr_t CurrentEsp, uintptr_t CurrentEbp, const TCpuContext* Context,
                      TExceptSource Source, const void* RelatedObject, TModule Package, WStr* ReportOut,
                      const TExceptionRecord* ExceptionRecord = nullptr, const AStr* PreparedStack = nullptr,
                      const std::vector<TInnerException>* Inner = nullptr);
// The worker's handling of one request; also called in the calling thread when no worker can be used.
void HandleExceptionRequest(const TExceptionRequest& Request);

void InitExceptionWorker();
void CloseExceptionWorker();
// The worker's thread id, 0 when there is none.
uint32_t ExceptionWorkerThreadId();
// Installs the exception object's hooks that this part provides (handler notification, the worker
// test, the library's own thread ids), keeping the others.
void InstallCentralExceptionHooks();

void ReserveEmergencyMemory();
void ReleaseEmergencyMemory();
bool EmergencyMemoryHeld();
inline constexpr size_t kEmergencyReserveBytes = 4 * 1024 * 1024;
inline constexpr size_t kEmergencyCommitBytes = 512 * 1024;

}  // namespace qel
