#pragma once
// The program's exception, action and hidden-exception handlers, the calls that fire them during an
// exception, and the cooperative holding of the program's threads while an exception is shown.
//
// Handler lists: six lists in registration order (procedures and methods for each of the three kinds
// of handler). One mutex guards them; handlers are always called from copies, outside the lock, so a
// handler may register or remove handlers.
//
// Synchronised handlers: a handler of kind tsMainThread or tsMainThreadOrHere asks to run in the main
// thread. The call goes through the main thread's handler window (InitHandlerWindow): first a probe
// that must be answered within 1,500 ms, then the call itself. A main thread that does not answer is
// unreachable: tsMainThreadOrHere handlers then run in the handling thread, tsMainThread ones are
// skipped. A frozen program's main thread is never asked.
//
// Holding threads: SuspendLibraryThreads(true) marks the program's other threads as held; a held
// thread waits at its next message retrieval (ProcessThreadMessages) until SuspendLibraryThreads(false).
// Threads that never retrieve messages are never held; a thread cannot be stopped elsewhere on this system.
// States: free (both events set) -> held (both reset, held list filled) -> free. One suspend lock
// guards the held list; the events have their own locks.

#include <cstdint>
#include <memory>

#include "report/qelexception.h"

namespace qel {

// Where a handler runs.
enum TSyncKind : uint8_t {
  tsHandlingThread = 0,    // in the thread that handles the exception
  tsMainThread = 1,        // in the main thread; skipped when the main thread cannot be reached
  tsMainThreadOrHere = 2,  // in the main thread, or in the handling thread when it cannot be reached
};

using TExceptEvent = void (*)(TIQEException& Exception, bool& Handled);
struct TExceptEventOO {
  void (*Code)(void* Self, TIQEException& Exception, bool& Handled) = nullptr;
  void* Data = nullptr;
  friend bool operator==(const TExceptEventOO&, const TExceptEventOO&) = default;
};
using TExceptActionEvent = void (*)(TExceptAction Action, TIQEException& Exception, bool& Handled);
struct TExceptActionEventOO {
  void (*Code)(void* Self, TExceptAction Action, TIQEException& Exception, bool& Handled) = nullptr;
  void* Data = nullptr;
  friend bool operator==(const TExceptActionEventOO&, const TExceptActionEventOO&) = default;
};

// The event types of a firing.
enum : uint8_t { kExceptionHandlers = 0, kActionHandlers = 1, kHiddenHandlers = 2 };

// Registration (a handler registered twice is called twice; removal takes every entry of it).
void RegisterExceptionHandler(TExceptEvent Handler, TSyncKind Sync, TExceptPhase Phase);
void RegisterExceptionHandler(TExceptEventOO Handler, TSyncKind Sync, TExceptPhase Phase);
void UnregisterExceptionHandler(TExceptEvent Handler);
void UnregisterExceptionHandler(TExceptEventOO Handler);
void RegisterActionHandler(TExceptActionEvent Handler, TSyncKind Sync);
void RegisterActionHandler(TExceptActionEventOO Handler, TSyncKind Sync);
void UnregisterActionHandler(TExceptActionEvent Handler);
void UnregisterActionHandler(TExceptActionEventOO Handler);
void RegisterHiddenExceptionHandler(TExceptEvent Handler, TSyncKind Sync);
void RegisterHiddenExceptionHandler(TExceptEventOO Handler, TSyncKind Sync);
void UnregisterHiddenExceptionHandler(TExceptEvent Handler);
void UnregisterHiddenExceptionHandler(TExceptEventOO Handler);
// Empties every list (the library's end).
void ClearHandlers();
// True when a handler of that event type is registered.
bool HandlersExist(uint8_t EventType);
// True when an exception handler asks for the phase epCompleteReport.
bool HasCompletePhaseHandler();

struct TFireHandlersParams {
  uint8_t EventType = kExceptionHandlers;
  TExceptAction Action = eaSendBugReport;
  TIQEException* Exc = nullptr;
  bool Handled = false;
  bool CallSync = false;
  bool SyncFailed = false;
};
// Calls the handlers that fit the params (see the rules in the .cpp); true when at least one ran.
bool RunHandlers(TFireHandlersParams& Params);
// Fires the handlers of an event type for an exception (and, for send, save and print with a parent
// window, shows the action's assistant and announces the confirmed action).
void NotifyExceptionHandlers(platform::forms::TForm* ParentWindow, uint8_t EventType, TExceptAction Action,
                             bool& Handled, TIQEException& Exc);
// True while handlers run in the main thread (an exception raised there then starts no new report).
bool HandlersRunningInMainThread();

// The main thread's handler window: made by InitHandlerWindow in the calling (main) thread.
void InitHandlerWindow();
void CloseHandlerWindow();
bool HandlerWindowExists();
// The answer to a probe and to a handler call.
inline constexpr intptr_t kHandlerAnswer = 777;
// Time-out of the probe that tells whether the main thread is reachable.
inline constexpr uint32_t kMainThreadProbeTimeoutMs = 1500;

// The thread counted as the program's main thread (the process's first thread unless set).
uint32_t MainThreadId();
void SetMainThreadId(uint32_t ThreadId);

// Holding threads.
void SuspendLibraryThreads(bool Suspend, uint32_t ExceptThreadId);
void PauseIfSuspended();
bool ReleaseMainThread();
void HoldMainThread();
// True when the thread carries the library: it was made by code of the library's module.
bool IsLibraryThread(uint32_t ThreadId);
// The threads held now (for the report's and the tests' sake).
std::vector<uint32_t> HeldThreadIds();

// Shows a send, save or print assistant modally over the parent (kept topmost or not as it was) and,
// when the user ends it with OK, copies its input into the exception's report; returns true for OK.
// Installed by the assistant's unit; without it no assistant is shown.
using TShowAssistant = std::function<bool(TIQEException& Exc, INVAssistant& Assistant, platform::forms::TForm* Parent)>;
void SetAssistantHook(TShowAssistant Hook);

}  // namespace qel
