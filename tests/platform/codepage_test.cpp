#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::u16string Decode(uint32_t cp, std::string_view bytes) {
  std::u16string out;
  EXPECT_TRUE(DecodeCodePage(cp, bytes, out)) << cp;
  return out;
}

std::string Encode(uint32_t cp, std::u16string_view text) {
  std::string out;
  EXPECT_TRUE(EncodeCodePage(cp, text, out)) << cp;
  return out;
}

TEST(CodePage, WindowsPagesMapTheirOwnCharacters) {
  struct Case { uint32_t cp; std::string bytes; std::u16string text; };
  const Case cases[] = {
      {1252, "\x80\x8A\x9F\xE9\xFF", u"\u20AC\u0160\u0178\u00E9\u00FF"},
      {1250, "\x8A\xB9\xE8", u"\u0160\u0105\u010D"},
      {1251, "\xC0\xE0\xA8", u"\u0410\u0430\u0401"},
      {1253, "\xC1\xE1", u"\u0391\u03B1"},
      {1254, "\xDD\xFD", u"\u0130\u0131"},
      {874, "\xA1", u"\u0E01"},
      {932, "\x82\xA0\x83\x41", u"\u3042\u30A2"},
      {936, "\xC4\xE3", u"\u4F60"},
      {65001, "\xE2\x82\xAC", u"\u20AC"},
      {28591, "\xE9", u"\u00E9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.cp, c.bytes), c.text) << c.cp;
    EXPECT_EQ(Encode(c.cp, c.text), c.bytes) << c.cp;
  }
}

TEST(CodePage, EveryByteOf1252RoundTrips) {
  // An ANSI engine stores whatever bytes it was given; reading and writing them back must not lose any,
  // the five bytes that 1252 leaves undefined included.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string text = Decode(1252, all);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(text[0x81], u'\u0081');
  EXPECT_EQ(text[0x41], u'A');
  EXPECT_EQ(Encode(1252, text), all);
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  // One '?' per code point, surrogate pairs included; no look-alike (a full-width quote stays '?').
  EXPECT_EQ(Encode(1252, u"a\u4F60b\U0001F600c\uFF02"), "a?b?c?");
  EXPECT_EQ(Encode(1252, u"\xD800x"), "?x");  // lone surrogate
  EXPECT_EQ(Encode(932, u"\u0E01"), "?");
}

TEST(CodePage, CodePageZeroIsTheSystemPage) {
  EXPECT_EQ(SystemAnsiCodePage(), 1252u);
  EXPECT_EQ(Decode(0, "\x80"), u"\u20AC");
}

TEST(CodePage, UnknownOrWideCodePagesFail) {
  for (uint32_t cp : {1u, 99999u, 1200u, 1201u, 12000u}) {
    std::u16string text = u"x";
    std::string bytes = "x";
    EXPECT_FALSE(IsValidCodePage(cp)) << cp;
    EXPECT_FALSE(DecodeCodePage(cp, "abc", text)) << cp;
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(EncodeCodePage(cp, u"abc", bytes)) << cp;
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(CodePage, LongAsciiRunsWithHighBytesInside) {
  // The eight-byte fast path must hand over to the table for the block that holds a high byte.
  std::string bytes(1000, 'a');
  bytes[3] = '\xE9';
  bytes[517] = '\x80';
  bytes[999] = '\xFF';
  std::u16string text = Decode(1252, bytes);
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(text[3], u'\u00E9');
  EXPECT_EQ(text[517], u'\u20AC');
  EXPECT_EQ(text[999], u'\u00FF');
  EXPECT_EQ(text[998], u'a');
  EXPECT_EQ(Encode(1252, text), bytes);
}

TEST(CodePage, BlockPathsAgreeWithUnitByUnit) {
  // Long texts take the sixteen-at-a-time paths; short ones go unit by unit. Random mixes of plain and
  // special characters (C1 range, unmappable, surrogate pairs across block edges) must give the same bytes
  // and characters either way.
  std::mt19937 rng(3);
  const char16_t pool16[] = {u'a', u'Z', u' ', u'\u00E9', u'\u00FF', u'\u0080', u'\u0081', u'\u009F',
                             u'\u20AC', u'\u0160', u'\u4F60', u'\u00A0', u'\xD83D', u'\xDE00'};
  for (uint32_t cp : {1252u, 1251u, 28591u, 437u}) {
    for (int round = 0; round < 300; ++round) {
      std::u16string text;
      const int len = 16 + static_cast<int>(rng() % 80);
      for (int k = 0; k < len; ++k) {
        const int pick = static_cast<int>(rng() % 24);
        if (pick < 10) text += u'a' + static_cast<char16_t>(rng() % 26);  // long plain runs
        else if (pick == 10) text += u"\U0001F600";
        else text += pool16[rng() % 14];
      }
      std::string expectedBytes;
      for (size_t k = 0; k < text.size(); ++k) {
        const bool pair = k + 1 < text.size() && text[k] >= 0xD800 && text[k] <= 0xDBFF && text[k + 1] >= 0xDC00 &&
                          text[k + 1] <= 0xDFFF;
        expectedBytes += Encode(cp, text.substr(k, pair ? 2 : 1));
        if (pair) ++k;
      }
      ASSERT_EQ(Encode(cp, text), expectedBytes) << cp;
      std::u16string expectedText;
      for (char b : expectedBytes) expectedText += Decode(cp, std::string(1, b));
      ASSERT_EQ(Decode(cp, expectedBytes), expectedText) << cp;
    }
  }
}

TEST(CodePage, ThreadsConvertTogether) {
  // Tables are built on first use; several threads racing for the same and for different pages.
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      const uint32_t cp = (t % 2 == 0) ? 1251u : 932u;
      const std::u16string text = cp == 1251 ? u"\u0416\u0436" : u"\u3042\u30A2";
      for (int i = 0; i < 200; ++i) {
        std::string bytes;
        std::u16string back;
        if (!EncodeCodePage(cp, text, bytes) || !DecodeCodePage(cp, bytes, back) || back != text) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace platform
