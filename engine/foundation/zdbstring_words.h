#pragma once
// Words and sorted word lists: what a full-text index makes of a text value or a search expression.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"

namespace zdb {

// One word. A '*' before the last character makes it a wildcard word, a '*' as the last character an
// ending-wildcard (prefix) word; the flags follow every change of the value.
class TZDBWord {
 public:
  TZDBWord() = default;
  explicit TZDBWord(String value) { SetValue(std::move(value)); }

  const String& GetValue() const { return FValue; }
  void SetValue(String Value);
  bool GetContainsWildCard() const { return FContainsWildCard; }
  bool GetContainsEndingWildCard() const { return FContainsEndingWildCard; }

 private:
  String FValue;
  bool FContainsWildCard = false;
  bool FContainsEndingWildCard = false;
};

using TZDBWordsArray = std::vector<std::unique_ptr<TZDBWord>>;

// A duplicate-free list of words, ascending under its collation.
// Invariant kept by Add: the first NumWords entries of Words are in ascending order and no two compare
// equal. After Words was assigned directly, Sort restores the order (not the freedom from duplicates).
// The list owns its words. Not synchronised: one thread at a time.
class TZDBWordList {
 public:
  explicit TZDBWordList(int32_t CollationToUse);
  virtual ~TZDBWordList() = default;

  int32_t GetCollation() const { return FCollation; }
  int32_t GetNumWords() const { return FNumWords; }
  const TZDBWordsArray& GetWords() const { return FWords; }
  // Takes the words as they are; NumWords becomes their count.
  void SetWords(TZDBWordsArray Value);
  const TZDBWord& GetWord(int32_t Index) const { return *FWords[static_cast<size_t>(Index)]; }

  // Inserts the word at its place unless an equal one is present.
  void Add(const String& Value);
  // Removes the word comparing equal to Value, if any.
  void Remove(const String& Value);
  // Whether a word compares equal; with PartialLength > 0 only that many leading characters count.
  bool Search(const String& Value, int32_t PartialLength = 0) const;
  // A new list, in this list's collation, of this list's words that CompareWordList does not hold.
  std::unique_ptr<TZDBWordList> Difference(const TZDBWordList& CompareWordList) const;
  bool ContainsWildcardWords() const;
  bool ContainsEndingWildcardWords() const;
  void Sort();
  void Clear();

  String ConvertToString(StringView Separator) const;
  // Adds each piece of Value between separators (an empty piece is an empty word).
  void ConvertFromString(StringView Value, StringView Separator);

 private:
  // Binary search; returns whether found and, in index, the match or the insertion place.
  bool FindWord(StringView value, int32_t partialLength, int32_t& index) const;
  void QuickSort(int32_t left, int32_t right);

  int32_t FCollation;
  int32_t FNumWords = 0;
  int32_t FWordsCapacity = 0;
  TZDBWordsArray FWords;
};

// The built-in full-text word splitter. Position is 1-based and is left just after the last character
// examined; Word is empty when the text holds no further acceptable word. With SearchWords, '*' is kept
// as a wildcard and a word holding one is taken whatever its length.
void ExtractNextWord(int32_t Collation, StringView Text, int32_t& Position, String& Word, bool SearchWords);
// Whether Word is one of the built-in stop words under the collation.
bool IsStopWord(int32_t Collation, StringView Word);
// The stop words, upper case, in ascending order.
const std::vector<String>& StopWords();

}  // namespace zdb
