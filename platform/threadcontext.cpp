/*
 * Snapshots a thread's registers and call stack by having that thread run a signal handler.
 * CaptureThread fills the one shared request, signals the target and waits on a semaphore; the
 * handler, running on the target, fills the static buffer, clears the request and posts. The
 * caller then copies the buffer and adds stack bounds and priority itself. Request, buffer and
 * semaphore are shared, so a lock admits one capture at a time.
 */
#include "platform/threadcontext.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/machine.h"
#include "platform/procmemory.h"

namespace platform {
namespace {

// One capture at a time: the request the handler answers.
struct TRequest {
  // The kernel id of the thread that should answer, 0 when no request is open. It is stored after
  // Snapshot, so a handler that sees its own id also sees the pointer.
  std::atomic<long> Target{0};
  TThreadSnapshot* Snapshot = nullptr;
  sem_t Done;
};
TRequest gRequest;
// The handler writes here, never into a caller's object: an answer that comes after the caller gave
// up lands in this buffer, which the next capture overwrites.
TThreadSnapshot gBuffer;
std::mutex gCaptureLock;

int CaptureSignal() { return SIGRTMIN + 4; }

struct TWalk {
  uintptr_t* Frames;
  size_t Count;
  size_t Max;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* Context, void* Data) {
  auto* walk = static_cast<TWalk*>(Data);
  // Any result but _URC_NO_REASON ends the walk, so a full array stops it here.
  if (walk->Count >= walk->Max) return _URC_END_OF_STACK;
  walk->Frames[walk->Count++] = static_cast<uintptr_t>(_Unwind_GetIP(Context));
  return _URC_NO_REASON;
}

void CaptureHandler(int, siginfo_t*, void* SignalContext) {
  // The interrupted code may be about to read errno, so the handler must leave it unchanged.
  const int savedErrno = errno;
  if (syscall(SYS_gettid) == gRequest.Target.load() && gRequest.Snapshot != nullptr) {
    TThreadSnapshot& s = *gRequest.Snapshot;
    RegistersFromSignalContext(SignalContext, s.Registers);
    // Walk from here; the frames of the handler and the signal trampoline come first and are cut at
    // the interrupted instruction.
    uintptr_t all[kMaxCapturedFrames + 16];
    TWalk walk{all, 0, std::size(all)};
    _Unwind_Backtrace(CollectFrame, &walk);
    size_t start = walk.Count;
    for (size_t i = 0; i < walk.Count; ++i)
      if (all[i] == s.Registers.Rip) {
        start = i;
        break;
      }
    s.FrameCount = 0;
    if (start == walk.Count) {
      s.Frames[s.FrameCount++] = s.Registers.Rip;  // the unwinder did not pass the signal frame
    } else {
      // With 10 addresses walked and the interrupted instruction at index 2, frames 2 to 9 are
      // kept: 8 in all.
      for (size_t i = start; i < walk.Count && s.FrameCount < kMaxCapturedFrames; ++i) s.Frames[s.FrameCount++] = all[i];
    }
    // Cleared before the post: once woken, the caller may let another request in, and a later
    // store would wipe its target.
    gRequest.Target.store(0);
    sem_post(&gRequest.Done);
  }
  errno = savedErrno;
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    sem_init(&gRequest.Done, 0, 0);
    struct sigaction action {};
    action.sa_sigaction = CaptureHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(CaptureSignal(), &action, nullptr);
  });
}

}  // namespace

void RegistersFromSignalContext(const void* SignalContext, TThreadRegisters& R) {
#if defined(__x86_64__)
  const auto& g = static_cast<const ucontext_t*>(SignalContext)->uc_mcontext.gregs;
  auto v = [&g](int index) { return static_cast<uint64_t>(g[index]); };
  R.Rax = v(REG_RAX), R.Rbx = v(REG_RBX), R.Rcx = v(REG_RCX), R.Rdx = v(REG_RDX);
  R.Rsi = v(REG_RSI), R.Rdi = v(REG_RDI), R.Rbp = v(REG_RBP), R.Rsp = v(REG_RSP);
  R.R8 = v(REG_R8), R.R9 = v(REG_R9), R.R10 = v(REG_R10), R.R11 = v(REG_R11);
  R.R12 = v(REG_R12), R.R13 = v(REG_R13), R.R14 = v(REG_R14), R.R15 = v(REG_R15);
  R.Rip = v(REG_RIP), R.EFlags = v(REG_EFL);
#else
  (void)SignalContext;
  R = TThreadRegisters{};
#endif
}

uintptr_t RegionEndOf(uintptr_t Address) {
  for (const MemoryRegion& region : MappedRegions())
    if (Address >= region.begin && Address < region.end) return region.end;
  return 0;
}

bool CaptureThread(uint32_t ThreadId, TThreadSnapshot& Snapshot, uint32_t TimeoutMilliseconds) {
  InstallHandler();
  const std::string stat = ReadSmallFile("/proc/self/task/" + std::to_string(ThreadId) + "/stat");
  if (stat.empty()) return false;
  // The command name may itself hold ')', so the last one counts; the state letter stands two
  // characters behind it.
  const size_t close = stat.rfind(')');
  const bool stopped = close != std::string::npos && close + 2 < stat.size() &&
                       (stat[close + 2] == 'T' || stat[close + 2] == 't');
  if (stopped) return false;  // a stopped thread runs no handler until it is continued
  std::lock_guard<std::mutex> guard(gCaptureLock);
  // An answer that came after its caller timed out leaves a post behind, which would otherwise
  // pass for the answer to this request.
  while (sem_trywait(&gRequest.Done) == 0) {
  }
  gBuffer = TThreadSnapshot{};
  gRequest.Snapshot = &gBuffer;
  gRequest.Target.store(static_cast<long>(ThreadId));
  if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(ThreadId), CaptureSignal()) != 0) {
    gRequest.Target.store(0);
    return false;
  }
  timespec deadline{};
  // sem_timedwait takes an absolute CLOCK_REALTIME time, so retrying after EINTR does not lengthen
  // the wait.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += TimeoutMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(TimeoutMilliseconds % 1000) * 1000000;
  // Nanoseconds must stay below one second: 1500 ms added to 10.7 s gives 11 s and 1200000000 ns,
  // carried to 12.2 s.
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  bool answered = false;
  while (true) {
    if (sem_timedwait(&gRequest.Done, &deadline) == 0) {
      answered = true;
      break;
    }
    if (errno != EINTR) break;
  }
  if (!answered) {
    gRequest.Target.store(0);
    return false;
  }
  Snapshot = gBuffer;
  Snapshot.StackBottom = static_cast<uintptr_t>(Snapshot.Registers.Rsp);
  Snapshot.StackTop = RegionEndOf(Snapshot.StackBottom);
  // -1 is a valid nice value, so only errno, cleared beforehand, tells a failure apart.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId));
  Snapshot.Priority = errno != 0 ? 0 : -nice;
  Snapshot.Suspended = false;
  return true;
}

}  // namespace platform
