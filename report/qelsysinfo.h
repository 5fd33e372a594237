#pragma once
// The values of a bug report's header that describe the machine and the process: the user's rights,
// the system and its language, up times, processors, memory, screen and the process's address space.
// Every routine gives a text (empty when the value cannot be found) and none raises.
//
// Values that have no meaning on this system are empty: the client name of a remote terminal
// session and the free graphics and window resources of an old system family.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/procmemory.h"
#include "report/qelstrings.h"

namespace qel {

bool UserIsAdministrator();
WStr RemoteClientNameText();
// The system's description, " build ", the build number.
WStr OsVersionText();
// The English name of the system default locale's language ("English").
WStr OsLanguageText();
WStr SystemUpTimeText();
WStr ProgramUpTimeText();
WStr ProcessorNameText();
// The number of processors as the report counts them: 1 to 16.
int32_t ProcessorCount();
// "<free>/<total> MB (free/total)".
WStr PhysicalMemoryText();
WStr FreeResourcesText();
// "<width>x<height>, <bits> bit".
WStr DisplayModeText();
WStr AllocatedMemoryText();
WStr LargestFreeBlockText();

// The two largest units of a duration: "1 day 1 hour ", "2 hours 3 minutes ", "59 seconds " (a
// negative duration counts as 0, which gives an empty text).
WStr FormatUpTime(int64_t Seconds);

// The program's start on the up-time counter (milliseconds); recorded when the library starts.
// 0: not known.
uint64_t ProgramStartTime();
void SetProgramStartTime(uint64_t Milliseconds);

// The rules behind the texts above, given their inputs.
// Program up time from the start and the counter now (milliseconds): FormatUpTime of the whole
// seconds, or "<n> milliseconds" below one second; empty when the start is not known.
WStr ProgramUpTimeTextAt(uint64_t StartMilliseconds, uint64_t NowMilliseconds);
// The first N from 1 to 15 whose processor has no name, 16 when all fifteen have one.
int32_t ProcessorCountOf(const std::function<WStr(int32_t Index)>& ProcessorName);
// Double blanks made single, ends trimmed.
WStr TidyProcessorName(const WStr& Name);
// Bytes to megabytes rounded to the nearest: "<free>/<total> MB (free/total)".
WStr PhysicalMemoryTextOf(uint64_t AvailableBytes, uint64_t TotalBytes);

struct TProcessMemory {
  uint64_t Committed = 0;         // accessible memory that belongs to no loaded module
  uint64_t LargestFreeBlock = 0;  // the largest gap between mapped regions below AddressLimit
};
// Regions in address order; ModulePaths are the files of the loaded modules; AddressLimit the end of
// the user address space.
TProcessMemory ScanProcessMemory(const std::vector<platform::MemoryRegion>& Regions,
                                 const std::set<std::string>& ModulePaths, uint64_t AddressLimit);
TProcessMemory ScanProcessMemory();

}  // namespace qel
