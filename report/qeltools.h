#pragma once
// The report library's operating-system tools: the system's name and version for the report header,
// file versions, tick differences and the unmangling of compiler-mangled export names.
//
// On Linux the system description comes from uname and /etc/os-release; the Windows edition values
// of TOsEnum stay for the report's format and are osNone here. Files carry no version resource, so
// their version text is empty.

#include <cstdint>
#include <string>

#include "report/qelstrings.h"

namespace qel {

// Fixed order (stored and compared by the report code).
enum TOsEnum : uint8_t {
  osNone, osWin95, osWin95osr2, osWin98, osWin98se, osWinME, osWin9xNew, osWinNtOld, osWinNt4, osWin2k,
  osWinXP, osWin2003, osWinVista, osWin2008, osWin7, osWin2008r2, osWin8, osWinServer8, osWinNtNew,
};
// "None", "Windows 95", ..., "Windows NT New", indexed by TOsEnum.
extern const char16_t* const OsEnumNames[19];

struct TOS {
  uint32_t major = 0;  // kernel release "6.1.0-18-amd64": major 6, minor 1, build 0
  uint32_t minor = 0;
  uint32_t build = 0;
  WStr spStr;          // empty on Linux
  bool win9x = false;
  TOsEnum win9xEnum = osNone;
  bool winNt = false;
  TOsEnum winNtEnum = osNone;
  TOsEnum Enum = osNone;
  bool x64 = false;    // the machine is x86-64
  uint32_t spNo = 0;
  // The distribution's PRETTY_NAME (or "Linux"), then " (Linux <release>)", then " x64" on x86-64.
  WStr description;
};

// Computed once per process (again only while the description is empty) and copied out.
void GetOsInfo(TOS& Os);

// "a.b.c.d" from the high and low 16 bits of the most and least significant halves.
WStr VersionNumberText(uint32_t Ms, uint32_t Ls);
AStr VersionNumberTextA(uint32_t Ms, uint32_t Ls);
// The file's version from its version resource; empty when the file carries none (every ELF file).
WStr FileVersionText(const WStr& FileName);
AStr FileVersionTextA(const AStr& FileName);
// "\\server\share\" of a network path (the whole path without the backslash behind the share, empty
// without one behind the server), "c:\" of a drive path, otherwise empty.
AStr UncOrDriveRootA(std::string_view Path);

// Milliseconds since a TickCount value; across the counter's wrap, 0xFFFFFFFF - Start + now.
uint32_t TicksSince(uint32_t Start);
uint32_t TicksBetween(uint32_t Start, uint32_t Now);

// Unmangles an exported package symbol such as "@Unit@TForm@Create$qqrv" into "TForm.Create" with Unit
// "Unit". Every "::" becomes "."; a name that does not begin with "@" is left otherwise untouched and
// the result is false.
bool UnmangleName(WStr& Name, WStr& Unit);
bool UnmangleNameA(AStr& Name, AStr& Unit);

}  // namespace qel
