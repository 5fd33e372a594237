#include "installer/installsettings.h"

#include <charconv>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/inifile.h"
#include "platform/userfolders.h"

namespace installer {

std::string DefaultInstallerSettingsPath() {
  const std::string config = platform::GetXdgConfigHome();
  return config.empty() ? std::string() : config + "/tolvane/tvninstall.ini";
}

namespace {

// The file decides where programs come from and which server gets the passwords: only its owner may
// have written it. Others reading it only exposes the passwords, which is worth a warning.
void CheckSettingsFile(const std::string& FileName, std::string* Warning) {
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0) return;  // missing: the built-in values
  const std::string chmod = "chmod 600 \"" + FileName + "\"";
  if (st.st_uid != geteuid())
    throw std::runtime_error("The settings file " + FileName +
                             " belongs to another user; use a file of your own, readable and writable by you only (" +
                             chmod + ")");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error("The settings file " + FileName +
                             " can be changed by other users; make it writable by its owner only (" + chmod + ")");
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0 && Warning != nullptr)
    *Warning = "The settings file " + FileName +
               " holds passwords and can be read by other users; make it readable by its owner only (" + chmod + ")";
}

}  // namespace

TInstallerSettings LoadInstallerSettings(const std::string& FileName, std::string* Warning) {
  TInstallerSettings s;
  if (Warning != nullptr) Warning->clear();
  if (FileName.empty()) return s;
  CheckSettingsFile(FileName, Warning);
  auto read = [&](const char* section, const char* key, std::string& value) {
    value = platform::ReadProfileString(FileName, section, key, value);
  };
  read("Cloud", "Address", s.CloudAddress);
  std::string port = std::to_string(s.CloudPort);
  read("Cloud", "Port", port);
  int32_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
    throw std::runtime_error("Invalid Port \"" + port + "\" in section [Cloud] of " + FileName +
                             " (a number from 1 to 65535)");
  s.CloudPort = number;
  read("Cloud", "User", s.CloudUser);
  read("Cloud", "Password", s.CloudPassword);
  read("Cloud", "Signature", s.CloudSignature);
  read("Cloud", "EncryptionPassword", s.CloudEncryptionPassword);
  read("LocalServer", "InitialAdministratorPassword", s.LocalInitialAdminPassword);
  read("LocalServer", "AdministratorPassword", s.LocalAdminPassword);
  return s;
}

}  // namespace installer
