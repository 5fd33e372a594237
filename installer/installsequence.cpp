// The install sequence: the Install button's handler of the main window, its two helpers DownloadFile
// and CreateUser, and the session event handlers.
//
// Every value that goes into SQL (folders, the test-version prefix, user names, passwords, names
// from the cloud) is written with the engine's quoting helpers. Programs that come from the cloud
// are run only after their SHA-256 matches the settings file. Passwords never reach the step log:
// error texts are masked before they are logged or shown.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "engine/components/zdbcomponent_errors.h"
#include "engine/components/zdbcomponent_literals.h"
#include "engine/components/zdbdata_stream.h"
#include "engine/foundation/zdbstring_format.h"
#include "installer/complete.h"
#include "installer/installmain.h"
#include "installer/progress.h"
#include "installer/sha256.h"
#include "installer/shortcuts.h"
#include "platform/inifile.h"
#include "platform/process_launch.h"
#include "platform/safefile.h"
#include "platform/utf16.h"

namespace installer {

using namespace platform::forms;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCrLf = "\r\n";
// CreateStores also gives this name to a store on the local server: its remote() helper writes one
// name both as the store to create and as the cloud store it refers to.
constexpr const char* kCloudPrograms = "STORE-Cloud-Programs";
constexpr const char* kInstallStore = "STORE-Install";

// Settings, paths and file names are UTF-8 here, while the engine's calls take UTF-16, so text
// crosses over through this helper.
std::u16string U(const std::string& Text) { return platform::FromUtf8(Text); }

// SQL text pieces built only through the engine's quoting helpers.
std::u16string Literal(const std::string& Text) { return zdb::QuoteSQLString(U(Text)); }
// For names such as users and stores; Literal is for string values. The two are not
// interchangeable, because SQL quotes a name and a value differently.
std::u16string Identifier(const std::string& Text) { return zdb::QuoteIdentifier(U(Text)); }

// Joins statement parts with CR LF. The break goes in only once text holds something, so {"a",
// "b"} gives "a", CR LF, "b" with no break at either end.
std::u16string Lines(std::initializer_list<std::u16string> Parts) {
  std::u16string text;
  for (const std::u16string& line : Parts) {
    if (!text.empty()) text += u"\r\n";
    text += line;
  }
  return text;
}

bool EndsWithNoCase(const std::string& Text, const std::string& Suffix) {
  // Without this check the unsigned subtraction in the loop would wrap round for a Text shorter
  // than Suffix. With "Setup.EXE" and ".exe" the loop compares positions 5 to 8.
  if (Text.size() < Suffix.size()) return false;
  for (size_t i = 0; i < Suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(Text[Text.size() - Suffix.size() + i])) !=
        std::tolower(static_cast<unsigned char>(Suffix[i])))
      return false;
  return true;
}

// A name that stays one file in the base folder.
bool IsPlainFileName(const std::string& Name) {
  // DownloadFile appends the name to the base folder, so a separator or ".." would lead out of it.
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
  // string would end before it.
  return !Name.empty() && Name.size() <= 255 && Name != "." && Name != ".." &&
         Name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Copies (replacing) and deletes the source; the outcome is not reported.
void MoveFile(const std::string& Source, const std::string& Target) {
  std::error_code ec;
  // The source is removed only after a successful copy, so a failed one leaves the file where it
  // was. Copying also works when the two paths lie on different file systems, where a plain rename
  // fails.
  if (fs::copy_file(Source, Target, fs::copy_options::overwrite_existing, ec)) fs::remove(Source, ec);
}

// Opens Query and reads the first field of its first row as text (empty for NULL and for no row);
// the query is closed again, also by a failure.
std::u16string FirstFieldOf(zdb::TZDBQuery& Query) {
  // Stands before Open so that its destructor also runs when Open or the read throws. An exception
  // leaving a destructor during unwinding would end the program, hence the inner catch.
  struct TClose {
    zdb::TZDBQuery& Query;
    ~TClose() {
      try {
        Query.Close();
      } catch (...) {
        // The read's own failure is the one the caller hears of.
      }
    }
  } close{Query};
  Query.Open();
  // The returned string is built before the local guard closes the query, so the text is taken
  // while the row is still there. Callers can't tell NULL from no row: latestProgram reads both as
  // "no program", and the test version becomes empty for both.
  return Query.GetEof() ? std::u16string() : std::u16string(Query.GetField(0).GetAsString());
}

// The current progress window while one of the sequence's steps runs; freed (and the reference
// cleared) when the step ends, also by a failure.
class TProgressScope {
 public:
  TProgressScope(TApplication& Application, const std::string& Task, const std::string& Detail)
      : FWindow(std::make_unique<TfrmProgress>(Application)) {
    // Publishes the window through the global that the sessions' progress event uses to move the
    // bar. The constructor doesn't show the window; each step calls Show itself when it is ready.
    frmProgress = FWindow.get();
    FWindow->btnCancel.SetVisible(false);  // nothing these steps run can be cancelled half-way
    FWindow->lblTask.SetCaption(Task);
    FWindow->lblDetail.SetCaption(Detail);
  }
  ~TProgressScope() {
    // Runs before the member FWindow is freed, so the global isn't left pointing at a dead window.
    // The comparison leaves the pointer alone if another window has taken its place.
    if (frmProgress == FWindow.get()) frmProgress = nullptr;
  }
  TfrmProgress& operator*() { return *FWindow; }
  TfrmProgress* operator->() { return FWindow.get(); }

 private:
  std::unique_ptr<TfrmProgress> FWindow;
};

}  // namespace

