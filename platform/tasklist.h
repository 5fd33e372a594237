#pragma once
// The threads of this process as the kernel lists them (/proc/self/task), standing in for the
// system's thread snapshot and thread handles.
//
// A thread id can be reused by a new thread once its thread has ended. The kernel's start time of a
// thread tells the two apart: a thread "handle" here is its id together with that start time, and
// the thread it names has ended when the id is gone or now belongs to a thread that started at
// another time.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The ids of this process's threads, ascending. Empty when /proc cannot be read.
std::vector<uint32_t> ListProcessThreadIds();

// The start time (clock ticks since boot) of the thread of this process with that id; 0 when this
// process has no such thread.
uint64_t ProcessThreadStartTime(uint32_t threadId);

// True when a tracer (a debugger) is attached to this process.
bool DebuggerAttached();

// Sets the name the kernel shows for a thread of this process (15 bytes at most, cut at a UTF-8
// character's start). False when the thread is not one of ours or the name cannot be set.
bool SetKernelThreadName(uint32_t threadId, const std::string& name);

}  // namespace platform
