#pragma once
// The process's threads as the report sees them: the list of thread ids, thread "handles" that tell
// whether their thread has ended, and the shared list of thread names and creators that reports use
// to title each thread ("worker ($1a2b)", ">> created by main ($1a20) at:").
//
// The name list is one per process (every part of the program that carries the library shares it).
// Its states: a thread has no node until it is named or its creator recorded; RecordThreadInfo
// replaces its node (values not given are kept from the old node) or clears it; a node whose thread
// has ended is cleared by the next RecordThreadInfo, unless start-up switched that clean-up off.
// One timed mutex guards the whole list: writers wait for it without limit, DescribeThread at most
// 50 ms, so a report never hangs on a thread that died holding it.

#include <cstdint>
#include <mutex>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

// A thread of this process, identified beyond the reuse of its id. Empty (false) when opening failed.
struct TThreadHandle {
  uint32_t ThreadId = 0;
  uint64_t StartTime = 0;
  explicit operator bool() const { return StartTime != 0; }
};

// The access a name-list node's handle is opened with (synchronize and query information).
inline constexpr uint32_t kThreadNameNodeAccess = 0x100040;

// The ids of this process's threads, ascending.
std::vector<uint32_t> ListOwnThreadIds();
// A handle of a thread of this process, or an empty one. The access is kept for the callers' sake:
// every handle here can only be asked whether its thread has ended.
TThreadHandle OpenThreadHandle(uint32_t ThreadId, uint32_t Access = kThreadNameNodeAccess);
// True when the handle's thread has ended (or the handle is empty): its id is gone or reused.
bool ThreadHasEnded(const TThreadHandle& Handle);

// Records (or, with an empty name and no creator address, clears) what is known of a thread. With a
// name or a creator address, what is not given is kept from the thread's earlier node: the name, the
// class name, and the creator address with its thread id. An empty handle is opened from the id.
void RecordThreadInfo(uint32_t ThreadId, TThreadHandle Handle, const WStr& Name, uint32_t CreatorThreadId,
                      uintptr_t CreatorAddress, const WStr& ClassName);
// Names a thread; the kernel's name of the thread is set too while a debugger is attached.
void SetThreadName(uint32_t ThreadId, const WStr& Name);

// The report's text for a thread: "name ($1a2b)", or "thread $1a2b" (plus " (TClass)" when a class
// name is known) for an unnamed thread or one named "-". Unless ShowAll, threads named "-" and the
// library's own threads give an empty text. When the list is busy for more than 50 ms, the plain
// "thread $1a2b" without creator.
void DescribeThread(uint32_t ThreadId, bool ShowAll, uintptr_t& CreatorAddress, WStr& Text,
                    uint32_t& CreatorThreadId);
WStr DescribeThread(uint32_t ThreadId, bool ShowAll = false);

// The names of the library's own threads, which reports leave out.
inline constexpr char16_t kAntiFreezeThreadName[] = u"qelExcept - AntiFreezeThread";
inline constexpr char16_t kHandleExceptionThreadName[] = u"qelExcept - HandleExceptionThread";
inline constexpr char16_t kTraceProcessThreadName[] = u"qelExcept - TraceProcessThread";

// Start-up's switch: whether RecordThreadInfo clears the node of an ended thread (on by default).
void SetThreadNameCleanup(bool On);
// The list's lock, for start-up (and for tests that must find the list busy).
std::timed_mutex& ThreadNameListLock();
// The number of nodes in the list.
size_t ThreadNameCount();

// True while the library may not start threads or load modules: here, only while start-up or
// shut-down says the library's module is being initialised or finalised (this system has no loader
// lock that other threads could hold). Wait is kept for the callers: the state is read at once.
bool ProcessLocksHeld(uint32_t WaitMs);
void SetModuleInitOrFinal(bool Busy);

}  // namespace qel
