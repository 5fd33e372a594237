#include "platform/locale.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LocaleTable, KnowsTheCommonLocales) {
  const LocaleInfo* enu = FindLocale(1033);
  ASSERT_NE(enu, nullptr);
  EXPECT_STREQ(enu->abbreviation, "ENU");
  EXPECT_STREQ(enu->name, "English (United States)");
  EXPECT_EQ(enu->ansiCodePage, 1252);
  EXPECT_EQ(FindLocale(1041)->ansiCodePage, 932);
  EXPECT_EQ(FindLocale(1049)->ansiCodePage, 1251);
  EXPECT_EQ(FindLocale(1081)->ansiCodePage, 0);  // Hindi has no ANSI code page
  EXPECT_EQ(FindLocale(0), nullptr);
  EXPECT_EQ(FindLocale(1033 | (5u << 16)), nullptr);
}

TEST(LocaleTable, SortVariantsAreKnownButNotListed) {
  ASSERT_NE(FindLocale(66567), nullptr);
  std::set<uint32_t> ids;
  for (const LocaleInfo& l : SystemLocales()) {
    EXPECT_EQ(l.id >> 16, 0u) << l.id;
    EXPECT_EQ(std::string(l.abbreviation).size(), 3u) << l.id;
    EXPECT_TRUE(ids.insert(l.id).second) << "listed twice: " << l.id;
  }
  EXPECT_GT(ids.size(), 100u);
}

struct CompareCase {
  uint32_t locale;
  uint32_t flags;
  std::u16string a, b;
  int expected;
};

