/*
 * Implements the text routines that compare, trim, replace, search and split 8-bit and wide
 * strings. The shared algorithms are templates over the character type, and thin exported
 * functions fix that type and the case rule. Characters pass through Code before they index a
 * table or a set, and Matches is the common comparison beneath searching, replacing and text
 * equality. Inside, offsets count from 0; FindCore, FindSetCore and ClipRange translate the
 * 1-based positions callers use. The only shared state is two constant tables, so the routines
 * need no order of calls.
 */
#include "report/qelstrings.h"

#include <algorithm>

namespace qel {

namespace {

// Going through uint8_t keeps bytes from 0x80 up positive where char is signed: 0xE4 becomes 228,
// not a huge number that would miss the tables.
constexpr uint32_t Code(AChar C) { return static_cast<uint8_t>(C); }
constexpr uint32_t Code(WChar C) { return C; }

template <typename C>
C Fold(C Ch) {
  const uint32_t c = Code(Ch);
  return c < 256 ? static_cast<C>(LowerCaseTable[c]) : Ch;
}

// The test uses the unsigned code, so an 8-bit letter such as 0xE4 is not taken for a blank
// through a negative char value.
template <typename C>
bool IsBlank(C Ch) {
  return Code(Ch) <= 32;
}

template <typename C>
bool SameChar(C A, C B, bool IgnoreCase) {
  return IgnoreCase ? Fold(A) == Fold(B) : A == B;
}

// The length check comes first, so callers may pass an offset near the end of Text and simply get
// false. An empty pattern matches at any offset within the text.
template <typename C>
bool Matches(std::basic_string_view<C> Text, size_t At, std::basic_string_view<C> Pattern, bool IgnoreCase) {
  if (At + Pattern.size() > Text.size()) return false;
  for (size_t i = 0; i < Pattern.size(); ++i)
    if (!SameChar(Text[At + i], Pattern[i], IgnoreCase)) return false;
  return true;
}

// Needs a terminating zero, because nothing else bounds the loop.
template <typename C>
size_t MeasureZ(const C* P) {
  size_t n = 0;
  while (P[n] != 0) ++n;
  return n;
}

// A length below 1 makes the buffer count as zero-terminated. The order of Start and End alone
// picks the direction, and both ends are inclusive offsets at which a match may begin.
template <typename C>
int32_t SearchCore(const C* Pattern, int32_t PatternLength, const C* Text, int32_t TextLength, int32_t Start,
                   int32_t End, bool IgnoreCase) {
  if (Pattern == nullptr || Text == nullptr) return -1;
  const int64_t pl = PatternLength > 0 ? PatternLength : static_cast<int64_t>(MeasureZ(Pattern));
  const int64_t tl = TextLength > 0 ? TextLength : static_cast<int64_t>(MeasureZ(Text));
  // Past this line tl >= pl >= 1, so the last possible match offset computed below is never
  // negative.
  if (pl == 0 || tl == 0 || tl < pl) return -1;
  const std::basic_string_view<C> pattern(Pattern, static_cast<size_t>(pl));
  const std::basic_string_view<C> text(Text, static_cast<size_t>(tl));
  const int64_t last = tl - pl;
  if (Start <= End) {
    // Clamping lets callers pass open-ended limits: with 10 characters of text and a pattern of 3,
    // an End of 0x7FFFFFFE shrinks to 7.
    for (int64_t i = std::max<int64_t>(Start, 0), stop = std::min<int64_t>(End, last); i <= stop; ++i)
      if (Matches(text, static_cast<size_t>(i), pattern, IgnoreCase)) return static_cast<int32_t>(i);
  } else {
    for (int64_t i = std::min<int64_t>(Start, last), stop = std::max<int64_t>(End, 0); i >= stop; --i)
      if (Matches(text, static_cast<size_t>(i), pattern, IgnoreCase)) return static_cast<int32_t>(i);
  }
  return -1;
}

template <typename C>
int32_t FindCore(std::basic_string_view<C> Sub, std::basic_string_view<C> S, int32_t From, int32_t To, bool IgnoreCase) {
  // Position 0 means nothing to find. Empty strings must also stop here, since SearchCore would
  // read a length of 0 as a request to measure a zero-terminated buffer, which a string view need
  // not be.
  if (From == 0 || To == 0 || Sub.empty() || S.empty()) return 0;
  const int32_t found = SearchCore(Sub.data(), static_cast<int32_t>(Sub.size()), S.data(),
                                   static_cast<int32_t>(S.size()), From - 1, To - 1, IgnoreCase);
  // The -1 of a failed search becomes 0, and offset 0 becomes position 1.
  return found + 1;
}

// Finds the first character whose membership in Set equals Member, so one loop serves both the "in
// set" and "not in set" searches. Unlike FindCore, a position of 0 is clamped to 1 instead of
// ending the search.
template <typename C>
int32_t FindSetCore(const TCharSet& Set, std::basic_string_view<C> S, int32_t From, int32_t To, bool Member) {
  const int32_t n = static_cast<int32_t>(S.size());
  if (n == 0) return 0;
  From = std::clamp(From, 1, n);
  To = std::clamp(To, 1, n);
  const int32_t step = To < From ? -1 : 1;
  // The test for To comes after the character test, so both ends are examined. The loop stops only
  // on equality, which works because both positions were clamped into 1..n and the step leads from
  // one to the other.
  for (int32_t i = From;; i += step) {
    if (InCharSet(Set, static_cast<WChar>(Code(S[i - 1]))) == Member) return i;
    if (i == To) return 0;
  }
}

template <typename C>
void Trim(std::basic_string<C>& S) {
  size_t b = 0, e = S.size();
  while (b < e && IsBlank(S[b])) ++b;
  while (e > b && IsBlank(S[e - 1])) --e;
  S = S.substr(b, e - b);
}

// S is changed only by the final swap, and only when something matched. The work goes on in
// copies, so Old and New may be views into S itself. An empty Old is refused, as it would match
// everywhere.
template <typename C>
bool Replace(std::basic_string<C>& S, std::basic_string_view<C> Old, std::basic_string_view<C> New, bool Repeat,
             bool IgnoreCase) {
  if (Old.empty() || S.size() < Old.size()) return false;
  // Where a repeated scan resumes within the inserted text. Replacing "aa" by "a" in "aaaa"
  // resumes at offset 0 and ends with "a"; without Repeat the result is "aa".
  const size_t resumeInNew = New.size() <= Old.size() ? 0 : 1;
  if (Repeat) {
    // Would the pattern be found again inside what was just inserted? Then repeating never ends.
    for (size_t i = resumeInNew; i + Old.size() <= New.size(); ++i)
      if (Matches(New, i, Old, IgnoreCase)) {
        Repeat = false;
        break;
      }
  }
  std::basic_string<C> out;
  std::basic_string<C> work(S);
  bool any = false;
  size_t at = 0;
  if (!Repeat) {
    // The loop runs to the very end so that the tail is copied too; Matches returns false once Old
    // no longer fits.
    while (at < work.size()) {
      if (Matches(std::basic_string_view<C>(work), at, Old, IgnoreCase)) {
        out.append(New);
        at += Old.size();
        any = true;
      } else {
        out.push_back(work[at++]);
      }
    }
    if (any) S.swap(out);
    return any;
  }
  while (at + Old.size() <= work.size()) {
    if (Matches(std::basic_string_view<C>(work), at, Old, IgnoreCase)) {
      work.replace(at, Old.size(), New);
      at += std::min(resumeInNew, New.size());
      any = true;
    } else {
      ++at;
    }
  }
  if (any) S.swap(work);
  return any;
}

// Delphi-style range clipping: Index counts from 1, a range outside the text shrinks to what is there.
template <typename C>
void ClipRange(std::basic_string_view<C> S, int32_t Index, int32_t Count, size_t& Begin, size_t& Length) {
  const int64_t n = static_cast<int64_t>(S.size());
  // 64-bit arithmetic keeps Index - 1 and the sum below from overflowing at the limits of int32_t.
  int64_t b = static_cast<int64_t>(Index) - 1, c = Count;
  if (b < 0) {
    // The part of the range before the text uses up Count: Index -1 with Count 5 gives b = -2 and
    // c = 3, so the first three characters remain.
    c += b;
    b = 0;
  }
  if (b > n) b = n;
  c = std::clamp<int64_t>(c, 0, n - b);
  Begin = static_cast<size_t>(b);
  Length = static_cast<size_t>(c);
}

// An Index below 1 leaves the text whole here, whereas KeepRange clips it: KeepRange with Index 0
// and Count 3 keeps two characters.
template <typename C>
std::basic_string<C> Deleted(std::basic_string_view<C> S, int32_t Index, int32_t Count) {
  std::basic_string<C> out(S);
  if (Index < 1 || Count <= 0) return out;
  size_t b = 0, len = 0;
  ClipRange(S, Index, Count, b, len);
  out.erase(b, len);
  return out;
}

template <typename C>
void KeepRange(std::basic_string<C>& S, int32_t Index, int32_t Count) {
  size_t b = 0, len = 0;
  ClipRange(std::basic_string_view<C>(S), Index, Count, b, len);
  S = S.substr(b, len);
}

template <typename C>
bool TextEquals(std::basic_string_view<C> A, std::basic_string_view<C> B) {
  return A.size() == B.size() && Matches(A, 0, B, true);
}

// Empty parts count, so "a,,b" has 3 parts and "a," has 2, but an empty text has none.
template <typename C>
int32_t CountParts(std::basic_string_view<C> S, C Delimiter) {
  if (S.empty()) return 0;
  return static_cast<int32_t>(std::count(S.begin(), S.end(), Delimiter)) + 1;
}

// A missing part and an empty part both give an empty result; CountParts tells them apart. For
// "a," and N = 2, at equals the text's length, which substr still accepts.
template <typename C>
std::basic_string<C> NthPart(std::basic_string_view<C> S, int32_t N, C Delimiter) {
  if (N < 1) return {};
  size_t at = 0;
  for (int32_t i = 1; i < N; ++i) {
    const size_t d = S.find(Delimiter, at);
    if (d == std::basic_string_view<C>::npos) return {};
    at = d + 1;
  }
  const size_t d = S.find(Delimiter, at);
  return std::basic_string<C>(S.substr(at, d == std::basic_string_view<C>::npos ? S.npos : d - at));
}

// Item must fill whole parts: "ab" is found in "x,ab" but not in "x,abc". The ends of the text act
// as delimiters, and an Item that itself holds delimiters can match several neighbouring parts.
bool ContainsPart(std::u16string_view S, std::u16string_view Item, WChar Delimiter, bool IgnoreCase) {
  if (Item.size() > S.size()) return false;
  for (size_t i = 0; i + Item.size() <= S.size(); ++i) {
    if (i > 0 && S[i - 1] != Delimiter) continue;
    const size_t end = i + Item.size();
    if (end < S.size() && S[end] != Delimiter) continue;
    if (Matches(S, i, Item, IgnoreCase)) return true;
  }
  return false;
}

}  // namespace

namespace {
constexpr std::array<uint8_t, 256> MakeLowerCaseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 'A'; i <= 'Z'; ++i) t[i] = static_cast<uint8_t>(i + 32);
  // In this range capital and small letters lie 32 apart; 0xD7 is the multiplication sign, not a
  // letter, and keeps its value.
  for (int i = 0xC0; i <= 0xDE; ++i)
    if (i != 0xD7) t[i] = static_cast<uint8_t>(i + 32);
  t[0x8A] = 0x9A;
  t[0x8C] = 0x9C;
  t[0x8E] = 0x9E;
  t[0x9F] = 0xFF;
  return t;
}
// A 0 entry does not tell the digit '0' from a byte that is no digit, so validity has to be
// checked elsewhere.
constexpr std::array<uint8_t, 256> MakeDigitValueTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) t['A' + i] = t['a' + i] = static_cast<uint8_t>(10 + i);
  return t;
}

