#pragma once
// What every mail path of delivery shares: the recipient-list grammar, addresses for mail headers and
// commands (with RFC 2047 encoded words), byte escaping for Q-encoding and URLs, MIME types of
// attachments, the online check, and a small DNS client that finds a domain's mail exchanger over UDP.
//
// Address list: one text, items separated by "," or ";", blanks around items insignificant. An item is
// a bare address or a display name followed by the address in angle brackets.
//
// DNS (RFC 1035), all multi-byte fields big-endian; the query is a 12-byte header (random identifier,
// flags 0x0100 = recursion desired, one question), the question name as length-prefixed labels ending
// in a zero byte, type (2 NS, 15 MX) and class 1. A reply counts only when it comes from a server that
// was asked (address and port), carries the query's identifier, is a response, and repeats the
// question; compression pointers must point backwards, so a name cannot loop.
//
// Nothing here raises: failures give empty results, false or 0.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

// Process-wide switches. SkipOnlineCheck (on): the online check answers yes at once, sending nothing.
// AlwaysUtf8 (off): names and subjects always take the UTF-8 encoded-word form. UseRootNameServers
// (off): without a configured name server, the MX look-up walks down from two root servers instead of
// giving up.
extern std::atomic<bool> SkipOnlineCheck;
extern std::atomic<bool> AlwaysUtf8;
extern std::atomic<bool> UseRootNameServers;

// Normalises the list (";" becomes ",", blanks and control characters around items and empty items
// removed) and counts its items.
int32_t CountMailAddresses(WStr& List);
// Item Index (0-based) of a normalised list; empty beyond the end.
WStr MailAddressItem(const WStr& List, int32_t Index);
// "<address>" (without display name) or "name <address>", the name as an encoded word when it needs
// characters beyond the 8-bit code page (or AlwaysUtf8 is on); 8-bit text.
AStr FormatMailAddress(const WStr& Item, bool WithDisplayName);
// Display name and "SMTP:" + address, for the mail interface.
void SplitMailAddress(const WStr& Item, AStr& Name, AStr& Address);

// Every byte but A-Z, a-z, 0-9 (Q-encoding and URLs); the same but also "." and "@" kept (mailto).
const TCharSet& UrlAndQCharSet();
const TCharSet& MailtoCharSet();
// Every byte in Set becomes Escape and two upper-case hexadecimal digits.
AStr EscapeBytes(std::string_view Bytes, const TCharSet& Set, char Escape);
char HexDigitChar(int32_t Value);

// "text/plain", "image/jpeg", "image/png", "application/zip" or "application/octet-stream".
WStr MimeTypeOfFile(const WStr& FileName);

// True when the network looks reachable: at once with SkipOnlineCheck, else when a public host answers a
// ping (there is no dial-up to try here).
bool IsOnline(bool MayDial);
bool TryGoOnline();
// One ICMP echo to the host (dotted address or name), waiting up to a second per reply.
bool PingHost(const AStr& Host);

// The mail exchanger of the address's domain (the MX record of lowest preference), trying the last
// three labels of the domain when the domain itself has none; empty when none is found.
AStr LookupMailExchanger(const WStr& Address);
// The name servers to ask: those set with SetNameServers, else the system resolver's.
std::vector<AStr> GetNameServers();
// Entries are host names or dotted addresses, optionally followed by ":port"; empty: the system's.
void SetNameServers(const std::vector<AStr>& Servers);

constexpr uint16_t kDnsTypeNs = 2;
constexpr uint16_t kDnsTypeMx = 15;
// Asks every server (each at most 5 seconds for a reply). Answers: the answer section's names of the
// asked type (MX ones by ascending preference, the first in reply order on ties); Referrals (NS only):
// the authority section's server names. True when either list is non-empty.
bool QueryDns(const AStr& Domain, const std::vector<AStr>& Servers, uint16_t RecordType,
              std::vector<AStr>& Answers, std::vector<AStr>& Referrals);
// The query message for a domain; empty when the domain is not a valid name (empty label, label over 63
// bytes, name over 253 bytes).
std::string BuildDnsQuery(const AStr& Domain, uint16_t Id, uint16_t RecordType);
// Checks a reply against its query and reads its records; false when the reply does not belong to the
// query or is malformed or carries an error code.
bool ParseDnsReply(std::string_view Reply, uint16_t Id, const AStr& Domain, uint16_t RecordType,
                   std::vector<AStr>& Answers, std::vector<AStr>& Referrals);
// A name at Pos (moved past it); false on a malformed name.
bool ReadDnsName(std::string_view Message, size_t& Pos, AStr& Name);
// A dotted address, else the first address of the name; false when there is none. Network order.
bool ResolveHostAddress(const AStr& Text, uint32_t& Address);

}  // namespace qel
