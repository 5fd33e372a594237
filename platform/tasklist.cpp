#include "platform/tasklist.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

bool ParseId(const char* text, uint32_t& id) {
  if (text[0] < '1' || text[0] > '9') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > 0xFFFFFFFFul) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

std::string TaskPath(uint32_t threadId, const char* entry) {
  return "/proc/self/task/" + std::to_string(threadId) + "/" + entry;
}

}  // namespace

std::vector<uint32_t> ListProcessThreadIds() {
  std::vector<uint32_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    uint32_t id = 0;
    if (ParseId(entry->d_name, id)) ids.push_back(id);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

uint64_t ProcessThreadStartTime(uint32_t threadId) {
  if (threadId == 0) return 0;
  std::ifstream in(TaskPath(threadId, "stat"));
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name in parentheses may hold blanks and ')': the fields follow its last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 (state) is the first behind the name; the start time is field 22.
  for (int number = 3; number <= 22; ++number)
    if (!(fields >> field)) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(field.c_str(), &end, 10);
  if (*end != '\0') return 0;
  // A start time of 0 (a thread started in the boot's first tick) still names a live thread.
  return value == 0 ? 1 : value;
}

bool DebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
  return false;
}

bool SetKernelThreadName(uint32_t threadId, const std::string& name) {
  std::string cut = name.substr(0, std::min<size_t>(name.size(), 15));
  if (cut.size() < name.size())
    while (!cut.empty() && (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80) cut.pop_back();
  const int fd = open(TaskPath(threadId, "comm").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, cut.data(), cut.size()) == static_cast<ssize_t>(cut.size());
  close(fd);
  return ok;
}

}  // namespace platform