TEST(LocaleCompare, Insensitivities) {
  const uint32_t CI = cmpIgnoreCase, AI = cmpIgnoreNonSpace, KI = cmpIgnoreKanaType, WI = cmpIgnoreWidth;
  const CompareCase cases[] = {
      {1033, 0, u"a", u"b", -1},
      {1033, 0, u"abc", u"ABC", -1},  // lower case first
      {1033, 0, u"abc", u"abc", 0},
      {1033, CI, u"abc", u"ABC", 0},
      {1033, 0, u"r\u00E9sum\u00E9", u"resume", 1},
      {1033, AI, u"r\u00E9sum\u00E9", u"resume", 0},
      {1033, AI, u"\u00C9lan", u"elan", 1},  // accents ignored, case still counts
      {1033, CI | AI, u"\u00C9lan", u"elan", 0},
      {1033, 0, u"e\u0301", u"\u00E9", 0},  // canonical equivalents
      {1033, 0, u"co-op", u"coop", -1},      // string sort: the hyphen counts
      {1033, 0, u"\uFF21", u"A", 1},         // full-width A
      {1033, WI, u"\uFF21", u"A", 0},
      {1033, CI, u"\uFF41", u"A", 1},        // case ignored, width not
      {1033, CI | WI, u"\uFF41", u"A", 0},
      {1033, CI | AI, u"\uFF41", u"\u00C0", 1},
      {1033, CI | AI | WI, u"\uFF41", u"\u00C0", 0},
      {1041, 0, u"\u3042", u"\u30A2", -1},   // hiragana a, katakana a
      {1041, KI, u"\u3042", u"\u30A2", 0},
      {1041, CI, u"\u3042", u"\u30A2", -1},  // case-insensitive does not make kana equal
      {1041, CI | AI, u"\u3042", u"\u30A2", -1},
      {1041, CI | AI | KI | WI, u"\u3042", u"\u30A2", 0},
      {1041, WI, u"\uFF76", u"\u30AB", 0},   // half-width ka
      {1041, KI | WI, u"\uFF76", u"\u304B", 0},
      {1041, AI, u"\u304C", u"\u304B", 0},   // voiced mark is a non-spacing mark
      {1031, 0, u"\u00E4", u"z", -1},
      {1053, 0, u"\u00E4", u"z", 1},         // Swedish puts a-umlaut after z
      {1031, CI | AI, u"M\u00FCller", u"Mueller", 1},
      {66567, CI | AI, u"M\u00FCller", u"Mueller", 0},  // phone-book sort: u-umlaut is ue
      {1055, CI, u"I", u"\u0131", 0},         // Turkish dotless i
      {1055, CI, u"I", u"i", -1},             // dotless before dotted
      {1033, CI, u"I", u"i", 0},
      {99999, 0, u"a", u"b", -1},            // unknown locale: neutral order
      {1033, 0, u"", u"", 0},
      {1033, 0, u"", u"a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareLocaleText(c.locale, c.flags, c.a, c.b), c.expected)
        << "locale " << c.locale << " flags " << c.flags << " case " << (&c - cases);
    EXPECT_EQ(CompareLocaleText(c.locale, c.flags, c.b, c.a), -c.expected)
        << "reversed, locale " << c.locale << " flags " << c.flags << " case " << (&c - cases);
  }
}

TEST(LocaleCompare, ThreadsShareCollators) {
  // Every thread must get the answers a single thread gets, while collators are created under it.
  const uint32_t locales[] = {1031, 1053, 1041, 1055, 3082, 2052};
  const uint32_t flagSets[] = {0, cmpIgnoreCase, cmpIgnoreCase | cmpIgnoreNonSpace, cmpIgnoreNonSpace};
  const std::u16string words[] = {u"Stra\u00DFe", u"STRASSE", u"\u00C9lan", u"elan", u"\u3042", u"\u30A2"};
  auto run = [&](std::vector<int>& out) {
    for (uint32_t l : locales)
      for (uint32_t f : flagSets)
        for (const auto& a : words)
          for (const auto& b : words) out.push_back(CompareLocaleText(l, f, a, b));
  };
  std::vector<std::vector<int>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { run(results[t]); });
  for (auto& th : threads) th.join();
  std::vector<int> expected;
  run(expected);
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(LocaleCase, MappingKeepsLengthAndFollowsTheLocale) {
  struct Case { uint32_t locale; bool upper; std::u16string in, out; };
  const Case cases[] = {
      {1033, true, u"stra\u00DFe \u00E9t\u00E9", u"STRA\u00DFE \u00C9T\u00C9"},
      {1033, false, u"\u00C9T\u00C9 ABC", u"\u00E9t\u00E9 abc"},
      {1055, true, u"istanbul", u"\u0130STANBUL"},
      {1055, false, u"ISPARTA \u0130zmir", u"\u0131sparta izmir"},
      {1068, true, u"i", u"\u0130"},
      {1033, true, u"i", u"I"},
      {1049, true, u"\u043C\u043E\u0441\u043A\u0432\u0430", u"\u041C\u041E\u0421\u041A\u0412\u0410"},
      {1033, true, u"\U00010428x", u"\U00010400X"},  // supplementary letters map within their plane
      {1033, true, u"\xD801", u"\xD801"},             // a lone surrogate stays
  };
  for (const auto& c : cases) {
    const std::u16string got = c.upper ? UpperCaseLocale(c.locale, c.in) : LowerCaseLocale(c.locale, c.in);
    EXPECT_EQ(got, c.out) << c.locale << (c.upper ? " upper" : " lower");
    EXPECT_EQ(got.size(), c.in.size());
  }
}

// The per-character keys stand in for the collator on texts of plain characters: what they decide must be
// what the collator decides. Random texts are built from groups of look-alike characters (case, accents,
// dotted and dotless i, sharp s), so that the keys meet both equal and unequal pairs at every strength, in
// locales with contractions (Danish "aa", traditional Spanish "ch" and "ll", Czech "ch") and tailored
// letters. Followers outside the plain set (combining marks, ignorable controls, contraction partners)
// must never turn a first-character primary difference into equality.
TEST(LocaleCharKeys, DecideWhatTheCollatorDecides) {
  const uint32_t CI = cmpIgnoreCase, AI = cmpIgnoreNonSpace, KI = cmpIgnoreKanaType, WI = cmpIgnoreWidth;
  const std::u16string groups[] = {
      u"aA\u00E1\u00C1\u00E0\u00E4\u00C4\u00E5\u00C5\u00E2", u"eE\u00E9\u00C9\u00E8\u00EA\u00EB",
      u"iI\u0131\u0130\u00ED\u00EF",                       u"oO\u00F6\u00D6\u00F8\u00D8\u00F3",
      u"sS\u00DF\u017F",                                    u"uU\u00FC\u00DC\u00FA",
      u"cC\u00E7\u00C7hH",                                  u"lLnN\u00F1\u00D1",
      u" -'.,",                                             u"01\u00B9",
      u"\u03B1\u0391\u03AC\u0386",                          u"\u0435\u0415\u0451\u0401\u0438\u0418\u0439",
  };
  const std::u16string followers = u"\u0301\u0308\u030A\u0327\x01\u00ADahlcs\u00DF\u3042";
  const uint32_t locales[] = {1033, 1030, 1034, 1029, 1055, 1036, 1049, 1053, 66567, 99999};
  const uint32_t flagSets[] = {0, CI, CI | AI, AI, CI | KI | WI};
  std::mt19937 rng(17);
  auto pick = [&](const std::u16string& from) { return from[rng() % from.size()]; };
  for (const uint32_t locale : locales) {
    for (const uint32_t flags : flagSets) {
      const LocaleCharKeys* keys = GetLocaleCharKeys(locale, flags);
      ASSERT_NE(keys, nullptr) << locale;
      int decided = 0;
      for (int i = 0; i < 3000; ++i) {
        std::u16string a, b;
        for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
          const std::u16string& group = groups[rng() % std::size(groups)];
          a += pick(group);
          b += rng() % 4 == 0 ? pick(groups[rng() % std::size(groups)]) : pick(group);
        }
        if (rng() % 8 == 0) b += pick(groups[rng() % std::size(groups)]);
        bool plain = true;
        for (char16_t c : a + b) plain = plain && keys->FullOf(c) != 0;
        if (plain) {
          ++decided;
          bool equalKeys = a.size() == b.size();
          for (size_t k = 0; equalKeys && k < a.size(); ++k) equalKeys = keys->FullOf(a[k]) == keys->FullOf(b[k]);
          ASSERT_EQ(equalKeys, CompareLocaleText(locale, flags, a, b) == 0)
              << "locale " << locale << " flags " << flags << " pair " << i;
        }
        if (!a.empty() && !b.empty()) {
          for (int k = static_cast<int>(rng() % 3); k > 0; --k) a += pick(followers);
          for (int k = static_cast<int>(rng() % 3); k > 0; --k) b += pick(followers);
          const uint16_t pa = keys->PrimaryOf(a[0]), pb = keys->PrimaryOf(b[0]);
          if (pa != 0 && pb != 0 && pa != pb) {
            ASSERT_NE(CompareLocaleText(locale, flags, a, b), 0)
                << "locale " << locale << " flags " << flags << " pair " << i << " with followers";
          }
        }
      }
      EXPECT_GT(decided, 500) << "locale " << locale << " flags " << flags;
    }
  }
}

