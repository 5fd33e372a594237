/*
 * Checks how an exception is shown to the user and what becomes of its report: the HTML error
 * page, console and CGI output, saving, sending, copying, and restarting or closing the program.
 * Several tests push an exception with one fixed report through these paths and compare the result
 * with exact text, files on disk or exit codes. Hooks, transports and the console writer are
 * process-wide, so a fixture saves or resets them around each test and collects console text in a
 * string. Calls that end the process run in a forked child.
 */
#include "report/qelpresent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/utf16.h"
#include "report/qelcentral.h"
#include "report/qelprocess.h"
#include "report/qelsend.h"
#include "report/qelstartup.h"

namespace {

using platform::FromUtf8;
using platform::ToUtf8;
using qel::TIQEException;
using qel::WStr;

// The error page takes its class and message from these header fields, and the upload check looks
// for the three checksums. The quotes, ampersand and tags, above all the closing textarea tag,
// would act as markup in the page if they were copied unescaped.
const char16_t kReport[] =
    u"date/time         : 2026-12-13\r\n"
    u"exception class   : EConvertError\r\n"
    u"exception message : '<b>' & \"x\"\r\n"
    u"callstack crc     : $11111111, $22222222, $33333333\r\n"
    u"\r\n"
    u"error details:\r\n"
    u"</textarea><script>alert(1)</script>";

// Binary mode keeps the carriage returns, so a saved report can be compared byte for byte. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The object is a std::runtime_error saying "Disk full!", while the report names EConvertError, so
// a test can tell which of the two a placeholder was filled from.
std::shared_ptr<TIQEException> MakeException(bool CanContinue = true, qel::TExceptType Type = qel::etNormal) {
  TIQEException::TData data;
  data.ExceptType = Type;
  data.CanContinue = CanContinue;
  data.ExceptObject = std::make_exception_ptr(std::runtime_error("Disk full!"));
  auto e = TIQEException::Make(0, data);
  e->SetDontCompleteYet(true);
  e->SetListThreads(false);
  e->SetCreateBugReport(false);
  e->SetBugReport(kReport);
  return e;
}

// Keeps the process-wide hooks and switches of a test apart from the others.
class QelPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    FHooks = qel::ExceptionHooks();
    FCentral = qel::CentralHooks();
    char pattern[] = "/tmp/qelpresentXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    qel::SetConsoleWriter([this](const std::string& Text) { Output += Text; });
  }
  void TearDown() override {
    qel::SetExceptionHooks(FHooks);
    qel::SetCentralHooks(FCentral);
    // The writer installed in SetUp holds a pointer to this fixture, so it has to go before the
    // fixture is destroyed.
    qel::SetConsoleWriter(nullptr);
    qel::SetCgiProgram(false);
    qel::SetErrorPageBuilder(nullptr);
    qel::SetDeliveryTransports(qel::DefaultDeliveryTransports());
    std::filesystem::remove_all(Dir);
  }
  void Console() {
    qel::TCentralHooks central = FCentral;
    central.ProgramKind = qel::TProgramKind::Console;
    qel::SetCentralHooks(central);
  }
  std::string Dir, Output;
  qel::TExceptionHooks FHooks;
  qel::TCentralHooks FCentral;
};

