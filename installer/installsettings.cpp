/*
 * Loads the installer's settings from one INI file and gives the caller either a complete set or
 * an exception. LoadInstallerSettings starts from the built-in values, has the file's owner and
 * mode checked before it reads a value, then overlays the known keys through the profile layer.
 * The digests come last, from a line parser of their own, because their keys are file names that
 * are not known in advance.
 */
#include "installer/installsettings.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/inifile.h"
#include "platform/userfolders.h"

namespace installer {

// An empty result makes LoadInstallerSettings return the built-in values without touching a file;
// without the test the path would start at the root, as "/tolvane/tvninstall.ini".
std::string DefaultInstallerSettingsPath() {
  const std::string config = platform::GetXdgConfigHome();
  return config.empty() ? std::string() : config + "/tolvane/tvninstall.ini";
}

namespace {

// The file decides where programs come from and which server gets the passwords: only its owner may
// have written it. Others reading it only exposes the passwords, which is worth a warning.
void CheckSettingsFile(const std::string& FileName, std::string* Warning) {
  // stat follows symbolic links, so the owner and mode tested are those of the file a link points
  // to.
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0) return;  // missing: the built-in values
  const std::string chmod = "chmod 600 \"" + FileName + "\"";
  // The owner must be the effective user itself: for user 1000 even a file that root (0) owns is
  // refused.
  if (st.st_uid != geteuid())
    throw std::runtime_error("The settings file " + FileName +
                             " belongs to another user; use a file of your own, readable and writable by you only (" +
                             chmod + ")");
  // Mode 0664 has the group write bit and is refused here; 0644 passes and only draws the warning
  // below; 0600 passes both tests.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error("The settings file " + FileName +
                             " can be changed by other users; make it writable by its owner only (" + chmod + ")");
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0 && Warning != nullptr)
    *Warning = "The settings file " + FileName +
               " holds passwords and can be read by other users; make it readable by its owner only (" + chmod + ")";
}

int32_t ReadNumber(const std::string& FileName, const char* Section, const char* Key, int32_t Default, int32_t Low,
                   int32_t High, const char* What) {
  const std::string text = platform::ReadProfileString(FileName, Section, Key, std::to_string(Default));
  int32_t number = 0;
  // from_chars skips no blanks and stops at the first character that does not fit, so the test of
  // end rejects "12010x". An empty text or one too large for 32 bits sets ec, and 70000 parses but
  // exceeds a High of 65535.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < Low || number > High)
    throw std::runtime_error("Invalid " + std::string(Key) + " \"" + text + "\" in section [" + Section + "] of " +
                             FileName + " (" + What + ")");
  return number;
}

std::string Trim(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // getline leaves the "\r" of a CRLF line in place, so it is cut at the end only.
  return Text.substr(first, Text.find_last_not_of(" \t\r") - first + 1);
}

bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i]))) return false;
  return true;
}

// Every key of section [Digests]: the file name exactly as written, the digest in lower case.
std::map<std::string, std::string> ReadDigests(const std::string& FileName) {
  std::map<std::string, std::string> digests;
  // The profile layer has read the file already (size and kind checked): a plain read is enough here.
  std::ifstream in(FileName, std::ios::binary);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string text = Trim(line);
    if (!text.empty() && text.front() == '[') {
      const size_t close = text.find(']');
      // "[ digests ]" matches too, as blanks and case are ignored; a header without "]" ends the
      // section.
      inSection = close != std::string::npos && SameName(Trim(text.substr(1, close - 1)), "Digests");
      continue;
    }
    if (!inSection || text.empty() || text.front() == ';') continue;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(text.substr(0, eq));
    std::string digest = Trim(text.substr(eq + 1));
    bool valid = digest.size() == 64;
    for (char& c : digest) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) valid = false;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!valid)
      throw std::runtime_error("Invalid digest for \"" + name + "\" in section [Digests] of " + FileName +
                               " (a SHA-256 of 64 hex digits)");
    // The first entry of a name wins. A later duplicate changes nothing, yet it has already passed
    // the check above, so a malformed one still raises.
    if (!name.empty() && digests.count(name) == 0) digests[name] = digest;
  }
  return digests;
}

}  // namespace

TInstallerSettings LoadInstallerSettings(const std::string& FileName, std::string* Warning) {
  TInstallerSettings s;
  if (Warning != nullptr) Warning->clear();
  if (FileName.empty()) return s;
  CheckSettingsFile(FileName, Warning);
  // The field's current value is passed as the default, so a missing key keeps the built-in value.
  auto read = [&](const char* section, const char* key, std::string& value) {
    value = platform::ReadProfileString(FileName, section, key, value);
  };
  read("Cloud", "Address", s.CloudAddress);
  s.CloudPort = ReadNumber(FileName, "Cloud", "Port", s.CloudPort, 1, 65535, "a number from 1 to 65535");
  read("Cloud", "User", s.CloudUser);
  read("Cloud", "Password", s.CloudPassword);
  read("Cloud", "Signature", s.CloudSignature);
  read("Cloud", "EncryptionPassword", s.CloudEncryptionPassword);
  s.LocalPort = ReadNumber(FileName, "LocalServer", "Port", s.LocalPort, 1, 65535, "a number from 1 to 65535");
  s.LocalConnectTimeout =
      ReadNumber(FileName, "LocalServer", "ConnectTimeout", s.LocalConnectTimeout, 1, 3600, "seconds from 1 to 3600");
  read("LocalServer", "InitialAdministratorPassword", s.LocalInitialAdminPassword);
  read("LocalServer", "AdministratorPassword", s.LocalAdminPassword);
  read("Users", "TVNAdmin", s.TVNAdminPassword);
  read("Users", "KIWI", s.KiwiPassword);
  read("Users", "Alan Brisk", s.AlanBriskPassword);
  read("Users", "Nora Quill", s.NoraQuillPassword);
  s.Digests = ReadDigests(FileName);
  return s;
}

}  // namespace installer
