#pragma once
// TfrmInstallMain: the installer's main window. It holds the root-folder entry, the Install, Cancel
// and browse buttons and the step log, a time-stamped memo that is saved to "TVNInstall.log" in the
// current directory when the window is destroyed.
//
// The Install button runs the install sequence. Its first step, the root-folder check, is here; the
// steps after it talk to the cloud server and to the local server through the engine client and are
// not part of this program yet. While the sequence runs, a second press of Install does nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

class TfrmInstallMain : public platform::forms::TForm {
 public:
  TfrmInstallMain(platform::forms::TApplication& Application, TInstallerSettings Settings,
                  const platform::TClock& Clock = platform::SystemClock());
  ~TfrmInstallMain() override;

  platform::forms::TPanel Panel1;
  platform::forms::TMemo memLog;
  platform::forms::TBitBtn btnInstall;
  platform::forms::TBitBtn btnCancel;
  platform::forms::TEdit edtFolder;
  platform::forms::TButton btnBrowse;
  platform::forms::TLabel Label5;
  TKxSelectDirectory SelectDirectory;

  void FormCreate();
  // Saves the step log; raises std::runtime_error when the file cannot be written.
  void FormDestroy();
  void LogMessage(std::string_view Text);
  void btnBrowseClick();
  void btnCancelClick();
  void btnInstallClick();
  // The sessions' progress event: moves the current progress window's bar, if there is one.
  void ZDBAdminSessionProgress(void* Sender, int32_t PercentDone, bool& Continue);

  // Set by the progress window's Cancel button.
  bool bCancelDownload = false;

  const std::string& GetBasePath() const { return sBasePath; }
  const std::string& GetPassword() const { return sPassword; }
  const std::string& GetTestVersion() const { return sTestVersion; }
  const std::string& GetTempFolder() const { return sTempFolder; }
  const std::vector<std::string>& GetFolders() const { return slFolders; }
  const TInstallerSettings& GetSettings() const { return FSettings; }

 private:
  std::string sBasePath;
  std::string sPassword;
  std::string sTestVersion;
  std::string sTempFolder;
  std::vector<std::string> slFolders;
  TInstallerSettings FSettings;
  const platform::TClock& FClock;
  bool FInstalling = false;
};

// The main window (not owning).
extern TfrmInstallMain* frmInstallMain;

}  // namespace installer