TEST_F(QelPresent, TheErrorPageEscapesEverythingAndShowsTheReportOnlyWhenAllowed) {
  auto e = MakeException();
  e->SetTitleBar(u"Tolvane <beta>");
  e->SetExceptMsg(u"Failed: %exceptMsg%%LF%Class %exceptClass%");
  e->SetShowBtnCaption(u"Show \"details\"");
  struct Case {
    bool AutoShow, ShowButton, WebShow;
    bool HasButton, Hidden, HasReport;
  } cases[] = {
      {false, true, true, true, true, true},     // the button reveals the hidden report
      {true, true, true, false, false, true},    // shown at once: no button
      {false, false, true, false, true, true},   // no button: the report stays hidden
      {false, true, false, false, true, false},  // remote viewers may not read it: not in the page
      {true, true, false, false, false, false},
  };
  // Read as rules, the table says that the area is hidden unless AutoShow is set, the report text
  // is in it only with WebShow, and the button needs ShowButton and WebShow without AutoShow.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.AutoShow) + std::to_string(c.ShowButton) + std::to_string(c.WebShow));
    e->SetAutoShowBugReport(c.AutoShow);
    e->SetShowBtnVisible(c.ShowButton);
    e->SetPropBool("WebShowBugRep", c.WebShow);
    const std::string page = ToUtf8(qel::BuildErrorPage(kReport, *e));
    EXPECT_EQ(page.rfind("<html><head><title>Tolvane &lt;beta&gt;</title></head><body>\r\n", 0), 0u);
    // The placeholders are filled from the report header and come out escaped, while %LF% turns
    // into a real line break tag.
    EXPECT_NE(page.find(">Failed: &#39;&lt;b&gt;&#39; &amp; &quot;x&quot;<br>\r\nClass EConvertError</p>"),
              std::string::npos);
    EXPECT_EQ(page.find("Show &quot;details&quot;") != std::string::npos, c.HasButton);
    EXPECT_EQ(page.find("visibility:hidden;\">") != std::string::npos, c.Hidden);
    EXPECT_EQ(page.find("&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;</textarea>") != std::string::npos,
              c.HasReport);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // First and last match being the same means that the closing tag inside the report did not get
    // through as markup.
    EXPECT_EQ(page.find("</textarea>"), page.rfind("</textarea>"));
    EXPECT_NE(page.find("</textarea></td></tr></table></body></html>"), std::string::npos);
  }
  // The continue button's text: its caption when visible, else the fixed text.
  e->SetContinueBtnVisible(false);
  EXPECT_NE(ToUtf8(qel::BuildErrorPage(kReport, *e)).find("&nbsp;continue application&nbsp;"), std::string::npos);
}

TEST_F(QelPresent, AConsoleProgramWritesTheMessageAndTheReportWhenAskedTo) {
  Console();
  struct Case {
    bool ShowButton, AutoShow, Frozen;
    const char* Expected;
  } cases[] = {
      {false, false, false, "Error std::runtime_error: Disk full.\n"},
      {true, false, false, "Error std::runtime_error: Disk full.\n\n"},
      {false, true, true, "Frozen!\n\n"},
  };
  for (const Case& c : cases) {
    Output.clear();
    auto e = MakeException(true, c.Frozen ? qel::etFrozen : qel::etNormal);
    // Here the placeholders are filled from the exception object, not from the report, and the
    // final exclamation mark of its message comes out as a full stop.
    e->SetExceptMsg(u"Error %exceptClass%: %exceptMsg%");
    e->SetFrozenMsg(u"Frozen!");
    e->SetShowBtnVisible(c.ShowButton);
    e->SetAutoShowBugReport(c.AutoShow);
    qel::PresentException(*e);
    std::string expected = c.Expected;
    // Either switch brings the report into the output. The message is then followed by an empty
    // line, and the report has plain line feeds and one more at its end.
    if (c.ShowButton || c.AutoShow) {
      std::string report = ToUtf8(kReport);
      for (size_t at; (at = report.find("\r\n")) != std::string::npos;) report.replace(at, 2, "\n");
      expected += report + "\n";
    }
    EXPECT_EQ(Output, expected);
  }
  // A CGI program writes its page, after the content type.
  qel::SetCgiProgram(true);
  qel::SetErrorPageBuilder([](const WStr& Report, qel::IQESettings&) { return u"<p>" + WStr(Report.substr(0, 9)) + u"</p>"; });
  Output.clear();
  qel::PresentException(*MakeException());
  EXPECT_EQ(Output, "Content-Type: text/html\r\n\r\n<p>date/time</p>\n");
  // Nothing to present: nothing happens, in a window program either.
  qel::SetCentralHooks(FCentral);
  // The CGI switch and the page builder are still set here, so the empty output shows that
  // ssNothing wins over them too.
  auto quiet = MakeException();
  quiet->SetShowSetting(qel::ssNothing);
  Output.clear();
  qel::PresentException(*quiet);
  EXPECT_EQ(Output, "");
}

