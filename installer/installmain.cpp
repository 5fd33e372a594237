/*
 * Builds the installer's main window and connects it to two remote database sessions, one to the
 * configured cloud server and one to localhost. Queries and tables find their session by its name,
 * and handlers set on the sessions run around each connection attempt. Both sessions report
 * progress to one handler, which passes it to the progress window if there is one. Log lines
 * gather in the memo and go to the log file when the form is destroyed. Two free functions format
 * a log line and pick a version mark out of a comment text.
 */
#include "installer/installmain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/utf16.h"
#include "installer/progress.h"
#include "platform/safefile.h"
#include "platform/sysinfo.h"
#include "platform/userfolders.h"

namespace installer {

using namespace platform::forms;

TfrmInstallMain* frmInstallMain = nullptr;

// Puts a sortable, zero-padded time before the text, as in "2024-03-05 07:08:09.045: Done". With a
// four-digit year the stamp takes 25 characters, which leaves room in the buffer of 40.
std::string FormatLogLine(const platform::TLocalDateTime& Time, std::string_view Text) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d: ", Time.Year, Time.Month, Time.Day,
                Time.Hour, Time.Minute, Time.Second, Time.Millisecond);
  return std::string(stamp) + std::string(Text);
}

// Scans the comment line by line and returns the first character after the key, so
// "Note\r\nTestVersion=B2" gives "B". The key must start the line and match in case. The first
// matching line decides: if nothing follows its "=", the result is empty even when a later line
// has a value. Without a match the result is empty too.
std::u16string ReadTestVersion(std::u16string_view Comment) {
  static constexpr std::u16string_view kKey = u"TestVersion=";
  size_t pos = 0;
  while (pos < Comment.size()) {
    size_t end = Comment.find_first_of(u"\r\n", pos);
    const std::u16string_view line = Comment.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos);
    if (line.substr(0, kKey.size()) == kKey) {
      std::u16string_view rest = line.substr(kKey.size());
      if (rest.empty()) return {};
      // A character outside the basic plane takes two UTF-16 units; both are returned, since half
      // a surrogate pair is not valid text.
      const bool pair = rest.size() >= 2 && rest[0] >= 0xD800 && rest[0] <= 0xDBFF && rest[1] >= 0xDC00 && rest[1] <= 0xDFFF;
      return std::u16string(rest.substr(0, pair ? 2 : 1));
    }
    // The last line may lack a line end. Stopping here keeps npos from being used as an index
    // below.
    if (end == std::u16string_view::npos) break;
    // CR LF counts as one line end, a lone CR or LF as well: in "A\r\nB" the end is 1 and the next
    // line starts at 3.
    pos = end + ((Comment[end] == u'\r' && end + 1 < Comment.size() && Comment[end + 1] == u'\n') ? 2 : 1);
  }
  return {};
}

// Settings is moved into FSettings by the initializer list, so the body must read FSettings and
// not the parameter.
TfrmInstallMain::TfrmInstallMain(TApplication& Application, TInstallerSettings Settings, const platform::TClock& Clock)
    : TForm(Application, "frmInstallMain"),
      ZDBAdminSession(nullptr),
      Panel1(this, "Panel1"),
      memLog(this, "memLog"),
      btnInstall(&Panel1, "btnInstall"),
      btnCancel(&Panel1, "btnCancel"),
      edtFolder(&Panel1, "edtFolder"),
      btnBrowse(&Panel1, "btnBrowse"),
      Label5(&Panel1, "Label5"),
      SelectDirectory(Application),
      qryPrograms(nullptr),
      TVNLocalSession(nullptr),
      ZDBAdmin(nullptr),
      qry(nullptr),
      tbl(nullptr),
      FSettings(std::move(Settings)),
      FClock(Clock) {
  frmInstallMain = this;
  SetCaption("Install Tolvane");
  SetClientSize(491, 263);
  SetMinClientSize(491, 263);  // smaller, the label wraps over the edit box and buttons overlap
  SetPosition(poMainFormCenter);
  SetFont(TFont{"Tahoma", 8, false});

  Panel1.SetBounds(0, 0, 491, 97);
  Panel1.SetAlign(alTop);
  memLog.SetAlign(alClient);
  memLog.SetScrollBars(ssBoth);
  memLog.SetLines({""});

  Label5.SetBounds(16, 14, 120, 15);
  Label5.SetCaption("Root Folder");
  edtFolder.SetBounds(16, 32, 425, 21);
  edtFolder.SetText(platform::GetHomeFolder());  // where a new user's own files may go
  btnBrowse.SetBounds(447, 31, 28, 23);
  btnBrowse.SetCaption("...");
  btnBrowse.OnClick = [this] { btnBrowseClick(); };
  btnInstall.SetBounds(318, 62, 75, 25);
  btnInstall.SetCaption("Install");
  btnInstall.SetDefault(true);
  // Errors of the installation are caught at the click and handed to the application's exception
  // handling instead of leaving the handler.
  btnInstall.OnClick = [this] {
    try {
      btnInstallClick();
    } catch (...) {
      ApplicationHandleException();
    }
  };
  btnCancel.SetBounds(400, 62, 75, 25);
  btnCancel.SetCaption("Cancel");
  btnCancel.SetCancel(true);
  btnCancel.OnClick = [this] { btnCancelClick(); };

  SelectDirectory.SetTitle("Root Folder for Tolvane");
  SelectDirectory.SetClassicDialog(false);

  // Both connections are remote sessions; addresses, users and passwords are filled in just before
  // each connection attempt by the BeforeConnect handlers.
  const std::u16string signature = platform::FromUtf8(FSettings.CloudSignature);
  const std::u16string encryption = platform::FromUtf8(FSettings.CloudEncryptionPassword);
  // Shared setup of both sessions. The lambda borrows the local strings and runs only inside this
  // constructor, while the progress handler it installs outlives them and therefore captures
  // nothing but this.
  auto setUp = [&](zdb::TZDBSession& Session, const char16_t* Name, int32_t Port) {
    Session.SetSessionName(Name);
    Session.SetSessionType(zdb::stRemote);
    Session.SetLoginUser(u"TVNAdmin");
    Session.SetRemotePort(Port);
    Session.SetRemoteSignature(signature);
    Session.SetRemoteEncryption(true);
    Session.SetRemoteEncryptionPassword(encryption);
    Session.OnProgress = [this](zdb::TComponent* Sender, int32_t PercentDone, bool& Continue) {
      ZDBAdminSessionProgress(Sender, PercentDone, Continue);
    };
  };
  setUp(ZDBAdminSession, u"TVNAdminSession", FSettings.CloudPort);
  ZDBAdminSession.SetRemoteAddress(platform::FromUtf8(FSettings.CloudAddress));
  ZDBAdminSession.BeforeConnect = [this](zdb::TComponent*) { ZDBAdminSessionBeforeConnect(); };
  ZDBAdminSession.AfterConnect = [this](zdb::TComponent*) { ZDBAdminSessionAfterConnect(); };
  setUp(TVNLocalSession, u"TVNLocalSession", FSettings.LocalPort);
  TVNLocalSession.SetRemoteAddress(u"localhost");
  TVNLocalSession.BeforeConnect = [this](zdb::TComponent*) { TVNLocalSessionBeforeConnect(); };

  qryPrograms.SetReadOnly(true);
  qryPrograms.SetDatabaseName(u"Configuration");
  // This name must equal the one given to ZDBAdminSession above, as it is the only link between
  // the query and its session here; tbl is tied to the local session in the same way.
  qryPrograms.SetSessionName(u"TVNAdminSession");
  for (const char16_t* line : {u"SELECT MAX(Name)", u"FROM  Configuration.\"Files\"", u""}) qryPrograms.GetSQL().Add(line);
  ZDBAdmin.SetDatabaseName(u"DB9999");
  ZDBAdmin.SetDatabase(u"DB9999");
  ZDBAdmin.SetSessionName(u"TVNAdminSession");
  qry.SetReadOnly(true);
  qry.SetDatabaseName(u"DB9999");
  qry.SetSessionName(u"TVNAdminSession");
  for (const char16_t* line : {u"SELECT   \"InternalComment\"", u"FROM  \"Tenants\"", u"WHERE TenantCode = 'KIWI';"})
    qry.GetSQL().Add(line);
  tbl.SetSessionName(u"TVNLocalSession");

  OnDestroy = [this] { FormDestroy(); };
  // Runs last because it copies values out of FSettings and sets the members the installation
  // starts from.
  FormCreate();
}

