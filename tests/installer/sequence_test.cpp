// The install sequence against a real cloud server (in this process, on 127.0.0.2) and the real
// server program, which the installer downloads from the cloud and starts on a free loopback port.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "cloud_fixture.h"
#include "engine/components/zdbcomponent_errors.h"
#include "installer/installmain.h"
#include "installer/progress.h"
#include "installer_fixture.h"
#include "platform/inifile.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::forms;
using installer::TfrmInstallMain;
using installer::TInstallerSettings;
using installer_test::InstallerTest;
using installer_test::TCloud;
using installer_test::U;

// Log lines begin with this stamp, so the clock handed to the form has to stand at this very
// instant. Lines() cuts it off where it is found, while the masking test expects it literally in
// front of the last line.
constexpr const char* kStamp = "2016-12-20 14:03:07.125: ";

// One cloud serves the whole suite, while settings, form and server processes belong to a single
// test. What a test changes on the cloud outlives it: SetUp resets the tenant comment, but files
// added to or renamed in the cloud's folders must be put back by the test itself.
class SequenceTest : public InstallerTest {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the made-up name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/installer_cloud.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    cloudDir_ = pattern;
    cloud_ = new TCloud(cloudDir_);
  }
  static void TearDownTestSuite() {
    // The cloud goes before its folder, so that it is not still working on files that are being
    // removed.
    delete cloud_;
    cloud_ = nullptr;
    fs::remove_all(cloudDir_);
  }
  void SetUp() override {
    InstallerTest::SetUp();
    // This is the test's own copy: a test may spoil a digest or a password in it without touching
    // the next test. Changes have to be made before Run, which hands the settings to the form.
    settings_ = cloud_->Settings();
    // The comment is kept by the shared cloud, and some tests leave a test version in it. Without
    // this line the next test would look for programs with that prefix.
    cloud_->SetTenantComment("Build=7");
  }
  void TearDown() override {
    form_.reset();
    // A server outlives the form that started it, which the second run of the first test relies
    // on, so the processes gathered by Run are stopped here and not by destroying the form.
    for (pid_t server : servers_) installer_test::StopProcess(server);
    InstallerTest::TearDown();
  }

  // A main window on Root; Answers press buttons of the modal forms that the run shows, in order.
  TfrmInstallMain& Run(const std::string& Root, std::initializer_list<std::string> Answers) {
    // Only one form exists at a time. A reference returned by an earlier Run dangles after this,
    // and Log() and Lines() then read the new form. A test may already have called Destroy itself,
    // so a second call must do no harm.
    if (form_) {
      form_->Destroy();
      form_.reset();
    }
    form_ = std::make_unique<TfrmInstallMain>(app_, settings_, clock_);
    form_->edtFolder.SetText(Root);
    // The answers are queued before the click because the whole run, modal forms included, happens
    // inside OnClick. Nothing could press a button once it has begun.
    for (const std::string& answer : Answers) backend_->AnswerNextModal(answer);
    try {
      form_->btnInstall.OnClick();
    } catch (const std::exception& e) {
      // The install has to deal with its own failures: an exception that gets out of the click
      // counts as a test failure. The checks below still run, and the log so far is printed with
      // it.
      ADD_FAILURE() << e.what() << "\n" << Log();
    }
    // Only a positive number is a process to stop; a form that started no server reports -1.
    if (form_->GetServerProcess() > 0) servers_.push_back(form_->GetServerProcess());
    // An answer left over means that a dialog the test expected was never shown. Together with the
    // next two checks this holds for every run, also one that stops half way: no progress window
    // and no busy cursor may stay behind.
    EXPECT_EQ(backend_->PendingModalHandlers(), 0u) << Log();
    EXPECT_EQ(installer::frmProgress, nullptr);
    EXPECT_EQ(backend_->GetCursor(), crDefault);
    return *form_;
  }
  std::string Log() const {
    std::string text;
    for (const std::string& line : form_->memLog.GetLines()) text += line + "\n";
    return text;
  }
  // The log lines without their time stamps (the first, empty line left out).
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const auto& all = form_->memLog.GetLines();
    // Counting starts at 1 because the memo opens with an empty line. rfind with position 0 tests
    // for a prefix only, so a stamp further inside a line stays, and a line without a stamp is
    // taken whole.
    for (size_t i = 1; i < all.size(); ++i)
      lines.push_back(all[i].rfind(kStamp, 0) == 0 ? all[i].substr(std::string(kStamp).size()) : all[i]);
    return lines;
  }
  std::string LastMessage() const {
    const auto& shown = backend_->GetShownModals();
    return shown.empty() ? std::string() : shown.back().Text;
  }

  // A session of the installed local server.
  std::unique_ptr<zdb::TZDBSession> Local(const std::string& User, const std::string& Password) {
    // The session comes back closed, so that the caller can test whether Open succeeds. Each one
    // gets a name of its own from the counter (Check1, Check2 and so on), since a test may hold
    // several at once.
    auto session = std::make_unique<zdb::TZDBSession>(nullptr);
    session->SetSessionName(u"Check" + U(std::to_string(++checks_)));
    session->SetSessionType(zdb::stRemote);
    session->SetRemoteAddress(u"127.0.0.1");
    session->SetRemotePort(settings_.LocalPort);
    session->SetRemotePing(false);
    session->SetLoginUser(U(User));
    session->SetLoginPassword(U(Password));
    return session;
  }
  // Base has to end with a slash, as the file name is simply appended. A missing key gives an
  // empty string, which the length checks of the first test would catch.
  static std::string Password(const std::string& Base, const std::string& Key) {
    return platform::ReadProfileString(Base + installer::kPasswordFileName, "Local Server", Key, "");
  }

  static inline std::string cloudDir_;
  static inline TCloud* cloud_ = nullptr;
  TInstallerSettings settings_;
  std::unique_ptr<TfrmInstallMain> form_;
  std::vector<pid_t> servers_;
  int checks_ = 0;
};

