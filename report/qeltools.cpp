/*
 * Builds the report's system description from uname and os-release, formats version numbers, cuts
 * path roots and turns compiler-mangled export names into readable ones. The description is
 * computed on the first request under a mutex, kept for the process and copied out to later
 * callers. The wide and narrow variants of the version and unmangling functions run through one
 * shared template or helper, so a change there reaches both character types.
 */
#include "report/qeltools.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <type_traits>

#include "platform/sysinfo.h"
#include "platform/module_version.h"
#include "platform/utf16.h"

namespace qel {

// Entry n must stay the text of enum value n: osWinXP is 10, and entry 10 is "Windows XP".
const char16_t* const OsEnumNames[19] = {
    u"None",         u"Windows 95",      u"Windows 95 OSR-2", u"Windows 98",   u"Windows 98 SE",
    u"Windows ME",   u"Windows 9x New",  u"Windows NT 3",     u"Windows NT 4", u"Windows 2000",
    u"Windows XP",   u"Windows 2003",    u"Windows Vista",    u"Windows 2008", u"Windows 7",
    u"Windows 2008 R2", u"Windows 8",    u"Windows Server 8", u"Windows NT New",
};

namespace {

std::mutex gOsLock;
TOS gOs;  // guarded by gOsLock

// The PRETTY_NAME of /etc/os-release, unquoted; empty when there is none.
std::string PrettyName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    // Quotes go only when both ends carry the same one; the size check keeps a lone quote from
    // counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

TOS ComputeOs() {
  TOS os;
  utsname u{};
  std::string release;
  if (uname(&u) == 0) {
    release = u.release;
    const char* p = u.release;
    char* end = nullptr;
    // Each strtoul leaves end at the first character it did not take, and without a dot there the
    // later numbers stay 0: "6.1.0-18-amd64" gives 6, 1, 0, while "6-rc1" gives 6, 0, 0.
    os.major = static_cast<uint32_t>(std::strtoul(p, &end, 10));
    if (*end == '.') os.minor = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    if (*end == '.') os.build = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    os.x64 = std::string(u.machine) == "x86_64";
  }
  std::string text = PrettyName();
  // The description must never end up empty, because GetOsInfo takes an empty one as not computed
  // yet.
  if (text.empty()) text = "Linux";
  if (!release.empty()) text += " (Linux " + release + ")";
  if (os.x64) text += " x64";
  os.description = platform::FromUtf8(text);
  return os;
}

template <typename S>
S VersionText(uint32_t Ms, uint32_t Ls) {
  // Ms 0x00060001 with Ls 0x1DB10000 gives "6.1.7601.0". Each part is at most 65535, so the signed
  // conversion below cannot turn negative.
  const uint32_t parts[4] = {Ms >> 16, Ms & 0xFFFF, Ls >> 16, Ls & 0xFFFF};
  S out;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    const AStr digits = IntToDecA(static_cast<int32_t>(parts[i]));
    out.append(digits.begin(), digits.end());
  }
  return out;
}

// The FileVersion string of the first translation, trimmed; empty without a resource.
AStr VersionFromResource(const std::string& FileName) {
  const auto resource = platform::ReadVersionResource(FileName);
  if (!resource || resource->Translations.empty()) return {};
  // The low word holds the language and the high word the code page, so 0x04E40409 becomes the key
  // 040904e4.
  const uint32_t t = resource->Translations.front();
  // Language first, then code page: 8 lower-case hexadecimal digits.
  const uint32_t key = (t & 0xFFFF) << 16 | (t >> 16);
  const AStr path = "\\StringFileInfo\\" + PadToWidthA(UIntToHexA(key), 8, '0') + "\\FileVersion";
  const auto found = resource->Strings.find(path);
  return found == resource->Strings.end() ? AStr() : TrimmedStrA(found->second);
}

}  // namespace

void GetOsInfo(TOS& Os) {
  std::lock_guard<std::mutex> lock(gOsLock);
  // The lock is held while computing, so callers that arrive together wait for one result.
  if (gOs.description.empty()) gOs = ComputeOs();
  Os = gOs;
}

WStr VersionNumberText(uint32_t Ms, uint32_t Ls) { return VersionText<WStr>(Ms, Ls); }
AStr VersionNumberTextA(uint32_t Ms, uint32_t Ls) { return VersionText<AStr>(Ms, Ls); }

WStr FileVersionText(const WStr& FileName) { return platform::FromUtf8(VersionFromResource(platform::ToUtf8(FileName))); }
AStr FileVersionTextA(const AStr& FileName) { return VersionFromResource(FileName); }