// The prefix becomes part of file names and of a LIKE pattern, so characters such as '/' or '%'
// must not pass. It arrives as UTF-8, where a character outside ASCII takes at least two bytes and
// so fails the size test.
bool IsValidTestVersion(const std::string& Prefix) {
  return Prefix.empty() || (Prefix.size() == 1 && std::isalnum(static_cast<unsigned char>(Prefix[0])));
}

bool IsExpectedProgramName(const std::string& Name, const std::string& T, const std::string& Kind) {
  // With T "A" and Kind "tvn v" the head is "Atvn v", 6 characters. "Atvn v1.2.exe" has 13, so the
  // version is the 13 - 6 - 4 = 3 characters from position 6: "1.2".
  const std::string head = T + Kind;
  static const std::string kTail = ".exe";
  // The "<=" demands at least one version character. It also keeps head and tail from overlapping,
  // so the length passed to substr below can't wrap round.
  if (Name.size() > 100 || Name.size() <= head.size() + kTail.size()) return false;
  if (Name.compare(0, head.size(), head) != 0 || Name.compare(Name.size() - kTail.size(), kTail.size(), kTail) != 0)
    return false;
  const std::string version = Name.substr(head.size(), Name.size() - head.size() - kTail.size());
  // The character test below lets single dots through, so a double one has to be refused
  // separately; path separators fail that test anyway.
  if (version.find("..") != std::string::npos) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

std::string GeneratePassword() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device random;  // the system's entropy source
  // Both bounds are inclusive. sizeof counts the closing NUL and gives 58, so the last valid index
  // is 58 - 2 = 56; a bound of 57 could put a NUL into the password.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(random)];
  return password;
}

std::string StoredPassword(const std::string& PasswordFile, const std::string& Key) {
  // A missing entry and an empty one both read as "", and both lead to a new password. If the file
  // is lost, a later run makes up another password, which a server set up earlier does not know.
  std::string password = platform::ReadProfileString(PasswordFile, "Local Server", Key, "");
  if (!password.empty()) return password;
  password = GeneratePassword();
  // Stored before it is used, so that a later run over the same folder can still log in.
  platform::WriteProfileString(PasswordFile, "Local Server", Key, password, platform::TIniFileAccess::OwnerOnly);
  return password;
}