// The whole sequence into a folder whose name holds an apostrophe, then a second run over it.
TEST_F(SequenceTest, InstallsEverythingAndASecondRunSucceeds) {
  // An apostrophe also ends a string literal in SQL, so a path that reached a statement unescaped
  // would break the run here.
  const std::string root = dir_ + "/home/O'Brien";
  fs::create_directories(root);
  TfrmInstallMain& f = Run(root, {"btnRunLater"});
  const std::string B = root + "/CORVEL/Tolvmgr/";
  EXPECT_EQ(f.GetBasePath(), B);
  EXPECT_EQ(f.edtFolder.GetText(), root + "/CORVEL");
  EXPECT_EQ(f.GetTestVersion(), "");

  // The log is compared as a whole further down, so a line added, dropped or moved in the
  // installer has to be followed here. The folders appear twice: first the full list of paths,
  // then one "Created" line for each.
  std::vector<std::string> expected = {"Logged into server", "Root folder created", "Creating Application Folders"};
  const char* folders[] = {"KIWI", "KIWI/Data", "Utilities", "Temp", "BackupStore", "ExportFilesStore",
                           "LocalProgramsStore", "Dictionaries", "Bank"};
  for (const char* folder : folders) expected.push_back(B + folder);
  for (const char* folder : folders) expected.push_back("Created " + B + folder);
  for (const std::string& line : std::vector<std::string>{
           "Downloaded: TVNZDBsrvr.exe", "Downloaded: TVNZDBsrvr.ini", "Downloaded: tvnstart v2.exe",
           "Copied " + B + "tvnstart v2.exe to " + B + "tvn.exe", "Downloaded: tvn v2.exe",
           "Downloaded: TVNUninstall.exe", "Moved " + B + "TVNUninstall.exe to " + B + "Utilities/TVNUninstall.exe",
           "Server configured", "Server started", "Connected to Local Server", "Database created",
           "Memory Database created", "Created Data Store", "Created Backup Store",
           "Created Import Tenant Receipts Store", "Created Cloud Programs Store", "Created Remote Install Store",
           "Created Local Programs Store", "Downloaded Demo Data", "Loaded clean demo data into DB",
           "Downloaded: British.adm", "Copied " + B + "British.adm to " + B + "Dictionaries/british.adm"})
    expected.push_back(line);
  // Each receipts file is fetched into the base folder and then copied. Week 1 gives "Downloaded:
  // Week 1 Tenant Receipts.CSV" and then the line of its copy into Bank, before week 2 begins.
  for (int week = 1; week <= 4; ++week) {
    const std::string name = "Week " + std::to_string(week) + " Tenant Receipts.CSV";
    expected.push_back("Downloaded: " + name);
    expected.push_back("Copied " + B + name + " to " + B + "Bank/" + name);
  }
  for (const char* line : {"Downloaded: Spell.cfg", "Security settings done.", "Setting up shortcuts etc.",
                           "Creating INI file", "Tidying up Configuration Table"})
    expected.push_back(line);
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(backend_->GetShownModals().back().Name, "frmComplete");

  // Files of steps 5 to 8, 14 and 18; programs are executable, data files are not.
  for (const char* file :
       {"TVNZDBsrvr.exe", "TVNZDBsrvr.ini", "tvn.exe", "tvnstart v2.exe", "tvn v2.exe", "Utilities/TVNUninstall.exe",
        "Utilities/TVNUninstall.ini", "Dictionaries/british.adm", "Bank/Week 1 Tenant Receipts.CSV",
        "Bank/Week 4 Tenant Receipts.CSV", "Spell.cfg", "tvn.ini", "Data"})
    EXPECT_TRUE(fs::exists(B + file)) << file;
  EXPECT_FALSE(fs::exists(B + "TVNUninstall.exe"));
  // The log speaks of a copy for this file and of a move for the uninstaller, yet neither may be
  // left in the base folder at the end.
  EXPECT_FALSE(fs::exists(B + "British.adm"));
  EXPECT_EQ(access((B + "tvn.exe").c_str(), X_OK), 0);
  // This holds even when the tests run as root, because access() grants root X_OK on a file only
  // if some execute bit is set.
  EXPECT_NE(access((B + "Spell.cfg").c_str(), X_OK), 0);
  // The paths are compared as plain text, so the final slash counts: B carries one, the temporary
  // folder does not.
  EXPECT_EQ(platform::ReadProfileString(B + "Utilities/TVNUninstall.ini", "Install", "Folder", ""), B);
  EXPECT_EQ(platform::ReadProfileString(B + "TVNZDBsrvr.ini", "Server", "Configuration Folder", ""), B);
  EXPECT_EQ(platform::ReadProfileString(B + "TVNZDBsrvr.ini", "Server", "Temporary Tables Folder", ""), B + "Temp");
  EXPECT_EQ(platform::ReadProfileString(B + "tvn.ini", "LOGIN", "UserName", ""), "KIWI");

  // The made-up passwords are kept for their owner only and never logged.
  struct stat st {};
  ASSERT_EQ(stat((B + installer::kPasswordFileName).c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string admin = Password(B, "Administrator");
  const std::string tvnAdmin = Password(B, "TVNAdmin");
  EXPECT_EQ(admin.size(), 20u);
  EXPECT_EQ(tvnAdmin.size(), 20u);
  EXPECT_NE(admin, tvnAdmin);
  const std::string log = Log();
  // The KIWI login's password is left out on purpose: it is the same word as a folder name, so the
  // log holds it anyway. The others must not be empty, because find("") succeeds at position 0 and
  // the check would fail.
  for (const std::string& secret : {admin, tvnAdmin, settings_.CloudPassword, settings_.CloudEncryptionPassword,
                                    settings_.AlanBriskPassword, settings_.NoraQuillPassword})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // Six desktop entries, naming the program that was made.
  const std::string home = dir_ + "/home";
  const std::string menu = home + "/.local/share/applications/Corvel Systems Ltd/";
  for (const std::string& entry :
       {home + "/Desktop/Tolvane - ZDB Server.desktop", home + "/Desktop/Tolvane.desktop",
        home + "/.config/autostart/Tolvane - ZDB Server.desktop", menu + "Tolvane.desktop",
        menu + "Tolvane - Uninstall.desktop", menu + "Tolvane - ZDB Server.desktop"})
    EXPECT_TRUE(fs::exists(entry)) << entry;

  // What the local server holds.
  {
    auto session = Local("Administrator", admin);
    session->Open();
    // Execute gives the number of rows here, so the figures are row counts. The six stores below
    // match the six "Created ... Store" lines of the expected log.
    EXPECT_EQ(session->Execute(u"SELECT name FROM Configuration.Databases WHERE name IN ('DBKIWI', 'MEMORYDB')"), 2);
    EXPECT_EQ(session->Execute(u"SELECT Name FROM Configuration.Stores"), 6);
    // The two stores of the cloud talk to it encrypted, with the configured password.
    EXPECT_EQ(session->Execute(u"SELECT Name FROM Configuration.Stores WHERE Encrypted = TRUE AND "
                               u"Name IN ('STORE-Cloud-Programs', 'STORE-Install')"),
              2);
    EXPECT_EQ(session->Execute(u"SELECT Name FROM Configuration.Users WHERE Name IN "
                               u"('TVNAdmin', 'KIWI', 'Alan Brisk', 'Nora Quill')"),
              4);
    // The same count is taken again after the second run: it must still be 3, so a repeated
    // install may not pile up configuration rows.
    EXPECT_EQ(session->Execute(u"SELECT * FROM \"DBKIWI\".\"Config\""), 3);
    EXPECT_EQ(session->Execute(u"SELECT * FROM \"DBKIWI\".\"Config\" WHERE ConfigKey = 'Backup Folder'"), 1);
    EXPECT_EQ(session->Execute(u"SELECT * FROM \"DBKIWI\".\"Tenants\""), 1) << "the demo data was restored";
    session->Close();
  }
  EXPECT_FALSE(fs::is_empty(B + "KIWI/Data")) << "DBKIWI's files are under the install folder";
  // The demo login works and has no administrator rights; the local TVNAdmin has its own password.
  {
    auto kiwi = Local("KIWI", "KIWI");
    kiwi->Open();
    // The statement is well formed, so that what fails is the right to run it.
    EXPECT_THROW(kiwi->Execute(u"CREATE USER \"Intruder\" PASSWORD 'x1x1x1'"), zdb::EZDBError);
    kiwi->Close();
    auto cloudPassword = Local("TVNAdmin", settings_.CloudPassword);
    // A try block stands here instead of EXPECT_THROW because the error code matters: an Open that
    // fails for some other reason, such as an unreachable server, must not pass as a refused
    // password.
    try {
      cloudPassword->Open();
      ADD_FAILURE() << "the local TVNAdmin took the cloud password";
    } catch (const zdb::EZDBError& e) {
      EXPECT_EQ(e.GetErrorCode(), 501);
    }
    auto own = Local("TVNAdmin", tvnAdmin);
    own->Open();
    // Five is the least possible: the four users counted above and the Administrator. More are
    // allowed, so built-in users do not break the check.
    EXPECT_GE(own->Execute(u"SELECT Name FROM Configuration.Users"), 5);
    own->Close();
  }

  // The log file.
  f.Destroy();
  const std::string saved = ReadFile(dir_ + "/run/TVNInstall.log");
  EXPECT_NE(saved.find("Tidying up Configuration Table"), std::string::npos);

  // A second run over the same folder: the running server is used, the Administrator's password of
  // the first run is tried second, existing users and stores stay.
  TfrmInstallMain& g = Run(root + "/CORVEL", {"btnRunLater"});
  const std::vector<std::string> lines = Lines();
  for (const char* line :
       {"Connected to Local Server", "User \"TVNAdmin\" already exists", "User \"KIWI\" already exists",
        "User \"Alan Brisk\" already exists", "User \"Nora Quill\" already exists", "Security settings done.",
        "Tidying up Configuration Table"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << Log();
  // A store that exists is not made again, so its line has to be missing from the second log.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Created Data Store"), lines.end());
  EXPECT_EQ(g.GetPassword(), admin);
  // The password file must survive the second run unchanged. A newly made-up password would no
  // longer fit the server, which keeps the one from the first run.
  EXPECT_EQ(Password(B, "Administrator"), admin);
  auto session = Local("Administrator", admin);
  session->Open();
  EXPECT_EQ(session->Execute(u"SELECT * FROM \"DBKIWI\".\"Config\""), 3);
  session->Close();
}

// Faults of each failure rule: the dialog, the log and what is left.
TEST_F(SequenceTest, CloudUnreachableShowsTheDialogAndEnds) {
  // Nothing listens on a port that was just found free, so the connection fails. The address
  // changes too, as the cloud of the suite lives on 127.0.0.2.
  settings_.CloudPort = installer_test::FreeLoopbackPort();
  settings_.CloudAddress = "127.0.0.1";
  TfrmInstallMain& f = Run(dir_ + "/home", {"OK"});
  EXPECT_EQ(LastMessage(),
            "Unable to log onto server.\r\n\r\nIf problem persists, please contact Corvel Systems Ltd.");
  EXPECT_TRUE(app_.GetTerminated());
  // Only the memo's opening empty line is there: this failure is shown in the dialog but not
  // logged, unlike the ones in the tests below.
  EXPECT_EQ(f.memLog.GetLines(), std::vector<std::string>{""});
  EXPECT_FALSE(fs::exists(dir_ + "/home/CORVEL"));
}

TEST_F(SequenceTest, CompanyFolderThatCannotBeMadeStops) {
  // A plain file already holds the name, so the directory cannot be created, whatever rights the
  // test runs with.
  installer_test::WriteAll(dir_ + "/home/CORVEL", "a file where the folder should be");
  TfrmInstallMain& f = Run(dir_ + "/home", {"OK"});
  const std::string text = "Can't create this folder " + dir_ + "/home/CORVEL";
  EXPECT_EQ(LastMessage(), text);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Logged into server", text}));
  // The base path is set only once the company folder exists, so after this stop it is still
  // empty.
  EXPECT_EQ(f.GetBasePath(), "");
}

TEST_F(SequenceTest, LocalLoginRefusedTwiceStops) {
  // Both passwords have to be wrong, because the login tries the initial one first and then the
  // other. With one of them right the install would go on.
  settings_.LocalInitialAdminPassword = "NotThisOne1";
  settings_.LocalAdminPassword = "NorThisOne2";
  TfrmInstallMain& f = Run(dir_ + "/home", {"OK"});
  const std::vector<std::string> lines = Lines();
  const auto at = std::find(lines.begin(), lines.end(), "Unable to log into local server");
  ASSERT_NE(at, lines.end()) << Log();
  // The next line is dereferenced below, so its existence is asserted first.
  ASSERT_NE(at + 1, lines.end()) << Log();
  EXPECT_EQ((at + 1)->front(), '(') << Log();
  // The server's own message follows in parentheses and may take several log lines. That is why
  // the opening one is looked for right after the heading and the closing one at the very end of
  // the log.
  EXPECT_EQ(lines.back().back(), ')') << "the message's parentheses are balanced";
  EXPECT_EQ(lines[at - lines.begin() - 1], "Server started");
  EXPECT_EQ(LastMessage().rfind("Unable to log into local server\r\n(", 0), 0u) << LastMessage();
  EXPECT_EQ(f.GetPassword(), "NorThisOne2") << "the second password was tried";
  EXPECT_EQ(Log().find("NorThisOne2"), std::string::npos);
  EXPECT_EQ(Log().find("NotThisOne1"), std::string::npos);
}

// A program that is not what the settings say is deleted and the install stops; a file the cloud does
// not have stops it through the application's handler, with the window kept.
TEST_F(SequenceTest, DownloadsThatFailStop) {
  // Each case spoils one entry of a fresh settings copy. A string of 64 equal hex digits has the
  // form of a SHA-256 digest but does not match the program; erasing the entry tests the other
  // branch, where there is nothing to compare with.
  const struct {
    const char* name;
    std::function<void(TInstallerSettings&)> change;
    const char* message;
    const char* gone;
  } cases[] = {
      {"digest mismatch", [](TInstallerSettings& s) { s.Digests["tvnstart v2.exe"] = std::string(64, 'a'); },
       "The downloaded program \"tvnstart v2.exe\" does not match its digest in the installer settings; it was "
       "deleted.",
       "tvnstart v2.exe"},
      {"no digest", [](TInstallerSettings& s) { s.Digests.erase("TVNUninstall.exe"); },
       "The installer settings hold no digest for \"TVNUninstall.exe\"; it is not installed.", "TVNUninstall.exe"},
      {"server program altered", [](TInstallerSettings& s) { s.Digests["TVNZDBsrvr.exe"] = std::string(64, '0'); },
       "The downloaded program \"TVNZDBsrvr.exe\" does not match its digest in the installer settings; it was "
       "deleted.",
       "TVNZDBsrvr.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = cloud_->Settings();
    c.change(settings_);
    // Each case gets a root of its own, so a program left by an earlier case cannot upset the
    // check that the file is gone.
    const std::string root = dir_ + "/home/" + c.name;
    fs::create_directories(root);
    TfrmInstallMain& f = Run(root, {"OK"});
    EXPECT_EQ(LastMessage(), c.message);
    EXPECT_EQ(Lines().back(), c.message);
    EXPECT_FALSE(fs::exists(f.GetBasePath() + c.gone));
    EXPECT_TRUE(f.IsShowing() || !app_.GetTerminated()) << "the window stays";
    // The programs are fetched before the server is started, so a failed download has to leave no
    // process behind.
    EXPECT_EQ(f.GetServerProcess(), -1);
  }
}

TEST_F(SequenceTest, MissingCloudFileIsReportedAndTheWindowStays) {
  fs::rename(cloud_->InstallFolder() + "/Spell.cfg", cloud_->InstallFolder() + "/Spell.old");
  // The destructor puts the file back on every way out of the test, also through an exception. The
  // cloud is shared, and without Spell.cfg the installs of later tests would stop here too.
  struct TPutBack {
    std::string folder;
    ~TPutBack() { fs::rename(folder + "/Spell.old", folder + "/Spell.cfg"); }
  } putBack{cloud_->InstallFolder()};
  TfrmInstallMain& f = Run(dir_ + "/home", {"OK"});
  const std::vector<std::string> lines = Lines();
  // The last line but one is the step just before Spell.cfg, which shows that the run got that far
  // and did nothing in between.
  EXPECT_EQ(lines[lines.size() - 2], "Copied " + f.GetBasePath() + "Week 4 Tenant Receipts.CSV to " +
                                         f.GetBasePath() + "Bank/Week 4 Tenant Receipts.CSV");
  EXPECT_EQ(lines.back(), LastMessage());
  EXPECT_NE(LastMessage().find("Spell.cfg"), std::string::npos) << LastMessage();
  EXPECT_FALSE(app_.GetTerminated());
}

// What the cloud says is checked: the test version and the program names.
TEST_F(SequenceTest, CloudValuesOfTheWrongFormStop) {
  // The three cases fail at different points: a prefix that is not a letter or digit, a program
  // name with a space in its version, and a prefix of the right form for which the cloud has no
  // program.
  const struct {
    const char* comment;
    std::function<void()> prepare;
    std::function<void()> undo;
    std::string message;
  } cases[] = {
      {"TestVersion='", [] {}, [] {},
       "The cloud server names the test version \"'\"; a test version is one letter or digit."},
      {"Build=7", [] { cloud_->AddProgram("tvnstart v9 x.exe", "#!/bin/sh\n"); },
       [] { fs::remove(cloud_->ProgramsFolder() + "/tvnstart v9 x.exe"); },
       "The cloud store offers the program \"tvnstart v9 x.exe\", which is not a name of the form \"tvnstart "
       "v<version>.exe\"."},
      {"TestVersion=Q", [] {}, [] {}, "No program found: the cloud store STORE-Cloud-Programs holds no \"Qtvnstart v*.exe\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    cloud_->SetTenantComment(c.comment);
    c.prepare();
    // The settings are taken after prepare(), so that they reflect the programs the cloud offers
    // at that moment. undo() follows the run at once, before the check, and leaves the shared
    // cloud as it was for the next case.
    settings_ = cloud_->Settings();
    Run(dir_ + "/home", {"OK"});
    c.undo();
    EXPECT_EQ(LastMessage(), c.message) << Log();
  }
}

// With a test version, the programs of that prefix are installed, and the shortcuts name the program
// that was made; Run Now starts it.
TEST_F(SequenceTest, TestVersionProgramsAndRunNow) {
  // The started program writes its mark aside and renames it, so that the mark is whole once it exists.
  cloud_->AddProgram("Btvnstart v3.exe",
                     "#!/bin/sh\necho B > \"$HOME/started.part\" && mv \"$HOME/started.part\" \"$HOME/started\"\n");
  cloud_->AddProgram("Btvn v3.exe", "#!/bin/sh\nexit 0\n");
  // Only the first character of the value counts: "Beta" gives the prefix "B", and so the programs
  // "Btvnstart v3.exe" and "Btvn v3.exe". The settings are read afterwards because a program
  // without a digest in them is not installed.
  cloud_->SetTenantComment("Build=7\r\nTestVersion=Beta");
  settings_ = cloud_->Settings();
  TfrmInstallMain& f = Run(dir_ + "/home", {"btnRunNow"});
  // The added programs are removed before the first ASSERT, which could leave the test early and
  // let them stay in the shared cloud.
  fs::remove(cloud_->ProgramsFolder() + "/Btvnstart v3.exe");
  fs::remove(cloud_->ProgramsFolder() + "/Btvn v3.exe");
  const std::string B = f.GetBasePath();
  EXPECT_EQ(f.GetTestVersion(), "B");
  ASSERT_TRUE(fs::exists(B + "Btvn.exe")) << Log();
  EXPECT_EQ(Lines().back(), "TVN started");
  const std::string entry = ReadFile(dir_ + "/home/Desktop/Tolvane.desktop");
  EXPECT_NE(entry.find(B + "Btvn.exe"), std::string::npos) << entry;
  // The program runs on its own after the install returns, so its mark is awaited for up to 500
  // times 10 ms, about five seconds. If it never appears, the comparison below fails.
  for (int i = 0; i < 500 && !fs::exists(dir_ + "/home/started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(dir_ + "/home/started"), "B\n");
}

// The security step: a user that cannot be made is logged, and the step does not claim success.
TEST_F(SequenceTest, FailedUserIsLoggedAndSecurityNotClaimedDone) {
  settings_.NoraQuillPassword = "";  // the engine refuses an empty password
  // The run is still answered with the button of the final form: a user that cannot be made does
  // not stop the install, it only changes the closing line of the security step.
  Run(dir_ + "/home", {"btnRunLater"});
  const std::vector<std::string> lines = Lines();
  const auto at = std::find(lines.begin(), lines.end(), "Unable to create user \"Nora Quill\"");
  ASSERT_NE(at, lines.end()) << Log();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Security settings done."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Security settings incomplete: see the messages above."),
            lines.end());
}

// Error texts may carry what a statement held: every password in use is masked before it is logged
// or shown (a short demo password would mask ordinary words and is left).
using MaskTest = InstallerTest;

TEST_F(MaskTest, ErrorTextsAreMaskedBeforeTheyAreLogged) {
  TInstallerSettings settings;
  settings.AlanBriskPassword = "leafy-secret";
  TfrmInstallMain f(app_, settings, clock_);
  // Every password turns into eight asterisks whatever its length, so the mask does not give the
  // length away. Two passwords side by side give sixteen, which shows that all occurrences are
  // replaced and not just the first.
  EXPECT_EQ(f.Masked("Login failed (R7zq T0ngu3s1) at R7zq T0ngu3s1R7zq T0ngu3s1"),
            "Login failed (********) at ****************");
  EXPECT_EQ(f.Masked("bad 'leafy-secret', 'quillframes' and 'QLMTrellis' for KIWI"),
            "bad '********', '********' and '********' for KIWI");
  backend_->AnswerNextModal("OK");
  try {
    // The handler takes no argument and works on the exception being handled, so it has to be
    // called inside the catch block. The form f must be alive meanwhile, as its memo receives the
    // line.
    throw std::runtime_error("Cannot reach store with PASSWORD 'R7zq T0ngu3s1'");
  } catch (...) {
    installer::ApplicationHandleException();
  }
  EXPECT_EQ(backend_->GetShownModals().back().Text, "Cannot reach store with PASSWORD '********'");
  EXPECT_EQ(f.memLog.GetLines().back(), std::string(kStamp) + "Cannot reach store with PASSWORD '********'");
}

TEST(InstallerChecks, TestVersionAndProgramNames) {
  for (const auto& [prefix, valid] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"B", true}, {"7", true}, {"'", false}, {"%", false}, {"_", false}, {"/", false},
           {"AB", false}, {"\xC3\xA9", false}, {" ", false}})
    EXPECT_EQ(installer::IsValidTestVersion(prefix), valid) << prefix;
  // A name must be the prefix, the kind, a version and ".exe", in that order and case. "Btvnstart
  // v1.exe" splits into "B", "tvnstart v", "1" and ".exe". The version may hold dots, hyphens and
  // underscores, but it may not be empty or contain a slash, a space or two dots in a row.
  const struct {
    const char* name;
    const char* t;
    const char* kind;
    bool valid;
  } names[] = {
      {"tvnstart v1.exe", "", "tvnstart v", true},
      {"tvnstart v2.10-rc_1.exe", "", "tvnstart v", true},
      {"Btvnstart v1.exe", "B", "tvnstart v", true},
      {"tvnstart v1.exe", "B", "tvnstart v", false},
      {"tvnstart v.exe", "", "tvnstart v", false},
      {"tvnstart v../../x.exe", "", "tvnstart v", false},
      {"tvnstart v1/x.exe", "", "tvnstart v", false},
      {"tvnstart v1..2.exe", "", "tvnstart v", false},
      {"tvnstart v1 x.exe", "", "tvnstart v", false},
      {"tvnstart v1.EXE", "", "tvnstart v", false},
      {"tvn v3.exe", "", "tvn v", true},
      {"tvn v3.exe.sh", "", "tvn v", false},
  };
  for (const auto& n : names)
    EXPECT_EQ(installer::IsExpectedProgramName(n.name, n.t, n.kind), n.valid) << n.name << " / " << n.t;
  // The version is made of allowed characters only, so it is its length that has the name refused.
  EXPECT_FALSE(installer::IsExpectedProgramName("tvn v" + std::string(100, '1') + ".exe", "", "tvn v"));
}

}  // namespace