TEST(LocaleCharKeys, WhatIsPlain) {
  const uint32_t CI = cmpIgnoreCase, AI = cmpIgnoreNonSpace;
  struct Case { uint32_t locale, flags; char16_t c; bool plain; };
  const Case cases[] = {
      {1033, CI, u'a', true},        {1033, 0, u' ', true},
      {1033, CI, u'\u00E9', false},  // e and an accent: two elements, which count at this strength
      {1033, CI | AI, u'\u00E9', true},  // but not when only primary weights count
      {1033, CI, u'\u0301', false},  // a combining mark has no primary weight of its own
      {1033, CI, u'\x01', false},    // ignorable
      {1033, CI, 0, false},
      {1030, CI, u'a', false},       // Danish "aa" is a contraction
      {1034, CI, u'c', false},       // traditional Spanish "ch"
      {1034, CI, u'l', false},       // and "ll"
      {1033, CI, u'\u3042', false},  // beyond the table
      {1033, 0, u'\u00E9', false},   // when every difference counts, only characters decomposition keeps
  };
  for (const auto& c : cases) {
    const LocaleCharKeys* keys = GetLocaleCharKeys(c.locale, c.flags);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->FullOf(c.c) != 0, c.plain) << c.locale << " U+" << std::hex << int(c.c);
    EXPECT_EQ(keys->PrimaryOf(c.c) != 0, c.plain) << c.locale << " U+" << std::hex << int(c.c);
  }
  const LocaleCharKeys* ci = GetLocaleCharKeys(1033, CI);
  const LocaleCharKeys* cs = GetLocaleCharKeys(1033, 0);
  const LocaleCharKeys* ciai = GetLocaleCharKeys(1033, CI | AI);
  EXPECT_EQ(ci->FullOf(u'a'), ci->FullOf(u'A'));
  EXPECT_NE(cs->FullOf(u'a'), cs->FullOf(u'A'));
  EXPECT_EQ(ciai->FullOf(u'E'), ciai->FullOf(u'\u00E9'));
  EXPECT_EQ(ciai->PrimaryOf(u'E'), ciai->PrimaryOf(u'\u00E9'));
  EXPECT_NE(ciai->FullOf(u'E'), ciai->FullOf(u'F'));
  EXPECT_NE(ci->PrimaryOf(u'a'), ci->PrimaryOf(u'b'));
}

}  // namespace
}  // namespace platform