// Rethrows the exception being handled to learn its type and message, so one handler serves all
// button handlers. Outside a catch block the bare throw would end the program.
void ApplicationHandleException() {
  std::string message;
  try {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  TfrmInstallMain* form = frmInstallMain;
  // The log, the masking and the dialog's application all belong to the main window, so without
  // one nothing is reported.
  if (form == nullptr) return;
  message = form->Masked(message);
  form->LogMessage(message);
  form->GetApplication().MessageDlg(message, mtError, mbOK);
}

// Replaces each occurrence of a listed secret with eight asterisks, whatever its length, so the
// mask does not give the length away. RunSequence adds the two local passwords to the list before
// any SQL uses them.
std::string TfrmInstallMain::Masked(std::string Text) const {
  for (const std::string& secret : FSecrets) {
    if (secret.size() < 6) continue;  // a short demo password would mask ordinary words
    // The search resumes behind the 8 characters just written, so a secret that itself consists of
    // asterisks can't match its own mask for ever. The size test above also keeps out an empty
    // secret, which find would match at every position.
    for (size_t at = Text.find(secret); at != std::string::npos; at = Text.find(secret, at + 8))
      Text.replace(at, secret.size(), "********");
  }
  return Text;
}

std::string TfrmInstallMain::ErrorMessage(const std::exception& E) const { return Masked(E.what()); }

void TfrmInstallMain::ZDBAdminSessionBeforeConnect() {
  ZDBAdminSession.SetRemoteAddress(U(FSettings.CloudAddress));
  ZDBAdminSession.SetLoginUser(U(FSettings.CloudUser));
  ZDBAdminSession.SetLoginPassword(U(FSettings.CloudPassword));
  ZDBAdminSession.SetLocalTempTablesPath(U(sTempFolder));
}

// The login values are set at connect time, not once at start-up. LocalLogin relies on this: it
// changes sPassword after a refused login, and its next Open picks up the new value here.
void TfrmInstallMain::TVNLocalSessionBeforeConnect() {
  TVNLocalSession.SetRemoteAddress(u"127.0.0.1");
  TVNLocalSession.SetLoginUser(u"Administrator");
  TVNLocalSession.SetLoginPassword(U(sPassword));
  TVNLocalSession.SetLocalTempTablesPath(U(sTempFolder));
}

// Fetches the test version during the cloud login, so sTestVersion is filled by the time
// RunSequence checks it after Open. The database is closed on both paths, and a failed read is
// passed on unchanged.
void TfrmInstallMain::ZDBAdminSessionAfterConnect() {
  ZDBAdmin.Open();
  std::u16string comment;
  try {
    comment = FirstFieldOf(qry);
  } catch (...) {
    ZDBAdmin.Close();
    throw;
  }
  ZDBAdmin.Close();
  // No row, a NULL comment and a comment without the marker line all end in an empty prefix, which
  // IsValidTestVersion accepts as "no test version".
  sTestVersion = platform::ToUtf8(ReadTestVersion(comment));
}

// Reads the whole file into memory and checks it there, so a program with a wrong digest is not
// written to the base folder. sBasePath must be set first, which step 5 does, and the cloud
// session must be open.
void TfrmInstallMain::DownloadFile(const std::string& FileName, const std::string& StoreName) {
  if (!IsPlainFileName(FileName)) throw EInstallStop("Invalid file name \"" + FileName + "\" to download");
  TProgressScope progress(GetApplication(), "Downloading", FileName);
  // Handles waiting window messages, which may include another press of Install; FInstalling turns
  // that press away.
  GetApplication().ProcessMessages();
  progress->Show();

  zdb::TMemoryStream stream;
  ZDBAdminSession.SaveStoreFileToStream(U(StoreName), U(FileName), stream);
  stream.SetPosition(0);
  const std::vector<uint8_t>& bytes = stream.GetBytes();
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string target = sBasePath + FileName;

  // Data files get no execute permission. With a umask of 022 this gives 0644, and the program
  // case below gives 0755.
  mode_t mode = 0666 & ~platform::CurrentUmask();
  // Ignores case, so "X.EXE" has to pass the digest check too.
  if (EndsWithNoCase(FileName, ".exe")) {
    // A program runs with the user's rights: it must be the one the settings file names.
    const auto known = FSettings.Digests.find(FileName);
    std::string problem;
    if (known == FSettings.Digests.end())
      problem = "The installer settings hold no digest for \"" + FileName + "\"; it is not installed.";
    else if (Sha256Hex(content) != known->second)
      problem = "The downloaded program \"" + FileName +
                "\" does not match its digest in the installer settings; it was deleted.";
    if (!problem.empty()) {
      std::error_code ec;
      fs::remove(target, ec);  // an older copy of that name must not be started either
      throw EInstallStop(problem);
    }
    mode = 0777 & ~platform::CurrentUmask();
  }
  // A write failure is a plain runtime_error, a digest failure an EInstallStop. Step 6 depends on
  // the difference: it carries on after the first and ends the sequence on the second.
  if (!platform::ReplaceFileContent(target, content, mode))
    throw std::runtime_error("Cannot create file \"" + target + "\". " + std::strerror(errno));
  LogMessage("Downloaded: " + FileName);
}

// Failures are logged and returned instead of thrown, so that SecuritySetUp can go on with the
// remaining users.
bool TfrmInstallMain::CreateUser(const std::string& UserName, const std::string& Password) {
  std::string problem;
  try {
    TVNLocalSession.Execute(u"CREATE USER " + Identifier(UserName) + u" PASSWORD " + Literal(Password));
    return true;
  } catch (const zdb::EZDBError& e) {
    // Code 400 is taken to mean that the user exists, which is the normal case when the install is
    // repeated on the same server. Password is not applied then; the user keeps the one it has.
    if (e.GetErrorCode() == 400) {
      LogMessage("User \"" + UserName + "\" already exists");
      return true;
    }
    // The failed statement contains the password in clear text, so an engine message that quotes
    // it must be masked before it reaches the log.
    problem = ErrorMessage(e);
  } catch (const std::exception& e) {
    problem = ErrorMessage(e);
  }
  LogMessage("Unable to create user \"" + UserName + "\"" + kCrLf + "(" + problem + ")");
  return false;
}

void TfrmInstallMain::btnInstallClick() {
  // This return comes before the guard below is created, so the second press does not reset the
  // flag of the run in progress.
  if (FInstalling) return;  // pressed again while a window message was being processed
  FInstalling = true;
  // Resets the flag and the cursor on every way out of RunSequence, early returns and exceptions
  // included. Without it a failed run would leave the Install button dead.
  struct TDone {
    TfrmInstallMain& form;
    ~TDone() {
      form.FInstalling = false;
      form.GetApplication().SetCursor(crDefault);
    }
  } done{*this};
  RunSequence();
}

// Runs the steps in an order they depend on: the cloud login yields the prefix for program names,
// the base folder must be set before downloads, and the local login must precede all local SQL. It
// ends early by returning after a dialog or by an exception. On a repeated run files are
// overwritten and databases made anew, while existing stores and users stay.
void TfrmInstallMain::RunSequence() {
  TApplication& app = GetApplication();

  // Step 1: the root folder must exist.
  std::string folder = edtFolder.GetText();
  std::error_code ec;
  // The error_code form reports a path that can't be examined as "not a directory" instead of
  // throwing. Only the folder as entered must exist; what lies below it is created.
  if (!fs::is_directory(folder, ec)) {
    app.MessageDlg("The folder \"" + folder + "\" does not exist.", mtConfirmation, mbOK | mbCancel, 0);
    return;
  }

  // Step 2.
  app.SetCursor(crHourGlass);

  // Step 3: the cloud login (its AfterConnect handler reads T).
  try {
    ZDBAdminSession.Open();
    LogMessage("Logged into server");
  } catch (const zdb::EZDBError&) {
    app.SetCursor(crDefault);
    app.MessageDlg(std::string("Unable to log onto server.") + kCrLf + kCrLf +
                       "If problem persists, please contact Corvel Systems Ltd.",
                   mtError, mbOK);
    // Unlike the later failures, a failed cloud login also ends the application.
    app.Terminate();
    return;
  }
  if (!IsValidTestVersion(sTestVersion))
    throw EInstallStop("The cloud server names the test version \"" + sTestVersion +
                       "\"; a test version is one letter or digit.");
  // The checked value is kept in a copy. A reconnect of the cloud session would run its
  // AfterConnect handler again and could change sTestVersion in the middle of the sequence.
  const std::string T = sTestVersion;

  // Step 4: the company folder.
  {
    // For a path ending in '/', filename() is empty, so the trailing slashes go first; a lone "/"
    // is kept. Without this, a company folder entered with a slash at the end would get a second
    // one inside it.
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string last = fs::path(trimmed).filename().string();
    // Compared in capitals, so a company folder already there in another spelling of case is
    // accepted as it is.
    std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::toupper(c); });
    if (last != "CORVEL") {
      folder += folder.empty() || folder.back() != '/' ? "/CORVEL" : "CORVEL";
      // Written back because step 5 reads the folder from the entry. A second press of Install
      // then finds the company folder already at the end and adds nothing.
      edtFolder.SetText(folder);
    }
    if (!fs::is_directory(folder, ec)) {
      fs::create_directories(folder, ec);
      // The folder's existence decides, not the result of create_directories, which is also false
      // when there was nothing to create.
      if (!fs::is_directory(folder, ec)) {
        const std::string text = "Can't create this folder " + folder;
        LogMessage(text);
        app.SetCursor(crDefault);
        app.MessageDlg(text, mtWarning, mbOK);
        return;
      }
    }
    LogMessage("Root folder created");
  }

  // Step 5: the application folders.
  sBasePath = edtFolder.GetText();
  // From here on the base path ends in '/', and DownloadFile and all the B + name expressions rely
  // on that.
  if (sBasePath.empty() || sBasePath.back() != '/') sBasePath += '/';
  sBasePath += "Tolvmgr/";
  const std::string& B = sBasePath;
  // Emptied first, since a second press in the same window would otherwise list each folder twice.
  slFolders.clear();
  for (const char* name : {"KIWI", "KIWI/Data", "Utilities", "Temp", "BackupStore", "ExportFilesStore",
                           "LocalProgramsStore", "Dictionaries", "Bank"})
    slFolders.push_back(B + name);
  {
    std::string text = "Creating Application Folders" + std::string(kCrLf);
    for (const std::string& f : slFolders) text += f + kCrLf;
    LogMessage(text);
  }
  for (const std::string& f : slFolders) {
    fs::create_directories(f, ec);
    LogMessage("Created " + f);
  }

  // The passwords this install gives the local server, unless the settings name them.
  const std::string passwordFile = B + kPasswordFileName;
  // Must come after the folders are made, because the password file lies in the base folder, and
  // before LocalLogin, which may need this password. A password named in the settings is used as
  // it is and not written to the file.
  FAdminPassword2 = FSettings.LocalAdminPassword.empty() ? StoredPassword(passwordFile, "Administrator")
                                                         : FSettings.LocalAdminPassword;
  FTVNAdminPassword = FSettings.TVNAdminPassword.empty() ? StoredPassword(passwordFile, "TVNAdmin")
                                                         : FSettings.TVNAdminPassword;
  FSecrets.push_back(FAdminPassword2);
  FSecrets.push_back(FTVNAdminPassword);

  // Step 6: the server.
  bool serverNotDownloaded = false;
  // EInstallStop derives from std::exception, so its handler must stand first; otherwise a digest
  // mismatch would be taken for a server that is already running.
  try {
    DownloadFile("TVNZDBsrvr.exe", kCloudPrograms);
    DownloadFile("TVNZDBsrvr.ini", kCloudPrograms);
  } catch (const EInstallStop&) {
    throw;
  } catch (const std::exception& e) {
    LogMessage("Can't download server, presumably already present and running" + std::string(kCrLf) +
               ErrorMessage(e));
    // Skips the server start in step 9 and makes LocalLogin give up at the first connection
    // failure, as there is no new server to wait for.
    serverNotDownloaded = true;
  }

  // Step 7: the programs.
  ZDBAdminSession.Execute(u"SET FILES STORE TO " + Identifier(kCloudPrograms));
  // Puts the name pattern into the third line of the query and takes the first row; the other SQL
  // lines stay as they are and settle which match comes first. T "A" and Kind "tvn v" give LIKE
  // 'Atvn v%.exe'.
  auto latestProgram = [&](const std::string& Kind) {
    qryPrograms.GetSQL().Put(2, u"WHERE Name LIKE " + Literal(T + Kind + "%.exe"));
    const std::string name = platform::ToUtf8(FirstFieldOf(qryPrograms));
    if (name.empty())
      throw EInstallStop("No program found: the cloud store " + std::string(kCloudPrograms) + " holds no \"" + T +
                         Kind + "*.exe\".");
    // The '%' in the pattern matches any text, so the name is checked in full before it becomes
    // part of a path.
    if (!IsExpectedProgramName(name, T, Kind))
      throw EInstallStop("The cloud store offers the program \"" + name + "\", which is not a name of the form \"" +
                         T + Kind + "<version>.exe\".");
    return name;
  };
  const std::string starter = latestProgram("tvnstart v");
  DownloadFile(starter, kCloudPrograms);
  // A fixed name without the version, such as "Atvn.exe" for T "A", so the shortcuts stay valid
  // when a later install brings a newer starter.
  const std::string product = B + T + "tvn.exe";
  {
    std::error_code copyError;
    fs::copy_file(B + starter, product, fs::copy_options::overwrite_existing, copyError);
  }
  LogMessage("Copied " + B + starter + " to " + product);
  DownloadFile(latestProgram("tvn v"), kCloudPrograms);
  DownloadFile("TVNUninstall.exe", kCloudPrograms);
  // DownloadFile writes to the base folder only, so a file that belongs in a subfolder is
  // downloaded there first and then moved.
  MoveFile(B + "TVNUninstall.exe", B + "Utilities/TVNUninstall.exe");
  platform::WriteProfileString(B + "Utilities/TVNUninstall.ini", "Install", "Folder", B);
  LogMessage("Moved " + B + "TVNUninstall.exe" + " to " + B + "Utilities/TVNUninstall.exe");

  // Step 8: the server's ini. It listens on the loopback address only, at the port the local
  // session uses.
  const std::string serverIni = B + "TVNZDBsrvr.ini";
  // These entries must follow step 6, whose download replaces the whole ini, and precede step 9,
  // so that the new server finds them when it starts.
  platform::WriteProfileString(serverIni, "Server", "Configuration Folder", B);
  platform::WriteProfileString(serverIni, "Server", "Temporary Tables Folder", B + "Temp");
  platform::WriteProfileString(serverIni, "Server", "Address", "127.0.0.1");
  platform::WriteProfileString(serverIni, "Server", "Port", std::to_string(FSettings.LocalPort));
  LogMessage("Server configured");

  // Step 9: the server start.
  if (!serverNotDownloaded) {
    // The process id is kept for LocalLogin, which uses it to tell a server that is still starting
    // from one that has ended.
    FServerProcess = platform::SpawnProgram({B + "TVNZDBsrvr.exe"});
    if (FServerProcess < 0) throw EInstallStop("Cannot start the server program " + B + "TVNZDBsrvr.exe");
    LogMessage("Server started");
  }

  // Step 10: the local login.
  if (!LocalLogin(!serverNotDownloaded)) return;

  // Step 11: the databases.
  if (TVNLocalSession.Execute(u"SELECT name FROM Configuration.Databases WHERE name = 'DBKIWI'") > 0)
    TVNLocalSession.Execute(u"DROP DATABASE \"DBKIWI\"");
  // An existing database of this name was dropped just above, so a repeated install discards its
  // data and the restore in CreateStores starts from an empty one.
  TVNLocalSession.Execute(
      Lines({u"CREATE DATABASE \"DBKIWI\"", u"PATH " + Literal(B + "KIWI/Data"), u"UNENCRYPTED CATALOG"}));
  LogMessage("Database created");
  if (TVNLocalSession.Execute(u"SELECT name FROM Configuration.Databases WHERE name = 'MEMORYDB'") > 0)
    TVNLocalSession.Execute(u"DROP DATABASE \"MEMORYDB\"");
  TVNLocalSession.Execute(u"CREATE DATABASE \"MEMORYDB\" IN MEMORY UNENCRYPTED CATALOG");
  LogMessage("Memory Database created");

  // Steps 12 and 13.
  CreateStores();

  // Step 14: dictionary and sample files.
  const std::pair<const char*, std::string> files[] = {
      {"British.adm", B + "Dictionaries/british.adm"},
      {"Week 1 Tenant Receipts.CSV", B + "Bank/Week 1 Tenant Receipts.CSV"},
      {"Week 2 Tenant Receipts.CSV", B + "Bank/Week 2 Tenant Receipts.CSV"},
      {"Week 3 Tenant Receipts.CSV", B + "Bank/Week 3 Tenant Receipts.CSV"},
      {"Week 4 Tenant Receipts.CSV", B + "Bank/Week 4 Tenant Receipts.CSV"},
  };
  for (const auto& [name, target] : files) {
    DownloadFile(name, kInstallStore);
    MoveFile(B + name, target);
    LogMessage("Copied " + B + name + " to " + target);
  }
  DownloadFile("Spell.cfg", kInstallStore);

  // Step 15.
  SecuritySetUp();

  // Step 16.
  app.SetCursor(crDefault);

  // Step 17: the shortcuts name the program that step 7 made.
  LogMessage("Setting up shortcuts etc.");
  const std::string server = B + "TVNZDBsrvr.exe";
  CreateShortcut(server, "", "Tolvane - ZDB Server", "Desktop", "", false);
  CreateShortcut(product, "", "Tolvane", "Desktop", "", false);
  CreateShortcut(server, "", "Tolvane - ZDB Server", "Startup", "", false);
  CreateShortcut(product, "", "Tolvane", "Start Menu", "Corvel Systems Ltd", false);
  CreateShortcut(B + "Utilities/TVNUninstall.exe", "", "Tolvane - Uninstall", "Start Menu", "Corvel Systems Ltd",
                 false);
  CreateShortcut(server, "", "Tolvane - ZDB Server", "Start Menu", "Corvel Systems Ltd", false);

  // Step 18.
  LogMessage("Creating INI file");
  // Names the demo user that SecuritySetUp creates in step 15.
  platform::WriteProfileString(B + "tvn.ini", "LOGIN", "UserName", "KIWI");

  // Step 19: the demo database's configuration rows.
  LogMessage("Tidying up Configuration Table");
  // The database was created empty, so this table comes from the restored backup and the step must
  // follow it. The backup's own rows are cleared before the three new ones go in.
  TVNLocalSession.Execute(u"DELETE FROM \"DBKIWI\".\"Config\"");
  TVNLocalSession.Execute(
      u"INSERT INTO \"DBKIWI\".\"Config\" VALUES ('Remember Grid Column Changes','','',X'59')");
  TVNLocalSession.Execute(u"INSERT INTO \"DBKIWI\".\"Config\" VALUES ('Remember Screen Size','','',X'59')");
  // The table is closed before it is pointed at another table, database and session. The session
  // is given by name, which ties the table to the local login.
  tbl.Close();
  tbl.SetTableName(u"Config");
  tbl.SetDatabaseName(u"DBKIWI");
  tbl.SetSessionName(TVNLocalSession.GetSessionName());
  tbl.Open();
  tbl.Insert();
  tbl.FieldByName(u"ConfigKey").SetAsString(u"Backup Folder");
  tbl.FieldByName(u"ComputerName").SetAsString(u"");
  tbl.FieldByName(u"UserName").SetAsString(u"");
  {
    // The value column holds bytes: the folder's text as they are written to a binary field.
    const std::string backupFolder = B + "BackupStore";
    // Stores the bytes of the UTF-8 path without a closing NUL.
    tbl.FieldByName(u"ConfigValue").SetAsBytes(zdb::TZDBBytes(backupFolder.begin(), backupFolder.end()));
  }
  tbl.Post();
  tbl.Close();

  // Step 20: completion.
  {
    auto complete = std::make_unique<TfrmComplete>(app);
    frmComplete = complete.get();
    // Declared after the window, so it is destroyed first and the global is cleared before the
    // window is freed, also when ShowModal throws.
    struct TClear {
      ~TClear() { frmComplete = nullptr; }
    } clear;
    if (complete->ShowModal() == mrOk) {
      if (platform::SpawnProgram({product}) < 0)
        LogMessage("Unable to start " + product);
      else
        LogMessage("TVN started");
    }
  }
  // Reached only when the sequence ran to its end; the earlier returns and exceptions leave the
  // window open.
  Close();
}

