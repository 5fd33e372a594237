#pragma once
// The cursor of a local session over an open table, view or query result (a virtual table manager).
// This class walks the rows in physical order; TZDBIndexedLocalCursor walks them in the order of an
// active index.
//
// Position: the current row is always the rows navigator's row. Other sessions and processes may
// change the table between and during operations, so every positioning operation runs the change
// loop:
//   1. change detection (the table manager's update counter against the cursor's; a difference
//      re-evaluates the filters);
//   2. the navigator's move, repeated after change detection for as long as the navigator reports
//      that the files changed under it;
//   3. the table's read lock released (the table manager takes it when it reads), also on failure;
//   4. a failure logged with the operation's function code and raised again;
//   5. the filter step of the base cursor in the operation's direction.
//
// Visible rows: while filters are in effect (a key range or a sequence range in some layer) the rows
// whose numbers are set in the filter bitmap, whose BitCount is the table's physical row count after
// every filter operation; otherwise every live row of the table.
//
// States: created (one filter layer, no filter, no current row, UpdateCounter = the table manager's)
// -> in use -> reset (ResetCursor: runs once, frees the navigators and filters, releases kept row
// locks, closes the table manager the cursor holds one open of, and lets go last of what it was
// given to keep, see KeepUntilReset) -> destroyed.
//
// Text import and export (ImportFrom, ExportTo) live in zdblocal_cursor_text.cpp; expression
// filters (CreateFilter and its kin, in zdbcursor_filters.cpp) act on the top layer; cursor streams
// (SaveToStream, LoadFromStream) are in zdbcursor_stream.cpp.
//
// Query filters (AddQueryFilter and its kin) are the filters query execution places on the cursor;
// they sit in front of the user filters of their layer. A static cursor (SetStatic) keeps the set of
// row numbers it walks as it was when it became static.
//
// Cached updates (zdblocal_cursor_cache.cpp): the session's cached-updates service gives the cursor
// a caching cursor over a copy of its rows, kept in CachedUpdatesCursor until the cursor is reset;
// applying loads the copy's update records into this cursor's table in one batch update, which a
// failure aborts whole, leaving the records cached to be applied again.
//
// Not thread-safe: a cursor belongs to one session and is used by that session's thread.

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/client/zdbcursor.h"
#include "engine/foundation/zdbcommon_bitmap.h"
#include "engine/storage/zdbcursor_filters.h"
#include "engine/storage/zdbcursor_navigators.h"
#include "engine/storage/zdbcursor_recycler.h"
#include "engine/storage/zdbvirtual_table_manager.h"

namespace zdb {

class TZDBIndexedLocalCursor;

// Function codes with which a cursor's failures are logged (FIXED: the engine's request codes).
inline constexpr int32_t ZDB_FUNCTION_CURSOR_REFRESH = 180;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_FLUSH = 181;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_COPY = 182;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_EMPTY = 183;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_DESTROY = 184;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_READ_BLOB = 190;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_WRITE_BLOB = 191;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_ACTIVE_INDEX = 200;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_FIRST = 210;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_LAST = 211;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_NEXT = 212;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_PRIOR = 213;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_SEQUENCE_NUMBER = 214;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_ROW_NUMBER = 215;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_ROW_VALUES = 216;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_BOOKMARK = 217;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_LOCATE = 218;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_FIND = 219;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_SET_RANGE = 220;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_CANCEL_RANGE = 221;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_CREATE_FILTER = 222;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_DROP_FILTER = 223;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_ACTIVATE_FILTER = 224;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_DEACTIVATE_FILTER = 225;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_SET_SEQUENCE_RANGE = 226;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_CANCEL_SEQUENCE_RANGE = 227;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_LOCK_ROW = 230;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_UNLOCK_ROW = 231;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_UNLOCK_ALL_ROWS = 232;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_INITIALIZE_ROW = 233;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_GET_CURRENT_ROW = 234;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_INSERT = 235;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_UPDATE = 236;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_DELETE = 237;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_CANCEL = 238;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_LOAD_STREAM = 240;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_SAVE_STREAM = 241;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_START_CACHED = 242;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_APPLY_CACHED = 243;
inline constexpr int32_t ZDB_FUNCTION_CURSOR_CANCEL_CACHED = 244;

// What a cursor of a prepared query leaves for the query's next cursor over the same table (see
// TZDBVirtualTableManager::KeepCursorParts), each part back in the state a new cursor's is in: its
// one filter layer, but for the query's filter, which the next cursor's AddQueryFilter takes up again
// when it is over the same tree; its navigators, with no position; its index key buffers, empty.
struct TZDBLocalCursorParts {
  std::unique_ptr<TZDBCursorFilterLayer> Layer;
  std::unique_ptr<TZDBCursorRowsetNavigator> RowsetNavigator;
  std::vector<std::unique_ptr<TZDBCursorIndexNavigator>> IndexNavigators;
  std::vector<std::unique_ptr<TZDBIndexKeyValues>> KeyValues;
};

// The deepest nesting of views a cursor is opened through.
inline constexpr int32_t ZDB_MAX_VIEW_NESTING = 6;

class TZDBLocalCursor : public TZDBCursor {
 public:
  // Registers the cursor in the session's cursor table (its handle) and under the same handle in the
  // database manager's. ReadOnly already includes the table's own read-only flag. The cursor shares
  // the definitions the manager was offered for it, else copies the table's; it belongs to the parts
  // owner the manager was offered, and takes the parts that owner's last cursor left.
  TZDBLocalCursor(TZDBVirtualTableManager& TableManager, StringView CursorName, bool ReadOnly, bool Exclusive);
  // Unregisters, then ResetCursor (a failure is logged with function code 184), which leaves the
  // cursor's parts for its owner's next cursor.
  ~TZDBLocalCursor() override;

