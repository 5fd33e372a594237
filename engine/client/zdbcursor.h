#pragma once
// The two abstract classes behind every walk over rows.
//
// TZDBNavigator keeps a position over one ordering of rows (physical order, an index, a filter's row
// set). Position states: on a row, before the first row (BoF), after the last (EoF), or empty (both).
// ValidatePosition finds the nearest qualifying row after a move; CheckRow says which rows qualify.
//
// TZDBCursor is what sessions, components and the server read and change rows through. Its local
// implementation lives in the storage engine, its remote one forwards to a server. The base class
// keeps the shared machinery: the read-only check, the row filter step, active index selection
// (bookmark columns follow it), row lock bookkeeping and the column and index look-ups of searches.
// Every positioning operation of an implementation ends with the filter step (SkipFilteredRows) in
// its direction, which leaves BoF and EoF refreshed.
//
// Errors: 1000 "An error occurred with the cursor <name> (<detail>)" (read-only cursor), 1001 "A
// filter error occurred (<reason>)", 401 for names that are not found.
//
// Threads: a cursor belongs to one session and is used by one thread at a time under the session's
// lock; the base class takes no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbrowlocks.h"
#include "engine/foundation/zdbcommon_handle.h"

namespace zdb {

// Directions of moves and of the filter step.
inline constexpr int32_t NavigateForward = 1;
inline constexpr int32_t NavigateBackward = 2;

class TZDBNavigator {
 public:
  TZDBNavigator() = default;
  virtual ~TZDBNavigator() = default;
  TZDBNavigator(const TZDBNavigator&) = delete;
  TZDBNavigator& operator=(const TZDBNavigator&) = delete;

  bool GetBoF() const { return FBOF; }
  void SetBoF(bool Value) { FBOF = Value; }
  bool GetEoF() const { return FEOF; }
  void SetEoF(bool Value) { FEOF = Value; }

  // 1 to 13. FoundChanges is set when the rows changed under a move (another session wrote): the
  // caller resynchronises and repeats the move. Direction 1 forward, 2 backward, 0 as forward.
  virtual int32_t GetRowCount() = 0;
  virtual void ResetPosition() = 0;
  // Whether the row qualifies; Stop ends the search in that direction (past a range end, say).
  virtual bool CheckRow(int32_t RowNumber, int32_t Direction, bool& Stop);
  virtual int32_t GetRowNumber() = 0;
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  // Positions on the first key matching the search values, or the nearest one; 0 when found.
  virtual int32_t Search(TZDBValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                         bool& FoundChanges) = 0;
  virtual bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) = 0;
  virtual void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) = 0;
  virtual bool First(bool& FoundChanges);
  virtual bool Next(bool& FoundChanges) = 0;
  virtual bool Prior(bool& FoundChanges) = 0;
  virtual bool Last(bool& FoundChanges);
  virtual void ValidatePosition(int32_t Direction, bool& FoundChanges);

 protected:
  bool FBOF = false;
  bool FEOF = false;
  bool FValidating = false;

 private:
  void ResetToEmpty();
};

// The base of the filters a cursor creates.
class TZDBFilter : public TZDBHandleObject {};

using TZDBFilterRowEvent = std::function<void(bool& Accept)>;

class TZDBCursor : public TZDBHandleObject {
 public:
  // 23
  // SharedDefinitions: definitions its creator keeps unchanged, which the cursor shares instead of
  // having its own (which start empty).
  TZDBCursor(StringView CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive,
             std::shared_ptr<TZDBCursorDefinitions> SharedDefinitions = nullptr);
  ~TZDBCursor() override;

