#pragma once
// Facts about the machine for a bug report's header, from Linux sources (/proc, /sys, /etc), standing
// in for the Windows calls that give them: the administrator check, the system's language, the up
// time counter, the processor names, the memory status and the screen mode. Nothing here raises; a
// fact that cannot be found gives false, 0 or an empty text.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A small file of /proc, /sys or /etc read whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string& Path);

// The process runs as the superuser (effective user id 0), the administrator of this system.
bool UserIsSuperUser();

// The system's default locale name ("de_DE.UTF-8"): /etc/default/locale or /etc/locale.conf (LANG),
// else the LANG of the environment; empty when none is set.
std::string SystemLocaleName();
// The English name of a locale's language ("German" for "de_DE.UTF-8"); empty for the C and POSIX
// locales and for names ICU does not know.
std::string LanguageNameInEnglish(const std::string& LocaleName);

// A counter that never goes back, in milliseconds since the system started (suspended time counted).
uint64_t UpTimeMilliseconds();

// The model names of the processors, one per logical processor in /proc/cpuinfo order.
std::vector<std::string> ProcessorNames();

struct TMemoryStatus {
  uint64_t TotalPhysical = 0;
  uint64_t AvailablePhysical = 0;
};
// From /proc/meminfo (MemTotal, MemAvailable).
bool PhysicalMemoryStatus(TMemoryStatus& Status);

struct TScreenMode {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BitsPerPixel = 0;
};
// The first frame-buffer device's visible size and depth.
bool ScreenMode(TScreenMode& Mode);

}  // namespace platform
