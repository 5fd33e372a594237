#include "platform/thread.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// The nice value of the process as it started: relative priorities count from it, whatever
// the creating thread's own nice value is.
int ProcessNice() {
  static const int nice = [] {
    errno = 0;
    int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno == 0 ? value : 0;
  }();
  return nice;
}

}  // namespace

int SetThreadPriority(uint32_t threadId, int relativePriority) {
  int nice = std::clamp(ProcessNice() - relativePriority, -20, 19);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0) return 0;
  int error = errno;
  if (error == EPERM || error == EACCES || error == ESRCH) return 0;
  return error;
}

}  // namespace platform
