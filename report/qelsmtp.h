#pragma once
// The SMTP client that sends a bug report as a MIME multipart mail: to a configured mail server (with
// SSL from the first byte, or STARTTLS, and AUTH LOGIN) or straight to a recipient's mail exchanger.
//
// Dialogue (each command ends in CRLF; a reply is complete when it ends in CRLF and its last line has a
// blank after the code):
//   greeting 220; EHLO name 250 (HELO name 250 when EHLO is refused); STARTTLS 220 and the handshake,
//   then EHLO again; AUTH LOGIN 334, Base64 account 334, Base64 password 235; MAIL FROM:<a> 250;
//   RCPT TO:<b> 250 per recipient; DATA 354; the message; CRLF "." 250; QUIT 221.
// The message: head, a text part, one Base64 part per attachment, each opened by "--" + boundary, and
// "--" + boundary + "--" at the end. Every line of the data that starts with "." gets a second one.
//
// TLS is OpenSSL's. The server's certificate is verified against the system's trusted certificates (or
// the file set with SetSmtpTrustedCertificates) and must name the server. AUTH is sent only over TLS
// unless AllowAuthWithoutTls is on. Passwords never appear in LastError or anywhere else.
//
// A TSmtp belongs to the thread that made it; every wait lasts at most 7 seconds. Nothing raises.
//
// States: Create connects and runs the dialogue up to authentication (ServerOk, AuthOk tell how
// far it got); SendMail moves to the data phase (FinalNeeded); SendFile adds parts while in it;
// Finalize ends the data (FinalDone) and quits (QuitDone); the destructor ends whatever is still open.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

class IProgressAlert;
class IQESettings;
struct TOpenAttachments;

// Off: AUTH LOGIN is refused on a connection without TLS.
extern std::atomic<bool> AllowAuthWithoutTls;
// A PEM file of certificates to trust instead of the system's (empty: the system's).
void SetSmtpTrustedCertificates(const std::string& PemFile);

// The multipart boundary of mails and HTTP uploads.
extern const char* const kMultipartBoundary;

// Port 0: 465 with SSL; 587 with TLS and credentials; else 25.
uint16_t SmtpPortFor(uint16_t Port, bool Ssl, bool Tls, bool HasCredentials);
// "12 Dec 2026 22:09:06 UT" (UTC, no weekday, day without a leading zero).
AStr MailDateText();
// "<" + 16 lower-case hex digits of the UTC time in 100 ns since 1601 + "@qelExcept>".
AStr NewMessageId();
// True when a reply is complete: longer than two characters, ending in CRLF, its last line with a blank
// as fourth character.
bool IsSmtpReplyComplete(const AStr& Reply);
// Doubles the "." that starts a line (the first line included).
AStr DotStuff(const AStr& Data);

class TSmtp {
 public:
  TSmtp(const AStr& Server, const WStr& Password, const WStr& Account, bool Tls, bool Ssl, uint16_t Port);
  ~TSmtp();
  TSmtp(const TSmtp&) = delete;
  TSmtp& operator=(const TSmtp&) = delete;

  bool SendMail(const WStr& Sender, const WStr& Recipients, const WStr& Body, const WStr& Subject,
                const WStr& ReplyTo);
  // One attachment part from an open file; Progress gets 0..1000. False after a failed read (the part is
  // cut short and the message can no longer be ended properly).
  bool SendFile(int Handle, uint32_t Size, const std::function<void(int32_t)>& Progress, const WStr& Name);
  bool Finalize();

  const AStr& LastError() const { return FLastErrorStr; }
  bool ServerOk() const { return FServerOk; }
  bool SslOk() const { return FSslOk; }
  bool AuthOk() const { return FAuthOk; }
  bool AuthNeeded() const { return FAuthNeeded; }

 private:
  bool Send(const AStr& Bytes);
  bool SendReceive(const AStr& Command, const char* Expected, AStr& Reply, bool ClosedIsOk = false);
  bool Receive(const char* Expected, AStr& Reply, bool ClosedIsOk = false);
  bool StartSecureChannel();
  bool SecureChannelSteps();
  bool Hello(AStr& Reply);
  void Fail(const AStr& Text);

  AStr FServer;
  int FSocket = -1;
  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  bool FServerOk = false;
  bool FSslOk = false;
  bool FAuthNeeded = false;
  bool FAuthOk = false;
  bool FFinalNeeded = false;
  bool FFinalDone = false;
  bool FQuitDone = false;
  AStr FLastErrorStr;
};

// What one delivery by mail needs besides its recipients and files.
struct TMailDelivery {
  AStr Server;  // empty: each recipient's mail exchanger
  WStr Password, Account;
  bool Tls = false, Ssl = false;
  uint16_t Port = 0;
  WStr Sender, Body, Subject, ReplyTo;
  std::vector<WStr> SendAs;  // parallel to the open files
};

// The port of direct delivery to a mail exchanger (25).
extern std::atomic<uint16_t> DirectDeliveryPort;

// One connection: the recipients' exchanger when no server is given, the mail, every open file, the
// end; true only when every step succeeded. The box moves one area per step.
bool SendMailToServer(const WStr& Recipients, const TOpenAttachments& Open, const TMailDelivery& Data,
                      IProgressAlert* Box);
// A bug report by mail: the files opened and the box laid out, then one connection to Server for all
// recipients, or without a server one per recipient to its own exchanger (true when any succeeded);
// the box and the files are closed at the end.
bool SendBugReportMail(const WStr& Sender, const WStr& Recipients, const WStr& ReplyTo, IQESettings& Settings,
                       IProgressAlert* Box, bool Tls, bool Ssl, uint16_t Port, const WStr& Password,
                       const WStr& Account, const AStr& Server, const std::vector<WStr>& FieldNames,
                       const std::vector<WStr>& SendAsNames, const std::vector<WStr>& Files, const WStr& Body,
                       const WStr& Subject);

}  // namespace qel
