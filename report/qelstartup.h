#pragma once
// Start-up and shut-down of the exception interception, and the two ways other processes reach this
// one: the process-trace channel and the restart hand-over.
//
// The program calls StartInterception first thing in main and StopInterception before it returns
// (nothing runs before main on its behalf). States: stopped -> started (StartInterception, only when
// the settings of the library's module are valid; with "Enabled" off nothing is hooked) -> stopped
// (StopInterception undoes every step). Both run in the main thread; a second start does nothing.
//
// Process-trace channel. A Unix stream socket "qelTraceProcess$<pid in lower-case hex>" in the
// user's private folder (TraceChannelFolder: mode 0700, owned by the user), itself mode 0600. The
// asker connects and sends one request; a peer whose user id differs from ours (SO_PEERCRED) gets
// nothing and is disconnected. Request and answer (little-endian):
//
//   request   offset size
//               0      4   "QTRP"
//               4      4   buffer size (signed): < 1 puts the report on the clipboard and answers
//                          with 0 bytes; else the UTF-8 report cut to size - 1 bytes plus a zero
//   answer      0      4   length n of what follows
//               4      n   the bytes
//
// Example: 51 54 52 50 01 00 00 00 asks with buffer size 1; the answer is 01 00 00 00 00.
//
// Restart hand-over. The process that restarts the program writes, before the new process starts
// its start-up, a POSIX shared memory object "/qelExceptRestart$<new pid in lower-case hex>", mode
// 0600, 88 bytes: offset 0, 4 bytes, the old process id; 4, 4 bytes, 0 (kept for the layout);
// 8, 80 bytes, the ten exception times (8 bytes each, newest first). TakeOverRestartState (at
// start-up) accepts it only when it is ours (owner and mode 0600 exactly, 88 bytes), removes it,
// waits until the old process has ended, and continues its history of exception times.

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "report/qelprocess.h"
#include "report/qelstrings.h"

namespace qel {

void StartInterception();
void StopInterception();
bool InterceptionStarted();

// A report of the whole process (every thread listed), as the frozen-program report of the library.
void ComposeProcessReport(WStr& Text);
// Composes the process report in the calling thread and gives it as the channel answers it (the
// clipboard for a buffer size below 1). Result 0.
int32_t qelTraceProcess(int32_t BufferSize, AStr& Answer);

// ---- the trace channel ----
inline constexpr char kTraceRequestMagic[4] = {'Q', 'T', 'R', 'P'};
inline constexpr size_t kTraceRequestSize = 8;
// The user's private folder (with a trailing "/"), made when missing; empty when it is not safe (not a
// folder, a link, another owner, or open to others).
std::string TraceChannelFolder();
std::string TraceChannelPath(uint32_t ProcessId);
// Writes the request for that buffer size.
void BuildTraceRequest(int32_t BufferSize, uint8_t (&Request)[kTraceRequestSize]);
// Reads a request; false when the bytes are not one.
bool ParseTraceRequest(const uint8_t* Bytes, size_t Size, int32_t& BufferSize);
// Serves one accepted connection and closes it: the peer's user is checked first.
void ServeTraceConnection(int Fd);
// Starts and stops the channel's listening thread (start-up does both).
bool StartTraceChannel();
void StopTraceChannel();
// Asks the process for its report; false when it cannot be reached or refused.
bool RequestProcessTrace(uint32_t ProcessId, int32_t BufferSize, AStr& Report, uint32_t TimeoutMs = 30000);

// ---- the restart hand-over ----
std::string RestartStateName(uint32_t ProcessId);
// Writes the hand-over for the process that is about to start its start-up.
bool PublishRestartState(uint32_t NewProcessId, const TExceptionTimes& Times);
// Takes over the hand-over meant for this process, when there is one; true when it did.
bool TakeOverRestartState();

}  // namespace qel
