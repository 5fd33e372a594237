#include "engine/storage/zdbcursor_navigators.h"

#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdbrows_walk.h"

namespace zdb {

// ---- TZDBCursorRowsetNavigator --------------------------------------------------------------------------

TZDBCursorRowsetNavigator::TZDBCursorRowsetNavigator(TZDBLocalCursor& Cursor, TZDBRowsetManager& Manager)
    : TZDBRowsetNavigator(Manager), FCursor(&Cursor) {}

TZDBCursorRowsetNavigator::~TZDBCursorRowsetNavigator() = default;

int32_t TZDBCursorRowsetNavigator::GetRowCount() { return FCursor->GetRowCount(); }

bool TZDBCursorRowsetNavigator::CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop) {
  if (!TZDBRowsetNavigator::CheckRow(RowNumber, Direction, Stop)) return false;
  // A free slot holds no row: physical order never shows it.
  if (RowNumber == GetRow().GetNumber() && GetRow().GetStatus() == TZDBRowsetRow::StatusFree) return false;
  return FCursor->IsRowInFilter(RowNumber);
}

int32_t TZDBCursorRowsetNavigator::GetReadAhead(int32_t Value, int32_t Direction, int32_t MaxBits) {
  if (!FCursor->GetFiltersInEffect()) return FCursor->GetReadAhead(Value, Direction, MaxBits);
  if (Direction == NavigateForward) return FCursor->GetFilterBitmap().NextBitsSet(Value, MaxBits);
  if (Direction == NavigateBackward) return FCursor->GetFilterBitmap().PriorBitsSet(Value, MaxBits);
  return 1;
}

void TZDBCursorRowsetNavigator::SetNoRow() {
  SetRow(nullptr);
  FBOF = true;
  FEOF = true;
}

bool TZDBCursorRowsetNavigator::ReadVisibleRow(int32_t Number, int32_t Direction, bool& FoundChanges) {
  TZDBRowsetManager& rows = GetRowsetManager();
  // A visible row just ahead of the current one, in a file larger than its cache: a step of a walk
  // over the visible rows, read past the cache as the rows navigator's walk reads it.
  const int32_t current = GetRow().GetNumber();
  if ((Direction == NavigateForward || Direction == NavigateBackward) && TZDBRowsetRunReader::ReadsPast(rows) &&
      IsRunStep(current, Number, Direction == NavigateForward, rows.BufferSize()))
    return TZDBRowsetNavigator::GotoNumber(Number, Direction, FoundChanges);
  // A cached row is taken where the look-up found it, instead of being looked up again.
  TZDBRowsetRow* row = rows.RetrieveCachedRow(Number);
  if (row == nullptr) {
    // The read fetches the run of visible rows that starts at the row itself: counted from the row's
    // own bit, the run after it would leave its last row to a read of its own (a join's few rows of one
    // key took two reads where one does).
    const int32_t from = Direction == NavigateBackward ? Number + 1 : Number - 1;
    const int32_t readAhead = GetReadAhead(from, Direction, rows.GetMaxReadAheadBuffers());
    row = rows.GetRow(Number, readAhead > 1, Direction, readAhead, FoundChanges);
    if (FoundChanges || row == nullptr) return false;
  }
  try {
    SetRow(row);
  } catch (...) {
    rows.PutRow(row);
    throw;
  }
  rows.PutRow(row);
  return true;
}

bool TZDBCursorRowsetNavigator::First(bool& FoundChanges) {
  if (!FCursor->GetFiltersInEffect()) return TZDBRowsetNavigator::First(FoundChanges);
  FoundChanges = false;
  const TZDBSparseBitmap& bitmap = FCursor->GetFilterBitmap();
  int32_t number = 0;
  if (bitmap.GetBitCount() > 0 && bitmap.NextBitSet(number)) {
    if (!ReadVisibleRow(number, NavigateForward, FoundChanges)) return false;
    FBOF = true;
    FEOF = false;
    return true;
  }
  SetNoRow();
  return false;
}

bool TZDBCursorRowsetNavigator::Last(bool& FoundChanges) {
  if (!FCursor->GetFiltersInEffect()) return TZDBRowsetNavigator::Last(FoundChanges);
  FoundChanges = false;
  const TZDBSparseBitmap& bitmap = FCursor->GetFilterBitmap();
  int32_t number = bitmap.GetBitCount() + 1;
  if (bitmap.GetBitCount() > 0 && bitmap.PriorBitSet(number)) {
    if (!ReadVisibleRow(number, NavigateBackward, FoundChanges)) return false;
    FBOF = false;
    FEOF = true;
    return true;
  }
  SetNoRow();
  return false;
}

bool TZDBCursorRowsetNavigator::Next(bool& FoundChanges) {
  if (!FCursor->GetFiltersInEffect()) return TZDBRowsetNavigator::Next(FoundChanges);
  return StepToVisibleRow(true, FoundChanges);
}

bool TZDBCursorRowsetNavigator::Prior(bool& FoundChanges) {
  if (!FCursor->GetFiltersInEffect()) return TZDBRowsetNavigator::Prior(FoundChanges);
  return StepToVisibleRow(false, FoundChanges);
}

