/*
 * Pins down the exact results of the text helpers: placeholder filling, quoting and escaping,
 * padding, replacing, searching, trimming, splitting, qualified names, GUID texts, byte-order
 * checks and line wrapping. The cases are pure input and output, mostly in tables, and concentrate
 * on the edges: empty text, empty patterns, counts out of range and text that looks like markup
 * after insertion. Where two helpers undo each other, a round trip is checked as well. SplitCrLf
 * serves the wrapping tests, which examine a result line by line instead of as one long text.
 */
#include "engine/foundation/zdbstring_format.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zdb {
namespace {

TEST(SubstituteArgs, FillsPlaceholdersInOrder) {
  EXPECT_EQ(SubstituteArgs(u"Cannot lock the %s %s for %s access", {u"table", u"Customers", u"write"}),
            u"Cannot lock the table Customers for write access");
  // Upper-case specifier, plural "%ss", the argument touching the following text.
  EXPECT_EQ(SubstituteArgs(u"The maximum number of %ss has been reached (%S)", {u"table", u"64"}),
            u"The maximum number of tables has been reached (64)");
  // A vector of String takes the place of the braced list used elsewhere, so arguments collected
  // at run time are covered too.
  const std::vector<String> args = {u"a", u"b"};
  EXPECT_EQ(SubstituteArgs(u"%s-%s", args), u"a-b");
}

TEST(SubstituteArgs, OtherPercentSignsStay) {
  struct Case {
    const char16_t* tmpl;
    // An initializer_list does not own its elements. The arrays behind these rows live as long as
    // the cases array, so a row must not be copied somewhere that outlives it.
    std::initializer_list<StringView> args;
    const char16_t* expected;
  };
  // A percent sign is special only directly before s or S. There is no printf-style escape: in
  // "%%s" the first sign is plain text and the second starts a placeholder.
  const Case cases[] = {
      {u"100% sure", {}, u"100% sure"},           // '%' before a blank, no arguments
      {u"ends with %", {u"x"}, u"ends with %"},   // trailing '%'
      {u"%%s", {u"x"}, u"%x"},                    // two '%' then s: one '%' and the argument
      {u"%d and %s", {u"x"}, u"%d and x"},        // '%' before another letter
      {u"", {u"x"}, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(SubstituteArgs(c.tmpl, c.args), c.expected) << ToUtf8(c.tmpl);
}

TEST(SubstituteArgs, InsertedTextIsNotScannedAgain) {
  // If inserted text were scanned, the "%s" from the first argument would swallow "b" and leave
  // nothing for the second placeholder.
  EXPECT_EQ(SubstituteArgs(u"[%s] [%s]", {u"%s", u"b"}), u"[%s] [b]");
  EXPECT_EQ(SubstituteArgs(u"(%s)", {u"100%"}), u"(100%)");
}

TEST(SubstituteArgs, SurplusArgumentsIgnoredAndMissingOnesLeaveThePlaceholder) {
  EXPECT_EQ(SubstituteArgs(u"%s", {u"a", u"b", u"c"}), u"a");
  // Nothing beyond the arguments is read: a placeholder without one stays as it is.
  EXPECT_EQ(SubstituteArgs(u"%s and %s", {u"a"}), u"a and %s");
  // An empty span must behave like running out of arguments.
  EXPECT_EQ(SubstituteArgs(u"%s", std::span<const String>{}), u"%s");
}

TEST(Quoting, QuoteWithChar) {
  // Quote characters inside are doubled and the whole is wrapped in a pair, so even an empty text
  // yields two characters. Only the chosen character is doubled.
  EXPECT_EQ(QuoteWithChar(u"My \"big\" table", u'"'), u"\"My \"\"big\"\" table\"");
  EXPECT_EQ(QuoteWithChar(u"a\"b", u'"'), u"\"a\"\"b\"");
  EXPECT_EQ(QuoteWithChar(u"", u'"'), u"\"\"");
  EXPECT_EQ(QuoteWithChar(u"it's", u'\''), u"'it''s'");
  EXPECT_EQ(QuoteIdentifier(u"x\"y"), u"\"x\"\"y\"");
}

TEST(Quoting, QuoteSQLString) {
  struct Case {
    // A String keeps its length, so a value can contain character 0; a plain pointer would end
    // there.
    String value;
    const char16_t* expected;
  };
  // A control character cannot stand in the literal, except CR and LF: the literal is closed, the
  // character is added as # and its code, and a new literal is opened. "a", tab, "b" becomes
  // 'a'+#9+'b'. A control character at the start or end therefore leaves an empty literal beside
  // it, and two in a row have one between them.
  const Case cases[] = {
      {u"O'Brien", u"'O''Brien'"},
      {u"", u"''"},
      {u"a\tb", u"'a'+#9+'b'"},
      {u"line\r\n", u"'line\r\n'"},  // CR LF stay inside the literal
      {String(u"x") + Char(0) + u"y", u"'x'+#0+'y'"},
      {String(1, Char(31)), u"''+#31+''"},
      {u"\x0B\x0C", u"''+#11+''+#12+''"},
      {u"'; DROP TABLE t; --", u"'''; DROP TABLE t; --'"},
      {u"\u00e9\u4e2d", u"'\u00e9\u4e2d'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteSQLString(c.value), c.expected) << ToUtf8(c.value);
}

TEST(Quoting, DoubleAndUndoubleChar) {
  // Doubling turns a run of n into 2n, so doubled runs are always even. That is why undoubling can
  // restore the original.
  EXPECT_EQ(DoubleChar(u'"', u"a\"b\"\"c"), u"a\"\"b\"\"\"\"c");
  struct Case {
    const char16_t* value;
    const char16_t* expected;
  };
  // Pairs are taken from the left: three quotes are one pair and one left over, giving two. Runs
  // of three and four thus end up the same, so doubling again need not restore such a text.
  const Case cases[] = {
      {u"a\"\"b", u"a\"b"},
      {u"\"\"\"", u"\"\""},       // a run of three becomes two
      {u"\"\"\"\"", u"\"\""},     // a run of four becomes two
      {u"\"a\"", u"\"a\""},       // single ones stay
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(UndoubleChar(u'"', c.value), c.expected) << ToUtf8(c.value);
  // Undoubling the doubled form gives the original back.
  for (StringView s : {u"x\"y", u"\"\"", u"\"a\"\"b\""}) EXPECT_EQ(UndoubleChar(u'"', DoubleChar(u'"', s)), s);
}

TEST(Quoting, XmlEscapeRoundTrip) {
  EXPECT_EQ(EscapeXml(u"a<b & c"), u"a&lt;b &amp; c");
  EXPECT_EQ(UnescapeXml(u"a&lt;b &amp; c"), u"a<b & c");
  // All five characters with a predefined XML entity are escaped, both kinds of quote included.
  EXPECT_EQ(EscapeXml(u"\"'<>&"), u"&quot;&apos;&lt;&gt;&amp;");
  EXPECT_EQ(UnescapeXml(u"&quot;&apos;&lt;&gt;&amp;"), u"\"'<>&");
  EXPECT_EQ(UnescapeXml(u"&ampx"), u"&ampx");            // no semicolon: unchanged
  EXPECT_EQ(UnescapeXml(u"&AMP; & &unknown;"), u"&AMP; & &unknown;");  // case-sensitive
  EXPECT_EQ(UnescapeXml(u"&amp;lt;"), u"&lt;");           // replaced text is not scanned again
  // Escaping gives "&amp;lt;". Unescaping must stop at "&lt;"; a second scan would turn it into
  // "<" and lose the original.
  EXPECT_EQ(UnescapeXml(EscapeXml(u"&lt;")), u"&lt;");
  EXPECT_EQ(UnescapeXml(u"trailing &"), u"trailing &");
}

TEST(TextPieces, CapitalizeWords) {
  EXPECT_EQ(CapitalizeWords(u"hello world-wide"), u"Hello World-Wide");
  // A letter is raised when it starts a word. A digit counts as part of the word, so the s in
  // "1st" stays, whereas a hyphen or an apostrophe starts a new one.
  EXPECT_EQ(CapitalizeWords(u"1st"), u"1st");
  EXPECT_EQ(CapitalizeWords(u"o'neil mcdonald"), u"O'Neil Mcdonald");
  EXPECT_EQ(CapitalizeWords(u"\u00e9t\u00e9 \u00fcber"), u"\u00c9t\u00e9 \u00dcber");  // Latin-1 letters
  EXPECT_EQ(CapitalizeWords(u"aBC"), u"ABC");  // other characters are left as they are
  EXPECT_EQ(CapitalizeWords(u""), u"");
}

TEST(TextPieces, Padding) {
  // PadLeft gives exactly the requested width and cuts a longer text, keeping its first
  // characters. PadLeftZeros only ever adds.
  EXPECT_EQ(PadLeft(u"123", 2, u'0'), u"12");
  EXPECT_EQ(PadLeft(u"7", 3, u' '), u"  7");
  EXPECT_EQ(PadLeft(u"7", 0, u' '), u"");
  EXPECT_EQ(PadLeftZeros(u"123", 2), u"123");
  EXPECT_EQ(PadLeftZeros(u"7", 3), u"007");
  // Only the missing zeros are added: "1.5" has one decimal, so three places need two more.
  // Without a separator one is appended first, and surplus decimals are never cut.
  EXPECT_EQ(PadDecimalPlaces(u"1.5", 3, u"."), u"1.500");
  EXPECT_EQ(PadDecimalPlaces(u"7", 3, u"."), u"7.000");
  EXPECT_EQ(PadDecimalPlaces(u"1.23456", 3, u"."), u"1.23456");
  EXPECT_EQ(PadDecimalPlaces(u"1.2.3", 2, u"."), u"1.2.30");  // counted after the last separator
  EXPECT_EQ(PadDecimalPlaces(u"1,5", 2, u","), u"1,50");
}

TEST(TextPieces, RightRepeatStrip) {
  EXPECT_EQ(RightText(u"abcdef", 2), u"ef");
  // A count beyond the length gives the whole text and a negative one gives nothing.
  EXPECT_EQ(RightText(u"ab", 5), u"ab");
  EXPECT_EQ(RightText(u"ab", -1), u"");
  EXPECT_EQ(RepeatText(u"ab", 3), u"ababab");
  EXPECT_EQ(RepeatText(u"ab", 0), u"");
  // The last zero is kept, so a text of zeros does not become empty.
  EXPECT_EQ(StripLeadingZeros(u"000"), u"0");
  EXPECT_EQ(StripLeadingZeros(u"00120"), u"120");
  EXPECT_EQ(StripLeadingZeros(u""), u"");
}

TEST(TextPieces, AppendWithSeparator) {
  TZDBStringBuilder builder;
  // The separator depends on whether the builder already holds text, not on the value being added.
  AppendWithSeparator(u"a", builder, u", ");
  AppendWithSeparator(u"", builder, u", ");  // an empty value still gets its separator
  AppendWithSeparator(u"b", builder, u", ");
  EXPECT_EQ(builder.ToString(), u"a, , b");
  TZDBStringBuilder startsEmpty;
  AppendWithSeparator(u"", startsEmpty, u",");
  AppendWithSeparator(u"x", startsEmpty, u",");
  EXPECT_EQ(startsEmpty.ToString(), u"x");  // an empty first item leaves the builder empty
}

TEST(TextPieces, ReplaceText) {
  // The search resumes behind the match: "aa" at the start becomes "b" and the remaining "a" is
  // too short to match.
  EXPECT_EQ(ReplaceText(u"aaa", u"aa", u"b", false), u"ba");  // non-overlapping, left to right
  EXPECT_EQ(ReplaceText(u"abc", u"b", u"bb", false), u"abbc");  // the replacement is not scanned again
  EXPECT_EQ(ReplaceText(u"Hello HELLO hello", u"hello", u"x", false), u"Hello HELLO x");
  EXPECT_EQ(ReplaceText(u"Hello HELLO hello", u"hello", u"x", true), u"x x x");
  EXPECT_EQ(ReplaceText(u"\u00c9t\u00e9", u"\u00e9T\u00c9", u"x", true), u"x");
  // An empty search text matches nothing, so the input comes back unchanged.
  EXPECT_EQ(ReplaceText(u"abc", u"", u"x", false), u"abc");
  // Positions count from 1. The second argument only supplies the number of characters to remove;
  // it is not compared with the text, as "xyz" in the next check shows. A position one past the
  // end appends.
  EXPECT_EQ(ReplaceAt(u"Hello World", u"World", 7, u"There"), u"Hello There");
  EXPECT_EQ(ReplaceAt(u"abc", u"xyz", 3, u"Z"), u"abZ");  // removal clipped at the end
  EXPECT_EQ(ReplaceAt(u"abc", u"", 4, u"d"), u"abcd");
}

TEST(TextSearch, PositionsAndCounts) {
  // Positions count from 1, which leaves 0 free to mean not found. In "hello lo" the matches begin
  // at 4 and 7.
  EXPECT_EQ(TextPos(u"lo", u"hello lo"), 4);
  EXPECT_EQ(TextLastPos(u"lo", u"hello lo"), 7);
  EXPECT_EQ(TextPos(u"x", u"hello"), 0);
  EXPECT_EQ(TextLastPos(u"x", u"hello"), 0);
  EXPECT_EQ(TextPos(u"", u"hello"), 0);
  // Matches do not overlap: five letters hold two pairs, with one letter left over.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaaa"), 2);
  EXPECT_EQ(CountOccurrences(u"%s", u"The %s %s (%s)"), 3);
  EXPECT_EQ(CountOccurrences(u"", u"abc"), 0);
  EXPECT_EQ(TrimmedTextLength(u"ab  "), 2);
  EXPECT_EQ(TrimmedTextLength(u"ab\t"), 3);  // only code 32 counts as a blank
  EXPECT_EQ(TrimmedTextLength(u"   "), 0);
  // Bytes, not characters: three UTF-16 units of two bytes.
  EXPECT_EQ(TextByteLength(u"abc"), 6);
  EXPECT_EQ(AnsiTrimmedLength("xy  ", 4), 2);
  // The buffer has no terminator, so its length must be passed along.
  const Char buf[] = {u'a', u' ', u' '};
  EXPECT_EQ(TrimmedLength(buf, 3), 1);
}

TEST(Trimming, CharsAndPatterns) {
  EXPECT_EQ(TrimLeftChar(u"xxaxx", u'x'), u"axx");
  EXPECT_EQ(TrimRightChar(u"xxaxx", u'x'), u"xxa");
  EXPECT_EQ(TrimChar(u"xxaxx", u'x'), u"a");
  EXPECT_EQ(TrimChar(u"xxx", u'x'), u"");
  EXPECT_EQ(TrimLeftPattern(u"ababXab", u"ab"), u"Xab");
  // The end is compared in whole patterns. The text ends in "ba", so nothing is cut, although "ab"
  // occurs just before the last letter.
  EXPECT_EQ(TrimRightPattern(u"abXababa", u"ab"), u"abXababa");  // not a whole repetition at the end
  EXPECT_EQ(TrimPattern(u"abXab", u"ab"), u"X");
  EXPECT_EQ(TrimPattern(u"ababab", u"ab"), u"");
  // An empty pattern would match at every position, so it must leave the text alone.
  EXPECT_EQ(TrimPattern(u"abc", u""), u"abc");
}

TEST(Trimming, BlanksAndLineBreaks) {
  // The blanks go first, and at the right end the line break shields one; cutting the break then
  // leaves "abc ".
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"  abc \r\n"), u"abc ");
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"\r\n\r\nabc\r\n\r\n"), u"abc");
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"\tabc\n"), u"\tabc\n");  // tabs and lone LF stay
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"   "), u"");
  EXPECT_EQ(TrimBlanksAndLineBreaks(u""), u"");
  // One pass each, blanks first: blanks a line break cut uncovers stay.
  EXPECT_EQ(TrimBlanksAndLineBreaks(u" \r\n x"), u" x");
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"x \r\n "), u"x ");
  EXPECT_EQ(TrimBlanksAndLineBreaks(u"\r\n \r\n"), u" ");
}

