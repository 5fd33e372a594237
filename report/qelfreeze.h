#pragma once
// The freeze watchdog: a thread that posts a probe to the main thread's message window at a fixed
// interval (FreezeTimeout / 10) and reads the answers from its own window. Ten unanswered probes in a
// row report the program as frozen (an etFrozen exception from esAntiFreezeCheck); each further report
// of the same freeze comes 1.5 times later than the one before. An answered probe starts over.
//
// The main thread answers when it handles its messages (ProcessThreadMessages): the watchdog needs a
// main loop that does so. Only one watchdog runs in a process.
//
// States: stopped -> running (InitFreezeWatchdog) <-> paused (PauseFreezeWatchdog nests; the count
// starts at -1, the pause event exists while it is 0 or more) -> stopped (CloseFreezeWatchdog).
// The round counter, the pause count and the time-out are atomics; the pause event is guarded by a lock.

#include <cstdint>

namespace qel {

// Starts the watchdog from the calling (main) thread, which must handle its window's messages.
void InitFreezeWatchdog();
void CloseFreezeWatchdog();
// Pauses (true) or resumes (false); pauses nest. Nothing for the watchdog thread itself.
void PauseFreezeWatchdog(bool Pause);
// The round counter back to 0 (after an exception was handled).
void ResetFreezeRounds();
// The freeze time-out in milliseconds (60,000 until the settings say otherwise); read when the
// watchdog starts.
void SetFreezeTimeout(uint32_t Milliseconds);
uint32_t FreezeTimeoutMs();

// The watchdog thread's id (0 when none) and its unanswered rounds so far.
uint32_t FreezeWatchdogThreadId();
int32_t FreezeRounds();
// The probe's message number on the main thread's window (0 when none) and the answer's message number:
// a window of ours that posts the probe with its own handle as WParam receives the answer.
uint32_t FreezeProbeMessage();
uint32_t FreezeAnswerMessage();
inline constexpr uintptr_t kFreezeAnswer = 777;

}  // namespace qel
