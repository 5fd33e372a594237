#pragma once
// Locales, locale-aware comparison and case mapping, standing in for the Windows national-language
// services. Locales keep their Windows identifiers (1033 is English, United States): bits 0..15 the
// language, bits 16..19 the sort. A built-in table maps each to its three-letter abbreviation, full
// name, ICU locale and default ANSI code page; ICU does the comparing and the case mapping.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct LocaleInfo {
  uint32_t id;               // Windows locale identifier
  const char* abbreviation;  // the system's three-letter abbreviated language name
  const char* name;          // full language name, UTF-8
  const char* icuLocale;     // what ICU is asked for
  uint16_t ansiCodePage;     // default ANSI code page; 0 for locales that have none (Unicode only)
};

// The locales the system lists, in its enumeration order. Sort variants (a non-zero sort identifier)
// are not listed, as the system lists each language once.
std::span<const LocaleInfo> SystemLocales();

// The locale with exactly this identifier, sort variants included; nullptr when the system has none.
const LocaleInfo* FindLocale(uint32_t localeId);

// Insensitivities of a comparison; the order is always the string sort (punctuation counts).
enum CompareFlags : uint32_t {
  cmpIgnoreCase = 1,       // A = a
  cmpIgnoreNonSpace = 2,   // accents and other non-spacing marks do not count
  cmpIgnoreKanaType = 4,   // hiragana = katakana
  cmpIgnoreWidth = 8,      // half-width = full-width forms
};

// Compares two texts under the locale's linguistic order: -1, 0 or 1. A locale the system does not know
// compares under the language-neutral Unicode order. Safe to call from any thread.
int CompareLocaleText(uint32_t localeId, uint32_t flags, std::u16string_view a, std::u16string_view b);

// Keys of single characters under one locale comparison, for matchers that compare many short runs of
// text (LIKE tries its literal runs at every text position). A character below kLimit is plain under the
// comparison when the collator gives it exactly one collation element with a primary weight (followed,
// when only primary weights count, by none or more without one), it takes part in no contraction or
// prefix of the locale, it is a starter that canonical reordering never moves across, and, when the
// comparison sees every difference, decomposition leaves it as it is. For plain characters:
// - two texts made only of them compare equal exactly when they have the same length and equal Full keys
//   position by position;
// - when the first characters of two texts have different Primary keys the texts differ, whatever
//   follows (the first collation element decides at the primary level).
// Key 0 marks a character that is not plain (or lies at or above kLimit): ask CompareLocaleText.
struct LocaleCharKeys {
  static constexpr char16_t kLimit = 0x800;
  std::array<uint16_t, kLimit> Full{};
  std::array<uint16_t, kLimit> Primary{};

  uint16_t FullOf(char16_t c) const { return c < kLimit ? Full[c] : 0; }
  uint16_t PrimaryOf(char16_t c) const { return c < kLimit ? Primary[c] : 0; }
};

// The keys of CompareLocaleText(localeId, flags, ...), built on first use and kept until the process
// ends; nullptr when the locale compares code units (no collator). Safe to call from any thread.
const LocaleCharKeys* GetLocaleCharKeys(uint32_t localeId, uint32_t flags);

// The locale's upper- and lower-case mappings (Turkish and Azeri dotted and dotless i included).
// Each code point maps to one code point of the same UTF-16 length, so the result has the input's length.
std::u16string UpperCaseLocale(uint32_t localeId, std::u16string_view text);
std::u16string LowerCaseLocale(uint32_t localeId, std::u16string_view text);

}  // namespace platform
