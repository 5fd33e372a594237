/*
 * Holds an SMTP conversation over one socket, in clear or inside TLS, and builds the MIME message
 * it delivers. The constructor connects, greets, upgrades to TLS and logs in, leaving its outcome
 * in flags that gate the later steps: SendMail needs FAuthOk, SendFile needs FFinalNeeded, and
 * Finalize closes the data and quits. Commands go through SendReceive, which checks the reply
 * code; message data goes through Send alone, because the server answers only after the closing
 * dot. The name of the trust file is shared by all connections under a lock.
 */
#include "report/qelsmtp.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/codepage.h"
#include "platform/socket.h"
#include "report/qelcrypt.h"
#include "report/qelmail.h"
#include "report/qelprocess.h"

namespace qel {

std::atomic<bool> AllowAuthWithoutTls{false};
// The underscore is not in the standard Base64 alphabet, so a Base64 line cannot be mistaken for
// the boundary that ends its part.
const char* const kMultipartBoundary = "----=_qelExcept_NextPart_7D3F19A2C84E";

namespace {

// Milliseconds. The socket timeouts use whole seconds of it, so a value such as 7500 would give
// them 7 seconds.
constexpr int kWaitMs = 7000;
std::mutex TrustLock;
std::string TrustFile;  // guarded by TrustLock

AStr Ansi(const WStr& Text) {
  std::string Bytes;
  platform::EncodeCodePage(1252, Text, Bytes);
  return Bytes;
}

AStr Lower(AStr S) {
  // The cast keeps the index in 0..255 where char is signed.
  for (char& C : S) C = char(LowerCaseTable[uint8_t(C)]);
  return S;
}

bool Contains(const AStr& LowerText, const char* LowerNeedle) { return LowerText.find(LowerNeedle) != AStr::npos; }

AStr FirstLine(const AStr& Reply) {
  // Without a line feed find gives npos and the whole reply is taken. The loops then trim the CR
  // and blanks: "550-No\r\n550 Bye\r\n" gives "550-No".
  AStr Line = Reply.substr(0, Reply.find('\n'));
  while (!Line.empty() && uint8_t(Line.back()) <= ' ') Line.pop_back();
  size_t B = 0;
  while (B < Line.size() && uint8_t(Line[B]) <= ' ') ++B;
  return Line.substr(B);
}

// Lone line feeds become CRLF, as SMTP counts lines by CRLF only.
AStr CrLf(const AStr& Text) {
  AStr Out;
  Out.reserve(Text.size() + Text.size() / 32);
  for (size_t i = 0; i < Text.size(); ++i) {
    // Looks back in the source, not in Out, so existing CRLF pairs stay as they are: "a\nb\r\n"
    // becomes "a\r\nb\r\n".
    if (Text[i] == '\n' && (i == 0 || Text[i - 1] != '\r')) Out += '\r';
    Out += Text[i];
  }
  return Out;
}

// Addresses and names come from settings and from what a user typed: a line break inside one would
// start a command or a header of its own, so control characters become blanks.
AStr NoControls(AStr Text) {
  for (char& C : Text)
    if (uint8_t(C) < 0x20 || C == 0x7F) C = ' ';
  return Text;
}

AStr WrapBase64(const AStr& Data) {
  const AStr B = Base64EncodeStr(Data);
  AStr Out;
  // 76 is a multiple of 4, so no group of four is split between lines. 100 bytes encode to 136
  // characters, giving lines of 76 and 60; empty data gives no line.
  for (size_t i = 0; i < B.size(); i += 76) Out += B.substr(i, 76) + "\r\n";
  return Out;
}

// A subject or file name: an encoded word in UTF-8 when it needs it, else the 8-bit text.
AStr EncodedWord(const WStr& Text) { return "=?UTF-8?B?" + Base64EncodeStr(WideStrToUtf8(Text)) + "?="; }
bool NeedsUtf8(const WStr& Text) { return AlwaysUtf8 || HasNonAnsiChars(Text); }

}  // namespace

void SetSmtpTrustedCertificates(const std::string& PemFile) {
  std::lock_guard<std::mutex> Guard(TrustLock);
  TrustFile = PemFile;
}

uint16_t SmtpPortFor(uint16_t Port, bool Ssl, bool Tls, bool HasCredentials) {
  if (Port != 0) return Port;
  // Ssl is tested before Tls, so with both set and credentials given the port is 465. Tls without
  // credentials stays at 25.
  if (Ssl) return 465;
  if (Tls && HasCredentials) return 587;
  return 25;
}

AStr MailDateText() {
  // A fixed table rather than strftime, whose month names follow the locale.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t Now = time(nullptr);
  struct tm T;
  gmtime_r(&Now, &T);
  char Text[64];
  snprintf(Text, sizeof Text, "%d %s %d %02d:%02d:%02d UT", T.tm_mday, kMonths[T.tm_mon], T.tm_year + 1900, T.tm_hour,
           T.tm_min, T.tm_sec);
  return Text;
}

AStr NewMessageId() {
  // 100-ns units since 1601-01-01: the Unix epoch is 11644473600 seconds later.
  const auto Since1970 = std::chrono::system_clock::now().time_since_epoch();
  // One second after the Unix epoch is 10000000 ticks, which gives 116444736010000000.
  const uint64_t Ticks =
      uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Since1970).count() / 100) + 116444736000000000ull;
  char Text[40];
  snprintf(Text, sizeof Text, "<%016llx@qelExcept>", static_cast<unsigned long long>(Ticks));
  return Text;
}

