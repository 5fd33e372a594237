#include "engine/foundation/zdbstring_compare.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring.h"

namespace zdb {
namespace {

constexpr int32_t CI = 1 << 20, AI = 1 << 21, KI = 1 << 22, WI = 1 << 23;
constexpr int32_t ENU = 1033;

struct CompareCase {
  int32_t collation;
  String a, b;
  bool ignoreCase;
  int32_t maxLength;
  int32_t expected;
};

TEST(CompareTextCollated, BinaryCollation) {
  const CompareCase cases[] = {
      {0, u"abc", u"ABC", false, 0, 1},  // lower case sorts above upper case in code-unit order
      {0, u"abc", u"ABC", true, 0, 0},
      {CI, u"abc", u"ABC", false, 0, 0},
      {AI | KI | WI, u"abc", u"ABC", false, 0, 1},  // only the case bit means anything at locale 0
      {0, u"abc  ", u"abc", false, 0, 0},
      {0, u"abc  ", u"abc", false, 5, 1},
      {0, u"abc", u"abd", false, 2, 0},
      {0, u"abc", u"abd", false, 3, -1},
      {0, u"ab", u"abc", false, 0, -1},
      {0, u"ab", u"abc", false, 2, 0},
      {0, u"ab", u"abc", false, 3, -1},
      {0, u"", u"   ", false, 0, 0},
      {0, u"", u"", false, 0, 0},
      {0, u"a\tb", u"a b", false, 0, -1},
      {0, u"\uFFFF", u"a", false, 0, 1},  // code units compare unsigned
      {0, u"\u00E9", u"\u00C9", true, 0, 0},
      {0, u"\u00FF", u"\u009F", true, 0, 0},
      {0, u"\u0161", u"\u0160", true, 0, 1},  // outside the engine's Latin-1 rule
      {0, u"aaaaaaaaaaaaaaaaX", u"aaaaaaaaaaaaaaaaY", false, 0, -1},
      {0, u"aaaaaaaaaaaaaaaax", u"AAAAAAAAAAAAAAAAY", true, 0, -1},
      {0, u"aaaaaaaaaaaaaaaax", u"AAAAAAAAAAAAAAAAX", true, 0, 0},
      {0, u"abcdefgh\u0100", u"abcdefgh\u00FF", false, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareTextCollated(c.collation, c.a, c.b, c.ignoreCase, c.maxLength), c.expected)
        << "case " << (&c - cases);
    EXPECT_EQ(CompareTextCollated(c.collation, c.b, c.a, c.ignoreCase, c.maxLength), -c.expected)
        << "reversed case " << (&c - cases);
  }
}

TEST(CompareTextCollated, BinaryMatchesASimpleModel) {
  // The word-at-a-time comparison against a unit-by-unit model, on random texts that share long prefixes.
  std::mt19937 rng(7);
  const Char alphabet[] = {u'a', u'A', u'b', u' ', u'\u00E9', u'\u00C9', u'\u0100', u'\uFFFF', u'z'};
  auto model = [](StringView a, StringView b, bool ic) {
    while (!a.empty() && a.back() == u' ') a.remove_suffix(1);
    while (!b.empty() && b.back() == u' ') b.remove_suffix(1);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const Char x = ic ? UpperCharLatin1(a[i]) : a[i], y = ic ? UpperCharLatin1(b[i]) : b[i];
      if (x != y) return x > y ? 1 : -1;
    }
    return a.size() > b.size() ? 1 : (a.size() < b.size() ? -1 : 0);
  };
  for (int i = 0; i < 20000; ++i) {
    String a, b;
    const int len = static_cast<int>(rng() % 20);
    for (int k = 0; k < len; ++k) a += alphabet[rng() % 9];
    b = a.substr(0, rng() % (a.size() + 1));
    const int extra = static_cast<int>(rng() % 4);
    for (int k = 0; k < extra; ++k) b += alphabet[rng() % 9];
    const bool ic = rng() % 2;
    ASSERT_EQ(CompareTextCollated(0, a, b, ic, 0), model(a, b, ic)) << ToUtf8(a) << " | " << ToUtf8(b) << " " << ic;
  }
}

TEST(CompareTextCollated, LocaleCollation) {
  const CompareCase cases[] = {
      {ENU, u"abc", u"ABC", false, 0, -1},
      {ENU, u"abc", u"ABC", true, 0, 0},
      {ENU | CI, u"abc", u"ABC", false, 0, 0},
      {ENU | CI, u"abc  ", u"ABC", false, 0, 0},     // trailing blanks do not count
      {ENU, u"abc  ", u"abc", false, 5, 1},          // unless MaxLength says how much counts
      {ENU, u"abc", u"abd", false, 2, 0},
      {ENU | CI | AI, u"\u00C9l\u00E8ve", u"eleve", false, 0, 0},
      {ENU | CI, u"\u00C9l\u00E8ve", u"eleve", false, 0, 1},
      {ENU, u"a", u"B", false, 0, -1},               // linguistic, not code-unit order
      {1041 | KI, u"\u3042", u"\u30A2", false, 0, 0},
      {1041 | WI, u"\uFF76", u"\u30AB", false, 0, 0},
      {1041, u"\uFF76", u"\u30AB", false, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareTextCollated(c.collation, c.a, c.b, c.ignoreCase, c.maxLength), c.expected)
        << "case " << (&c - cases);
  }
}

// An empty text may be a view without storage; the locale comparison must not read through it.
TEST(CompareTextCollated, EmptyViewsAgainstIgnorableCharacters) {
  for (const int32_t collation : {ENU, ENU | CI, ENU | CI | AI | KI | WI}) {
    for (const StringView other : {StringView(u"\x01"), StringView(u"\x01\x02\x7F"), StringView(u"")}) {
      const int32_t ab = CompareTextCollated(collation, StringView(), other);
      const int32_t ba = CompareTextCollated(collation, other, StringView());
      EXPECT_EQ(ab, -ba) << collation;
      EXPECT_EQ(ab, CompareTextCollated(collation, String(), String(other))) << collation;
      EXPECT_EQ(CompareBufferCollated(collation, nullptr, 0, false, 0, static_cast<int32_t>(other.size()),
                                      other.data()),
                ab);
      EXPECT_EQ(CompareAnsiBufferCollated(collation, nullptr, 0, false, 0, 1, "\x01"),
                CompareTextCollated(collation, StringView(), u"\x01"));
    }
  }
}

TEST(CompareBufferCollated, BuffersAndOneByteBuffers) {
  const Char u1[] = u"abcXYZ";
  const Char u2[] = u"ABCxyz";
  EXPECT_EQ(CompareBufferCollated(0, u1, 3, true, 0, 3, u2), 0);
  EXPECT_EQ(CompareBufferCollated(0, u1, 3, false, 0, 3, u2), 1);
  EXPECT_EQ(CompareBufferCollated(ENU | CI, u1, 6, false, 0, 6, u2), 0);
  EXPECT_EQ(CompareBufferLatin1(u1, 3, u2, 2, 0, true), 1);
  EXPECT_EQ(CompareBufferLatin1(u1, 0, u2, 0, 0, false), 0);

  EXPECT_EQ(CompareAnsiBufferLatin1("ab\xE9", 3, "AB\xC9", 3, 0, true), 0);
  EXPECT_EQ(CompareAnsiBufferLatin1("ab\xE9", 3, "AB\xC9", 3, 0, false), 1);
  EXPECT_EQ(CompareAnsiBufferLatin1("\x80", 1, "a", 1, 0, false), 1);  // unsigned bytes
  EXPECT_EQ(CompareAnsiBufferLatin1("\xFF", 1, "\x9F", 1, 0, true), 0);
  EXPECT_EQ(CompareAnsiBufferLatin1("ab  ", 4, "ab", 2, 0, false), 0);
  EXPECT_EQ(CompareAnsiBufferLatin1("ab  ", 4, "ab", 2, 3, false), 1);
  EXPECT_EQ(CompareAnsiBufferCollated(CI, "abc", 3, false, 0, 3, "ABC"), 0);
  // Under a locale the bytes are read in its code page: 0xC5 0xB8 are Ie and io in 1251, A-ring and
  // cedilla in 1252.
  EXPECT_EQ(CompareAnsiBufferCollated(1049 | CI | AI, "\xC5", 1, false, 0, 1, "\xB8"), 0);
  EXPECT_NE(CompareAnsiBufferCollated(ENU | CI | AI, "\xC5", 1, false, 0, 1, "\xB8"), 0);
  EXPECT_EQ(CompareAnsiBufferCollated(ENU | CI | AI, "\xC9lan  ", 6, false, 0, 4, "elan"), 0);
}

TEST(TextHelpers, EqualityAndOrderUnderCollationZero) {
  EXPECT_TRUE(TextEqualsIgnoreCase(u"Customers", u"CUSTOMERS  "));
  EXPECT_TRUE(TextEqualsIgnoreCase(u"\u00E9t\u00E9", u"\u00C9T\u00C9"));
  EXPECT_FALSE(TextEqualsIgnoreCase(u"Customer", u"Customers"));
  EXPECT_FALSE(TextEqualsIgnoreCase(u" a", u"a"));  // leading blanks count
  EXPECT_TRUE(TextEquals(u"abc ", u"abc"));
  EXPECT_FALSE(TextEquals(u"abc", u"ABC"));
  EXPECT_EQ(TextCompareIgnoreCase(u"abc", u"ABD"), -1);
  EXPECT_EQ(TextCompare(u"abc", u"ABD"), 1);
  EXPECT_EQ(TextCompare(u"", u" "), 0);
}

TEST(CaseMapping, EngineRuleAndLocales) {
  EXPECT_EQ(UpperTextLatin1(u"\u00FF\u009A"), u"\u009F\u008A");
  EXPECT_EQ(LowerTextLatin1(u"\u009F"), u"\u00FF");
  EXPECT_EQ(UpperTextLatin1(u"abz\u00E0\u00F6\u00F7\u00F8\u00FE\u00DF\u00B5\u0101"),
            u"ABZ\u00C0\u00D6\u00F7\u00D8\u00DE\u00DF\u00B5\u0101");
  EXPECT_EQ(LowerTextLatin1(u"ABZ\u00C0\u00D6\u00D7\u00D8\u00DE\u008A\u008C\u008E"),
            u"abz\u00E0\u00F6\u00D7\u00F8\u00FE\u009A\u009C\u009E");
  EXPECT_EQ(UpperText(u"abc"), u"ABC");
  EXPECT_EQ(UpperAnsiCharLatin1('\xFF'), '\x9F');
  EXPECT_EQ(UpperAnsiCharLatin1('\x9C'), '\x8C');
  EXPECT_EQ(UpperCharLatin1(u'\u0101'), u'\u0101');
  // Every pair of the rule goes both ways.
  for (int c = 0; c < 256; ++c) {
    const Char u = UpperCharLatin1(static_cast<Char>(c));
    if (u != c) {
      EXPECT_EQ(LowerCharLatin1(u), c) << c;
    }
  }

  EXPECT_EQ(UpperTextCollated(0, u"\u0101bc"), u"\u0101BC");        // locale 0: the engine's rule
  EXPECT_EQ(UpperTextCollated(ENU | CI, u"\u0101bc"), u"\u0100BC");  // a locale: full Unicode
  EXPECT_EQ(LowerTextCollated(ENU, u"\u0100BC"), u"\u0101bc");
  EXPECT_EQ(UpperTextCollated(1055, u"i"), u"\u0130");
  EXPECT_EQ(LowerTextCollated(1055, u"I"), u"\u0131");
  EXPECT_EQ(UpperTextCollated(ENU, u"stra\u00DFe").size(), 6u);
}

TEST(CaseMapping, RuleFollowsTheGlobalLetterClasses) {
  // The casing tables must say what the text unit's LowerCaseLetters and UpperCaseLetters say, plus the
  // four code-page 1252 pairs.
  const bool started = LowerCaseLetters == nullptr;
  if (started) InitializeStringUnit();
  for (int c = 0; c < 256; ++c) {
    const Char ch = static_cast<Char>(c);
    const bool special = c == 154 || c == 156 || c == 158 || c == 255;
    if (LowerCaseLetters->CharInSet(ch)) {
      EXPECT_EQ(UpperCharLatin1(ch), c - 32) << c;
    } else if (!special) {
      EXPECT_EQ(UpperCharLatin1(ch), ch) << c;
    }
    const bool specialUpper = c == 138 || c == 140 || c == 142 || c == 159;
    if (UpperCaseLetters->CharInSet(ch)) {
      EXPECT_EQ(LowerCharLatin1(ch), c + 32) << c;
    } else if (!specialUpper) {
      EXPECT_EQ(LowerCharLatin1(ch), ch) << c;
    }
  }
  if (started) FinalizeStringUnit();
}

struct LikeCase {
  int32_t collation;
  String text, pattern;
  bool expected;
};

TEST(MatchLikePattern, Cases) {
  const LikeCase cases[] = {
      {0, u"abc", u"a%", true},
      {0, u"abc", u"%c", true},
      {0, u"abc", u"a_c", true},
      {0, u"abc", u"%b%", true},
      {0, u"abc", u"a%c%", true},
      {0, u"abc", u"ab", false},
      {0, u"abcd", u"abc", false},
      {0, u"abc", u"A%", false},
      {CI, u"abc", u"A%", true},
      {ENU, u"abc", u"A%", false},
      {ENU | CI, u"abc", u"A%", true},
      {ENU | CI | AI, u"\u00C9t\u00E9", u"et%", true},
      {0, u"", u"%", true},
      {0, u"", u"_", false},
      {0, u"a", u"_", true},
      {0, u"ab", u"_", false},
      {0, u"abc", u"%_", true},
      {0, u"abc", u"___", true},
      {0, u"abc", u"____", false},
      {0, u"abc", u"%%%", true},
      {0, u"xabcabd", u"%abd", true},
      {0, u"xabcabc", u"%abd", false},
      {0, u"mississippi", u"%issip%", true},
      {0, u"mississippi", u"m%ss%pi", true},
      {0, u"mississippi", u"m%ss%pix", false},
      {0, u"abc", u"abc ", true},  // trailing blanks of a literal run do not count
      {0, u"ab", u"%ab", true},
      {CI, u"xxABCxx", u"%abc%", true},
      {CI, u"xx\u00C9xx", u"%\u00E9%", true},
      {0, u"xx\u00C9xx", u"%\u00E9%", false},
      {0, u"a b", u"a% b", true},
      {0, u"\U0001F600x", u"__x", true},  // a surrogate pair is two code units
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.collation, c.text, c.pattern, 0), c.expected)
        << ToUtf8(c.text) << " LIKE " << ToUtf8(c.pattern) << " collation " << c.collation;
  }
}

