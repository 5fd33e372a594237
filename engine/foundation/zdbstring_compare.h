#pragma once
// Collated comparison of text, the engine's own Latin-1 casing, LIKE and '*' masks.
//
// Every comparison takes a collation ID (see zdbenv.h). Locale 0 is the engine's binary collation:
// code units compared as unsigned numbers, case folded (bit 20, or IgnoreCase) by the Latin-1 rule
// below; it never reaches the system's locale services. Any other locale compares linguistically with
// the collation's case, accent, kana and width insensitivities.
//
// Lengths: with MaxLength 0 trailing blanks (code 32) do not count; with MaxLength > 0 at most
// MaxLength code units of each side are compared, blanks included, and equal prefixes of MaxLength
// units compare equal. Results are -1, 0 or 1.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/foundation/zdbbase.h"

namespace zdb {

namespace detail {

// The engine's Latin-1 casing: a-z, 224-246 and 248-254 are one case of A-Z, 192-214 and 216-222;
// 154, 156, 158 and 255 are lower-case partners of 138, 140, 142 and 159 (their places in code page 1252).
constexpr std::array<uint8_t, 256> MakeLatin1Upper() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254);
    t[c] = static_cast<uint8_t>(lower ? c - 32 : c);
  }
  t[154] = 138;
  t[156] = 140;
  t[158] = 142;
  t[255] = 159;
  return t;
}

constexpr std::array<uint8_t, 256> MakeLatin1Lower() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 192 && c <= 214) || (c >= 216 && c <= 222);
    t[c] = static_cast<uint8_t>(upper ? c + 32 : c);
  }
  t[138] = 154;
  t[140] = 156;
  t[142] = 158;
  t[159] = 255;
  return t;
}

inline constexpr std::array<uint8_t, 256> kLatin1Upper = MakeLatin1Upper();
inline constexpr std::array<uint8_t, 256> kLatin1Lower = MakeLatin1Lower();

}  // namespace detail

inline Char UpperCharLatin1(Char C) { return C < 256 ? static_cast<Char>(detail::kLatin1Upper[C]) : C; }
inline Char LowerCharLatin1(Char C) { return C < 256 ? static_cast<Char>(detail::kLatin1Lower[C]) : C; }
inline char UpperAnsiCharLatin1(char C) {
  return static_cast<char>(detail::kLatin1Upper[static_cast<uint8_t>(C)]);
}

// The engine's own comparison (locale 0).
int32_t CompareTextLatin1(StringView S1, StringView S2, int32_t MaxLength = 0, bool IgnoreCase = false);
int32_t CompareBufferLatin1(const Char* S1, int32_t Count1, const Char* S2, int32_t Count2, int32_t MaxLength,
                            bool IgnoreCase);
// One-byte buffers: unsigned bytes, folded with UpperAnsiCharLatin1.
int32_t CompareAnsiBufferLatin1(const char* S1, int32_t Count1, const char* S2, int32_t Count2, int32_t MaxLength,
                                bool IgnoreCase);

namespace detail {

// Whether s[from, n) holds blanks only.
inline bool BlanksFrom(const Char* s, size_t from, size_t n) {
  for (; from < n; ++from) {
    if (s[from] != u' ') return false;
  }
  return true;
}

// The exact comparison with trailing blanks not counting, in one pass: the first difference of the two
// texts as they are decides, unless one side has only blanks from there on (then it is the shorter text
// once trimmed). This is the comparison of every key under the binary collation.
inline int32_t CompareExactTrimmed(const Char* s1, size_t l1, const Char* s2, size_t l2) {
  const size_t n = std::min(l1, l2);
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n; i += 4) {
      uint64_t x, y;
      std::memcpy(&x, s1 + i, 8);
      std::memcpy(&y, s2 + i, 8);
      if (x != y) {
        i += static_cast<size_t>(std::countr_zero(x ^ y)) / 16;
        break;
      }
    }
  }
  for (; i < n && s1[i] == s2[i]; ++i) {
  }
  if (i < n) {
    if (s1[i] == u' ' && BlanksFrom(s1, i + 1, l1)) return -1;
    if (s2[i] == u' ' && BlanksFrom(s2, i + 1, l2)) return 1;
    return s1[i] > s2[i] ? 1 : -1;
  }
  // One text is a prefix of the other: the rest decides unless it is blanks only.
  if (l1 > n) return BlanksFrom(s1, n, l1) ? 0 : 1;
  if (l2 > n) return BlanksFrom(s2, n, l2) ? 0 : -1;
  return 0;
}

