#pragma once
// The two navigators an expression filter builds its bitmaps with.
//
// TZDBFilterRowsetNavigator answers a condition by reading rows in physical order and evaluating the
// condition on each; under an AND it visits only the candidate rows (the set bits) and reads them in
// runs. TZDBFilterIndexNavigator answers a condition from the keys of one index without reading rows,
// and estimates how many rows a condition selects.
//
// Both share the table's buffer cache. Whenever a read reports that the table's files changed under
// it (FoundChanges), the operation starts over from scratch: bitmaps cleared, counts recomputed.
//
// NULLs: with standard NULL behaviour a comparison with a NULL value selects nothing, and index
// entries with a NULL among the compared values (the first one, or one per member when the column
// side is a row value such as (A, B) >= (1, 2)) are passed over by comparisons, IN and range walks.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "engine/storage/zdbrows_file.h"

namespace zdb {

class TZDBLocalFilter;
class TZDBLocalEvaluatorBase;

// The literal prefix of a LIKE condition whose evaluated pattern an index can seek: a pattern of
// literal characters followed by "%" only, with no "_" anywhere, over a column whose collation has
// locale 0. False (Prefix untouched) otherwise, and for a NULL pattern.
bool LikeSeekPrefix(const TZDBExprToken& Token, String& Prefix);
// The escape character of a LIKE condition (its third argument), 0 when none.
Char LikeEscape(const TZDBExprToken& Token);

// A comparison of a column of the filtered row with a constant, tested on the row's stored bytes:
// an Integer column with an Integer constant, such as "Amount < 50" or "50 > Amount" (the evaluator
// would read the same four bytes through the row's values and compare them as numbers), or a Char or
// VarChar column of Unicode rows with a character constant under the binary collation, such as
// "City = 'C7'" (the evaluator would compare the same units, trailing blanks not counting). A NULL in
// the row is left to the evaluator, so that the session's NULL behaviour decides as it does for any
// other condition. Also an Integer column IN a sub-query that does not depend on the row, such as
// "ID IN (SELECT CustomerID FROM Orders WHERE Amount = 7)": the four bytes are looked up in the
// sub-query's values (see TZDBLocalEvaluatorBase::InQueryValueSet), which the evaluator would search
// for the same number.
struct TZDBRawComparison {
  // From the condition, when it has that shape (Evaluator evaluates the constant, or runs the
  // sub-query); false otherwise. Rows: how many rows the walk tests.
  bool Prepare(TZDBLocalEvaluatorBase& Evaluator, TZDBExprToken& Token, const TZDBRowValues& Values,
               int32_t RowSize, int32_t CharacterSet, int64_t Rows);
  // 1 the condition holds for the row image, 0 it does not, -1 the row's value is NULL.
  int32_t Test(const uint8_t* Image) const {
    if (Image[Offset] == 0) return -1;
    if (InQuery != nullptr) {
      // The sub-query runs when the first row needs it, as the evaluator would run it: a walk of no
      // row, or of NULLs only, runs it never.
      if (InSet == nullptr && (InRefused || !TakeInSet())) return -1;
      int32_t value = 0;
      std::memcpy(&value, Image + Offset + 1, sizeof value);
      return InSet->count(value) != 0 ? 1 : 0;
    }
    int32_t c = 0;
    if (Text) {
      c = CompareText(Image + Offset);
    } else {
      int32_t value = 0;
      std::memcpy(&value, Image + Offset + 1, sizeof value);
      c = Swapped ? (Constant < value ? -1 : Constant > value ? 1 : 0)
                  : (value < Constant ? -1 : value > Constant ? 1 : 0);
    }
    switch (Operator) {
      case toEQ: return c == 0;
      case toNE: return c != 0;
      case toLT: return c < 0;
      case toLE: return c <= 0;
      case toGT: return c > 0;
      case toGE: return c >= 0;
      default: return -1;
    }
  }

  int32_t Offset = 0;
  int32_t Constant = 0;
  TZDBTokenOperator Operator = toNONE;
  // The constant is the left operand.
  bool Swapped = false;

  // A character column: its slot's size and declared length, whether it is VarChar, and the
  // constant's text.
  bool Text = false;
  bool Varying = false;
  int32_t SlotSize = 0;
  int32_t Length = 0;
  String TextConstant;

