/*
 * Checks the character set class, the global sets built from it, the one-character predicates and
 * the name rules. Expected members are spelled out as code ranges and compared with GetAsString,
 * which lists a set in ascending code order. The last tests tie name validation back to the global
 * sets, so a change to a set's members shows up there as well. Tests that read the global sets
 * dereference them directly and need them to be created beforehand.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "engine/foundation/zdbstring.h"

namespace zdb {
namespace {

// Members as code ranges, built independently of the unit's own construction.
String Codes(std::initializer_list<std::pair<int, int>> ranges) {
  String s;
  // Both ends of a range are included, and units come out in the order given. Callers that pass
  // overlapping or unordered ranges must run the result through Sorted.
  for (auto [from, to] : ranges)
    for (int c = from; c <= to; ++c) s.push_back(static_cast<Char>(c));
  return s;
}

String Sorted(String s) {
  // Sorting has to come first, because unique drops only neighbouring duplicates. The result then
  // has the form of GetAsString: ascending, each code once.
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s;
}

// Codes 131 to 159 in this list are letters in code page 1252, not in Latin-1. The gaps at 215 and
// 247 leave out the multiplication and division signs, which count as word separators.
const std::initializer_list<std::pair<int, int>> kLatin1Letters = {
    {131, 131}, {138, 138}, {140, 140}, {142, 142}, {154, 154}, {156, 156},
    {158, 158}, {159, 159}, {192, 214}, {216, 246}, {248, 255}};

String Latin1Letters() { return Codes(kLatin1Letters); }

TEST(TZDBCharSet, GrowsForCodesBeyondByteRange) {
  TZDBCharSet set;
  EXPECT_EQ(set.GetBitCount(), 256);
  EXPECT_EQ(set.GetAsString(), u"");
  set.AddChar(300);
  // The set grows to just hold the highest code, so 300 needs 301 bits.
  EXPECT_EQ(set.GetBitCount(), 301);
  EXPECT_TRUE(set.CharInSet(Char{300}));
  EXPECT_FALSE(set.CharInSet(Char{299}));
  // Code 400 lies past the 301 bits, and asking for it simply answers false.
  EXPECT_FALSE(set.CharInSet(Char{400}));
  set.AddChar(0xFFFF);
  EXPECT_EQ(set.GetBitCount(), 0x10000);
  EXPECT_TRUE(set.CharInSet(Char{0xFFFF}));
  EXPECT_EQ(set.GetAsString(), (String{Char{300}, Char{0xFFFF}}));
}

TEST(TZDBCharSet, RangesRemovalAndOneByteCharacters) {
  TZDBCharSet set;
  set.AddCharRange(u'c', u'a');  // reversed: nothing
  EXPECT_EQ(set.GetAsString(), u"");
  set.AddCharRange(u'a', u'e');
  // This range crosses the initial 256 bits, so the set grows to 260 + 1 = 261 in the middle of
  // it.
  set.AddCharRange(250, 260);
  EXPECT_EQ(set.GetBitCount(), 261);
  set.RemoveChar(u'c');
  set.RemoveChar(5000);  // beyond the set: ignored, no growth
  EXPECT_EQ(set.GetBitCount(), 261);
  EXPECT_EQ(set.GetAsString(), String(u"abde") + Codes({{250, 260}}));
  // A one-byte character is its unsigned code, not a negative number.
  EXPECT_TRUE(set.CharInSet(static_cast<char>(252)));
  EXPECT_TRUE(set.CharInSet('a'));
  EXPECT_FALSE(set.CharInSet('c'));
}

TEST(GlobalCharSets, MembersAsListed) {
  const String nameStart = Sorted(u"_" + Codes({{'A', 'Z'}, {'a', 'z'}}) + Latin1Letters());
  const String names = Sorted(u" _-()" + Codes({{'A', 'Z'}, {'a', 'z'}, {'0', '9'}}) + Latin1Letters());
  const struct {
    const char* name;
    // A reference to the global pointer, since a unique_ptr cannot be copied and the table must
    // not take over the set.
    const std::unique_ptr<const TZDBCharSet>& set;
    String members;
  } cases[] = {
      {"DateFormatLetters", DateFormatLetters, Sorted(u"dDmMyY")},
      {"TimeFormatLetters", TimeFormatLetters, Sorted(u"hHmMsSzZnN")},
      {"AmPmFormatLetters", AmPmFormatLetters, Sorted(u"aAmMpP")},
      {"BlankChars", BlankChars, Codes({{0, 32}})},
      {"NameChars", NameChars, names},
      {"DottedNameChars", DottedNameChars, Sorted(names + u".")},
      {"NameStartChars", NameStartChars, nameStart},
      {"LowerCaseLetters", LowerCaseLetters, Codes({{'a', 'z'}, {224, 246}, {248, 254}})},
      {"UpperCaseLetters", UpperCaseLetters, Codes({{'A', 'Z'}, {192, 214}, {216, 222}})},
      {"AsciiAlphanumericChars", AsciiAlphanumericChars, Codes({{'0', '9'}, {'A', 'Z'}, {'a', 'z'}})},
      {"DigitChars", DigitChars, Codes({{'0', '9'}})},
      {"LetterChars", LetterChars, Sorted(Codes({{'A', 'Z'}, {'a', 'z'}}) + Latin1Letters())},
      {"WordSeparatorChars", WordSeparatorChars,
       Codes({{0, 47}, {58, 64}, {91, 96}, {123, 130}, {132, 137}, {139, 139}, {141, 141}, {143, 153},
              {155, 155}, {157, 157}, {160, 191}, {215, 215}, {247, 247}})},
      {"LineBreakChars", LineBreakChars, u"\n\r"},
      {"QuoteChars", QuoteChars, u"\"'"},
      {"ExponentChars", ExponentChars, u"Ee"},
      {"SignChars", SignChars, u"+-"},
      {"FormatSpecifierChars", FormatSpecifierChars, u"Ss"},
      {"ListSeparatorChars", ListSeparatorChars, Codes({{0, 32}, {',', ','}})},
      {"MarkupChars", MarkupChars, u"/<>"},
  };
  for (const auto& c : cases) {
    // Must be an ASSERT: the next lines dereference the set, so a null one has to end the test
    // here.
    ASSERT_NE(c.set, nullptr) << c.name;
    EXPECT_EQ(c.set->GetAsString(), c.members) << c.name;
    // 256 bits means that no global set was given a code beyond the byte range.
    EXPECT_EQ(c.set->GetBitCount(), 256) << c.name;
  }
}

TEST(GlobalCharSets, LettersAndSeparatorsPartitionTheNonDigitBytes) {
  // Every code below 256 is exactly one of: a word letter, a word separator, or a digit.
  for (int c = 0; c < 256; ++c) {
    const Char ch = static_cast<Char>(c);
    // Each answer adds 0 or 1, so a sum of 0 reveals a gap between the classes and 2 or more an
    // overlap.
    const int kinds = LetterChars->CharInSet(ch) + WordSeparatorChars->CharInSet(ch) + DigitChars->CharInSet(ch);
    EXPECT_EQ(kinds, 1) << c;
  }
}

TEST(CharPredicates, Latin1AndBeyond) {
  EXPECT_TRUE(IsNameStartChar(196));  // Ä
  EXPECT_TRUE(IsNameStartChar(214));  // Ö
  EXPECT_FALSE(IsNameStartChar(215));  // ×
  EXPECT_TRUE(WordSeparatorChars->CharInSet(Char{247}));  // ÷
  EXPECT_TRUE(WordSeparatorChars->CharInSet(Char{215}));  // ×
  EXPECT_FALSE(IsNameStartChar(u'1'));
  EXPECT_TRUE(IsNameChar(u'1'));
  EXPECT_FALSE(IsNameChar(u' '));  // a blank is a NameChars member but not a name character here
  EXPECT_FALSE(IsNameStartChar(0x0100));  // beyond the set: never a member
  // 0x0660 is a decimal digit in Unicode (Arabic-Indic zero), but only 0 to 9 count here.
  EXPECT_FALSE(IsDigitChar(0x0660));
  EXPECT_TRUE(IsBlankChar(0));
  EXPECT_TRUE(IsBlankChar(u' '));
  // The no-break space is not blank, as BlankChars ends at code 32.
  EXPECT_FALSE(IsBlankChar(160));
  EXPECT_TRUE(IsLineBreakChar(u'\r'));
  EXPECT_FALSE(IsLineBreakChar(u'\t'));
  EXPECT_TRUE(IsSignChar(u'-'));
  EXPECT_TRUE(IsExponentChar(u'e'));
  EXPECT_FALSE(IsExponentChar(u'd'));
}

// Repair replaces each unfit character by an underscore and keeps the length: in 1a.b the digit
// may not come first and the dot is no name character, which gives _a_b. It follows the undotted
// rule, so john.smith changes although it is a valid dotted name. A dot is accepted only after the
// first character.
TEST(NameRules, ValidationAndRepair) {
  const struct {
    const char16_t* value;
    bool valid;
    bool validDotted;
    const char16_t* repaired;
  } cases[] = {
      {u"", false, false, u""},
      {u"1abc", false, false, u"_abc"},
      {u"1a.b", false, false, u"_a_b"},
      {u"_x", true, true, u"_x"},
      {u"\u00C4\u00D6", true, true, u"\u00C4\u00D6"},
      {u"Customer Orders (2024)", true, true, u"Customer Orders (2024)"},
      {u"john.smith", false, true, u"john_smith"},
      {u".hidden", false, false, u"_hidden"},
      {u"a\u00D7b", false, false, u"a_b"},
      {u"tab\there", false, false, u"tab_here"},
      {u"\u0100bc", false, false, u"_bc"},
      {u"-x", false, false, u"_x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidName(c.value), c.valid) << ToUtf8(c.value);
    EXPECT_EQ(IsValidDottedName(c.value), c.validDotted) << ToUtf8(c.value);
    EXPECT_EQ(MakeValidName(c.value), c.repaired) << ToUtf8(c.value);
    // An empty name stays empty and therefore invalid, so it is exempt; every other repaired name
    // must pass validation.
    EXPECT_TRUE(String(c.repaired).empty() || IsValidName(MakeValidName(c.value))) << ToUtf8(c.value);
  }
}

// Every code up to past Latin-1 is judged as the global classes say, first and further.
TEST(NameRules, ValidationFollowsTheClassesCodeByCode) {
  for (int32_t code = 1; code < 0x200; ++code) {
    const Char c = static_cast<Char>(code);
    const String alone(1, c);
    // The leading a is a valid start, so the verdict depends on the second character alone.
    const String after = u"a" + alone;
    EXPECT_EQ(IsValidName(alone), NameStartChars->CharInSet(c)) << code;
    EXPECT_EQ(IsValidDottedName(alone), NameStartChars->CharInSet(c)) << code;
    // Validation follows the NameChars set and not IsNameChar, so a blank is accepted after the
    // first character.
    EXPECT_EQ(IsValidName(after), NameChars->CharInSet(c)) << code;
    EXPECT_EQ(IsValidDottedName(after), DottedNameChars->CharInSet(c)) << code;
  }
}

}  // namespace
}  // namespace zdb
