#pragma once
// The registers and return addresses of any thread of this process, standing in for suspending a
// thread and reading its context. The thread is sent a signal; its handler copies the interrupted
// registers and walks its own stack with the unwinder into fixed storage (no allocation inside the
// handler), then wakes the caller. A thread that does not answer within the time given (blocked
// signals, stopped by a debugger) gives false.

#include <cstddef>
#include <cstdint>

namespace platform {

struct TThreadRegisters {
  uint64_t Rax = 0, Rbx = 0, Rcx = 0, Rdx = 0, Rsi = 0, Rdi = 0, Rbp = 0, Rsp = 0;
  uint64_t R8 = 0, R9 = 0, R10 = 0, R11 = 0, R12 = 0, R13 = 0, R14 = 0, R15 = 0;
  uint64_t Rip = 0, EFlags = 0;
};

// Copies the registers of a signal handler's context (a ucontext_t).
void RegistersFromSignalContext(const void* SignalContext, TThreadRegisters& Registers);

inline constexpr size_t kMaxCapturedFrames = 256;

struct TThreadSnapshot {
  TThreadRegisters Registers;
  // Newest first: the interrupted instruction, then return addresses.
  uintptr_t Frames[kMaxCapturedFrames] = {};
  size_t FrameCount = 0;
  uintptr_t StackBottom = 0;  // the stack pointer
  uintptr_t StackTop = 0;     // the end of the memory region holding it (0 when unknown)
  int32_t Priority = 0;       // 0 normal; positive above normal (the negated nice value)
  bool Suspended = false;     // stopped (job control or a tracer) when asked
};

// Captures a thread of this process (the calling one too). False when the thread does not exist or
// does not answer within TimeoutMilliseconds.
bool CaptureThread(uint32_t ThreadId, TThreadSnapshot& Snapshot, uint32_t TimeoutMilliseconds = 1000);

// The end of the mapped region that holds Address, or 0.
uintptr_t RegionEndOf(uintptr_t Address);

}  // namespace platform
