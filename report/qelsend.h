#pragma once
// Sending a bug report away, and the process endings that follow an exception.
//
// DeliverBugReport tries the transports in a fixed order and stops at the first that succeeds:
//   1. web upload (FogBugz, Bugzilla, Mantis or the HTTP script: the first switched on),
//   2. mail by SMTP (straight to each recipient's mail exchanger, or through the configured server),
//   3. the system's mail interface (there is none here: it always answers "failed"),
//   4. the user's mail program through a "mailto:" URL (not for hidden deliveries),
// and, when everything failed and the delivery is not hidden, shows the "SendFailMsg" box. The
// transports are reached through TDeliveryTransports so that tests can put doubles in their place.
//
// Background sending: the delivery runs again in a thread of its own (TSendThread), which the
// exception object keeps so that closing and restarting can wait for it.
//
// Process endings: RelaunchProcess starts the program again and ends this process with exit code 2;
// TerminateSelf ends it with exit code 1 at once (no handlers, no clean-up).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/qeldelivery.h"
#include "report/qelexception.h"
#include "report/qelsettings.h"
#include "report/qelstrings.h"
#include "report/qelwinhttp.h"

namespace platform::forms {
class TForm;
}

namespace qel {

class INVBitmap;
class IProgressAlert;

// Results of a delivery (fixed).
inline constexpr int32_t kDeliveryFailed = 0;
inline constexpr int32_t kDeliverySent = 1;
inline constexpr int32_t kDeliveryCancelled = 2;  // the user cancelled the system mail dialog

enum class TUploadKind { FogBugz, BugZilla, Mantis, Script };

struct TUploadRequest {
  TUploadKind Kind = TUploadKind::Script;
  WStr Server;  // without a trailing "/" for the trackers
  IQESettings* Settings = nullptr;
  IProgressAlert* Box = nullptr;  // may be nullptr
  TTrackerCase Case;
  const TTransferLists* Lists = nullptr;
  IQEFields* Fields = nullptr;
  WStr Sender;
};

struct TMailRequest {
  WStr Sender, Recipients, ReplyTo;
  IQESettings* Settings = nullptr;
  IProgressAlert* Box = nullptr;
  bool Tls = false, Ssl = false;
  uint16_t Port = 25;
  WStr Password, Account;
  AStr Server;  // empty: each recipient's mail exchanger
  const TTransferLists* Lists = nullptr;
  WStr Body, Subject;
};

struct TDeliveryTransports {
  std::function<bool(bool MayDial)> IsOnline;
  std::function<bool(const TUploadRequest& Request)> Upload;
  std::function<bool(const TMailRequest& Request)> Mail;
  std::function<int32_t(const WStr& Recipients, const WStr& Subject, const WStr& Body, bool Hidden,
                        platform::forms::TForm* Parent, const std::vector<WStr>& SendAs, const std::vector<WStr>& Files)>
      Mapi;
  std::function<int32_t(const WStr& Recipients, const WStr& Subject, const WStr& Body)> Mailto;
  std::function<void(platform::forms::TForm* Parent, const WStr& Text)> ErrorBox;
};
// The library's own transports.
TDeliveryTransports DefaultDeliveryTransports();
void SetDeliveryTransports(TDeliveryTransports Transports);
TDeliveryTransports DeliveryTransports();

// The system mail interface does not exist here: always kDeliveryFailed.
int32_t SendViaMapi(const WStr& Recipients, const WStr& Subject, const WStr& Body, bool Hidden,
                    platform::forms::TForm* Parent, const std::vector<WStr>& SendAs, const std::vector<WStr>& Files);
// "mailto:" + recipients + "?subject=...&body=..." with every byte but letters, digits, "." and "@"
// escaped, so the URL cannot become anything but a mail link.
AStr MailtoUrl(const WStr& Recipients, const WStr& Subject, const WStr& Body);
// Opens the URL with the desktop's opener ("xdg-open", found on the PATH, started with an argument
// vector); kDeliverySent when it reports success.
int32_t SendViaMailto(const WStr& Recipients, const WStr& Subject, const WStr& Body);

// The sender of a delivery: "MailFrom", else "qelExcept <first recipient>", else empty.
WStr DeliverySender(IQESettings& Settings);

// Sends the report (see the top of this file). Out, when given, receives the background thread (and is
// cleared first).
int32_t DeliverBugReport(const WStr& Report, std::shared_ptr<INVBitmap> ScreenShot, platform::forms::TForm* Parent,
                         bool Hidden, bool SendInBackground, std::shared_ptr<IQESettings> Settings, bool InSendThread,
                         std::unique_ptr<TSendThread>* Out);

// What the send thread carries; it owns counted references until the delivery returns.
struct TSendBugReportExRec {
  WStr bugReport;
  std::shared_ptr<INVBitmap> screenShot;
  bool hidden = false;
  std::shared_ptr<IQESettings> settings;
};
void SendBugReportThread(std::unique_ptr<TSendBugReportExRec> Record);

// Starts the program again (CommandLine, or this process's own when empty) in the current folder,
// hands the new process the exception history before it runs, and ends this process with exit code 2,
// also when the new one could not be started.
[[noreturn]] void RelaunchProcess(const WStr* CommandLine);
// Ends the process at once with exit code 1.
[[noreturn]] void TerminateSelf();
// Exit codes (fixed).
inline constexpr int kRelaunchExitCode = 2;
inline constexpr int kTerminateSelfExitCode = 1;

// A stored (enciphered) password back as text: Base64, then Blowfish in counter mode keyed by the
// server name, then by the account name. Empty when the stored text is not Base64.
WStr DecryptSettingPassword(const WStr& Stored, const WStr& Account, const WStr& Server);

// Installs the exception object's send, save, print, restart and close hooks and the settings'
// password decipher.
void InstallDeliveryHooks();

}  // namespace qel
