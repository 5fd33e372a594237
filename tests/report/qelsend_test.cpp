/*
 * Checks how a crash report is delivered: which ways are tried and in what order, what a request
 * carries, which file gets attached, and when sending moves to its own thread. The fixture loads
 * settings under a made-up module handle, switches the delivery options off and installs recording
 * transports. A test turns on what it needs, calls Deliver and reads the record. The installed
 * transports are process-wide and point back into the fixture, so TearDown puts the defaults back
 * first. The last tests work one level lower, on the mailto URL, the desktop opener and the cipher
 * for stored passwords.
 */
#include "report/qelsend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/utf16.h"
#include "report/qelcrypt.h"
#include "report/qelprocess.h"
#include "report/qelsettings_store.h"

namespace {

using platform::FromUtf8;
using platform::ToUtf8;
using qel::WStr;

// Works as a key: SetUp registers the settings resource under this handle, and the settings object
// built for the same handle loads from it.
constexpr qel::TModule kModule = 0x7d5b00000000;

// The lines above the blank one are the header from which requests are filled: class and message
// reach the mail subject; version, computer name, system and crc reach the upload's case. Tests
// compare against these exact texts, CRLF included, so a change here needs the same change in
// their expectations.
const char* const kReport =
    "date/time         : 2026-12-13\r\n"
    "exception class   : EAccessViolation\r\n"
    "exception message : boom\r\n"
    "version           : 1.0\r\n"
    "computer name     : host\r\n"
    "operating system  : Linux\r\n"
    "callstack crc     : $11111111, $22222222, $33333333\r\n"
    "\r\n"
    "error details:\r\n"
    "at line 7";

// Reads in binary mode, so CRLF pairs come back as written. A file that cannot be opened gives an
// empty string, which then fails the caller's comparison instead of throwing.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Transports that record what was asked of them and answer as told.
struct TFakeTransports {
  // Held while the upload and mail handlers write the record.
  std::mutex Lock;
  std::vector<std::string> Calls;
  // The handlers look at these answers when they are called, so a test may change one after the
  // transports are installed, as the attachment test does with MailOk.
  bool Online = true, UploadOk = false, MailOk = false;
  // Handed back unchanged: 1 ends the delivery as sent, 0 lets it go on to the next way, and 2
  // from the mail interface means a cancelled dialog, which ends it as well.
  int32_t MapiResult = 0, MailtoResult = 0;
  qel::TUploadRequest Upload;
  qel::TMailRequest Mail;
  std::vector<std::string> Attached;  // the send-as names the mail got
  std::string MailtoBody, MailtoSubject, MailtoRecipients, ErrorText;
  // The handlers capture this object by pointer, so it has to stay at its address for as long as
  // they can be called. That is why the fixture keeps it behind a unique_ptr.
  qel::TDeliveryTransports Make() {
    qel::TDeliveryTransports t;
    t.IsOnline = [this](bool) { return Online; };
    t.Upload = [this](const qel::TUploadRequest& R) {
      std::lock_guard<std::mutex> guard(Lock);
      Calls.push_back("upload");
      Upload = R;
      // The record is read after the delivery has returned, so it does not hold on to the pointer
      // to the attachment lists.
      Upload.Lists = nullptr;
      return UploadOk;
    };
    t.Mail = [this](const qel::TMailRequest& R) {
      std::lock_guard<std::mutex> guard(Lock);
      Calls.push_back("mail");
      Mail = R;
      // The names are copied out while the request is being handled. They add up over several
      // deliveries, because nothing empties the vector in between.
      for (size_t i = 0; i < R.Lists->Count(); ++i) Attached.push_back(ToUtf8(R.Lists->SendAs[i]));
      return MailOk;
    };
    t.Mapi = [this](const WStr&, const WStr&, const WStr&, bool, platform::forms::TForm*, const std::vector<WStr>&,
                    const std::vector<WStr>&) {
      Calls.push_back("mapi");
      return MapiResult;
    };
    t.Mailto = [this](const WStr& To, const WStr& Subject, const WStr& Body) {
      Calls.push_back("mailto");
      MailtoRecipients = ToUtf8(To);
      MailtoSubject = ToUtf8(Subject);
      MailtoBody = ToUtf8(Body);
      return MailtoResult;
    };
    // Takes the text in place of opening a window, so a failed delivery runs through without a
    // user.
    t.ErrorBox = [this](platform::forms::TForm*, const WStr& Text) {
      Calls.push_back("error box");
      ErrorText = ToUtf8(Text);
    };
    return t;
  }
  // Turns the order of calls into one comparable text, such as "upload,mail,mapi"; without calls
  // it is empty.
  std::string CallText() {
    std::string out;
    for (const auto& c : Calls) out += (out.empty() ? "" : ",") + c;
    return out;
  }
};

// Holds one settings object and one set of fakes per test. Tests change S and Fake directly and
// then go through Deliver.
class QelSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qelsendXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
    S = std::make_shared<qel::TIQESettings>(kModule, true);
    // The program's own resource decides the starting values, so these switches are cleared
    // through member pointers. A test then sees just the ways it turned on itself. A new delivery
    // switch belongs in this list too, or its built-in value could leak into the expected calls.
    for (auto set : {&qel::IQESettings::SetUploadToFogBugz, &qel::IQESettings::SetUploadToBugZilla,
                     &qel::IQESettings::SetUploadToMantis, &qel::IQESettings::SetUploadToCustomScript,
                     &qel::IQESettings::SetMailAsSmtpServer, &qel::IQESettings::SetMailAsSmtpClient,
                     &qel::IQESettings::SetMailViaMapi, &qel::IQESettings::SetMailViaMailto,
                     &qel::IQESettings::SetAttachBugReport, &qel::IQESettings::SetAttachBugReportFile,
                     &qel::IQESettings::SetDeleteBugReportFile, &qel::IQESettings::SetAutoSendPrgrBox})
      ((*S).*set)(false);
    S->SetMailAddr(u"dev@example.org");
    S->SetMailFrom(u"");
    // With no sender set, the sender has to be derived from the recipients.
    S->SetHttpServer("https://bugs.example.org/");
    // The trailing slash matters: a tracker upload must lose it, a script upload must keep it.
    S->SetSmtpServer("smtp.example.org");
    // Differs from 25 on purpose, so that the port of direct delivery can be told from the
    // configured one.
    S->SetSmtpPort(587);
    S->SetSmtpTls(true);
    S->SetSmtpAccount(u"reporter");
    S->SetMailSubject(u"Crash: %exceptClass% (%exceptMsg%)");
    S->SetMailBody(u"See the report.");
    S->SetSendFailureMsg(u"Nothing went out.");
    S->SetBugReportFile(FromUtf8(Dir + "/bugreport.txt"));
    Fake = std::make_unique<TFakeTransports>();
    qel::SetDeliveryTransports(Fake->Make());
  }
  void TearDown() override {
    // Comes first, because the installed handlers point into Fake, or into locals of a test body
    // that has already ended.
    qel::SetDeliveryTransports(qel::DefaultDeliveryTransports());
    // The settings object is released before the resource it was loaded from is unregistered.
    S.reset();
    qel::UnregisterSettingsResource(kModule);
    qel::ClearReportTempFolder();
    std::filesystem::remove_all(Dir);
  }
  // Delivers in the calling thread: no thread pointer is passed, and the result is that of the
  // attempt itself. The background test calls DeliverBugReport directly instead.
  int32_t Deliver(bool Hidden = false) {
    return qel::DeliverBugReport(FromUtf8(kReport), nullptr, nullptr, Hidden, false, S, false, nullptr);
  }
  std::string Dir;
  std::shared_ptr<qel::TIQESettings> S;
  std::unique_ptr<TFakeTransports> Fake;
};

