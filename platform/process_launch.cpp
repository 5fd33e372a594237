/*
 * Starts other programs, feeds or holds them, and splits command lines into arguments.
 * FindProgramOnPath runs before a child is created, so a program that is not found is reported
 * without one. SpawnProgram and RunProgramWithInput go through posix_spawn; StartHeldProcess forks
 * instead, because its child must wait on a pipe until ReleaseHeldProcess writes a byte or just
 * closes it. A pid handed to the caller stays a zombie after exit until it is waited for, as
 * WaitForProcess does; RunProgramWithInput does this itself.
 */
#include "platform/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace platform {

namespace {

bool IsExecutableFile(const std::string& Path) {
  struct stat st;
  return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(Path.c_str(), X_OK) == 0;
}

// The argument pointers of a vector whose strings outlive them.
std::vector<char*> ArgumentPointers(std::vector<std::string>& Arguments) {
  std::vector<char*> argv;
  // These pointers reach into the strings, so the vector must not change before the exec.
  for (std::string& a : Arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Descriptors 3 and up closed in a child (async-signal-safe).
void CloseInheritedDescriptors() {
#ifdef SYS_close_range
  // One call covers the range from 3 to the highest number; if the kernel refuses it, the loop
  // below closes 3 to 1023.
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  for (int fd = 3; fd < 1024; ++fd) close(fd);
}

}  // namespace

std::string FindProgramOnPath(const std::string& Name) {
  if (Name.empty()) return {};
  if (Name.find('/') != std::string::npos) return IsExecutableFile(Name) ? Name : std::string();
  const char* path = getenv("PATH");
  const std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  for (;;) {
    const size_t colon = list.find(':', from);
    std::string folder = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // An empty entry means the current folder: "/bin::/usr/bin" tries /bin, then ".", then
    // /usr/bin.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + Name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) return {};
    from = colon + 1;
  }
}

namespace {

// Starts the program with StdinFd (or /dev/null when -1) as standard input.
pid_t Spawn(std::vector<std::string> Arguments, int StdinFd) {
  if (Arguments.empty()) return -1;
  const std::string program = FindProgramOnPath(Arguments[0]);
  if (program.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 0 does not inherit close-on-exec, so it survives the exec while the
  // pipe's own descriptors close.
  if (StdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, StdinFd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv = ArgumentPointers(Arguments);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& Arguments) { return Spawn(Arguments, -1); }

int WaitForProcess(pid_t Process) {
  if (Process <= 0) return -1;
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(Process, &status, 0);
  } while (rc < 0 && errno == EINTR);
  // A program ended by a signal gives -1, which no exit status (0 to 255) can be mistaken for.
  if (rc != Process || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int RunProgramWithInput(const std::vector<std::string>& Arguments, const std::string& Input) {
  int fds[2];
  // Close-on-exec keeps the write end out of the program; holding it, the program would never see
  // the end of its own input.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(Arguments, fds[0]);
  // With the parent's read end gone, writing fails once the program has closed its input, instead
  // of blocking on a full pipe.
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return -1;
  }
  // A program that stops reading early must not end us with SIGPIPE.
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Blocked after the spawn, so the program does not inherit the blocked signal, and only for this
  // thread.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  size_t done = 0;
  while (done < Input.size()) {
    const ssize_t n = write(fds[1], Input.data() + done, Input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A write may take only part of the data; the next round continues from there.
    done += static_cast<size_t>(n);
  }
  // Must come before the wait: a program that reads to the end of its input would otherwise never
  // exit.
  close(fds[1]);
  // Take a SIGPIPE this write raised before the mask goes back.
  struct timespec none = {0, 0};
  while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return WaitForProcess(pid);
}

THeldProcess StartHeldProcess(const std::vector<std::string>& Arguments, const std::string& WorkingFolder) {
  THeldProcess held;
  if (Arguments.empty()) return held;
  const std::string program = FindProgramOnPath(Arguments[0]);
  if (program.empty()) return held;
  std::vector<std::string> arguments = Arguments;
  std::vector<char*> argv = ArgumentPointers(arguments);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return held;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: everything was prepared before the fork. The write
    // end is the parent's alone, so that its close ends the wait.
    close(fds[1]);
    char go = 0;
    ssize_t n;
    do {
      n = read(fds[0], &go, 1);
    } while (n < 0 && errno == EINTR);
    // A close without a byte makes read return 0, so the child leaves here without running the
    // program.
    if (n != 1 || go != 'r') _exit(127);
    if (!WorkingFolder.empty() && chdir(WorkingFolder.c_str()) != 0) _exit(127);
    CloseInheritedDescriptors();
    execve(program.c_str(), argv.data(), environ);
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return held;
  }
  held.Process = pid;
  held.ReleaseFd = fds[1];
  return held;
}

void ReleaseHeldProcess(THeldProcess& Held, bool Run) {
  // The descriptor is set to -1 below, so a second release does nothing.
  if (Held.ReleaseFd < 0) return;
  if (Run) {
    const char go = 'r';
    ssize_t n;
    do {
      n = write(Held.ReleaseFd, &go, 1);
    } while (n < 0 && errno == EINTR);
  }
  close(Held.ReleaseFd);
  Held.ReleaseFd = -1;
}

std::vector<std::string> OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t from = 0;
  // Each argument ends in a zero byte: "a\0\0b\0" gives "a", "" and "b", and the last zero adds no
  // further argument.
  while (from < bytes.size()) {
    const size_t end = bytes.find('\0', from);
    arguments.push_back(bytes.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return arguments;
}

// Splits at blanks and tabs outside quotes, so a "b c" \"d\" gives three arguments: a, then b c,
// then "d" with its quotes kept.
std::vector<std::string> SplitCommandLine(const std::string& Text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false, quoted = false;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    // A backslash is special only right before a quote; elsewhere, as in C:\dir, it is an ordinary
    // character.
    if (c == '\\' && i + 1 < Text.size() && Text[i + 1] == '"') {
      current += '"';
      inArgument = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      // Marks an argument even if nothing follows, so "" yields an empty one, while a run of
      // blanks yields none.
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) arguments.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments.push_back(current);
  return arguments;
}

}  // namespace platform
