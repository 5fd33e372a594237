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
#include "tests/report/smtp_peer.h"

namespace {

using qel::AStr;
using qeltest::TCertificate;
using qeltest::TPeerOptions;
using qeltest::TSmtpPeer;

// Each test starts with a fresh certificate that the client trusts and that covers both ways the
// tests name the host. The trust list and the switch for logins without TLS are global, so
// TearDown restores both.
class QelSmtp : public ::testing::Test {
 protected:
  void SetUp() override {
    char Pattern[] = "/tmp/qelsmtpXXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    Dir = Pattern;
    // The certificate and key are written into Dir, so the directory must exist by now. Both the
    // host name and the address are listed because some tests connect by one and some by the
    // other.
    Good = std::make_unique<TCertificate>(Dir, "good", "DNS:localhost,IP:127.0.0.1");
    qel::SetSmtpTrustedCertificates(Good->CertFile);
  }
  void TearDown() override {
    qel::SetSmtpTrustedCertificates("");
    qel::AllowAuthWithoutTls = false;
    std::filesystem::remove_all(Dir);
  }
  // Fills in only the certificate and key. The caller still has to choose between OfferStartTls
  // and ImplicitTls.
  TPeerOptions Tls() {
    TPeerOptions O;
    O.CertFile = Good->CertFile;
    O.KeyFile = Good->KeyFile;
    return O;
  }
  std::string Dir;
  std::unique_ptr<TCertificate> Good;
};

// A line without a space comes back whole, since find then gives npos. That is why the encoded
// login lines show up in full in the expected lists.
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
  // The results are kept outside the inner block because the client is destroyed at its end,
  // before the test waits for the peer.
  bool Sent, Attached, Ended;
  {
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, Peer.Port());
    EXPECT_EQ(Smtp.LastError(), "");
    // The body mixes bare line feeds with CRLF and has lines that start with dots, the last one
    // without a line end. All line ends must arrive as CRLF.
    Sent = Smtp.SendMail(u"Jo <jo@x.org>", u"b@y.org; nobody@y.org", u"Line one\n.\n..two\r\n.", u"Bug report 7",
                         u"");
    const int Fd = open(File.c_str(), O_RDONLY);
    // The file goes into the message that SendMail began, so this call belongs between SendMail
    // and Finalize.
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
  // Progress comes in thousandths, rounded down. The values fit steps of 255 bytes out of 700: 255
  // gives 364, 510 gives 728 and the end gives 1000.
  EXPECT_EQ(Positions, (std::vector<int32_t>{364, 728, 1000}));

  // What the server stored, dots already removed as a server does.
  std::string Data = Peer.Data();
  // Takes one dot off each line that starts with two. Moving on by 3 passes the CRLF and the dot
  // that stays, so a line end right after it is still found as the start of the next match.
  for (size_t At = 0; (At = Data.find("\r\n..", At)) != std::string::npos; At += 3) Data.erase(At + 2, 1);
  // Both recipients got a RCPT, yet the To header names only the first.
  EXPECT_NE(Data.find("To: <b@y.org>\r\nFrom: Jo <jo@x.org>\r\nReply-To: Jo <jo@x.org>\r\n"), std::string::npos);
  // In this encoding a space becomes =20, so "report 7" reads "report=207".
  EXPECT_NE(Data.find("Subject: =?ISO-8859-1?Q?Bug=20report=207?=\r\n"), std::string::npos);
  EXPECT_NE(Data.find("Line one\r\n.\r\n..two\r\n.\r\n"), std::string::npos);  // every dot line came through
  EXPECT_NE(Data.find("Content-Type: text/plain; name=\"report.txt\"\r\n"), std::string::npos);
  EXPECT_NE(Data.find(std::string("--") + qel::kMultipartBoundary + "--\r\n"), std::string::npos);
  // The searched text is 25 characters long: 21 for the file name field and 4 for the two line
  // ends. Part is therefore the first encoded character.
  const size_t Part = Data.find("filename=\"report.txt\"\r\n\r\n") + 25;
  // Base64 has no hyphen, so the next "--" can only be the boundary.
  std::string Encoded = Data.substr(Part, Data.find("--", Part) - Part), Decoded;
  for (size_t At = 0; At < Encoded.size();) {
    const size_t End = Encoded.find("\r\n", At);
    // Each line is decoded by itself, which gives back the content only if each one holds whole
    // groups of four characters.
    Decoded += qel::Base64DecodeStr(Encoded.substr(At, End - At));
    At = End + 2;
  }
  EXPECT_EQ(Decoded, Content);
}