TEST(Splitting, SplitAtFirstAndJoinLines) {
  String text = u"a,b,c";
  String head;
  // The text is consumed: the head receives the part before the separator and the text keeps the
  // part behind it. When no separator is left, the head takes everything and the text becomes
  // empty, so a caller can loop until then.
  SplitAtFirst(text, u",", head);
  EXPECT_EQ(head, u"a");
  EXPECT_EQ(text, u"b,c");
  SplitAtFirst(text, u",", head);
  SplitAtFirst(text, u",", head);
  EXPECT_EQ(head, u"c");
  EXPECT_EQ(text, u"");
  text = u"one::two";
  SplitAtFirst(text, u"::", head);
  EXPECT_EQ(head, u"one");
  EXPECT_EQ(text, u"two");
  text = u"abc";
  SplitAtFirst(text, u"", head);  // an empty separator is never found: no endless loops in callers
  EXPECT_EQ(head, u"abc");
  EXPECT_EQ(text, u"");

  const std::vector<String> lines = {u"a", u"b", u"c"};
  // The count limits how many lines are joined and may exceed the number there are. No line break
  // follows the last line.
  EXPECT_EQ(JoinLines(lines, 2), u"a\r\nb");
  EXPECT_EQ(JoinLines(lines, 10), u"a\r\nb\r\nc");
  EXPECT_EQ(JoinLines(lines, 0), u"");
}

