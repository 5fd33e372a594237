// The C++ run time's entry points that the library stands in front of: every throw of this
// program's code passes __cxa_throw, every thread name pthread_setname_np. Each records what the
// report needs and goes on to the run time's own routine (the next definition in the dynamic
// linker's order, which may be a sanitizer's interceptor in front of the C++ library).
//
// Throws made inside the C++ library itself (std::vector::at, ...) do not pass here: the library
// calls its own routine directly. Their reports trace from the place where they are caught.
//
// No header of the C++ ABI is included here: this file defines one of its routines.

#include <dlfcn.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <typeinfo>

#include "report/qelintercept.h"

namespace qel {
namespace {

std::atomic<bool> gRecordRaises{false};
thread_local TRaiseRecord tRaise;
thread_local bool tHaveRaise = false;
// Set while a name given through this hook is being recorded (recording may name the thread again).
thread_local bool tNaming = false;

using TThrowRoutine = void (*)(void*, void*, void (*)(void*));
using TSetNameRoutine = int (*)(pthread_t, const char*);

template <class T>
T NextRoutine(const char* Name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, Name));
}

__attribute__((noinline)) void RecordThrow(void* Object, std::type_info* Type, uintptr_t RaiseAddr) {
  void* frames[kRaiseFrames + 2];
  const int count = backtrace(frames, static_cast<int>(std::size(frames)));
  TRaiseRecord& r = tRaise;
  r.Object = Object;
  r.Type = Type;
  r.RaiseAddr = RaiseAddr;
  r.FrameCount = 0;
  // The newest frames belong to this routine and the throw hook: the list starts at the throw.
  int first = 0;
  while (first < count && reinterpret_cast<uintptr_t>(frames[first]) != RaiseAddr) ++first;
  if (first == count) {
    r.Frames[r.FrameCount++] = RaiseAddr;
  } else {
    for (int i = first; i < count && r.FrameCount < kRaiseFrames; ++i)
      r.Frames[r.FrameCount++] = reinterpret_cast<uintptr_t>(frames[i]);
  }
  tHaveRaise = true;
}

// The thread of that kernel name, when exactly one thread of the process has it; 0 otherwise.
uint32_t ThreadOfKernelName(const char* Name) {
  const std::string wanted = std::string(Name).substr(0, 15);
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  uint32_t found = 0;
  int matches = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[32] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) continue;
    std::string comm(buffer, static_cast<size_t>(n));
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == wanted) {
      found = static_cast<uint32_t>(std::strtoul(e->d_name, nullptr, 10));
      ++matches;
    }
  }
  closedir(dir);
  return matches == 1 ? found : 0;
}

}  // namespace

void SetRecordRaises(bool On) { gRecordRaises.store(On); }
bool RecordRaises() { return gRecordRaises.load(); }

bool LastRaiseRecord(TRaiseRecord& Record) {
  if (!tHaveRaise) return false;
  Record = tRaise;
  return true;
}

bool RaiseRecordOf(const std::exception_ptr& Object, TRaiseRecord& Record) {
  if (!Object || !tHaveRaise) return false;
  // The exception pointer of this C++ library holds the address of the thrown object.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*), "an exception pointer is the object's address");
  const void* object = nullptr;
  std::memcpy(&object, &Object, sizeof object);
  if (object != tRaise.Object) return false;
  Record = tRaise;
  return true;
}

AStr PreparedStackOf(const TRaiseRecord& Record) {
  AStr stack(Record.FrameCount * sizeof(uintptr_t), '\0');
  if (!stack.empty()) std::memcpy(stack.data(), Record.Frames, stack.size());
  return stack;
}

void ResetThreadExceptionInfo() {
  tHaveRaise = false;
  tRaise.Object = nullptr;
  tRaise.FrameCount = 0;
}

void RecordThreadNameOf(pthread_t Thread, const char* Name);

}  // namespace qel

extern "C" {

// The type is the compiler's own declaration of the routine (the type information as void*).
__attribute__((noreturn)) void __cxa_throw(void* Object, void* Type, void (*Destructor)(void*)) {
  static const auto next = qel::NextRoutine<qel::TThrowRoutine>("__cxa_throw");
  if (qel::gRecordRaises.load(std::memory_order_relaxed))
    qel::RecordThrow(Object, static_cast<std::type_info*>(Type), reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  next(Object, Type, Destructor);
  __builtin_unreachable();
}

int pthread_setname_np(pthread_t Thread, const char* Name) {
  static const auto next = qel::NextRoutine<qel::TSetNameRoutine>("pthread_setname_np");
  const int result = next != nullptr ? next(Thread, Name) : ENOSYS;
  if (result == 0 && !qel::tNaming && qel::gRecordRaises.load(std::memory_order_relaxed)) {
    qel::tNaming = true;
    try {
      qel::RecordThreadNameOf(Thread, Name);
    } catch (...) {
    }
    qel::tNaming = false;
  }
  return result;
}

}  // extern "C"

namespace qel {

void RecordThreadNameOf(pthread_t Thread, const char* Name) {
  const uint32_t tid = pthread_equal(Thread, pthread_self()) ? static_cast<uint32_t>(gettid()) : ThreadOfKernelName(Name);
  if (tid != 0) NameThread(tid, Name);
}

void SetOwnKernelThreadName(const char* Utf8Name) {
  // The kernel keeps 15 bytes; a cut inside a UTF-8 sequence is taken back to its start.
  std::string name(Utf8Name);
  if (name.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  const bool was = tNaming;
  tNaming = true;
  pthread_setname_np(pthread_self(), name.c_str());
  tNaming = was;
}

}  // namespace qel