  TZDBVirtualTableManager& GetTableManager() const { return FTableManager; }
  TZDBVirtualTable& GetTable() const { return FTableManager.GetVirtualTable(); }
  TZDBCursorRowsetNavigator& GetRowsetNavigator() const { return *FRowsetNavigator; }
  int32_t GetIndexNavigatorCount() const { return static_cast<int32_t>(FIndexNavigators.size()); }
  // Made at its first use (see FIndexNavigators).
  TZDBCursorIndexNavigator& GetIndexNavigator(int32_t IndexNumber) const;
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  int32_t GetFilterLayerCount() const { return static_cast<int32_t>(FLayers.size()); }
  TZDBCursorFilterLayer& GetTopLayer() const { return *FLayers.back(); }
  const TZDBSparseBitmap& GetFilterBitmap() const { return FFilterBitmap; }
  int32_t GetFilterRowCount() const { return FFilterRowCount; }
  bool GetActiveFilters() const { return FActiveFilters; }
  bool GetStatic() const { return FStatic; }
  bool GetConstrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  bool GetReset() const { return FReset; }
  // True while ResetCursor runs (its owner frees the cursor afterwards; nobody else may).
  bool GetResetting() const { return FResetting; }
  // The query that handed the cursor out as its live result (compared, never dereferenced; null for
  // any other cursor).
  const void* GetIssuer() const { return FIssuer; }
  void SetIssuer(const void* Value) { FIssuer = Value; }
  // What the cursor's filter and computed columns read through once the statement that gave the
  // cursor has gone; released when the cursor is reset (freed, or its database closed).
  void KeepUntilReset(std::shared_ptr<void> Owner) { FKeptUntilReset = std::move(Owner); }
  // Freeing the cursor (delete) offers it to Recycler first (null: freeing destroys it at once).
  void SetRecycler(TZDBCursorRecycler* Value) { FRecycler = Value; }
  // A freed cursor with a recycler is offered to it, which may keep it; any other is destroyed. The
  // plain form frees the memory of a cursor whose construction failed.
  static void operator delete(TZDBLocalCursor* Cursor, std::destroying_delete_t);
  static void operator delete(void* Memory) { ::operator delete(Memory); }
  // A row without computed values comes back to the cursor when its caller frees it while the cursor
  // is there, and serves the next such row, made new again (every column NULL, nothing modified, no
  // number), where the cursor's columns are still those it was made for: a client that makes a row
  // for every execution of a prepared query makes its values once. Any other row is made anew.
  std::unique_ptr<TZDBCursorRow> CreateRow(bool CreateComputedColumns) override;
  // Keeps Row, one this cursor made, for the next CreateRow; false when one is kept already.
  bool TakeRowBack(TZDBCursorRow& Row) noexcept;
  // Out of use as if it had been freed, but kept whole for Unpark: unregistered, the read lock
  // released, its parts back in the state a new cursor's are in (as those it leaves for the next
  // cursor of its owner) but for its query filter, which rests in its list for the next
  // AddQueryFilter, its table and the views it reads through still open. False, with nothing
  // changed, when the cursor is not like a new one but for its position and its query filter: reset,
  // static, with a range, a user filter, a second layer (a view's condition), a row lock, cached
  // updates, a restricted key or a synchronized row, other definitions, settings its caller changed,
  // or its session or database freeing their cursors.
  // KeepPoint: a cursor whose one query filter is active (a point query's look-up, when that filter is
  // an indexed equality alone) keeps that filter placed and active, its bitmap and its navigators as
  // they stand: the next execution of its query looks its new key up in place (TakeUpKeptPoint)
  // instead of placing and activating the filter again. Whatever the cursor kept is put back as a
  // plain park leaves it (SettleKeptPoint) before any other use.
  bool Park(bool KeepPoint = false);
  // A parked cursor in use again as a new one: registered under a new handle, at the table's update
  // counter, no row, no filter active, its query filter ready for AddQueryFilter to take up again.
  // KeepPoint: a point look-up the park kept stays kept, for TakeUpKeptPoint or SettleKeptPoint.
  // False, with the cursor still parked, when its table's rows or indexes are no longer those its
  // navigators were made for.
  bool Unpark(bool KeepPoint = false);
  // The park kept the cursor's point look-up (see Park), not yet taken up or settled.
  bool GetPointKept() const { return FPointKept; }
  // The point look-up the park kept, activated again for the value its condition has now, when
  // AddQueryFilter would take its filter up in place (the same arguments, the same tree as placed, no
  // placement anywhere since) and it is still its cursor's one filter; the change detection as
  // ActivateQueryFilter's (Look), the position left to the move to the first row that follows
  // (FirstAfterActivation). Null otherwise, the cursor then as a plain park and Unpark leave it, for
  // the usual placement. Failures are logged with 224 and go out as they are.
  TZDBQueryFilter* TakeUpKeptPoint(const TZDBEvaluatorContextBase* Context, TZDBExprToken* Tokens,
                                   bool CaseInsensitiveMatch, bool NoPartialMatch, bool CostOptimization,
                                   TZDBExprToken* LinkToken, bool CostsToOrderOnly, bool Look);
  // A kept point look-up put back as a plain park leaves the cursor: its parts renewed, its query
  // filter at rest, no row. Nothing when none is kept.
  void SettleKeptPoint();
  bool GetSynchronized() const { return FSynchronized; }
  void SetSynchronized(bool Value) { FSynchronized = Value; }
  TZDBCursorRow* GetSynchronizeRow() const { return FSynchronizeRow.get(); }
  int32_t GetNumViewManagers() const { return static_cast<int32_t>(FViewManagers.size()); }
  TZDBVirtualTableManager* GetViewManager(int32_t Index) const { return FViewManagers[static_cast<size_t>(Index)]; }
  // The restricted key of a running locate or find (null when none).
  bool GetRestrictedKey() const { return FRestrictedKey; }
  TZDBContainedIndexKeyValues* GetRestrictedKeyValues() const { return FRestrictedKeyValues.get(); }
  int32_t GetRestrictedPartialLength() const { return FRestrictedPartialLength; }
  bool GetRestrictedCaseInsensitive() const { return FRestrictedCaseInsensitive; }

