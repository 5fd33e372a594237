// Delivery of a report by mail: the progress box, the attachment files, one connection to a configured
// server, or one per recipient to each domain's own mail exchanger found over DNS.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/udpsocket.h"
#include "platform/utf16.h"
#include "report/qeldelivery.h"
#include "report/qelmail.h"
#include "report/qelprogress.h"
#include "report/qelsettings_store.h"
#include "report/qelsmtp.h"
#include "tests/report/smtp_peer.h"

namespace {

using qel::AStr;
using qel::WStr;
using qeltest::TPeerOptions;
using qeltest::TSmtpPeer;

constexpr qel::TModule kModule = 0x7e0000000000;

// Files and SendAs run in parallel: SendAs[i] is the name under which Files[i] travels. The middle
// entry has no file behind it, so a test that passes both lists whole also covers an attachment
// that cannot be opened.
class QelMailDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char Pattern[] = "/tmp/qelsendXXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    Dir = Pattern;
    // The settings object below is built for kModule, so the resource is registered under that
    // value first.
    qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
    Settings = std::make_unique<qel::TIQESettings>(kModule, true);
    std::ofstream(Dir + "/report.txt") << "the report text";
    std::ofstream(Dir + "/shot.png") << std::string(3000, 'p');
    Files = {platform::FromUtf8(Dir + "/report.txt"), platform::FromUtf8(Dir + "/gone.png"),
             platform::FromUtf8(Dir + "/shot.png")};
    SendAs = {u"bugreport.txt", u"gone.png", u"screenshot.png"};
  }
  // The name servers and the delivery port belong to the whole process, so they go back to their
  // defaults here or the next test would inherit them. The settings object goes before the
  // resource it was built over is unregistered.
  void TearDown() override {
    Settings.reset();
    qel::UnregisterSettingsResource(kModule);
    qel::SetNameServers({});
    qel::DirectDeliveryPort = 25;
    std::filesystem::remove_all(Dir);
  }
  std::string Dir;
  std::unique_ptr<qel::TIQESettings> Settings;
  std::vector<WStr> Files, SendAs;
};

TEST_F(QelMailDelivery, AConfiguredServerGetsOneMailWithTheFilesThatOpened) {
  TSmtpPeer Peer{TPeerOptions{}};
  auto Box = qel::CreateProgressAlert(u"Sending", kModule, u"QEISEND32");
  const bool Ok = qel::SendBugReportMail(u"me@x.org", u"a@y.org, b@z.org", u"", *Settings, Box.get(), false, false,
                                         Peer.Port(), u"", u"", "127.0.0.1", {}, SendAs, Files, u"body", u"subject");
  Peer.Wait();
  EXPECT_TRUE(Ok);
  const std::string Data = Peer.Data();
  EXPECT_NE(Data.find("filename=\"bugreport.txt\""), std::string::npos);
  EXPECT_NE(Data.find("filename=\"screenshot.png\""), std::string::npos);
  // A file that cannot be opened is left out of the mail, and the call still returns true.
  EXPECT_EQ(Data.find("gone.png"), std::string::npos);
  const auto C = Peer.Commands();
  // Both recipients are named in the one connection, although their domains differ, because a
  // server was given.
  EXPECT_EQ(std::count_if(C.begin(), C.end(), [](const std::string& S) { return S.rfind("RCPT", 0) == 0; }), 2);
  // Areas: preparing, connecting, mail, two files, finishing; the box ran through them.
  auto* Alert = dynamic_cast<qel::TIProgressAlert*>(Box.get());
  ASSERT_NE(Alert, nullptr);
  EXPECT_EQ(Alert->Areas().size(), 6u);
  // Areas count from zero, so 5 is the last of the six. The missing file got no area.
  EXPECT_EQ(Alert->GetCurrentArea(), 5);
}

