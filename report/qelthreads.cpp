/*
 * Keeps a process-wide list of thread names, class names and creators, and turns a thread id into
 * the text a report shows for it. Recording a thread replaces its earlier entry, merges in what
 * the new call leaves out, and then drops at most one ended thread. A thread is identified by its
 * id together with its start time, because ids are used again. One timed lock guards the list, and
 * queries to the system about threads are made before taking it or after releasing it.
 */
#include "report/qelthreads.h"

#include <atomic>
#include <chrono>
#include <list>

#include "platform/tasklist.h"

namespace qel {

namespace {

// The list holds at most one node per ThreadId, since RecordLocked removes the old one before it
// adds another, and a node is only added with a valid Handle.
struct TThreadNameNode {
  uint32_t ThreadId = 0;
  WStr Name;
  WStr ClassName;
  uintptr_t CreatorAddress = 0;
  uint32_t CreatorThreadId = 0;
  TThreadHandle Handle;
};

// The shared block: the list (newest first) and its lock.
struct TThreadNameBlock {
  std::timed_mutex Lock;
  std::list<TThreadNameNode> Nodes;  // guarded by Lock
};

TThreadNameBlock& Block() {
  // Never destroyed: threads may still name themselves while the program's statics go away.
  static TThreadNameBlock* block = new TThreadNameBlock;
  return *block;
}

// While true, each RecordThreadInfo call also looks for an ended thread to remove.
std::atomic<bool> gCleanup{true};
std::atomic<bool> gModuleBusy{false};

// Does the list work of RecordThreadInfo with the lock held.
void RecordLocked(TThreadNameBlock& B, uint32_t ThreadId, TThreadHandle Handle, const WStr& Name,
                  uint32_t CreatorThreadId, uintptr_t CreatorAddress, const WStr& ClassName) {
  TThreadNameNode node;
  node.ThreadId = ThreadId;
  node.Name = Name;
  node.ClassName = ClassName;
  node.CreatorAddress = CreatorAddress;
  node.CreatorThreadId = CreatorThreadId;
  // Without a name and a creator address the call means removal; a class name alone does not count
  // as information.
  const bool setting = !Name.empty() || CreatorAddress != 0;
  for (auto it = B.Nodes.begin(); it != B.Nodes.end(); ++it) {
    if (it->ThreadId != ThreadId) continue;
    if (setting) {
      // Fields the caller left empty keep their earlier values, so a thread recorded with its
      // creator and named later has both.
      if (node.Name.empty()) node.Name = it->Name;
      if (node.ClassName.empty()) node.ClassName = it->ClassName;
      if (node.CreatorAddress == 0) {
        node.CreatorAddress = it->CreatorAddress;
        // Taken over together with the address, so that the pair always comes from the same
        // record.
        node.CreatorThreadId = it->CreatorThreadId;
      }
      if (!Handle) Handle = it->Handle;
    }
    B.Nodes.erase(it);
    // The erased iterator is no longer valid, so the loop must end here.
    break;
  }
  if (!setting || !Handle) return;  // without a handle: not a thread of this process, nothing to name
  node.Handle = Handle;
  B.Nodes.push_front(std::move(node));
}

}  // namespace

std::vector<uint32_t> ListOwnThreadIds() { return platform::ListProcessThreadIds(); }

// The start time doubles as proof that the thread exists: when it reads 0, ThreadId keeps its
// default.
TThreadHandle OpenThreadHandle(uint32_t ThreadId, uint32_t /*Access*/) {
  TThreadHandle h;
  h.StartTime = platform::ProcessThreadStartTime(ThreadId);
  if (h.StartTime != 0) h.ThreadId = ThreadId;
  return h;
}

bool ThreadHasEnded(const TThreadHandle& Handle) {
  // A different start time means the id now belongs to another thread, so the recorded one is
  // gone.
  return !Handle || platform::ProcessThreadStartTime(Handle.ThreadId) != Handle.StartTime;
}

void RecordThreadInfo(uint32_t ThreadId, TThreadHandle Handle, const WStr& Name, uint32_t CreatorThreadId,
                      uintptr_t CreatorAddress, const WStr& ClassName) {
  // The kernel is asked outside the lock, so that the lock is only ever held for list work.
  if (!Handle && (!Name.empty() || CreatorAddress != 0)) Handle = OpenThreadHandle(ThreadId, kThreadNameNodeAccess);
  TThreadNameBlock& b = Block();
  std::vector<TThreadHandle> handles;
  {
    std::lock_guard<std::timed_mutex> lock(b.Lock);
    RecordLocked(b, ThreadId, Handle, Name, CreatorThreadId, CreatorAddress, ClassName);
    if (!gCleanup.load()) return;
    handles.reserve(b.Nodes.size());
    // Copied so that the threads can be checked after the lock is released.
    for (const TThreadNameNode& n : b.Nodes) handles.push_back(n.Handle);
  }
  // One ended thread a call keeps the list from growing with threads that came and went.
  for (const TThreadHandle& h : handles) {
    if (!ThreadHasEnded(h)) continue;
    std::lock_guard<std::timed_mutex> lock(b.Lock);
    // The list may have changed since the copy was made. Only a node with the same id and start
    // time is removed, which spares a new thread recorded meanwhile under the same id.
    for (const TThreadNameNode& n : b.Nodes)
      if (n.ThreadId == h.ThreadId && n.Handle.StartTime == h.StartTime) {
        // Empty name and creator make this a removal. It erases the node n refers to, so the loop
        // must be left without touching n again.
        RecordLocked(b, n.ThreadId, TThreadHandle(), WStr(), 0, 0, WStr());
        break;
      }
    break;
  }
}

void SetThreadName(uint32_t ThreadId, const WStr& Name) {
  RecordThreadInfo(ThreadId, TThreadHandle(), Name, 0, 0, WStr());
  if (!Name.empty() && platform::DebuggerAttached()) platform::SetKernelThreadName(ThreadId, WideStrToUtf8(Name));
}

// With id 0x1a2b, the name "Worker" gives "Worker ($1a2b)"; without a name but with class
// "TWorker" it is "thread $1a2b (TWorker)". The name "-" hides the thread unless ShowAll is set,
// and then counts as no name.
void DescribeThread(uint32_t ThreadId, bool ShowAll, uintptr_t& CreatorAddress, WStr& Text,
                    uint32_t& CreatorThreadId) {
  CreatorAddress = 0;
  CreatorThreadId = 0;
  const WStr plain = u"thread $" + UIntToHexW(ThreadId);
  WStr name, className;
  {
    TThreadNameBlock& b = Block();
    // Waits a limited time, so a stuck holder of the lock cannot block the caller for good. On a
    // timeout the text is the bare id and both creator values stay 0.
    std::unique_lock<std::timed_mutex> lock(b.Lock, std::chrono::milliseconds(50));
    if (!lock.owns_lock()) {
      Text = plain;
      return;
    }
    for (const TThreadNameNode& n : b.Nodes)
      if (n.ThreadId == ThreadId) {
        name = n.Name;
        className = n.ClassName;
        CreatorAddress = n.CreatorAddress;
        CreatorThreadId = n.CreatorThreadId;
        break;
      }
  }
  // Only the text is emptied for a hidden thread; the creator values found above are still handed
  // back.
  if (!ShowAll && (name == u"-" || name == kAntiFreezeThreadName || name == kHandleExceptionThreadName ||
                   name == kTraceProcessThreadName)) {
    Text.clear();
    return;
  }
  if (!name.empty() && name != u"-") {
    Text = name + u" ($" + UIntToHexW(ThreadId) + u")";
  } else {
    Text = plain;
    if (!className.empty()) Text += u" (" + className + u")";
  }
}

WStr DescribeThread(uint32_t ThreadId, bool ShowAll) {
  uintptr_t address = 0;
  uint32_t creator = 0;
  WStr text;
  DescribeThread(ThreadId, ShowAll, address, text, creator);
  return text;
}

void SetThreadNameCleanup(bool On) { gCleanup.store(On); }

// Hands out the lock itself. It is not recursive, so a thread holding it must not call
// RecordThreadInfo, SetThreadName or ThreadNameCount.
std::timed_mutex& ThreadNameListLock() { return Block().Lock; }

size_t ThreadNameCount() {
  TThreadNameBlock& b = Block();
  std::lock_guard<std::timed_mutex> lock(b.Lock);
  return b.Nodes.size();
}

// Answers at once from the flag last set by SetModuleInitOrFinal; no lock is tried here.
bool ProcessLocksHeld(uint32_t /*WaitMs*/) { return gModuleBusy.load(); }

void SetModuleInitOrFinal(bool Busy) { gModuleBusy.store(Busy); }

}  // namespace qel
