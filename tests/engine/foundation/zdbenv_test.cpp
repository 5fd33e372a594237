/*
 * Checks TZDBEnvironment and the free functions around it: collation and locale names, collation
 * flag bits, elapsed ticks, code page conversion and facts about the running system. A collation
 * ID is a locale ID with flag bits ORed in above it, and the tests go both ways between IDs and
 * names. Cases that need an instance get a fresh env from the fixture; the rest call static or
 * free functions. System facts differ by machine, so many of those checks test form and bounds,
 * not exact values.
 */
#include "engine/foundation/zdbenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace zdb {
namespace {

// Bits 20 to 23 lie above the largest locale ID used here: 66567 is 65536 + 1031 and needs 17
// bits, so ORing a flag in leaves the locale intact.
constexpr int32_t CI = 1 << 20, AI = 1 << 21, KI = 1 << 22, WI = 1 << 23;

class EnvironmentTest : public ::testing::Test {
 protected:
  TZDBEnvironment env;
};

TEST_F(EnvironmentTest, CollationNames) {
  struct Case { int32_t id; int32_t charset; const char16_t* name; };
  // Suffixes come out in the order CI, AI, KI, WI however the flags are combined. The character
  // set decides the name only when the locale part is 0. IDs 1068 and 2092 share their low ten
  // bits (44), so they need a fourth letter to differ.
  const Case cases[] = {
      {1033 | CI | AI, 1, u"ENU_CI_AI"},
      {CI, 0, u"ANSI_CI"},
      {0, 1, u"UNI"},
      {0, 0, u"ANSI"},
      {1033, 0, u"ENU"},
      {1031 | WI | KI | AI | CI, 1, u"DEU_CI_AI_KI_WI"},
      {1041 | KI, 1, u"JPN_KI"},
      {66567 | CI, 1, u"DEP_CI"},
      {1068, 1, u"AZEL"},
      {2092 | AI, 1, u"AZEC_AI"},
      {1091, 1, u"UZBL"},
      {2115, 1, u"UZBC"},
      {4095 | CI, 1, u"_CI"},  // an unknown locale gives the suffixes alone
  };
  for (const auto& c : cases) EXPECT_EQ(env.GetCollationName(c.id, c.charset), c.name) << c.id;
}

TEST_F(EnvironmentTest, LocaleListHasPhoneBookAfterGerman) {
  ASSERT_GT(env.GetNumLocales(), 100);
  int german = -1;
  for (int i = 0; i < env.GetNumLocales(); ++i) {
    if (env.GetLocale(i).GetID() == 1031) german = i;
  }
  ASSERT_GE(german, 0);
  // The next line indexes german + 1, so the test must stop here if German is the last locale.
  ASSERT_LT(german + 1, env.GetNumLocales());
  const TZDBLocale& pb = env.GetLocale(german + 1);
  EXPECT_EQ(pb.GetID(), 66567);
  EXPECT_EQ(pb.GetName(), u"German (German Phone Book)");
  EXPECT_EQ(pb.GetShortName(), u"DEP");
  EXPECT_EQ(env.GetLocale(german).GetName(), u"German (Germany)");

  std::vector<String> names;
  env.GetLocaleNames(names, 1);
  // The default's name takes slot 0, so locale i is at names[i + 1] and the phone book entry,
  // locale german + 1, at german + 2.
  ASSERT_EQ(static_cast<int32_t>(names.size()), env.GetNumLocales() + 1);
  EXPECT_EQ(names[0], u"UNI");
  EXPECT_EQ(names[german + 2], u"DEP");
  // The vector is reused while still full: ANSI in slot 0 shows that the old names were replaced,
  // not appended to.
  env.GetLocaleNames(names, 0);
  EXPECT_EQ(names[0], u"ANSI");
}

TEST_F(EnvironmentTest, LocaleNamesAndIds) {
  // 0 is the result both for the default's own name and for an unknown one; only ValidLocaleName
  // tells the two apart.
  EXPECT_EQ(env.ConvertLocaleNameToID(u"uni", 1), 0);
  EXPECT_EQ(env.ConvertLocaleNameToID(u"UNI", 0), 0);  // not a locale's name either
  EXPECT_FALSE(env.ValidLocaleName(u"UNI", 0));
  EXPECT_TRUE(env.ValidLocaleName(u"uni", 1));
  EXPECT_TRUE(env.ValidLocaleName(u"Ansi", 0));
  EXPECT_FALSE(env.ValidLocaleName(u"ANSI", 1));
  EXPECT_EQ(env.ConvertLocaleNameToID(u"enu", 1), 1033);
  EXPECT_EQ(env.ConvertLocaleNameToID(u"ENU  ", 1), 1033);  // trailing blanks do not count
  EXPECT_EQ(env.ConvertLocaleNameToID(u"dep", 0), 66567);
  EXPECT_EQ(env.ConvertLocaleNameToID(u"AZE", 1), 0);  // only AZEL and AZEC exist
  EXPECT_TRUE(env.ValidLocaleName(u"azel", 1));
  EXPECT_FALSE(env.ValidLocaleName(u"XYZ", 1));
  EXPECT_EQ(env.ConvertIDToLocaleName(0, 0), u"ANSI");
  EXPECT_EQ(env.ConvertIDToLocaleName(0, 1), u"UNI");
  EXPECT_EQ(env.ConvertIDToLocaleName(1041, 1), u"JPN");
  EXPECT_EQ(env.ConvertIDToLocaleName(4095, 1), u"");
  EXPECT_TRUE(env.ValidLocale(0));
  EXPECT_TRUE(env.ValidLocale(1033));
  EXPECT_TRUE(env.ValidLocale(66567));
  EXPECT_FALSE(env.ValidLocale(4095));
  // An ID with collation flags is not a valid locale, so the flags have to be cleared before
  // asking.
  EXPECT_FALSE(env.ValidLocale(1033 | CI));
}

TEST(CollationBits, Helpers) {
  int32_t id = 1033;
  IncludeBit(id, 20);
  EXPECT_TRUE(IsBitSet(id, 20));
  EXPECT_FALSE(IsBitSet(id, 21));
  ExcludeBit(id, 20);
  EXPECT_EQ(id, 1033);
  // Bit 31 is the sign bit. The value turns negative, and the bit must still read as set.
  int32_t top = 0;
  IncludeBit(top, 31);
  EXPECT_TRUE(IsBitSet(top, 31));
  EXPECT_LT(top, 0);

  int32_t full = 66567 | CI | AI | KI | WI;
  ClearCollationFlags(full);
  EXPECT_EQ(full, 66567);

  // Only flags are copied: CI arrives from the source, its locale 1031 does not, and the AI
  // already in the target stays.
  int32_t to = 1033 | AI;
  CopyCollationFlags(1031 | CI, to);
  EXPECT_EQ(to, 1033 | CI | AI);
  CopyCollationFlags(0, to);  // never clears
  EXPECT_EQ(to, 1033 | CI | AI);
}

TEST(Environment, ElapsedTimeAcrossTheWrap) {
  // The counter has 296 ticks left before 2^32, and 704 more after it give 1000.
  EXPECT_EQ(TZDBEnvironment::CalcElapsedTime(4294967000u, 704u), 1000u);
  EXPECT_EQ(TZDBEnvironment::CalcElapsedTime(100u, 350u), 250u);
  EXPECT_EQ(TZDBEnvironment::CalcElapsedTime(7u, 7u), 0u);
}

TEST(Environment, LocaleCodePages) {
  EXPECT_EQ(GetLocaleCodePage(1033), 1252);
  EXPECT_EQ(GetLocaleCodePage(0), 0);
  EXPECT_EQ(GetLocaleCodePage(1049), 1251);
  EXPECT_EQ(GetLocaleCodePage(1041), 932);
  EXPECT_EQ(GetLocaleCodePage(66567), 1252);
  EXPECT_EQ(GetLocaleCodePage(1055 | CI | AI), 1254);  // a collation ID's flags do not hide the locale
  EXPECT_EQ(GetLocaleCodePage(1081), 0);                // Unicode-only locale
  EXPECT_EQ(GetLocaleCodePage(4095), 0);
}

TEST(Environment, CodePageConversions) {
  EXPECT_EQ(AnsiToUnicode("", 1252), u"");
  EXPECT_EQ(UnicodeToAnsi(u"", 1252), "");
  // Byte 0x80 is the euro sign in 1252 but a control character in Latin-1, so a plain widening of
  // bytes would fail here.
  EXPECT_EQ(AnsiToUnicode("Caf\xE9 \x80", 1252), u"Caf\u00E9 \u20AC");
  EXPECT_EQ(UnicodeToAnsi(u"Caf\u00E9 \u20AC", 1252), "Caf\xE9 \x80");
  EXPECT_EQ(AnsiToUnicode("\xE9", 0), u"\u00E9");  // the system's ANSI page
  // The explicit length carries the text past its NUL; the conversion still ends there and drops
  // "cd".
  EXPECT_EQ(AnsiToUnicode(std::string_view("ab\0cd", 5), 1252), u"ab");
  EXPECT_EQ(UnicodeToAnsi(StringView(u"ab\0cd", 5), 1252), "ab");
  EXPECT_EQ(AnsiToUnicode(std::string_view("\0x", 2), 1252), u"");
  EXPECT_EQ(AnsiToUnicode("abc", 12345), u"");  // unknown code page
  EXPECT_EQ(UnicodeToAnsi(u"abc", 12345), "");
  EXPECT_EQ(AnsiToUnicode("abc", -1), u"");
  EXPECT_EQ(UnicodeToAnsi(u"\u0416", 1252), "?");
  EXPECT_EQ(UnicodeToAnsi(u"\u0416", 1251), "\xC6");
}

TEST_F(EnvironmentTest, SystemFacts) {
  EXPECT_GT(env.GetProcessID(), 0);
  int32_t other = 0;
  // The join in the same statement makes sure that other is written before it is read.
  std::thread([&] { other = env.GetThreadID(); }).join();
  EXPECT_NE(other, env.GetThreadID());
  EXPECT_FALSE(env.GetComputerName().empty());
  EXPECT_LE(env.GetComputerName().size(), 15u);
  EXPECT_FALSE(env.GetUserName().empty());
  EXPECT_EQ(env.GetOSPlatform(), opWindowsNT);
  EXPECT_GE(env.GetOSVersion().Raw, 2 * Currency::Scale);
  // Set directly before the call, because a library call in between could overwrite errno.
  errno = ENOENT;
  EXPECT_EQ(env.GetLastError(), ENOENT);
  EXPECT_EQ(SystemErrorMessage(ENOENT).substr(SystemErrorMessage(ENOENT).size() - 2), u"\r\n");

  const String temp = env.GetTempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), u'/');
  const String file = env.GetTempFileName();
  // The 11 characters are "zdb", four hexadecimal digits and ".TMP".
  ASSERT_EQ(file.size(), temp.size() + 11);
  EXPECT_EQ(file.substr(0, temp.size() + 3), temp + u"zdb");
  EXPECT_EQ(file.substr(file.size() - 4), u".TMP");
  for (size_t i = temp.size() + 3; i < temp.size() + 7; ++i) {
    EXPECT_TRUE((file[i] >= u'0' && file[i] <= u'9') || (file[i] >= u'A' && file[i] <= u'F'));
  }

  const uint32_t begin = env.GetTickCount();
  SleepMilliseconds(20);
  // One millisecond less than the sleep allows for the tick counter's granularity, and
  // CalcElapsedTime keeps the check right if the counter wraps in between.
  EXPECT_GE(TZDBEnvironment::CalcElapsedTime(begin, env.GetTickCount()), 19u);
  EXPECT_FALSE(env.GetCurrentDirectory().empty());
  EXPECT_FALSE(env.GetModuleFileName().empty());
  EXPECT_FALSE(env.GetAppDataDirectory().empty());
  EXPECT_FALSE(env.GetCommonDataDirectory().empty());
  EXPECT_FALSE(env.GetDocumentsDirectory().empty());
  EXPECT_FALSE(env.GetWindowsDirectory().empty());
  EXPECT_FALSE(env.GetSystemDirectory().empty());
}

}  // namespace
}  // namespace zdb