// Walks through the chain upload, mail, mail interface, mailto, error box. Each row gives the
// switches, the answers of the fakes, the calls expected from them and the value Deliver must
// return.
TEST_F(QelSend, TransportsAreTriedInTheirFixedOrderUntilOneSucceeds) {
  // The first group of flags goes into the settings, Hidden into Deliver, and the rest into the
  // fakes. In the cancelled row, for instance, the mail interface answers 2, so mailto is not
  // tried although it would succeed, and the result is 2.
  struct Case {
    const char* Name;
    bool Script, Client, Mapi, Mailto, Hidden, Online;
    bool UploadOk, MailOk;
    int32_t MapiResult, MailtoResult;
    const char* Calls;
    int32_t Result;
  } cases[] = {
      {"upload succeeds", true, true, true, true, false, true, true, true, 1, 1, "upload", 1},
      {"mail after a failed upload", true, true, true, true, false, true, false, true, 1, 1, "upload,mail", 1},
      {"mail interface next", true, true, true, true, false, true, false, false, 1, 1, "upload,mail,mapi", 1},
      {"mailto last", true, true, true, true, false, true, false, false, 0, 1, "upload,mail,mapi,mailto", 1},
      {"all fail: the error box", true, true, true, true, false, true, false, false, 0, 0,
       "upload,mail,mapi,mailto,error box", 0},
      {"hidden: no mailto, no box", true, true, true, true, true, true, false, false, 0, 1, "upload,mail,mapi", 0},
      {"cancelled mail dialog ends it", false, false, true, true, false, true, false, false, 2, 1, "mapi", 2},
      {"offline: no upload, no mail", true, true, false, false, false, false, true, true, 0, 0, "error box", 0},
      {"nothing switched on", false, false, false, false, false, true, true, true, 1, 1, "error box", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh fake clears the calls of the previous row. The old handlers point to the fake
    // destroyed here, so the new ones must be installed before the next delivery.
    Fake = std::make_unique<TFakeTransports>();
    Fake->Online = c.Online;
    Fake->UploadOk = c.UploadOk;
    Fake->MailOk = c.MailOk;
    Fake->MapiResult = c.MapiResult;
    Fake->MailtoResult = c.MailtoResult;
    qel::SetDeliveryTransports(Fake->Make());
    S->SetUploadToCustomScript(c.Script);
    S->SetMailAsSmtpClient(c.Client);
    S->SetMailViaMapi(c.Mapi);
    S->SetMailViaMailto(c.Mailto);
    EXPECT_EQ(Deliver(c.Hidden), c.Result);
    EXPECT_EQ(Fake->CallText(), c.Calls);
  }
  // Only the last row's fake is left by now; that row has nothing switched on and therefore ends
  // in the error box.
  EXPECT_EQ(Fake->ErrorText, "Nothing went out.");
}

// Lets upload and mail fail, so that one delivery fills both records, then compares their fields
// with the settings and the report header.
TEST_F(QelSend, TheRequestsCarryTheSettingsAndTheReport) {
  S->SetMailAddr(u"first@example.org; second@example.org");
  S->SetUploadToMantis(true);
  S->SetUploadToBugZilla(true);
  S->SetMailAsSmtpClient(true);
  // Two trackers are switched on, but the record keeps the latest upload request, so finding
  // Bugzilla there also shows that Mantis was not tried after the failure.
  EXPECT_EQ(Deliver(), 0);
  // Bugzilla comes before Mantis; the tracker's server loses its trailing "/".
  EXPECT_EQ(Fake->Upload.Kind, qel::TUploadKind::BugZilla);
  EXPECT_EQ(Fake->Upload.Server, u"https://bugs.example.org");
  EXPECT_EQ(Fake->Upload.Case.CallstackCrc, u"$11111111, $22222222, $33333333");
  EXPECT_EQ(Fake->Upload.Case.OperatingSystem, u"Linux");
  EXPECT_EQ(Fake->Upload.Case.Version, u"1.0");
  EXPECT_EQ(Fake->Upload.Case.ComputerName, u"host");
  // Without "MailFrom" the sender is the first recipient, named qelExcept.
  EXPECT_EQ(Fake->Upload.Sender, u"qelExcept <first@example.org>");
  EXPECT_EQ(Fake->Mail.Sender, u"qelExcept <first@example.org>");
  EXPECT_EQ(Fake->Mail.ReplyTo, u"qelExcept <first@example.org>");
  EXPECT_EQ(Fake->Mail.Server, "smtp.example.org");
  EXPECT_EQ(Fake->Mail.Port, 587);
  EXPECT_TRUE(Fake->Mail.Tls);
  EXPECT_EQ(Fake->Mail.Account, u"reporter");
  EXPECT_EQ(Fake->Mail.Subject, u"Crash: EAccessViolation (boom)");
  // The script keeps its server text as it is; direct delivery has no server and port 25.
  S->SetUploadToMantis(false);
  S->SetUploadToBugZilla(false);
  S->SetUploadToCustomScript(true);
  S->SetMailAsSmtpClient(false);
  S->SetMailAsSmtpServer(true);
  S->SetMailFrom(u"Reporter <rep@example.org>");
  Deliver();
  EXPECT_EQ(Fake->Upload.Kind, qel::TUploadKind::Script);
  EXPECT_EQ(Fake->Upload.Server, u"https://bugs.example.org/");
  EXPECT_EQ(Fake->Mail.Server, "");
  EXPECT_EQ(Fake->Mail.Port, 25);
  EXPECT_EQ(Fake->Mail.Sender, u"Reporter <rep@example.org>");
  // No recipients: no mail at all.
  Fake->Calls.clear();
  S->SetMailAddr(u"");
  // Hidden, so that the failed upload does not add an error box to the calls.
  Deliver(true);
  EXPECT_EQ(Fake->CallText(), "upload");
}

// With mailto as the single way, the mail body is the report itself and not the configured
// MailBody text.
TEST_F(QelSend, OnlyMailtoOpensTheMailProgramWithTheWholeReport) {
  S->SetMailViaMailto(true);
  Fake->MailtoResult = 1;
  EXPECT_EQ(Deliver(), 1);
  EXPECT_EQ(Fake->CallText(), "mailto");
  EXPECT_EQ(Fake->MailtoBody, kReport);
  EXPECT_EQ(Fake->MailtoSubject, "Crash: EAccessViolation (boom)");
  EXPECT_EQ(Fake->MailtoRecipients, "dev@example.org");
  // No attachment was prepared: nothing in the temporary folder.
  const std::string temp = ToUtf8(qel::GetReportTempFolder());
  // is_empty throws for a folder that does not exist, so this also relies on GetReportTempFolder
  // returning one that does.
  EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// Three deliveries over the same file: the report alone, the whole file with a failing mail, and
// the whole file with a successful one.
TEST_F(QelSend, TheReportFileIsAttachedAndDeletedOnlyAfterASuccess) {
  const std::string file = Dir + "/bugreport.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // first delivery.
  std::ofstream(file, std::ios::binary) << "older report\r\n\r\n";
  S->SetMailAsSmtpServer(true);
  S->SetAttachBugReport(true);
  S->SetBugReportSendAs(u"report.txt");
  // The current report alone.
  Deliver(true);
  ASSERT_EQ(Fake->Attached, std::vector<std::string>{"report.txt"});
  // The copy takes its name from the BugReportFile setting, while the mail shows it as report.txt.
  // The folder path already ends with a separator.
  const std::string copy = ToUtf8(qel::GetReportTempFolder()) + "bugreport.txt";
  EXPECT_EQ(ReadFile(copy), std::string(kReport) + "\r\n\r\n");
  // The whole file, with the current report added; the mail fails, so the file stays.
  S->SetAttachBugReportFile(true);
  S->SetDeleteBugReportFile(true);
  Deliver(true);
  EXPECT_EQ(ReadFile(copy), "older report\r\n\r\n" + std::string(kReport) + "\r\n\r\n");
  EXPECT_TRUE(std::filesystem::exists(file));
  // Sent: the file is deleted.
  Fake->MailOk = true;
  EXPECT_EQ(Deliver(true), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The upload sees the configured fields first, followed by the mail texts. With an empty mail body
// there is no field for it, so four fields arrive in total.
TEST_F(QelSend, FieldsGetTheMailTextsOnACopy) {
  S->SetUploadToCustomScript(true);
  S->GetAdditionalFields()->Add(u"Product", u"Tolvane");
  qel::TDeliveryTransports t = Fake->Make();
  std::vector<std::pair<std::string, std::string>> seen;
  // The fields are read inside the handler, while the request is valid. They are collected in
  // order, since the comparison below checks the order too.
  t.Upload = [&](const qel::TUploadRequest& R) {
    for (int32_t i = 0; i < R.Fields->GetItemCount(); ++i)
      seen.emplace_back(ToUtf8(R.Fields->GetItem(i)), ToUtf8(R.Fields->GetContent(R.Fields->GetItem(i))));
    return true;
  };
  qel::SetDeliveryTransports(t);
  S->SetMailBody(u"");
  EXPECT_EQ(Deliver(), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"Product", "Tolvane"},
                                                                    {"MailFrom", "qelExcept <dev@example.org>"},
                                                                    {"MailSubject", "Crash: EAccessViolation (boom)"},
                                                                    {"MailAddr", "dev@example.org"}}));
  // The stored list still has its single entry, so the mail texts went into a copy and do not pile
  // up with each delivery.
  EXPECT_EQ(S->GetAdditionalFields()->GetItemCount(), 1);
}

// The upload blocks until the test releases it. If DeliverBugReport waited for the upload, it
// would never return, because the release comes after that call.
TEST_F(QelSend, BackgroundSendingReturnsAtOnceAndTheThreadCanBeWaitedFor) {
  std::mutex lock;
  std::condition_variable changed;
  bool release = false, entered = false;
  qel::TDeliveryTransports t = Fake->Make();
  std::thread::id sender;
  t.Upload = [&](const qel::TUploadRequest&) {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    sender = std::this_thread::get_id();
    changed.notify_all();
    // Waiting gives up the lock, which lets the test thread look at entered and set release.
    changed.wait(guard, [&] { return release; });
    return true;
  };
  qel::SetDeliveryTransports(t);
  S->SetUploadToCustomScript(true);
  std::unique_ptr<qel::TSendThread> thread;
  // The 1 comes back while the upload is still pending, so here it means that sending has started,
  // not that it succeeded.
  EXPECT_EQ(qel::DeliverBugReport(FromUtf8(kReport), nullptr, nullptr, true, true, S, false, &thread), 1);
  ASSERT_NE(thread, nullptr);
  {
    std::unique_lock<std::mutex> guard(lock);
    // The time limit turns a send thread that never starts into a failed test instead of an
    // endless wait.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; }));
    EXPECT_NE(sender, std::this_thread::get_id());
    release = true;
    changed.notify_all();
  }
  // The handler uses locals of this test by reference, so the thread has to finish before they go
  // out of scope.
  thread->Wait();
  // Inside a send thread, or with nothing to send, no thread is made.
  EXPECT_EQ(qel::DeliverBugReport(u"", nullptr, nullptr, true, true, S, false, &thread), 0);
  // The call also clears the pointer, which still held the finished thread from above.
  EXPECT_EQ(thread, nullptr);
}

// "@" and "." stay, while ",", "&", "=", "?", spaces and line breaks become percent codes, so text
// from a report cannot start a new URL field.
TEST(QelSendMailto, TheUrlEscapesEverythingButAddressCharacters) {
  EXPECT_EQ(qel::MailtoUrl(u"a@b.org,c@d.org", u"Crash & burn", u"line 1\r\nx=1?"),
            "mailto:a@b.org%2Cc@d.org?subject=Crash%20%26%20burn&body=line%201%0D%0Ax%3D1%3F");
  // Other characters are escaped by their UTF-8 bytes: U+00E4 becomes C3 A4. Empty parts keep
  // their place in the URL.
  EXPECT_EQ(qel::MailtoUrl(u"", u"\u00e4", u""), "mailto:?subject=%C3%A4&body=");
  EXPECT_EQ(qel::SendViaMapi(u"a@b.org", u"", u"", false, nullptr, {}, {}), qel::kDeliveryFailed);
}

// Puts a script named xdg-open in front of the real one and checks what it was given and how its
// exit code is turned into a result.
TEST(QelSendMailto, TheDesktopOpenerGetsTheUrlAsOneArgument) {
  char pattern[] = "/tmp/qelmailtoXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string script = dir + "/xdg-open";
  // The script writes its argument count and first argument to args and exits with the code from
  // the environment, 0 by default. The temporary stream must be closed before the script is run,
  // because Linux refuses to execute a file that is open for writing.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << dir << "/args'\nexit ${QEL_FAKE_OPEN_EXIT:-0}\n";
  chmod(script.c_str(), 0755);
  const char* oldPath = getenv("PATH");
  // Copied at once, since the following setenv may invalidate the pointer from getenv.
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir + ":" + saved).c_str(), 1);
  const int32_t sent = qel::SendViaMailto(u"a@b.org", u"x; rm -rf /", u"body");
  setenv("QEL_FAKE_OPEN_EXIT", "4", 1);
  const int32_t failed = qel::SendViaMailto(u"a@b.org", u"", u"");
  unsetenv("QEL_FAKE_OPEN_EXIT");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(failed, 0);
  // Each run overwrites args, so this is what the second call passed: one argument, with subject
  // and body empty.
  EXPECT_EQ(ReadFile(dir + "/args"), "1\nmailto:a@b.org?subject=&body=\n");
  std::filesystem::remove_all(dir);
}

