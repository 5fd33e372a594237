#pragma once
// The local cursor that walks its rows in the order of an active index, with bookmarks, find, key
// ranges and ranges of index positions (sequence ranges).
//
// Position: the active index navigator's entry, with the rows navigator kept on the same row after
// every index step (so that the current row and its values stay those of the base cursor). Writing
// RowNumber moves the rows navigator and then puts the index navigator on that row's key, so that
// the next step in index order goes on from the row just chosen.
//
// Ranges: a key range lives in the top filter layer's range filter, prepared for the active index; it
// restricts the visible rows and stops the index walk at its ends. Changing the active index cancels
// it. A sequence range keeps the index it was set on.
//
// The owner makes an index active right after construction; every navigation needs one.
//
// Not thread-safe: used by its session's thread.

#include <cstdint>

#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

class TZDBIndexedLocalCursor : public TZDBLocalCursor {
 public:
  TZDBIndexedLocalCursor(TZDBVirtualTableManager& TableManager, StringView CursorName, bool ReadOnly, bool Exclusive);
  ~TZDBIndexedLocalCursor() override;

  int32_t GetActiveIndex() const override { return FActiveIndex; }
  void SetActiveIndex(int32_t Value) override;
  // SetActiveIndex for a cursor just made, before anything filtered or moved it: with no filter and
  // no row there is nothing to evaluate again or to put back, so the filter bitmap is left unbuilt
  // and the table's change check to the first move (each query execution makes such a cursor).
  void StartAtIndex(int32_t Value);
  bool AtBoF() override;
  bool AtEoF() override;
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  bool GetRangeInEffect() override;
  TZDBKeyValues* GetRangeStartValues() override;
  TZDBKeyValues* GetRangeEndValues() override;

  void Next() override;
  void Prior() override;
  void NextRow() override;
  void PriorRow() override;
  void RepositionNavigator() override;
  int32_t GetReadAhead(int32_t Value, int32_t Direction, int32_t MaxBits) override;
  bool CheckRangeFilter(TZDBRangeFilter& Filter, TZDBRowValues& RowValues, int32_t IndexNumber) override;

  bool SetToBookmark(TZDBKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TZDBRowValues& Values) override;
  bool Find(TZDBKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TZDBKeyValues& StartValues, TZDBKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;

 protected:
  void MoveToEnd(bool Last, bool Detect) override;

 private:
  // Put on the current row first when its position is owed (see FIndexPositionOwed).
  TZDBCursorIndexNavigator& ActiveNavigator();
  void SettleOwedIndexPosition() override;
  // The one row the filters leave, when an equality walk of the active index made them and nothing
  // else bounds the walk in index order: the move to the first row is the move to that row. 0 otherwise.
  int32_t OnlyRowOfEqualitySpan();
  // After a successful index step: the rows navigator to the same row.
  void FollowIndex(int32_t Direction, bool& FoundChanges);
  // One index step inside the change loop (Next and Prior do not step again after a success).
  void StepIndex(bool Forward);

  int32_t FActiveIndex = -1;
  // Where the last RepositionNavigator left the index: 0 on the row itself, 1 on the entry after it
  // (the row's entry had gone), -1 on the last entry before it (gone, at the end of the index).
  int32_t FRepositionSide = 0;
};

}  // namespace zdb
