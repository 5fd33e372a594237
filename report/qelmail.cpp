/*
 * Holds the helpers for sending mail: address lists, byte escaping, MIME types, an online check by
 * ping and a small DNS client. Address handling starts with CountMailAddresses, which rewrites the
 * list into the comma-separated form that MailAddressItem indexes. For the mail server,
 * LookupMailExchanger picks the name servers and calls QueryDns, which builds the query, matches
 * the replies and has them parsed. The switches and the ping counter are atomic, and the
 * configured name servers are guarded by a mutex. Failures come back as false or as an empty
 * result.
 */
#include "report/qelmail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/codepage.h"
#include "platform/socket.h"
#include "platform/udpsocket.h"
#include "report/qelcrypt.h"
#include "report/qelprocess.h"

namespace qel {

// While this is set, IsOnline answers true without sending anything.
std::atomic<bool> SkipOnlineCheck{true};
// When set, FormatMailAddress encodes every display name that is not empty, even a plain ASCII
// one.
std::atomic<bool> AlwaysUtf8{false};
// Consulted only when neither configured nor system name servers are found.
std::atomic<bool> UseRootNameServers{false};

namespace {

// Control characters count as blanks too, so tabs and line breaks are trimmed from addresses.
bool IsBlank(WChar C) { return C <= u' '; }

AStr Ansi(const WStr& Text) {
  std::string Bytes;
  platform::EncodeCodePage(1252, Text, Bytes);
  return Bytes;
}

WStr TrimBlanks(const WStr& S) {
  size_t B = 0, E = S.size();
  while (B < E && IsBlank(S[B])) ++B;
  while (E > B && IsBlank(S[E - 1])) --E;
  return S.substr(B, E - B);
}

}  // namespace

// Rewrites the list in place as well as counting it: " a@b ;, c@d" becomes "a@b,c@d" and gives 2.
// Empty items are dropped.
int32_t CountMailAddresses(WStr& List) {
  WStr Out;
  int32_t Count = 0;
  size_t Start = 0;
  // The loop runs one step past the end, so that the last item is closed as if a separator
  // followed it.
  for (size_t i = 0; i <= List.size(); ++i) {
    if (i < List.size() && List[i] != u',' && List[i] != u';') continue;
    const WStr Item = TrimBlanks(List.substr(Start, i - Start));
    Start = i + 1;
    if (Item.empty()) continue;
    if (Count++ > 0) Out += u',';
    Out += Item;
  }
  List = Out;
  return Count;
}

// Index counts from 0. Commas alone separate here and nothing is trimmed, so the list should have
// been through CountMailAddresses. An index past the last item gives an empty string.
WStr MailAddressItem(const WStr& List, int32_t Index) {
  size_t Start = 0;
  for (int32_t i = 0; i < Index; ++i) {
    const size_t Comma = List.find(u',', Start);
    if (Comma == WStr::npos) return WStr();
    Start = Comma + 1;
  }
  if (Start > List.size()) return WStr();
  const size_t End = List.find(u',', Start);
  return List.substr(Start, End == WStr::npos ? WStr::npos : End - Start);
}

AStr FormatMailAddress(const WStr& Item, bool WithDisplayName) {
  const size_t Open = Item.find(u'<');
  if (Open == WStr::npos) return "<" + Ansi(Item) + ">";
  const WStr AddressPart = Item.substr(Open);
  // The brackets are part of AddressPart, so this form matches the one for a bare address: "Ann
  // <a@b>" gives "<a@b>".
  if (!WithDisplayName) return Ansi(AddressPart);
  WStr Name = Item.substr(0, Open);
  while (!Name.empty() && IsBlank(Name.back())) Name.pop_back();
  // Mail headers carry other characters as an encoded word: the charset, "B" for Base64, then the
  // encoded bytes. Only the name is encoded; the address stays readable behind it.
  if (!Name.empty() && (AlwaysUtf8 || HasNonAnsiChars(Name)))
    return "=?UTF-8?B?" + Base64EncodeStr(WideStrToUtf8(Name)) + "?= " + Ansi(AddressPart);
  return Ansi(Name) + " " + Ansi(AddressPart);
}

// A bare address serves as both name and address. Otherwise the address is the text between the
// brackets, or everything after "<" when the closing one is missing: "Ann <a@b>" gives "SMTP:a@b".
void SplitMailAddress(const WStr& Item, AStr& Name, AStr& Address) {
  const size_t Open = Item.find(u'<');
  if (Open == WStr::npos) {
    Name = Ansi(Item);
    Address = "SMTP:" + Ansi(Item);
    return;
  }
  WStr Rest = Item.substr(Open + 1);
  const size_t Close = Rest.find(u'>');
  if (Close != WStr::npos) Rest.resize(Close);
  Name = Ansi(Item.substr(0, Open));
  Address = "SMTP:" + Ansi(Rest);
}

// A true entry marks a byte that EscapeBytes must escape; only ASCII letters and digits pass. The
// set is built at the first call and the reference stays valid afterwards.
const TCharSet& UrlAndQCharSet() {
  static const TCharSet Set = [] {
    TCharSet S;
    for (int C = 0; C < 256; ++C)
      S[size_t(C)] = !((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'));
    return S;
  }();
  return Set;
}

const TCharSet& MailtoCharSet() {
  static const TCharSet Set = [] {
    // Works on a copy, so clearing "." and "@" here does not change the stricter set.
    TCharSet S = UrlAndQCharSet();
    S[size_t('.')] = false;
    S[size_t('@')] = false;
    return S;
  }();
  return Set;
}

char HexDigitChar(int32_t Value) { return "0123456789ABCDEF"[Value & 15]; }

// Replaces each marked byte by the escape character and two upper-case hexadecimal digits: with
// "%" and UrlAndQCharSet, "a b" becomes "a%20b". The escape character itself is escaped only if
// the set marks it.
AStr EscapeBytes(std::string_view Bytes, const TCharSet& Set, char Escape) {
  AStr Out;
  Out.reserve(Bytes.size());
  for (char C : Bytes) {
    // char may be signed, and a byte from 0x80 up would then index the set with a negative value.
    const uint8_t B = uint8_t(C);
    if (Set[B]) {
      Out += Escape;
      Out += HexDigitChar(B >> 4);
      Out += HexDigitChar(B & 15);
    } else {
      Out += C;
    }
  }
  return Out;
}

WStr MimeTypeOfFile(const WStr& FileName) {
  const size_t Dot = FileName.rfind(u'.');
  // The extension keeps its dot and is lower-cased, so "photo.JPG" matches ".jpg". Without a dot
  // the generic type is returned.
  const WStr Ext = Dot == WStr::npos ? WStr() : LowerStrW(FileName.substr(Dot));
  if (Ext == u".txt" || Ext == u".mbr" || Ext == u".ini") return u"text/plain";
  if (Ext == u".jpg" || Ext == u".jpeg") return u"image/jpeg";
  if (Ext == u".png") return u"image/png";
  if (Ext == u".zip") return u"application/zip";
  return u"application/octet-stream";
}

// ---- online check ----
namespace {
// A host that answers pings and stays up.
constexpr const char* kPingHost = "one.one.one.one";
// Each ping takes the next number, so a late reply to an earlier ping is not taken for the current
// one.
std::atomic<uint16_t> PingSequence{0};

// The Internet checksum: big-endian 16-bit words are summed, carries are added back in and the
// result is inverted. For the words 0x0800 and 0xF900 the sum 0x10100 folds to 0x0101 and gives
// 0xFEFE. An odd last byte counts as the high half of a word.
uint16_t Checksum(const uint8_t* P, size_t N) {
  uint32_t Sum = 0;
  for (size_t i = 0; i + 1 < N; i += 2) Sum += uint32_t(P[i]) << 8 | P[i + 1];
  if (N & 1) Sum += uint32_t(P[N - 1]) << 8;
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return uint16_t(~Sum);
}
}  // namespace

// Sends one echo request and waits for its reply. A host that does not resolve, or a system that
// allows neither kind of socket, gives false.
bool PingHost(const AStr& Host) {
  uint32_t Address = 0;
  if (!ResolveHostAddress(Host, Address)) return false;
  // An unprivileged ICMP socket where the system allows one (the kernel then owns the identifier and
  // gives back echo replies only, without the IP header), else a raw one.
  bool Raw = false;
  int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (S < 0) {
    S = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    Raw = true;
  }
  if (S < 0) return false;
  int Ttl = 30;
  setsockopt(S, IPPROTO_IP, IP_TTL, &Ttl, sizeof Ttl);
  const uint16_t Id = uint16_t(getpid()), Seq = PingSequence.fetch_add(1);
  // Type 8 is an echo request; identifier and sequence number follow in network byte order. The
  // two checksum bytes must be zero while the sum is computed and are filled in afterwards.
  uint8_t Packet[32] = {8, 0, 0, 0, uint8_t(Id >> 8), uint8_t(Id), uint8_t(Seq >> 8), uint8_t(Seq)};
  for (int i = 8; i < 32; i += 4) Packet[i] = 0xDE, Packet[i + 1] = 0xAD, Packet[i + 2] = 0xBE, Packet[i + 3] = 0xEF;
  const uint16_t Sum = Checksum(Packet, sizeof Packet);
  Packet[2] = uint8_t(Sum >> 8);
  Packet[3] = uint8_t(Sum);
  bool Ok = false;
  if (platform::SendDatagram(S, Address, 0, Packet, sizeof Packet) == long(sizeof Packet)) {
    uint8_t Reply[1500];
    // The 1000 ms apply to each wait and not to the whole ping: a datagram that does not match
    // leads to another wait.
    while (platform::WaitReadable(S, 1000) == 1) {
      uint32_t From = 0;
      uint16_t FromPort = 0;
      const long N = platform::ReceiveDatagram(S, Reply, sizeof Reply, From, FromPort);
      if (N < 0) break;
      // A raw socket delivers the IP header too. Its low four bits give its length in 32-bit
      // words: 0x45 means 5 * 4 = 20 bytes.
      const size_t Header = Raw ? size_t(Reply[0] & 15) * 4 : 0;
      if (size_t(N) < Header + 32) break;
      const uint8_t* Icmp = Reply + Header;
      // Type 0 is an echo reply. A raw socket also sees other ICMP messages, which are passed
      // over.
      if (Icmp[0] != 0) continue;
      const uint16_t RId = uint16_t(Icmp[4] << 8 | Icmp[5]), RSeq = uint16_t(Icmp[6] << 8 | Icmp[7]);
      // The kernel puts its own identifier on packets of the unprivileged socket, so Id can be
      // compared only on a raw one.
      if ((!Raw || RId == Id) && RSeq == Seq && From == Address) {
        Ok = true;
        break;
      }
    }
  }
  close(S);
  return Ok;
}

bool TryGoOnline() { return false; }  // no dial-up connection to bring up here

bool IsOnline(bool MayDial) {
  if (SkipOnlineCheck) return true;
  if (PingHost(kPingHost)) return true;
  return MayDial && TryGoOnline();
}

// ---- DNS ----
namespace {

std::mutex ServersLock;
std::vector<AStr> ConfiguredServers;  // guarded by ServersLock

// Nothing is checked here: the caller must know that At + 1 lies inside the message. The casts
// prevent sign extension of bytes from 0x80 up.
uint16_t Be16(std::string_view M, size_t At) { return uint16_t(uint8_t(M[At]) << 8 | uint8_t(M[At + 1])); }

bool SameName(const AStr& A, const AStr& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerCaseTable[uint8_t(A[i])] != LowerCaseTable[uint8_t(B[i])]) return false;
  return true;
}

AStr WithoutTrailingDot(AStr Name) {
  if (!Name.empty() && Name.back() == '.') Name.pop_back();
  return Name;
}

// "host" or "host:port".
bool ServerEndpoint(const AStr& Entry, uint32_t& Address, uint16_t& Port) {
  AStr Host = Entry;
  // The port is kept in network byte order throughout, because QueryDns compares it with the
  // sender's port.
  Port = htons(53);
  const size_t Colon = Entry.rfind(':');
  if (Colon != AStr::npos) {
    Host = Entry.substr(0, Colon);
    const AStr Digits = Entry.substr(Colon + 1);
    // With one to five digits and nothing else, stoul cannot throw; the range test then rejects 0
    // and values such as 70000.
    if (Digits.empty() || Digits.size() > 5 || Digits.find_first_not_of("0123456789") != AStr::npos) return false;
    const unsigned long P = std::stoul(Digits);
    if (P == 0 || P > 65535) return false;
    Port = htons(uint16_t(P));
  }
  return ResolveHostAddress(Host, Address);
}

uint16_t RandomId() {
  uint16_t Id = 0;
  // If getrandom does not deliver both bytes, the identifier is mixed from the clock instead.
  if (getrandom(&Id, sizeof Id, 0) != sizeof Id)
    Id = uint16_t(std::chrono::steady_clock::now().time_since_epoch().count() * 2654435761u >> 7);
  return Id;
}

}  // namespace

bool ResolveHostAddress(const AStr& Text, uint32_t& Address) {
  if (Text.empty()) return false;
  // A literal address is tried first and needs no name lookup.
  if (platform::ParseAddress(Text, Address)) return true;
  int Code = 0;
  std::string Error;
  return platform::ResolveHostName(Text, Address, Code, Error);
}

std::vector<AStr> GetNameServers() {
  {
    std::lock_guard<std::mutex> Guard(ServersLock);
    // The copy is made under the lock, so the caller can use it while another thread sets new
    // servers.
    if (!ConfiguredServers.empty()) return ConfiguredServers;
  }
  return platform::ResolverNameServers();
}

// An empty list makes GetNameServers return to the system's own servers.
void SetNameServers(const std::vector<AStr>& Servers) {
  std::lock_guard<std::mutex> Guard(ServersLock);
  ConfiguredServers = Servers;
}

// Encodes a query with one question, or returns an empty string when the name cannot be encoded.
// Each label is preceded by its length: "example.org" becomes 7 "example" 3 "org" 0.
std::string BuildDnsQuery(const AStr& Domain, uint16_t Id, uint16_t RecordType) {
  const AStr Name = WithoutTrailingDot(Domain);
  if (Name.empty() || Name.size() > 253) return std::string();
  // The 12-byte header: identifier, flags with only "recursion desired" set, a question count of 1
  // and three zero counts.
  std::string Q{char(Id >> 8), char(Id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t Start = 0;
  for (;;) {
    const size_t Dot = Name.find('.', Start);
    const size_t Length = (Dot == AStr::npos ? Name.size() : Dot) - Start;
    // An empty label would look like the end of the name, and 63 is the largest length that leaves
    // the top two bits free, which mark a pointer.
    if (Length == 0 || Length > 63) return std::string();
    Q += char(Length);
    Q.append(Name, Start, Length);
    if (Dot == AStr::npos) break;
    Start = Dot + 1;
  }
  Q += '\0';
  Q += char(RecordType >> 8);
  Q += char(RecordType);
  // Class 1, the Internet.
  Q += '\0';
  Q += '\1';
  return Q;
}

// Reads a possibly compressed name and moves Pos behind it. After false, Name may hold a part of
// the name and Pos may already have moved, so the caller must give up on the message.
bool ReadDnsName(std::string_view Message, size_t& Pos, AStr& Name) {
  Name.clear();
  size_t At = Pos;
  bool Jumped = false;
  // Every pointer must lead to an earlier offset than the label it replaces: no loops, and at most as
  // many jumps as there are bytes before.
  size_t Limit = At;
  for (;;) {
    if (At >= Message.size()) return false;
    const uint8_t Length = uint8_t(Message[At]);
    if (Length == 0) {
      // After a jump, Pos already stands behind the first pointer, where the record goes on; the
      // end of the text jumped to is of no use to the caller.
      if (!Jumped) Pos = At + 1;
      return true;
    }
    // The top two bits mark a pointer and the other 14 are an offset from the start of the
    // message: C0 0C leads to offset 12, just behind the header.
    if (Length >= 192) {
      if (At + 1 >= Message.size()) return false;
      const size_t Target = size_t(Length & 0x3F) << 8 | uint8_t(Message[At + 1]);
      if (Target >= Limit) return false;
      if (!Jumped) Pos = At + 2;
      Jumped = true;
      Limit = Target;
      At = Target;
      continue;
    }
    // Lengths from 64 to 191 are neither labels nor pointers. The second test keeps the label
    // inside the message.
    if (Length > 63 || At + 1 + Length > Message.size()) return false;
    if (!Name.empty()) Name += '.';
    Name.append(Message.substr(At + 1, Length));
    if (Name.size() > 255) return false;
    At += 1 + Length;
  }
}

namespace {

// Whether a reply answers this query (identifier, response bit, the same single question); Pos is set
// behind the question.
bool ReplyBelongs(std::string_view Reply, uint16_t Id, const AStr& Domain, uint16_t RecordType, size_t& Pos) {
  // The size test comes first because Be16 reads the 12 header bytes unchecked.
  if (Reply.size() < 12 || Be16(Reply, 0) != Id || !(Be16(Reply, 2) & 0x8000) || Be16(Reply, 4) != 1) return false;
  Pos = 12;
  AStr Question;
  if (!ReadDnsName(Reply, Pos, Question) || !SameName(Question, WithoutTrailingDot(Domain))) return false;
  if (Pos + 4 > Reply.size() || Be16(Reply, Pos) != RecordType || Be16(Reply, Pos + 2) != 1) return false;
  Pos += 4;
  return true;
}

}  // namespace

// Returns true for a well-formed reply without error, even when it holds no usable record, so
// callers must look at the lists too. Answers come out in order of preference, and Referrals are
// filled only for name server queries.
bool ParseDnsReply(std::string_view Reply, uint16_t Id, const AStr& Domain, uint16_t RecordType,
                   std::vector<AStr>& Answers, std::vector<AStr>& Referrals) {
  Answers.clear();
  Referrals.clear();
  size_t Pos = 0;
  if (!ReplyBelongs(Reply, Id, Domain, RecordType, Pos)) return false;
  if ((Be16(Reply, 2) & 0x000F) != 0) return false;  // an error code
  const uint32_t AnswerCount = Be16(Reply, 6), AuthorityCount = Be16(Reply, 8);
  std::vector<std::pair<uint16_t, AStr>> Found;
  // The authority records follow the answers directly, so one loop reads both and the index tells
  // them apart.
  for (uint32_t i = 0; i < AnswerCount + AuthorityCount; ++i) {
    AStr Owner;
    // Behind the owner come type (2 bytes), class (2), time to live (4) and data length (2): 10
    // bytes, with the length at offset 8.
    if (!ReadDnsName(Reply, Pos, Owner) || Pos + 10 > Reply.size()) return false;
    const uint16_t Type = Be16(Reply, Pos);
    const size_t DataLength = Be16(Reply, Pos + 8);
    const size_t Data = Pos + 10, End = Data + DataLength;
    if (End > Reply.size()) return false;
    // Pos moves to the next record before this one is examined, so each continue below resumes at
    // the right place.
    Pos = End;
    const bool Answer = i < AnswerCount;
    // An answer must be of the type asked for, so an alias record among the answers is skipped.
    if (Answer ? Type != RecordType : (RecordType != kDnsTypeNs || Type != kDnsTypeNs)) continue;
    size_t NameAt = Data;
    uint16_t Preference = 0;
    if (Type == kDnsTypeMx) {
      // Two bytes of preference and at least one byte of name.
      if (DataLength < 3) return false;
      Preference = Be16(Reply, Data);
      NameAt += 2;
    }
    AStr Target;
    // Cutting the message at End keeps the name within its record, while pointers back to earlier
    // offsets still work. A record that names only the root is skipped.
    if (!ReadDnsName(Reply.substr(0, End), NameAt, Target) || Target.empty()) continue;
    if (Answer)
      Found.emplace_back(Preference, Target);
    else
      Referrals.push_back(Target);
  }
  // The lowest preference comes first and equal ones keep the reply's order. For other types every
  // preference is 0, so nothing moves.
  std::stable_sort(Found.begin(), Found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  for (auto& F : Found) Answers.push_back(std::move(F.second));
  return true;
}

// Asks all servers at once and takes the first reply that brings answers or referrals. Servers
// must not be the same vector as Answers or Referrals, since both are cleared before the servers
// are read.
bool QueryDns(const AStr& Domain, const std::vector<AStr>& Servers, uint16_t RecordType,
              std::vector<AStr>& Answers, std::vector<AStr>& Referrals) {
  Answers.clear();
  Referrals.clear();
  const uint16_t Id = RandomId();
  const std::string Query = BuildDnsQuery(Domain, Id, RecordType);
  if (Query.empty()) return false;
  const int S = platform::CreateUdpSocket();
  if (S < 0) return false;
  std::vector<std::pair<uint32_t, uint16_t>> Asked;
  for (const AStr& Server : Servers) {
    uint32_t Address = 0;
    uint16_t Port = 0;
    if (!ServerEndpoint(Server, Address, Port)) continue;
    if (platform::SendDatagram(S, Address, Port, Query.data(), Query.size()) == long(Query.size()))
      Asked.emplace_back(Address, Port);
  }
  size_t Outstanding = Asked.size();
  using Clock = std::chrono::steady_clock;
  auto Deadline = Clock::now() + std::chrono::seconds(5);
  char Buffer[512];
  while (Outstanding > 0) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    // The wait is the time left and not a fresh five seconds, so ignored datagrams cannot prolong
    // it.
    if (Left <= 0 || platform::WaitReadable(S, int(Left)) != 1) break;
    uint32_t From = 0;
    uint16_t FromPort = 0;
    const long N = platform::ReceiveDatagram(S, Buffer, sizeof Buffer, From, FromPort);
    if (N < 0) break;
    // Datagrams from anyone else are dropped without counting.
    auto Sender = std::find(Asked.begin(), Asked.end(), std::make_pair(From, FromPort));
    if (Sender == Asked.end()) continue;
    std::vector<AStr> A, R;
    // A datagram that does not answer this very question is not the server's answer: it may be forged.
    const std::string_view Reply(Buffer, size_t(N));
    size_t Pos = 0;
    if (!ReplyBelongs(Reply, Id, Domain, RecordType, Pos)) continue;
    // A reply with an error code leaves both lists empty, and the loop goes on to the remaining
    // servers.
    ParseDnsReply(Reply, Id, Domain, RecordType, A, R);
    // A server's entry is used up by its reply, so a repeated datagram no longer matches it.
    Asked.erase(Sender);
    --Outstanding;
    Deadline = Clock::now() + std::chrono::seconds(5);
    if (!A.empty() || !R.empty()) {
      Answers = std::move(A);
      Referrals = std::move(R);
      break;
    }
  }
  platform::CloseSocket(S);
  return !Answers.empty() || !Referrals.empty();
}

AStr LookupMailExchanger(const WStr& Address) {
  const AStr Text = WideStrToUtf8(Address);
  const size_t At = Text.find('@');
  if (At == AStr::npos) return AStr();
  AStr Domain = Text.substr(At + 1);
  // For an item such as "Ann <a@b>" the text after "@" still ends in the bracket.
  if (!Domain.empty() && Domain.back() == '>') Domain.pop_back();
  Domain = WithoutTrailingDot(Domain);
  if (Domain.empty()) return AStr();
  // Base is the last three labels: "a.b.example.org" gives "b.example.org". With fewer than three
  // dots it stays the whole domain, and the second query below is left out.
  AStr Base = Domain;
  {
    int Dots = 0;
    for (size_t i = Domain.size(); i-- > 0;)
      if (Domain[i] == '.' && ++Dots == 3) {
        Base = Domain.substr(i + 1);
        break;
      }
  }
  std::vector<AStr> Servers = GetNameServers();
  if (Servers.empty()) {
    if (!UseRootNameServers) return AStr();
    // Down from the root: ask for the base domain's name servers, following the newest referrals.
    std::vector<AStr> Answers, Referrals, Last;
    QueryDns(Base, {"a.root-servers.net", "b.root-servers.net"}, kDnsTypeNs, Answers, Referrals);
    for (int i = 0; i <= 10 && Answers.empty() && !Referrals.empty(); ++i) {
      // The referrals are copied because QueryDns clears its output lists before it reads the
      // servers.
      Last = Referrals;
      QueryDns(Base, Last, kDnsTypeNs, Answers, Referrals);
    }
    // If the limit of rounds ended the loop, the newest referrals are used. If a round brought
    // nothing, Last still holds the servers asked in it, and they get the mail query.
    if (!Referrals.empty()) Last = Referrals;
    Servers = Answers.empty() ? Last : Answers;
  }
  std::vector<AStr> Answers, Referrals;
  QueryDns(Domain, Servers, kDnsTypeMx, Answers, Referrals);
  if (Answers.empty() && Domain != Base) QueryDns(Base, Servers, kDnsTypeMx, Answers, Referrals);
  // ParseDnsReply has sorted the answers, so the first one is the most preferred exchanger.
  return Answers.empty() ? AStr() : Answers.front();
}

}  // namespace qel