  // IN over a sub-query: the condition, and the values a row's number passes with (the evaluator's,
  // valid for the walk) once asked for; refused, every row goes to the evaluator.
  TZDBExprToken* InQuery = nullptr;
  TZDBLocalEvaluatorBase* InEvaluator = nullptr;
  int64_t InRows = 0;
  mutable const std::unordered_set<int64_t>* InSet = nullptr;
  mutable bool InRefused = false;

 private:
  bool TakeInSet() const;
  bool PrepareText(TZDBLocalEvaluatorBase& Evaluator, const TZDBExprToken& Token, TZDBExprToken& ConstantToken,
                   const TZDBRowValue& Value, int32_t SlotOffset, int32_t Slot);
  // The left operand's order against the right one for a character slot that holds a value.
  int32_t CompareText(const uint8_t* Slot) const;
};

class TZDBFilterRowsetNavigator {
 public:
  TZDBFilterRowsetNavigator(TZDBRowsetManager& Manager, int32_t CharacterSet);
  ~TZDBFilterRowsetNavigator();

  // The rows for which Token holds (see the file comment for UpperOperator). Tested, when given, is
  // pointed at each row as it is tested.
  void BuildUnoptimizedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator,
                              TZDBLocalEvaluatorBase& Evaluator, TZDBExprToken& Token,
                              TZDBValues** Tested = nullptr);
  // The rows that are not deleted.
  void BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator);
  // Visits the live rows among Bitmap's set bits in ascending order (Bitmap itself is not changed).
  void VisitRows(const TZDBSparseBitmap& Bitmap, const std::function<void(TZDBRowValues&)>& Visit);

 private:
  // Visits the candidate rows (every row number unless AndOnly): Test(values) decides the bit.
  // Raw, when given, decides the rows it can before Test sees them.
  template <class F>
  void Scan(TZDBSparseBitmap& Bitmap, bool AndOnly, const TZDBRawComparison* Raw, F&& Test);
  // Scan over every row number: the rows the cache holds come from the cache, the others from runs
  // read past it (see TZDBTableFileManager::ReadRunPastCache). The first rows that pass, up to half
  // the cache, are left in the cache for the reads of the kept rows that usually follow.
  template <class F>
  void ScanPastCache(TZDBSparseBitmap& Bitmap, const TZDBRawComparison* Raw, F&& Test);
  // The walk over Bitmap's set bits that Scan and VisitRows share: each live candidate goes through
  // TestCachedRow, and Failed(number) hears of each that does not pass; a change by another process
  // starts the walk again from the first bit.
  template <class F, class G>
  void WalkSetBits(const TZDBSparseBitmap& Bitmap, const TZDBRawComparison* Raw, F&& Test, G&& Failed);
  // Raw's answer for a live cached row when it has one, else Test(values) over Row; Status other
  // than live fails.
  template <class F>
  bool TestRow(TZDBRowsetRow& Row, const TZDBRawComparison* Raw, F&& Test);
  // TestRow over row Number taken from the cache and put back: 1 passes, 0 fails, -1 the row could not
  // be had (Changes tells when another process changed the file).
  template <class F>
  int32_t TestCachedRow(int32_t Number, bool ReadAhead, int32_t ReadAheadRows, const TZDBRawComparison* Raw,
                        F&& Test, bool& Changes);

  TZDBRowsetManager& FManager;
  TZDBRowsetRowValues FValues;
  // A row read past the cache is copied into this row of no cache; the run it came from is FRun.
  std::unique_ptr<TZDBRowsetRow> FScratchRow;
  TZDBMemoryStream FRun;
};

class TZDBFilterIndexNavigator : public TZDBIndexNavigator {
 public:
  TZDBFilterIndexNavigator(TZDBLocalFilter& Filter, TZDBIndexManager& Manager, int32_t Number);
  ~TZDBFilterIndexNavigator() override;

