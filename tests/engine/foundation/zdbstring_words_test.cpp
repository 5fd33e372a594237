/*
 * Exercises the word containers and the text splitter of the foundation layer. Words are put into
 * lists under a binary, case-insensitive or English collation, and the collation decides both
 * their order and which of them count as equal. Searches rely on that order, so words handed over
 * in bulk must be sorted before the first lookup. The splitter is driven by a one-based position
 * that the caller carries from call to call, until an empty word signals the end of the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/zdbstring.h"

namespace zdb {
namespace {

constexpr int32_t kBinary = 0;
constexpr int32_t kBinaryCaseInsensitive = 0x100000;  // collation 0 with the case-insensitive bit

// Copies the values in list order, so a comparison with a vector checks order and duplicates as
// well as membership.
std::vector<String> WordsOf(const TZDBWordList& list) {
  std::vector<String> out;
  for (int32_t i = 0; i < list.GetNumWords(); ++i) out.push_back(list.GetWord(i).GetValue());
  return out;
}

// A star in the last place sets the ending flag, and a star anywhere before it sets the other. So
// "*" is just an ending, while "ab**" sets both, because its first star is followed by another
// character.
TEST(TZDBWord, WildcardFlagsFollowTheValue) {
  const struct {
    const char16_t* value;
    bool wild;
    bool ending;
  } cases[] = {
      {u"*", false, true}, {u"a*b", true, false}, {u"*a*", true, true},
      {u"abc", false, false}, {u"", false, false}, {u"ab**", true, true},
  };
  TZDBWord word;
  for (const auto& c : cases) {
    word.SetValue(u"x*y*");  // set flags first: the writer must clear them
    word.SetValue(c.value);
    EXPECT_EQ(word.GetContainsWildCard(), c.wild) << ToUtf8(c.value);
    EXPECT_EQ(word.GetContainsEndingWildCard(), c.ending) << ToUtf8(c.value);
  }
}

// Binary order puts "APPLE" before "Apple", since 'P' has a lower code than 'p', and keeps both.
// With case folded the two are equal: the word added first stays and the later spelling is
// dropped.
TEST(TZDBWordList, AddKeepsOrderAndDropsEqualWords) {
  TZDBWordList binary(kBinary);
  binary.Add(u"APPLE");
  binary.Add(u"Apple");
  binary.Add(u"APPLE");
  EXPECT_EQ(WordsOf(binary), (std::vector<String>{u"APPLE", u"Apple"}));

  TZDBWordList folded(kBinaryCaseInsensitive);
  folded.Add(u"APPLE");
  folded.Add(u"Apple");
  EXPECT_EQ(WordsOf(folded), (std::vector<String>{u"APPLE"}));
  EXPECT_TRUE(folded.Search(u"apple"));
}

TEST(TZDBWordList, LocaleCollationOrdersAndFolds) {
  constexpr int32_t kEnglish = 1033;  // a locale collation: the host's locale-aware comparison
  TZDBWordList english(kEnglish);
  TZDBWordList binary(kBinary);
  // Both lists get the same input. The binary one puts "Banana" first because 'B' (66) is below
  // 'a' (97); the English one orders by letter before case.
  for (const char16_t* w : {u"cherry", u"Banana", u"apple"}) {
    english.Add(w);
    binary.Add(w);
  }
  EXPECT_EQ(WordsOf(english), (std::vector<String>{u"apple", u"Banana", u"cherry"}));
  EXPECT_EQ(WordsOf(binary), (std::vector<String>{u"Banana", u"apple", u"cherry"}));
  EXPECT_FALSE(english.Search(u"APPLE"));

  // The case bit lies above the locale number, so the two combine with OR: 1033 | 0x100000 is
  // 0x100409.
  TZDBWordList folded(kEnglish | kBinaryCaseInsensitive);
  folded.Add(u"APPLE");
  folded.Add(u"Apple");
  EXPECT_EQ(WordsOf(folded), (std::vector<String>{u"APPLE"}));
  EXPECT_TRUE(IsStopWord(kEnglish | kBinaryCaseInsensitive, u"the"));
  EXPECT_FALSE(IsStopWord(kEnglish, u"the"));
}

// Words of one to three letters out of four give 4 + 16 + 64 = 84 possible values. In 3000 steps
// that forces many duplicate adds and removals of absent words. The fixed seed makes a failure
// repeatable.
TEST(TZDBWordList, MatchesASetModelUnderRandomAddsAndRemoves) {
  std::mt19937 rng(42);
  TZDBWordList list(kBinary);
  std::set<String> model;
  for (int step = 0; step < 3000; ++step) {
    String word;
    const int length = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < length; ++i) word.push_back(static_cast<Char>(u'a' + rng() % 4));
    if (rng() % 3 == 0) {
      list.Remove(word);
      model.erase(word);
    } else {
      list.Add(word);
      model.insert(word);
    }
    ASSERT_EQ(list.Search(word), model.count(word) == 1);
  }
  // std::set orders String by code unit, as the binary collation does, so the two sequences can be
  // compared directly.
  EXPECT_EQ(WordsOf(list), std::vector<String>(model.begin(), model.end()));
}

TEST(TZDBWordList, SearchWithPartialLengthAndRemoveOfMissing) {
  TZDBWordList list(kBinary);
  list.Add(u"ABX");
  list.Add(u"QRS");
  // With a length, that many leading characters are compared: "ABC" cut to 2 finds "ABX" through
  // "AB". A length of 0 finds nothing, even in a filled list.
  EXPECT_TRUE(list.Search(u"ABC", 2));
  EXPECT_FALSE(list.Search(u"ABC", 0));
  EXPECT_FALSE(list.Search(u"AC", 2));
  // Removal compares whole words, so "ABC" does not take "ABX" with it.
  list.Remove(u"ABC");
  EXPECT_EQ(WordsOf(list), (std::vector<String>{u"ABX", u"QRS"}));
  list.Remove(u"ABX");
  EXPECT_EQ(WordsOf(list), (std::vector<String>{u"QRS"}));
}

TEST(TZDBWordList, DifferenceUsesTheOtherListsCollation) {
  TZDBWordList mine(kBinary);
  for (const char16_t* w : {u"Apple", u"Cherry", u"banana", u"date"}) mine.Add(w);
  TZDBWordList theirs(kBinaryCaseInsensitive);
  for (const char16_t* w : {u"APPLE", u"DATE", u"fig"}) theirs.Add(w);
  // "Apple" and "date" go because the other list ignores case; under this list's own binary rule
  // they would have stayed. "fig" is absent here and adds nothing. The result is a new list with
  // this list's collation, and the source keeps its four words.
  auto diff = mine.Difference(theirs);
  EXPECT_EQ(diff->GetCollation(), kBinary);
  EXPECT_EQ(WordsOf(*diff), (std::vector<String>{u"Cherry", u"banana"}));
  EXPECT_EQ(mine.GetNumWords(), 4);
}

TEST(TZDBWordList, WildcardQueriesSortAndStringForms) {
  TZDBWordList list(kBinary);
  // The gap between the two commas becomes an empty word, which sorts first. That is why the
  // joined text below begins with the separator.
  list.ConvertFromString(u"pear,,apple,fig*,pear", u",");
  EXPECT_EQ(WordsOf(list), (std::vector<String>{u"", u"apple", u"fig*", u"pear"}));
  EXPECT_EQ(list.ConvertToString(u" | "), u" | apple | fig* | pear");
  EXPECT_TRUE(list.ContainsEndingWildcardWords());
  EXPECT_FALSE(list.ContainsWildcardWords());
  list.Add(u"f*g");
  EXPECT_TRUE(list.ContainsWildcardWords());

  // Words assigned directly come in any order; Sort puts them right so that search works again.
  TZDBWordsArray words;
  for (const char16_t* w : {u"kiwi", u"apple", u"melon", u"banana", u"cherry", u"lime", u"date"})
    words.push_back(std::make_unique<TZDBWord>(w));
  TZDBWordList direct(kBinary);
  direct.SetWords(std::move(words));
  direct.Sort();
  EXPECT_EQ(WordsOf(direct),
            (std::vector<String>{u"apple", u"banana", u"cherry", u"date", u"kiwi", u"lime", u"melon"}));
  EXPECT_TRUE(direct.Search(u"lime"));
  direct.Add(u"fig");
  // "fig" lands behind apple, banana, cherry and date, at index 4, which needs the order that Sort
  // set up.
  EXPECT_EQ(direct.GetWord(4).GetValue(), u"fig");
}

TEST(StopWords, SortedUpperCaseAndComplete) {
  const auto& words = StopWords();
  EXPECT_EQ(words.size(), 144u);
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // is_sorted accepts equal neighbours, so duplicates need this check of their own.
  EXPECT_TRUE(std::adjacent_find(words.begin(), words.end()) == words.end());
  for (const String& w : words) {
    EXPECT_TRUE(IsStopWord(kBinary, w)) << ToUtf8(w);
  }
  EXPECT_FALSE(IsStopWord(kBinary, u"the"));
  EXPECT_TRUE(IsStopWord(kBinaryCaseInsensitive, u"the"));
  EXPECT_TRUE(IsStopWord(kBinaryCaseInsensitive, u"Yours"));
  EXPECT_FALSE(IsStopWord(kBinary, u"THEM1"));
  EXPECT_FALSE(IsStopWord(kBinary, u"AAA"));
  EXPECT_FALSE(IsStopWord(kBinary, u"ZZZ"));
}

// Runs the splitter to the end of the text. The empty word is the sole exit from the loop, and by
// then the position must be one past the last character.
std::vector<String> SplitAll(int32_t collation, StringView text, bool searchWords) {
  std::vector<String> out;
  int32_t position = 1;
  String word;
  for (;;) {
    ExtractNextWord(collation, text, position, word, searchWords);
    if (word.empty()) break;
    out.push_back(word);
  }
  EXPECT_EQ(position, static_cast<int32_t>(text.size()) + 1);
  return out;
}

// Runs shorter than three letters yield no word, which drops "ab" and the pieces of "R2D2".
// Digits, hyphens, the division sign U+00F7 and letters from U+0100 up act as separators. A star
// belongs to a word just when search words are asked for.
TEST(ExtractNextWord, SplitsTextsIntoWords) {
  const struct {
    int32_t collation;
    const char16_t* text;
    bool search;
    std::vector<String> words;
  } cases[] = {
      {kBinary, u"The 2 quick-brown foxes", false, {u"The", u"quick", u"brown", u"foxes"}},
      {kBinary, u"THE END", false, {u"END"}},
      {kBinaryCaseInsensitive, u"The end of the story", false, {u"end", u"story"}},
      {kBinary, u"th* ab R2D2", true, {u"th*"}},
      {kBinary, u"*", true, {u"*"}},
      {kBinary, u"a*b over the* stars", true, {u"a*b", u"over", u"the*", u"stars"}},
      {kBinary, u"th* and", false, {u"and"}},  // the lower-case stop word counts under case
      {kBinary, u"na\u00EFve caf\u00E9\u00F7bar \u0100\u0101xyz", false, {u"na\u00EFve", u"caf\u00E9", u"bar", u"xyz"}},
      {kBinary, u"", false, {}},
      {kBinary, u"   ,,,  ", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitAll(c.collation, c.text, c.search), c.words) << ToUtf8(c.text);
  }
}

TEST(ExtractNextWord, PositionIsLeftAfterTheLastCharacterExamined) {
  int32_t position = 1;
  String word;
  ExtractNextWord(kBinary, u"The 2 quick-brown", position, word, false);
  EXPECT_EQ(word, u"The");
  EXPECT_EQ(position, 5);  // after the blank that ended it
  ExtractNextWord(kBinary, u"The 2 quick-brown", position, word, false);
  EXPECT_EQ(word, u"quick");
  EXPECT_EQ(position, 13);  // after the hyphen
  ExtractNextWord(kBinary, u"The 2 quick-brown", position, word, false);
  EXPECT_EQ(word, u"brown");
  EXPECT_EQ(position, 18);
  // Calling again at the end gives an empty word and leaves the position at 18, one past the 17
  // characters.
  ExtractNextWord(kBinary, u"The 2 quick-brown", position, word, false);
  EXPECT_EQ(word, u"");
  EXPECT_EQ(position, 18);
}

}  // namespace
}  // namespace zdb