TfrmInstallMain::~TfrmInstallMain() {
  // Cleared only if it still points to this window, so that destroying an older one does not wipe
  // the pointer to a newer one.
  if (frmInstallMain == this) frmInstallMain = nullptr;
  // The database component lets go of its session before the sessions go.
  try {
    ZDBAdmin.Close();
    TVNLocalSession.Close();
    ZDBAdminSession.Close();
  } catch (...) {
    // A connection that cannot be closed cleanly is dropped with the window.
  }
}

void TfrmInstallMain::FormCreate() {
  sTempFolder = platform::TempDirectory();
  slFolders.clear();
  sPassword = FSettings.LocalInitialAdminPassword;
  FSecrets = {FSettings.CloudPassword, FSettings.CloudEncryptionPassword, FSettings.LocalInitialAdminPassword,
              FSettings.LocalAdminPassword, FSettings.TVNAdminPassword, FSettings.KiwiPassword,
              FSettings.AlanBriskPassword, FSettings.NoraQuillPassword};
}

// LogMessage only adds to the memo, so this is where the collected lines reach the file. The text
// is taken before anything else, and a failed write is raised as an exception that names the file
// and the system's reason.
void TfrmInstallMain::FormDestroy() {
  const std::string text = memLog.GetText("\n");
  slFolders.clear();
  // The log carries engine error texts: only its owner may read it. It replaces the file (or a link
  // planted at its name) in one step, so a failed write leaves the previous log whole.
  if (!platform::ReplaceFileContent(kLogFileName, text, 0600))
    throw std::runtime_error(std::string("Cannot create file \"") + kLogFileName + "\". " + std::strerror(errno));
}

void TfrmInstallMain::LogMessage(std::string_view Text) { memLog.AddLine(FormatLogLine(FClock.Now(), Text)); }

void TfrmInstallMain::btnBrowseClick() {
  std::string folder = edtFolder.GetText();
  // The edit box text goes in as the starting folder and is replaced only when the dialog reports
  // a choice; cancelling leaves it as it was.
  if (GetApplication().SelectDirectory(folder, sdAllowCreate | sdPerformCreate | sdPrompt, 0)) edtFolder.SetText(folder);
}

void TfrmInstallMain::btnCancelClick() { Close(); }

// Serves both sessions. Continue is left untouched, so this handler never asks the engine to stop.
void TfrmInstallMain::ZDBAdminSessionProgress(void* /*Sender*/, int32_t PercentDone, bool& /*Continue*/) {
  if (!frmProgress) return;
  try {
    frmProgress->ProgressBar.SetPosition(PercentDone);
    // Lets the bar repaint while the engine request keeps this thread busy. Other waiting events
    // are handled here as well, so code reached from them can run in the middle of a request.
    GetApplication().ProcessMessages();
  } catch (...) {
    // A failure to repaint must not abort the engine request that reports its progress.
  }
}

}  // namespace installer
