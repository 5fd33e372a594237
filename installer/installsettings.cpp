#include "installer/installsettings.h"

#include <charconv>
#include <stdexcept>

#include "platform/inifile.h"
#include "platform/userfolders.h"

namespace installer {

std::string DefaultInstallerSettingsPath() {
  const std::string config = platform::GetXdgConfigHome();
  return config.empty() ? std::string() : config + "/tolvane/tvninstall.ini";
}

TInstallerSettings LoadInstallerSettings(const std::string& FileName) {
  TInstallerSettings s;
  if (FileName.empty()) return s;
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