AStr UncOrDriveRootA(std::string_view Path) {
  if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\') {
    const size_t server = Path.find('\\', 2);
    if (server == std::string_view::npos) return {};
    const size_t share = Path.find('\\', server + 1);
    return AStr(share == std::string_view::npos ? Path : Path.substr(0, share + 1));
  }
  if (Path.size() >= 2 && Path[1] == ':') return AStr(Path.substr(0, 3));
  return {};
}

// A Now below Start is taken as a counter that wrapped once, so a span must stay shorter than one
// 32-bit round, about 49.7 days.
uint32_t TicksBetween(uint32_t Start, uint32_t Now) { return Now >= Start ? Now - Start : 0xFFFFFFFFu - Start + Now; }
uint32_t TicksSince(uint32_t Start) { return TicksBetween(Start, platform::TickCount()); }

namespace {

template <typename S>
bool Unmangle(S& Name, S& Unit) {
  using C = typename S::value_type;
  const C colons[] = {':', ':', 0}, dot[] = {'.', 0};
  for (size_t at = Name.find(colons); at != S::npos; at = Name.find(colons, at)) Name.replace(at, 2, dot);
  Unit.clear();
  if (Name.empty() || Name[0] != '@') return false;

  // A template name ("@%...%@part") keeps its last part behind "%@" as a suffix.
  S suffix;
  if (Name.size() >= 2 && Name[1] == '%') {
    const C mark[] = {'%', '@', 0};
    const size_t at = Name.rfind(mark);
    if (at != S::npos) {
      // The cut at the first '$' in the loop below would lose this part, so it is saved here and
      // put back there.
      suffix.push_back('.');
      suffix += Name.substr(at + 2);
    }
  }
  size_t start = 2;
  // Such a name has a '$' at index 2, where the loop below would cut it at once. The scan
  // therefore starts behind the next '$' when an '@' follows it.
  if (Name.size() > 6 && Name[1] == '_' && Name[2] == '$') {
    const size_t dollar = Name.find(C('$'), 4);
    if (dollar != S::npos && dollar + 1 < Name.size() && Name[dollar + 1] == '@') start = dollar + 2;
  }
  bool destructor = false, leadingAt = false, unitFound = false;
  // In "@Unit@TForm@Create$qqrv" the '@' at 5 ends the unit, the one at 11 becomes a dot and the
  // '$' at 18 cuts the rest, leaving "@Unit.TForm.Create".
  for (size_t i = start; i < Name.size(); ++i) {
    if (Name[i] == '$') {
      // "@Unit@TForm@$bdtr$qqrv" has a 'd' two places behind its first '$'. The cut leaves a
      // trailing dot, which is completed to "TForm.Destroy" further down.
      destructor = i + 2 < Name.size() && Name[i + 2] == 'd';
      Name = Name.substr(0, i) + suffix;
      leadingAt = true;
      break;
    }
    if (Name[i] == '@') {
      if (!unitFound) {
        Unit = Name.substr(1, i - 1);
        unitFound = true;
      }
      Name[i] = '.';
    }
  }
  // The 2 counts the leading '@' and the separator behind the unit. With nothing behind them, the
  // first part is not reported as a unit.
  if (unitFound && Unit.size() + 2 < Name.size()) {
    Name.erase(0, Unit.size() + 2);
    leadingAt = false;
  } else {
    Unit.clear();
  }
  if (leadingAt && !Name.empty()) Name.erase(0, 1);
  if (!Name.empty() && Name[0] == '%') Name.erase(0, 1);
  // "@Unit@@Proc$qqrv" has become ".Proc" by now and ends as "@Proc".
  if (!Name.empty() && Name[0] == '.') Name[0] = '@';
  if (!Name.empty() && Name.back() == '.') {
    const char* tail = destructor ? "Destroy" : "Create";
    Name.append(tail, tail + std::char_traits<char>::length(tail));
  }
  size_t b = 0, e = Name.size();
  while (b < e && static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(Name[b])) <= 32) ++b;
  while (e > b && static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(Name[e - 1])) <= 32) --e;
  Name = Name.substr(b, e - b);
  // A dot at the end was completed above, so one found here was exposed by the trimming.
  if (!Name.empty() && Name.back() == '.') Name.push_back('?');
  return true;
}

}  // namespace

bool UnmangleName(WStr& Name, WStr& Unit) { return Unmangle(Name, Unit); }
bool UnmangleNameA(AStr& Name, AStr& Unit) { return Unmangle(Name, Unit); }

}  // namespace qel
