/*
 * Builds folder paths as text from environment variables, the password database and the user-dirs
 * file. The named folders are derived from the config, data and desktop lookups, which in turn
 * fall back on the home folder. Empty text means "unknown" and is passed up through these layers,
 * so callers test for it before appending a subfolder. Nothing is cached, and no path is checked
 * for existence.
 */
#include "platform/userfolders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// An unset variable and an empty one look the same to the callers.
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The first character is never removed, so "///" becomes "/" rather than empty text.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string XdgBase(const char* variable, const char* relative) {
  std::string value = EnvText(variable);
  if (!value.empty() && value.front() == '/') return StripTrailingSlashes(value);
  const std::string home = GetHomeFolder();
  if (home.empty()) return {};
  return home + "/" + relative;
}

// One value of user-dirs.dirs: "$HOME/Something" or "/absolute/path", in double quotes,
// with backslash escapes. Anything else is not a valid entry.
bool ParseUserDirValue(const std::string& raw, const std::string& home, std::string& result) {
  if (raw.size() < 2 || raw.front() != '"') return false;
  std::string text;
  size_t i = 1;
  for (; i < raw.size() && raw[i] != '"'; ++i) {
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // value.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    text += raw[i];
  }
  // The loop ran off the end, so the closing quote is missing.
  if (i >= raw.size()) return false;
  // The check after the fifth character keeps "$HOMEWORK/x" from matching. With home "/home/u",
  // "$HOME/Desktop" gives "/home/u/Desktop".
  if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/')) {
    if (home.empty()) return false;
    result = StripTrailingSlashes(home + text.substr(5));
    return true;
  }
  if (!text.empty() && text.front() == '/') {
    result = StripTrailingSlashes(text);
    return true;
  }
  return false;
}

}  // namespace

std::string GetHomeFolder() {
  std::string home = EnvText("HOME");
  if (!home.empty()) return StripTrailingSlashes(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives result 0 with found still null. The strings of found lie in
  // buffer, so the path is returned as a copy.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return StripTrailingSlashes(found->pw_dir);
  return {};
}

std::string GetXdgConfigHome() { return XdgBase("XDG_CONFIG_HOME", ".config"); }

std::string GetXdgDataHome() { return XdgBase("XDG_DATA_HOME", ".local/share"); }

std::string GetXdgUserDir(const std::string& Name, const std::string& DefaultName) {
  const std::string home = GetHomeFolder();
  const std::string config = GetXdgConfigHome();
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    const std::string key = "XDG_" + Name + "_DIR=";
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      // The key includes the equals sign, so an entry with a blank before it does not match.
      if (line.compare(start, key.size(), key) != 0) continue;
      std::string value = line.substr(start + key.size());
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
      std::string parsed;
      if (ParseUserDirValue(value, home, parsed)) found = parsed;  // the last entry wins, as in a shell
    }
    if (!found.empty()) return found;
  }
  if (home.empty()) return {};
  return home + "/" + DefaultName;
}

std::string GetShellFolder(const std::string& Name) {
  if (Name == "Desktop") return GetXdgUserDir("DESKTOP", "Desktop");
  if (Name == "Startup") {
    const std::string config = GetXdgConfigHome();
    // Without this test an unknown config folder would turn into "/autostart" at the root.
    return config.empty() ? std::string() : config + "/autostart";
  }
  if (Name == "Start Menu") {
    const std::string data = GetXdgDataHome();
    return data.empty() ? std::string() : data + "/applications";
  }
  return {};
}

}  // namespace platform