template <typename C>
C UpperChar(C Ch) {
  const uint32_t c = Code(Ch);
  if ((c >= 'a' && c <= 'z') || c == 0xE4 || c == 0xF6 || c == 0xFC) return static_cast<C>(c - 32);
  return Ch;
}
}  // namespace

// The Windows-1252 lower-case mapping.
const std::array<uint8_t, 256> LowerCaseTable = MakeLowerCaseTable();
// Both tables come from constexpr functions and are constant-initialized, so initializers of other
// globals can already use them.
const std::array<uint8_t, 256> DigitValueTable = MakeDigitValueTable();

TCharSet MakeCharSet(std::string_view Members) {
  TCharSet set;
  // The cast matters where char is signed: a negative value would turn into a huge index, and
  // bitset::set throws on that.
  for (char c : Members) set.set(static_cast<uint8_t>(c));
  return set;
}

// The range check must stay in front, since bitset::test throws for an index of 256 or more.
bool InCharSet(const TCharSet& Set, WChar Ch) { return Ch < 256 && Set.test(Ch); }

// ---- case ----
AChar UpperCharA(AChar Ch) { return UpperChar(Ch); }

AStr UpperStrA(std::string_view S) {
  AStr out(S);
  for (AChar& c : out) c = UpperChar(c);
  return out;
}

