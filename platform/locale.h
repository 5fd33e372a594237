#pragma once
// Locales, locale-aware comparison and case mapping, standing in for the Windows national-language
// services. Locales keep their Windows identifiers (1033 is English, United States): bits 0..15 the
// language, bits 16..19 the sort. A built-in table maps each to its three-letter abbreviation, full
// name, ICU locale and default ANSI code page; ICU does the comparing and the case mapping.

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

// The locale's upper- and lower-case mappings (Turkish and Azeri dotted and dotless i included).
// Each code point maps to one code point of the same UTF-16 length, so the result has the input's length.
std::u16string UpperCaseLocale(uint32_t localeId, std::u16string_view text);
std::u16string LowerCaseLocale(uint32_t localeId, std::u16string_view text);

}  // namespace platform