// Returns true once connected. A refused password is answered with one change of password, a
// server not yet listening with a wait; any other failure is logged, shown and returned as false.
bool TfrmInstallMain::LocalLogin(bool ServerStarted) {
  // The server just started may not listen yet: the login is retried, with growing pauses, until it
  // answers, the server program has ended or the configured time has passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FSettings.LocalConnectTimeout);
  // Doubles up to a limit: 10, 20, 40, 80, 160, then 200 ms each time. The deadline is tested
  // before the pause, so one more attempt can follow shortly after it has passed.
  auto pause = std::chrono::milliseconds(10);
  while (!TVNLocalSession.GetConnected()) {
    try {
      TVNLocalSession.Open();
      LogMessage("Connected to Local Server");
    } catch (const zdb::EZDBError& e) {
      // Code 501 is treated as a refused login. The password changes at most once: afterwards
      // sPassword equals FAdminPassword2, the test below fails, and a second refusal is reported
      // instead of looping.
      if (e.GetErrorCode() == 501) {
        if (sPassword == FSettings.LocalInitialAdminPassword && sPassword != FAdminPassword2) {
          sPassword = FAdminPassword2;  // an earlier run gave the Administrator this one
          continue;
        }
      } else if (ServerStarted && std::chrono::steady_clock::now() < deadline && FServerProcess > 0) {
        int status = 0;
        // With WNOHANG the result is 0 while the server still runs, and only then is it worth
        // waiting. Otherwise control drops to the error report below.
        if (waitpid(FServerProcess, &status, WNOHANG) == 0) {
          GetApplication().ProcessMessages();
          std::this_thread::sleep_for(pause);
          pause = std::min(pause * 2, std::chrono::milliseconds(200));
          continue;
        }
        FServerProcess = -1;  // it ended (reaped): another server may hold the port
      }
      const std::string text = "Unable to log into local server" + std::string(kCrLf) + "(" + ErrorMessage(e) + ")";
      LogMessage(text);
      GetApplication().SetCursor(crDefault);
      GetApplication().MessageDlg(text, mtError, mbOK);
      return false;
    }
  }
  return true;
}