int32_t CompareTextCollatedInGeneral(int32_t Collation, StringView S1, StringView S2, bool IgnoreCase,
                                     int32_t MaxLength);

}  // namespace detail

// The comparison under a collation. IgnoreCase adds case-insensitivity to what the collation says.
// The binary collation's exact comparison, that of most keys, is inline.
inline int32_t CompareTextCollated(int32_t Collation, StringView S1, StringView S2, bool IgnoreCase = false,
                                   int32_t MaxLength = 0) {
  if (Collation == 0 && !IgnoreCase && MaxLength == 0)
    return detail::CompareExactTrimmed(S1.data(), S1.size(), S2.data(), S2.size());
  return detail::CompareTextCollatedInGeneral(Collation, S1, S2, IgnoreCase, MaxLength);
}
int32_t CompareBufferCollated(int32_t Collation, const Char* S1, int32_t Count1, bool IgnoreCase, int32_t MaxLength,
                              int32_t Count2, const Char* S2);
// One-byte buffers of an ANSI engine: under a locale they are read in the locale's ANSI code page.
int32_t CompareAnsiBufferCollated(int32_t Collation, const char* S1, int32_t Count1, bool IgnoreCase,
                                  int32_t MaxLength, int32_t Count2, const char* S2);

// Under collation 0, trailing blanks ignored. TextEqualsIgnoreCase is how names and keywords compare.
bool TextEqualsIgnoreCase(StringView S1, StringView S2);
bool TextEquals(StringView S1, StringView S2);
int32_t TextCompareIgnoreCase(StringView S1, StringView S2);
int32_t TextCompare(StringView S1, StringView S2);

// Case mapping; the result has the input's length. Locale 0 applies the Latin-1 rule to each code unit.
String UpperTextCollated(int32_t Collation, StringView S);
String LowerTextCollated(int32_t Collation, StringView S);
String UpperText(StringView S);
String UpperTextLatin1(StringView S);
String LowerTextLatin1(StringView S);

// LIKE: One matches one character, Many any run of characters, Escape makes the next pattern character
// literal (an Escape at the pattern's end is literal itself; Escape 0 means none). Literal runs compare
// under the collation with trailing blanks not counting. SQL passes '_' and '%'.
bool MatchLikePattern(int32_t Collation, StringView Text, StringView Pattern, Char Escape, Char One = u'_',
                      Char Many = u'%');

// Whether a LIKE pattern is a literal prefix followed by Many characters only, so that an index range
// over the prefix serves it. Any Many before the trailing run, escaped or not, rules it out.
bool IsPrefixPattern(StringView Pattern, Char Many, Char Escape);
// Cuts the trailing Many characters and removes the Escape characters of a prefix pattern, leaving the
// literal prefix; returns its length. A pattern not ending with Many is left alone and gives 0.
int32_t StripTrailingWildcards(String& Pattern, Char Many, Char Escape);

// File-name and address masks: '*' matches any run of characters, Escape (0: none) makes the next mask
// character literal. Characters compare by the Latin-1 rule unless CaseSensitive. An empty mask matches
// nothing; "*" matches everything.
bool MatchesWildcardMask(StringView Text, StringView Mask, Char Escape, bool CaseSensitive);

// Takes the "_CI", "_AI", "_KI", "_WI" suffixes (any case, anywhere) out of a collation name.
void SplitCollationName(StringView Name, String& BaseName, bool& CaseInsensitive, bool& AccentInsensitive,
                        bool& KanaInsensitive, bool& WidthInsensitive);

}  // namespace zdb
