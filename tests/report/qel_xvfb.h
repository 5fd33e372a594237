#pragma once
// A private X server (Xvfb) for the tests that show a real window: the window lives in a child
// process, so that the test process itself never opens a display.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qeltest {

inline std::string FindOnPath(const std::string& Program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + Program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Waits for a child up to Seconds; kills it when it does not end. Its wait status, or -1.
inline int WaitFor(pid_t Pid, double Seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(Pid, &status, WNOHANG) == Pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(Pid, SIGKILL);
  waitpid(Pid, &status, 0);
  return -1;
}

// Runs Body in a child process that shows its windows on Display, and waits up to Seconds for it:
// the child's wait status (its exit code is Body's result, 3 when Body threw), or -1 when it hung.
inline int RunOnDisplay(const std::string& Display, const std::function<int()>& Body, double Seconds = 90) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setenv("DISPLAY", Display.c_str(), 1);
    int code = 3;
    try {
      code = Body();
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  return WaitFor(child, Seconds);
}

// A running Xvfb: its display name (":n") and process; stopped when the object goes.
class TXvfb {
 public:
  // Empty Display() when Xvfb is not installed or did not start.
  explicit TXvfb(const std::string& Screen = "800x600x24") {
    const std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-screen", "0", Screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&FServer, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      FServer = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[32];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos) FDisplay = ":" + number.substr(0, number.find('\n'));
  }
  ~TXvfb() {
    if (FServer <= 0) return;
    kill(FServer, SIGTERM);
    if (WaitFor(FServer, 10) == -1) kill(FServer, SIGKILL);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  bool Installed() const { return !FindOnPath("Xvfb").empty(); }
  const std::string& Display() const { return FDisplay; }

 private:
  pid_t FServer = -1;
  std::string FDisplay;
};

}  // namespace qeltest