TEST_F(QelSmtp, StartTlsThenAuthLoginWhenTheServerAsksForItOnlyAfterTls) {
  TPeerOptions O = Tls();
  O.OfferStartTls = true;
  // The spelling with an equals sign has to be understood as well as "AUTH LOGIN".
  O.AuthLine = "250-AUTH=LOGIN";
  O.AuthOnlyAfterTls = true;
  TSmtpPeer Peer(O);
  {
    // Both flags are false, and the client still takes up the STARTTLS that the server offers.
    qel::TSmtp Smtp("localhost", u"s3cret pass", u"jo", false, false, Peer.Port());
    EXPECT_EQ(Smtp.LastError(), "");
    EXPECT_TRUE(Smtp.SslOk());
    EXPECT_TRUE(Smtp.AuthNeeded());
    EXPECT_TRUE(Smtp.AuthOk());
    EXPECT_TRUE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"hello", u"s", u""));
    EXPECT_TRUE(Smtp.Finalize());
  }
  Peer.Wait();
  // What the server said before TLS no longer counts afterwards, so a second EHLO has to follow
  // STARTTLS; here it is the first to offer AUTH. The account and the password then travel as
  // separate base64 lines, "am8=" being "jo".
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
    // The server's own reply is carried in the error text.
    EXPECT_EQ(Smtp.LastError(), "Authentication failed (535 5.7.8 no)");
    EXPECT_FALSE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"hello", u"s", u""));
  }
  Peer.Wait();
  const auto C = Verbs(Peer.Commands());
  // The session is closed with QUIT although Finalize was not called, and no mail was begun after
  // the refused login.
  EXPECT_EQ(C.back(), "QUIT");
  EXPECT_EQ(std::count(C.begin(), C.end(), "MAIL"), 0);
}

TEST_F(QelSmtp, CertificatesAreCheckedForTrustAndName) {
  // Each case breaks one condition. In the first the trusted certificate is not the one shown; in
  // the second the shown one is trusted but issued for a name other than localhost.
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
    // Replaces the trust list from SetUp, and must happen before the client is built, because the
    // constructor already does the TLS handshake.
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
    // After a failed handshake nothing more is sent in plain text: no login, no mail and no QUIT.
    EXPECT_EQ(Verbs(Peer.Commands()), (std::vector<std::string>{"EHLO", "STARTTLS"})) << C.What;
  }
}

TEST_F(QelSmtp, NoPasswordTravelsWithoutTlsUnlessAllowed) {
  for (bool Allow : {false, true}) {
    qel::AllowAuthWithoutTls = Allow;
    TPeerOptions O;
    // The peer offers a login but no STARTTLS, so the switch alone decides whether the password is
    // sent.
    O.AuthLine = "250-AUTH LOGIN";
    TSmtpPeer Peer(O);
    {
      qel::TSmtp Smtp("127.0.0.1", u"s3cret pass", u"jo", false, false, Peer.Port());
      EXPECT_EQ(Smtp.AuthOk(), Allow);
      EXPECT_EQ(Smtp.LastError(), Allow ? "" : "Authentication failed (no secure connection)");
    }
    Peer.Wait();
    const auto C = Peer.Commands();
    // The full command lines are searched, as the encoded password would travel on a line of its
    // own.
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
    // The client still exists during this wait. That works because Finalize has already ended the
    // dialogue.
    Peer.Wait();
    EXPECT_EQ(Verbs(Peer.Commands()), (std::vector<std::string>{"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"}));
  }
  {  // A hang-up instead of the answer to the end of data is a failure.
    TPeerOptions O;
    O.HangUpInData = true;
    TSmtpPeer Peer(O);
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, Peer.Port());
    // SendMail succeeds because the message stays open for attachments after it; its end, and the
    // server's verdict on it, come only with Finalize.
    EXPECT_TRUE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"x", u"s", u""));
    EXPECT_FALSE(Smtp.Finalize());
  }
  {  // Nobody listening.
    // Binding to port 0 gets a free port from the system. Closing the socket again leaves a number
    // on which nothing listens.
    const int S = platform::CreateTcpSocket();
    platform::BindSocket(S, htonl(INADDR_LOOPBACK), 0);
    uint32_t A = 0;
    uint16_t Port = 0;
    platform::SocketLocalEnd(S, A, Port);
    platform::CloseSocket(S);
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, ntohs(Port));
    EXPECT_EQ(Smtp.LastError(), "No connection to server");
    EXPECT_FALSE(Smtp.SendMail(u"jo@x.org", u"b@y.org", u"x", u"s", u""));
    // Only the combination is fixed: Finalize and ServerOk may not both report success when there
    // was no connection.
    EXPECT_FALSE(Smtp.Finalize() && Smtp.ServerOk());
  }
}