// Makes the stores on the local server, then fetches and restores the demo backup through them. It
// needs the local login and the empty database of step 11.
void TfrmInstallMain::CreateStores() {
  const std::string& B = sBasePath;
  TProgressScope progress(GetApplication(), "Creating", "");

  // Builds a store on the local server that stands for the cloud store of the same name, so that
  // the server can read cloud files itself with the cloud login given here.
  auto remote = [&](const std::string& S) {
    return Lines({u"CREATE STORE " + Identifier(S), u"AS REMOTE ADDRESS " + Literal(FSettings.CloudAddress),
                  u"PORT " + U(std::to_string(FSettings.CloudPort)), u"USER " + Identifier(FSettings.CloudUser),
                  u"PASSWORD " + Literal(FSettings.CloudPassword), u"STORE " + Identifier(S),
                  u"SIGNATURE " + Literal(FSettings.CloudSignature),
                  u"ENCRYPTED WITH PASSWORD " + Literal(FSettings.CloudEncryptionPassword), u"COMPRESSION 0",
                  u"TIMEOUT 180", u"PING 60"});
  };
  auto local = [&](const std::string& S, const std::string& Folder) {
    return Lines({u"CREATE STORE " + Identifier(S) + u" AS ", u"LOCAL PATH " + Literal(B + Folder)});
  };
  // An empty Folder marks a remote store, for which no local folder is made.
  struct TStore {
    std::string Name, Detail, Folder, Log;
    std::u16string SQL;
  };
  const TStore stores[] = {
      {"STORE-DBKIWI-Data", "Creating Data Store", "Data", "Created Data Store", local("STORE-DBKIWI-Data", "Data")},
      {"STORE-DBKIWI-Backups", "Creating Backup Store", "BackupStore", "Created Backup Store",
       local("STORE-DBKIWI-Backups", "BackupStore")},
      {"STORE-DBKIWI-ImportTenantReceipts", "Creating Import Tenant Receipts Store", "Bank",
       "Created Import Tenant Receipts Store", local("STORE-DBKIWI-ImportTenantReceipts", "Bank")},
      {kCloudPrograms, "Cloud Programs Store", "", "Created Cloud Programs Store", remote(kCloudPrograms)},
      {kInstallStore, "Remote Install Store", "", "Created Remote Install Store", remote(kInstallStore)},
      {"STORE-Local-Programs", "Remote Local Programs Store", "LocalProgramsStore", "Created Local Programs Store",
       Lines({u"CREATE STORE \"STORE-Local-Programs\"", u"AS LOCAL PATH " + Literal(B + "LocalProgramsStore")})},
  };
  for (const TStore& store : stores) {
    // A store that exists is left alone, so a repeated install keeps its earlier definition,
    // including its path or cloud login.
    if (TVNLocalSession.Execute(u"SELECT name FROM Configuration.Stores WHERE name = " + Literal(store.Name)) > 0)
      continue;
    // A local store's folder exists before the store that points at it.
    if (!store.Folder.empty()) {
      std::error_code ec;
      fs::create_directories(B + store.Folder, ec);
    }
    progress->lblTask.SetCaption("Creating");
    progress->lblDetail.SetCaption(store.Detail);
    progress->Show();
    TVNLocalSession.Execute(store.SQL);
    LogMessage(store.Log);
  }

  // Step 13: the demo data.
  progress->lblTask.SetCaption("Downloading");
  progress->lblDetail.SetCaption("Demo Data");
  // The local server does this copy between two of its stores, so the file does not pass through
  // DownloadFile. Both stores must exist by now.
  TVNLocalSession.Execute(Lines({u"COPY FILE \"DBKIWI.ZDBBkp\" IN STORE \"STORE-Install\" ",
                                 u"TO \"DBKIWI.ZDBBkp\" IN STORE \"STORE-DBKIWI-Backups\""}));
  LogMessage("Downloaded Demo Data");
  progress->lblTask.SetCaption("Loading");
  progress->lblDetail.SetCaption("Clean Demo Data into DB");
  // Reads the backup just copied, named here without its extension. INCLUDE CATALOG brings the
  // table definitions along, which the new database lacks.
  TVNLocalSession.Execute(Lines({u"RESTORE DATABASE DBKIWI", u"FROM \"DBKIWI\" ",
                                 u"IN STORE \"STORE-DBKIWI-Backups\"", u"INCLUDE CATALOG"}));
  LogMessage("Loaded clean demo data into DB");
}

