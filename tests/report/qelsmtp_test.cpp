// The SMTP client against a scripted server on 127.0.0.1 that speaks plain SMTP, STARTTLS or TLS from
// the first byte with a certificate made by the test.

#include "report/qelsmtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/socket.h"
#include "report/qelcrypt.h"
#include "report/qelmail.h"

namespace {

using qel::AStr;

// A self-signed certificate for the given names, written as PEM files (key and certificate).
struct TCertificate {
  std::string KeyFile, CertFile;
  TCertificate(const std::string& Dir, const std::string& Name, const std::string& AltNames) {
    EVP_PKEY* Key = EVP_EC_gen("P-256");
    X509* Cert = X509_new();
    X509_set_version(Cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(Cert), 3600);
    X509_set_pubkey(Cert, Key);
    X509_NAME* Subject = X509_get_subject_name(Cert);
    X509_NAME_add_entry_by_txt(Subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qel test"), -1, -1, 0);
    X509_set_issuer_name(Cert, Subject);
    X509V3_CTX Ctx;
    X509V3_set_ctx(&Ctx, Cert, Cert, nullptr, nullptr, 0);
    for (auto [Nid, Value] : {std::pair<int, std::string>{NID_subject_alt_name, AltNames},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, Nid, Value.c_str());
      X509_add_ext(Cert, Ext, -1);
      X509_EXTENSION_free(Ext);
    }
    X509_sign(Cert, Key, EVP_sha256());
    KeyFile = Dir + "/" + Name + ".key";
    CertFile = Dir + "/" + Name + ".pem";
    FILE* F = fopen(KeyFile.c_str(), "w");
    PEM_write_PrivateKey(F, Key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(F);
    F = fopen(CertFile.c_str(), "w");
    PEM_write_X509(F, Cert);
    fclose(F);
    X509_free(Cert);
    EVP_PKEY_free(Key);
  }
};

struct TPeerOptions {
  bool ImplicitTls = false;
  bool OfferStartTls = false;
  std::string AuthLine;            // e.g. "250-AUTH=LOGIN": offered in the EHLO reply
  bool AuthOnlyAfterTls = false;
  bool RejectEhlo = false;
  bool SilentQuit = false;         // hang up on QUIT without a reply
  bool HangUpInData = false;       // hang up instead of answering the end of data
  std::string CertFile, KeyFile;
};

// One connection of a scripted SMTP server; what the client said is kept for the test.
class TSmtpPeer {
 public:
  explicit TSmtpPeer(TPeerOptions Options) : FOptions(std::move(Options)) {
    FListen = platform::CreateTcpSocket();
    platform::SetSocketReuseAddress(FListen);
    platform::BindSocket(FListen, htonl(INADDR_LOOPBACK), 0);
    platform::ListenSocket(FListen, 1);
    uint32_t Address = 0;
    platform::SocketLocalEnd(FListen, Address, FPort);
    FThread = std::thread([this] { Run(); });
  }
  ~TSmtpPeer() {
    platform::ShutdownSocket(FListen);
    FThread.join();
    platform::CloseSocket(FListen);
  }
  uint16_t Port() const { return ntohs(FPort); }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> G(FLock);
    return FCommands;
  }
  std::string Data() {
    std::lock_guard<std::mutex> G(FLock);
    return FData;
  }
  void Wait() {
    for (int i = 0; i < 500 && !FDone; ++i) usleep(10000);
  }

 private:
  bool Write(const std::string& S) {
    if (FSsl) return SSL_write(FSsl, S.data(), int(S.size())) == int(S.size());
    return platform::SendBytes(FSocket, S.data(), S.size()) == long(S.size());
  }
  // Multi-line replies go out in small pieces, so that the client must wait for the last line.
  bool Reply(const std::string& S) {
    for (size_t i = 0; i < S.size(); i += 7) {
      if (!Write(S.substr(i, 7))) return false;
      usleep(2000);
    }
    return true;
  }
  bool ReadLine(std::string& Line) {
    for (;;) {
      const size_t End = FBuffer.find("\r\n");
      if (End != std::string::npos) {
        Line = FBuffer.substr(0, End);
        FBuffer.erase(0, End + 2);
        return true;
      }
      char B[4096];
      int N;
      if (FSsl) {
        N = SSL_read(FSsl, B, sizeof B);
      } else {
        if (platform::WaitReadable(FSocket, 10000) != 1) return false;
        N = int(platform::ReceiveBytes(FSocket, B, sizeof B));
      }
      if (N <= 0) return false;
      FBuffer.append(B, size_t(N));
    }
  }
  bool StartTls() {
    FCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(FCtx, FOptions.CertFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(FCtx, FOptions.KeyFile.c_str(), SSL_FILETYPE_PEM);
    FSsl = SSL_new(FCtx);
    SSL_set_fd(FSsl, FSocket);
    timeval Wait{10, 0};
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
    return SSL_accept(FSsl) == 1;
  }
  void Note(const std::string& Line) {
    std::lock_guard<std::mutex> G(FLock);
    FCommands.push_back(Line);
  }
  void Run() {
    FSocket = platform::AcceptSocket(FListen);
    if (FSocket >= 0) Dialogue();
    if (FSsl) {
      SSL_shutdown(FSsl);
      SSL_free(FSsl);
    }
    if (FCtx) SSL_CTX_free(FCtx);
    ERR_clear_error();
    if (FSocket >= 0) platform::CloseSocket(FSocket);
    FDone = true;
  }
  void Dialogue() {
    if (FOptions.ImplicitTls && !StartTls()) return;
    if (!Reply("220 peer.test ESMTP ready\r\n")) return;
    std::string Line;
    while (ReadLine(Line)) {
      Note(Line);
      const std::string Upper = [&] {
        std::string U = Line;
        for (char& C : U) C = char(toupper(uint8_t(C)));
        return U;
      }();
      if (Upper.rfind("EHLO", 0) == 0) {
        if (FOptions.RejectEhlo) {
          Reply("502 5.5.2 say HELO\r\n");
          continue;
        }
        std::string R = "250-peer.test greets you\r\n";
        if (FOptions.OfferStartTls && !FSsl) R += "250-STARTTLS\r\n";
        if (!FOptions.AuthLine.empty() && (!FOptions.AuthOnlyAfterTls || FSsl)) R += FOptions.AuthLine + "\r\n";
        R += "250 8BITMIME\r\n";
        Reply(R);
      } else if (Upper.rfind("HELO", 0) == 0) {
        Reply("250 peer.test\r\n");
      } else if (Upper == "STARTTLS") {
        Reply("220 2.0.0 go ahead\r\n");
        if (!StartTls()) return;
      } else if (Upper == "AUTH LOGIN") {
        Reply("334 VXNlcm5hbWU6\r\n");
        if (!ReadLine(Line)) return;
        Note(Line);
        Reply("334 UGFzc3dvcmQ6\r\n");
        if (!ReadLine(Line)) return;
        Note(Line);
        Reply(Line == qel::Base64EncodeStr("s3cret pass") ? "235 2.7.0 ok\r\n" : "535 5.7.8 no\r\n");
      } else if (Upper.rfind("MAIL FROM:", 0) == 0) {
        Reply("250 2.1.0 ok\r\n");
      } else if (Upper.rfind("RCPT TO:", 0) == 0) {
        Reply(Upper.find("NOBODY") != std::string::npos ? "550 5.1.1 unknown\r\n" : "250 2.1.5 ok\r\n");
      } else if (Upper == "DATA") {
        Reply("354 end with <CRLF>.<CRLF>\r\n");
        std::string Data;
        for (;;) {
          if (!ReadLine(Line)) return;
          if (Line == ".") break;
          Data += Line + "\r\n";
        }
        {
          std::lock_guard<std::mutex> G(FLock);
          FData = Data;
        }
        if (FOptions.HangUpInData) return;
        Reply("250 2.0.0 queued\r\n");
      } else if (Upper == "RSET") {
        Reply("250 ok\r\n");
      } else if (Upper == "QUIT") {
        if (!FOptions.SilentQuit) Reply("221 bye\r\n");
        return;
      } else {
        Reply("500 what\r\n");
      }
    }
  }

  TPeerOptions FOptions;
  int FListen = -1, FSocket = -1;
  uint16_t FPort = 0;
  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  std::string FBuffer;
  std::mutex FLock;
  std::vector<std::string> FCommands;
  std::string FData;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

class QelSmtp : public ::testing::Test {
 protected:
  void SetUp() override {
    char Pattern[] = "/tmp/qelsmtpXXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    Dir = Pattern;
    Good = std::make_unique<TCertificate>(Dir, "good", "DNS:localhost,IP:127.0.0.1");
    qel::SetSmtpTrustedCertificates(Good->CertFile);
  }
  void TearDown() override {
    qel::SetSmtpTrustedCertificates("");
    qel::AllowAuthWithoutTls = false;
    std::filesystem::remove_all(Dir);
  }
  TPeerOptions Tls() {
    TPeerOptions O;
    O.CertFile = Good->CertFile;
    O.KeyFile = Good->KeyFile;
    return O;
  }
  std::string Dir;
  std::unique_ptr<TCertificate> Good;
};

std::vector<std::string> Verbs(const std::vector<std::string>& Commands) {
  std::vector<std::string> Out;
  for (const std::string& C : Commands) Out.push_back(C.substr(0, C.find(' ')));
  return Out;
}

TEST_F(QelSmtp, APlainDialogueCarriesTheMessageAndItsAttachment) {
  TSmtpPeer Peer(TPeerOptions{});
  const std::string File = Dir + "/report.txt";
  std::string Content;
  for (int i = 0; i < 700; ++i) Content += char('a' + i % 26);
  { FILE* F = fopen(File.c_str(), "wb"); fwrite(Content.data(), 1, Content.size(), F); fclose(F); }
  std::vector<int32_t> Positions;
  bool Sent, Attached, Ended;
  {
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, Peer.Port());
    EXPECT_EQ(Smtp.LastError(), "");
    Sent = Smtp.SendMail(u"Jo <jo@x.org>", u"b@y.org; nobody@y.org", u"Line one\n.\n..two\r\n.", u"Bug report 7",
                         u"");
    const int Fd = open(File.c_str(), O_RDONLY);
    Attached = Smtp.SendFile(Fd, uint32_t(Content.size()), [&](int32_t P) { Positions.push_back(P); }, u"report.txt");
    close(Fd);
    Ended = Smtp.Finalize();
  }
  Peer.Wait();
  EXPECT_TRUE(Sent);
  EXPECT_TRUE(Attached);
  EXPECT_TRUE(Ended);
  EXPECT_EQ(Verbs(Peer.Commands()), (std::vector<std::string>{"EHLO", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}));
  EXPECT_EQ(Peer.Commands()[1], "MAIL FROM:<jo@x.org>");
  EXPECT_EQ(Peer.Commands()[2], "RCPT TO:<b@y.org>");
  EXPECT_EQ(Positions, (std::vector<int32_t>{364, 728, 1000}));

  // What the server stored, dots already removed as a server does.
  std::string Data = Peer.Data();
  for (size_t At = 0; (At = Data.find("\r\n..", At)) != std::string::npos; At += 3) Data.erase(At + 2, 1);
  EXPECT_NE(Data.find("To: <b@y.org>\r\nFrom: Jo <jo@x.org>\r\nReply-To: Jo <jo@x.org>\r\n"), std::string::npos);
  EXPECT_NE(Data.find("Subject: =?ISO-8859-1?Q?Bug=20report=207?=\r\n"), std::string::npos);
  EXPECT_NE(Data.find("Line one\r\n.\r\n..two\r\n.\r\n"), std::string::npos);  // every dot line came through
  EXPECT_NE(Data.find("Content-Type: text/plain; name=\"report.txt\"\r\n"), std::string::npos);
  EXPECT_NE(Data.find(std::string("--") + qel::kMultipartBoundary + "--\r\n"), std::string::npos);
  const size_t Part = Data.find("filename=\"report.txt\"\r\n\r\n") + 25;
  std::string Encoded = Data.substr(Part, Data.find("--", Part) - Part), Decoded;
  for (size_t At = 0; At < Encoded.size();) {
    const size_t End = Encoded.find("\r\n", At);
    Decoded += qel::Base64DecodeStr(Encoded.substr(At, End - At));
    At = End + 2;
  }
  EXPECT_EQ(Decoded, Content);
}

TEST_F(QelSmtp, StartTlsThenAuthLoginWhenTheServerAsksForItOnlyAfterTls) {
  TPeerOptions O = Tls();
  O.OfferStartTls = true;
  O.AuthLine = "250-AUTH=LOGIN";
  O.AuthOnlyAfterTls = true;
  TSmtpPeer Peer(O);
  {
    qel::TSmtp Smtp("localhost", u"s3cret pass", u"jo", false, false, Peer.Port());
    EXPECT_EQ(Smtp.LastError(), "");
    EXPECT_TRUE(Smtp.SslOk());
    EXPECT_TRUE(Smtp.AuthNeeded());
    EXPECT_TRUE(Smtp.AuthOk());
    EXPECT_TRUE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"hello", u"s", u""));
    EXPECT_TRUE(Smtp.Finalize());
  }
  Peer.Wait();
  EXPECT_EQ(Verbs(Peer.Commands()), (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO", "AUTH", "am8=",
                                                              qel::Base64EncodeStr("s3cret pass"), "MAIL", "RCPT",
                                                              "DATA", "QUIT"}));
}