TEST(MatchLikePattern, Escape) {
  struct Case { String text, pattern; bool expected; };
  const Case cases[] = {
      {u"10%", u"10!%", true},
      {u"100", u"10!%", false},
      {u"10", u"10!%", false},
      {u"10%x", u"10!%", false},
      {u"abc%", u"%!%", true},
      {u"%", u"%!%", true},
      {u"a%b", u"%!%", false},
      {u"abc", u"%!%", false},
      {u"a_c", u"a!_c", true},
      {u"abc", u"a!_c", false},
      {u"ab!", u"ab!", true},  // a lone escape at the end is an ordinary character
      {u"ab", u"ab!", false},
      {u"a!", u"a!!", true},
      {u"a!b", u"a!!%", true},
      {u"5%", u"_!%", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, u'!'), c.expected) << ToUtf8(c.text) << " LIKE " << ToUtf8(c.pattern);
  }
}

TEST(MatchLikePattern, EdgesMendedForSoundResults) {
  // Several Many characters in a row at the end still match nothing at all, and an empty pattern matches
  // the empty text (step by step, the attempt would end before the pattern's end is seen).
  EXPECT_TRUE(MatchLikePattern(0, u"abc", u"abc%%", 0));
  EXPECT_TRUE(MatchLikePattern(0, u"", u"%%", 0));
  EXPECT_TRUE(MatchLikePattern(0, u"a", u"a%%%", 0));
  EXPECT_TRUE(MatchLikePattern(0, u"10%", u"10!%%%", u'!'));
  EXPECT_TRUE(MatchLikePattern(0, u"", u"", 0));
  EXPECT_FALSE(MatchLikePattern(0, u"a", u"", 0));
}

