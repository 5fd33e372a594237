/*
 * Holds the process's view of its host: a table of the system's locales, code page conversions,
 * and thin queries for directories, process identity and the operating system version. The
 * TZDBEnvironment constructor fills the locale table once, and the lookup methods shown here only
 * scan it from the front, the first match winning. Locale 0 is the binary collation; it has no
 * table entry, so each lookup by ID or name handles it before the scan. System texts arrive from
 * the platform layer as UTF-8 and are converted to the engine's String on the way out.
 */
#include "engine/foundation/zdbenv.h"

#include <cstring>

#include "engine/foundation/zdbstring_compare.h"
#include "platform/codepage.h"
#include "platform/locale.h"
#include "platform/sysinfo.h"

namespace zdb {
namespace {

constexpr int32_t kGermanGermany = 0x0407;
constexpr int32_t kGermanPhoneBook = 0x10407;  // the same language with sort identifier 1

// Two languages are written in a Latin and a Cyrillic form that the system abbreviates alike.
String AbbreviationWithSuffix(int32_t id, String abbreviation) {
  // Names are looked up by abbreviation, so without the suffix the second of two like-named
  // entries could never be found by name. 1068 (0x042C) and 2092 (0x082C) share their low ten
  // bits, the language, and differ only in the script variant above them.
  switch (id) {
    case 1068:  // Azeri, Latin
    case 1091:  // Uzbek, Latin
      abbreviation += u'L';
      break;
    case 2092:  // Azeri, Cyrillic
    case 2115:  // Uzbek, Cyrillic
      abbreviation += u'C';
      break;
    default:
      break;
  }
  return abbreviation;
}

// Gives the name that IsBinaryCollationName accepts for character sets 0 (ANSI) and 1 (Unicode),
// so a name produced here converts back to locale 0.
const char16_t* BinaryCollationName(int32_t CharacterSet) { return CharacterSet == 0 ? u"ANSI" : u"UNI"; }

// "ANSI" names the binary collation only in the ANSI character set, "UNI" only in Unicode.
bool IsBinaryCollationName(StringView LocaleName, int32_t CharacterSet) {
  return (CharacterSet == 0 && TextEqualsIgnoreCase(LocaleName, u"ANSI")) ||
         (CharacterSet == 1 && TextEqualsIgnoreCase(LocaleName, u"UNI"));
}

}  // namespace

// The mask takes the locale out of a collation ID first, so an ID with comparison flags can be
// passed as it is. The result is 0 both for the binary collation and for a locale the platform
// does not know.
int32_t GetLocaleCodePage(int32_t LocaleID) {
  const uint32_t locale = static_cast<uint32_t>(LocaleID) & CollationLocaleMask;
  if (locale == 0) return 0;
  const platform::LocaleInfo* info = platform::FindLocale(locale);
  return info != nullptr ? info->ansiCodePage : 0;
}

// Text ends at its first NUL, as a C string would, so a buffer with trailing padding converts
// cleanly. The cut comes before the empty test: text that starts with NUL gives an empty string
// without reaching the converter, as does a negative code page.
String AnsiToUnicode(std::string_view Text, int32_t CodePage) {
  const size_t nul = Text.find('\0');
  if (nul != std::string_view::npos) Text = Text.substr(0, nul);
  String out;
  if (Text.empty() || CodePage < 0) return out;
  platform::DecodeCodePage(static_cast<uint32_t>(CodePage), Text, out);
  return out;
}

// Mirrors AnsiToUnicode: the same cut at the first NUL and the same empty result for empty text or
// a negative code page.
AnsiString UnicodeToAnsi(StringView Text, int32_t CodePage) {
  const size_t nul = Text.find(u'\0');
  if (nul != StringView::npos) Text = Text.substr(0, nul);
  AnsiString out;
  if (Text.empty() || CodePage < 0) return out;
  platform::EncodeCodePage(static_cast<uint32_t>(CodePage), Text, out);
  return out;
}

void SleepMilliseconds(uint32_t Milliseconds) { platform::SleepMilliseconds(Milliseconds); }

String SystemErrorMessage(int32_t Code) { return FromUtf8(platform::SystemErrorText(Code)); }

TZDBEnvironment::TZDBEnvironment() {
  const auto locales = platform::SystemLocales();
  // One place more than the system reports, for the German phone book entry added below.
  FLocales.reserve(locales.size() + 1);
  for (const platform::LocaleInfo& l : locales) {
    const int32_t id = static_cast<int32_t>(l.id & 0xFFFF);  // the sort identifier is dropped
    String abbreviation = FromUtf8(l.abbreviation);
    // The abbreviation is the key of the name lookups, so a locale without one is left out.
    if (abbreviation.empty()) continue;
    FLocales.push_back(
        std::make_unique<TZDBLocale>(id, FromUtf8(l.name), AbbreviationWithSuffix(id, std::move(abbreviation))));
    // The phone book order is added by hand with its full ID 0x10407; the mask above would reduce
    // that to 0x0407, the ID of plain German.
    if (id == kGermanGermany) {
      FLocales.push_back(std::make_unique<TZDBLocale>(kGermanPhoneBook, u"German (German Phone Book)", u"DEP"));
    }
  }
  // Counts the phone book entry but not the binary collation, which is not in the table.
  FNumLocales = static_cast<int32_t>(FLocales.size());
}

TZDBEnvironment::~TZDBEnvironment() = default;

// IDs are compared whole, so comparison flags must be cleared first, as GetCollationName does.
bool TZDBEnvironment::ValidLocale(int32_t LocaleID) const {
  if (LocaleID == 0) return true;
  for (const auto& l : FLocales) {
    if (l->GetID() == LocaleID) return true;
  }
  return false;
}

bool TZDBEnvironment::ValidLocaleName(StringView LocaleName, int32_t CharacterSet) const {
  if (IsBinaryCollationName(LocaleName, CharacterSet)) return true;
  for (const auto& l : FLocales) {
    if (TextEqualsIgnoreCase(l->GetShortName(), LocaleName)) return true;
  }
  return false;
}

// 0 means the binary collation but is also the answer for an unknown name; ValidLocaleName tells
// the two apart.
int32_t TZDBEnvironment::ConvertLocaleNameToID(StringView LocaleName, int32_t CharacterSet) const {
  if (IsBinaryCollationName(LocaleName, CharacterSet)) return 0;
  for (const auto& l : FLocales) {
    if (TextEqualsIgnoreCase(l->GetShortName(), LocaleName)) return l->GetID();
  }
  return 0;
}

String TZDBEnvironment::ConvertIDToLocaleName(int32_t LocaleID, int32_t CharacterSet) const {
  if (LocaleID == 0) return BinaryCollationName(CharacterSet);
  for (const auto& l : FLocales) {
    if (l->GetID() == LocaleID) return l->GetShortName();
  }
  return String();
}

// Replaces the list's contents with the binary collation's name, then the short names in table
// order, so List[0] stands for locale 0.
void TZDBEnvironment::GetLocaleNames(TZDBStringsArray& List, int32_t CharacterSet) const {
  List.clear();
  List.reserve(FLocales.size() + 1);
  List.emplace_back(BinaryCollationName(CharacterSet));
  for (const auto& l : FLocales) List.push_back(l->GetShortName());
}

// Splits a collation ID into its locale and flags: the flags are cleared on a copy for the name
// lookup, then read from the untouched ID. Locale 0 with the case and accent bits set in Unicode
// gives UNI_CI_AI; the suffix order is fixed.
String TZDBEnvironment::GetCollationName(int32_t ID, int32_t CharacterSet) const {
  int32_t locale = ID;
  ClearCollationFlags(locale);
  String name = ConvertIDToLocaleName(locale, CharacterSet);
  if (IsBitSet(ID, CollationCaseInsensitiveBit)) name += u"_CI";
  if (IsBitSet(ID, CollationAccentInsensitiveBit)) name += u"_AI";
  if (IsBitSet(ID, CollationKanaInsensitiveBit)) name += u"_KI";
  if (IsBitSet(ID, CollationWidthInsensitiveBit)) name += u"_WI";
  return name;
}

String TZDBEnvironment::GetCurrentDirectory() const { return FromUtf8(platform::CurrentDirectory()); }

String TZDBEnvironment::GetTempDirectory() const { return FromUtf8(platform::TempDirectory()); }

String TZDBEnvironment::GetTempFileName() const {
  static const char kHex[] = "0123456789ABCDEF";
  const uint32_t unique = platform::TickCount() & 0xFFFF;
  String name = GetTempDirectory() + u"zdb";
  // Writes the low 16 bits of the tick count from the highest digit down, always four digits: a
  // count of 0x1A2B3 gives zdbA2B3.TMP.
  for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<Char>(kHex[(unique >> shift) & 0xF]);
  name += u".TMP";
  return name;
}

String TZDBEnvironment::GetWindowsDirectory() const { return FromUtf8(platform::WindowsDirectory()); }

String TZDBEnvironment::GetSystemDirectory() const { return FromUtf8(platform::SystemDirectory()); }

String TZDBEnvironment::GetAppDataDirectory() const {
  return FromUtf8(platform::SpecialFolderPath(platform::SpecialFolder::LocalAppData));
}

String TZDBEnvironment::GetCommonDataDirectory() const {
  return FromUtf8(platform::SpecialFolderPath(platform::SpecialFolder::CommonAppData));
}

String TZDBEnvironment::GetDocumentsDirectory() const {
  return FromUtf8(platform::SpecialFolderPath(platform::SpecialFolder::Documents));
}

String TZDBEnvironment::GetModuleFileName() const { return FromUtf8(platform::ModuleFileName()); }

String TZDBEnvironment::GetComputerName() const { return FromUtf8(platform::ComputerName()); }

String TZDBEnvironment::GetUserName() const { return FromUtf8(platform::UserName()); }

int32_t TZDBEnvironment::GetProcessID() const { return static_cast<int32_t>(platform::ProcessId()); }

int32_t TZDBEnvironment::GetThreadID() const { return static_cast<int32_t>(platform::ThreadId()); }

int32_t TZDBEnvironment::GetLastError() const { return platform::LastErrorCode(); }

Currency TZDBEnvironment::GetOSVersion() const {
  const platform::OSVersionInfo v = platform::OSVersion();
  // "major.minor" read as a decimal number with four decimals: the minor text's digits are decimals.
  int64_t fraction = 0;
  int64_t scale = Currency::Scale;
  for (char c : v.minorText) {
    if (c < '0' || c > '9') break;
    // The scale shrinks before each digit is used, so the first digit counts tenths: major 6 with
    // minor text "3" becomes 6.3. Once the scale reaches 0, further digits are below the type's
    // precision and are dropped; a character that is not a digit also ends the fraction.
    scale /= 10;
    if (scale == 0) break;
    fraction += (c - '0') * scale;
  }
  return Currency::FromRaw(static_cast<int64_t>(v.major) * Currency::Scale + fraction);
}

TZDBOSPlatform TZDBEnvironment::GetOSPlatform() const {
  switch (platform::OSVersion().platformId) {
    case 1: return opWindows9x;
    case 2: return opWindowsNT;
    default: return opUnknown;
  }
}

uint32_t TZDBEnvironment::GetTickCount() const { return platform::TickCount(); }

}  // namespace zdb