TEST_F(QelMailDelivery, DirectDeliveryReachesEachDomainsOwnExchanger) {
  // Two exchangers on the same port of two loopback addresses, found through a DNS responder.
  TSmtpPeer First{TPeerOptions{}};
  // DirectDeliveryPort is one number for every exchanger, so the second peer must reuse the first
  // one's port and differ only in its address.
  TSmtpPeer Second{TPeerOptions{}, htonl(0x7F000002), First.Port()};
  qel::DirectDeliveryPort = First.Port();
  // Port 0 lets the system choose a free one; SocketLocalEnd then reads it back in network byte
  // order, hence the ntohs further down.
  const int Dns = platform::CreateUdpSocketAt(htonl(INADDR_LOOPBACK), 0);
  uint32_t A = 0;
  uint16_t DnsPort = 0;
  platform::SocketLocalEnd(Dns, A, DnsPort);
  std::atomic<bool> Stop{false};
  std::thread Responder([&] {
    char Buffer[512];
    while (!Stop) {
      // The wait is bounded so that the loop comes back to test Stop even when no query arrives.
      if (platform::WaitReadable(Dns, 50) != 1) continue;
      uint32_t From = 0;
      uint16_t Port = 0;
      const long N = platform::ReceiveDatagram(Dns, Buffer, sizeof Buffer, From, Port);
      const std::string Q(Buffer, size_t(N));
      // Names in a query are labels, each after its length byte. The literal is split because the
      // hex escape would otherwise take the letter a as another digit.
      const bool IsA = Q.find("\x01" "a\x04test") != std::string::npos;
      // The exchanger's name is the address text as one label of nine characters, dots included.
      const std::string Target = IsA ? "\x09" "127.0.0.1" : "\x09" "127.0.0.2";
      // The record data is a preference of 10 in two bytes, the ten bytes of the label and the
      // closing zero: 13 bytes.
      const std::string Data = std::string("\0\x0a", 2) + Target + std::string(1, '\0');
      // The reply repeats the query's id and its question, which starts after the 12-byte header.
      // The answer's name is a pointer to offset 12, followed by type 15 (MX), class 1, a lifetime
      // of 3600 seconds and the data length, whose low byte is 13 here.
      std::string R = Q.substr(0, 2) + std::string("\x81\x80\0\x01\0\x01\0\0\0\0", 10) + Q.substr(12) +
                      std::string("\xc0\x0c\0\x0f\0\x01\0\0\x0e\x10\0", 11) + char(Data.size()) + Data;
      platform::SendDatagram(Dns, From, Port, R.data(), R.size());
    }
  });
  qel::SetNameServers({"127.0.0.1:" + std::to_string(ntohs(DnsPort))});
  auto Box = qel::CreateProgressAlert(u"Sending", kModule, u"QEISEND32");
  // With no server and port 0, the mail goes to the exchanger of each recipient's domain.
  const bool Ok = qel::SendBugReportMail(u"", u"x@a.test; y@b.test", u"", *Settings, Box.get(), false, false, 0,
                                         u"", u"", "", {}, SendAs, Files, u"body", u"subject");
  First.Wait();
  Second.Wait();
  Stop = true;
  // The thread has to end before its socket is closed, or it could still wait on a closed
  // descriptor.
  Responder.join();
  platform::CloseSocket(Dns);
  EXPECT_TRUE(Ok);
  // These guards keep the indexing below in range: entry 1 is the sender and entry 2 the
  // recipient.
  ASSERT_GE(First.Commands().size(), 3u);
  ASSERT_GE(Second.Commands().size(), 3u);
  EXPECT_EQ(First.Commands()[2], "RCPT TO:<x@a.test>");
  EXPECT_EQ(Second.Commands()[2], "RCPT TO:<y@b.test>");
  // Without a sender, each recipient sends to itself.
  EXPECT_EQ(Second.Commands()[1], "MAIL FROM:<y@b.test>");
}

TEST_F(QelMailDelivery, NothingToOpenMeansNoMail) {
  auto Box = qel::CreateProgressAlert(u"Sending", kModule, u"QEISEND32");
  EXPECT_FALSE(qel::SendBugReportMail(u"me@x.org", u"a@y.org", u"", *Settings, Box.get(), false, false, 1, u"", u"",
                                      "127.0.0.1", {}, {u"gone"}, {platform::FromUtf8(Dir + "/gone")}, u"b", u"s"));
}

TEST_F(QelMailDelivery, PreparingShowsTheBoxAndBuildsTheLists) {
  auto Attachments = qel::NewAttachments();
  Attachments->Add(Files[0], u"bugreport.txt", u"bug.zip");
  // The two archive names differ only in case and must end up in one archive, which keeps the
  // spelling that was added first.
  Attachments->Add(Files[2], u"screenshot.png", u"Bug.zip");
  Settings->SetMailAsSmtpClient(true);
  qel::TTransferLists Lists;
  auto Box = qel::PrepareDeliveryAttachments(*Settings, Attachments.get(), true, false, nullptr, Lists);
  ASSERT_TRUE(Box);
  auto* Alert = dynamic_cast<qel::TIProgressAlert*>(Box.get());
  ASSERT_NE(Alert, nullptr);
  EXPECT_EQ(Alert->Areas().size(), 5u);  // preparing, connecting, mail, attachments, finishing
  EXPECT_TRUE(Alert->IsOpen());
  Box->Close();
  ASSERT_EQ(Lists.Count(), 1u);
  EXPECT_EQ(Lists.SendAs[0], u"bug.zip");
}

}  // namespace
