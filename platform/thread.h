#pragma once
// What the engine needs of the operating system's threads beyond std::thread and sysinfo.h: the
// scheduling priority of a thread.

#include <cstdint>

namespace platform {

// Gives the thread `threadId` (the kernel's identifier, ThreadId of sysinfo.h) a priority relative to the process: -15 (idle) ... 0 (normal) ... 15
// (time critical). Linux has no per-thread priority classes for ordinary threads, so the value
// becomes the thread's nice value (process nice minus the relative priority, clamped to -20..19).
// An unprivileged process may not lower a nice value: such a refusal leaves the thread where it is
// and counts as success, as does a thread that has already ended. Returns 0 or an errno value.
int SetThreadPriority(uint32_t threadId, int relativePriority);

}  // namespace platform
