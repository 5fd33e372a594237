#pragma once
// The "processes" report plug-in: the processes running on the machine, one line each, from /proc.

#include <cstdint>
#include <vector>

#include "report/qelstrings.h"

namespace qel::qelListProcesses {

// Priority classes (the values the report has always shown).
enum : int32_t {
  kIdlePriority = 0x40,
  kBelowNormalPriority = 0x4000,
  kNormalPriority = 0x20,
  kAboveNormalPriority = 0x8000,
  kHighPriority = 0x80,
  kRealtimePriority = 0x100,
  kUnknownPriority = -1,
};

struct TProcessItem {
  WStr FileName;               // the executable's name, without folder
  WStr Folder;                 // its folder, without a trailing separator
  uint32_t ProcessId = 0;
  uint32_t SessionId = 0;      // the login session (0 when the process belongs to none)
  int32_t PriorityClass = kUnknownPriority;
  uint32_t GdiObjects = 0;     // counts of graphics and window objects: none here, always 0
  uint32_t UserObjects = 0;
};

// "idle", "below normal", "normal", "above normal", "high", "realtime"; empty for 0 and -1; any other
// value "$" and lower-case hexadecimal.
WStr PriorityText(int32_t PriorityClass);
// The priority class of a scheduling policy and nice value: a real-time policy is "realtime", then
// by nice value: -10 and below high, -1..-9 above normal, 0 normal, 1..14 below normal, 15 and up idle.
int32_t PriorityClassOf(bool RealtimePolicy, int32_t Nice);
// Splits a path at its last separator into folder and file name.
void SplitProcessPath(const WStr& Path, TProcessItem& Item);

// The processes of /proc in ascending id order.
std::vector<TProcessItem> CollectProcesses();
// One line per process, joined by CR LF: the id in lower-case hexadecimal zero-padded to the longest
// id's digits, a blank, the file name padded to the longest + 1, the session id column (only when
// some session id is not 0), the two object counts and the priority text, each padded on the right
// to its column's width + 1, then the folder.
WStr FormatProcessList(const std::vector<TProcessItem>& Items);
// The section text of the running processes.
WStr ListProcesses();

}  // namespace qel::qelListProcesses