TEST_F(QelPresent, AutomaticSavingHappensOncePerExceptionAndRespectsSending) {
  const std::string file = Dir + "/auto.txt";
  struct Case {
    bool IfNotSent, Sent, Final;
    bool Saved;
  } cases[] = {
      {false, false, false, true}, {false, true, true, true},  {true, false, false, false},
      {true, false, true, true},   {true, true, true, false},
  };
  // With IfNotSent off the save happens at once, sent or not. With it on, the save waits for the
  // final call and is dropped if the mail was sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.IfNotSent) + std::to_string(c.Sent) + std::to_string(c.Final));
    std::filesystem::remove(file);
    auto e = MakeException();
    e->SetAutoSave(true);
    e->SetAutoSaveIfNotSent(c.IfNotSent);
    e->SetMailWasSent(c.Sent);
    e->SetBugReportFile(FromUtf8(file));
    e->SetAppendBugReports(true);
    qel::RunAutoSave(*e, c.Final);
    EXPECT_EQ(std::filesystem::exists(file), c.Saved);
    if (c.Saved) {
      EXPECT_EQ(ReadFile(file), ToUtf8(kReport) + "\r\n\r\n");
      EXPECT_TRUE(e->GetMailWasSaved());
      // Appending makes a second save visible, since the file would then hold the report twice.
      qel::RunAutoSave(*e, true);  // only once
      EXPECT_EQ(ReadFile(file), ToUtf8(kReport) + "\r\n\r\n");
    }
  }
  // A handler that takes the save over stops it.
  qel::TExceptionHooks hooks = qel::ExceptionHooks();
  std::vector<qel::TExceptAction> announced;
  // The list shows that the save is announced exactly once; setting Handled for it keeps the file
  // from being written.
  hooks.NotifyActionHandlers = [&](TIQEException&, qel::TExceptAction Action, bool& Handled) {
    announced.push_back(Action);
    Handled = Action == qel::eaSaveBugReport;
  };
  qel::SetExceptionHooks(hooks);
  std::filesystem::remove(file);
  auto e = MakeException();
  e->SetAutoSave(true);
  e->SetAutoSaveIfNotSent(false);
  e->SetBugReportFile(FromUtf8(file));
  qel::RunAutoSave(*e, true);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(announced, std::vector<qel::TExceptAction>{qel::eaSaveBugReport});
}

TEST_F(QelPresent, TheFirstCompleteReportIsSentInTheBackgroundAndCopied) {
  std::atomic<int> uploads{0};
  qel::TDeliveryTransports t;
  t.IsOnline = [](bool) { return true; };
  t.Upload = [&](const qel::TUploadRequest& R) {
    // The delay keeps the upload unfinished while the test checks below that the callback did not
    // wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (R.Case.CallstackCrc == u"$11111111, $22222222, $33333333") ++uploads;
    return true;
  };
  qel::SetDeliveryTransports(t);
  auto e = MakeException();
  e->SetAutoSend(true);
  e->SetAutoClipboard(true);
  e->SetAutoSave(false);
  e->SetUploadToCustomScript(true);
  e->SetHttpServer("https://bugs.example.org/upload");
  for (auto set : {&TIQEException::SetUploadToFogBugz, &TIQEException::SetUploadToBugZilla,
                   &TIQEException::SetUploadToMantis, &TIQEException::SetMailViaMapi, &TIQEException::SetMailViaMailto,
                   &TIQEException::SetMailAsSmtpServer, &TIQEException::SetMailAsSmtpClient})
    ((*e).*set)(false);
  qel::AutoActionsCallback(false, kReport, *e);  // not complete yet: nothing
  EXPECT_EQ(qel::ClipboardText() == kReport, false);
  qel::AutoActionsCallback(true, kReport, *e);
  qel::AutoActionsCallback(true, kReport, *e);  // only the first complete call acts
  EXPECT_EQ(qel::ClipboardText(), kReport);
  EXPECT_EQ(uploads.load(), 0);  // still on its way in the send thread
  // Waits for the send thread, so the count is final afterwards. It must run before the test
  // returns, because the upload lambda refers to the local counter.
  qel::FinishAutoActions(*e, true);
  EXPECT_EQ(uploads.load(), 1);
  EXPECT_TRUE(e->GetMailWasSent());
}