// The stored form of a password as a settings writer makes it.
std::string Encipher(std::string Data, const std::string& Key, uint64_t Vector) {
  // Pads to Blowfish's 8-byte blocks with bytes that hold the pad length. A text that already fits
  // gets a whole extra block, so the last byte always tells how much to remove.
  const size_t pad = 8 - Data.size() % 8;
  Data.append(pad, static_cast<char>(pad));
  qel::BlowfishCrypt(Data.data(), static_cast<int32_t>(Data.size()), true, false, Vector, Key);
  return Data;
}
// Two layers, the account's inside and the server's outside, so deciphering starts with the
// server. The 9 UTF-8 bytes of the test password grow to 16 in the first layer and 24 in the
// second, before Base64.
WStr StoredPassword(const std::string& Password, const std::string& Account, const std::string& Server) {
  return FromUtf8(qel::Base64EncodeStr(Encipher(Encipher(Password, Account, 0x5BD03E77), Server, 0x2F6A91C4)));
}

TEST(QelSettingPasswords, StoredPasswordsAreBoundToServerAndAccount) {
  const WStr stored = StoredPassword("s3cret \xC3\xA4", "reporter", "smtp.example.org");
  EXPECT_EQ(qel::DecryptSettingPassword(stored, u"reporter", u"smtp.example.org"), u"s3cret \u00e4");
  // A wrong account or server must not yield the password; what comes out instead is left open.
  EXPECT_NE(qel::DecryptSettingPassword(stored, u"other", u"smtp.example.org"), u"s3cret \u00e4");
  EXPECT_NE(qel::DecryptSettingPassword(stored, u"reporter", u"mail.example.org"), u"s3cret \u00e4");
  EXPECT_EQ(qel::DecryptSettingPassword(u"not base64!", u"reporter", u"smtp.example.org"), u"");
  EXPECT_EQ(qel::DecryptSettingPassword(u"", u"reporter", u"smtp.example.org"), u"");
  // The settings loader deciphers the stored value with it.
  constexpr qel::TModule kPasswordModule = 0x7d5c00000000;
  std::vector<qel::TQEProperty> props;
  const std::vector<uint8_t>& base = qel::ProgramSettingsResource();
  qel::ParseSettingsBytes(base.data(), base.size(), props);
  // Replaces the first property of that name or appends a new one. The first one counts when a key
  // occurs twice, so replacing it is enough.
  auto setText = [&props](const char* Name, const WStr& Value) {
    qel::TQEProperty p;
    p.name = Name;
    p.typ = qel::ptString;
    p.vStr = qel::NewDualString(Value);
    for (qel::TQEProperty& q : props)
      if (q.name == Name) {
        q = p;
        return;
      }
    props.push_back(p);
  };
  setText("SmtpServer", u"smtp.example.org");
  setText("SmtpAccount", u"reporter");
  setText("SmtpPassword", stored);
  qel::RegisterSettingsResource(kPasswordModule, qel::EncodeSettingsResource(props));
  // Must be in place before the settings object below loads, and is removed afterwards because it
  // is process-wide.
  qel::SetPasswordDecipher(&qel::DecryptSettingPassword);
  {
    qel::TIQESettings s(kPasswordModule, true);
    EXPECT_EQ(s.GetSmtpPassword(), u"s3cret \u00e4");
  }
  qel::SetPasswordDecipher(nullptr);
  qel::UnregisterSettingsResource(kPasswordModule);
}

}  // namespace