WStr UpperStrW(std::u16string_view S) {
  WStr out(S);
  for (WChar& c : out) c = UpperChar(c);
  return out;
}

WChar LowerCharW(WChar Ch) { return Fold(Ch); }

// Uses the small letter rule that mirrors UpperStrW, not LowerCaseTable: 0xC9 stays as it is here,
// while LowerCharW turns it into 0xE9.
WStr LowerStrW(std::u16string_view S) {
  WStr out(S);
  for (WChar& c : out)
    if ((c >= u'A' && c <= u'Z') || c == 0xC4 || c == 0xD6 || c == 0xDC) c = static_cast<WChar>(c + 32);
  return out;
}

bool TextEqualsA(std::string_view A, std::string_view B) { return TextEquals(A, B); }
bool TextEqualsW(std::u16string_view A, std::u16string_view B) { return TextEquals(A, B); }

// Only the sign and zero suit ordering; the size varies. "abc" against "ABD" gives -1, and "ab"
// against "abcd" gives -2.
int32_t TextCompareW(std::u16string_view A, std::u16string_view B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const int32_t d = static_cast<int32_t>(Fold(A[i])) - static_cast<int32_t>(Fold(B[i]));
    if (d != 0) return d;
  }
  return static_cast<int32_t>(A.size()) - static_cast<int32_t>(B.size());
}