// Runs Body in a forked child; its exit code, -1 when it did not exit normally.
int RunChild(const std::function<void()>& Body) {
  const pid_t child = fork();
  if (child == 0) {
    Body();
    // Reached only when Body returns, so 0 means that the code under test did not end the process.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(QelPresent, RestartAndCloseEndTheProcessWithTheirExitCodes) {
  EXPECT_EQ(RunChild([] { qel::TerminateSelf(); }), 1);
  // The new process starts in the current folder with the given command line, after the hand-over.
  const std::string out = Dir + "/started";
  // The shell writes its own process id in hexadecimal, then the shared memory names and its
  // folder. Moving the id to its final name comes last, so once that file exists the other two are
  // complete.
  const WStr command = FromUtf8("sh -c \"printf '%x\\n' $$ > pid; ls /dev/shm > shared; pwd > folder; mv pid '" + out + "'\"");
  EXPECT_EQ(RunChild([&] {
              if (chdir(Dir.c_str()) != 0) _exit(9);
              qel::RelaunchProcess(&command);
            }),
            2);
  // The relaunched program is not a direct child of the test and cannot be waited for, so its file
  // is polled up to 500 times at 10 ms, about five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(out));
  std::string pid = ReadFile(out);
  pid.pop_back();
  EXPECT_EQ(ReadFile(Dir + "/folder"), std::filesystem::canonical(Dir).string() + "\n");
  // The shared block is named after the id of the new process in hexadecimal, so id 4660 gives
  // qelExceptRestart$1234.
  const std::string handOver = "qelExceptRestart$" + pid;
  EXPECT_NE(ReadFile(Dir + "/shared").find(handOver), std::string::npos);
  shm_unlink(("/" + handOver).c_str());
  // A program that cannot start still ends the process.
  const WStr missing = u"no-such-program-here-42";
  EXPECT_EQ(RunChild([&] { qel::RelaunchProcess(&missing); }), 2);
}

TEST_F(QelPresent, AutoCloseOfThirtyClosesOnlyAfterTenExceptionsWithinThirtySeconds) {
  const std::string file = Dir + "/report.txt";
  auto run = [&](int64_t OldestAge) {
    return RunChild([&] {
      qel::StartInterception();
      for (const auto& s : {qel::SettingsForModule(0), qel::SettingsForModule(qel::InitModuleHandle())}) {
        s->SetPropStr("Plugins", u"");
        s->SetAutoClose(30);
        s->SetAutoRestart(0);
        s->SetAutoSave(true);
        s->SetAutoSaveIfNotSent(false);
        s->SetAutoSend(false);
        s->SetListThreads(false);
        s->SetBugReportFile(FromUtf8(file));
      }
      qel::TExceptionHooks hooks = qel::ExceptionHooks();
      hooks.PresentException = nullptr;
      hooks.TakeScreenshot = nullptr;
      qel::SetExceptionHooks(hooks);
      qel::TCentralHooks central = qel::CentralHooks();
      central.ProgramKind = qel::TProgramKind::Console;
      qel::SetCentralHooks(central);
      // Nine earlier exceptions; the one below makes ten.
      qel::TExceptionTimes times{};
      const int64_t now = qel::SecondsSince1601();
      // All nine are first set to one second ago, then the last becomes the oldest, whose age
      // decides: 5 lies within the 30 seconds, 31 does not.
      for (size_t i = 0; i < 9; ++i) times[i] = now - 1;
      times[8] = now - OldestAge;
      qel::SetExceptionTimes(times);
      const std::exception_ptr object = std::make_exception_ptr(std::runtime_error("tenth"));
      qel::ProcessException(qel::etNormal, &object, 0, true, 0, 0, nullptr, qel::esManual, nullptr, 0, nullptr);
      // Reached only if the program was not closed, and the child then exits with 0.
      qel::StopInterception();
    });
  };
  EXPECT_EQ(run(5), 1);  // closed, after the automatic save
  EXPECT_NE(ReadFile(file).find("tenth"), std::string::npos);
  std::filesystem::remove(file);
  EXPECT_EQ(run(31), 0);  // the oldest of the ten is too old: the program goes on
}

}  // namespace
