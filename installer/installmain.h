#pragma once
// TfrmInstallMain: the installer's main window. It holds the root-folder entry, the Install, Cancel
// and browse buttons and the step log, a time-stamped memo that is saved to "TVNInstall.log" in the
// current directory when the window is destroyed.
//
// The Install button runs the install sequence (installsequence.cpp): it logs into the cloud server,
// makes the folders, downloads the local server and the programs, starts the server and logs into it,
// creates the databases, stores and users, restores the demo data and writes shortcuts and ini files.
// Both servers are reached as remote sessions of the engine client. While the sequence runs, a second
// press of Install does nothing. A failure that ends the sequence is reported in a dialog and in the
// log; the window stays open.

#include <cstdint>
#include <stdexcept>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/zdbcomponent_database.h"
#include "engine/components/zdbcomponent_query.h"
#include "engine/components/zdbcomponent_session.h"
#include "engine/components/zdbcomponent_table.h"
#include "installer/installsettings.h"
#include "installer/kxselectdirectory.h"
#include "platform/clock.h"
#include "platform/forms/forms.h"

namespace installer {

// The name of the step log, relative to the current directory.
inline constexpr const char* kLogFileName = "TVNInstall.log";

// One step-log line: the time as "yyyy-mm-dd hh:nn:ss.zzz", then ": ", then Text unchanged.
std::string FormatLogLine(const platform::TLocalDateTime& Time, std::string_view Text);

// The test-version prefix in a tenant comment: the comment is split into lines and the first line
// whose first 12 characters are exactly "TestVersion=" decides; the prefix is the one character after
// them (a character outside the basic plane counts as one), or empty when nothing follows. No such
// line: empty.
std::u16string ReadTestVersion(std::u16string_view Comment);

// A test-version prefix the sequence accepts: empty, or one ASCII letter or digit.
bool IsValidTestVersion(const std::string& Prefix);

// Whether Name is a program the cloud may offer under Kind ("tvnstart v" or "tvn v") for prefix T:
// T + Kind + a version of letters, digits, '.', '_' or '-' (no "..") + ".exe", at most 100 characters.
bool IsExpectedProgramName(const std::string& Name, const std::string& T, const std::string& Kind);

// A new random password of 20 letters and digits.
std::string GeneratePassword();

// The password kept under Key in the owner-only file PasswordFile, made up and stored first when
// the file has none. Raises when the file cannot be written.
std::string StoredPassword(const std::string& PasswordFile, const std::string& Key);

// The name of that file in the install base folder.
inline constexpr const char* kPasswordFileName = "TVNInstall.passwords";

// Ends the install sequence with Message, which is logged and shown; nothing is rolled back.
class EInstallStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's handler of an exception that leaves a button handler: the message goes to the
// step log and an error dialog; the window stays open. Call inside a catch block.
void ApplicationHandleException();

class TfrmInstallMain : public platform::forms::TForm {
 public:
  TfrmInstallMain(platform::forms::TApplication& Application, TInstallerSettings Settings,
                  const platform::TClock& Clock = platform::SystemClock());
  ~TfrmInstallMain() override;

  zdb::TZDBSession ZDBAdminSession;
  platform::forms::TPanel Panel1;
  platform::forms::TMemo memLog;
  platform::forms::TBitBtn btnInstall;
  platform::forms::TBitBtn btnCancel;
  platform::forms::TEdit edtFolder;
  platform::forms::TButton btnBrowse;
  platform::forms::TLabel Label5;
  TKxSelectDirectory SelectDirectory;
  zdb::TZDBQuery qryPrograms;
  zdb::TZDBSession TVNLocalSession;
  zdb::TZDBDatabase ZDBAdmin;
  zdb::TZDBQuery qry;
  zdb::TZDBTable tbl;

  void FormCreate();
  // Saves the step log; raises std::runtime_error when the file cannot be written.
  void FormDestroy();
  void LogMessage(std::string_view Text);
  void btnBrowseClick();
  void btnCancelClick();
  void btnInstallClick();
  // The sessions' progress event: moves the current progress window's bar, if there is one.
  void ZDBAdminSessionProgress(void* Sender, int32_t PercentDone, bool& Continue);
  void ZDBAdminSessionBeforeConnect();
  void TVNLocalSessionBeforeConnect();
  // Reads the test-version prefix from the demo tenant's comment on the cloud server.
  void ZDBAdminSessionAfterConnect();

  // Copies FileName of the cloud store StoreName into the base folder. A program (".exe") must have
  // the digest that the settings name for it, else it is deleted and EInstallStop raised; only then
  // is it made executable.
  void DownloadFile(const std::string& FileName, const std::string& StoreName);
  // False when the user could not be made for another reason than that it exists (logged).
  bool CreateUser(const std::string& UserName, const std::string& Password);

  // Set by the progress window's Cancel button.
  bool bCancelDownload = false;

  const std::string& GetBasePath() const { return sBasePath; }
  const std::string& GetPassword() const { return sPassword; }
  const std::string& GetTestVersion() const { return sTestVersion; }
  const std::string& GetTempFolder() const { return sTempFolder; }
  const std::vector<std::string>& GetFolders() const { return slFolders; }
  const TInstallerSettings& GetSettings() const { return FSettings; }
  // Text with every password in use masked, and an exception's message so masked.
  std::string Masked(std::string Text) const;
  std::string ErrorMessage(const std::exception& E) const;

  // The local server this window started (-1: none); the caller of the window may wait for it.
  pid_t GetServerProcess() const { return FServerProcess; }

 private:
  std::string sBasePath;
  std::string sPassword;
  std::string sTestVersion;
  std::string sTempFolder;
  std::vector<std::string> slFolders;
  TInstallerSettings FSettings;
  const platform::TClock& FClock;
  bool FInstalling = false;
  pid_t FServerProcess = -1;
  std::string FAdminPassword2;     // the Administrator password this install gives the local server
  std::string FTVNAdminPassword;   // the local TVNAdmin's
  std::vector<std::string> FSecrets;  // never to appear in the log

  void RunSequence();
  bool LocalLogin(bool ServerStarted);
  void CreateStores();
  void SecuritySetUp();
};

// The main window (not owning).
extern TfrmInstallMain* frmInstallMain;

}  // namespace installer