TEST(Names, BuildQualifiedName) {
  struct Case {
    const char16_t *db, *schema, *object, *column, *expected;
  };
  // The schema is left out when it is empty or equals the default, but only without a database
  // name. With one, a gap would shift the meaning of the parts, so an empty schema is filled in:
  // Shop.Default.Customers. Empty object and column parts disappear together with their dot.
  const Case cases[] = {
      {u"", u"Default", u"Customers", u"Name", u"Customers.Name"},
      {u"", u"default ", u"Customers", u"Name", u"Customers.Name"},  // case and trailing blanks ignored
      {u"", u"Sales", u"Customers", u"Name", u"Sales.Customers.Name"},
      {u"", u"", u"Customers", u"", u"Customers"},
      {u"Shop", u"", u"Customers", u"Name", u"Shop.Default.Customers.Name"},
      {u"Shop", u"Sales", u"Customers", u"", u"Shop.Sales.Customers"},
      {u"", u"", u"", u"Name", u"Name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildQualifiedName(c.db, c.schema, c.object, c.column, u"Default"), c.expected) << ToUtf8(c.expected);
  }
}

TEST(Names, SplitQualifiedName) {
  struct Case {
    const char16_t *text, *db, *schema, *table, *name;
  };
  // Up to four parts are assigned from the right: the last is the name, the one before it the
  // table, then schema and database. "a.b" is therefore table a and name b, and a lone "t" is a
  // name. Parts that are absent come back empty.
  const Case cases[] = {
      {u"a.b", u"", u"", u"a", u"b"},
      {u"d.s.t.c", u"d", u"s", u"t", u"c"},
      {u"t", u"", u"", u"", u"t"},
      {u"d.s.t.c.x.y", u"d", u"s", u"t", u"c"},  // fifth and later parts ignored
      {u"\"a.b\".c", u"", u"\"a", u"b\"", u"c"},  // quotes are not interpreted
      {u"", u"", u"", u"", u""},
      {u"a.", u"", u"", u"a", u""},
  };
  for (const auto& c : cases) {
    // The question marks prove that outputs without a matching part are overwritten with an empty
    // text.
    String db = u"?", schema = u"?", table = u"?", name = u"?";
    SplitQualifiedName(c.text, db, schema, table, name);
    EXPECT_EQ(db, c.db) << ToUtf8(c.text);
    EXPECT_EQ(schema, c.schema) << ToUtf8(c.text);
    EXPECT_EQ(table, c.table) << ToUtf8(c.text);
    EXPECT_EQ(name, c.name) << ToUtf8(c.text);
  }
}

TEST(Misc, NewGuidTextIsRandomVersion4) {
  // {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}, Y one of 8, 9, A, B; upper-case hexadecimal only.
  auto wellFormed = [](const String& g) {
    for (size_t i = 0; i < g.size(); ++i) {
      const Char c = g[i];
      if (i == 0 && c != u'{') return false;
      if (i == 37 && c != u'}') return false;
      if ((i == 9 || i == 14 || i == 19 || i == 24) && c != u'-') return false;
      // The braces and hyphens were checked above and must not reach the hexadecimal test.
      if (i == 0 || i == 37 || i == 9 || i == 14 || i == 19 || i == 24) continue;
      if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    }
    // Index 15 opens the third group and holds the version; index 20 opens the fourth and holds
    // the variant.
    return g[15] == u'4' && (g[20] == u'8' || g[20] == u'9' || g[20] == u'A' || g[20] == u'B');
  };
  std::set<String> seen;
  for (int i = 0; i < 200; ++i) {
    const String g = NewGuidText();
    // 32 digits, 4 hyphens and 2 braces make 38. This must stop the test on failure, because
    // wellFormed reads fixed indexes.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_TRUE(wellFormed(g)) << ToUtf8(g);
    seen.insert(g);
  }
  // A set drops duplicates, so 200 entries mean that no two texts were equal.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Misc, CharacterSetsAndByteOrderMarks) {
  EXPECT_EQ(CharacterSetName(0), u"ANSI");
  EXPECT_EQ(CharacterSetName(1), u"Unicode");
  EXPECT_EQ(CharacterSetName(2), u"Unknown");
  EXPECT_EQ(CharacterSetCharSize(0), 1);
  EXPECT_EQ(CharacterSetCharSize(1), 2);
  EXPECT_EQ(CharacterSetCharSize(-1), 0);
  // The mark is FF FE, the little-endian order. Without a mark, a zero second byte hints at
  // UTF-16, as in 'a', 0. A single byte is too short for either check.
  const std::vector<uint8_t> bom = {0xFF, 0xFE, 'a', 0}, utf16 = {'a', 0}, ansi = {'a', 'b'}, one = {0xFF};
  EXPECT_TRUE(HasUnicodeBOM(bom));
  EXPECT_FALSE(HasUnicodeBOM(utf16));
  EXPECT_FALSE(HasUnicodeBOM(one));
  EXPECT_TRUE(LooksLikeUnicodeText(utf16));
  EXPECT_FALSE(LooksLikeUnicodeText(ansi));
  EXPECT_FALSE(LooksLikeUnicodeText(std::vector<uint8_t>{0}));
}

// Returns one piece more than there are line breaks, so an empty text gives one empty line and a
// break at the end gives an empty last line.
std::vector<String> SplitCrLf(const String& text) {
  std::vector<String> out;
  size_t start = 0;
  for (size_t p = text.find(u"\r\n"); p != String::npos; p = text.find(u"\r\n", start)) {
    out.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  out.push_back(text.substr(start));
  return out;
}

TEST(WrapText, LongWordStaysUnlessForced) {
  const String word(100, u'x');
  // The word has none of the break characters, so without forcing it stays whole although it
  // exceeds the width of 80.
  EXPECT_EQ(WrapText(word, u"\r\n", u" ,", false, 80), word);
  const auto forced = SplitCrLf(WrapText(word, u"\r\n", u" ,", true, 80));
  ASSERT_GE(forced.size(), 2u);
  String joined;
  for (const auto& line : forced) {
    EXPECT_LE(line.size(), 81u);
    joined += line;
  }
  EXPECT_EQ(joined, word);  // nothing lost or added
}

TEST(WrapText, BreaksAtBlanksIntoLinesOf79) {
  // 40 words of 9 letters with 39 blanks are 399 characters. Eight words and seven blanks fill 79
  // and a ninth word would need 89, so the text falls into 5 lines, joined by 4 replaced blanks.
  String text;
  for (int i = 0; i < 40; ++i) {
    if (i) text += u' ';
    text += u"abcdefghi";
  }
  const String wrapped = WrapText(text, u"\r\n", u" ,", false, 80);
  const auto lines = SplitCrLf(wrapped);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 79u) << i;
  // Each break replaced one blank: the text comes back when the breaks become blanks again.
  String rejoined;
  for (size_t i = 0; i < lines.size(); ++i) rejoined += (i ? u" " : u"") + lines[i];
  EXPECT_EQ(rejoined, text);
}

TEST(WrapText, BreaksAtCommaAndKeepsExistingLines) {
  // An earlier line's blank must not be used to break a later line.
  const String text = u"a b\r\n" + String(100, u'y');
  EXPECT_EQ(WrapText(text, u"\r\n", u" ,", false, 80), text);
  String list;
  // Each item has 5 characters, 150 in total, and a comma is the only place to break. The letter
  // starts again at A after 26 items.
  for (int i = 0; i < 30; ++i) list += u"col" + String(1, static_cast<Char>(u'A' + i % 26)) + u",";
  const auto lines = SplitCrLf(WrapText(list, u"\r\n", u",", false, 40));
  ASSERT_GE(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_LE(line.size(), 41u);
}

}  // namespace
}  // namespace zdb