TEST(MatchLikePattern, AgreesWithABacktrackingModel) {
  // Binary collation, random texts and patterns over a small alphabet, against a plain recursive matcher.
  std::function<bool(StringView, StringView)> model = [&](StringView t, StringView p) -> bool {
    if (p.empty()) return t.empty();
    if (p[0] == u'%') return model(t, p.substr(1)) || (!t.empty() && model(t.substr(1), p));
    if (t.empty()) return false;
    if (p[0] == u'_' || p[0] == t[0]) return model(t.substr(1), p.substr(1));
    return false;
  };
  std::mt19937 rng(11);
  const Char tchars[] = {u'a', u'b', u'c'};
  const Char pchars[] = {u'a', u'b', u'c', u'%', u'_'};
  for (int i = 0; i < 20000; ++i) {
    String t, p;
    for (int k = rng() % 8; k > 0; --k) t += tchars[rng() % 3];
    for (int k = rng() % 6 + 1; k > 0; --k) p += pchars[rng() % 5];
    ASSERT_EQ(MatchLikePattern(0, t, p, 0), model(t, p)) << ToUtf8(t) << " LIKE " << ToUtf8(p);
    ASSERT_EQ(MatchLikePattern(ENU, t, p, 0), model(t, p)) << ToUtf8(t) << " LIKE " << ToUtf8(p);
  }
}

