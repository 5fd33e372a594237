#pragma once
// The installer's settings file: where the cloud server is and the credentials that the install
// sequence uses. They are read at start from <XDG config home>/tolvane/tvninstall.ini; a missing
// file or key gives the built-in value. The installer never writes this file; whoever creates it
// must own it and let no one else write it (it is refused otherwise), and should make it readable
// by its owner only, as it holds passwords. No value is ever logged.
//
//   [Cloud]
//   Address=127.0.0.1
//   Port=12010
//   User=TVNAdmin
//   Password=...
//   Signature=...
//   EncryptionPassword=...
//   [LocalServer]
//   InitialAdministratorPassword=...   the Administrator password of a newly installed local server
//   AdministratorPassword=...          the one the installer gives it (and tries second)

#include <cstdint>
#include <string>

namespace installer {

struct TInstallerSettings {
  std::string CloudAddress = "127.0.0.1";
  int32_t CloudPort = 12010;
  std::string CloudUser = "TVNAdmin";
  std::string CloudPassword = "R7zq T0ngu3s1";
  std::string CloudSignature = "qrs_watermark";
  std::string CloudEncryptionPassword = "quillframes";
  std::string LocalInitialAdminPassword = "QLMTrellis";
  std::string LocalAdminPassword = "Bl4 k3nny f0x77";
};

// <XDG config home>/tolvane/tvninstall.ini (empty when no home folder is known).
std::string DefaultInstallerSettingsPath();

// Reads the settings; a missing file gives the built-in values. Raises std::runtime_error for a
// port that is not a number from 1 to 65535, and for a file that another user owns or that others
// may write (the message names the file and the fix). A file that others may read is used, and
// Warning (when given) says so; it is emptied otherwise.
TInstallerSettings LoadInstallerSettings(const std::string& FileName, std::string* Warning = nullptr);

}  // namespace installer
