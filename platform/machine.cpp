/*
 * Gathers facts about the running machine from small kernel and configuration text files, and from
 * libc and ICU. The file-based facts share one path: ReadSmallFile takes the whole text, then a
 * scan over its lines or fields picks out the wanted entries, so an unreadable file looks like an
 * empty one and ends in the same "not found" result. Nothing is cached here, so a repeated call
 * reads its sources afresh. The raw name from SystemLocaleName can be passed to
 * LanguageNameInEnglish.
 */
#include "platform/machine.h"

#include <time.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

// Copies until the stream ends instead of asking for a size first, because files under /proc
// report a size of 0.
std::string ReadSmallFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

// The value of LANG in a shell-style assignment file ("LANG=de_DE.UTF-8" or LANG="...").
std::string LangOfFile(const std::string& Path) {
  std::istringstream in(ReadSmallFile(Path));
  for (std::string line; std::getline(in, line);) {
    // The name must start the line, so "LANGUAGE=de" and "#LANG=de" are passed over. The first
    // match decides, even with an empty value.
    if (line.rfind("LANG=", 0) != 0) continue;
    std::string value = line.substr(5);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

bool UserIsSuperUser() { return geteuid() == 0; }

std::string SystemLocaleName() {
  for (const char* path : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::string lang = LangOfFile(path);
    if (!lang.empty()) return lang;
  }
  const char* lang = std::getenv("LANG");
  return lang != nullptr ? lang : "";
}

std::string LanguageNameInEnglish(const std::string& LocaleName) {
  // "de_DE.UTF-8" and "de_DE@euro" both become "de_DE"; with neither character present the whole
  // name stays.
  std::string name = LocaleName.substr(0, LocaleName.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  const icu::Locale locale(name.c_str());
  if (locale.isBogus() || locale.getLanguage()[0] == '\0') return {};
  icu::UnicodeString display;
  locale.getDisplayLanguage(icu::Locale::getEnglish(), display);
  std::string result;
  display.toUTF8String(result);
  // ICU echoes a code it has no name for.
  if (result == locale.getLanguage()) return {};
  return result;
}

uint64_t UpTimeMilliseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  // 12 s and 345678901 ns give 12345 ms.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::vector<std::string> ProcessorNames() {
  std::vector<std::string> names;
  std::istringstream in(ReadSmallFile("/proc/cpuinfo"));
  for (std::string line; std::getline(in, line);) {
    // Every logical processor starts with "processor"; its name is "model name" (x86) when given.
    if (line.rfind("processor", 0) == 0) {
      names.emplace_back();
    } else if (line.rfind("model name", 0) == 0 && !names.empty()) {
      const size_t colon = line.find(':');
      // The blank after the colon stays in the name.
      if (colon != std::string::npos) names.back() = line.substr(colon + 1);
    }
  }
  // A processor without a model line still exists: it gets a name, so that counting works.
  for (std::string& name : names)
    if (name.find_first_not_of(" \t") == std::string::npos) name = "unknown processor";
  return names;
}

bool PhysicalMemoryStatus(TMemoryStatus& Status) {
  std::istringstream in(ReadSmallFile("/proc/meminfo"));
  bool total = false, available = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kilobytes = 0;
    // Reads "MemTotal: 16384 kB" as key and number, leaving the unit unread; 16384 becomes
    // 16777216 bytes. A line without a number is skipped.
    if (!(fields >> key >> kilobytes)) continue;
    if (key == "MemTotal:") {
      Status.TotalPhysical = kilobytes * 1024;
      total = true;
    } else if (key == "MemAvailable:") {
      Status.AvailablePhysical = kilobytes * 1024;
      available = true;
    }
  }
  // On false, Status may still have one of its fields filled in.
  return total && available;
}

bool ScreenMode(TScreenMode& Mode) {
  const std::string size = ReadSmallFile("/sys/class/graphics/fb0/virtual_size");
  const std::string bits = ReadSmallFile("/sys/class/graphics/fb0/bits_per_pixel");
  unsigned width = 0, height = 0, depth = 0;
  if (std::sscanf(size.c_str(), "%u,%u", &width, &height) != 2 || std::sscanf(bits.c_str(), "%u", &depth) != 1)
    return false;
  if (width == 0 || height == 0) return false;
  // Reached only with usable values, so a failed call leaves Mode untouched.
  Mode = TScreenMode{width, height, depth};
  return true;
}

}  // namespace platform