// The steps of the LIKE algorithm taken literally (restart at the last Many, literal runs and escaped
// characters compared with trailing blanks not counting, case folded only by the collation's flag), with
// the two mended edges (a rest of Many characters matches anything; an empty pattern the empty text).
// The matcher's own short cuts (skipping to where a literal run can start, deciding runs of plain
// characters by their keys under a locale) must not change any result: random texts and patterns with
// blanks, both cases and an escape; under locales also accents (precomposed and combining), ignorable
// controls, an expansion (sharp s), contraction partners (Danish "aa", traditional Spanish "ch") and the
// Turkish i's.
TEST(MatchLikePattern, AgreesWithTheStepsUnderCaseFoldingBlanksAndEscape) {
  const auto steps = [](int32_t collation, StringView t, StringView p, Char esc) {
    const bool ic = IsBitSet(collation, CollationCaseInsensitiveBit);
    const auto same = [&](size_t s, size_t m, size_t q, size_t n) {
      if ((collation & CollationLocaleMask) != 0) {
        return CompareBufferCollated(collation, t.data() + s, static_cast<int32_t>(m), false, 0,
                                     static_cast<int32_t>(n), p.data() + q) == 0;
      }
      return CompareBufferLatin1(t.data() + s, static_cast<int32_t>(m), p.data() + q, static_cast<int32_t>(n), 0,
                                 ic) == 0;
    };
    if (p.empty()) return t.empty();
    size_t tail = p.size();
    while (tail > 0 && p[tail - 1] == u'%') --tail;
    bool result = false, restart = true;
    size_t rs = 0, rp = 0;
    while (!result && restart) {
      size_t s = rs, q = rp;
      restart = false;
      while (q < p.size()) {
        if (q >= tail) { result = true; break; }
        const size_t left = s < t.size() ? t.size() - s : 0;
        if (left > 0 && q == p.size() - 1 && p[q] == u'_') { result = left == 1; break; }
        if (left == 0) break;
        if (p[q] == esc && q + 1 < p.size()) {
          if (!same(s, 1, q + 1, 1)) break;
          s += 1;
          q += 2;
          if (s == t.size() && q == p.size()) { result = true; break; }
        } else if (p[q] == u'%') {
          restart = true;
          rs = s + 1;
          rp = q;
          ++q;
        } else if (p[q] == u'_') {
          ++s;
          ++q;
        } else {
          size_t e = q;
          while (e < p.size() && p[e] != u'%' && p[e] != u'_' && !(p[e] == esc && e + 1 < p.size())) ++e;
          const size_t m = std::min(e - q, left);
          if (!same(s, m, q, e - q)) break;
          s += m;
          q = e;
          if (s == t.size() && q == p.size()) { result = true; break; }
        }
      }
    }
    return result;
  };
  constexpr int32_t DAN = 1030, ESP = 1034, TRK = 1055;
  struct Run { std::vector<int32_t> collations; String tchars, pchars; int count; };
  const Run runs[] = {
      {{0, CI}, u"aAb !%\u00E9\u00C9", u"aAb !%_\u00E9", 40000},
      {{ENU | CI, ENU | CI | AI, ENU, ENU | AI, DAN | CI, ESP | CI, TRK | CI},
       u"aAbc !%\u00E9\u00C9\u0301\x01h\u00DFsi\u0131",
       u"aAbc !%_\u00E9hsIa",
       8000},
  };
  std::mt19937 rng(23);
  for (const Run& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      String t, p;
      for (int k = rng() % 9; k > 0; --k) t += run.tchars[rng() % run.tchars.size()];
      for (int k = rng() % 7 + 1; k > 0; --k) p += run.pchars[rng() % run.pchars.size()];
      for (const int32_t collation : run.collations) {
        ASSERT_EQ(MatchLikePattern(collation, t, p, u'!'), steps(collation, t, p, u'!'))
            << "'" << ToUtf8(t) << "' LIKE '" << ToUtf8(p) << "' collation " << collation;
      }
    }
  }
}