bool TZDBCursorRowsetNavigator::StepToVisibleRow(bool Forward, bool& FoundChanges) {
  FoundChanges = false;
  const TZDBSparseBitmap& bitmap = FCursor->GetFilterBitmap();
  if (bitmap.GetBitCount() < 1) {
    SetNoRow();
    return false;
  }
  int32_t number = GetRow().GetNumber();
  if (Forward ? bitmap.NextBitSet(number) : bitmap.PriorBitSet(number)) {
    if (!ReadVisibleRow(number, Forward ? NavigateForward : NavigateBackward, FoundChanges)) return false;
    FBOF = false;
    FEOF = false;
    return true;
  }
  // Past the last visible row in the direction of the step.
  FBOF = !Forward;
  FEOF = Forward;
  return false;
}

int32_t TZDBCursorRowsetNavigator::Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                          bool& FoundChanges) {
  if (!FCursor->GetFiltersInEffect()) {
    return TZDBRowsetNavigator::Search(SearchValues, PartialLength, CaseInsensitive, FoundChanges);
  }
  FoundChanges = false;
  const TZDBSparseBitmap& bitmap = FCursor->GetFilterBitmap();
  TZDBRowsetManager& rows = GetRowsetManager();
  // Made at the first filtered search: most cursors (every query execution's) never search.
  if (!FCompareValues) FCompareValues = std::make_unique<TZDBRowsetRowValues>(rows, FCursor->GetCharacterSet());
  int32_t number = 0;
  bool any = false;
  while (bitmap.GetBitCount() > 0 && bitmap.NextBitSet(number)) {
    any = true;
    const int32_t readAhead = rows.ReadAheadFor(
        number, [&] { return GetReadAhead(number, NavigateForward, rows.GetMaxReadAheadBuffers()); });
    TZDBRowsetRow* row = rows.GetRow(number, readAhead > 1, NavigateForward, readAhead, FoundChanges);
    if (FoundChanges || row == nullptr) return 1;
    int32_t compared = 1;
    try {
      FCompareValues->SetRow(row);
      compared = FCompareValues->Compare(SearchValues, PartialLength, CaseInsensitive);
      FCompareValues->SetRow(nullptr);
      // The row examined last stays current.
      SetRow(row);
    } catch (...) {
      FCompareValues->SetRow(nullptr);
      rows.PutRow(row);
      throw;
    }
    rows.PutRow(row);
    if (compared == 0) {
      FBOF = false;
      FEOF = false;
      return 0;
    }
  }
  if (!any) {
    SetNoRow();
    return 1;
  }
  FBOF = false;
  FEOF = true;
  return 1;
}

// ---- TZDBCursorIndexNavigator ---------------------------------------------------------------------------

TZDBCursorIndexNavigator::TZDBCursorIndexNavigator(TZDBLocalCursor& Cursor, TZDBIndexManager& Manager,
                                                   int32_t Number)
    : TZDBIndexNavigator(Manager, Number), FCursor(&Cursor) {}

TZDBCursorIndexNavigator::~TZDBCursorIndexNavigator() = default;

int32_t TZDBCursorIndexNavigator::GetRowCount() {
  // The index's own count selects the index in its manager, which the walk relies on.
  TZDBIndexNavigator::GetRowCount();
  return FCursor->GetRowCount();
}

bool TZDBCursorIndexNavigator::CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop) {
  if (!TZDBIndexNavigator::CheckRow(RowNumber, Direction, Stop)) return false;
  return FCursor->IsRowInFilter(RowNumber);
}

bool TZDBCursorIndexNavigator::Bounds(const TZDBKeyValues*& Start, const TZDBKeyValues*& End) {
  if (FCursor->GetActiveIndex() == GetIndexNumber()) return FCursor->GetNavigationBounds(Start, End);
  Start = End = nullptr;
  return false;
}

const TZDBKeyValues* TZDBCursorIndexNavigator::GetRangeStartValues() {
  const TZDBKeyValues* start;
  const TZDBKeyValues* end;
  Bounds(start, end);
  return start;
}

const TZDBKeyValues* TZDBCursorIndexNavigator::GetRangeEndValues() {
  const TZDBKeyValues* start;
  const TZDBKeyValues* end;
  Bounds(start, end);
  return end;
}

int32_t TZDBCursorIndexNavigator::CheckRange(const TZDBValues& Values) {
  const TZDBKeyValues* start;
  const TZDBKeyValues* end;
  if (!Bounds(start, end)) return 0;
  if (start != nullptr && start->GetCount() > 0) {
    const int32_t r = start->Compare(Values, 0, false);
    if (r > 0) return -1;
    // An equality span is one key for both ends: its one comparison answers for the end as well.
    if (end == start) return r < 0 ? 1 : 0;
  }
  if (end != nullptr && end->GetCount() > 0 && end->Compare(Values, 0, false) < 0) return 1;
  return 0;
}

bool TZDBCursorIndexNavigator::GetKeyRestricted() { return FCursor->GetRestrictedKey(); }

int32_t TZDBCursorIndexNavigator::CheckRestrictedKey(const TZDBIndexKey& Key) {
  if (!FCursor->GetRestrictedKey() || FCursor->GetRestrictedKeyValues() == nullptr) return 0;
  return Key.Compare(*FCursor->GetRestrictedKeyValues(), FCursor->GetRestrictedPartialLength(),
                     FCursor->GetRestrictedCaseInsensitive());
}

}  // namespace zdb
