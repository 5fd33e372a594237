/*
 * Drives the installer's main window without a display and checks its log, its size limits, its
 * dialogs and the ways it closes. Most tests share a form built on the fixture's application,
 * settings and clock, and act on it either directly or through the headless backend, which plays
 * the user. Because a modal dialog runs inside the click that opens it, its answer is queued
 * before that click. The two tests that close the program drop the shared form first and let the
 * application create its own. The log formatter and the tenant comment parser are tested as plain
 * functions.
 */
#include "installer/installmain.h"

#include <gtest/gtest.h>

#include "installer/progress.h"
#include "cloud_fixture.h"
#include "installer_fixture.h"
#include "platform/utf16.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::forms;
using installer::FormatLogLine;
using installer::ReadTestVersion;
using installer::TfrmInstallMain;
using installer::TInstallerSettings;
using installer_test::InstallerTest;

// Fields are padded with zeros to a fixed width: year 987 becomes 0987 and 7 milliseconds become
// .007. The text follows unchanged, line breaks included, and an empty text still leaves the colon
// and space.
TEST(LogLine, TimeStampPattern) {
  const struct {
    platform::TLocalDateTime time;
    const char* text;
    const char* line;
  } cases[] = {
      {{2016, 12, 20, 14, 3, 7, 125}, "Logged into server", "2016-12-20 14:03:07.125: Logged into server"},
      {{2017, 1, 2, 0, 0, 0, 0}, "", "2017-01-02 00:00:00.000: "},
      {{987, 6, 5, 23, 59, 59, 999}, "x", "0987-06-05 23:59:59.999: x"},
      {{2016, 12, 20, 9, 5, 1, 7}, "a\r\nb", "2016-12-20 09:05:01.007: a\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogLine(c.time, c.text), c.line);
}

// The result is the first character after "TestVersion=", which must stand at the start of a line
// and in this exact case. CR, LF and CRLF each end a line, and the first matching line decides, so
// D wins over E. A character outside the 16-bit range, such as U+1F600, comes back as its whole
// surrogate pair, not as half of it.
TEST(TenantComment, TestVersionPrefix) {
  const struct {
    const char16_t* comment;
    const char16_t* prefix;
  } cases[] = {
      {u"Build=7\r\nTestVersion=B", u"B"},
      {u"Build=7\r\nTestVersion=Beta", u"B"},
      {u"testversion=B", u""},
      {u"TestVersion=\r\nTestVersion=C", u""},  // an empty one ends the search
      {u"Build=7\nTESTVERSION=X\nTestVersion=D\nTestVersion=E", u"D"},
      {u"", u""},
      {u"Build=7", u""},
      {u"TestVersion", u""},
      {u" TestVersion=F", u""},
      {u"Note\rTestVersion=G\r", u"G"},
      {u"TestVersion=\U0001F600x", u"\U0001F600"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadTestVersion(c.comment), std::u16string(c.prefix)) << platform::ToUtf8(c.comment);
}

class MainWindowTest : public InstallerTest {
 protected:
  // The base SetUp has to run first: the form takes its root folder from HOME and its temp folder
  // from TMPDIR.
  void SetUp() override {
    InstallerTest::SetUp();
    // A cloud that is certainly not there.
    TInstallerSettings settings;
    settings.CloudAddress = "127.0.0.1";
    settings.CloudPort = installer_test::FreeLoopbackPort();
    form_ = std::make_unique<TfrmInstallMain>(app_, settings, clock_);
  }
  void TearDown() override {
    // The form goes while its current directory still exists, and before app_ and clock_, which it
    // was given.
    form_.reset();
    InstallerTest::TearDown();
  }
  std::unique_ptr<TfrmInstallMain> form_;
};

TEST_F(MainWindowTest, WindowAndStartState) {
  TfrmInstallMain& f = *form_;
  EXPECT_EQ(installer::frmInstallMain, &f);
  EXPECT_EQ(f.GetCaption(), "Install Tolvane");
  EXPECT_EQ(f.GetWidth(), 491);
  EXPECT_EQ(f.GetHeight(), 263);
  EXPECT_EQ(f.GetFont(), (TFont{"Tahoma", 8, false}));
  // Panel and log together fill the window's height: 97 + 166 = 263.
  EXPECT_EQ((std::vector<int>{f.Panel1.GetLeft(), f.Panel1.GetTop(), f.Panel1.GetWidth(), f.Panel1.GetHeight()}),
            (std::vector<int>{0, 0, 491, 97}));
  EXPECT_EQ((std::vector<int>{f.memLog.GetLeft(), f.memLog.GetTop(), f.memLog.GetWidth(), f.memLog.GetHeight()}),
            (std::vector<int>{0, 97, 491, 166}));
  // A new log holds one empty line, which is why the saved files below begin with a line break.
  EXPECT_EQ(f.memLog.GetLines(), std::vector<std::string>{""});
  EXPECT_EQ(f.memLog.GetScrollBars(), ssBoth);
  EXPECT_EQ(f.btnInstall.GetCaption(), "Install");
  EXPECT_TRUE(f.btnInstall.GetDefault());
  EXPECT_EQ(f.btnCancel.GetCaption(), "Cancel");
  EXPECT_TRUE(f.btnCancel.GetCancel());
  EXPECT_EQ(f.btnBrowse.GetCaption(), "...");
  EXPECT_EQ(f.Label5.GetCaption(), "Root Folder");
  EXPECT_EQ(f.edtFolder.GetText(), dir_ + "/home") << "the root folder starts at the user's home";
  EXPECT_EQ(f.SelectDirectory.GetTitle(), "Root Folder for Tolvane");
  EXPECT_FALSE(f.SelectDirectory.GetClassicDialog());
  // FormCreate
  EXPECT_EQ(f.GetTempFolder(), dir_ + "/tmp/");
  EXPECT_EQ(f.GetPassword(), "QLMTrellis");
  EXPECT_TRUE(f.GetFolders().empty());
  EXPECT_EQ(f.GetTestVersion(), "");
  EXPECT_EQ(f.GetBasePath(), "");
}

// The form reads the clock at each call, so the changed time shows up in the second message. A
// text of several lines gets one stamp, on its first line, and its closing line break adds no
// empty line.
TEST_F(MainWindowTest, LogMessageAppendsTimeStampedLines) {
  form_->LogMessage("Logged into server");
  EXPECT_EQ(form_->memLog.GetLines(),
            (std::vector<std::string>{"", "2016-12-20 14:03:07.125: Logged into server"}));
  clock_.Time = {2016, 12, 20, 14, 3, 8, 0};
  form_->LogMessage("Creating Application Folders\r\n/a/KIWI\r\n/a/Temp\r\n");
  EXPECT_EQ(form_->memLog.GetLines(),
            (std::vector<std::string>{"", "2016-12-20 14:03:07.125: Logged into server",
                                      "2016-12-20 14:03:08.000: Creating Application Folders", "/a/KIWI", "/a/Temp"}));
}

TEST_F(MainWindowTest, LogIsSavedInTheCurrentDirectoryReplacingAnOlderOne) {
  {
    std::ofstream old("TVNInstall.log");
    // Far longer than the new log, so that leftovers of the old content would show in the
    // comparison.
    old << std::string(4000, '#') << "\n";
  }
  form_->LogMessage("Logged into server");
  form_->Destroy();
  EXPECT_EQ(ReadFile(dir_ + "/run/TVNInstall.log"), "\n2016-12-20 14:03:07.125: Logged into server\n");
  EXPECT_FALSE(fs::exists(dir_ + "/home/TVNInstall.log"));
  form_->Destroy();  // the destruction event runs once
}

// The log carries engine error texts: it is its owner's only, and a link planted at its name is
// replaced, never followed.
TEST_F(MainWindowTest, LogIsPrivateAndNeverWrittenThroughALink) {
  const std::string victim = dir_ + "/home/victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, "TVNInstall.log");
  // With an empty umask no permission bits are masked out, so the owner-only mode checked below
  // must come from the saving code itself.
  const mode_t old = umask(0);
  form_->LogMessage("Logged into server");
  form_->FormDestroy();
  // The umask belongs to the whole process, so it is put back for the tests that follow.
  umask(old);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(fs::is_symlink("TVNInstall.log"));
  EXPECT_EQ(ReadFile("TVNInstall.log"), "\n2016-12-20 14:03:07.125: Logged into server\n");
  EXPECT_EQ(fs::status("TVNInstall.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The window never gets smaller than its design, where the label would wrap over the edit box.
TEST_F(MainWindowTest, WindowKeepsItsDesignSizeAsMinimum) {
  TfrmInstallMain& f = *form_;
  // Width and height are limited separately: 100x400 becomes 491x400, and 600x100 becomes 600x263.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{250, 150}, {100, 400}, {600, 100}, {0, 0}}) {
    f.SetClientSize(w, h);
    EXPECT_EQ(f.GetWidth(), std::max(w, 491)) << w << "x" << h;
    EXPECT_EQ(f.GetHeight(), std::max(h, 263)) << w << "x" << h;
    // The label stays above the edit box, and the buttons stay inside the panel and apart.
    EXPECT_LE(f.Label5.GetTop() + f.Label5.GetHeight(), f.edtFolder.GetTop());
    EXPECT_LE(f.btnInstall.GetLeft() + f.btnInstall.GetWidth(), f.btnCancel.GetLeft());
    EXPECT_LE(f.btnCancel.GetLeft() + f.btnCancel.GetWidth(), f.Panel1.GetWidth());
  }
  f.SetClientSize(700, 500);
  EXPECT_EQ(f.GetWidth(), 700);
  EXPECT_EQ(f.GetHeight(), 500);
}

TEST_F(MainWindowTest, FailedLogSaveRaises) {
  fs::create_directory("TVNInstall.log");  // a folder stands where the file should go
  try {
    form_->FormDestroy();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // Finding the text at position 0 makes this a prefix test; whatever follows it in the message
    // is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"TVNInstall.log\".", 0), 0u) << e.what();
  }
}

TEST_F(MainWindowTest, MissingRootFolderStopsWithItsDialog) {
  // Both answers must end the same way: the install stops and the window stays open.
  for (const char* answer : {"OK", "Cancel"}) {
    SCOPED_TRACE(answer);
    const std::string missing = dir_ + "/home/Not There";
    form_->Show();
    backend_->UserSetText(form_->edtFolder, missing);
    // Taken just before the click, so that the comparison covers what the install itself does.
    const auto before = Tree(dir_);
    backend_->AnswerNextModal(answer);
    backend_->UserClick(form_->btnInstall);
    ASSERT_FALSE(backend_->GetShownModals().empty());
    const auto& dialog = backend_->GetShownModals().back();
    EXPECT_EQ(dialog.Text, "The folder \"" + missing + "\" does not exist.");
    EXPECT_EQ(dialog.Caption, "Confirm");
    EXPECT_EQ(form_->memLog.GetLines(), std::vector<std::string>{""}) << "nothing is logged";
    EXPECT_EQ(Tree(dir_), before) << "nothing is created";
    EXPECT_EQ(app_.GetCursor(), crDefault);
    EXPECT_TRUE(form_->GetVisible());
  }
  // One dialog for each of the two answers; the backend's list grows over both rounds.
  EXPECT_EQ(backend_->GetShownModals().size(), 2u);
}

TEST_F(MainWindowTest, EmptyRootFolderIsMissingToo) {
  form_->edtFolder.SetText("");
  backend_->AnswerNextModal("OK");
  form_->btnInstall.Click();
  EXPECT_EQ(backend_->GetShownModals().back().Text, "The folder \"\" does not exist.");
}

TEST_F(MainWindowTest, ExistingRootFolderPassesTheCheck) {
  form_->edtFolder.SetText(dir_ + "/home");
  form_->Show();
  // This answers the login error, as the folder exists and its own dialog should not appear.
  backend_->AnswerNextModal("OK");
  backend_->UserKey(*form_, TKey::Return);  // Enter presses Install
  // Past the check, the sequence tries the cloud login.
  ASSERT_EQ(backend_->GetShownModals().size(), 1u);
  EXPECT_EQ(backend_->GetShownModals()[0].Text.rfind("Unable to log onto server.", 0), 0u);
  EXPECT_EQ(form_->memLog.GetLines(), std::vector<std::string>{""});
}

TEST_F(MainWindowTest, InstallDoesNotStartTwice) {
  form_->edtFolder.SetText(dir_ + "/missing");
  // The callback runs while the first dialog is open, so its click arrives in the middle of the
  // sequence. If that click started a second run, the missing folder would bring up another dialog
  // and the count below would be 2.
  backend_->OnNextModal([&](TForm& dialog) {
    // A message pumped while the sequence runs may press Install again.
    form_->btnInstall.Click();
    dialog.SetModalResult(mrOk);
  });
  form_->btnInstall.Click();
  EXPECT_EQ(backend_->GetShownModals().size(), 1u);
  backend_->AnswerNextModal("OK");
  form_->btnInstall.Click();  // and once it has ended, Install works again
  EXPECT_EQ(backend_->GetShownModals().size(), 2u);
}

TEST_F(MainWindowTest, CancelAndEscCloseTheProgram) {
  form_.reset();  // one main window at a time: its sessions' names are unique
  auto& main = app_.CreateForm<TfrmInstallMain>(TInstallerSettings{}, clock_);
  main.Show();
  backend_->UserClick(main.btnCancel);
  EXPECT_FALSE(main.GetVisible());
  EXPECT_TRUE(app_.GetTerminated());
}

TEST_F(MainWindowTest, EscClosesTheProgram) {
  form_.reset();
  auto& main = app_.CreateForm<TfrmInstallMain>(TInstallerSettings{}, clock_);
  main.Show();
  backend_->UserKey(main, TKey::Escape);
  EXPECT_TRUE(app_.GetTerminated());
  // Destroying the forms saves the log; with nothing logged, the file is the one empty line and
  // its line break.
  app_.DestroyForms();
  EXPECT_EQ(ReadFile("TVNInstall.log"), "\n");
}

TEST_F(MainWindowTest, BrowseTakesTheChosenFolder) {
  form_->edtFolder.SetText(dir_ + "/home");
  form_->Show();
  // The dialog must open at the folder in the edit box. It returns a path that does not exist yet,
  // which leads to the question answered with Yes below, and the edit box then shows that path
  // without its trailing slash.
  backend_->OnNextFolderDialog([&](const std::string&, const std::string& start) -> std::optional<std::string> {
    EXPECT_EQ(start, dir_ + "/home");
    return dir_ + "/home/Apps/";
  });
  backend_->AnswerNextModal("Yes");  // create it
  backend_->UserClick(form_->btnBrowse);
  EXPECT_EQ(form_->edtFolder.GetText(), dir_ + "/home/Apps");
  EXPECT_TRUE(fs::is_directory(dir_ + "/home/Apps"));

  // No modal answer is queued here, because a cancelled choice leaves no folder to ask about.
  backend_->OnNextFolderDialog([](const std::string&, const std::string&) { return std::nullopt; });
  backend_->UserClick(form_->btnBrowse);
  EXPECT_EQ(form_->edtFolder.GetText(), dir_ + "/home/Apps") << "a cancelled dialog changes nothing";
}

// The handler finds its window through the global frmProgress, which the test sets by hand. A null
// pointer means that there is no bar to move, and the event is ignored. The Continue flag is tried
// with both values, to show that the handler does not overwrite it.
TEST_F(MainWindowTest, ProgressEventsMoveTheCurrentProgressBar) {
  bool cont = true;
  ASSERT_EQ(installer::frmProgress, nullptr);
  form_->ZDBAdminSessionProgress(nullptr, 40, cont);  // no progress window: nothing happens
  EXPECT_TRUE(cont);

  installer::TfrmProgress progress(app_);
  installer::frmProgress = &progress;
  progress.Show();
  for (int percent : {0, 42, 100}) {
    form_->ZDBAdminSessionProgress(nullptr, percent, cont);
    EXPECT_EQ(progress.ProgressBar.GetPosition(), percent);
  }
  cont = false;
  form_->ZDBAdminSessionProgress(nullptr, 50, cont);
  EXPECT_FALSE(cont) << "Continue is left as it was";
  // The window is a local object, so the global must be cleared before it goes out of scope and
  // leaves a dangling pointer to later tests.
  installer::frmProgress = nullptr;
}

}  // namespace