  const String& GetName() const { return FName; }
  int32_t GetCharacterSet() const { return FCharacterSet; }
  bool GetReadOnly() const { return FReadOnly; }
  bool GetExclusive() const { return FExclusive; }
  bool GetBoF() const { return FBOF; }
  bool GetEoF() const { return FEOF; }
  int32_t GetRowsToRead() const { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) { FRowsToRead = Value; }
  // The cursor's definitions. While they are shared (GetDefinitionsShared) nobody may change them.
  TZDBColumns& GetColumns() const { return FDefinitions->Columns; }
  TZDBCursorColumns& GetCursorColumns() const { return *FCursorColumns; }
  // The active index's key columns (a list of the cursor's own, or of shared definitions).
  TZDBBookmarkColumns& GetBookmarkColumns() const { return *FBookmarkColumns; }
  bool GetBookmarkRowID() const { return FBookmarkRowID; }
  TZDBCursorIndexes& GetIndexes() const { return FDefinitions->Indexes; }
  const std::shared_ptr<TZDBCursorDefinitions>& GetDefinitions() const { return FDefinitions; }
  bool GetDefinitionsShared() const { return FDefinitionsShared; }
  TZDBRowLocks& GetRowLocks() const { return *FRowLocks; }
  const TZDBFilterRowEvent& GetOnFilterRow() const { return FOnFilterRow; }
  void SetOnFilterRow(TZDBFilterRowEvent Value) { FOnFilterRow = std::move(Value); }
  // The row each candidate is read into before OnFilterRow; supplied by the owner, not owned.
  TZDBCursorRow* GetFilterRow() const { return FFilterRow; }
  void SetFilterRow(TZDBCursorRow* Value) { FFilterRow = Value; }
  // The active index, null when there is none.
  TZDBIndex* GetActiveIndexObject() const;