bool IsSmtpReplyComplete(const AStr& Reply) {
  // The length test also keeps the size - 3 below from wrapping around.
  if (Reply.size() <= 2 || Reply.compare(Reply.size() - 2, 2, "\r\n") != 0) return false;
  // Starts left of the final CRLF, so it finds the one before the last line. In "250-A\r\n250
  // B\r\n" (14 characters) it finds 5, Start is 7 and Reply[10] is the blank: complete. With just
  // the first 7 characters Start is 0 and Reply[3] is "-": more lines follow.
  const size_t Before = Reply.rfind("\r\n", Reply.size() - 3);
  const size_t Start = Before == AStr::npos ? 0 : Before + 2;
  return Reply.size() - 2 - Start >= 4 && Reply[Start + 3] == ' ';
}

AStr DotStuff(const AStr& Data) {
  AStr Out;
  Out.reserve(Data.size() + 8);
  for (size_t i = 0; i < Data.size(); ++i) {
    // The first byte counts as a line start, so each call must begin on a fresh line. SendMail and
    // SendFile keep to this by ending what they send with CRLF.
    if (Data[i] == '.' && (i == 0 || Data[i - 1] == '\n')) Out += '.';
    Out += Data[i];
  }
  return Out;
}

// ---- the connection ----
TSmtp::TSmtp(const AStr& Server, const WStr& Password, const WStr& Account, bool Tls, bool Ssl, uint16_t Port)
    : FServer(Server) {
  // An account or a password alone counts as credentials, which affects the default port, the use
  // of STARTTLS and the login.
  const bool HasCredentials = !Account.empty() || !Password.empty();
  // If this fails, all flags stay false, so SendMail refuses and the destructor has nothing to
  // close.
  FSocket = platform::CreateTcpSocket();
  if (FSocket < 0) return;
  uint32_t Address = 0;
  int Code = 0;
  std::string Text;
  if (!platform::ParseAddress(Server, Address) && !platform::ResolveHostName(Server, Address, Code, Text)) {
    Fail("Server not found (" + Text + ")");
    return;
  }
  Port = SmtpPortFor(Port, Ssl, Tls, HasCredentials);
  // Non-blocking just for the connect, so that it can be given up after kWaitMs. Blocking mode
  // must return before any data flows, because Send and the TLS handshake take an incomplete
  // operation as failure and do not retry.
  platform::SetSocketBlocking(FSocket, false);
  if (platform::StartConnect(FSocket, Address, htons(Port)) != 0 || platform::WaitForConnect(FSocket, kWaitMs) != 0) {
    Fail("No connection to server");
    return;
  }
  platform::SetSocketBlocking(FSocket, true);
  // Blocking reads and writes inside TLS records are bounded as well.
  timeval Wait{kWaitMs / 1000, 0};
  setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
  setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);

  // With Ssl the handshake comes before the greeting, as the server speaks only inside TLS from
  // the first byte.
  if (Ssl && !StartSecureChannel()) {
    Fail("SSL failed");
    return;
  }
  AStr Reply;
  if (!Receive("220", Reply)) {
    Fail("HELO failed (" + FirstLine(Reply) + ")");
    return;
  }
  if (!Hello(Reply)) {
    Fail("HELO failed (" + FirstLine(Reply) + ")");
    return;
  }
  // From here on the server takes commands and is owed a QUIT; Finalize and the destructor go by
  // this flag.
  FServerOk = true;
  const AStr Caps = Lower(Reply);
  // Matching up to the line end accepts the keyword only as a whole line. The last line of a reply
  // has a blank after the code, the earlier ones a hyphen.
  const bool TlsSupported = !Ssl && (Contains(Caps, "250-starttls\r\n") || Contains(Caps, "250 starttls\r\n"));
  // With credentials STARTTLS is used whenever offered: a password never travels in the clear when it
  // need not.
  if (TlsSupported && (Tls || HasCredentials)) {
    if (!SendReceive("STARTTLS", "220", Reply)) {
      Fail("TLS failed");
      return;
    }
    // The greeting is repeated because what the server offered before the handshake no longer
    // counts. Reply then holds the new list, which the search for AUTH below reads.
    const bool Shaken = StartSecureChannel();
    if (!Shaken || !Hello(Reply)) {
      Fail(Shaken ? "2nd HELO failed (" + FirstLine(Reply) + ")" : "TLS failed");
      return;
    }
  }
  // Means that SendMail may go ahead, not that a login took place: a server that offers no LOGIN
  // is used without one.
  FAuthOk = true;
  // "250-AUTH=LOGIN PLAIN" reads "250 AUTH LOGIN PLAIN" once "-" and "=" are blanks.
  AStr Normal = Lower(Reply);
  for (char& C : Normal)
    if (C == '-' || C == '=') C = ' ';
  // The leading CRLF keeps the first line, which holds the server's greeting, from being taken for
  // the AUTH line.
  const size_t AuthAt = Normal.find("\r\n250 auth");
  if (AuthAt != AStr::npos) {
    const size_t LineEnd = Normal.find("\r\n", AuthAt + 2);
    // The added blank lets " login " match when LOGIN is the last word, as in "250 auth plain
    // login".
    const AStr AuthLine = Normal.substr(AuthAt + 2, LineEnd == AStr::npos ? AStr::npos : LineEnd - AuthAt - 2) + " ";
    if (Contains(AuthLine, " login ")) {
      FAuthNeeded = true;
      if (HasCredentials) {
        if (!FSsl && !AllowAuthWithoutTls) {
          FAuthOk = false;
          Fail("Authentication failed (no secure connection)");
          return;
        }
        // Each step waits for the server's consent, so the password is not sent when the account
        // is refused. The error text quotes the server's reply, not what was sent.
        FAuthOk = SendReceive("AUTH LOGIN", "334", Reply) &&
                  SendReceive(Base64EncodeStr(WideStrToUtf8(Account)), "334", Reply) &&
                  SendReceive(Base64EncodeStr(WideStrToUtf8(Password)), "235", Reply);
        if (!FAuthOk) Fail("Authentication failed (" + FirstLine(Reply) + ")");
      }
    }
  }
}