// Under a locale the candidate texts of a pattern mostly hold plain characters only; the keys must agree
// with the collator there too, where matches are frequent: texts and patterns of look-alike letters.
TEST(MatchLikePattern, LocaleRunsOfLookAlikeLetters) {
  struct Case { int32_t collation; String text, pattern; bool expected; };
  const Case cases[] = {
      {ENU | CI, u"xxABCxx", u"%abc%", true},        {ENU, u"xxABCxx", u"%abc%", false},
      {ENU | CI, u"xx\u00C1BCxx", u"%abc%", false},  {ENU | CI | AI, u"xx\u00C1BCxx", u"%abc%", true},
      // Canonical equivalents: the run is as long as the pattern's, the text's last window shorter.
      {ENU | CI | AI, u"xx\u00E1bc", u"%a\u0301bc", true}, {ENU | CI, u"xx\u00E1bc", u"%a\u0301bc", true},
      {ENU, u"xx\u00E1bc", u"%a\u0301bc", true},
      {ENU | CI, u"xxa\u0301bc", u"%\u00E1bc", false},  // windows count code units
      {ENU | CI, u"xa\x01", u"%A\x02", true},           // ignorable controls
      {ENU | CI, u"\x01" u"abc", u"%ABC", true},
      {1030 | CI, u"xaay", u"%\u00E5 %", true},          // Danish: "aa" is a-ring
      {1055 | CI, u"xIy", u"%\u0131%", true},        {1055 | CI, u"xIy", u"%i%", false},
      {ENU | CI, u"Stra\u00DFe", u"%\u00DFE", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.collation, c.text, c.pattern, 0), c.expected)
        << "'" << ToUtf8(c.text) << "' LIKE '" << ToUtf8(c.pattern) << "' collation " << c.collation;
  }
  std::mt19937 rng(41);
  const String letters = u"abcABC\u00E1\u00C1 ";
  for (const int32_t collation : {ENU | CI, ENU | CI | AI, ENU, 1036 | CI}) {
    for (int i = 0; i < 3000; ++i) {
      String t, run;
      for (int k = rng() % 10; k > 0; --k) t += letters[rng() % letters.size()];
      for (int k = rng() % 3 + 1; k > 0; --k) run += letters[rng() % 6];
      bool expected = false;  // '%run%': some window of the run's length equals it
      for (size_t s = 0; s < t.size() && !expected; ++s) {
        const size_t m = std::min(run.size(), t.size() - s);
        expected = CompareBufferCollated(collation, t.data() + s, static_cast<int32_t>(m), false, 0,
                                         static_cast<int32_t>(run.size()), run.data()) == 0;
      }
      ASSERT_EQ(MatchLikePattern(collation, t, u"%" + run + u"%", 0), expected)
          << "'" << ToUtf8(t) << "' LIKE '%" << ToUtf8(run) << "%' collation " << collation;
    }
  }
}