// Creates the users, then sets the Administrator's password and grants the role. A failure in one
// of them is logged and the rest still run, so the sequence goes on to the shortcuts even when the
// set-up is incomplete.
void TfrmInstallMain::SecuritySetUp() {
  // Creating users is quick and cannot be cancelled half-way: the window has no Cancel button.
  TProgressScope progress(GetApplication(), "Security Set Up", "");
  progress->Show();
  bool complete = CreateUser("TVNAdmin", FTVNAdminPassword);
  // The call stands left of "&&" so that it runs even after an earlier failure; the other way
  // round, the first failure would skip all later users.
  complete = CreateUser("KIWI", FSettings.KiwiPassword) && complete;
  complete = CreateUser("Alan Brisk", FSettings.AlanBriskPassword) && complete;
  complete = CreateUser("Nora Quill", FSettings.NoraQuillPassword) && complete;
  auto run = [&](const std::u16string& SQL, const std::string& Failure) {
    try {
      TVNLocalSession.Execute(SQL);
    } catch (const std::exception& e) {
      LogMessage(Failure + kCrLf + "(" + ErrorMessage(e) + ")");
      complete = false;
    }
  };
  // A later run that starts with the initial password is refused by this server; LocalLogin then
  // switches to this one, which is why it had to be stored beforehand.
  run(u"ALTER USER \"Administrator\" PASSWORD " + Literal(FAdminPassword2),
      "Unable to alter user \"Administrator\"'s password");
  // Needs the user created at the top of this method; if that failed, this fails too and is logged
  // as well.
  run(u"GRANT \"Administrators\" TO \"TVNAdmin\"", "Unable to grant \"Administrators\" TO \"TVNAdmin\"");
  LogMessage(complete ? "Security settings done." : "Security settings incomplete: see the messages above.");
}

}  // namespace installer
