/*
 * Splits text into indexable words and keeps words in sorted lists without duplicates.
 * ExtractNextWord is called repeatedly with the same Position and filters its candidates through
 * IsStopWord, which searches the StopWords table. TZDBWordList holds owned word objects in the
 * order of its collation, and FindWord's binary search depends on that order. Add and Remove go
 * through FindWord and keep the order, while SetWords takes the array as it comes, so an unsorted
 * one needs Sort before the next lookup. FNumWords has to match the vector's size after each
 * change.
 */
#include "engine/foundation/zdbstring_words.h"

#include <algorithm>

#include "engine/foundation/zdbstring.h"
#include "engine/foundation/zdbstring_compare.h"

namespace zdb {

namespace {

// List capacity grows in steps of this many entries, rounded up: 64 words need 64 slots, 65 need
// 128.
constexpr int32_t kWordsBlock = 64;

}  // namespace

// ---- Word splitting -------------------------------------------------------------------------------

const std::vector<String>& StopWords() {
  // Must stay in ascending order, because IsStopWord halves the range; put a new word in its
  // sorted place. Entries under three letters would gain ExtractNextWord nothing, as it drops such
  // candidates before asking.
  static const std::vector<String> words = {
      u"ABOUT",     u"ABOVE",      u"AFAIK",      u"ALL",        u"ALONG",      u"ALSO",       u"ALTHOUGH",
      u"AND",       u"ARE",        u"ARENT",      u"BECAUSE",    u"BEEN",       u"BTW",        u"BUT",
      u"CAN",       u"CANNOT",     u"CANT",       u"COULD",      u"COULDNT",    u"DID",        u"DIDNT",
      u"DOES",      u"DOESNT",     u"DUH",        u"EITHER",     u"ETC",        u"EVEN",       u"EVER",
      u"FOR",       u"FROM",       u"FURTHERMORE", u"FYI",       u"GET",        u"GETS",       u"GOT",
      u"GOTTEN",    u"HAD",        u"HADNT",      u"HARDLY",     u"HAS",        u"HASNT",      u"HAVING",
      u"HENCE",     u"HER",        u"HERE",       u"HEREBY",     u"HEREIN",     u"HEREOF",     u"HEREON",
      u"HERETO",    u"HEREWITH",   u"HERS",       u"HIM",        u"HIS",        u"HOW",        u"HOWEVER",
      u"IMHO",      u"IMO",        u"INTO",       u"ISNT",       u"ITS",        u"LOL",        u"MINE",
      u"NOR",       u"NOT",        u"ONTO",       u"OTHER",      u"OTOH",       u"OUR",        u"OURS",
      u"OUT",       u"OVER",       u"REALLY",     u"ROTFL",      u"SAID",       u"SAME",       u"SHE",
      u"SHOULD",    u"SHOULDNT",   u"SINCE",      u"SOMEWHAT",   u"SUCH",       u"THAN",       u"THAT",
      u"THATLL",    u"THATS",      u"THE",        u"THEIR",      u"THEIRS",     u"THEM",       u"THEN",
      u"THERE",     u"THEREBY",    u"THEREFORE",  u"THEREFROM",  u"THEREIN",    u"THEREOF",    u"THEREON",
      u"THERETO",   u"THEREWITH",  u"THESE",      u"THEY",       u"THEYLL",     u"THEYRE",     u"THIS",
      u"THOSE",     u"THROUGH",    u"THROUGHOUT", u"THUS",       u"TIA",        u"TOO",        u"UNDER",
      u"UNTIL",     u"UNTO",       u"UPON",       u"VERY",       u"WAS",        u"WASNT",      u"WERE",
      u"WERENT",    u"WHAT",       u"WHEN",       u"WHERE",      u"WHEREBY",    u"WHEREIN",    u"WHETHER",
      u"WHICH",     u"WHILE",      u"WHO",        u"WHOM",       u"WHOS",       u"WHOSE",      u"WHY",
      u"WITH",      u"WITHIN",     u"WITHOUT",    u"WONT",       u"WOULD",      u"WOULDNT",    u"YOU",
      u"YOULL",     u"YOUR",       u"YOURE",      u"YOURS"};
  return words;
}

bool IsStopWord(int32_t Collation, StringView Word) {
  const auto& words = StopWords();
  int lo = 0, hi = static_cast<int>(words.size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    // The order of the table and the order under Collation have to agree, otherwise the search can
    // turn to the wrong half and miss a listed word.
    const int c = CompareTextCollated(Collation, words[mid], Word, false, 0);
    if (c == 0) return true;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return false;
}

// Position is 1-based and ends up just past the separator that closed the word, ready for the next
// call. An empty Word on return means the text is used up. Example, with the blank as separator:
// "THE CAT" from 1 reads THE, drops it as a stop word, goes on at 5 and returns CAT with Position
// 8.
void ExtractNextWord(int32_t Collation, StringView Text, int32_t& Position, String& Word, bool SearchWords) {
  Word.clear();
  const int32_t length = static_cast<int32_t>(Text.size());
  if (Position < 1) Position = 1;
  // A rejected candidate leaves Word empty, so the scan moves on to the next one instead of
  // returning.
  while (Word.empty() && Position <= length) {
    String candidate;
    bool wildcard = false;
    while (Position <= length) {
      const Char c = Text[Position - 1];
      ++Position;
      // Tested before the character classes, so that in a search pattern '*' stays in the word
      // whichever class it belongs to.
      if (SearchWords && c == u'*') {
        candidate.push_back(c);
        wildcard = true;
      } else if (WordSeparatorChars->CharInSet(c)) {
        break;
      } else if (LetterChars->CharInSet(c)) {
        candidate.push_back(c);
      }
      // Anything else (digits, codes from 256 on) is skipped without ending the word.
    }
    // Patterns skip the length and stop word tests: "T*" is kept although it has only two
    // characters.
    if (SearchWords && wildcard) {
      Word = std::move(candidate);
    } else if (candidate.size() >= 3 && !IsStopWord(Collation, candidate)) {
      Word = std::move(candidate);
    }
  }
}

// ---- TZDBWord -------------------------------------------------------------------------------------

void TZDBWord::SetValue(String Value) {
  FValue = std::move(Value);
  FContainsWildCard = false;
  FContainsEndingWildCard = false;
  for (size_t i = FValue.size(); i-- > 0;) {
    if (FValue[i] != u'*') continue;
    // A '*' in last place sets only the ending flag, one anywhere else only the general flag.
    // "AB*" sets the first, "A*B" the second, "A*B*" both.
    if (i + 1 == FValue.size()) {
      FContainsEndingWildCard = true;
    } else {
      FContainsWildCard = true;
    }
  }
}

// ---- TZDBWordList ---------------------------------------------------------------------------------

TZDBWordList::TZDBWordList(int32_t CollationToUse) : FCollation(CollationToUse) {}

// Takes over the word objects without sorting them or removing duplicates. The capacity only grows
// here, even when the new array is shorter.
void TZDBWordList::SetWords(TZDBWordsArray Value) {
  FWords = std::move(Value);
  FNumWords = static_cast<int32_t>(FWords.size());
  FWordsCapacity = std::max<int32_t>(FWordsCapacity, (FNumWords + kWordsBlock - 1) / kWordsBlock * kWordsBlock);
  FWords.reserve(static_cast<size_t>(FWordsCapacity));
}

// On a miss, index is the place where inserting value keeps the order. On a hit it is the first
// equal entry probed, not necessarily the lowest when several compare equal.
bool TZDBWordList::FindWord(StringView value, int32_t partialLength, int32_t& index) const {
  int32_t lo = 0, hi = FNumWords - 1, mid = 0;
  int c = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    c = CompareTextCollated(FCollation, FWords[static_cast<size_t>(mid)]->GetValue(), value, false, partialLength);
    if (c == 0) {
      index = mid;
      return true;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // The last probe decides: for D in A, C, E the probes are C, then E; E is greater, so index is
  // 2, between C and E.
  index = FNumWords == 0 ? 0 : (c < 0 ? mid + 1 : mid);
  return false;
}

void TZDBWordList::Add(const String& Value) {
  int32_t index;
  // A word equal to a stored one under the collation is dropped, and the stored spelling stays.
  if (FindWord(Value, 0, index)) return;
  if (FNumWords + 1 > FWordsCapacity) {
    FWordsCapacity = (FNumWords + 1 + kWordsBlock - 1) / kWordsBlock * kWordsBlock;
    FWords.reserve(static_cast<size_t>(FWordsCapacity));
  }
  FWords.insert(FWords.begin() + index, std::make_unique<TZDBWord>(Value));
  ++FNumWords;
}

void TZDBWordList::Remove(const String& Value) {
  int32_t index;
  if (!FindWord(Value, 0, index)) return;
  FWords.erase(FWords.begin() + index);
  --FNumWords;
}

bool TZDBWordList::Search(const String& Value, int32_t PartialLength) const {
  int32_t index;
  return FindWord(Value, PartialLength, index);
}

// Returns a new list of copied words under this list's collation; whether a word counts as present
// is judged by the collation of CompareWordList.
std::unique_ptr<TZDBWordList> TZDBWordList::Difference(const TZDBWordList& CompareWordList) const {
  auto result = std::make_unique<TZDBWordList>(FCollation);
  for (int32_t i = 0; i < FNumWords; ++i) {
    const String& value = FWords[static_cast<size_t>(i)]->GetValue();
    if (!CompareWordList.Search(value, 0)) result->Add(value);
  }
  return result;
}

// A '*' at the very end of a word does not count here; ContainsEndingWildcardWords reports that
// one.
bool TZDBWordList::ContainsWildcardWords() const {
  return std::any_of(FWords.begin(), FWords.begin() + FNumWords,
                     [](const auto& w) { return w->GetContainsWildCard(); });
}

bool TZDBWordList::ContainsEndingWildcardWords() const {
  return std::any_of(FWords.begin(), FWords.begin() + FNumWords,
                     [](const auto& w) { return w->GetContainsEndingWildCard(); });
}

// Sorts the inclusive range left to right by swapping the owning pointers. Both scans stop at
// entries equal to the pivot, which keeps them inside the range without a bounds test. Afterwards
// j < i, so the two remaining parts do not overlap.
void TZDBWordList::QuickSort(int32_t left, int32_t right) {
  while (left < right) {
    int32_t i = left, j = right;
    const String pivot = FWords[static_cast<size_t>((left + right) / 2)]->GetValue();
    while (i <= j) {
      while (CompareTextCollated(FCollation, FWords[static_cast<size_t>(i)]->GetValue(), pivot, false, 0) < 0) ++i;
      while (CompareTextCollated(FCollation, FWords[static_cast<size_t>(j)]->GetValue(), pivot, false, 0) > 0) --j;
      if (i <= j) {
        std::swap(FWords[static_cast<size_t>(i)], FWords[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller side, loop on the larger: the stack stays logarithmic.
    if (j - left < right - i) {
      QuickSort(left, j);
      left = i;
    } else {
      QuickSort(i, right);
      right = j;
    }
  }
}

void TZDBWordList::Sort() {
  if (FNumWords > 1) QuickSort(0, FNumWords - 1);
}

void TZDBWordList::Clear() {
  FWords.clear();
  FNumWords = 0;
}

// Words are written unescaped, so ConvertFromString restores the same words only if none contains
// Separator.
String TZDBWordList::ConvertToString(StringView Separator) const {
  String result;
  for (int32_t i = 0; i < FNumWords; ++i) {
    if (i > 0) result.append(Separator);
    result.append(FWords[static_cast<size_t>(i)]->GetValue());
  }
  return result;
}

// Adds to the present items without clearing them. Pieces go through Add, so they end up in
// collation order and repeats collapse.
void TZDBWordList::ConvertFromString(StringView Value, StringView Separator) {
  // An empty separator would be found at 0 and remove nothing, so the loop below would not end;
  // the whole text is taken as one word instead.
  if (Separator.empty()) {
    if (!Value.empty()) Add(String(Value));
    return;
  }
  // Empty pieces at the start or in the middle are passed to Add, but a trailing separator yields
  // none: "A,,B," split at "," gives "A", "" and "B".
  while (!Value.empty()) {
    const size_t at = Value.find(Separator);
    if (at == StringView::npos) {
      Add(String(Value));
      break;
    }
    Add(String(Value.substr(0, at)));
    Value.remove_prefix(at + Separator.size());
  }
}

}  // namespace zdb
