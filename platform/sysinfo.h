#pragma once
// Facts about the machine, the user and the process, standing in for the Windows system information
// services. Texts are UTF-8 (this is an edge of the engine); folders end without a separator unless
// said otherwise.

#include <cstdint>
#include <string>

namespace platform {

std::string CurrentDirectory();
// The temporary-files folder with its trailing separator ("/tmp/"): $TMPDIR when set, else /tmp.
std::string TempDirectory();
// The stand-ins for the Windows and system folders: the system's installation and its libraries.
std::string WindowsDirectory();
std::string SystemDirectory();

enum class SpecialFolder {
  LocalAppData,   // the user's application data: $XDG_DATA_HOME or ~/.local/share
  CommonAppData,  // application data shared by all users: /var/lib
  Documents,      // the user's documents: $XDG_DOCUMENTS_DIR or ~/Documents
};
std::string SpecialFolderPath(SpecialFolder folder);

// The running program's full file name.
std::string ModuleFileName();

// The host name up to its first dot, at most 15 characters (the length of a NetBIOS name).
std::string ComputerName();
// The account the process runs under, at most 256 characters.
std::string UserName();

uint32_t ProcessId();
uint32_t ThreadId();
// The calling thread's last system error (errno).
int32_t LastErrorCode();
// The system's text for an error code, ending with CR LF as the Windows texts do; at most 256 characters.
std::string SystemErrorText(int32_t code);

struct OSVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string minorText;  // the minor number as written ("10" in 5.10), as it decides the decimal value
  uint32_t platformId = 0;  // 2: a system of the NT family (Unicode, security, byte-range locks)
};
OSVersionInfo OSVersion();

// Milliseconds since the system started, wrapping after about 49.7 days.
uint32_t TickCount();
void SleepMilliseconds(uint32_t milliseconds);

}  // namespace platform