TEST_F(QelSmtp, LineBreaksInAddressesCannotAddCommandsOrHeaders) {
  TSmtpPeer Peer(TPeerOptions{});
  {
    qel::TSmtp Smtp("127.0.0.1", u"", u"", false, false, Peer.Port());
    // The sender tries to smuggle in a second RCPT command and the last argument an extra header.
    // Their text may survive within a line, but no new line may start with it.
    EXPECT_TRUE(Smtp.SendMail(u"me@x.org>\r\nRCPT TO:<evil@x.org", u"b@y.org", u"x", u"s",
                              u"Jo\r\nBcc: evil@x.org <jo@x.org>"));
    EXPECT_TRUE(Smtp.Finalize());
  }
  Peer.Wait();
  const auto C = Peer.Commands();
  EXPECT_EQ(std::count_if(C.begin(), C.end(), [](const std::string& S) { return S.rfind("RCPT", 0) == 0; }), 1);
  EXPECT_EQ(Peer.Data().find("\r\nBcc:"), std::string::npos);
}

TEST(QelSmtpText, RepliesPortsDotsDatesAndIds) {
  // A reply is complete when it ends in CRLF and its last line has three digits followed by a
  // space. A hyphen after the digits announces another line, and the text after the space may be
  // empty.
  struct Reply {
    const char* Text;
    bool Complete;
  } Replies[] = {{"250 ok\r\n", true},          {"250-a\r\n250-b\r\n", false}, {"250-a\r\n250 b\r\n", true},
                 {"250-a\r\n250 b", false},     {"\r\n", false},               {"25\r\n", false},
                 {"220 x\r\n", true},           {"250-a\r\n250 \r\n", true}};
  for (const Reply& R : Replies) EXPECT_EQ(qel::IsSmtpReplyComplete(R.Text), R.Complete) << R.Text;

  // A given port wins over everything. With 0, SSL gives 465, TLS together with credentials gives
  // 587, and the rest gives 25.
  struct Port {
    uint16_t Given;
    bool Ssl, Tls, Credentials;
    uint16_t Used;
  } Ports[] = {{0, true, false, false, 465}, {0, false, true, true, 587}, {0, false, true, false, 25},
               {0, false, false, true, 25},  {2525, true, true, true, 2525}};
  for (const Port& P : Ports) EXPECT_EQ(qel::SmtpPortFor(P.Given, P.Ssl, P.Tls, P.Credentials), P.Used);

  // A dot is doubled at the start of the text and after a CRLF; the one in "b." ends its line and
  // stays single.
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
  // The 11 characters after the day, month and year are eight for the time and three for " UT".
  EXPECT_EQ(Date.size(), strlen(Day) + 11);
  EXPECT_EQ(Date.substr(Date.size() - 3), " UT");
  EXPECT_EQ(Date[strlen(Day) + 2], ':');
  const AStr Id = qel::NewMessageId();
  // One opening bracket, 16 hex digits and the 11 characters of the closing part make 28.
  ASSERT_EQ(Id.size(), 1u + 16u + 11u);
  EXPECT_EQ(Id.substr(0, 3), "<01");  // 100 ns since 1601 passed 2^56 in 1829 and reach 2^60 in 5254
  // The search starts after the bracket, so 17 as the first other character proves that all 16
  // places hold lower-case hex digits.
  EXPECT_EQ(Id.find_first_not_of("0123456789abcdef", 1), 17u);
  EXPECT_EQ(Id.substr(17), "@qelExcept>");
}

}  // namespace
