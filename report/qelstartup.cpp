/*
 * Switches exception interception on and off for the process, and lets another process of the same
 * user ask this one for a report over a Unix socket. StartInterception first takes over state left
 * by a predecessor process, then needs valid, enabled settings before it installs hooks, worker
 * threads and the listening socket; StopInterception closes the socket and takes hooks down.
 * RequestProcessTrace sends a fixed-size request, which the listening thread hands through
 * ServeTraceConnection to qelTraceProcess, and the answer returns behind a four-byte length. A
 * restarting process leaves its exception times in shared memory named after its successor's id.
 */
#include "report/qelstartup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sysinfo.h"
#include "report/qelcentral.h"
#include "report/qelexception.h"
#include "report/qelfreeze.h"
#include "report/qelhandlers.h"
#include "report/qelintercept.h"
#include "report/qelpresent.h"
#include "report/qelsend.h"
#include "report/qelsettings.h"
#include "report/qelsysinfo.h"
#include "report/qelthreads.h"
#include "report/qeltypes.h"

namespace qel {
namespace {

// Held for the whole of a start or stop. It is not recursive, so nothing called from there may
// call InterceptionStarted.
std::mutex gStartLock;
// Stays true after a start that found invalid or disabled settings, so a further start does
// nothing until StopInterception has run.
bool gStarted = false;      // guarded by gStartLock
bool gHooked = false;       // guarded by gStartLock: the hooks and threads are in place
std::shared_ptr<TIQESettings> gSettings;  // guarded by gStartLock

// Layout: the predecessor's process id in bytes 0 to 3, zeros up to byte 7, then the exception
// times. That leaves 80 bytes, room for ten 64-bit times.
constexpr size_t kRestartStateSize = 88;

std::string LowerHex(uint32_t Value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", Value);
  return buffer;
}

// MSG_NOSIGNAL turns a peer that has hung up into an error return; without it SIGPIPE could end
// the process.
bool WriteAll(int Fd, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    const ssize_t n = send(Fd, p, Size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly Size bytes within the time left; false on end, error or time-out.
bool ReadAll(int Fd, void* Data, size_t Size, std::chrono::steady_clock::time_point Deadline) {
  auto* p = static_cast<uint8_t*>(Data);
  while (Size > 0) {
    // The time left is worked out anew each round, so a peer sending single bytes cannot stretch
    // the deadline. Less than a millisecond rounds to 0 and counts as timed out; a negative value
    // would make poll wait forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{Fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(Fd, p, Size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// The path must be shorter than sun_path, so that the zeros from memset end it. An empty path,
// which TraceChannelPath returns when it has no folder, is refused here for both the server and
// the asker.
bool MakeSocketAddress(const std::string& Path, sockaddr_un& Address) {
  std::memset(&Address, 0, sizeof Address);
  Address.sun_family = AF_UNIX;
  if (Path.empty() || Path.size() >= sizeof Address.sun_path) return false;
  std::memcpy(Address.sun_path, Path.data(), Path.size());
  return true;
}

// ---- the channel's listening thread ----
struct TTraceChannel {
  std::mutex Lock;          // guards the fields below
  // -1 means that no channel runs; StartTraceChannel and StopTraceChannel both decide by it.
  int ListenFd = -1;
  // Nothing is written to this pipe. Closing its write end raises POLLHUP at the read end, which
  // ends ListenLoop.
  int StopPipe[2] = {-1, -1};
  std::string Path;
  std::thread Thread;
};
// StopTraceChannel has to join the thread before this object is destroyed, because destroying a
// joinable std::thread calls std::terminate.
TTraceChannel gChannel;

// Works on descriptors passed by value and leaves gChannel alone, since StopTraceChannel holds its
// lock while joining this thread. Connections are served one after another.
void ListenLoop(int ListenFd, int StopFd) {
  for (;;) {
    pollfd fds[2] = {{ListenFd, POLLIN, 0}, {StopFd, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeTraceConnection(fd);
  }
}

// Waits until the process has ended (it is not our child, so it cannot be waited for).
void WaitForProcessEnd(pid_t Pid) {
  if (Pid <= 0 || Pid == getpid()) return;
  // A pidfd becomes readable when its process ends. If none can be opened, the loop below probes
  // with signal 0, and ends at once when the process is already gone.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
  if (pidfd >= 0) {
    pollfd pfd{pidfd, POLLIN, 0};
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    close(pidfd);
    return;
  }
  while (kill(Pid, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// ---- start-up ----

void StartInterception() {
  std::lock_guard<std::mutex> guard(gStartLock);
  if (gStarted) return;
  gStarted = true;
  SetModuleInitOrFinal(true);
  // Clears the flag on every way out, including the early returns below. It is declared after the
  // guard and so runs while gStartLock is still held.
  struct TBusyOff {
    ~TBusyOff() { SetModuleInitOrFinal(false); }
  } busyOff;
  InstallFallbackExceptionClass();
  // May block until the predecessor has ended, so the temp folder is cleared after that. Both
  // happen whatever the settings say.
  TakeOverRestartState();
  ClearReportTempFolder();

  // On Linux the main thread's id equals the process id.
  const uint32_t mainThread = platform::ProcessId();
  SetMainThreadId(mainThread);
  gSettings = SettingsForModule(InitModuleHandle());
  if (!gSettings || !gSettings->IsValid()) {
    gSettings.reset();
    return;
  }
  RecordThreadInfo(mainThread, TThreadHandle(), u"main thread", 0, 0, WStr());
  if (!gSettings->Enabled()) return;

  SetRecordRaises(true);
  InstallSignalHandlers();
  InstallTerminateHandler();
  InstallThreadHooks();
  InstallCentralExceptionHooks();
  InstallDeliveryHooks();
  InstallAutoActions();
  InitExceptionWorker();
  InitHandlerWindow();
  if (gSettings->CheckForFreeze()) {
    SetFreezeTimeout(gSettings->FreezeTimeout());
    InitFreezeWatchdog();
  }
  ReserveEmergencyMemory();
  StartTraceChannel();
  // Set last, as StopInterception takes the hooks down by this flag. A channel that could not be
  // started does not prevent it.
  gHooked = true;
}

void StopInterception() {
  std::lock_guard<std::mutex> guard(gStartLock);
  if (!gStarted) return;
  gStarted = false;
  if (gHooked) {
    SetModuleInitOrFinal(true);
    // Goes first: it joins the listening thread, so no request is still being served while the
    // rest is taken down.
    StopTraceChannel();
    CloseFreezeWatchdog();
    RemoveThreadHooks();
    RemoveTerminateHandler();
    RemoveSignalHandlers();
    SetRecordRaises(false);
    CloseHandlerWindow();
    CloseExceptionWorker();
    ReleaseEmergencyMemory();
    RecordThreadInfo(platform::ProcessId(), TThreadHandle(), WStr(), 0, 0, WStr());
    SetModuleInitOrFinal(false);
    gHooked = false;
  }
  gSettings.reset();
}

bool InterceptionStarted() {
  std::lock_guard<std::mutex> guard(gStartLock);
  return gStarted;
}

// ---- the process report ----

void ComposeProcessReport(WStr& Text) {
  Text.clear();
  TIQEException::TData data;
  data.ExceptType = etFrozen;
  data.Source = esManual;
  data.CanContinue = true;
  const std::shared_ptr<TIQESettings> settings = SettingsForCaller();
  const std::shared_ptr<TIQEException> exc = TIQEException::Make(settings ? settings->Module() : 0, data);
  exc->SetPropBool("PlWaitBox", false);
  exc->SetListThreads(true);
  Text = exc->GetBugReport(true);
}

// With BufferSize below 1 the report goes to the clipboard and Answer stays empty. Otherwise
// Answer is UTF-8 with a closing zero, at most BufferSize bytes: for 10, a report of 20 bytes is
// cut to 9 and the zero makes 10. Exceptions are swallowed, because one leaving the listening
// thread would end the process.
int32_t qelTraceProcess(int32_t BufferSize, AStr& Answer) {
  Answer.clear();
  const uint32_t self = platform::ThreadId();
  SetThreadName(self, kTraceProcessThreadName);
  try {
    WStr report;
    ComposeProcessReport(report);
    if (!report.empty()) {
      if (BufferSize < 1) {
        CopyTextToClipboard(report);
      } else {
        Answer = WideStrToUtf8(report);
        if (Answer.size() > static_cast<size_t>(BufferSize) - 1) Answer.resize(static_cast<size_t>(BufferSize) - 1);
        Answer.push_back('\0');
      }
    }
  } catch (...) {
  }
  RecordThreadInfo(self, TThreadHandle(), WStr(), 0, 0, WStr());
  return 0;
}

// ---- the trace channel ----

std::string TraceChannelFolder() {
  const uid_t uid = geteuid();
  // Accepts a directory owned by the effective user without access bits for group or others: 0700
  // passes, 0750 fails because 0750 & 077 is 050.
  auto safe = [uid](const std::string& Folder) {
    struct stat st {};
    return lstat(Folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::string folder = runtime;
    if (folder.back() != '/') folder += '/';
    if (safe(folder)) return folder;
  }
  std::string folder = platform::TempDirectory() + "qelExcept-" + std::to_string(uid);
  // An existing folder is no error here, since the check below judges it like a new one.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return safe(folder) ? folder + "/" : std::string();
}

// Server and asker each compute this path, so both must arrive at the same folder. Process id 4660
// gives the name qelTraceProcess$1234.
std::string TraceChannelPath(uint32_t ProcessId) {
  const std::string folder = TraceChannelFolder();
  return folder.empty() ? std::string() : folder + "qelTraceProcess$" + LowerHex(ProcessId);
}

// The size follows the magic in little-endian order: 65536 becomes the bytes 0, 0, 1, 0. A
// negative size survives the trip through the unsigned value and back.
void BuildTraceRequest(int32_t BufferSize, uint8_t (&Request)[kTraceRequestSize]) {
  std::memcpy(Request, kTraceRequestMagic, 4);
  const uint32_t size = static_cast<uint32_t>(BufferSize);
  for (int i = 0; i < 4; ++i) Request[4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

bool ParseTraceRequest(const uint8_t* Bytes, size_t Size, int32_t& BufferSize) {
  BufferSize = 0;
  if (Bytes == nullptr || Size != kTraceRequestSize || std::memcmp(Bytes, kTraceRequestMagic, 4) != 0) return false;
  const uint32_t value = static_cast<uint32_t>(Bytes[4]) | static_cast<uint32_t>(Bytes[5]) << 8 |
                         static_cast<uint32_t>(Bytes[6]) << 16 | static_cast<uint32_t>(Bytes[7]) << 24;
  BufferSize = static_cast<int32_t>(value);
  return true;
}

// Owns Fd and closes it on every path. A peer of another user or a malformed request gets no
// length at all, which the asker sees as failure, whereas an empty answer is sent as length 0 and
// counts as success.
void ServeTraceConnection(int Fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool ours = getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
                    peer.uid == geteuid();
  if (ours) {
    uint8_t request[kTraceRequestSize];
    int32_t bufferSize = 0;
    // Limits the wait for the request, since a silent client would hold up the others on this one
    // thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (ReadAll(Fd, request, sizeof request, deadline) && ParseTraceRequest(request, sizeof request, bufferSize)) {
      AStr answer;
      qelTraceProcess(bufferSize, answer);
      const uint32_t n = static_cast<uint32_t>(answer.size());
      const uint8_t head[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
      if (WriteAll(Fd, head, sizeof head)) WriteAll(Fd, answer.data(), answer.size());
    }
  }
  close(Fd);
}

bool StartTraceChannel() {
  std::lock_guard<std::mutex> guard(gChannel.Lock);
  if (gChannel.ListenFd >= 0) return true;
  const std::string path = TraceChannelPath(platform::ProcessId());
  sockaddr_un address{};
  if (!MakeSocketAddress(path, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(path.c_str());  // a socket left by an earlier process of this id
  // The socket file is made without any access for others, whatever the umask.
  const mode_t oldMask = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // The umask belongs to the whole process, so it is put back right after bind.
  umask(oldMask);
  // The pipe is made last, so a failure in this chain leaves just the socket and its file to
  // remove.
  if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0 || pipe2(gChannel.StopPipe, O_CLOEXEC) != 0) {
    close(fd);
    if (bound) unlink(path.c_str());
    return false;
  }
  gChannel.ListenFd = fd;
  gChannel.Path = path;
  gChannel.Thread = std::thread(ListenLoop, fd, gChannel.StopPipe[0]);
  return true;
}

void StopTraceChannel() {
  std::lock_guard<std::mutex> guard(gChannel.Lock);
  if (gChannel.ListenFd < 0) return;
  // Wakes the thread. The read end and the listening socket are closed after the join, because the
  // thread still polls them until then.
  close(gChannel.StopPipe[1]);
  if (gChannel.Thread.joinable()) gChannel.Thread.join();
  close(gChannel.StopPipe[0]);
  gChannel.StopPipe[0] = gChannel.StopPipe[1] = -1;
  close(gChannel.ListenFd);
  gChannel.ListenFd = -1;
  unlink(gChannel.Path.c_str());
  gChannel.Path.clear();
}

bool RequestProcessTrace(uint32_t ProcessId, int32_t BufferSize, AStr& Report, uint32_t TimeoutMs) {
  Report.clear();
  sockaddr_un address{};
  if (!MakeSocketAddress(TraceChannelPath(ProcessId), address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    uint8_t request[kTraceRequestSize];
    BuildTraceRequest(BufferSize, request);
    // One deadline covers length and text, so it must also allow for the time the other process
    // needs to compose its report.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    uint8_t head[4];
    if (WriteAll(fd, request, sizeof request) && ReadAll(fd, head, sizeof head, deadline)) {
      const uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
      // Never more than the asker allowed (plus nothing for the clipboard form).
      if (n <= (BufferSize < 1 ? 0u : static_cast<uint32_t>(BufferSize))) {
        Report.resize(n);
        ok = n == 0 || ReadAll(fd, Report.data(), n, deadline);
        if (!ok) Report.clear();
      }
    }
  }
  close(fd);
  return ok;
}

// ---- the restart hand-over ----

std::string RestartStateName(uint32_t ProcessId) { return "/qelExceptRestart$" + LowerHex(ProcessId); }

// Must run before the successor reaches TakeOverRestartState, which looks just once. O_EXCL makes
// it fail if the name already exists.
bool PublishRestartState(uint32_t NewProcessId, const TExceptionTimes& Times) {
  const std::string name = RestartStateName(NewProcessId);
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  uint8_t block[kRestartStateSize] = {};
  const uint32_t self = platform::ProcessId();
  std::memcpy(block, &self, 4);
  std::memcpy(block + 8, Times.data(), sizeof(int64_t) * Times.size());
  // The mode is set again: shm_open applies the umask.
  const bool ok = fchmod(fd, 0600) == 0 && write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
  close(fd);
  if (!ok) shm_unlink(name.c_str());
  return ok;
}

bool TakeOverRestartState() {
  const std::string name = RestartStateName(platform::ProcessId());
  const int fd = shm_open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t block[kRestartStateSize];
  // The exact size also rejects a block that was not completely written.
  const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0600 &&
                    st.st_size == static_cast<off_t>(kRestartStateSize);
  const bool read = ours && pread(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block);
  close(fd);
  // Another user's object of that name is left alone and never read.
  if (!ours) return false;
  // Removed even when reading failed, so the state is used at most once.
  shm_unlink(name.c_str());
  if (!read) return false;
  uint32_t predecessor = 0;
  std::memcpy(&predecessor, block, 4);
  WaitForProcessEnd(static_cast<pid_t>(predecessor));
  TExceptionTimes times{};
  std::memcpy(times.data(), block + 8, sizeof(int64_t) * times.size());
  SetExceptionTimes(times);
  return true;
}

}  // namespace qel