bool TSmtp::Hello(AStr& Reply) {
  const AStr Name = Ansi(ComputerNameStr());
  // After the fallback to HELO the reply normally lists no extensions, so neither STARTTLS nor
  // AUTH is found in it.
  return SendReceive("EHLO " + Name, "250", Reply) || SendReceive("HELO " + Name, "250", Reply);
}

void TSmtp::Fail(const AStr& Text) {
  // The first failure is kept, as later ones tend to be its consequences.
  if (FLastErrorStr.empty()) FLastErrorStr = Text;
}

// Returns at the first failing step without cleaning up: StartSecureChannel frees FSsl, and the
// destructor frees FCtx.
bool TSmtp::SecureChannelSteps() {
  FCtx = SSL_CTX_new(TLS_client_method());
  if (!FCtx) return false;
  SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
  std::string Trust;
  {
    // Copied under the lock, so that the slow loading of certificates runs outside it.
    std::lock_guard<std::mutex> Guard(TrustLock);
    Trust = TrustFile;
  }
  const bool Loaded = Trust.empty() ? SSL_CTX_set_default_verify_paths(FCtx) == 1
                                    : SSL_CTX_load_verify_locations(FCtx, Trust.c_str(), nullptr) == 1;
  if (!Loaded) return false;
  // Makes SSL_connect fail on a bad chain or a wrong name; a client without it would carry on.
  SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
  FSsl = SSL_new(FCtx);
  if (!FSsl || SSL_set_fd(FSsl, FSocket) != 1) return false;
  // The certificate must name the server: its address when a dotted address was given, else its name.
  uint32_t Dotted = 0;
  // Param belongs to FSsl and must not be freed here.
  X509_VERIFY_PARAM* Param = SSL_get0_param(FSsl);
  if (platform::ParseAddress(FServer, Dotted)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(Param, FServer.c_str()) != 1) return false;
  } else {
    // A wildcard must stand for a whole label: "*.host" can match, "m*.host" cannot.
    X509_VERIFY_PARAM_set_hostflags(Param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(FSsl, FServer.c_str()) != 1) return false;
    SSL_set_tlsext_host_name(FSsl, FServer.c_str());
  }
  if (SSL_connect(FSsl) != 1) return false;
  FSslOk = true;
  return true;
}