  // The rows of the entries that satisfy a comparison, BETWEEN, IN or NULL test on the index's first
  // column. The value tokens must have been evaluated.
  void BuildOptimizedBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token);
  // After BuildOptimizedBitmap for an equality: the key every entry it marked equals by value (on the
  // key's own values, which may be fewer than the index's columns). Null after any other walk or
  // estimate, which builds its keys anew.
  const TZDBIndexKeyValues* GetEqualityKey() const { return FEqualityWalked ? FKeys[0].get() : nullptr; }
  // The rows of the entries that satisfy two comparisons (">=", ">", "<=" or "<") of the index's first
  // column with evaluated values, one bounding the stretch of the index each selects from below, the
  // other from above, such as "ID >= 10" and "ID < 20": the stretch between them walked once, with
  // what walking each and keeping the rows both mark would give. False, Bitmap untouched, when both
  // bound the same end.
  bool BuildSpanBitmap(TZDBSparseBitmap& Bitmap, const TZDBExprToken& First, const TZDBExprToken& Second);
  // The rows an equality ("column = value", its value evaluated) selects, as BuildOptimizedBitmap
  // marks them, appended to Rows in index order without a bitmap: a join's probe, repeated for every
  // driver row, mostly finds a few rows or none.
  void CollectEqualRows(TZDBExprToken& Token, int32_t BitCount, std::vector<int32_t>& Rows);
  // The same for an equality whose value is the whole number Whole, worked out by the caller (a join's
  // key read straight from the driver row): the key holds the number as KeyOf holds a value of an exact
  // integer type. False, with nothing collected, when the index's first column holds no whole number
  // or the condition compares a row value: the caller evaluates the value side instead.
  bool CollectEqualRowsOfWhole(TZDBExprToken& Token, int32_t BitCount, int64_t Whole, std::vector<int32_t>& Rows);
  // An equality ("column = value", its value evaluated) of a one-column unique index under the standard
  // NULL rules: the row BuildOptimizedBitmap would mark (among the first BitCount row numbers), 0 for
  // none, found by one search of the index without a walk or a bitmap (a prepared query's look-up by
  // its key); GetEqualityKey answers afterwards as after that walk. -1 for any other condition or index,
  // and where the search leaves the answer open: BuildOptimizedBitmap decides.
  int32_t FindSingleRow(TZDBExprToken& Token, int32_t BitCount);
  // The rows of every entry.
  void BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap);
  // LIKE and NOT LIKE on the index's first column, the pattern (and escape) tokens evaluated: with
  // Seek and a prefix pattern, a walk over the entries that start with the prefix (NOT LIKE: over
  // those that do not); otherwise every entry's text matched against the pattern. Entries with a NULL
  // first value are never selected.
  void BuildLikeBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token, bool Seek);
  // MIN (Max false) or MAX over the index's first column: the one row at the low or high end whose
  // value is not NULL. Under an AND only Bitmap's rows compete, and Bitmap stays as it was when none
  // of them has a value.
  void BuildMinMaxBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator, bool Max);
  // A text index: the rows whose entries hold every word (Any false) or any word. A word ending in
  // "*" matches the entries that start with it; with Seek each word is looked up, otherwise every
  // entry is matched against each word ("*" as the wildcard).
  void BuildContainsBitmap(TZDBSparseBitmap& Bitmap, const std::vector<String>& Words, bool Any, bool Seek,
                           int32_t Collation);
  int32_t CountOptimizedContains(const std::vector<String>& Words);
  // The estimated number of rows the condition selects, from the index's estimates; CountUnoptimized
  // is the index's entry count.
  int32_t CountOptimized(TZDBExprToken& Token);
  int32_t CountUnoptimized();

 private:
  // From the current entry (when On) in the direction given, while Keep(entry) is 1; 0 skips an
  // entry, -1 ends the walk. Marks each kept entry's row; false when the index changed meanwhile.
  template <class F>
  bool MarkKept(TZDBSparseBitmap& Bitmap, bool On, bool& Changes, bool Forward, F&& Keep);
  // Entries from Search(Key) (or the first entry with Key null) on, while Keep(entry) is 1; 0 skips
  // an entry, -1 ends the walk. Marks each kept entry's row.
  template <class F>
  bool Walk(TZDBSparseBitmap& Bitmap, TZDBIndexKeyValues* Key, F&& Keep);
  // The same walk over the entries where they lie in the index's pages, Keep given each entry: the
  // navigator's position stays as it was.
  template <class F>
  bool ScanWalk(TZDBSparseBitmap& Bitmap, TZDBIndexKeyValues* Key, F&& Keep);
  // The same walk from the last entry backwards.
  template <class F>
  bool WalkBack(TZDBSparseBitmap& Bitmap, F&& Keep);
  // The key of one value, typed like the index's first column. A whole-number column given a value
  // it cannot hold (a fraction, a number past its range) gets the nearest value it can hold, and the
  // slot's tie says on which side of the value the entries equal to the key lie.
  TZDBIndexKeyValues& KeyOf(int32_t Slot, const TZDBValue& Value);
  // Slot's key, made (or taken from the index manager) at its first use; its values and count are the
  // caller's to set.
  TZDBContainedIndexKeyValues& SlotKey(int32_t Slot);
  // Member of Slot's key was stored Sign (against its value) from the value it was made from: the key
  // ends with that member, and entries equal to it compare as Sign in index order.
  void SetKeyTie(int32_t Slot, int32_t Member, int32_t Sign);
  // The key of an evaluated value node: a row value gives one key value per member.
  TZDBIndexKeyValues& KeyOf(int32_t Slot, const TZDBExprToken& ValueToken);
  // A key of Count NULL values in Slot.
  TZDBIndexKeyValues& NullKeyOf(int32_t Slot, int32_t Count);
  // How many leading key values a condition compares: the members of a row value on its column
  // side, else 1. NULL tests of entries look at that many values.
  void SetKeyValueCount(const TZDBExprToken& Token);
  int32_t Estimate(const TZDBValue& Value, bool Next, int32_t PartialLength = 0);
  int32_t Estimate(TZDBIndexKeyValues& Key, bool Next, int32_t PartialLength = 0);
  // A text key of Text in Slot.
  TZDBIndexKeyValues& TextKeyOf(int32_t Slot, const String& Text);
  // Entries from Search(Key, PartialLength) on while Keep(entry) is 1 (0 skips, -1 ends); nothing
  // when the search finds no entry.
  template <class F>
  bool WalkFrom(TZDBSparseBitmap& Bitmap, TZDBIndexKeyValues& Key, int32_t PartialLength, F&& Keep);
  int32_t CompareEntry(int32_t Slot) { return CompareEntry(Slot, GetKey()); }
  int32_t CompareEntry(int32_t Slot, TZDBIndexKey& Entry);
  // CompareEntry of the entry of key KeyIndex of Page, a leaf holding keys.
  int32_t CompareStoredKey(int32_t Slot, TZDBIndexPage& Page, int32_t KeyIndex);
  // The last leaf a walk's entries were met on, and its first key that does not pass the walk's bound
  // (the leaf's key count when every key from the walk's first entry there on passes).
  struct TLeafPass {
    const TZDBIndexPage* Page = nullptr;
    int32_t Number = 0;
    int32_t End = 0;
  };
  // Whether Entry passes Inside(CompareEntry(Slot, Entry)), for a walk in index order whose entries
  // pass up to some place and none after it (the lower part of the index up to a bound): at the first
  // entry of a leaf that passes, the first key of the leaf past it that does not is found by halving,
  // and the leaf's next entries are told by their place, without a comparison each (a hundred entries
  // of a leaf cost seven comparisons instead of a hundred). Leaf keeps that place for the walk (empty
  // at its start).
  template <class F>
  bool PassesLeadingBound(int32_t Slot, TZDBIndexKey& Entry, F&& Inside, TLeafPass& Leaf);
  // The current entry (or Entry) has a NULL among its compared values; has only NULLs there.
  bool EntryNull() { return EntryNull(GetKey()); }
  bool EntryNull(TZDBIndexKey& Entry);
  bool EntryAllNull() { return EntryAllNull(GetKey()); }
  bool EntryAllNull(TZDBIndexKey& Entry);
  bool Descending() const;
  void BuildCondition(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token, bool& Changes);
  // The entries equal to Key (slot 0's), read where they lie in the index: Mark(number) for the row of
  // each. False when the index changed meanwhile.
  template <class F>
  bool WalkEqualRun(TZDBIndexKeyValues& Key, F&& Mark);

  TZDBLocalFilter& FFilter;
  std::unique_ptr<TZDBContainedIndexKeyValues> FKeys[2];
  // The index manager's layouts generation when each key was made or taken: the keys go back to the
  // manager with it.
  int32_t FKeyGenerations[2] = {-1, -1};
  // Per slot: 0 when the key holds its value exactly, else the sign, in index order, of entries equal
  // to the key against the value.
  int32_t FKeyTies[2] = {0, 0};
  // Per slot: the key taken apart for the comparisons with entries (see CompareEntry), until the key
  // is built again.
  TZDBIndexPage::TPreparedValues FPrepared[2];
  bool FPreparedKeys[2] = {false, false};
  // The last walk was an equality run from FKeys[0], which no key building has touched since.
  bool FEqualityWalked = false;
  bool FStandardNullBehavior;
  int32_t FBitCount = 0;
  int32_t FKeyValueCount = 1;
};

}  // namespace zdb
