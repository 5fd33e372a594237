#include "engine/storage/zdbindexed_local_cursor.h"

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdbindex_file.h"

namespace zdb {

TZDBIndexedLocalCursor::TZDBIndexedLocalCursor(TZDBVirtualTableManager& TableManager, StringView CursorName,
                                               bool ReadOnly, bool Exclusive)
    : TZDBLocalCursor(TableManager, CursorName, ReadOnly, Exclusive) {
  FSynchronized = true;
}

TZDBIndexedLocalCursor::~TZDBIndexedLocalCursor() { FSynchronizeRow.reset(); }

TZDBCursorIndexNavigator& TZDBIndexedLocalCursor::ActiveNavigator() {
  if (FActiveIndex < 0 || FActiveIndex >= GetIndexNavigatorCount()) {
    throw EZDBException(ZDB_ERROR_CURSOR, SubstituteArgs(ZDB_MSG_CURSOR, {StringView(FName), u"No active index"}));
  }
  SettleIndexPosition();
  return GetIndexNavigator(FActiveIndex);
}

// An owed position is the one a move to the first row leaves on a row it found: at BoF, not at EoF,
// on the row the rows navigator holds.
bool TZDBIndexedLocalCursor::AtBoF() {
  if (FActiveIndex >= 0 && FIndexPositionOwed) return true;
  return FActiveIndex >= 0 ? ActiveNavigator().GetBoF() : TZDBLocalCursor::AtBoF();
}

bool TZDBIndexedLocalCursor::AtEoF() {
  if (FActiveIndex >= 0 && FIndexPositionOwed) return false;
  return FActiveIndex >= 0 ? ActiveNavigator().GetEoF() : TZDBLocalCursor::AtEoF();
}

int32_t TZDBIndexedLocalCursor::GetRowNumber() {
  if (FActiveIndex >= 0 && FIndexPositionOwed) return GetRowsetNavigator().GetRowNumber();
  return FActiveIndex >= 0 ? ActiveNavigator().GetRowNumber() : TZDBLocalCursor::GetRowNumber();
}

void TZDBIndexedLocalCursor::SettleOwedIndexPosition() {
  FIndexPositionOwed = false;
  if (FActiveIndex < 0 || FActiveIndex >= GetIndexNavigatorCount()) return;
  RepositionNavigator();
  // On the row itself, the flags are those the move to the first row left.
  if (FRepositionSide == 0 && GetRowsetNavigator().GetRowNumber() > 0) {
    TZDBCursorIndexNavigator& navigator = GetIndexNavigator(FActiveIndex);
    navigator.SetBoF(true);
    navigator.SetEoF(false);
  }
}

int32_t TZDBIndexedLocalCursor::OnlyRowOfEqualitySpan() {
  if (FActiveIndex < 0 || FStatic || FLayers.size() != 1 || !GetFiltersInEffect() || FFilterRowCount != 1 ||
      FRestrictedKey)
    return 0;
  const TZDBCursorFilterLayer& top = *FLayers.front();
  // The span says every row left has an entry of the active index equal to the walk's key, found by
  // that walk: the walk from the first entry would stop at no entry before the one row's. A range or
  // a sequence range bounds the walk by other keys or positions.
  if (top.EqualitySpanIndex != FActiveIndex || GetRangeInEffect() || top.SeqRange) return 0;
  int32_t number = 0;
  if (!FFilterBitmap.NextBitSet(number) || number < 1 || number > FTableManager.GetPhysicalRowCount()) return 0;
  return number;
}

bool TZDBIndexedLocalCursor::GetRangeInEffect() {
  if (FLayers.empty()) return false;
  const TZDBRangeFilter& range = GetTopLayer().RangeFilter;
  return range.GetActive() && range.GetPrepared() && range.GetIndexNumber() == FActiveIndex;
}

TZDBKeyValues* TZDBIndexedLocalCursor::GetRangeStartValues() {
  return GetRangeInEffect() ? GetTopLayer().RangeFilter.GetStartKeyValues() : nullptr;
}

TZDBKeyValues* TZDBIndexedLocalCursor::GetRangeEndValues() {
  return GetRangeInEffect() ? GetTopLayer().RangeFilter.GetEndKeyValues() : nullptr;
}

int32_t TZDBIndexedLocalCursor::GetReadAhead(int32_t Value, int32_t Direction, int32_t MaxBits) {
  if (FActiveIndex < 0) return TZDBLocalCursor::GetReadAhead(Value, Direction, MaxBits);
  return ActiveNavigator().GetReadAhead(Value, Direction, MaxBits);
}

bool TZDBIndexedLocalCursor::CheckRangeFilter(TZDBRangeFilter& Filter, TZDBRowValues& RowValues,
                                              int32_t IndexNumber) {
  if (!Filter.GetActive()) return true;
  if (IndexNumber < 0 || IndexNumber >= GetIndexNavigatorCount()) return true;
  return Filter.KeyInRange(BuildIndexKey(RowValues, IndexNumber));
}

// ---- the change loop over the index ---------------------------------------------------------------------

void TZDBIndexedLocalCursor::FollowIndex(int32_t Direction, bool& FoundChanges) {
  GotoRowNumber(ActiveNavigator().GetRowNumber(), Direction, FoundChanges);
}

void TZDBIndexedLocalCursor::MoveToEnd(bool Last, bool Detect) {
  const int32_t direction = Last ? NavigateBackward : NavigateForward;
  // The move sets the index's position afresh.
  FIndexPositionOwed = false;
  // The only row the look-up just taken up left, while nothing came between (no build, a change
  // found by the move included, no other index, no restricted key): OnlyRowOfEqualitySpan's answer,
  // given without asking the bitmap. Taken by this move.
  const int64_t knownBuilds = Last ? -1 : FOnlyRowBuilds;
  FOnlyRowBuilds = -1;
  const auto onlyRow = [&] {
    if (knownBuilds >= 0 && knownBuilds == FFilterBuilds && FOnlyRowIndex == FActiveIndex && !FRestrictedKey &&
        !FStatic && FLayers.size() == 1 && FFilterRowCount == 1)
      return FOnlyRow;
    return Last ? 0 : OnlyRowOfEqualitySpan();
  };
  ChangeLoop(
      Last ? ZDB_FUNCTION_CURSOR_LAST : ZDB_FUNCTION_CURSOR_FIRST, direction, Detect,
      [&](bool& Found) {
        // One row left by an equality walk of the active index (a point query's result): the first
        // row is that row, read without a second search of the index and a copy of its leaf, which
        // only a move in index order needs (see SettleOwedIndexPosition).
        if (const int32_t only = onlyRow(); only > 0) {
          GotoRowNumber(only, direction, Found);
          if (Found) return;
          TZDBCursorRowsetNavigator& rows = GetRowsetNavigator();
          if (rows.GetRowNumber() == only && !rows.GetBoF() && !rows.GetEoF() &&
              rows.GetRow().GetStatus() != TZDBRowsetRow::StatusFree) {
            FIndexPositionOwed = true;
            return;
          }
        }
        if (Last) {
          ActiveNavigator().Last(Found);
        } else {
          ActiveNavigator().First(Found);
        }
        if (!Found) FollowIndex(direction, Found);
      },
      true);
}

void TZDBIndexedLocalCursor::StepIndex(bool Forward) {
  const int32_t direction = Forward ? NavigateForward : NavigateBackward;
  Guarded(Forward ? ZDB_FUNCTION_CURSOR_NEXT : ZDB_FUNCTION_CURSOR_PRIOR, [&] {
    bool stepped = false;
    if (DetectChanges(false, true)) {
      RepositionNavigator();
      // The row the cursor stood on has gone: the entry the index landed on is already the next one
      // in the direction of travel.
      stepped = Forward ? FRepositionSide > 0 : FRepositionSide < 0;
    }
    bool found = false;
    do {
      found = false;
      if (!stepped) {
        if (Forward) {
          ActiveNavigator().Next(found);
        } else {
          ActiveNavigator().Prior(found);
        }
        if (found) {
          DetectChanges(false);
          continue;
        }
        stepped = true;
      }
      FollowIndex(direction, found);
    } while (found);
  });
}

void TZDBIndexedLocalCursor::NextRow() { StepIndex(true); }

void TZDBIndexedLocalCursor::PriorRow() { StepIndex(false); }

void TZDBIndexedLocalCursor::Next() {
  NextRow();
  SkipFilteredRows(NavigateForward);
}

void TZDBIndexedLocalCursor::Prior() {
  PriorRow();
  SkipFilteredRows(NavigateBackward);
}

void TZDBIndexedLocalCursor::RepositionNavigator() {
  // The index is put on the rows navigator's row here, as an owed position would be.
  FIndexPositionOwed = false;
  if (FActiveIndex < 0) {
    TZDBLocalCursor::RepositionNavigator();
    return;
  }
  FRepositionSide = 0;
  bool found = false;
  do {
    found = false;
    TZDBCursorRowsetNavigator& rows = GetRowsetNavigator();
    if (rows.GetRowNumber() < 1) {
      ActiveNavigator().ResetPosition();
      ActiveNavigator().SetBoF(true);
      ActiveNavigator().SetEoF(true);
      return;
    }
    // The key of the row as the cursor last held it: an entry that has gone (the row was deleted or
    // its key changed) leaves the navigator on the entry after it, or on the last one before it at
    // the end of the index.
    const int32_t wanted = rows.GetRowNumber();
    const int32_t r = ActiveNavigator().GotoKey(BuildIndexKey(rows.GetRowValues(), FActiveIndex), found);
    if (found) {
      DetectChanges(false);
      continue;
    }
    const int32_t landed = ActiveNavigator().GetRowNumber();
    FRepositionSide = landed == wanted ? 0 : (r < 0 ? -1 : 1);
    FollowIndex(0, found);
  } while (found);
}

// Moving the rows navigator alone would leave the index navigator on its old entry, so that the next
// step in index order would go on from the row before the move: the index follows the new row.
void TZDBIndexedLocalCursor::SetRowNumber(int32_t Value) {
  Guarded(ZDB_FUNCTION_CURSOR_ROW_NUMBER, [&] {
    bool found = false;
    do {
      found = false;
      GetRowsetNavigator().GotoNumber(Value, NavigateForward, found);
      if (found) DetectChanges(false);
    } while (found);
    RepositionNavigator();
  });
  SkipFilteredRows(0);
}

// ---- positioning by key ---------------------------------------------------------------------------------

bool TZDBIndexedLocalCursor::SetToBookmark(TZDBKeyValues& BookmarkValues) {
  bool result = false;
  ChangeLoop(
      ZDB_FUNCTION_CURSOR_BOOKMARK, 0, true,
      [&](bool& Found) {
        const int32_t r = ActiveNavigator().GotoKey(BookmarkValues, Found);
        if (Found) return;
        result = r == 0;
        FollowIndex(0, Found);
      },
      true);
  return result;
}

void TZDBIndexedLocalCursor::SetToSequenceNumber(int32_t Value) {
  ChangeLoop(ZDB_FUNCTION_CURSOR_SEQUENCE_NUMBER, 0, true, [&](bool& Found) {
    ActiveNavigator().GotoSequenceNumber(Value, Found);
    if (!Found) FollowIndex(0, Found);
  });
}

void TZDBIndexedLocalCursor::SetToRowValues(TZDBRowValues& Values) {
  // The key is built once, before the first try; a retry after changes looks for the same key.
  std::unique_ptr<TZDBContainedIndexKeyValues> key;
  ChangeLoop(ZDB_FUNCTION_CURSOR_ROW_VALUES, 0, true, [&](bool& Found) {
    if (!key) {
      ActiveNavigator();
      key = std::make_unique<TZDBContainedIndexKeyValues>(GetTableManager().GetIndexManager()->GetLayout(FActiveIndex),
                                                          GetCharacterSet());
      key->Assign(BuildIndexKey(Values, FActiveIndex));
    }
    ActiveNavigator().GotoKey(*key, Found);
    if (!Found) FollowIndex(0, Found);
  });
}

bool TZDBIndexedLocalCursor::Find(TZDBKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  const int32_t partial = NearestMatch ? GetPartialLength(&Values) : 0;
  bool result = false;
  Guarded(ZDB_FUNCTION_CURSOR_FIND, [&] {
    GetTableManager().GetIndexManager()->SetIndexNumber(FActiveIndex);
    DetectChanges(false, true);
    bool found = false;
    do {
      found = false;
      int32_t r = 1;
      if (NearestMatch) {
        r = ActiveNavigator().Search(Values, partial, CaseInsensitive, found);
      } else {
        SetRestrictedKey(FActiveIndex, Values, CaseInsensitive, partial);
        try {
          r = ActiveNavigator().Search(Values, partial, CaseInsensitive, found);
        } catch (...) {
          ClearRestrictedKey();
          throw;
        }
        ClearRestrictedKey();
      }
      if (found) {
        DetectChanges(false);
        continue;
      }
      result = r == 0;
      FollowIndex(0, found);
    } while (found);
  });
  if (!SkipFilteredRows(0)) {
    result = CurrentRowMatches(*GetColumnsForActiveIndex(), Values, CaseInsensitive, partial);
  }
  return result;
}

// ---- the active index and ranges ------------------------------------------------------------------------

void TZDBIndexedLocalCursor::SetActiveIndex(int32_t Value) {
  if (Value == FActiveIndex || Value < 0 || Value >= GetIndexNavigatorCount()) return;
  Guarded(ZDB_FUNCTION_CURSOR_ACTIVE_INDEX, [&] {
    TZDBCursor::SetActiveIndex(Value);
    FActiveIndex = Value;
    TZDBCursorFilterLayer& top = GetTopLayer();
    top.ActiveIndex = Value;
    // Key lists belong to one index: prepared again for the new one on their next use.
    top.RangeFilter.Unprepare();
    top.BoundRangeFilter.Unprepare();
    // A key range never survives a change of index.
    DetectChanges(false);
    top.RangeFilter.Deactivate();
    FiltersChanged();
  });
  SkipFilteredRows(0);
}

void TZDBIndexedLocalCursor::StartAtIndex(int32_t Value) {
  if (FLayers.size() != 1 || GetFiltersInEffect() || GetRowsetNavigator().GetRowNumber() > 0 ||
      FActiveIndex >= 0) {
    SetActiveIndex(Value);
    return;
  }
  if (Value < 0 || Value >= GetIndexNavigatorCount()) return;
  Guarded(ZDB_FUNCTION_CURSOR_ACTIVE_INDEX, [&] {
    TZDBCursor::SetActiveIndex(Value);
    FActiveIndex = Value;
    GetTopLayer().ActiveIndex = Value;
    // No row: the new index's navigator stands before its first entry, at BoF and EoF.
    RepositionNavigator();
  });
  SkipFilteredRows(0);
}

void TZDBIndexedLocalCursor::SetRange(TZDBKeyValues& StartValues, TZDBKeyValues& EndValues) {
  Guarded(ZDB_FUNCTION_CURSOR_SET_RANGE, [&] {
    TZDBRangeFilter& range = PrepareRangeFilter(GetTopLayer().RangeFilter, FActiveIndex);
    range.GetStartKeyValues()->Assign(StartValues);
    range.GetStartKeyValues()->SetRowID(0);
    range.GetEndKeyValues()->Assign(EndValues);
    range.GetEndKeyValues()->SetRowID(0);
    DetectChanges(false);
    range.SetActive(true);
    range.Evaluate(*GetTableManager().GetIndexManager(), GetTableManager().GetPhysicalRowCount());
    FiltersChanged();
  });
  SkipFilteredRows(0);
}

void TZDBIndexedLocalCursor::CancelRange() {
  Guarded(ZDB_FUNCTION_CURSOR_CANCEL_RANGE, [&] {
    DetectChanges(false);
    GetTopLayer().RangeFilter.Deactivate();
    FiltersChanged();
  });
  SkipFilteredRows(0);
}

void TZDBIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  Guarded(ZDB_FUNCTION_CURSOR_SET_SEQUENCE_RANGE, [&] {
    DetectChanges(false);
    TZDBCursorFilterLayer& top = GetTopLayer();
    top.SeqRange = true;
    top.SeqRangeFilter.Prepare(top.ActiveIndex, StartSeqNumber, EndSeqNumber);
    FActiveFilters = true;
    FFilterBitmap.SetBitCount(GetTableManager().GetPhysicalRowCount());
    BuildFilters();
    RepositionNavigator();
  });
  SkipFilteredRows(0);
}

void TZDBIndexedLocalCursor::CancelSequenceRange() {
  Guarded(ZDB_FUNCTION_CURSOR_CANCEL_SEQUENCE_RANGE, [&] {
    TZDBCursorFilterLayer& top = GetTopLayer();
    if (!top.SeqRange) return;
    top.SeqRange = false;
    DetectChanges(false);
    top.SeqRangeFilter.Deactivate();
    FiltersChanged();
  });
  SkipFilteredRows(0);
}

}  // namespace zdb