bool TSmtp::StartSecureChannel() {
  if (SecureChannelSteps()) return true;
  ERR_clear_error();
  // Nothing more can be said on this connection, not even QUIT.
  if (FSsl) SSL_free(FSsl);
  // Null keeps the destructor from freeing it twice.
  FSsl = nullptr;
  FServerOk = false;
  return false;
}

bool TSmtp::Send(const AStr& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // A write may take less than asked, so Done moves by what was really written.
    const size_t Piece = std::min<size_t>(1024, Bytes.size() - Done);
    if (FSsl) {
      const int N = SSL_write(FSsl, Bytes.data() + Done, int(Piece));
      if (N <= 0) {
        ERR_clear_error();
        return false;
      }
      Done += size_t(N);
    } else {
      const long N = platform::SendBytes(FSocket, Bytes.data() + Done, Piece);
      if (N <= 0) return false;
      Done += size_t(N);
    }
  }
  return true;
}

bool TSmtp::Receive(const char* Expected, AStr& Reply, bool ClosedIsOk) {
  Reply.clear();
  char Buffer[4096];
  for (;;) {
    // Bytes that OpenSSL has already decrypted do not make the socket readable; waiting for them
    // would time out with the reply at hand.
    if (!(FSsl && SSL_pending(FSsl) > 0) && platform::WaitReadable(FSocket, kWaitMs) != 1) return false;
    long N;
    if (FSsl) {
      N = SSL_read(FSsl, Buffer, sizeof Buffer);
      if (N <= 0) {
        const int Error = SSL_get_error(FSsl, int(N));
        ERR_clear_error();
        // No application data has come out yet, for instance from a partial record, so wait for
        // the socket again.
        if (Error == SSL_ERROR_WANT_READ) continue;
        N = Error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      }
    } else {
      N = platform::ReceiveBytes(FSocket, Buffer, sizeof Buffer);
    }
    // A server that hangs up is only a success after QUIT, where it may skip its reply.
    if (N == 0) return ClosedIsOk && Reply.empty();
    if (N < 0) return false;
    Reply.append(Buffer, size_t(N));
    if (Reply.size() > 65536) return false;  // no reply is that long
    // The code is read from the first line; the lines of one reply share it.
    if (IsSmtpReplyComplete(Reply)) return Reply.compare(0, 3, Expected) == 0;
  }
}

