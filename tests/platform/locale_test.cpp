#include "platform/locale.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