TEST_F(QelSmtp, TlsFromTheFirstByteAndAWrongPassword) {
  TPeerOptions O = Tls();
  O.ImplicitTls = true;
  O.AuthLine = "250-AUTH LOGIN PLAIN";
  TSmtpPeer Peer(O);
  {
    qel::TSmtp Smtp("127.0.0.1", u"wrong", u"jo", true, true, Peer.Port());
    EXPECT_TRUE(Smtp.SslOk());
    EXPECT_FALSE(Smtp.AuthOk());
    EXPECT_EQ(Smtp.LastError(), "Authentication failed (535 5.7.8 no)");
    EXPECT_FALSE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"hello", u"s", u""));
  }
  Peer.Wait();
  const auto C = Verbs(Peer.Commands());
  EXPECT_EQ(C.back(), "QUIT");
  EXPECT_EQ(std::count(C.begin(), C.end(), "MAIL"), 0);
}

TEST_F(QelSmtp, CertificatesAreCheckedForTrustAndName) {
  TCertificate Other(Dir, "other", "DNS:other.example");
  struct Case {
    const char* What;
    std::string Trust;   // the certificates the client trusts
    std::string Server;  // the certificate the server shows
    std::string Key;
  } Cases[] = {
      {"not trusted", Other.CertFile, Good->CertFile, Good->KeyFile},
      {"trusted but for another name", Other.CertFile, Other.CertFile, Other.KeyFile},
  };
  for (const Case& C : Cases) {
    qel::SetSmtpTrustedCertificates(C.Trust);
    TPeerOptions O;
    O.OfferStartTls = true;
    O.AuthLine = "250 AUTH LOGIN";
    O.CertFile = C.Server;
    O.KeyFile = C.Key;
    TSmtpPeer Peer(O);
    {
      qel::TSmtp Smtp("localhost", u"s3cret pass", u"jo", true, false, Peer.Port());
      EXPECT_EQ(Smtp.LastError(), "TLS failed") << C.What;
      EXPECT_FALSE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"hello", u"s", u"")) << C.What;
    }
    Peer.Wait();
    EXPECT_EQ(Verbs(Peer.Commands()), (std::vector<std::string>{"EHLO", "STARTTLS"})) << C.What;
  }
}