bool TSmtp::SendReceive(const AStr& Command, const char* Expected, AStr& Reply, bool ClosedIsOk) {
  Reply.clear();
  return Send(Command + "\r\n") && Receive(Expected, Reply, ClosedIsOk);
}

// ---- the message ----
bool TSmtp::SendMail(const WStr& Sender, const WStr& Recipients, const WStr& Body, const WStr& Subject,
                     const WStr& ReplyTo) {
  if (!FAuthOk || FFinalNeeded || FFinalDone) return false;
  AStr Reply;
  if (!SendReceive("MAIL FROM:" + NoControls(FormatMailAddress(Sender, false)), "250", Reply)) return false;
  WStr List = Recipients;
  const int32_t Count = CountMailAddresses(List);
  int32_t Accepted = 0;
  // A refused recipient is skipped: with one of three refused the mail still goes to the other
  // two, and the result can still be true.
  for (int32_t i = 0; i < Count; ++i)
    if (SendReceive("RCPT TO:" + NoControls(FormatMailAddress(MailAddressItem(List, i), false)), "250", Reply))
      ++Accepted;
  if (Accepted == 0) return false;
  if (!SendReceive("DATA", "354", Reply)) return false;
  // Set once the server expects data. From now on it reads everything as message text until the
  // lone dot, so no command may be sent before that.
  FFinalNeeded = true;

  const AStr SubjectText = NeedsUtf8(Subject) ? EncodedWord(Subject)
                                              : "=?ISO-8859-1?Q?" + EscapeBytes(Ansi(Subject), UrlAndQCharSet(), '=') + "?=";
  const bool Utf8Body = NeedsUtf8(Body);
  // Base64 in lines of 76, as mail lines must stay short.
  const AStr BodyText = Utf8Body ? WrapBase64(WideStrToUtf8(Body)) : CrLf(Ansi(Body)) + "\r\n";
  const WStr& Answer = ReplyTo.empty() ? Sender : ReplyTo;
  AStr Head;
  Head += "To: " + NoControls(FormatMailAddress(MailAddressItem(List, 0), true)) + "\r\n";
  Head += "From: " + NoControls(FormatMailAddress(Sender, true)) + "\r\n";
  Head += "Reply-To: " + NoControls(FormatMailAddress(Answer, true)) + "\r\n";
  Head += "Subject: " + SubjectText + "\r\n";
  Head += "Date: " + MailDateText() + "\r\n";
  Head += "Message-ID: " + NewMessageId() + "\r\n";
  Head += "MIME-Version: 1.0\r\n";
  Head += std::string("Content-Type: multipart/mixed; boundary=\"") + kMultipartBoundary + "\"\r\n";
  Head += "\r\nThis is a multi-part message in MIME format.\r\n\r\n";
  Head += std::string("--") + kMultipartBoundary + "\r\n";
  Head += std::string("Content-Type: text/plain; charset=\"") + (Utf8Body ? "utf-8" : "iso-8859-1") + "\"\r\n";
  Head += std::string("Content-Transfer-Encoding: ") + (Utf8Body ? "base64" : "8bit") + "\r\n";
  Head += "\r\n" + BodyText;
  return Send(DotStuff(Head));
}

