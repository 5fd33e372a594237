/*
 * Checks the installer's small windows, namely the progress window, the completion dialog and the
 * directory chooser, without a real display. The fixture supplies the application object and a
 * headless backend that plays the user's mouse, keys and dialog answers. Modal and folder dialogs
 * run inside the call that opens them, so a test queues the user's reaction with the backend first
 * and then calls ShowModal or Execute. Results are read from the return value, the controls and
 * the events that fired.
 */
#include <gtest/gtest.h>

#include "installer/complete.h"
#include "installer/installmain.h"
#include "installer/kxselectdirectory.h"
#include "installer/progress.h"
#include "installer_fixture.h"

namespace {

using namespace platform::forms;
using installer::TfrmComplete;
using installer::TfrmProgress;
using installer::TKxSelectDirectory;
using installer_test::InstallerTest;

using DialogsTest = InstallerTest;

TEST_F(DialogsTest, ProgressWindowLayout) {
  TfrmProgress p(app_);
  EXPECT_EQ(p.GetBorderStyle(), bsNone);
  EXPECT_EQ(p.GetWidth(), 347);
  EXPECT_EQ(p.GetHeight(), 105);
  EXPECT_EQ(p.GetColor(), clSkyBlue);
  EXPECT_EQ(p.lblTask.GetWidth(), 329);
  EXPECT_EQ(p.lblTask.GetHeight(), 21);
  EXPECT_EQ(p.lblTask.GetFont().Size, 12);
  EXPECT_EQ(p.lblTask.GetAlignment(), taCenter);
  EXPECT_EQ(p.lblDetail.GetWidth(), 329);
  EXPECT_EQ(p.lblDetail.GetHeight(), 15);
  EXPECT_EQ(p.lblDetail.GetFont().Size, 8);
  EXPECT_EQ(p.ProgressBar.GetMin(), 0);
  EXPECT_EQ(p.ProgressBar.GetMax(), 100);
  EXPECT_EQ(p.ProgressBar.GetWidth(), 258);
  EXPECT_EQ(p.btnCancel.GetCaption(), "Cancel");
  EXPECT_EQ(p.btnCancel.GetWidth(), 67);
  EXPECT_GT(p.btnCancel.GetLeft(), p.ProgressBar.GetLeft() + p.ProgressBar.GetWidth());
  // The texts and the bar stretch with the width; the button keeps to the right edge.
  const int gap = p.GetWidth() - (p.btnCancel.GetLeft() + p.btnCancel.GetWidth());
  // The window has no border, so its client size is its whole size and it grows from 347 to 447.
  // Label and bar gain the same 100: 329 becomes 429 and 258 becomes 358.
  p.SetClientSize(447, 105);
  EXPECT_EQ(p.lblTask.GetWidth(), 429);
  EXPECT_EQ(p.ProgressBar.GetWidth(), 358);
  EXPECT_EQ(p.GetWidth() - (p.btnCancel.GetLeft() + p.btnCancel.GetWidth()), gap);
}

TEST_F(DialogsTest, ProgressCancelButtonSwitchesTheCursorAndSetsTheFlag) {
  // The progress window is never given this form, yet its Cancel button sets the form's flag, so
  // the form must exist before the click.
  installer::TfrmInstallMain main(app_, installer::TInstallerSettings{}, clock_);
  TfrmProgress p(app_);
  p.Show();
  // Stands for the busy cursor of a running installation. Over the button it changes to the normal
  // one, and leaving the button must bring the hourglass back.
  app_.SetCursor(crHourGlass);
  backend_->UserMouseEnter(p.btnCancel);
  EXPECT_EQ(app_.GetCursor(), crDefault);
  backend_->UserMouseLeave(p.btnCancel);
  EXPECT_EQ(app_.GetCursor(), crHourGlass);
  EXPECT_FALSE(main.bCancelDownload);
  backend_->UserClick(p.btnCancel);
  EXPECT_TRUE(main.bCancelDownload);
  // A hidden Cancel button (downloads, stores, demo data) cannot be pressed.
  main.bCancelDownload = false;
  p.btnCancel.SetVisible(false);
  // The flag was cleared above, so a click that still got through would set it again and be
  // noticed.
  backend_->UserClick(p.btnCancel);
  EXPECT_FALSE(main.bCancelDownload);
}

TEST_F(DialogsTest, CompletionDialogText) {
  TfrmComplete c(app_);
  EXPECT_EQ(c.GetCaption(), "The Tolvane has been successfully installed.");
  EXPECT_EQ(c.GetBorderStyle(), bsDialog);
  EXPECT_EQ(c.GetWidth(), 549);
  EXPECT_EQ(c.GetHeight(), 321);
  // The panel fills the bottom of the dialog: 284 + 37 gives the height of 321. The memo keeps a
  // margin of 6 around itself in what is left, as 6 + 537 + 6 = 549 across and 6 + 272 + 6 = 284
  // down.
  EXPECT_EQ((std::vector<int>{c.Panel2.GetTop(), c.Panel2.GetHeight()}), (std::vector<int>{284, 37}));
  EXPECT_EQ((std::vector<int>{c.Memo1.GetLeft(), c.Memo1.GetTop(), c.Memo1.GetWidth(), c.Memo1.GetHeight()}),
            (std::vector<int>{6, 6, 537, 272}));
  // The argument is the separator put between the memo's lines. The whole text is compared,
  // including the empty first line, the two spaces after "Password." and the curly quotes.
  EXPECT_EQ(c.Memo1.GetText("\r\n"),
            "\r\nINFORMATION:\r\n\r\nThe Tolvane (TVN) has been installed successfully.\r\n\r\n"
            "To run the TVN immediately press <Run Now>.\r\n\r\n"
            "To run the TVN later use the blue Tolvane icon on the Desktop or the Start Menu.\r\n\r\n"
            "The \"Welcome to Corvel\" login screen requires \"KIWI\" (in uppercase) for both the UserName and "
            "Password.  \r\n"
            "These can not be changed in the demonstration version.\r\n\r\n"
            "The first time you run the TVN further updates or downloads may occur.\r\n\r\n"
            "To reinstall the demo, Uninstall the TVN from the Windows Start menu and run the install program again."
            "\r\n\r\nNOTE:\r\n\r\n"
            "Answer any anti-virus or Windows messages appropriately to permit the TVN to \u201Calways run\u201D.\r\n");
  EXPECT_EQ(c.btnRunNow.GetCaption(), "Run Now");
  EXPECT_EQ(c.btnRunLater.GetCaption(), "Run Later");
}

TEST_F(DialogsTest, CompletionDialogModalResults) {
  const struct {
    const char* how;
    // Receives the backend and the dialog as arguments, so the table can be written before either
    // dialog or loop exists.
    std::function<void(THeadlessBackend&, TfrmComplete&)> act;
    TModalResult result;
  } cases[] = {
      {"Run Now", [](THeadlessBackend& b, TfrmComplete& c) { b.UserClick(c.btnRunNow); }, mrOk},
      {"Enter", [](THeadlessBackend& b, TfrmComplete& c) { b.UserKey(c, TKey::Return); }, mrOk},
      {"Run Later", [](THeadlessBackend& b, TfrmComplete& c) { b.UserClick(c.btnRunLater); }, mrCancel},
      {"Esc", [](THeadlessBackend& b, TfrmComplete& c) { b.UserKey(c, TKey::Escape); }, mrCancel},
      {"title bar", [](THeadlessBackend& b, TfrmComplete& c) { b.UserClose(c); }, mrCancel},
  };
  for (const auto& c : cases) {
    // A new dialog for each case, so no modal result carries over from the one before.
    TfrmComplete dialog(app_);
    // Has to be queued before ShowModal, which returns only once the dialog has been closed. The
    // action uses the captured dialog, so the form passed in is ignored.
    backend_->OnNextModal([&](TForm&) { c.act(*backend_, dialog); });
    EXPECT_EQ(dialog.ShowModal(), c.result) << c.how;
  }
}

TEST_F(DialogsTest, SelectDirectoryComponentDefaults) {
  TKxSelectDirectory d(app_);
  EXPECT_EQ(d.GetDirectory(), "");
  EXPECT_EQ(d.GetInitialDir(), "");
  EXPECT_EQ(d.GetTitle(), "");
  EXPECT_EQ(d.GetHelpContext(), 0);
  EXPECT_TRUE(d.GetClassicDialog());
  // The options are combined flags compared as a whole, so an additional flag fails the test just
  // as a missing one does.
  EXPECT_EQ(d.GetOptions(), sdAllowCreate | sdPerformCreate | sdPrompt);
}

TEST_F(DialogsTest, SelectDirectoryExecute) {
  TKxSelectDirectory d(app_);
  std::vector<std::string> events;
  // Both handlers note Directory at the moment they fire, which shows when it changes: it holds
  // the initial folder on show and the chosen one on close.
  d.OnShow = [&] { events.push_back("show:" + d.GetDirectory()); };
  d.OnClose = [&] { events.push_back("close:" + d.GetDirectory()); };
  std::vector<std::string> dialogs;
  auto answer = [&](std::optional<std::string> result) {
    // The result is captured by value because the backend calls this after answer has returned and
    // its parameter is gone.
    backend_->OnNextFolderDialog([&, result](const std::string& title, const std::string& start) {
      dialogs.push_back(title + "@" + start);
      return result;
    });
  };

  // Classic dialog: starts at InitialDir, which is also what Directory holds before the choice.
  d.SetInitialDir(dir_ + "/home");
  answer(dir_ + "/run");
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.GetDirectory(), dir_ + "/run");
  EXPECT_EQ(events, (std::vector<std::string>{"show:" + dir_ + "/home", "close:" + dir_ + "/run"}));

  // Shell browser with an empty InitialDir: the caption is the title, the tree starts at the root.
  events.clear();
  d.SetClassicDialog(false);
  d.SetTitle("Root Folder for Tolvane");
  d.SetInitialDir("");
  // An empty optional stands for a cancelled dialog: Execute gives false and Directory stays as it
  // was on show, here empty.
  answer(std::nullopt);
  EXPECT_FALSE(d.Execute());
  // Title and start folder are joined with "@", so the "/" after it is the root that replaces the
  // empty InitialDir.
  EXPECT_EQ(dialogs.back(), "Root Folder for Tolvane@/");
  EXPECT_EQ(events, (std::vector<std::string>{"show:", "close:"}));

  // A failing dialog still fires OnClose and passes the failure on.
  events.clear();
  // Queued directly, since answer can only return a result and not throw.
  backend_->OnNextFolderDialog([](const std::string&, const std::string&) -> std::optional<std::string> {
    throw std::runtime_error("no display");
  });
  EXPECT_THROW(d.Execute(), std::runtime_error);
  EXPECT_EQ(events, (std::vector<std::string>{"show:", "close:"}));
}

}  // namespace
