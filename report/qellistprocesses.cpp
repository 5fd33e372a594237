/*
 * Takes a snapshot of the running processes from /proc and lays it out as an aligned table.
 * CollectProcesses builds one item per numeric folder, taking priority and short name from stat,
 * the path from the exe link and the session from sessionid. Processes may end at any moment
 * during the walk, so each read may come back empty and the item keeps its defaults.
 * FormatProcessList then measures the columns in a first pass and writes them in a second.
 */
#include "report/qellistprocesses.h"

#include "platform/machine.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qel::qelListProcesses {
namespace {

// readlink adds no terminating zero and cuts a long target silently, so a completely filled buffer
// is treated as cut off and gives an empty path.
std::string ReadLink(const std::string& Path) {
  char buffer[4096];
  const ssize_t n = readlink(Path.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

// Fills the priority from /proc/<pid>/stat: the name in parentheses may hold blanks and parentheses,
// so the fields are counted from the last ")".
void ReadStat(const std::string& Dir, TProcessItem& Item, std::string& Comm) {
  const std::string stat = platform::ReadSmallFile(Dir + "/stat");
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  // Without a name in parentheses the priority stays unknown and Comm stays empty.
  if (open == std::string::npos || close == std::string::npos || close < open) return;
  // Comm is set before the field count is tested, so a short stat still yields a name.
  Comm = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> f;  // f[0] is field 3 (state)
  for (std::string field; fields >> field;) f.push_back(field);
  // Field 19 is the nice value, field 41 the scheduling policy.
  if (f.size() < 39) return;
  // Field n is f[n - 3], so field 19 is f[16] and field 41 is f[38].
  const int32_t nice = std::atoi(f[16].c_str());
  const int32_t policy = std::atoi(f[38].c_str());
  // Policies 1 and 2 are Linux's SCHED_FIFO and SCHED_RR; under other policies the nice value
  // decides.
  Item.PriorityClass = PriorityClassOf(policy == 1 || policy == 2, nice);
}

}  // namespace

WStr PriorityText(int32_t PriorityClass) {
  switch (PriorityClass) {
    case 0:
    case kUnknownPriority: return {};
    case kIdlePriority: return u"idle";
    case kBelowNormalPriority: return u"below normal";
    case kNormalPriority: return u"normal";
    case kAboveNormalPriority: return u"above normal";
    case kHighPriority: return u"high";
    case kRealtimePriority: return u"realtime";
    // The cast shows a negative value as its 32-bit pattern: -2 gives "$fffffffe".
    default: return u"$" + UIntToHexW(static_cast<uint32_t>(PriorityClass));
  }
}

// The tests run upwards through the nice values, so each needs only its upper bound: -5 fails the
// first one and is caught by the second.
int32_t PriorityClassOf(bool RealtimePolicy, int32_t Nice) {
  if (RealtimePolicy) return kRealtimePriority;
  if (Nice <= -10) return kHighPriority;
  if (Nice < 0) return kAboveNormalPriority;
  if (Nice == 0) return kNormalPriority;
  if (Nice < 15) return kBelowNormalPriority;
  return kIdlePriority;
}

void SplitProcessPath(const WStr& Path, TProcessItem& Item) {
  const size_t slash = Path.find_last_of(u"/\\");
  if (slash == WStr::npos) {
    Item.FileName = Path;
    Item.Folder.clear();
  } else {
    Item.FileName = Path.substr(slash + 1);
    // The separator goes into neither part: "/usr/bin/bash" gives "bash" and "/usr/bin".
    Item.Folder = Path.substr(0, slash);
  }
}

std::vector<TProcessItem> CollectProcesses() {
  std::vector<TProcessItem> items;
  items.reserve(64);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return items;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    // /proc also holds entries such as "self" and "meminfo"; only names made entirely of digits
    // are processes.
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) continue;
    const unsigned long id = std::strtoul(name, nullptr, 10);
    // The range test keeps the cast to 32 bits exact.
    if (id == 0 || id > UINT32_MAX) continue;
    const std::string dir = std::string("/proc/") + name;
    TProcessItem item;
    item.ProcessId = static_cast<uint32_t>(id);
    std::string comm;
    ReadStat(dir, item, comm);
    // The full path when the process lets us see it; else the kernel's short name of its program.
    std::string path = ReadLink(dir + "/exe");
    // Kernel threads have no executable to link to, and the links of other users' processes may be
    // unreadable.
    if (path.empty()) path = comm;
    if (path.empty()) continue;  // the process ended while it was listed
    SplitProcessPath(Utf8ToWideStr(path), item);
    const std::string session = platform::ReadSmallFile(dir + "/sessionid");
    const unsigned long long sessionId = std::strtoull(session.c_str(), nullptr, 10);
    // The kernel writes an unset session as 4294967295, which is UINT32_MAX and becomes 0 here.
    // Empty text parses as 0 as well.
    item.SessionId = sessionId >= UINT32_MAX ? 0 : static_cast<uint32_t>(sessionId);  // -1: none
    items.push_back(std::move(item));
  }
  closedir(proc);
  // readdir promises no order.
  std::sort(items.begin(), items.end(),
            [](const TProcessItem& a, const TProcessItem& b) { return a.ProcessId < b.ProcessId; });
  return items;
}

WStr FormatProcessList(const std::vector<TProcessItem>& Items) {
  size_t idWidth = 0, nameWidth = 0, sessionWidth = 0, gdiWidth = 0, userWidth = 0, priorityWidth = 0;
  for (const TProcessItem& item : Items) {
    idWidth = std::max(idWidth, UIntToHexW(item.ProcessId).size());
    nameWidth = std::max(nameWidth, item.FileName.size());
    // Only ids other than 0 widen this column, so a width of 0 means that no process has a session
    // and the column is dropped. When it is shown, a 0 always fits.
    if (item.SessionId != 0) sessionWidth = std::max(sessionWidth, Int64ToDecW(item.SessionId).size());
    gdiWidth = std::max(gdiWidth, Int64ToDecW(item.GdiObjects).size());
    userWidth = std::max(userWidth, Int64ToDecW(item.UserObjects).size());
    priorityWidth = std::max(priorityWidth, PriorityText(item.PriorityClass).size());
  }
  // The negative width pads on the right, and the extra 1 separates the columns.
  auto right = [](const WStr& s, size_t width) { return PadToWidthW(s, -static_cast<int32_t>(width + 1), u' '); };
  WStr text;
  for (const TProcessItem& item : Items) {
    if (!text.empty()) text += u"\r\n";
    // The positive width pads on the left: next to the id 1a2b, the id 1 prints as 0001.
    text += PadToWidthW(UIntToHexW(item.ProcessId), static_cast<int32_t>(idWidth), u'0');
    text += u' ';
    text += right(item.FileName, nameWidth);
    if (sessionWidth > 0) text += right(Int64ToDecW(item.SessionId), sessionWidth);
    text += right(Int64ToDecW(item.GdiObjects), gdiWidth);
    text += right(Int64ToDecW(item.UserObjects), userWidth);
    text += right(PriorityText(item.PriorityClass), priorityWidth);
    text += item.Folder;
  }
  return text;
}

WStr ListProcesses() { return FormatProcessList(CollectProcesses()); }

}  // namespace qel::qelListProcesses
