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
// entries whose first value is NULL are passed over by comparisons, IN and range walks.

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdbindex_file_navigator.h"
#include "engine/storage/zdbrows_file.h"

namespace zdb {

class TZDBLocalFilter;
class TZDBLocalEvaluatorBase;

class TZDBFilterRowsetNavigator {
 public:
  TZDBFilterRowsetNavigator(TZDBRowsetManager& Manager, int32_t CharacterSet);
  ~TZDBFilterRowsetNavigator();

  // The rows for which Token holds (see the file comment for UpperOperator).
  void BuildUnoptimizedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator,
                              TZDBLocalEvaluatorBase& Evaluator, TZDBExprToken& Token);
  // The rows that are not deleted.
  void BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap, TZDBTokenOperator UpperOperator);

 private:
  // Visits the candidate rows (every row number unless AndOnly): Test(values) decides the bit.
  template <class F>
  void Scan(TZDBSparseBitmap& Bitmap, bool AndOnly, F&& Test);

  TZDBRowsetManager& FManager;
  TZDBRowsetRowValues FValues;
};

class TZDBFilterIndexNavigator : public TZDBIndexNavigator {
 public:
  TZDBFilterIndexNavigator(TZDBLocalFilter& Filter, TZDBIndexManager& Manager, int32_t Number);
  ~TZDBFilterIndexNavigator() override;

  // The rows of the entries that satisfy a comparison, BETWEEN, IN or NULL test on the index's first
  // column. The value tokens must have been evaluated.
  void BuildOptimizedBitmap(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token);
  // The rows of every entry.
  void BuildNonDeletedBitmap(TZDBSparseBitmap& Bitmap);
  // The estimated number of rows the condition selects, from the index's estimates; CountUnoptimized
  // is the index's entry count.
  int32_t CountOptimized(TZDBExprToken& Token);
  int32_t CountUnoptimized();

 private:
  // Entries from Search(Value) (or the first entry with Value null) on, while Keep(entry) is 1; 0
  // skips an entry, -1 ends the walk. Marks each kept entry's row.
  template <class F>
  bool Walk(TZDBSparseBitmap& Bitmap, const TZDBValue* Value, F&& Keep);
  // The same walk from the last entry backwards.
  template <class F>
  bool WalkBack(TZDBSparseBitmap& Bitmap, F&& Keep);
  // The key of one value, typed like the index's first column.
  TZDBIndexKeyValues& KeyOf(int32_t Slot, const TZDBValue& Value);
  int32_t Estimate(const TZDBValue& Value, bool Next);
  int32_t CompareEntry(int32_t Slot);
  bool EntryNull();
  bool Descending() const;
  void BuildCondition(TZDBSparseBitmap& Bitmap, TZDBExprToken& Token, bool& Changes);

  TZDBLocalFilter& FFilter;
  std::unique_ptr<TZDBContainedIndexKeyValues> FKeys[2];
  bool FStandardNullBehavior;
  int32_t FBitCount = 0;
};

}  // namespace zdb
