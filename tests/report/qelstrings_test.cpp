/*
 * Feeds fixed inputs to the qel string helpers and compares the results, from number formatting,
 * case mapping and editing to searching, UTF-8 conversion, path splitting and the exception
 * object. Functions ending in A take byte strings, their W twins UTF-16. Some inputs hold
 * characters above 255 whose low byte equals a digit, to show that the whole character is tested.
 * Editing and Find calls count positions from 1, with 0 for no match, while SearchBuffer counts
 * from 0 and answers -1. The exception test changes process-wide hooks and resets them before it
 * ends.
 */
#include "report/qelstrings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "platform/utf16.h"
#include "report/qeltypes.h"

namespace {

using qel::AStr;
using qel::WStr;

// The sign of the width picks the side: positive pads in front, negative behind. The width is a
// minimum, so 12345 at width 3 is not cut. In hexadecimal it counts digits without the "$" (255 at
// 8 gives nine characters), in decimal it includes the minus sign (-42 at 5 gives -0042).
TEST(QelStringsNumbers, PaddedFormsFollowThePaddingRule) {
  struct Case {
    AStr got, want;
  };
  const Case cases[] = {
      {qel::IntToHexPadA(255, 8, '0'), "$000000ff"},
      {qel::IntToHexPadA(255, 3, ' '), " $ff"},
      {qel::IntToHexPadA(255, -4, ' '), "$ff  "},
      {qel::IntToHexPadA(255, 4, 'x'), "xx$ff"},  // not a hexadecimal digit: in front of "$"
      {qel::IntToHexPadA(255, 4, 'A'), "$AAff"},
      {qel::IntToHexPadA(-1, 1, '0'), "$ffffffff"},
      {qel::UIntToHexPadA(0, 1, '0'), "$0"},
      {qel::IntToStrPadA(-42, 5, '0'), "-0042"},
      {qel::IntToStrPadA(-42, 5, ' '), "  -42"},
      {qel::IntToStrPadA(-42, -5, '0'), "-4200"},
      {qel::IntToStrPadA(12345, 3, '0'), "12345"},
      {qel::IntToStrPadA(INT32_MIN, 1, '0'), "-2147483648"},
      {qel::UIntToStrPadA(4294967295u, 12, ' '), "  4294967295"},
      {qel::Int64ToStrPadA(INT64_MIN, 1, ' '), "-9223372036854775808"},
      {qel::Int64ToHexA(0x12ull << 32 | 0xab), "12000000ab"},
      {qel::Int64ToHexA(0xabull), "ab"},
      {qel::Int64ToHexPadA(0x00007fff12345678ull, 16, '0'), "$00007fff12345678"},
      {qel::PadToWidthA("-7", 4, '0'), "-007"},
      {qel::UIntToHexA(0xdeadbeefu), "deadbeef"},
      {qel::IntToDecA(INT32_MIN), "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(qel::IntToHexPadW(255, 8, u'0'), u"$000000ff");
  // U+0130 has the low byte 0x30, the code of the digit 0, yet as a pad character it must stay in
  // front of the "$".
  EXPECT_EQ(qel::IntToHexPadW(255, 4, char16_t(0x130)), WStr(2, char16_t(0x130)) + u"$ff");
  EXPECT_EQ(qel::IntToStrPadW(-42, 5, u'0'), u"-0042");
  EXPECT_EQ(qel::Int64ToDecW(-5), u"-5");
}

TEST(QelStringsNumbers, DigitsToInt) {
  // A character that is no digit counts as 0 but keeps its place: 1, then 10 + 0, then 100 + 2 =
  // 102.
  EXPECT_EQ(qel::DigitsToIntA(false, "1x2", 3), 102);
  EXPECT_EQ(qel::DigitsToIntA(true, "-ff", 3), -255);
  EXPECT_EQ(qel::DigitsToIntA(true, "7fffffff", 8), INT32_MAX);
  // Eight hexadecimal digits fill all 32 bits, so the result wraps to a negative number instead of
  // being clamped.
  EXPECT_EQ(qel::DigitsToIntA(true, "ffffffff", 8), -1);
  EXPECT_EQ(qel::DigitsToIntA(false, nullptr, 3), 0);
  EXPECT_EQ(qel::DigitsToIntW(false, u"12", 1), 1);
}

TEST(QelStringsNumbers, ByteSizes) {
  // Asked from the library, so the expected texts hold whatever separator it returns.
  const WStr sep(1, qel::DecimalSeparatorChar());
  EXPECT_EQ(qel::ByteSizeToText(1023), u"1023 Bytes");
  EXPECT_EQ(qel::ByteSizeToText(1024), u"1" + sep + u"00 KB");
  EXPECT_EQ(qel::ByteSizeToText(1536), u"1" + sep + u"50 KB");
  // The size is shown by its magnitude: 1536 / 1024 = 1.5, without the sign.
  EXPECT_EQ(qel::ByteSizeToText(-1536), u"1" + sep + u"50 KB");
  EXPECT_EQ(qel::ByteSizeToText(0x180000), u"1" + sep + u"50 MB");
  EXPECT_EQ(qel::ByteSizeToText(0x40000000), u"1" + sep + u"00 GB");
  // The magnitude 2^63 does not fit into int64_t, so plain negation would overflow. Divided by
  // 2^30 it gives 2^33 = 8589934592, still in GB.
  EXPECT_EQ(qel::ByteSizeToText(INT64_MIN), u"8589934592" + sep + u"00 GB");
}

TEST(QelStringsErrors, SystemTextOrHexFallback) {
  const AStr text = qel::ErrorCodeTextA(ENOENT);
  EXPECT_NE(text.find("No such file"), AStr::npos);
  EXPECT_EQ(text.find('\n'), AStr::npos);
  EXPECT_EQ(text.back(), ' ') << "the system's CR becomes a blank; nothing is trimmed";
  // No system text exists for this code, so the number itself is shown in lower-case hexadecimal.
  EXPECT_EQ(qel::ErrorCodeTextA(0xABCDE), "Error $abcde");
  EXPECT_EQ(qel::ErrorCodeText(0xABCDE), u"Error $abcde");
}

TEST(QelStringsCase, TablesAndComparisons) {
  // The byte 0xE4 is mapped but 0xE9 is left alone; the two wide string functions below make the
  // same distinction.
  EXPECT_EQ(qel::UpperStrA("ab\xE9\xE4z"), "AB\xE9\xC4Z");
  EXPECT_EQ(qel::UpperStrW(u"a\u00e4\u00e9"), u"A\u00c4\u00e9");
  EXPECT_EQ(qel::LowerStrW(u"AZ\u00c4\u00c9"), u"az\u00e4\u00c9");
  // The single-character function covers more than LowerStrW, which leaves this same character
  // unchanged.
  EXPECT_EQ(qel::LowerCharW(u'\u00c9'), u'\u00e9');
  EXPECT_EQ(qel::LowerCharW(u'\u0130'), u'\u0130');
  EXPECT_TRUE(qel::TextEqualsA("\xC9t\x8A", "\xE9T\x9A"));
  EXPECT_FALSE(qel::TextEqualsA("ab", "abc"));
  EXPECT_FALSE(qel::TextEqualsW(u"\u0100", u"\u0101")) << "above 255 compared unchanged";
  EXPECT_TRUE(qel::TextEqualsW(u"\u0178x", u"\u0178X"));
  EXPECT_EQ(qel::TextCompareW(u"abc", u"ABD"), -1);
  // When the shorter text matches completely, the difference in length decides: 5 - 3 = 2.
  EXPECT_EQ(qel::TextCompareW(u"abcde", u"ABC"), 2);
  // The first argument is the prefix, and an empty prefix matches.
  EXPECT_TRUE(qel::StartsWithStrA("", "x"));
  EXPECT_FALSE(qel::StartsWithStrW(u"A", u"ab"));
  EXPECT_TRUE(qel::StartsWithTextW(u"A", u"ab"));
  EXPECT_EQ(qel::BoolToSign(true), u"+");
}

TEST(QelStringsEdit, TrimKillDeleteKeep) {
  // Control characters such as 0x01 are trimmed like blanks, but only at the ends.
  EXPECT_EQ(qel::TrimmedStrA(" \t\x01x y\r\n"), "x y");
  EXPECT_EQ(qel::TrimmedStrW(u"   "), u"");
  WStr s = u"a-b-c";
  EXPECT_TRUE(qel::KillCharW(s, u'-'));
  EXPECT_EQ(s, u"abc");
  // The result tells whether something was removed, so a second call on the same string gives
  // false.
  EXPECT_FALSE(qel::KillCharW(s, u'-'));
  // U+0131 has the low byte 0x31, the digit 1, but must survive the removal of digits.
  s = u"a1b2\u0131";
  EXPECT_TRUE(qel::KillCharsW(s, qel::MakeCharSet("0123456789")));
  EXPECT_EQ(s, u"ab\u0131");
  s = u"xxabxx";
  EXPECT_TRUE(qel::KillStrW(s, u"xx"));
  EXPECT_EQ(s, u"ab");
  EXPECT_EQ(qel::DeletedStrA("abcdef", 2, 3), "aef");
  // A count beyond the end is cut to what is there, and a position of 0 in the next call deletes
  // nothing.
  EXPECT_EQ(qel::DeletedStrA("abc", 3, 100), "ab");
  EXPECT_EQ(qel::DeletedStrW(u"abc", 0, 1), u"abc");
  AStr k = "abcdef";
  qel::KeepRangeA(k, 2, 3);
  EXPECT_EQ(k, "bcd");
  qel::KeepRangeA(k, 3, qel::kToEnd);
  EXPECT_EQ(k, "d");
  EXPECT_EQ(qel::TailStr(u"abc", 2), u"bc");
  // The number is a count taken from the end, not a start position: asking for more than exists
  // gives the whole text.
  EXPECT_EQ(qel::TailStr(u"abc", 5), u"abc");
  // Each part is trimmed and empty parts vanish, while the two blanks inside "b  c" stay.
  WStr t = u" ;a ;; b  c;  ;";
  qel::TidySubStrs(t, u';');
  EXPECT_EQ(t, u"a;b  c");
}

TEST(QelStringsEdit, Replace) {
  struct Case {
    const char* s;
    const char* oldPart;
    const char* newPart;
    bool repeat, ignoreCase;
    const char* want;
    bool changed;
  };
  // With repeat, passes go on until nothing matches: "abb" becomes "ab", which matches again and
  // becomes "a". A single pass stops at "ab".
  const Case cases[] = {
      {"aXbxc", "x", "--", false, false, "aXb--c", true},
      {"aXbxc", "x", "--", false, true, "a--b--c", true},
      {"aaa", "a", "aa", false, false, "aaaaaa", true},  // inserted text is not scanned again
      {"abb", "ab", "a", true, false, "a", true},  // repeat: the replacement makes a new match
      {"abb", "ab", "a", false, false, "ab", true},
      {"abc", "z", "y", true, false, "abc", false},
      {"abc", "", "y", false, false, "abc", false},
      // NewPart holds OldPart where the scan resumes: repeating would never end, so it is a single pass.
      {"a", "a", "a", true, false, "a", true},
      {"xa", "a", "ba", true, false, "xba", true},
      {"xA", "a", "bA", true, true, "xbA", true},
      // ...but a copy of OldPart in front of the resume point does not stop repeating.
      {"aab", "ab", "abx", true, false, "aabx", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.oldPart << " -> " << c.newPart);
    AStr s = c.s;
    const bool changed = c.ignoreCase ? qel::ReplaceTextA(s, c.oldPart, c.newPart, c.repeat)
                                      : qel::ReplaceStrA(s, c.oldPart, c.newPart, c.repeat);
    EXPECT_EQ(s, c.want);
    // The flag reports that a match was replaced, not that the text differs: "a" replaced by "a"
    // still counts as changed.
    EXPECT_EQ(changed, c.changed);
  }
  WStr w = u"\u00c4x\u00e4";
  EXPECT_TRUE(qel::ReplaceTextW(w, u"\u00e4", u"ae"));
  EXPECT_EQ(w, u"aexae");
}

TEST(QelStringsSearch, FindAndParts) {
  // A start behind the end searches backwards, so the last match, at 3, is found before the one at
  // 1.
  EXPECT_EQ(qel::FindStrA("ab", "abab", 4, 1), 3);
  EXPECT_EQ(qel::FindStrA("ab", "abab", 0, 4), 0);
  EXPECT_EQ(qel::FindStrA("ab", "abab", 1, 0), 0);
  EXPECT_EQ(qel::FindStrA("ab", "abab", 2), 3);
  EXPECT_EQ(qel::FindStrA("ab", "abab", 1, 2), 1);
  EXPECT_EQ(qel::FindStrA("ab", "abab", 2, 2), 0);
  EXPECT_EQ(qel::FindStrA("abc", "ab"), 0);
  EXPECT_EQ(qel::FindStrW(u"B", u"ab"), 0);
  EXPECT_EQ(qel::FindTextNoCase(u"B", u"ab"), 2);
  EXPECT_EQ(qel::FindTextNoCaseA("\xC4", "x\xE4\xE4", qel::kToEnd, 1), 3);
  // A length of 0 here still finds the text up to its terminating zero, and the bound of 100 is
  // cut to the buffer.
  EXPECT_EQ(qel::SearchBufferA("b", 0, "abcb", 0, 0, 100, false), 1);
  EXPECT_EQ(qel::SearchBufferA("b", 0, "abcb", 0, 100, 0, false), 3);
  EXPECT_EQ(qel::SearchBufferA("", 0, "abcb", 0, 0, 100, false), -1);
  EXPECT_EQ(qel::SearchBufferW(nullptr, 1, u"a", 1, 0, 1, false), -1);

  const qel::TCharSet digits = qel::MakeCharSet("0123456789");
  EXPECT_EQ(qel::FindCharInSetA(digits, "ab1c2"), 3);
  EXPECT_EQ(qel::FindCharInSetA(digits, "ab1c2", 100, 1), 5);
  EXPECT_EQ(qel::FindCharInSetW(digits, u"\u0131x"), 0);
  // The third character is U+0131; it is no member of the set although its low byte is the digit
  // 1.
  EXPECT_EQ(qel::FindCharNotInSet(digits, u"12\u01313"), 3);
  EXPECT_EQ(qel::FindCharNotInSet(digits, u"123"), 0);

  EXPECT_TRUE(qel::ContainsSubStrW(u"ab;cd;ef", u"cd", u';'));
  EXPECT_TRUE(qel::ContainsSubStrW(u"ab;cd;ef", u"ef", u';'));
  // Only a whole part between delimiters counts; "cd" merely begins the part "cde".
  EXPECT_FALSE(qel::ContainsSubStrW(u"ab;cde;ef", u"cd", u';'));
  EXPECT_FALSE(qel::ContainsSubStrW(u"ab;CD", u"cd", u';'));
  EXPECT_TRUE(qel::ContainsSubTextW(u"ab;CD", u"cd", u';'));

  EXPECT_EQ(qel::CountSubStrsA("", ','), 0);
  EXPECT_EQ(qel::CountSubStrsA("abc", ','), 1);
  EXPECT_EQ(qel::CountSubStrsW(u"a,,b", u','), 3);
  // An index outside the list gives an empty string, just like an existing empty part;
  // CountSubStrs is what tells the two apart.
  EXPECT_EQ(qel::NthSubStrA("a,b", 3, ','), "");
  EXPECT_EQ(qel::NthSubStrA("a,b", 0, ','), "");
  EXPECT_EQ(qel::NthSubStrA("a,b", 2, ','), "b");
  EXPECT_EQ(qel::NthSubStrW(u"a,,b", 2, u','), u"");
  EXPECT_EQ(qel::NthSubStrW(u"a,,b", 3, u','), u"b");
}

TEST(QelStringsEncoding, Utf8Codecs) {
  // Two- and three-byte sequences; a lead byte without a continuation is copied as it is.
  const char src[] = "a\xC3\xA4\xE2\x82\xAC\xC3z";
  qel::WChar dst[16];
  // The result includes the terminating zero: five characters plus one make 6, hence the n - 1
  // below.
  const int32_t n = qel::Utf8DecodeBuf(dst, 16, src, sizeof src - 1);
  EXPECT_EQ(WStr(dst, n - 1), WStr(u"a\u00e4\u20ac") + char16_t(0xC3) + u"z");
  EXPECT_EQ(dst[n - 1], 0);
  EXPECT_EQ(qel::Utf8DecodeBuf(dst, 3, src, sizeof src - 1), 3) << "stops at the room left";
  EXPECT_EQ(WStr(dst), u"a\u00e4");

  char out[16];
  const WStr text = u"a\u00e4\u20ac";
  // 1 + 2 + 3 bytes for the characters and one for the terminating zero make 7.
  EXPECT_EQ(qel::Utf8EncodeBuf(out, 16, text.data(), 3), 7);
  EXPECT_STREQ(out, "a\xC3\xA4\xE2\x82\xAC");
  // The first two characters take 3 bytes and the zero one; the euro sign would need 3 more, so
  // one of the 5 bytes stays unused.
  EXPECT_EQ(qel::Utf8EncodeBuf(out, 5, text.data(), 3), 4) << "a sequence that does not fit is left out";
  EXPECT_STREQ(out, "a\xC3\xA4");

  EXPECT_EQ(qel::Utf8ToWideStr("x\xF0\x9F\x98\x80y"), u"x\U0001F600y");
  // The length of 5 covers the embedded zero, but the conversion ends there.
  EXPECT_EQ(qel::Utf8ToWideStr(AStr("ab\0cd", 5)), u"ab");
  EXPECT_EQ(qel::WideStrToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(qel::WideLowBytes(u"A\u0142"), "A\x42");
}

TEST(QelStringsPaths, PartsAndIdentifiers) {
  struct Case {
    const char16_t* path;
    const char16_t *name, *folder, *ext, *root;
  };
  // Name and folder split behind the last separator of either kind, so together they give the path
  // back. A share's root includes server and share; a path without a root comes back whole.
  const Case cases[] = {
      {u"c:\\dir.x\\file", u"file", u"c:\\dir.x\\", u".x\\file", u"c:\\"},
      {u"file.txt", u"file.txt", u"", u".txt", u"file.txt"},
      {u"\\\\srv\\share\\dir\\f", u"f", u"\\\\srv\\share\\dir\\", u"", u"\\\\srv\\share\\"},
      {u"/usr/lib/x.so", u"x.so", u"/usr/lib/", u".so", u"/"},
      {u"rel/x", u"x", u"rel/", u"", u"rel/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << platform::ToUtf8(c.path));
    EXPECT_EQ(qel::FileNameOfPath(c.path), c.name);
    EXPECT_EQ(qel::FolderOfPath(c.path), c.folder);
    EXPECT_EQ(qel::ExtensionOfPath(c.path), c.ext);
    EXPECT_EQ(qel::RootOfPath(c.path), c.root);
  }
  EXPECT_TRUE(qel::IsIdentifierStr(u"_a1", false));
  EXPECT_TRUE(qel::IsIdentifierStr(u"\u0142x", false));
  EXPECT_FALSE(qel::IsIdentifierStr(u"\u00e4x", false));
  EXPECT_FALSE(qel::IsIdentifierStr(u"1a", false));
  EXPECT_FALSE(qel::IsIdentifierStr(u"a.b", false));
  EXPECT_TRUE(qel::IsIdentifierStr(u"a.b", true));
  EXPECT_FALSE(qel::IsIdentifierStr(u"", true));
}

TEST(QelException, InnerObjectsAndTheReleaseHook) {
  // Static, so the lambda can use it without a capture.
  static int released = 0;
  qel::SetQelReleaseHook([](qel::QelException& e) { released += e.StackInfo != nullptr ? 1 : 0; });
  {
    auto outer = qel::CreateQelException(u"outer \u00e4");
    outer->InnerException = qel::CreateQelException(u"inner");
    // Any address that is not null will do: the hook only compares it and never reads through it.
    outer->InnerException->StackInfo = &released;
    outer->StackInfo = &released;
    EXPECT_STREQ(outer->what(), "outer \xC3\xA4");
  }
  // Destroying the outer exception also destroys the inner one it holds, and the hook runs for
  // both.
  EXPECT_EQ(released, 2);
  qel::SetQelReleaseHook(nullptr);

  // The checks below need a process without a host factory; the first install fills the gap and
  // the second then finds it filled.
  EXPECT_EQ(qel::HostExceptionFactory(), nullptr);
  EXPECT_TRUE(qel::InstallFallbackExceptionClass());
  EXPECT_FALSE(qel::InstallFallbackExceptionClass()) << "only when the host has none";
  ASSERT_NE(qel::UnknownExceptionFactory(), nullptr);
  EXPECT_EQ(qel::UnknownExceptionFactory()()->Message,
            u"Unknown exception. If you want to know more, you have to add SysUtils to your project.");
  // Restores the starting state; otherwise the null check above would fail when the test runs
  // again in the same process.
  qel::SetHostExceptionFactory(nullptr);
}

}  // namespace