// substr shortens the slice when S is shorter than Prefix, so the comparison then fails without a
// separate length check.
bool StartsWithStrA(std::string_view Prefix, std::string_view S) { return S.substr(0, Prefix.size()) == Prefix; }
bool StartsWithStrW(std::u16string_view Prefix, std::u16string_view S) { return S.substr(0, Prefix.size()) == Prefix; }
bool StartsWithTextW(std::u16string_view Prefix, std::u16string_view S) { return Matches(S, 0, Prefix, true); }
WStr BoolToSign(bool B) { return B ? u"+" : u"-"; }

// ---- trimming, removing, replacing ----
void TrimStrA(AStr& S) { Trim(S); }
void TrimStrW(WStr& S) { Trim(S); }

AStr TrimmedStrA(std::string_view S) {
  AStr out(S);
  Trim(out);
  return out;
}

WStr TrimmedStrW(std::u16string_view S) {
  WStr out(S);
  Trim(out);
  return out;
}

bool KillCharW(WStr& S, WChar Ch) {
  const size_t before = S.size();
  std::erase(S, Ch);
  return S.size() != before;
}

// Wide characters above 255 are never members of a set, so they stay.
bool KillCharsW(WStr& S, const TCharSet& Set) {
  const size_t before = S.size();
  std::erase_if(S, [&](WChar c) { return InCharSet(Set, c); });
  return S.size() != before;
}

// Text that closes up around a removed piece is not scanned again: removing "ab" from "aabb"
// leaves "ab".
bool KillStrW(WStr& S, std::u16string_view Sub) { return Replace(S, Sub, std::u16string_view(), false, false); }

bool ReplaceStrA(AStr& S, std::string_view OldPart, std::string_view NewPart, bool Repeat) {
  return Replace(S, OldPart, NewPart, Repeat, false);
}
bool ReplaceStrW(WStr& S, std::u16string_view OldPart, std::u16string_view NewPart, bool Repeat) {
  return Replace(S, OldPart, NewPart, Repeat, false);
}
bool ReplaceTextA(AStr& S, std::string_view OldPart, std::string_view NewPart, bool Repeat) {
  return Replace(S, OldPart, NewPart, Repeat, true);
}
bool ReplaceTextW(WStr& S, std::u16string_view OldPart, std::u16string_view NewPart, bool Repeat) {
  return Replace(S, OldPart, NewPart, Repeat, true);
}