// When Escape is also One or Many it is never a wildcard: before another character it escapes it (an
// escaped Many at the end is a literal, not a trailing wildcard), at the end it is itself a literal.
TEST(MatchLikePattern, EscapeThatIsAlsoAWildcard) {
  struct Case { String text, pattern; Char escape; bool expected; };
  const Case cases[] = {
      {u"abc", u"a%%", u'%', false}, {u"a%", u"a%%", u'%', true},   {u"abc", u"%%", u'%', false},
      {u"%", u"%%", u'%', true},     {u"a%%", u"a%%%", u'%', true}, {u"a%c", u"a%%%", u'%', false},
      {u"ab", u"a__", u'_', false},  {u"a_", u"a__", u'_', true},   {u"ab", u"a_", u'_', false},
      {u"a_", u"a_", u'_', true},    {u"x_", u"%__", u'%', false},  {u"x_", u"x__", u'_', true},
      {u"a_b", u"a___", u'_', false}, {u"a__", u"a___", u'_', true},
  };
  for (const auto& c : cases) {
    for (const int32_t collation : {0, ENU}) {
      EXPECT_EQ(MatchLikePattern(collation, c.text, c.pattern, c.escape), c.expected)
          << ToUtf8(c.text) << " LIKE " << ToUtf8(c.pattern) << " ESCAPE " << ToUtf8(String(1, c.escape));
    }
  }
  // Random cases against a backtracking matcher over the pattern's tokens.
  struct Token { Char c; int kind; };  // 0 literal, 1 One, 2 Many
  std::function<bool(StringView, const Token*, size_t)> model = [&](StringView t, const Token* p, size_t n) {
    if (n == 0) return t.empty();
    if (p->kind == 2) return model(t, p + 1, n - 1) || (!t.empty() && model(t.substr(1), p, n));
    if (t.empty()) return false;
    return (p->kind == 1 || p->c == t[0]) && model(t.substr(1), p + 1, n - 1);
  };
  std::mt19937 rng(31);
  const Char chars[] = {u'a', u'b', u'%', u'_'};
  for (int i = 0; i < 20000; ++i) {
    String t, p;
    for (int k = rng() % 7; k > 0; --k) t += chars[rng() % 4];
    for (int k = rng() % 6 + 1; k > 0; --k) p += chars[rng() % 4];
    const Char escape = rng() % 2 ? u'%' : u'_';
    std::vector<Token> tokens;
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k] == escape) {
        tokens.push_back({k + 1 < p.size() ? p[++k] : p[k], 0});
      } else {
        tokens.push_back({p[k], p[k] == u'%' ? 2 : p[k] == u'_' ? 1 : 0});
      }
    }
    ASSERT_EQ(MatchLikePattern(0, t, p, escape), model(t, tokens.data(), tokens.size()))
        << ToUtf8(t) << " LIKE " << ToUtf8(p) << " ESCAPE " << ToUtf8(String(1, escape));
  }
}

