#pragma once
// The engine's environment: the locales from which collations are named, the identity of the machine,
// user, process and thread, the standard folders, the tick counter; and beside it the collation-ID bit
// helpers and the code-page conversions of one-byte text.
//
// A collation ID is a 32-bit integer:
//   bits 0..15   language of a Windows locale identifier (1033 = English, United States)
//   bits 16..19  sort identifier of the locale (66567 = German, phone-book sort)
//   bit 20       case-insensitive      "_CI"
//   bit 21       accent-insensitive    "_AI"
//   bit 22       kana-insensitive      "_KI"
//   bit 23       width-insensitive     "_WI"
// Locale 0 is the engine's binary collation of the character set, named "ANSI" or "UNI".
// Example: 1033 | bit 20 | bit 21 = 3146761 is "ENU_CI_AI".

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbstring_list.h"

namespace zdb {

constexpr int32_t CollationCaseInsensitiveBit = 20;
constexpr int32_t CollationAccentInsensitiveBit = 21;
constexpr int32_t CollationKanaInsensitiveBit = 22;
constexpr int32_t CollationWidthInsensitiveBit = 23;
constexpr int32_t CollationLocaleMask = 0x000FFFFF;
constexpr int32_t CollationFlagsMask = 0x00F00000;

// Bit (0..31) of Value.
inline bool IsBitSet(int32_t Value, int32_t Bit) {
  return (static_cast<uint32_t>(Value) >> (static_cast<uint32_t>(Bit) & 31u)) & 1u;
}
inline void IncludeBit(int32_t& Value, int32_t Bit) {
  Value = static_cast<int32_t>(static_cast<uint32_t>(Value) | (1u << (static_cast<uint32_t>(Bit) & 31u)));
}
inline void ExcludeBit(int32_t& Value, int32_t Bit) {
  Value = static_cast<int32_t>(static_cast<uint32_t>(Value) & ~(1u << (static_cast<uint32_t>(Bit) & 31u)));
}
// Clears the four insensitivity bits, leaving the locale.
inline void ClearCollationFlags(int32_t& ID) { ID &= ~CollationFlagsMask; }
// Sets in ToID each insensitivity bit that is set in FromID; never clears one.
inline void CopyCollationFlags(int32_t FromID, int32_t& ToID) { ToID |= FromID & CollationFlagsMask; }

// The locale's default ANSI code page (1252 for 1033); 0 for locale 0, for a locale the system does not
// list, and for a locale that has no ANSI code page. The insensitivity bits of a collation ID are ignored.
int32_t GetLocaleCodePage(int32_t LocaleID);

// One-byte text in CodePage (0: the system's ANSI code page) to UTF-16. The text ends at its first NUL.
// An unknown code page, or a conversion that gives no character, gives empty text.
String AnsiToUnicode(std::string_view Text, int32_t CodePage);
// UTF-16 to one-byte text in CodePage, with the same NUL and empty-text rules. Characters the code page
// lacks become '?'.
AnsiString UnicodeToAnsi(StringView Text, int32_t CodePage);

void SleepMilliseconds(uint32_t Milliseconds);
// The system's text for an error code, with its trailing line break.
String SystemErrorMessage(int32_t Code);

enum TZDBOSPlatform { opUnknown, opWindows9x, opWindowsNT };

// One locale of the list.
class TZDBLocale {
 public:
  TZDBLocale() = default;
  TZDBLocale(int32_t id, String name, String shortName)
      : FID(id), FName(std::move(name)), FShortName(std::move(shortName)) {}

  int32_t GetID() const { return FID; }
  void SetID(int32_t Value) { FID = Value; }
  const String& GetName() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  const String& GetShortName() const { return FShortName; }
  void SetShortName(const String& Value) { FShortName = Value; }

 private:
  int32_t FID = 0;
  String FName;       // full language name: "English (United States)"
  String FShortName;  // three-letter abbreviation and suffix: "ENU", "AZEL", "DEP"
};

using TZDBLocales = std::vector<std::unique_ptr<TZDBLocale>>;

// The facade over the system. The locale list is built once by the constructor and read-only after it,
// so one environment may be used from any thread; everything else is read from the system at each call.
class TZDBEnvironment {
 public:
  TZDBEnvironment();
  virtual ~TZDBEnvironment();
  TZDBEnvironment(const TZDBEnvironment&) = delete;
  TZDBEnvironment& operator=(const TZDBEnvironment&) = delete;

  int32_t GetNumLocales() const { return FNumLocales; }
  const TZDBLocale& GetLocale(int32_t Index) const { return *FLocales[static_cast<size_t>(Index)]; }

  // 0 or a locale of the list.
  bool ValidLocale(int32_t LocaleID) const;
  // CharacterSet is that of a configuration or catalog: 0 ANSI, 1 Unicode.
  // "ANSI" with 0, "UNI" with 1 (any case), or a locale's short name (any case).
  bool ValidLocaleName(StringView LocaleName, int32_t CharacterSet) const;
  // 0 for "ANSI"/"UNI" as above; else the first locale with that short name; 0 when none.
  int32_t ConvertLocaleNameToID(StringView LocaleName, int32_t CharacterSet) const;
  // "ANSI"/"UNI" for 0; else the short name of the first locale with that ID; empty when none.
  String ConvertIDToLocaleName(int32_t LocaleID, int32_t CharacterSet) const;
  // "ANSI" or "UNI" first, then every locale's short name in list order.
  void GetLocaleNames(TZDBStringsArray& List, int32_t CharacterSet) const;
  // The locale's short name followed by "_CI", "_AI", "_KI", "_WI" for the bits set, in that order.
  String GetCollationName(int32_t ID, int32_t CharacterSet) const;

  String GetCurrentDirectory() const;
  // With its trailing separator.
  String GetTempDirectory() const;
  // TempDirectory + "zdb" + four hex digits of the tick count + ".TMP"; the file is not created.
  String GetTempFileName() const;
  String GetWindowsDirectory() const;
  String GetSystemDirectory() const;
  String GetAppDataDirectory() const;
  String GetCommonDataDirectory() const;
  String GetDocumentsDirectory() const;
  String GetModuleFileName() const;
  String GetComputerName() const;
  String GetUserName() const;
  int32_t GetProcessID() const;
  int32_t GetThreadID() const;
  int32_t GetLastError() const;
  // Major and minor version as a decimal number: 6.1 for 6.1, 5.15 for 5.15.
  Currency GetOSVersion() const;
  TZDBOSPlatform GetOSPlatform() const;
  uint32_t GetTickCount() const;

  // EndTicks - BeginTicks in 32-bit unsigned arithmetic: right across one wrap of the tick counter.
  static constexpr uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
    return EndTicks - BeginTicks;
  }

 private:
  int32_t FNumLocales = 0;
  TZDBLocales FLocales;
};

}  // namespace zdb