TEST_F(QelSmtp, NoPasswordTravelsWithoutTlsUnlessAllowed) {
  for (bool Allow : {false, true}) {
    qel::AllowAuthWithoutTls = Allow;
    TPeerOptions O;
    O.AuthLine = "250-AUTH LOGIN";
    TSmtpPeer Peer(O);
    {
      qel::TSmtp Smtp("127.0.0.1", u"s3cret pass", u"jo", false, false, Peer.Port());
      EXPECT_EQ(Smtp.AuthOk(), Allow);
      EXPECT_EQ(Smtp.LastError(), Allow ? "" : "Authentication failed (no secure connection)");
    }
    Peer.Wait();
    const auto C = Peer.Commands();
    EXPECT_EQ(std::count(C.begin(), C.end(), qel::Base64EncodeStr("s3cret pass")), Allow ? 1 : 0);
  }
}

TEST_F(QelSmtp, HeloFallbackAndHowHangUpsCount) {
  {  // EHLO refused: HELO; the server hangs up after QUIT without a reply: still a success.
    TPeerOptions O;
    O.RejectEhlo = true;
    O.SilentQuit = true;
    TSmtpPeer Peer(O);
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, Peer.Port());
    EXPECT_TRUE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"x", u"s", u""));
    EXPECT_TRUE(Smtp.Finalize());
    Peer.Wait();
    EXPECT_EQ(Verbs(Peer.Commands()), (std::vector<std::string>{"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"}));
  }
  {  // A hang-up instead of the answer to the end of data is a failure.
    TPeerOptions O;
    O.HangUpInData = true;
    TSmtpPeer Peer(O);
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, Peer.Port());
    EXPECT_TRUE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"x", u"s", u""));
    EXPECT_FALSE(Smtp.Finalize());
  }
  {  // Nobody listening.
    const int S = platform::CreateTcpSocket();
    platform::BindSocket(S, htonl(INADDR_LOOPBACK), 0);
    uint32_t A = 0;
    uint16_t Port = 0;
    platform::SocketLocalEnd(S, A, Port);
    platform::CloseSocket(S);
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, ntohs(Port));
    EXPECT_EQ(Smtp.LastError(), "No connection to server");
    EXPECT_FALSE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"x", u"s", u""));
    EXPECT_FALSE(Smtp.Finalize() && Smtp.ServerOk());
  }
}