  // ---- 1 to 22 ----
  virtual int32_t GetActiveIndex() const { return -1; }
  virtual void SetActiveIndex(int32_t Value);
  virtual bool GetRangeInEffect() = 0;
  virtual TZDBKeyValues* GetRangeStartValues() = 0;
  virtual TZDBKeyValues* GetRangeEndValues() = 0;
  [[noreturn]] virtual void RaiseReadOnlyError() const;
  virtual bool AtBoF() { return FBOF; }
  virtual bool AtEoF() { return FEOF; }
  [[noreturn]] virtual void RaiseFilterError(StringView Reason) const;
  virtual bool GetFiltersInEffect() = 0;
  virtual double GetFilterExecutionTime() = 0;
  virtual int32_t GetRowNumber() = 0;
  virtual void SetRowNumber(int32_t Value) = 0;
  virtual bool GetRowLocked();
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetTotalRowCount() = 0;
  // Copies the current row into Row, without the filter step.
  virtual void ReadRow(TZDBCursorRow& Row) = 0;
  virtual void NextRow() = 0;
  virtual void PriorRow() = 0;
  // The reader writes the content into the empty Stream.
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                               TZDBMemoryStream& Stream) = 0;
  // Evaluates a compute expression over a row's values; assigns the result when ResultValue is given.
  virtual void EvaluateComputedColumn(TZDBExprToken* Tokens, TZDBRowValues& RowValues, TZDBValue* ResultValue) = 0;

  // ---- 24 to 62 ----
  virtual String GetCollationName(int32_t ID) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  virtual bool Refresh() = 0;
  // The base records the lock only (owner the cursor, kept for the transaction).
  virtual void LockRow(int32_t RowToLock, int32_t RetryCount, int32_t WaitTime);
  virtual void UnlockRow(int32_t RowToUnlock);
  virtual void UnlockAllRows();
  virtual std::unique_ptr<TZDBCursorRow> CreateRow(bool CreateComputedColumns);
  // Every column NULL.
  virtual void InitializeRow(TZDBCursorRow& NewRow);
  virtual void GetCurrentRow(TZDBCursorRow& CurrentRow, bool LockIt) = 0;
  // The current row ready to be inserted as a new row.
  virtual void CloneCurrentRow(TZDBCursorRow& NewRow);
  virtual bool Insert(TZDBCursorRow& NewRow) = 0;
  virtual bool Update(TZDBCursorRow& ExistingRow) = 0;
  virtual bool Delete(TZDBCursorRow& ExistingRow) = 0;
  virtual void Cancel(TZDBCursorRow& ExistingRow) = 0;
  virtual void Flush() = 0;
  virtual bool SetToBookmark(TZDBKeyValues& BookmarkValues) = 0;
  virtual void SetToSequenceNumber(int32_t Value) = 0;
  virtual void SetToRowValues(TZDBRowValues& Values) = 0;
  virtual bool Locate(TZDBMappedCursorColumns& ColumnsToSearch, TZDBValues& ColumnValues, int32_t PartialLength,
                      bool CaseInsensitive) = 0;
  // Fills the row's key values with its values of the active index's first ColumnCount columns (-1:
  // all of them).
  virtual void PopulateKey(TZDBCursorRow& Row, int32_t ColumnCount);
  virtual bool Find(TZDBKeyValues& Values, bool NearestMatch, bool CaseInsensitive) = 0;
  virtual void SetRange(TZDBKeyValues& StartValues, TZDBKeyValues& EndValues) = 0;
  virtual void CancelRange() = 0;
  virtual void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) = 0;
  virtual void CancelSequenceRange() = 0;
  virtual int32_t CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                               int32_t OptimizationCosts) = 0;
  virtual void DropFilter(int32_t FilterHandle) = 0;
  virtual void ActivateFilter(int32_t FilterHandle) = 0;
  virtual void DeactivateFilter(int32_t FilterHandle) = 0;
  virtual void LoadFromStream(TZDBStream& SourceStream, int64_t BytesToLoad) = 0;
  virtual void SaveToStream(TZDBStream& DestinationStream, bool WriteSize) = 0;
  virtual void Copy(TZDBCursor& DestinationCursor) = 0;
  virtual void Empty(bool IgnoreConstraints) = 0;
  virtual TZDBCursor* StartCachedUpdates() = 0;
  virtual void ApplyCachedUpdates(bool IgnoreMissingUpdates) = 0;
  virtual void CancelCachedUpdates() = 0;

  // ---- shared machinery ----
  // Raises the read-only error when the cursor is read-only; implementations call it before changes.
  void CheckReadOnly() const;
  void UpdateBoFEoF();
  const String& GetActiveIndexName() const { return FActiveIndexName; }
  // "" selects the first primary key, else the first plain index; a name selects that index (401
  // when there is none); the current name in other letter case changes nothing.
  void SetActiveIndexName(StringView Value);
  // One cursor column per column that is not hidden.
  void MapDefaultTableColumns();
  // The cursor columns named in a list separated by ";" (leading blanks dropped, any letter case);
  // 401 for a name that is not there.
  std::unique_ptr<TZDBMappedCursorColumns> GetColumnsForNames(StringView ColumnNames);
  std::unique_ptr<TZDBMappedCursorColumns> GetColumnsForNames(const std::vector<String>& ColumnNames);
  // The cursor columns of an index's columns (-1: the active index; empty when there is none).
  std::unique_ptr<TZDBMappedCursorColumns> GetColumnsForIndex(int32_t IndexNumber);
  std::unique_ptr<TZDBMappedCursorColumns> GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }
  // The first index, not a text index, whose leading columns are the given ones (with the same case
  // rule for character columns); null when none.
  TZDBIndex* GetIndexForColumns(const TZDBMappedCursorColumns& Columns, bool CaseInsensitive);
  // The filter step at the end of a positioning operation: true when it stayed on its row.
  bool SkipFilteredRows(int32_t Direction);
  // Whether the current row's given columns still equal the values (after the filter step moved).
  bool CurrentRowMatches(const TZDBMappedCursorColumns& Columns, const TZDBValues& Values, bool CaseInsensitive,
                         int32_t PartialLength);
  // For a nearest-match search on a text key: the length of the last given value's text.
  int32_t GetPartialLength(const TZDBValues* Values);

 protected:
  String FName;
  int32_t FCharacterSet;
  bool FReadOnly;
  bool FExclusive;
  bool FBOF = false;
  bool FEOF = false;
  int32_t FRowsToRead = 1;
  String FActiveIndexName;
  std::shared_ptr<TZDBCursorDefinitions> FDefinitions;
  bool FDefinitionsShared = false;
  std::unique_ptr<TZDBCursorColumns> FCursorColumns;
  std::unique_ptr<TZDBBookmarkColumns> FOwnBookmarkColumns;
  TZDBBookmarkColumns* FBookmarkColumns = nullptr;
  bool FBookmarkRowID = false;
  std::unique_ptr<TZDBRowLocks> FRowLocks;
  TZDBFilterRowEvent FOnFilterRow;
  TZDBCursorRow* FFilterRow = nullptr;
};

}  // namespace zdb
