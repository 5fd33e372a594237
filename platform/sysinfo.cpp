#include "platform/sysinfo.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? std::string(v) : fallback;
}

std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return StripTrailingSlash(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return StripTrailingSlash(result->pw_dir);
  }
  return "/";
}

std::string TruncateUtf8(std::string text, size_t maxChars) {
  // Counts code points, cutting only at a character boundary.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) {
        text.resize(i);
        break;
      }
      ++chars;
    }
  }
  return text;
}

}  // namespace

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

std::string TempDirectory() {
  std::string dir = StripTrailingSlash(EnvOr("TMPDIR", "/tmp"));
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

std::string WindowsDirectory() { return "/usr"; }

std::string SystemDirectory() { return "/usr/lib"; }

std::string SpecialFolderPath(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::LocalAppData:
      return StripTrailingSlash(EnvOr("XDG_DATA_HOME", HomeDirectory() + "/.local/share"));
    case SpecialFolder::CommonAppData:
      return "/var/lib";
    case SpecialFolder::Documents:
      return StripTrailingSlash(EnvOr("XDG_DOCUMENTS_DIR", HomeDirectory() + "/Documents"));
  }
  return std::string();
}

std::string ModuleFileName() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
  std::string name(buf);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return TruncateUtf8(name, 15);
}

std::string UserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  std::string name;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_name != nullptr) {
    name = result->pw_name;
  } else {
    name = EnvOr("USER", EnvOr("LOGNAME", ""));
  }
  return TruncateUtf8(name, 256);
}

namespace {

// Both numbers are asked for again and again (each temporary table's file name holds them) and each
// ask was a system call: they are kept once known. A forked child is another process, whose only
// thread is another thread: it forgets both, and asks the system again.
std::atomic<uint32_t> gProcessId{0};
thread_local uint32_t tThreadId = 0;

void ForgetIdsInChild() {
  gProcessId.store(0, std::memory_order_relaxed);
  tThreadId = 0;
}

// True once the child handler is in place; until then nothing is kept.
bool ForkHandlerInstalled() {
  static const bool installed = pthread_atfork(nullptr, nullptr, ForgetIdsInChild) == 0;
  return installed;
}

}  // namespace

uint32_t ProcessId() {
  uint32_t id = gProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  id = static_cast<uint32_t>(getpid());
  if (ForkHandlerInstalled()) gProcessId.store(id, std::memory_order_relaxed);
  return id;
}

uint32_t ThreadId() {
  if (tThreadId != 0) return tThreadId;
  const auto id = static_cast<uint32_t>(syscall(SYS_gettid));
  if (ForkHandlerInstalled()) tThreadId = id;
  return id;
}

int32_t LastErrorCode() { return errno; }

std::string SystemErrorText(int32_t code) {
  char buf[512];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string out = TruncateUtf8(text != nullptr ? std::string(text) : std::string(), 254);
  out += "\r\n";
  return out;
}

OSVersionInfo OSVersion() {
  OSVersionInfo info;
  info.platformId = 2;
  utsname u{};
  if (uname(&u) != 0) return info;
  // release is "6.1.0-18-amd64" and the like.
  const char* p = u.release;
  char* end = nullptr;
  info.major = static_cast<uint32_t>(std::strtoul(p, &end, 10));
  if (end != nullptr && *end == '.') {
    const char* minorStart = end + 1;
    info.minor = static_cast<uint32_t>(std::strtoul(minorStart, &end, 10));
    info.minorText.assign(minorStart, static_cast<size_t>(end - minorStart));
  }
  if (info.minorText.empty()) info.minorText.push_back('0');
  return info;
}

uint32_t TickCount() {
  timespec ts{};
  // Boot time counts the time the machine slept, as the Windows tick count does.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();  // Sleep(0) gives up the rest of the time slice
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
