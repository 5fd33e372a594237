/*
 * Compares, case-maps and pattern-matches text. A collation whose locale bits are zero uses the
 * built-in Latin-1 rule; another locale goes to the platform's comparison and case mapping. The
 * public comparisons turn their arguments into pointers and unsigned lengths and pass them to a
 * few shared helpers, which cut or trim the lengths first and then compare. LIKE matching reuses
 * those helpers for the literal runs of its pattern, so a run follows the same collation rules as
 * an ordinary comparison. The mask and prefix routines work on single units and take no collation.
 */
#include "engine/foundation/zdbstring_compare.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/zdbenv.h"
#include "platform/codepage.h"
#include "platform/locale.h"

namespace zdb {
namespace {

// Only the blank (code 32) is trimmed, not tabs or line breaks. A text of blanks alone trims to
// length 0 and therefore compares equal to an empty one.
template <typename T>
size_t TrimmedLength(const T* s, size_t n) {
  while (n > 0 && s[n - 1] == static_cast<T>(' ')) --n;
  return n;
}

// A negative count is taken as empty; cast directly, it would become a huge size_t.
size_t Count(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// First difference of two UTF-16 runs of equal length, exact.
inline int CompareUnitsExact(const Char* a, const Char* b, size_t n) {
  size_t i = 0;
  // The bit position gives the first unit only when the lowest address holds the lowest bits. On
  // other byte orders the unit loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    // Four units at a time; the lowest differing bit belongs to the first differing unit.
    for (; i + 4 <= n; i += 4) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        // If the second unit of the block differs first, the lowest set bit of x ^ y lies in
        // 16..31, and dividing by 16 gives 1, so k is i + 1.
        const size_t k = i + static_cast<size_t>(std::countr_zero(x ^ y)) / 16;
        return a[k] > b[k] ? 1 : -1;
      }
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// The same with each unit folded to upper case by the Latin-1 rule.
inline int CompareUnitsFolded(const Char* a, const Char* b, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // Identical blocks need no folding, and an equality test works in any byte order. A differing
    // block may still be equal once folded, as with 'a' and 'A', so the scan then goes on to the
    // next block.
    if (x == y) continue;
    for (size_t k = i; k < i + 4; ++k) {
      const Char ca = UpperCharLatin1(a[k]);
      const Char cb = UpperCharLatin1(b[k]);
      if (ca != cb) return ca > cb ? 1 : -1;
    }
  }
  for (; i < n; ++i) {
    const Char ca = UpperCharLatin1(a[i]);
    const Char cb = UpperCharLatin1(b[i]);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return 0;
}

int CompareBytes(const char* a, const char* b, size_t n, bool ignoreCase) {
  if (!ignoreCase) {
    // memcmp is not called for zero bytes, since the pointers of an empty text may be null. Its
    // result has only a defined sign, so it is reduced to -1, 0 or 1.
    const int r = n == 0 ? 0 : std::memcmp(a, b, n);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  for (size_t i = 0; i < n; ++i) {
    // char may be signed, so the cast to uint8_t keeps codes from 128 up from becoming negative
    // table indexes.
    const uint8_t ca = detail::kLatin1Upper[static_cast<uint8_t>(a[i])];
    const uint8_t cb = detail::kLatin1Upper[static_cast<uint8_t>(b[i])];
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return 0;
}

// The length rule of the Latin-1 comparisons: with MaxLength > 0 at most MaxLength units of each side,
// otherwise each side without its trailing blanks; equal prefixes are decided by the lengths.
template <typename T>
inline size_t ComparedLength(const T* s1, size_t& l1, const T* s2, size_t& l2, int32_t maxLength) {
  // With a positive limit l1 and l2 stay untrimmed, so trailing blanks count. Without one the
  // trimmed lengths go back through the references, because ByLength must decide on them and not
  // on the original lengths.
  if (maxLength > 0) return std::min({l1, l2, static_cast<size_t>(maxLength)});
  l1 = TrimmedLength(s1, l1);
  l2 = TrimmedLength(s2, l2);
  return std::min(l1, l2);
}

// Called once the first n units are known to be equal. With MaxLength 3, "abcd" and "abcx" give n
// = 3 and are equal, while "ab" and "abc" give n = 2 and the shorter one sorts first.
inline int32_t ByLength(size_t n, size_t l1, size_t l2, int32_t maxLength) {
  if (maxLength > 0 && n >= static_cast<size_t>(maxLength)) return 0;
  return l1 > l2 ? 1 : (l1 < l2 ? -1 : 0);
}

inline int32_t BufferLatin1(const Char* s1, size_t l1, const Char* s2, size_t l2, int32_t maxLength,
                            bool ignoreCase) {
  // Only a limit of exactly 0 takes this shortcut. A negative limit goes through the general path,
  // where it also means no limit.
  if (maxLength == 0 && !ignoreCase) return detail::CompareExactTrimmed(s1, l1, s2, l2);
  const size_t n = ComparedLength(s1, l1, s2, l2, maxLength);
  const int r = ignoreCase ? CompareUnitsFolded(s1, s2, n) : CompareUnitsExact(s1, s2, n);
  return r != 0 ? r : ByLength(n, l1, l2, maxLength);
}

// Case is ignored when either the caller or the collation asks for it; the caller cannot make a
// case-insensitive collation case-sensitive.
uint32_t CompareFlagsOf(int32_t collation, bool ignoreCase) {
  uint32_t flags = 0;
  if (ignoreCase || IsBitSet(collation, CollationCaseInsensitiveBit)) flags |= platform::cmpIgnoreCase;
  if (IsBitSet(collation, CollationAccentInsensitiveBit)) flags |= platform::cmpIgnoreNonSpace;
  if (IsBitSet(collation, CollationKanaInsensitiveBit)) flags |= platform::cmpIgnoreKanaType;
  if (IsBitSet(collation, CollationWidthInsensitiveBit)) flags |= platform::cmpIgnoreWidth;
  return flags;
}

uint32_t LocaleOf(int32_t collation) { return static_cast<uint32_t>(collation) & CollationLocaleMask; }

// Lengths that a locale comparison sees: MaxLength units at most, or the text without trailing blanks.
template <typename T>
size_t LocaleLength(const T* s, size_t n, int32_t maxLength) {
  return maxLength > 0 ? std::min(n, static_cast<size_t>(maxLength)) : TrimmedLength(s, n);
}

// Under locale 0 only the case bit of the collation has an effect; the accent, kana and width bits
// are not looked at. Under a real locale the platform gets texts already cut or trimmed, so it
// never sees MaxLength.
int32_t BufferCollated(int32_t collation, const Char* s1, size_t n1, bool ignoreCase, int32_t maxLength, size_t n2,
                       const Char* s2) {
  const uint32_t locale = LocaleOf(collation);
  if (locale == 0) {
    return BufferLatin1(s1, n1, s2, n2, maxLength, ignoreCase || IsBitSet(collation, CollationCaseInsensitiveBit));
  }
  return platform::CompareLocaleText(locale, CompareFlagsOf(collation, ignoreCase),
                                     StringView(s1, LocaleLength(s1, n1, maxLength)),
                                     StringView(s2, LocaleLength(s2, n2, maxLength)));
}

// Each unit maps to one unit, so the length stays the same and positions in the result are valid
// in the source. Codes of 256 and above pass through unchanged.
String MapLatin1(StringView s, const std::array<uint8_t, 256>& table) {
  String out(s);
  for (Char& c : out) {
    if (c < 256) c = table[c];
  }
  return out;
}

// LIKE over one text. Positions are 0-based; a restart point remembers the last Many seen, which each
// failed attempt lets absorb one more text character.
class LikeMatcher {
 public:
  // The matcher keeps views of text and pattern, so both must outlive it. Case folding comes from
  // the collation alone, hence the false passed to CompareFlagsOf.
  LikeMatcher(int32_t collation, StringView text, StringView pattern, Char escape, Char one, Char many)
      : collation_(collation),
        binary_(LocaleOf(collation) == 0),
        foldCase_(IsBitSet(collation, CollationCaseInsensitiveBit)),
        keys_(binary_ ? nullptr : platform::GetLocaleCharKeys(LocaleOf(collation), CompareFlagsOf(collation, false))),
        text_(text),
        pattern_(pattern),
        escape_(escape),
        one_(one),
        many_(many) {
    // From tail_ on the pattern holds only Many wildcards: whatever text is left matches. An escaped
    // Many is a literal and ends such a run, also when Escape is the Many character itself.
    size_t runStart = StringView::npos;
    // With '%' as Many, "a%b%%" gives tail_ = 3: the run at 1 is cancelled by 'b', and the run
    // starting at 3 lasts to the end.
    for (size_t p = 0; p < pattern_.size();) {
      if (IsEscapeAt(p)) {
        runStart = StringView::npos;
        p += 2;
        continue;
      }
      if (IsManyAt(p)) {
        if (runStart == StringView::npos) runStart = p;
      } else {
        runStart = StringView::npos;
      }
      ++p;
    }
    tail_ = runStart == StringView::npos ? pattern_.size() : runStart;
  }

  // Each pass of the outer loop is one attempt from the restart point. Going back to the last Many
  // alone is enough: an earlier one absorbing more text could not open a position that the last
  // one does not reach itself. This keeps the matcher free of recursion.
  bool Match() {
    // An empty pattern never enters the inner loop, so it is decided here. A text of blanks does
    // not count as empty.
    if (pattern_.empty()) return text_.empty();
    bool result = false;
    bool haveRestart = true;
    size_t restartS = 0, restartP = 0;
    while (!result && haveRestart) {
      size_t s = restartS, p = restartP;
      haveRestart = false;
      const size_t tn = text_.size(), pn = pattern_.size();
      while (p < pn) {
        // This must come before the test for exhausted text, because trailing Many wildcards also
        // match nothing: "ab" against "ab%" reaches p = 2 with no text left and succeeds here.
        if (p >= tail_) {
          result = true;
          break;
        }
        const size_t remaining = s < tn ? tn - s : 0;
        if (remaining > 0 && p == pn - 1 && IsOneAt(p)) {
          result = remaining == 1;
          break;
        }
        // This also ends the search: an attempt restarted at the end of the text stops here before
        // it can set another restart.
        if (remaining == 0) break;
        if (IsEscapeAt(p)) {
          if (!RunEquals(s, 1, p + 1, 1)) break;
          s += 1;
          p += 2;
          if (s == tn && p == pn) {
            result = true;
            break;
          }
        } else if (IsManyAt(p)) {
          ++p;
          if (!SkipToCandidate(s, p)) {
            // The flag may still be set by an earlier Many of the same attempt, so it has to be
            // cleared explicitly.
            haveRestart = false;  // no later start can succeed either
            break;
          }
          haveRestart = true;
          // restartP points at the Many itself, so the next attempt skips ahead again. For "aab"
          // against "%ab" the first attempt compares "aa" with "ab" and fails; the second starts
          // at s = 1, finds "ab" and ends both sides together.
          restartS = s + 1;
          restartP = p - 1;
        } else if (IsOneAt(p)) {
          ++s;
          ++p;
        } else {
          size_t e = p + 1;
          while (e < pn && !IsManyAt(e) && !IsOneAt(e) && !IsEscapeAt(e)) ++e;
          const size_t n = e - p;
          // The run may be longer than the text left. Trailing blanks do not count in RunEquals,
          // so text "abc" matches pattern "abc  " with m = 3 and n = 5. Blanks left over in the
          // text are not forgiven, since s must also reach tn.
          const size_t m = std::min(n, remaining);
          if (!RunEquals(s, m, p, n)) break;
          s += m;
          p += n;
          if (s == tn && p == pn) {
            result = true;
            break;
          }
        }
      }
    }
    return result;
  }

 private:
  // An Escape of 0 switches escaping off. The test for a following character keeps the p + 1 read
  // in Match within the pattern.
  bool IsEscapeAt(size_t p) const {
    return escape_ != 0 && pattern_[p] == escape_ && p + 1 < pattern_.size();
  }
  // The Escape character is never a wildcard, even when it is also One or Many: before another
  // character it escapes that one, at the pattern's end it is an ordinary character.
  bool IsManyAt(size_t p) const { return pattern_[p] == many_ && pattern_[p] != escape_; }
  bool IsOneAt(size_t p) const { return pattern_[p] == one_ && pattern_[p] != escape_; }

  // Limit 0 makes both branches ignore trailing blanks. The keys serve only as a cheap rejection
  // before the costly locale comparison; they never confirm a match.
  bool RunEquals(size_t s, size_t m, size_t p, size_t n) const {
    if (binary_) return BufferLatin1(text_.data() + s, m, pattern_.data() + p, n, 0, foldCase_) == 0;
    if (keys_ != nullptr && !MayBeEqualByKeys(text_.data() + s, m, pattern_.data() + p, n)) return false;
    return BufferCollated(collation_, text_.data() + s, m, false, 0, n, pattern_.data() + p) == 0;
  }

  // Under a locale, whether the per-character keys leave the two runs possibly equal (trailing blanks
  // not counting). False only where the keys prove them different; the collator decides the rest, so an
  // equal run is always confirmed by the comparison itself.
  bool MayBeEqualByKeys(const Char* a, size_t la, const Char* b, size_t lb) const {
    la = TrimmedLength(a, la);
    lb = TrimmedLength(b, lb);
    if (la > 0 && lb > 0) {
      const uint16_t pa = keys_->PrimaryOf(a[0]), pb = keys_->PrimaryOf(b[0]);
      // A key of 0 cannot decide anything, so the runs are rejected only when both first
      // characters have a key and the keys differ.
      if (pa != 0 && pb != 0 && pa != pb) return false;
    }
    // A difference in length or key is only a suspicion until both runs are scanned: one character
    // with key 0 anywhere hands the decision to the collator.
    bool differ = la != lb;
    for (size_t i = 0; i < la; ++i) {
      const uint16_t ka = keys_->FullOf(a[i]);
      if (ka == 0) return true;
      // While differ is false the lengths are equal, so b[i] stays within its run.
      if (!differ && ka != keys_->FullOf(b[i])) differ = true;
    }
    for (size_t i = 0; i < lb; ++i) {
      if (keys_->FullOf(b[i]) == 0) return true;
    }
    return !differ;
  }

  // After a Many, text positions where the following literal run cannot start would each fail in an
  // attempt of their own: skip them. Returns false when no position is left. Under a locale a position
  // is skipped only when its character and the run's first are plain with different primary keys.
  bool SkipToCandidate(size_t& s, size_t p) const {
    if ((!binary_ && keys_ == nullptr) || p >= pattern_.size()) return true;
    const Char first = pattern_[p];
    // A wildcard or an escape pair has no literal at p to search for. These cases and a leading
    // blank keep the current position and leave the decision to the normal attempt.
    if (IsManyAt(p) || IsOneAt(p) || first == u' ' || IsEscapeAt(p)) return true;
    if (!binary_) {
      const uint16_t wanted = keys_->PrimaryOf(first);
      if (wanted == 0) return true;
      for (size_t i = s; i < text_.size(); ++i) {
        const uint16_t k = keys_->PrimaryOf(text_[i]);
        // A text character with key 0 might still match under the locale, so the skip has to stop
        // there as well.
        if (k == 0 || k == wanted) {
          s = i;
          return true;
        }
      }
      return false;
    }
    if (!foldCase_) {
      const size_t found = text_.find(first, s);
      if (found == StringView::npos) return false;
      s = found;
      return true;
    }
    const Char folded = UpperCharLatin1(first);
    for (size_t i = s; i < text_.size(); ++i) {
      if (UpperCharLatin1(text_[i]) == folded) {
        s = i;
        return true;
      }
    }
    return false;
  }

  // Members are initialised in the order declared here, and keys_ reads binary_, so binary_ has to
  // stay before it.
  const int32_t collation_;
  const bool binary_;
  const bool foldCase_;
  const platform::LocaleCharKeys* const keys_;  // locale collations only; nullptr: none
  const StringView text_;
  const StringView pattern_;
  const Char escape_, one_, many_;
  size_t tail_;
};

}  // namespace

int32_t CompareTextLatin1(StringView S1, StringView S2, int32_t MaxLength, bool IgnoreCase) {
  return BufferLatin1(S1.data(), S1.size(), S2.data(), S2.size(), MaxLength, IgnoreCase);
}

int32_t CompareBufferLatin1(const Char* S1, int32_t Count1, const Char* S2, int32_t Count2, int32_t MaxLength,
                            bool IgnoreCase) {
  return BufferLatin1(S1, Count(Count1), S2, Count(Count2), MaxLength, IgnoreCase);
}

// Follows the same length and blank rules on single bytes, without decoding them.
int32_t CompareAnsiBufferLatin1(const char* S1, int32_t Count1, const char* S2, int32_t Count2, int32_t MaxLength,
                                bool IgnoreCase) {
  size_t l1 = Count(Count1), l2 = Count(Count2);
  const size_t n = ComparedLength(S1, l1, S2, l2, MaxLength);
  const int r = CompareBytes(S1, S2, n, IgnoreCase);
  return r != 0 ? r : ByLength(n, l1, l2, MaxLength);
}

int32_t detail::CompareTextCollatedInGeneral(int32_t Collation, StringView S1, StringView S2, bool IgnoreCase,
                                             int32_t MaxLength) {
  if ((Collation & CollationLocaleMask) == 0) {
    return BufferLatin1(S1.data(), S1.size(), S2.data(), S2.size(), MaxLength,
                        IgnoreCase || IsBitSet(Collation, CollationCaseInsensitiveBit));
  }
  return BufferCollated(Collation, S1.data(), S1.size(), IgnoreCase, MaxLength, S2.size(), S2.data());
}

int32_t CompareBufferCollated(int32_t Collation, const Char* S1, int32_t Count1, bool IgnoreCase, int32_t MaxLength,
                              int32_t Count2, const Char* S2) {
  return BufferCollated(Collation, S1, Count(Count1), IgnoreCase, MaxLength, Count(Count2), S2);
}

int32_t CompareAnsiBufferCollated(int32_t Collation, const char* S1, int32_t Count1, bool IgnoreCase,
                                  int32_t MaxLength, int32_t Count2, const char* S2) {
  const uint32_t locale = LocaleOf(Collation);
  if (locale == 0) {
    return CompareAnsiBufferLatin1(S1, Count1, S2, Count2, MaxLength,
                                   IgnoreCase || IsBitSet(Collation, CollationCaseInsensitiveBit));
  }
  // Both texts are cut or trimmed as bytes before they are decoded, so MaxLength counts bytes of
  // the locale's code page here, not UTF-16 units.
  const uint32_t codePage = static_cast<uint32_t>(GetLocaleCodePage(static_cast<int32_t>(locale)));
  String u1, u2;
  platform::DecodeCodePage(codePage, std::string_view(S1, LocaleLength(S1, Count(Count1), MaxLength)), u1);
  platform::DecodeCodePage(codePage, std::string_view(S2, LocaleLength(S2, Count(Count2), MaxLength)), u2);
  return platform::CompareLocaleText(locale, CompareFlagsOf(Collation, IgnoreCase), u1, u2);
}

// Trailing blanks are ignored as well as case: "abc " equals "ABC".
bool TextEqualsIgnoreCase(StringView S1, StringView S2) {
  return BufferLatin1(S1.data(), S1.size(), S2.data(), S2.size(), 0, true) == 0;
}

bool TextEquals(StringView S1, StringView S2) {
  return BufferLatin1(S1.data(), S1.size(), S2.data(), S2.size(), 0, false) == 0;
}

int32_t TextCompareIgnoreCase(StringView S1, StringView S2) {
  return BufferLatin1(S1.data(), S1.size(), S2.data(), S2.size(), 0, true);
}

// The order follows the numeric unit codes after trimming, so 'Z' (90) sorts before 'a' (97).
int32_t TextCompare(StringView S1, StringView S2) {
  return BufferLatin1(S1.data(), S1.size(), S2.data(), S2.size(), 0, false);
}

String UpperTextCollated(int32_t Collation, StringView S) {
  const uint32_t locale = LocaleOf(Collation);
  return locale == 0 ? UpperTextLatin1(S) : platform::UpperCaseLocale(locale, S);
}

String LowerTextCollated(int32_t Collation, StringView S) {
  const uint32_t locale = LocaleOf(Collation);
  return locale == 0 ? LowerTextLatin1(S) : platform::LowerCaseLocale(locale, S);
}

String UpperText(StringView S) { return UpperTextLatin1(S); }

String UpperTextLatin1(StringView S) { return MapLatin1(S, detail::kLatin1Upper); }

String LowerTextLatin1(StringView S) { return MapLatin1(S, detail::kLatin1Lower); }

bool MatchLikePattern(int32_t Collation, StringView Text, StringView Pattern, Char Escape, Char One, Char Many) {
  return LikeMatcher(Collation, Text, Pattern, Escape, One, Many).Match();
}

// True for "ab%%", false for "ab" and "a%b%" when Many is '%'. The scan passes over the trailing
// Many characters and then requires that the rest holds none.
bool IsPrefixPattern(StringView Pattern, Char Many, Char Escape) {
  if (Pattern.empty() || Pattern.back() != Many) return false;
  for (size_t i = Pattern.size(); i-- > 0;) {
    const Char c = Pattern[i];
    // An Escape right before the trailing run may make its first Many a literal, so the pattern is
    // refused. Escapes further forward are accepted; StripTrailingWildcards drops those
    // characters.
    if (Escape != 0 && c == Escape) return false;
    if (c != Many) return Pattern.substr(0, i + 1).find(Many) == StringView::npos;
  }
  return true;  // Many characters only: an empty prefix
}

// Returns the length of the remaining literal text. The result is 0 both for a pattern that does
// not end in Many, which stays unchanged, and for one made of Many characters only, which becomes
// empty.
int32_t StripTrailingWildcards(String& Pattern, Char Many, Char Escape) {
  if (Pattern.empty() || Pattern.back() != Many) return 0;
  size_t end = Pattern.size();
  while (end > 0 && Pattern[end - 1] == Many) --end;
  // With '!' as Escape, "a!_b%%" is first cut to "a!_b" and then becomes "a_b", returning 3.
  // Writing in place works because out never passes i.
  size_t out = 0;
  for (size_t i = 0; i < end; ++i) {
    if (Escape != 0 && Pattern[i] == Escape) {
      if (++i >= end) break;  // a dangling escape escapes nothing
    }
    Pattern[out++] = Pattern[i];
  }
  Pattern.resize(out);
  return static_cast<int32_t>(out);
}

// Uses the restart scheme of LikeMatcher with '*' as the only wildcard, comparing unit by unit, so
// trailing blanks count. An empty mask matches nothing, not even an empty text.
bool MatchesWildcardMask(StringView Text, StringView Mask, Char Escape, bool CaseSensitive) {
  auto same = [CaseSensitive](Char a, Char b) {
    return CaseSensitive ? a == b : UpperCharLatin1(a) == UpperCharLatin1(b);
  };
  // From tail on the mask holds only '*' wildcards: whatever text is left matches. An escaped '*' is
  // a literal and ends such a run, also when Escape is '*' itself.
  size_t tail = Mask.size();
  for (size_t m = 0; m < Mask.size(); ++m) {
    // An escape pair is stepped over as a whole, so its second character is never taken for a
    // wildcard.
    if (Escape != 0 && Mask[m] == Escape && m + 1 < Mask.size()) {
      tail = Mask.size();
      ++m;
    } else if (Mask[m] != u'*') {
      tail = Mask.size();
    } else if (tail == Mask.size()) {
      tail = m;
    }
  }
  const size_t tn = Text.size(), mn = Mask.size();
  bool result = false;
  bool haveRestart = true;
  size_t restartT = 0, restartM = 0;
  while (!result && haveRestart) {
    size_t t = restartT, m = restartM;
    haveRestart = false;
    while (m < mn) {
      // Tested before the text runs out, so "*" also matches an empty text.
      if (m >= tail) {
        result = true;
        break;
      }
      if (t >= tn) break;
      if (Escape != 0 && Mask[m] == Escape && m + 1 < mn) {
        if (!same(Text[t], Mask[m + 1])) break;
        t += 1;
        m += 2;
        if (t == tn && m == mn) {
          result = true;
          break;
        }
      } else if (Mask[m] == u'*') {
        haveRestart = true;
        // A failed attempt moves the start by one unit: for "xab" against "*b" the attempts begin
        // at 0, 1 and 2, and the last one succeeds.
        restartT = t + 1;
        restartM = m;
        m += 1;
      } else {
        if (!same(Text[t], Mask[m])) break;
        t += 1;
        m += 1;
        if (t == tn && m == mn) {
          result = true;
          break;
        }
      }
    }
  }
  return result;
}

// Each flag is written, false when its suffix is absent. "Latin1_General_CI_AS" sets only
// CaseInsensitive and leaves "Latin1_General_AS", as "_AS" is not in the list.
void SplitCollationName(StringView Name, String& BaseName, bool& CaseInsensitive, bool& AccentInsensitive,
                        bool& KanaInsensitive, bool& WidthInsensitive) {
  BaseName.assign(Name);
  struct Suffix {
    const char16_t* text;
    bool* flag;
  };
  const Suffix suffixes[] = {{u"_CI", &CaseInsensitive},
                             {u"_AI", &AccentInsensitive},
                             {u"_KI", &KanaInsensitive},
                             {u"_WI", &WidthInsensitive}};
  for (const Suffix& suffix : suffixes) {
    const StringView sv(suffix.text);
    // The upper-case copy is made anew for each suffix because the previous round may have
    // shortened BaseName. Offsets found in it are used to cut the original, which keeps its letter
    // case.
    const String upper = UpperTextLatin1(BaseName);  // same length as BaseName
    *suffix.flag = upper.find(sv) != String::npos;
    if (!*suffix.flag) continue;
    String kept;
    kept.reserve(BaseName.size());
    size_t from = 0;
    // A suffix is removed wherever it stands and as often as it occurs: "A_CI_CI" becomes "A".
    for (size_t at = upper.find(sv); at != String::npos; at = upper.find(sv, from)) {
      kept.append(BaseName, from, at - from);
      from = at + sv.size();
    }
    kept.append(BaseName, from, String::npos);
    BaseName.swap(kept);
  }
}

}  // namespace zdb