TEST(WildcardMask, EscapedStarIsNoTrailingWildcard) {
  EXPECT_FALSE(MatchesWildcardMask(u"abc", u"a**", u'*', true));
  EXPECT_TRUE(MatchesWildcardMask(u"a*", u"a**", u'*', true));
  EXPECT_TRUE(MatchesWildcardMask(u"a*xyz", u"a***", u'*', true));
}

TEST(PrefixHelpers, IsPrefixPattern) {
  struct Case { String pattern; bool expected; };
  const Case cases[] = {
      {u"abc%", true}, {u"abc%%", true}, {u"%a%", false}, {u"%a%%", false}, {u"abc!%", false},
      {u"a_c%", true}, {u"%", true},     {u"%%", true},   {u"", false},      {u"abc", false},
      {u"a!%b%", false}, {u"!a%", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrefixPattern(c.pattern, u'%', u'!'), c.expected) << ToUtf8(c.pattern);
  EXPECT_TRUE(IsPrefixPattern(u"ab!%", u'%', 0));  // no escape character: '!' is a letter
}

TEST(PrefixHelpers, StripTrailingWildcards) {
  struct Case { String pattern; int32_t length; String after; };
  const Case cases[] = {
      {u"ab!_c%%", 4, u"ab_c"}, {u"abc", 0, u"abc"}, {u"abc%", 3, u"abc"}, {u"%", 0, u""},
      {u"a!!b%", 3, u"a!b"},   {u"", 0, u""},
  };
  for (const auto& c : cases) {
    String p = c.pattern;
    EXPECT_EQ(StripTrailingWildcards(p, u'%', u'!'), c.length) << ToUtf8(c.pattern);
    EXPECT_EQ(p, c.after) << ToUtf8(c.pattern);
  }
}

TEST(WildcardMask, Cases) {
  struct Case { String text, mask; bool caseSensitive; bool expected; };
  const Case cases[] = {
      {u"DATA.TXT", u"*.txt", false, true},
      {u"DATA.TXT", u"*.txt", true, false},
      {u"abc", u"a*c*d", false, false},
      {u"", u"*", false, true},
      {u"anything at all", u"*", true, true},
      {u"", u"", false, false},
      {u"abc", u"", false, false},
      {u"abc", u"abc", true, true},
      {u"abcd", u"abc", true, false},
      {u"abc", u"a*", true, true},
      {u"abc", u"*b*", true, true},
      {u"192.168.0.12", u"192.168.*", true, true},
      {u"10.0.0.1", u"192.168.*", true, false},
      {u"a*c", u"a!*c", true, true},
      {u"abc", u"a!*c", true, false},
      {u"ab", u"a!b", true, true},    // an escaped last character ends a match
      {u"a*", u"a!*", true, true},
      {u"abc", u"abc**", true, true}, // trailing stars match the empty rest
      {u"\u00E9T\u00C9", u"\u00C9t*", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcardMask(c.text, c.mask, u'!', c.caseSensitive), c.expected)
        << ToUtf8(c.text) << " ~ " << ToUtf8(c.mask);
  }
}

TEST(SplitCollationName, Suffixes) {
  struct Case { String name, base; bool ci, ai, ki, wi; };
  const Case cases[] = {
      {u"ENU_CI_AI", u"ENU", true, true, false, false},
      {u"ansi_ci", u"ansi", true, false, false, false},
      {u"UNI", u"UNI", false, false, false, false},
      {u"JPN_WI_KI_ai_Ci", u"JPN", true, true, true, true},
      {u"DEU_CI_CI", u"DEU", true, false, false, false},
      {u"E_CINU", u"ENU", true, false, false, false},  // found anywhere, not only at the end
      {u"", u"", false, false, false, false},
  };
  for (const auto& c : cases) {
    String base = u"junk";
    bool ci = false, ai = true, ki = true, wi = false;
    SplitCollationName(c.name, base, ci, ai, ki, wi);
    EXPECT_EQ(base, c.base) << ToUtf8(c.name);
    EXPECT_EQ(ci, c.ci) << ToUtf8(c.name);
    EXPECT_EQ(ai, c.ai) << ToUtf8(c.name);
    EXPECT_EQ(ki, c.ki) << ToUtf8(c.name);
    EXPECT_EQ(wi, c.wi) << ToUtf8(c.name);
  }
}

TEST(SplitCollationName, RoundTripsWithCollationNames) {
  TZDBEnvironment env;
  for (int32_t flags = 0; flags < 16; ++flags) {
    const int32_t id = 1041 | (flags << 20);
    String base;
    bool ci, ai, ki, wi;
    SplitCollationName(env.GetCollationName(id, 1), base, ci, ai, ki, wi);
    int32_t back = env.ConvertLocaleNameToID(base, 1);
    if (ci) IncludeBit(back, CollationCaseInsensitiveBit);
    if (ai) IncludeBit(back, CollationAccentInsensitiveBit);
    if (ki) IncludeBit(back, CollationKanaInsensitiveBit);
    if (wi) IncludeBit(back, CollationWidthInsensitiveBit);
    EXPECT_EQ(back, id);
  }
}

}  // namespace
}  // namespace zdb
