/*
 * Checks how mail addresses are split and formatted, how bytes are escaped, and how the mail
 * exchanger of a domain is found over DNS. The DNS tests talk to a responder thread on the
 * loopback address, which builds its replies from the query itself, so ids and questions match
 * unless a test spoils them on purpose. The path runs from QueryDns or LookupMailExchanger through
 * the responder's callback to MxReply and back into the parser. The name server list and
 * AlwaysUtf8 are global to the tested code, so a test that sets one resets it before it ends.
 */
#include "report/qelmail.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "platform/socket.h"
#include "platform/udpsocket.h"
#include "platform/utf16.h"
#include "report/qelcrypt.h"

namespace {

using qel::AStr;
using qel::WStr;

TEST(QelMailAddresses, ListsAreNormalisedAndCounted) {
  struct Case {
    const char16_t* In;
    int32_t Count;
    const char16_t* Out;
  } Cases[] = {
      {u" a@x.org ; b@y.org ,  c@z.org , ", 3, u"a@x.org,b@y.org,c@z.org"},
      {u"a;b , c,", 3, u"a,b,c"},
      {u"", 0, u""},
      {u" ,;, \t", 0, u""},
      {u"Jo Doe <jo@x.org>;;x@y", 2, u"Jo Doe <jo@x.org>,x@y"},
  };
  for (const Case& C : Cases) {
    WStr List = C.In;
    // Counting also rewrites List in place: commas and semicolons both separate, blanks around an
    // item go, and empty items are dropped. That is why a fresh copy of the input is passed and
    // then compared as well.
    EXPECT_EQ(qel::CountMailAddresses(List), C.Count) << platform::ToUtf8(C.In);
    EXPECT_EQ(List, WStr(C.Out));
  }
  // The index starts at 0, so 3 is one past the last item and gives an empty string.
  EXPECT_EQ(qel::MailAddressItem(u"a,b,c", 1), u"b");
  EXPECT_EQ(qel::MailAddressItem(u"a,b,c", 2), u"c");
  EXPECT_EQ(qel::MailAddressItem(u"a,b,c", 3), u"");
}

TEST(QelMailAddresses, FormattingAndSplitting) {
  struct Case {
    const char16_t* Item;
    bool WithName;
    AStr Expected;
  } Cases[] = {
      {u"jo@x.org", true, "<jo@x.org>"},
      {u"jo@x.org", false, "<jo@x.org>"},
      {u"Jo Doe  <jo@x.org>", false, "<jo@x.org>"},
      {u"Jo Doe  <jo@x.org>", true, "Jo Doe <jo@x.org>"},
      {u"<jo@x.org>", true, " <jo@x.org>"},
      {u"J\u00f6rg <j@x.org>", true, "J\xf6rg <j@x.org>"},  // fits the 8-bit code page
      {u"\u0416\u0435\u043d\u044f <z@x.org>", true,
       "=?UTF-8?B?" + qel::Base64EncodeStr("\xd0\x96\xd0\xb5\xd0\xbd\xd1\x8f") + "?= <z@x.org>"},
  };
  // The name is trimmed and joined to the address by one blank. An item with empty text before the
  // bracket still gets that blank, while a bare address gets brackets and no name.
  for (const Case& C : Cases) EXPECT_EQ(qel::FormatMailAddress(C.Item, C.WithName), C.Expected);
  // With the switch on, even a plain ASCII name becomes an encoded word: "Jo" is Sm8= in Base64.
  qel::AlwaysUtf8 = true;
  EXPECT_EQ(qel::FormatMailAddress(u"Jo <j@x.org>", true), "=?UTF-8?B?Sm8=?= <j@x.org>");
  qel::AlwaysUtf8 = false;

  AStr Name, Address;
  // Splitting does not trim: the blank before the bracket stays in the name, and text after the
  // closing bracket is lost. Without brackets the whole item serves as both name and address.
  qel::SplitMailAddress(u"Jo Doe <jo@x.org> trailing", Name, Address);
  EXPECT_EQ(Name, "Jo Doe ");
  EXPECT_EQ(Address, "SMTP:jo@x.org");
  qel::SplitMailAddress(u"jo@x.org", Name, Address);
  EXPECT_EQ(Name, "jo@x.org");
  EXPECT_EQ(Address, "SMTP:jo@x.org");
}

TEST(QelMailEscaping, SetsAndMimeTypes) {
  // 256 byte values less 62 letters and digits leave 194. The mailto set is two smaller, since it
  // lets the point and the at sign through.
  EXPECT_EQ(qel::UrlAndQCharSet().count(), 194u);
  EXPECT_EQ(qel::MailtoCharSet().count(), 192u);
  EXPECT_EQ(qel::EscapeBytes("Bug report: a.b@c\xe9", qel::UrlAndQCharSet(), '='), "Bug=20report=3A=20a=2Eb=40c=E9");
  EXPECT_EQ(qel::EscapeBytes("a.b@c d", qel::MailtoCharSet(), '%'), "a.b@c%20d");
  struct Case {
    const char16_t* File;
    const char16_t* Type;
  } Cases[] = {{u"r.TXT", u"text/plain"},      {u"x.mbr", u"text/plain"},    {u"a.ini", u"text/plain"},
               {u"s.JPeg", u"image/jpeg"},     {u"s.jpg", u"image/jpeg"},    {u"shot.png", u"image/png"},
               {u"b.zip", u"application/zip"}, {u"noext", u"application/octet-stream"},
               {u"a.png.exe", u"application/octet-stream"}};
  // The match ignores case and looks at the last extension only, so a.png.exe is not taken for an
  // image.
  for (const Case& C : Cases) EXPECT_EQ(qel::MimeTypeOfFile(C.File), WStr(C.Type)) << platform::ToUtf8(C.File);
}

TEST(QelMailOnline, TheSkipSwitchIsOnAndAnswersAtOnce) {
  // These are starting values, as no test here changes either flag.
  EXPECT_TRUE(qel::SkipOnlineCheck.load());
  EXPECT_FALSE(qel::UseRootNameServers.load());
  EXPECT_TRUE(qel::IsOnline(true));
}

// ---- DNS ----
std::string Be16(uint16_t V) { return std::string{char(V >> 8), char(V)}; }
// Writes a dotted name in DNS wire form, a length byte before each label and a zero at the end:
// "mx.a.example" becomes 2 mx 1 a 7 example 0, 14 bytes.
std::string Labels(const std::string& Name) {
  std::string Out;
  size_t Start = 0;
  while (Start <= Name.size()) {
    size_t Dot = Name.find('.', Start);
    if (Dot == std::string::npos) Dot = Name.size();
    Out += char(Dot - Start);
    Out += Name.substr(Start, Dot - Start);
    Start = Dot + 1;
  }
  return Out + '\0';
}

struct TMx {
  uint16_t Preference;
  std::string Host;
};

// A reply to Query with MX answers whose owner names point back at the question.
std::string MxReply(const std::string& Query, const std::vector<TMx>& Answers, uint16_t Rcode = 0) {
  // The id and the question are copied from the query, so the reply passes for a genuine one.
  // 0x8180 marks a response with recursion desired and available, and Rcode fills the low bits.
  std::string R = Query.substr(0, 2) + Be16(0x8180 | Rcode) + Be16(1) + Be16(uint16_t(Answers.size())) + Be16(0) +
                  Be16(0) + Query.substr(12);
  for (const TMx& A : Answers) {
    const std::string Data = Be16(A.Preference) + Labels(A.Host);
    // 0xC00C is a compression pointer to offset 12, where the question's name begins. The
    // four-byte lifetime contains zero bytes, so its length has to be given.
    R += Be16(0xC00C) + Be16(15) + Be16(1) + std::string("\0\0\x0e\x10", 4) + Be16(uint16_t(Data.size())) + Data;
  }
  return R;
}

// A UDP responder on 127.0.0.1: Answer gives the datagrams to send back for each query.
class TDnsResponder {
 public:
  using TAnswer = std::function<std::vector<std::string>(const std::string& Query, const std::string& Name)>;
  explicit TDnsResponder(TAnswer Answer) : FAnswer(std::move(Answer)) {
    FSocket = platform::CreateUdpSocketAt(htonl(INADDR_LOOPBACK), 0);
    // Port 0 lets the system choose a free port, which is read back here in network byte order.
    // Socket and port must be set before the thread starts, because Run uses the socket at once.
    uint32_t A = 0;
    platform::SocketLocalEnd(FSocket, A, FPort);
    FThread = std::thread([this] { Run(); });
  }
  ~TDnsResponder() {
    // The thread has to be joined before the socket is closed, or Run could still be waiting on
    // it. It notices the flag within about 50 ms.
    FStop = true;
    FThread.join();
    platform::CloseSocket(FSocket);
  }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(ntohs(FPort)); }
  std::vector<std::string> Names;  // the names asked, in order (read after the query returned)

