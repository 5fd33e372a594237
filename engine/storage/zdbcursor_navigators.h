#pragma once
// The navigators a local cursor moves with: the rows navigator and the index navigators of the table,
// each with the cursor's view of the table added.
//
// What the cursor adds to a navigator:
//   - visibility: a row qualifies only when the cursor shows it (its bit in the cursor's filter
//     bitmap while filters are in effect); in physical order a free slot never qualifies;
//   - with filters in effect the rows navigator jumps from set bit to set bit instead of reading the
//     rows in between, and reads ahead by the run of consecutive visible rows;
//   - the index navigator of the cursor's active index stops at the cursor's key range, and every
//     index navigator skips keys that differ from the cursor's restricted key while a locate or find
//     runs.
//
// A navigator belongs to its cursor, which outlives it; like the cursor it is used by one thread.

#include <cstdint>
#include <memory>

#include "engine/storage/zdbindex_file_navigator.h"
#include "engine/storage/zdbrows_file.h"

namespace zdb {

class TZDBLocalCursor;

class TZDBCursorRowsetNavigator : public TZDBRowsetNavigator {
 public:
  TZDBCursorRowsetNavigator(TZDBLocalCursor& Cursor, TZDBRowsetManager& Manager);
  ~TZDBCursorRowsetNavigator() override;

  TZDBLocalCursor& GetCursor() const { return *FCursor; }
  // The navigator goes into another cursor over the same table (see TZDBLocalCursorParts).
  void MoveToCursor(TZDBLocalCursor& Cursor) { FCursor = &Cursor; }

  int32_t GetRowCount() override;
  bool CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop) override;
  int32_t GetReadAhead(int32_t Value, int32_t Direction, int32_t MaxBits) override;
  int32_t Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

 private:
  // Reads row Number (read-ahead in Direction by the run of visible rows) and makes it current;
  // false with FoundChanges when the file changed under the read.
  bool ReadVisibleRow(int32_t Number, int32_t Direction, bool& FoundChanges);
  // Next or Prior through the filter bitmap.
  bool StepToVisibleRow(bool Forward, bool& FoundChanges);
  void SetNoRow();

  TZDBLocalCursor* FCursor;
  std::unique_ptr<TZDBRowsetRowValues> FCompareValues;
};

class TZDBCursorIndexNavigator : public TZDBIndexNavigator {
 public:
  TZDBCursorIndexNavigator(TZDBLocalCursor& Cursor, TZDBIndexManager& Manager, int32_t Number);
  ~TZDBCursorIndexNavigator() override;

  TZDBLocalCursor& GetCursor() const { return *FCursor; }
  // The navigator goes into another cursor over the same table (see TZDBLocalCursorParts).
  void MoveToCursor(TZDBLocalCursor& Cursor) { FCursor = &Cursor; }

  int32_t GetRowCount() override;
  bool CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop) override;

  const TZDBKeyValues* GetRangeStartValues() override;
  const TZDBKeyValues* GetRangeEndValues() override;
  int32_t CheckRange(const TZDBValues& Values) override;
  bool GetKeyRestricted() override;
  int32_t CheckRestrictedKey(const TZDBIndexKey& Key) override;

 private:
  // The cursor's navigation bounds, which apply to this navigator only while its index is the active one.
  bool Bounds(const TZDBKeyValues*& Start, const TZDBKeyValues*& End);

  TZDBLocalCursor* FCursor;
};

}  // namespace zdb
