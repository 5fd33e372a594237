/*
 * Delivers one bug report, trying web upload, SMTP mail, the system mail interface and a mailto
 * link in that order until one does not fail. DeliverBugReport may first start a thread that calls
 * it again with InSendThread set. Otherwise it gathers the report, the screen shot and extra files
 * into transfer lists. The upload and mail requests hold plain pointers to these lists, the
 * settings and the progress box, which therefore have to outlive both calls. A successful delivery
 * marks the exception object and may delete the report file.
 */
#include "report/qelsend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/forms/forms.h"
#include "platform/process_launch.h"
#include "platform/sysinfo.h"
#include "platform/utf16.h"
#include "report/qelcrypt.h"
#include "report/qelmail.h"
#include "report/qelnvbitmap.h"
#include "report/qelprocess.h"
#include "report/qelprogress.h"
#include "report/qelsave.h"
#include "report/qelsmtp.h"
#include "report/qelthreads.h"

namespace qel {

namespace {

std::mutex gTransportsLock;
TDeliveryTransports gTransports = DefaultDeliveryTransports();  // guarded by gTransportsLock

// 8-bit text (the addresses and server names of the settings) as wide text, byte for byte.
WStr Widen(const AStr& Text) {
  WStr wide;
  wide.reserve(Text.size());
  // Going through unsigned char keeps byte 0xE9 at U+00E9; a signed char would be sign-extended to
  // 0xFFE9.
  for (const char c : Text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

bool FileExists(const WStr& Name) {
  struct stat st;
  return !Name.empty() && stat(platform::ToUtf8(Name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFile(const WStr& Name) {
  if (!Name.empty()) unlink(platform::ToUtf8(Name).c_str());
}

bool CopyFileOver(const WStr& From, const WStr& To) {
  std::error_code error;
  return std::filesystem::copy_file(platform::ToUtf8(From), platform::ToUtf8(To),
                                    std::filesystem::copy_options::overwrite_existing, error) &&
         !error;
}

// The report added at the end of a copied report file, as a save would write it.
void AppendReport(const WStr& File, const WStr& Report) {
  const int fd = open(platform::ToUtf8(File).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const std::string bytes = platform::ToUtf8(Report + u"\r\n\r\n");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take fewer bytes than asked, so the loop resumes at done. An interrupted call is
    // repeated, and other failures end the attempt.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The large values are the kilobyte figures of the formats times 1024, as in 50 * 1024 = 51200. A
// value not listed gives pf256Colors.
TPngFormat PngFormatOfDepth(int32_t Depth) {
  switch (Depth) {
    case 4: return pf16Grays;
    case 51200: return pf50kb;
    case 102400: return pf100kb;
    case 204800: return pf200kb;
    case 307200: return pf300kb;
    default: return pf256Colors;
  }
}

// Settings and Lists are dereferenced and so must be set, while Box and Fields are passed on as
// pointers.
bool DefaultUpload(const TUploadRequest& R) {
  IQESettings& s = *R.Settings;
  TWinHttp http(R.Server, THttpProgress(), u"", u"", u"", u"", s.GetBugTrackerPassword(), s.GetBugTrackerAccount(),
                s.GetHttpPassword(), s.GetHttpAccount(), false, s.GetHttpPort(), s.GetHttpSsl());
  http.SetProgressBox(R.Box);
  switch (R.Kind) {
    case TUploadKind::FogBugz: return http.UploadBugToFogBugz(s, R.Case, *R.Lists, R.Fields);
    case TUploadKind::BugZilla: return http.UploadBugToBugZilla(s, R.Case, *R.Lists);
    case TUploadKind::Mantis: return http.UploadBugToMantis(s, R.Case, *R.Lists);
    case TUploadKind::Script: return http.Post(s, R.Sender, R.Fields, *R.Lists);
  }
  return false;
}

bool DefaultMail(const TMailRequest& R) {
  return SendBugReportMail(R.Sender, R.Recipients, R.ReplyTo, *R.Settings, R.Box, R.Tls, R.Ssl, R.Port, R.Password,
                           R.Account, R.Server, R.Lists->Fields, R.Lists->SendAs, R.Lists->Files, R.Body, R.Subject);
}

void DefaultErrorBox(platform::forms::TForm*, const WStr& Text) {
  ProgressAlertApplication().MessageDlg(platform::ToUtf8(Text), platform::forms::mtError, platform::forms::mbOK);
}

}  // namespace

TDeliveryTransports DefaultDeliveryTransports() {
  TDeliveryTransports t;
  t.IsOnline = [](bool MayDial) { return IsOnline(MayDial); };
  t.Upload = &DefaultUpload;
  t.Mail = &DefaultMail;
  t.Mapi = &SendViaMapi;
  t.Mailto = &SendViaMailto;
  t.ErrorBox = &DefaultErrorBox;
  return t;
}

void SetDeliveryTransports(TDeliveryTransports Transports) {
  std::lock_guard<std::mutex> guard(gTransportsLock);
  gTransports = std::move(Transports);
}

// Returns a copy, so a delivery runs without the lock and keeps its set even if
// SetDeliveryTransports is called meanwhile.
TDeliveryTransports DeliveryTransports() {
  std::lock_guard<std::mutex> guard(gTransportsLock);
  return gTransports;
}

int32_t SendViaMapi(const WStr&, const WStr&, const WStr&, bool, platform::forms::TForm*, const std::vector<WStr>&,
                    const std::vector<WStr>&) {
  return kDeliveryFailed;
}

AStr MailtoUrl(const WStr& Recipients, const WStr& Subject, const WStr& Body) {
  const TCharSet& set = MailtoCharSet();
  // Each part is escaped on its own, so a "&" in the subject becomes %26 and cannot begin another
  // field, while the separators stay as written.
  return "mailto:" + EscapeBytes(platform::ToUtf8(Recipients), set, '%') + "?subject=" +
         EscapeBytes(platform::ToUtf8(Subject), set, '%') + "&body=" + EscapeBytes(platform::ToUtf8(Body), set, '%');
}

int32_t SendViaMailto(const WStr& Recipients, const WStr& Subject, const WStr& Body) {
  // Blocks until the opener ends. Exit code 0 says that the link was handed over, not that the
  // user sent the mail.
  const int code = platform::WaitForProcess(platform::SpawnProgram({"xdg-open", MailtoUrl(Recipients, Subject, Body)}));
  return code == 0 ? kDeliverySent : kDeliveryFailed;
}

WStr DeliverySender(IQESettings& Settings) {
  const WStr from = Settings.GetMailFrom();
  if (!from.empty()) return from;
  WStr list = Settings.GetMailAddr();
  // A list can be non-empty and still hold no address; the count guards the access to item 0.
  if (list.empty() || CountMailAddresses(list) == 0) return WStr();
  return u"qelExcept " + Widen(FormatMailAddress(MailAddressItem(list, 0), false));
}

void SendBugReportThread(std::unique_ptr<TSendBugReportExRec> Record) {
  // Passing true for InSendThread stops the call from starting another thread. Record keeps the
  // report, screen shot and settings alive until it returns.
  DeliverBugReport(Record->bugReport, Record->screenShot, nullptr, Record->hidden, true, Record->settings, true, nullptr);
  Record.reset();
}

int32_t DeliverBugReport(const WStr& Report, std::shared_ptr<INVBitmap> ScreenShot, platform::forms::TForm* Parent,
                         bool Hidden, bool SendInBackground, std::shared_ptr<IQESettings> Settings, bool InSendThread,
                         std::unique_ptr<TSendThread>* Out) {
  // Cleared before the first return, so the caller cannot mistake an earlier thread for one of
  // this delivery.
  if (Out) Out->reset();
  if (Report.empty() || !Settings) return kDeliveryFailed;

  if (SendInBackground && !InSendThread && !ProcessLocksHeld(250)) {
    auto record = std::make_unique<TSendBugReportExRec>();
    // The record takes copies, so the originals are still there if the thread cannot be started
    // and the delivery continues below.
    record->bugReport = Report;
    record->screenShot = ScreenShot;
    record->hidden = Hidden;
    record->settings = Settings;
    try {
      std::thread thread([r = std::move(record)]() mutable { SendBugReportThread(std::move(r)); });
      if (Out) *Out = std::make_unique<TSendThread>(std::move(thread));
      else thread.detach();
      // Here this means that the thread was started, not that the report has arrived.
      return kDeliverySent;
    } catch (const std::system_error&) {
      // No thread: the delivery goes on in this one.
    }
  }

  IQESettings& s = *Settings;
  const TDeliveryTransports transports = DeliveryTransports();
  auto* exception = dynamic_cast<TIQEException*>(&s);
  const WStr recipients = s.GetMailAddr();
  const WStr sender = DeliverySender(s);
  WStr subject = s.GetMailSubject(), body = s.GetMailBody();
  const WStr exceptClass = ReportHeaderValue(Report, u"exception class");
  const WStr details = ReportSectionText(Report, u"error details");
  const WStr message = ReportHeaderValue(Report, u"exception message");
  ExpandReportVariables(s.Module(), subject, exceptClass, details, Report, message);
  ExpandReportVariables(s.Module(), body, exceptClass, details, Report, message);

  const bool fogBugz = s.GetUploadToFogBugz(), bugZilla = s.GetUploadToBugZilla(), mantis = s.GetUploadToMantis(),
             script = s.GetUploadToCustomScript();
  const bool upload = fogBugz || bugZilla || mantis || script;
  const bool smtpServer = s.GetMailAsSmtpServer(), smtpClient = s.GetMailAsSmtpClient(), mapi = s.GetMailViaMapi();

  std::shared_ptr<IProgressAlert> box;
  TTransferLists lists;
  WStr reportFile, shotFile;
  bool deleteAfter = false;
  // A mailto link takes the report as its text, so with that transport alone no files are
  // prepared, and box and lists stay empty.
  if (smtpServer || smtpClient || upload || mapi) {
    const std::shared_ptr<IQEAttachments> attachments = NewAttachments();
    const WStr temp = GetReportTempFolder();
    if (s.GetAttachBugReport()) {
      const WStr setting = s.GetBugReportFile();
      // Looks where an automatic save puts the file: the expanded setting first, then the fallback
      // for a bare name.
      reportFile = ExpandRelativePath(setting);
      if (!FileExists(reportFile) && setting.find_first_of(u"/\\") == WStr::npos)
        reportFile = FallbackReportFileName(s, setting);
      if (!temp.empty()) {
        WStr copy = temp + FileNameOfPath(reportFile);
        if (s.GetAttachBugReportFile() && CopyFileOver(reportFile, copy)) {
          deleteAfter = s.GetDeleteBugReportFile();
          // If an automatic save has already put this report into the file, the copy holds it too,
          // and appending would send it twice.
          if (!(exception && exception->GetMailWasSaved())) AppendReport(copy, Report);
        } else {
          // A copy left by an earlier delivery has to go first, because with append on the save
          // would add to it.
          DeleteFile(copy);
          if (!SaveBugReportFile(copy, Report, nullptr, true, s)) {
            copy = temp + Int64ToDecW(platform::TickCount()) + FileNameOfPath(reportFile);
            if (!SaveBugReportFile(copy, Report, nullptr, true, s)) DeleteFile(copy);
          }
        }
        // Without an attached copy the original report file must survive, so the deletion is
        // called off.
        if (FileExists(copy)) attachments->Add(copy, s.GetBugReportSendAs(), s.GetBugReportZip(), u"BugReport");
        else deleteAfter = false;
      }
    }
    if (ScreenShot && !temp.empty()) {
      const WStr png = temp + u"screenShot.png";
      DeleteFile(png);
      if (ScreenShot->SavePng(png, PngFormatOfDepth(s.GetScreenShotDepth()))) {
        shotFile = png;
        attachments->Add(png, s.GetScreenShotSendAs(), s.GetScreenShotZip(), u"ScreenShot");
      }
    }
    if (const std::shared_ptr<IQEAttachments> more = s.GetAdditionalAttachments()) {
      more->Lock();
      for (int32_t i = 0; i < more->GetItemCount(); ++i) {
        WStr file, sendAs, zip, field;
        if (more->GetItem(i, file, sendAs, zip, field)) attachments->Add(file, sendAs, zip, field);
      }
      more->Unlock();
    }
    box = PrepareDeliveryAttachments(s, attachments.get(), InSendThread, Hidden, Parent, lists);
  }

  std::shared_ptr<IQEFields> fields;
  // Works on a clone, so the mail values set below do not end up in the settings' own fields.
  if (const std::shared_ptr<IQEFields> add = s.GetAdditionalFields()) fields = add->Clone();
  if (fields) {
    const std::pair<const char16_t*, WStr> extra[] = {
        {u"MailFrom", sender}, {u"MailSubject", subject}, {u"MailBody", body}, {u"MailAddr", recipients}};
    // An empty value leaves a configured field of the same name as it is.
    for (const auto& [name, value] : extra)
      if (!value.empty()) fields->SetContent(name, value);
  }

  int32_t result = kDeliveryFailed;
  const AStr httpServer = s.GetHttpServer();
  if (upload && !httpServer.empty() && transports.IsOnline && transports.IsOnline(!Hidden)) {
    TUploadRequest request;
    // Only the first kind switched on is tried; if it fails, the delivery moves on to mail, not to
    // another tracker.
    request.Kind = fogBugz ? TUploadKind::FogBugz
                   : bugZilla ? TUploadKind::BugZilla
                   : mantis   ? TUploadKind::Mantis
                              : TUploadKind::Script;
    request.Server = Widen(httpServer);
    // One trailing slash is dropped for the trackers; a script address stays exactly as
    // configured.
    if (request.Kind != TUploadKind::Script && !request.Server.empty() && request.Server.back() == u'/')
      request.Server.pop_back();
    request.Settings = &s;
    request.Box = box.get();
    request.Case.Title = s.GetBugTrackerTitle();
    request.Case.Description = s.GetBugTrackerDescription();
    request.Case.CallstackCrc = ReportHeaderValue(Report, u"callstack crc");
    request.Case.OperatingSystem = ReportHeaderValue(Report, u"operating system");
    request.Case.Version = ReportHeaderValue(Report, u"version");
    request.Case.ComputerName = ReportHeaderValue(Report, u"computer name");
    request.Case.Sender = sender;
    request.Case.AssignTo = s.GetBugTrackerAssignTo();
    request.Case.Area = s.GetBugTrackerArea();
    request.Case.Project = s.GetBugTrackerProject();
    request.Lists = &lists;
    request.Fields = fields.get();
    request.Sender = sender;
    if (transports.Upload && transports.Upload(request)) result = kDeliverySent;
  }

  if (result == kDeliveryFailed && (smtpServer || smtpClient) && transports.Mail) {
    TMailRequest request;
    request.Sender = sender;
    request.Recipients = recipients;
    request.ReplyTo = sender;
    request.Settings = &s;
    request.Box = box.get();
    request.Lists = &lists;
    request.Body = body;
    request.Subject = subject;
    bool go = false;
    // This mode wins when both are on. It leaves Server empty and Port at 25, because each
    // recipient's mail exchanger is contacted directly.
    if (smtpServer) {
      go = !recipients.empty();
    } else {
      request.Server = s.GetSmtpServer();
      request.Tls = s.GetSmtpTls();
      request.Ssl = s.GetSmtpSsl();
      request.Port = static_cast<uint16_t>(s.GetSmtpPort());
      request.Password = s.GetSmtpPassword();
      request.Account = s.GetSmtpAccount();
      go = !recipients.empty() && !request.Server.empty();
    }
    if (go && transports.IsOnline && transports.IsOnline(!Hidden) && transports.Mail(request)) result = kDeliverySent;
  }

  if (box) box->Close();
  // After a failure the picture stays on disk if the system mail step below may still have to
  // attach it.
  if (!shotFile.empty() && (result == kDeliverySent || !mapi)) DeleteFile(shotFile);

  if (result == kDeliveryFailed) {
    if (mapi && transports.Mapi) result = transports.Mapi(recipients, subject, body, Hidden, Parent, lists.SendAs, lists.Files);
    // kDeliveryCancelled does not count as failed, so after a cancelled mail dialog neither the
    // mail program nor the error box follows.
    if (result == kDeliveryFailed && s.GetMailViaMailto() && !Hidden && transports.Mailto) {
      // The link carries just this report, not the file with the older ones, so the file is kept.
      deleteAfter = false;
      result = transports.Mailto(recipients, subject, Report);
    }
    if (result == kDeliveryFailed && !Hidden && transports.ErrorBox) transports.ErrorBox(Parent, s.GetSendFailureMsg());
  }

  if (result == kDeliverySent) {
    if (exception) exception->SetMailWasSent(true);
    if (deleteAfter && !reportFile.empty() && s.GetDeleteBugReportFile()) {
      const std::string path = platform::ToUtf8(reportFile);
      chmod(path.c_str(), 0600);
      unlink(path.c_str());
    }
  }
  return result;
}

WStr DecryptSettingPassword(const WStr& Stored, const WStr& Account, const WStr& Server) {
  AStr data = Base64DecodeStr(platform::ToUtf8(Stored));
  if (data.empty()) return WStr();
  // Both calls change data in place. The server and account names act as keys, so a stored
  // password has to be enciphered again when either name changes.
  BlowfishDecryptStr(data, platform::ToUtf8(Server), 0x2F6A91C4ull);
  BlowfishDecryptStr(data, platform::ToUtf8(Account), 0x5BD03E77ull);
  return Utf8ToWideStr(data);
}

}  // namespace qel