  // ---- the slots this class adds ----
  virtual bool RowPassesFilters(TZDBRowValues& RowValues);
  virtual bool IsRowInFilter(int32_t RowNumber);
  virtual bool HasChanged();
  virtual void SynchronizeLiveRow(TZDBCursorRow& Row);
  // Puts the navigator back on the current row after the filter bitmap or the table changed.
  virtual void RepositionNavigator();
  // Moves the rows navigator to a physical row (0 or less: no row); change detection runs when the
  // navigator found changes.
  virtual void GotoRowNumber(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  virtual int32_t GetReadAhead(int32_t Value, int32_t Direction, int32_t MaxBits);
  // Returns FilterRowCount.
  virtual int32_t BuildFilters();
  // What BuildFilters would build, built from the few rows of Few (an active filter) alone, each
  // tested against the other active filters: a join filter re-evaluated for every driver row leaves
  // a handful of rows, while copying and intersecting whole bitmaps costs by the size of the trees.
  // False, with nothing changed, when the bitmap is more than that intersection here (a range, a
  // sequence range, an active index whose key span the build takes) or Few holds many rows.
  bool BuildFiltersFrom(TZDBLocalFilter& Few);
  // Filter is the only filter of the cursor's only layer (Layer) that can be in effect: no other
  // query filter, no active user filter, no range or sequence range, not static.
  bool FiltersAlone(const TZDBCursorFilterLayer& Layer, const TZDBLocalFilter& Filter) const;
  // BuildFilters where FiltersAlone holds and Filter is active: its bitmap is the cursor's.
  void BuildFiltersAlone(TZDBCursorFilterLayer& Layer, TZDBLocalFilter& Filter);
  // BuildFiltersAlone where Filter's bitmap holds Row alone (none when 0), which a search of a unique
  // index found for the equality Filter walked that index with.
  void BuildFilterOfOneRow(TZDBCursorFilterLayer& Layer, TZDBLocalFilter& Filter, int32_t Row);
  // The cursor's one filter, an equality an index answers, built: its walk of the index makes its
  // bitmap, which is the cursor's. With OneRow, the one row a unique index's search found is set alone
  // (BuildFilterOfOneRow) and returned (0: none); else -1, the filters built from the bitmap.
  int32_t BuildEqualityAlone(TZDBCursorFilterLayer& Layer, TZDBQueryFilter& Filter, int32_t Bits, bool OneRow);
  // Every layer's ranges that a build derives (sequence, bound and expression ranges) off, as each
  // build starts.
  void DeactivateDerivedRanges();
  // The keys that bound walks of the active index: the top layer's range when one is set on that
  // index, else the key span of a sparse expression result (never for a static cursor, whose rows may
  // have moved in the index since the span was taken); false, both null, otherwise.
  bool GetNavigationBounds(const TZDBKeyValues*& Start, const TZDBKeyValues*& End);
  // The equality key of an active filter of Layer whose equality walk of index IndexNumber made its
  // bitmap as it stands (see TZDBLocalFilter::GetEqualityKey), when it has no RowID; null otherwise.
  static const TZDBIndexKeyValues* EqualityKeyOf(const TZDBCursorFilterLayer& Layer, int32_t IndexNumber);
  virtual void RefreshFilters();
  [[noreturn]] virtual void CursorStreamError(StringView Message) const;
  [[noreturn]] virtual void ViewNestingError(StringView ViewName) const;
  [[noreturn]] virtual void ConstraintError() const;
  [[noreturn]] virtual void LocateError(StringView Message) const;
  // Runs once; see the file comment.
  virtual void ResetCursor();
  // False here; the indexed cursor tests the row's key against the range.
  virtual bool CheckRangeFilter(TZDBRangeFilter& Filter, TZDBRowValues& RowValues, int32_t IndexNumber);

  // ---- TZDBCursor ----
  bool GetRangeInEffect() override { return false; }
  TZDBKeyValues* GetRangeStartValues() override { return nullptr; }
  TZDBKeyValues* GetRangeEndValues() override { return nullptr; }
  bool AtBoF() override { return FRowsetNavigator->GetBoF(); }
  bool AtEoF() override { return FRowsetNavigator->GetEoF(); }
  bool GetFiltersInEffect() override { return FStatic || FActiveFilters; }
  double GetFilterExecutionTime() override { return FUserFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowsetNavigator->GetRowNumber(); }
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override { return FTableManager.GetRowCount(); }
  void ReadRow(TZDBCursorRow& Row) override;
  void NextRow() override;
  void PriorRow() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                       TZDBMemoryStream& Stream) override;
  void EvaluateComputedColumn(TZDBExprToken* Tokens, TZDBRowValues& RowValues, TZDBValue* ResultValue) override;
  String GetCollationName(int32_t ID) override;
  void First() override { MoveToEnd(false, true); }
  void Next() override;
  void Prior() override;
  void Last() override { MoveToEnd(true, true); }
  // The first or last row as the move right after ActivateQueryFilter(..., false): the activation
  // looked for other sessions' writes a moment before, and nothing came between, so the move does
  // not look again (a join positions its inner table so for every outer row).
  void FirstAfterActivation() { MoveToEnd(false, false); }
  void LastAfterActivation() { MoveToEnd(true, false); }
  bool Refresh() override;
  void LockRow(int32_t RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(int32_t RowToUnlock) override;
  void UnlockAllRows() override;
  void InitializeRow(TZDBCursorRow& NewRow) override;
  void GetCurrentRow(TZDBCursorRow& CurrentRow, bool LockIt) override;
  bool Insert(TZDBCursorRow& NewRow) override { return Insert(NewRow, true); }
  // MoveToRow false: the cursor stays where it stood, for a writer that reads nothing through it
  // afterwards (a statement's target): standing on the new row copied the row and read it again.
  bool Insert(TZDBCursorRow& NewRow, bool MoveToRow);
  bool Update(TZDBCursorRow& ExistingRow) override;
  bool Delete(TZDBCursorRow& ExistingRow) override;
  void Cancel(TZDBCursorRow& ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TZDBKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TZDBRowValues& Values) override;
  bool Locate(TZDBMappedCursorColumns& ColumnsToSearch, TZDBValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TZDBKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  // Stands on the row of the first entry of index IndexNumber (Last: of its last entry) whose first
  // key value is not NULL, among the rows the cursor shows: the row MIN or MAX of the index's first
  // column reads. No row (BoF and EoF) when every entry is NULL there or the index is empty.
  // Detect false: the caller looked for other sessions' writes a moment before and nothing came
  // between (as FirstAfterActivation); a read that must go to a file still finds them.
  void GotoIndexEnd(int32_t IndexNumber, bool Last, bool Detect = true);
  void SetRange(TZDBKeyValues& StartValues, TZDBKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       int32_t OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // ---- query filters (top layer) ----
  // A new, inactive query filter over Tokens, a condition tree that the caller keeps owning (the
  // filter works on it in place). Column references of tables other than LinkToken (when given)
  // become linked references: values that each activation evaluates afresh. The filter is normalised
  // and optimised, then added ordered or appended. On failure nothing is added and the error goes
  // out as it is. The filter's handle is GetHandle(). CostsToOrderOnly: the caller writes no plan, so
  // the estimates of CostOptimization are worked out only where they order the terms of an AND or OR
  // at the normalised tree's top; a lone condition is then left without its estimate.
  TZDBQueryFilter& AddQueryFilter(const TZDBEvaluatorContextBase* Context, TZDBExprToken* Tokens,
                                  bool CaseInsensitiveMatch, bool NoPartialMatch, bool CostOptimization,
                                  TZDBExprToken* LinkToken, bool Ordered, bool CostsToOrderOnly = false);
  // Activates (or, when active, re-evaluates) the query filter; failures are logged with 224 and go
  // out as they are. Returns the filter step's result. Settle false: the caller moves the cursor to
  // its first or last row next, so the current position is not carried over to the new rows (it
  // would be thrown away); until that move the position is undefined. Look false: the caller looked
  // at the table's files for other sessions' writes a moment before, in the same read hold, and
  // nothing but reads from the cache came between (a query's source check before its new live
  // cursor's filter): the activation goes by the table's update counter alone. A read that had to go
  // to a file in between looked again itself, and whatever it found moved that counter.
  bool ActivateQueryFilter(int32_t FilterHandle, bool Settle = true, bool Look = true);
  // A join's probe in place of the activation of its query filter, when the filter's condition is an
  // indexed equality (see TZDBExprFilter::IsIndexedEquality): the rows the filter would keep among
  // those the cursor's other filters keep, into Rows in physical order, read from the index's entries
  // equal to the value without a bitmap. Kept: Rows holds the last probe of this filter, which stands
  // while the table, the other filters and the linked values are as they were then. False, with
  // nothing done, for any other filter, an active one, or a cursor that is static, has a filter layer
  // of its own, walks an index or reads through a view: the caller activates the filter.
  bool ProbeQueryFilter(int32_t FilterHandle, std::vector<int32_t>& Rows, bool Kept);
  // Stands on physical row Number of a probe for ReadRow, whatever the filters say; Run rows from it
  // on are the probe's too (read ahead when the cache has not the row). False, with no row, when the
  // table changed since the probe (looked for first unless not Look, as a move does; a write of
  // another session found by the read): the caller probes again.
  bool GotoProbedRow(int32_t Number, int32_t Run, bool Look);
  // Unlinks the tree of a filter that does not own it, then frees the filter, or keeps it for the
  // next AddQueryFilter over the same tree (the query's next execution) when the cursor has no layer
  // of its own; failures are logged with 223. Returns the filter step's result. Settle false, on a static cursor: the caller leaves
  // the static mode next (SetStatic(false)), which builds the filters anew, so the drop neither
  // combines the remaining filters nor moves the cursor.
  bool DropQueryFilter(int32_t FilterHandle, bool Settle = true);
  // DropQueryFilter at the end of a query's execution, for a caller that refreshes and positions the
  // cursor before its next read (the next execution places its filters again and moves to the first
  // row): when nothing else filters the cursor, the drop reads no row, so it neither looks for changes
  // nor moves the cursor. Otherwise it is DropQueryFilter's.
  void LeaveQueryFilter(int32_t FilterHandle);
  // A new top layer: what the cursor's user does goes there, over the filters of the layers below.
  void PushFilterLayer();
  // True: the cursor keeps walking the row numbers visible now (every row number when no filter is
  // active), ignoring later changes of the table. False: the filters are brought up to date again.
  void SetStatic(bool Value);
  void LoadFromStream(TZDBStream& SourceStream, int64_t BytesToLoad) override;
  void SaveToStream(TZDBStream& DestinationStream, bool WriteSize) override;
  void Copy(TZDBCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  TZDBCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(bool IgnoreMissingUpdates) override;
  void CancelCachedUpdates() override;
  // ---- cached updates ----
  // Applies update records (each an int32 Size and Size bytes, UpdatesSize bytes in all) from the
  // stream's position, as ApplyCachedUpdates applies the cached ones; nothing is discarded.
  virtual void LoadCachedUpdates(TZDBStream& SourceStream, int64_t UpdatesSize, bool IgnoreMissingUpdates);
  // The caching cursor of StartCachedUpdates (null before the first), owned by this cursor.
  TZDBCursor* GetCachedUpdatesCursor() const { return FCachedUpdatesCursor.get(); }

  // ---- text import and export ----
  // 904 with the file name, the table's type name and name, the line, the column and Message.
  [[noreturn]] virtual void ImportError(StringView FileName, StringView Message, int32_t Column, int32_t Line) const;
  // 905 with the table's type name and name, the file name and Message.
  [[noreturn]] virtual void ExportError(StringView FileName, StringView Message) const;
  // Reads delimited (Format 0) or tagged (Format 1) text from the stream's start and inserts one row per
  // data line or row element, in one batch update. Encoding -1 automatic, 0 ANSI, 1 UTF-16LE. A
  // QuoteChar of 0 means no quoting; MaxRows -1 means no limit. False when the progress handler
  // stopped the import.
  virtual bool ImportFrom(TZDBStream& ImportFileStream, const std::vector<String>& ColumnsToImport, int32_t Format,
                          int32_t Encoding, Char DelimiterChar, Char QuoteChar, StringView DateFormatStr,
                          StringView TimeFormatStr, StringView AMStr, StringView PMStr, Char DecimalChar,
                          StringView TrueStr, StringView FalseStr, bool UseHeaders, int32_t MaxRows);
  // Writes the cursor's rows from the first at the stream's position; Encoding -1 takes the session's
  // character set. False when the progress handler stopped the export.
  virtual bool ExportTo(TZDBStream& ExportFileStream, const std::vector<String>& ColumnsToExport, int32_t Format,
                        int32_t Encoding, Char DelimiterChar, Char QuoteChar, StringView DateFormatStr,
                        StringView TimeFormatStr, StringView AMStr, StringView PMStr, Char DecimalChar,
                        StringView TrueStr, StringView FalseStr, bool IncludeHeaders, int32_t MaxRows);
  // The columns of the last import or export in file order; an entry is null where a header named no
  // column of the cursor.
  const std::vector<TZDBCursorColumn*>& GetImportColumns() const { return FImportColumns; }
  // For whoever resolves an import or export file name inside its store: the name must be a plain
  // name (no separator, not "." or ".."), or 904 (Importing) or 905 is raised.
  void CheckTextFileName(StringView FileName, bool Importing) const;

  // ---- operations of this class ----
  // Records a view manager the cursor was opened through (null is ignored); a 7th raises 902.
  void AddViewManager(TZDBVirtualTableManager* ViewManager);
  void CreateSynchronizeRow();
  void SynchronizeToBookmark(TZDBKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF);
  // Change detection; true when the table changed (or Force) and the filters were re-evaluated.
  // BeforeReads: the first step of an operation whose every read reports found changes, which may
  // leave the read lock to its first read from a file (see CheckForChangesBeforeReads). Look false:
  // the table's files were looked at a moment before (see ActivateQueryFilter); only the update
  // counter is compared.
  bool DetectChanges(bool Force, bool BeforeReads = false, bool Look = true);
  // The batch of the table manager around many row changes.
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  void AbortUpdate();
  // Takes Filter out of Filters; the filters after it that depend on it are evaluated again (by
  // ActiveIndex) and the cursor's rows rebuilt. Returns the filter, which goes unless the caller keeps
  // it.
  // Settle false: the filters are neither combined again nor the cursor moved (see DropQueryFilter).
  std::unique_ptr<TZDBLocalFilter> DeleteFilter(TZDBLocalFilters& Filters, TZDBLocalFilter& Filter,
                                                int32_t ActiveIndex, bool Settle = true);
  // Runs Work inside one batch: the batch ends when Work returns and is aborted when Work (or the
  // batch's end) fails, the failure itself being the error reported.
  template <typename TWork>
  void InBatchUpdate(TWork&& Work) {
    BeginUpdate();
    try {
      Work();
      EndUpdate();
    } catch (...) {
      try {
        AbortUpdate();
      } catch (...) {
      }
      throw;
    }
  }
  // 1009 when the cursor is constrained and the row fails its filters.
  void CheckConstraint(TZDBRowValues& RowValues);
  // Keeps the filter bitmap current after an edit of one row (Status 1: deleted).
  void UpdateFilterBitmaps(int32_t RowNumber, int32_t Status, TZDBRowValues& RowValues);
  void UpdateActiveFilters();
  // The lowest and highest key of the active index among the rows of the filter bitmap, taken by
  // the layer's expression-range filter, which is active afterwards when some row was found.
  // RowsLeft: the filter bitmap holds some row.
  void BuildExprRange(TZDBCursorFilterLayer& Layer, bool RowsLeft);
  // The scratch key of an index over row values of the table's columns, with the row's RowID.
  TZDBIndexKeyValues& BuildIndexKey(TZDBRowValues& Values, int32_t IndexNumber);
  void SetRestrictedKey(int32_t IndexNumber, TZDBValues& Values, bool CaseInsensitive, int32_t PartialLength);
  void ClearRestrictedKey();
  // The row-lock bookkeeping of edits (see the row-lock protocol of the session).
  void LockCursorRow(TZDBCursorRow& Row, bool Keep);
  void UnlockCursorRow(TZDBCursorRow& Row, bool Release);

 protected:
  // To the first row (Last false) or the last; Detect false: without the look for changes before the
  // move (see FirstAfterActivation).
  virtual void MoveToEnd(bool Last, bool Detect);
  // The change loop around Step(FoundChanges); see the file comment. DetectFirst false skips step 1.
  // StepReadsOnly: Step only moves and reads, each read reporting found changes, so step 1 may leave
  // the read lock to the first read from a file.
  template <class F>
  void ChangeLoop(int32_t FunctionCode, int32_t Direction, bool DetectFirst, F&& Step, bool StepReadsOnly = false);
  // Steps 3 and 4 around Work: the read lock released, a failure logged and raised again.
  template <class F>
  auto Guarded(int32_t FunctionCode, F&& Work) -> decltype(Work());
  void ReleaseReadLock();
  void LogFailure(const std::exception& Error, int32_t FunctionCode);
  bool PessimisticLocks() const;
  // The top layer's range filter prepared for IndexNumber.
  TZDBRangeFilter& PrepareRangeFilter(TZDBRangeFilter& Filter, int32_t IndexNumber);
  // Rebuilds the filter bitmap after a filter of the top layer changed, then repositions.
  void FiltersChanged();
  // Runs a user-filter operation: the read lock released, a failure logged with FunctionCode and
  // raised as 1001, then the filter step.
  template <class F>
  void UserFilterOperation(int32_t FunctionCode, F&& Work);
  // RepositionNavigator, then (physical order) on to the next visible row when the slot holds none.
  // Written: the navigator took the row the cursor has just written (TakeWrittenRow), which needs no
  // repositioning while the cache holds it so.
  void RepositionAndSettle(bool Written = false);
  // Whether Query's probe for its key as it stands can find no row the other filters keep, told by
  // the keys of those rows (see TZDBQueryFilter::TKeptKeys), gathered here once probes have shown
  // them worth it; false when they are not at hand or the key is not a whole number.
  bool KeyKeptOut(TZDBQueryFilter& Query);
  // The row just written becomes the navigator's current row.
  void TakeWrittenRow(TZDBCursorRow& Row);
  // The active index's navigator put on the current row where a move left it unpositioned (see
  // FIndexPositionOwed), before its position is read or changed.
  void SettleIndexPosition() {
    if (FIndexPositionOwed) SettleOwedIndexPosition();
  }
  virtual void SettleOwedIndexPosition() { FIndexPositionOwed = false; }

  TZDBVirtualTableManager& FTableManager;
  std::vector<std::unique_ptr<TZDBCursorFilterLayer>> FLayers;
  int32_t FFilterRowCount = 0;
  TZDBSparseBitmap FFilterBitmap;
  bool FActiveFilters = false;
  double FUserFilterExecutionTime = 0;
  std::unique_ptr<TZDBCursorRowsetNavigator> FRowsetNavigator;
  // One slot per index of the table as the cursor was made; a navigator and a key buffer are made
  // when first asked for: a cursor mostly uses its active index only, and each navigator costs a
  // page of the index's size.
  mutable std::vector<std::unique_ptr<TZDBCursorIndexNavigator>> FIndexNavigators;
  // A navigator was handed out (GetIndexNavigator) since the last RenewParts, which otherwise finds
  // them all as it left them: a point query's move to its one row reads no index through them.
  mutable bool FIndexNavigatorsUsed = true;
  std::vector<std::unique_ptr<TZDBIndexKeyValues>> FKeyValues;
  int32_t FUpdateCounter = 0;
  std::vector<TZDBVirtualTableManager*> FViewManagers;
  bool FConstrained = false;
  bool FStatic = false;
  bool FReset = false;
  bool FResetting = false;
  bool FRestrictedKey = false;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
  std::unique_ptr<TZDBContainedIndexKeyValues> FRestrictedKeyValues;
  bool FSynchronized = false;
  std::unique_ptr<TZDBCursorRow> FSynchronizeRow;
  bool FRegistered = false;
  std::vector<TZDBCursorColumn*> FImportColumns;
  bool FHoldReadLock = false;
  // Counts the builds of the filter bitmap: a query filter evaluated at one count finds the bitmap as
  // it left it while the count stays.
  int64_t FFilterBuilds = 0;
  // BuildFiltersFrom's rows and those of the bitmap it replaces, kept so that a build allocates nothing.
  std::vector<int32_t> FFewRows;
  std::vector<int32_t> FOldRows;
  // The move to the first row read the filter's one row without positioning the active index's
  // navigator (see TZDBIndexedLocalCursor::MoveToEnd): the rows navigator holds the position, and the
  // index navigator is put there at the first use of its own.
  bool FIndexPositionOwed = false;
  // The row a point look-up taken up (TakeUpKeptPoint) left as its only one, and the build and active
  // index it was left at: the move to the first row right after goes there without looking at the
  // bitmap (see TZDBIndexedLocalCursor::MoveToEnd). Builds -1: none.
  int32_t FOnlyRow = 0;
  int64_t FOnlyRowBuilds = -1;
  int32_t FOnlyRowIndex = -1;

 private:
  // The layers are those of a new cursor but for query filters (see LeaveParts).
  bool LayersLikeNew() const;
  // The layer's ranges as a new layer's, the navigators without a position, the key buffers empty.
  void RenewParts();
  // What Park leaves of a parked cursor but its lists: its parts renewed, its one query filter at
  // rest, no row.
  void SettleParked();
  // Fills FImportColumns from the names, or with every shown column when there are none.
  void SetTextColumns(const std::vector<String>& ColumnNames);
  // The parts the owner's last cursor left (null when none), their filter layer taken as this new
  // cursor's own; the caller takes the navigators that fit.
  std::unique_ptr<TZDBLocalCursorParts> TakeOwnersParts();
  // Leaves the cursor's parts with the table manager for the owner's next cursor, when the cursor
  // belongs to an owner still there and its layers are those of a new cursor but for query filters:
  // one layer, no range, sequence range or user filter, not static, and at most one query filter.
  void LeaveParts();

  // The owner of the parts this cursor leaves; none for a cursor of no prepared query.
  std::weak_ptr<TZDBCursorPartsOwner> FPartsOwner;
  // The manager's definition stamp when the cursor was made: parts are left only while it holds.
  uint64_t FPartsStamp = 0;
  // The query filter the owner's last cursor left, or the last one dropped, until AddQueryFilter
  // takes it up again.
  std::unique_ptr<TZDBLocalFilter> FKeptQueryFilter;
  // Park left the cursor's one query filter at rest in its list (see TZDBQueryFilter::Rest) instead
  // of taking it out into FKeptQueryFilter: the next AddQueryFilter takes it up, in place when placing
  // it again would change nothing.
  bool FQueryFilterAtRest = false;
  // Park kept the point look-up whole (see Park's KeepPoint): the renewal a plain park makes is owed.
  bool FPointKept = false;
  // The filter AddQueryFilter would take up in place: placed last over Tokens with these arguments,
  // with no placement anywhere since, for the same context and tree.
  bool ServesAsPlaced(TZDBQueryFilter& Filter, const TZDBEvaluatorContextBase* Context, TZDBExprToken* Tokens,
                      bool CaseInsensitiveMatch, bool NoPartialMatch, bool CostOptimization, TZDBExprToken* LinkToken,
                      bool CostsToOrderOnly) const;
  // The holder of the parts taken, emptied, for the parts this cursor leaves.
  std::unique_ptr<TZDBLocalCursorParts> FPartsHolder;
  // See GetIssuer and KeepUntilReset.
  const void* FIssuer = nullptr;
  std::shared_ptr<void> FKeptUntilReset;
  TZDBCursorRecycler* FRecycler = nullptr;
  // Frees the row kept for the next CreateRow without offering it back.
  void DropSpareRow() noexcept;
  // This cursor while it is there, held by the rows it made to come back to (see CreateRow).
  std::shared_ptr<TZDBLocalCursor*> FRowHome;
  std::unique_ptr<TZDBCursorRow> FSpareRow;

  // ---- cached updates ----
  // The records into this cursor's table in one batch update, aborted whole on failure.
  void LoadUpdateRecords(TZDBStream& SourceStream, int64_t UpdatesSize, bool IgnoreMissingUpdates);
  std::unique_ptr<TZDBCursor> FCachedUpdatesCursor;
};

// ---- the change loop ----

template <class F>
inline auto TZDBLocalCursor::Guarded(int32_t FunctionCode, F&& Work) -> decltype(Work()) {
  try {
    if constexpr (std::is_void_v<decltype(Work())>) {
      Work();
      ReleaseReadLock();
    } else {
      auto result = Work();
      ReleaseReadLock();
      return result;
    }
  } catch (const std::exception& e) {
    try {
      ReleaseReadLock();
    } catch (...) {
    }
    LogFailure(e, FunctionCode);
    throw;
  }
}

template <class F>
inline void TZDBLocalCursor::ChangeLoop(int32_t FunctionCode, int32_t Direction, bool DetectFirst, F&& Step,
                                       bool StepReadsOnly) {
  Guarded(FunctionCode, [&] {
    if (DetectFirst) DetectChanges(false, StepReadsOnly);
    bool found = false;
    do {
      found = false;
      Step(found);
      if (found) DetectChanges(false);
    } while (found);
  });
  SkipFilteredRows(Direction);
}

}  // namespace zdb