AStr DeletedStrA(std::string_view S, int32_t Index, int32_t Count) { return Deleted(S, Index, Count); }
WStr DeletedStrW(std::u16string_view S, int32_t Index, int32_t Count) { return Deleted(S, Index, Count); }
void KeepRangeA(AStr& S, int32_t Index, int32_t Count) { KeepRange(S, Index, Count); }
void KeepRangeW(WStr& S, int32_t Index, int32_t Count) { KeepRange(S, Index, Count); }

WStr TailStr(std::u16string_view S, int32_t Count) {
  if (Count <= 0) return {};
  if (static_cast<size_t>(Count) >= S.size()) return WStr(S);
  return WStr(S.substr(S.size() - static_cast<size_t>(Count)));
}

// With "," as delimiter, " a , , b  c," becomes "a,b  c": empty parts vanish, so part numbers can
// shift, while a run of blanks alone is kept unchanged.
void TidySubStrs(WStr& S, WChar Delimiter) {
  auto loose = [&](WChar c) { return c == Delimiter || IsBlank(c); };
  size_t b = 0, e = S.size();
  while (b < e && loose(S[b])) ++b;
  while (e > b && loose(S[e - 1])) --e;
  WStr out;
  for (size_t i = b; i < e;) {
    if (!loose(S[i])) {
      out.push_back(S[i++]);
      continue;
    }
    size_t j = i;
    bool hasDelimiter = false;
    while (j < e && loose(S[j])) hasDelimiter |= S[j++] == Delimiter;
    if (hasDelimiter)
      out.push_back(Delimiter);
    else
      out.append(S, i, j - i);
    i = j;
  }
  S.swap(out);
}

// ---- searching ----
int32_t SearchBufferA(const AChar* Pattern, int32_t PatternLength, const AChar* Text, int32_t TextLength,
                      int32_t Start, int32_t End, bool IgnoreCase) {
  return SearchCore(Pattern, PatternLength, Text, TextLength, Start, End, IgnoreCase);
}
int32_t SearchBufferW(const WChar* Pattern, int32_t PatternLength, const WChar* Text, int32_t TextLength,
                      int32_t Start, int32_t End, bool IgnoreCase) {
  return SearchCore(Pattern, PatternLength, Text, TextLength, Start, End, IgnoreCase);
}

// Passing From above To searches backwards: "ab" in "abcab" with From = kToEnd and To = 1 gives 4,
// the last occurrence.
int32_t FindStrA(std::string_view Sub, std::string_view S, int32_t From, int32_t To) {
  return FindCore(Sub, S, From, To, false);
}
int32_t FindStrW(std::u16string_view Sub, std::u16string_view S, int32_t From, int32_t To) {
  return FindCore(Sub, S, From, To, false);
}
int32_t FindTextNoCaseA(std::string_view Sub, std::string_view S, int32_t From, int32_t To) {
  return FindCore(Sub, S, From, To, true);
}
int32_t FindTextNoCase(std::u16string_view Sub, std::u16string_view S, int32_t From, int32_t To) {
  return FindCore(Sub, S, From, To, true);
}
int32_t FindCharInSetA(const TCharSet& Set, std::string_view S, int32_t From, int32_t To) {
  return FindSetCore(Set, S, From, To, true);
}
int32_t FindCharInSetW(const TCharSet& Set, std::u16string_view S, int32_t From, int32_t To) {
  return FindSetCore(Set, S, From, To, true);
}
// A wide character above 255 counts as not in the set, so the search stops at it.
int32_t FindCharNotInSet(const TCharSet& Set, std::u16string_view S, int32_t From, int32_t To) {
  return FindSetCore(Set, S, From, To, false);
}

bool ContainsSubStrW(std::u16string_view S, std::u16string_view Item, WChar Delimiter) {
  return ContainsPart(S, Item, Delimiter, false);
}
bool ContainsSubTextW(std::u16string_view S, std::u16string_view Item, WChar Delimiter) {
  return ContainsPart(S, Item, Delimiter, true);
}

int32_t CountSubStrsA(std::string_view S, AChar Delimiter) { return CountParts(S, Delimiter); }
int32_t CountSubStrsW(std::u16string_view S, WChar Delimiter) { return CountParts(S, Delimiter); }
AStr NthSubStrA(std::string_view S, int32_t N, AChar Delimiter) { return NthPart(S, N, Delimiter); }
WStr NthSubStrW(std::u16string_view S, int32_t N, WChar Delimiter) { return NthPart(S, N, Delimiter); }

}  // namespace qel