bool TSmtp::SendFile(int Handle, uint32_t Size, const std::function<void(int32_t)>& Progress, const WStr& Name) {
  if (!FFinalNeeded || FFinalDone) return false;
  // A quote or a line break in the name would end the parameter or the header: such names are encoded.
  const bool Plain = !NeedsUtf8(Name) && Name.find_first_of(u"\"\r\n") == WStr::npos;
  const AStr NameText = Plain ? NoControls(Ansi(Name)) : EncodedWord(Name);
  AStr Head = std::string("--") + kMultipartBoundary + "\r\n";
  Head += "Content-Type: " + WideStrToUtf8(MimeTypeOfFile(Name)) + "; name=\"" + NameText + "\"\r\n";
  Head += "Content-Transfer-Encoding: base64\r\n";
  Head += "Content-Disposition: attachment; filename=\"" + NameText + "\"\r\n\r\n";
  if (!Send(DotStuff(Head))) {
    // With the flag cleared, neither Finalize nor the destructor sends the closing dot, so the
    // server is not told that a truncated message is complete.
    FFinalNeeded = false;
    return false;
  }
  uint64_t Done = 0;
  // 255 is a multiple of 3, so a full piece encodes to 340 characters without padding. Padding can
  // appear only in the last piece, and the lines join into one valid Base64 text.
  char Piece[255];
  while (Done < Size) {
    const size_t Want = size_t(std::min<uint64_t>(sizeof Piece, Size - Done));
    // Reading by offset leaves the handle's file position alone, so the same open file can be sent
    // again to the next recipient.
    const ssize_t Got = pread(Handle, Piece, Want, off_t(Done));
    // A short read counts as failure too, for instance when the file has shrunk below Size.
    if (Got != ssize_t(Want)) {
      Send("\r\n");
      FFinalNeeded = false;
      return false;
    }
    if (!Send(Base64EncodeBuf(Piece, int32_t(Got)) + "\r\n")) {
      FFinalNeeded = false;
      return false;
    }
    Done += uint64_t(Got);
    // Done is 64 bits wide, so the product does not overflow for large files. 510 of 1020 bytes
    // gives 500, and the last piece gives 1000.
    if (Progress) Progress(int32_t(Done * 1000 / Size));
  }
  return true;
}

bool TSmtp::Finalize() {
  bool Ok = true;
  AStr Reply;
  if (FFinalNeeded && !FFinalDone) {
    // Set before sending, so that the destructor does not repeat the end of the data after a
    // failure.
    FFinalDone = true;
    // SendReceive adds a CRLF, which makes the lone dot line. It must bypass DotStuff, which would
    // double the dot.
    Ok = Send(std::string("--") + kMultipartBoundary + "--\r\n") && SendReceive("\r\n.", "250", Reply);
  }
  if (FServerOk && !FQuitDone) {
    FQuitDone = true;
    // QUIT stands first in the expression, so it is sent even when the data was not accepted.
    Ok = SendReceive("QUIT", "221", Reply, true) && Ok;
  }
  return Ok;
}

TSmtp::~TSmtp() {
  AStr Reply;
  if (FServerOk) {
    if (FFinalNeeded && !FFinalDone) {
      FFinalDone = true;
      SendReceive("\r\n.", "250", Reply);
    }
    if (!FQuitDone) {
      FQuitDone = true;
      // Drops a transaction that was begun but not completed, before quitting.
      SendReceive("RSET", "250", Reply);
      SendReceive("QUIT", "221", Reply, true);
    }
  }
  if (FSsl) {
    // The shutdown still writes to the socket, so the socket is closed last.
    SSL_shutdown(FSsl);
    SSL_free(FSsl);
  }
  if (FCtx) SSL_CTX_free(FCtx);
  ERR_clear_error();
  if (FSocket >= 0) platform::CloseSocket(FSocket);
}

}  // namespace qel
