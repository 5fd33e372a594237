#pragma once
// The installer's settings file: where the cloud server is, the credentials that the install sequence
// uses and the digests of the programs it may start. They are read at start from
// <XDG config home>/tolvane/tvninstall.ini; a missing file or key gives the built-in value. The
// installer never writes this file; whoever creates it must own it and let no one else write it (it
// is refused otherwise), and should make it readable by its owner only, as it holds passwords. No
// value is ever logged.
//
//   [Cloud]
//   Address=127.0.0.2
//   Port=12010
//   User=TVNAdmin
//   Password=...
//   Signature=...
//   EncryptionPassword=...             also the password the remote stores to the cloud encrypt with
//   [LocalServer]
//   Port=12010                         where the installed server listens (on 127.0.0.1)
//   ConnectTimeout=20                  seconds the local login is retried after the server start
//   InitialAdministratorPassword=...   the Administrator password of a newly installed local server
//   AdministratorPassword=...          the one the installer gives it (and tries second); empty or
//                                      missing: made up per install (see installsecrets.h)
//   [Users]
//   TVNAdmin=...                       empty or missing: made up per install
//   KIWI=...  Alan Brisk=...  Nora Quill=...   the demo users' passwords
//   [Digests]
//   <program file name as in the cloud store>=<SHA-256, 64 hex digits>
// A downloaded program without a digest here, or with another one, is deleted and never started.

#include <cstdint>
#include <map>
#include <string>

namespace installer {

struct TInstallerSettings {
  std::string CloudAddress = "127.0.0.2";
  int32_t CloudPort = 12010;
  std::string CloudUser = "TVNAdmin";
  std::string CloudPassword = "R7zq T0ngu3s1";
  std::string CloudSignature = "qrs_watermark";
  std::string CloudEncryptionPassword = "quillframes";
  int32_t LocalPort = 12010;
  int32_t LocalConnectTimeout = 20;  // seconds
  std::string LocalInitialAdminPassword = "QLMTrellis";
  std::string LocalAdminPassword;  // empty: made up per install
  std::string TVNAdminPassword;    // empty: made up per install
  std::string KiwiPassword = "KIWI";
  std::string AlanBriskPassword = "RoamLeafs";
  std::string NoraQuillPassword = "RoamBirds";
  // File name in the cloud store -> lower-case hex SHA-256 (names compare exactly).
  std::map<std::string, std::string> Digests;
};

// <XDG config home>/tolvane/tvninstall.ini (empty when no home folder is known).
std::string DefaultInstallerSettingsPath();

// Reads the settings; a missing file gives the built-in values. Raises std::runtime_error for a
// port that is not a number from 1 to 65535, a time-out that is not a number from 1 to 3600, a
// digest that is not 64 hex digits, and for a file that another user owns or that others
// may write (the message names the file and the fix). A file that others may read is used, and
// Warning (when given) says so; it is emptied otherwise.
TInstallerSettings LoadInstallerSettings(const std::string& FileName, std::string* Warning = nullptr);

}  // namespace installer