TEST(QelSmtpText, RepliesPortsDotsDatesAndIds) {
  struct Reply {
    const char* Text;
    bool Complete;
  } Replies[] = {{"250 ok\r\n", true},          {"250-a\r\n250-b\r\n", false}, {"250-a\r\n250 b\r\n", true},
                 {"250-a\r\n250 b", false},     {"\r\n", false},               {"25\r\n", false},
                 {"220 x\r\n", true},           {"250-a\r\n250 \r\n", true}};
  for (const Reply& R : Replies) EXPECT_EQ(qel::IsSmtpReplyComplete(R.Text), R.Complete) << R.Text;

  struct Port {
    uint16_t Given;
    bool Ssl, Tls, Credentials;
    uint16_t Used;
  } Ports[] = {{0, true, false, false, 465}, {0, false, true, true, 587}, {0, false, true, false, 25},
               {0, false, false, true, 25},  {2525, true, true, true, 2525}};
  for (const Port& P : Ports) EXPECT_EQ(qel::SmtpPortFor(P.Given, P.Ssl, P.Tls, P.Credentials), P.Used);

  EXPECT_EQ(qel::DotStuff(".a\r\nb.\r\n..c\r\n.\r\n"), "..a\r\nb.\r\n...c\r\n..\r\n");
  // The date against the clock read around it, field by field.
  const time_t Before = time(nullptr);
  const AStr Date = qel::MailDateText();
  struct tm T;
  gmtime_r(&Before, &T);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char Day[32];
  snprintf(Day, sizeof Day, "%d %s %d ", T.tm_mday, kMonths[T.tm_mon], T.tm_year + 1900);
  EXPECT_EQ(Date.substr(0, strlen(Day)), Day);
  EXPECT_EQ(Date.size(), strlen(Day) + 11);
  EXPECT_EQ(Date.substr(Date.size() - 3), " UT");
  EXPECT_EQ(Date[strlen(Day) + 2], ':');
  const AStr Id = qel::NewMessageId();
  ASSERT_EQ(Id.size(), 1u + 16u + 11u);
  EXPECT_EQ(Id.substr(0, 3), "<01");  // 100 ns since 1601 passed 2^56 in 1829 and reach 2^60 in 5254
  EXPECT_EQ(Id.find_first_not_of("0123456789abcdef", 1), 17u);
  EXPECT_EQ(Id.substr(17), "@qelExcept>");
}

}  // namespace