 private:
  void Run() {
    char Buffer[512];
    while (!FStop) {
      if (platform::WaitReadable(FSocket, 50) != 1) continue;
      uint32_t From = 0;
      uint16_t Port = 0;
      const long N = platform::ReceiveDatagram(FSocket, Buffer, sizeof Buffer, From, Port);
      if (N < 12) continue;
      const std::string Query(Buffer, size_t(N));
      std::string Name;
      // Walks the labels from byte 12, just after the header, to the zero length byte: 7 example 3
      // org 0 gives "example.org".
      for (size_t At = 12; At < Query.size() && Query[At];) {
        if (!Name.empty()) Name += '.';
        Name += Query.substr(At + 1, uint8_t(Query[At]));
        At += 1 + uint8_t(Query[At]);
      }
      // Recorded before the replies go out, so a caller that has its answer also finds the name
      // here.
      Names.push_back(Name);
      for (const std::string& Reply : FAnswer(Query, Name))
        platform::SendDatagram(FSocket, From, Port, Reply.data(), Reply.size());
    }
  }
  TAnswer FAnswer;
  int FSocket = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

TEST(QelMailDns, TheLowestPreferenceWinsAndForgedRepliesAreIgnored) {
  TDnsResponder Server([](const std::string& Q, const std::string& Name) -> std::vector<std::string> {
    if (Name != "example.org") return {MxReply(Q, {})};
    std::string WrongId = MxReply(Q, {{0, "evil.example.net"}});
    // Flipping bits with XOR makes the id differ whatever value the query had.
    WrongId[0] = char(WrongId[0] ^ 0x55);
    std::string OtherQuestion = MxReply(Q, {{0, "evil.example.net"}});
    // Byte 12 is the length of the first label, so byte 13 is the first letter of "example".
    OtherQuestion[13] = 'X';
    return {WrongId, OtherQuestion, MxReply(Q, {{20, "mx2.example.org"}, {5, "mx1.example.org"}, {5, "mx3.example.org"}})};
  });
  std::vector<AStr> Answers, Referrals;
  ASSERT_TRUE(qel::QueryDns("example.org", {Server.Endpoint()}, qel::kDnsTypeMx, Answers, Referrals));
  // Sorted by preference, and the two hosts at 5 keep their order from the reply.
  EXPECT_EQ(Answers, (std::vector<AStr>{"mx1.example.org", "mx3.example.org", "mx2.example.org"}));

  qel::SetNameServers({Server.Endpoint()});
  EXPECT_EQ(qel::LookupMailExchanger(u"Jo <jo@example.org>"), "mx1.example.org");
  qel::SetNameServers({});
}

TEST(QelMailDns, ADeepDomainFallsBackToItsLastThreeLabels) {
  TDnsResponder Server([](const std::string& Q, const std::string& Name) -> std::vector<std::string> {
    if (Name == "dept.corp.example") return {MxReply(Q, {{10, "mail.corp.example"}})};
    // Code 0 without answers says the name exists but has no exchanger; 3 says the name does not
    // exist.
    return {MxReply(Q, {}, Name == "x.dept.corp.example" ? 0 : 3)};
  });
  qel::SetNameServers({Server.Endpoint()});
  EXPECT_EQ(qel::LookupMailExchanger(u"a@x.dept.corp.example"), "mail.corp.example");
  // Exactly two queries went out: the full domain first, then its last three labels.
  EXPECT_EQ(Server.Names, (std::vector<std::string>{"x.dept.corp.example", "dept.corp.example"}));
  EXPECT_EQ(qel::LookupMailExchanger(u"no-domain"), "");
  qel::SetNameServers({});
}

TEST(QelMailDns, RepliesAreCheckedBeforeTheyAreRead) {
  const std::string Query = qel::BuildDnsQuery("a.example", 0x1234, qel::kDnsTypeMx);
  ASSERT_EQ(Query.size(), 12u + 11u + 4u);  // header, 1 a 7 example 0, type and class
  EXPECT_EQ(Query.substr(0, 12), std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  // Neither an empty label nor one of 64 characters can be encoded, as DNS allows 1 to 63, so no
  // query is built.
  EXPECT_EQ(qel::BuildDnsQuery("a..b", 1, 15), "");
  EXPECT_EQ(qel::BuildDnsQuery(std::string(64, 'a') + ".org", 1, 15), "");

  std::vector<AStr> A, R;
  const std::string Good = MxReply(Query, {{1, "mx.a.example"}});
  // The expected name is given in another case on purpose, since DNS names compare without regard
  // to case.
  ASSERT_TRUE(qel::ParseDnsReply(Good, 0x1234, "A.Example", qel::kDnsTypeMx, A, R));
  EXPECT_EQ(A, std::vector<AStr>{"mx.a.example"});

  std::string Loop = Good;  // the answer's name points at itself
  // Good is 55 bytes long and the host name fills the last 14, so NameAt is 41. The preference
  // sits at 39, the data length at 37 and the question's type at 23; the edits below count back
  // from there.
  const size_t NameAt = Good.size() - Labels("mx.a.example").size();
  Loop.replace(NameAt, std::string::npos, Be16(uint16_t(0xC000 | NameAt)));
  Loop[Good.size() - Labels("mx.a.example").size() - 3] = char(4);  // data length: preference + pointer
  std::string Forward = Good;  // the question points forward
  // The pointer and nine filler bytes take the same 11 bytes as the name they replace, so all
  // later offsets stay valid.
  Forward.replace(12, 11, Be16(0xC000 | 40) + std::string(9, 'x'));
  std::string Truncated = Good.substr(0, Good.size() - 3);
  std::string NotResponse = Good;
  // Clears the top bit of the flags, the one that tells a response from a query.
  NotResponse[2] = 1;
  std::string Other = Good;
  Other[NameAt - 2 - 10 - 2 - 3] = 2;  // the question's type (low byte, in front of its class): NS
  for (const std::string& Bad : {Loop, Forward, Truncated, NotResponse, Other, std::string("\x12\x34", 2)}) {
    A.clear();
    // The result is not tested for these, just that no answer comes out of a damaged reply.
    qel::ParseDnsReply(Bad, 0x1234, "a.example", qel::kDnsTypeMx, A, R);
    EXPECT_TRUE(A.empty());
  }
  EXPECT_FALSE(qel::ParseDnsReply(Good, 0x1235, "a.example", qel::kDnsTypeMx, A, R));
  EXPECT_FALSE(qel::ParseDnsReply(Good, 0x1234, "b.example", qel::kDnsTypeMx, A, R));
}

TEST(QelMailDns, ASilentServerCostsOneWait) {
  TDnsResponder Server([](const std::string&, const std::string&) { return std::vector<std::string>{}; });
  std::vector<AStr> A, R;
  const auto Start = std::chrono::steady_clock::now();
  // The second entry must not cost a wait of its own: two waits of 4.9 seconds would break the
  // upper bound of 8.
  EXPECT_FALSE(qel::QueryDns("quiet.example", {Server.Endpoint(), "not a host name"}, qel::kDnsTypeMx, A, R));
  const auto Took = std::chrono::steady_clock::now() - Start;
  EXPECT_GE(Took, std::chrono::milliseconds(4900));
  EXPECT_LT(Took, std::chrono::seconds(8));
}

TEST(QelMailDns, NameServersComeFromTheResolverFile) {
  char Path[] = "/tmp/qelresolvXXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  const std::string Text = "# comment\nsearch x.org\nnameserver 10.0.0.53\nnameserver ::1\nnameserver  192.168.1.1 \n";
  ASSERT_EQ(write(Fd, Text.data(), Text.size()), long(Text.size()));
  close(Fd);
  // Comments, other keywords and the IPv6 server are passed over, and extra blanks around an
  // address are trimmed.
  EXPECT_EQ(platform::ResolverNameServers(Path), (std::vector<std::string>{"10.0.0.53", "192.168.1.1"}));
  unlink(Path);
  EXPECT_TRUE(platform::ResolverNameServers("/nonexistent/resolv.conf").empty());
}

}  // namespace
