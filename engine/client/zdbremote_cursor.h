#pragma once
// The cursor of a remote session: the server holds the real cursor under a handle, and this one
// forwards each operation to it as one request, keeping on the client a block of rows around the
// current position, the position as a bookmark, and the state the server last reported.
//
// Blocks (little-endian; key values: the values' stream form, then int32 row identifier):
//   position block (client)  key values of the synchronisation bookmark, Boolean BOF, Boolean EOF
//   rows-to-read (client)    int32 RowsToRead
//   cursor state (server)    int32 active index, Boolean filters in effect, Double filter time (s),
//                            Boolean range in effect, int32 row count, int32 total row count
//   row block (server)       Boolean BOF, Boolean EOF, int32 Size, Size bytes of entries, int32 Position
//     entry                  int32 row number, then the row (cursor row stream without flags and BLOBs,
//                            RowsetRowSize bytes): RowsetRowSize + 4 bytes each
//     Position               offset of the current row's entry within the entries
// Worked example: RowsetRowSize 21, three rows after a Last: Size 75, Position 50 (Size - 21 - 4).
//
// A row block from the server is checked before any of it is used: Size must lie within the bytes
// of the reply and be a whole number of entries, Position must be the start of an entry (or 0 for an
// empty block). A block that fails is a damaged reply (1101) and the cursor keeps its old block.
//
// State: between requests the client's view is the block, the current entry in it (the block
// position points at the current row's stream, just after its row number), the two position flags
// and the last state. Moves within the block cost no request. Every request that acts at the current
// position sends the position block, so that the server first puts its cursor back on that row.
// Errors from the server leave the block, state, range values, filters and row locks as they were.
//
// Threads: one thread at a time, under the session lock that every request takes.

#include <cstdint>
#include <memory>

#include "engine/client/zdbcursor.h"
#include "engine/foundation/zdbcommon_handle.h"
#include "engine/foundation/zdbcommon_stream.h"

namespace zdb {

class TZDBCommsMemoryStream;
class TZDBRemoteDatabaseManager;
class TZDBRemoteReader;
class TZDBRemoteSessionManager;

namespace remote_version {
inline constexpr int64_t RefreshResult = 20100;     // 2.01: Refresh answers a Boolean
inline constexpr int64_t LockRowRetries = 20400;    // 2.04: LockRow sends retry count and wait time
inline constexpr int64_t InitializeRow = 10300;     // 1.03: the server initializes new rows
inline constexpr int64_t CancelRow = 10400;         // 1.04: Cancel is a request of its own
inline constexpr int64_t InitRowFlags = 20500;      // 2.05: an initialized row comes with its flags
inline constexpr int64_t InitRowBlobs = 20700;      // 2.07: ... and its BLOB section
}  // namespace remote_version

// What a cursor needs of the session's cached-updates service, which lives in a higher layer: that
// layer registers its implementation with SetCachedUpdatesService. Local and remote cursors both use
// it: the caching cursor is a cursor over a private copy of the source cursor's rows, and every
// change made through it is kept as an update record (the published-update record form) until the
// source cursor applies or cancels them.
class TZDBCachedUpdatesService {
 public:
  virtual ~TZDBCachedUpdatesService() = default;
  // A new cursor that collects changes to Source's rows (owned by the caller).
  virtual std::unique_ptr<TZDBCursor> CreateCachingCursor(TZDBCursor& Source) = 0;
  // Loads Source's rows into the caching cursor (again on every call); loading records no updates.
  virtual void LoadRows(TZDBCursor& Caching, TZDBCursor& Source) = 0;
  // Writes the collected update records (each an int32 Size and Size bytes) at the stream's
  // position; with WriteSize their int32 total first.
  virtual void WriteUpdates(TZDBCursor& Caching, TZDBMemoryStream& Stream, bool WriteSize) = 0;
  // Forgets the collected updates.
  virtual void DiscardUpdates(TZDBCursor& Caching) = 0;
};
void SetCachedUpdatesService(TZDBCachedUpdatesService* Service);
TZDBCachedUpdatesService* GetCachedUpdatesService();
// The registered service, or 1307 for the cursor when there is none.
TZDBCachedUpdatesService& RequireCachedUpdatesService(const TZDBCursor& Cursor);
// 1307 "Error caching updates for the cursor <name> (<Message>)".
[[noreturn]] void CachingError(const TZDBCursor& Cursor, StringView Message);
// Update records find their rows through the primary key, so caching needs one that the cursor's
// rows carry: 1307 when the cursor's indexes hold no primary key, or when its first one is the
// internal row identifier alone (column 0, which the copy renumbers).
void CheckCachingPrimaryKey(const TZDBCursor& Cursor);

// A filter that lives on the server.
class TZDBRemoteFilter : public TZDBFilter {
 public:
  TZDBRemoteFilter(int32_t ServerHandle, String Filter) : FServerHandle(ServerHandle), FFilter(std::move(Filter)) {}
  int32_t GetServerHandle() const { return FServerHandle; }
  const String& GetFilter() const { return FFilter; }

 private:
  int32_t FServerHandle;
  String FFilter;
};

class TZDBRemoteCursor : public TZDBCursor {
 public:
  static constexpr int32_t MaxFilters = 256;

  // Registers itself in the database manager's cursor table.
  TZDBRemoteCursor(TZDBRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse, StringView CursorName,
                   bool OpenReadOnly, bool OpenExclusive);
  // Leaves the cursor table and tells the server (failures ignored).
  ~TZDBRemoteCursor() override;

  TZDBRemoteDatabaseManager& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBRemoteSessionManager& GetSessionManager() const;
  int32_t GetServerHandle() const { return FServerHandle; }
  // A cursor over a result of its own (not a live view of a table) holds nothing another session could
  // wait for: freeing it need not wait for the server's answer.
  bool GetFreeWithoutWaiting() const { return FFreeWithoutWaiting; }
  void SetFreeWithoutWaiting(bool Value) { FFreeWithoutWaiting = Value; }
  // A live view of a statement's tables. Its tables stay open on the server for as long as the statement
  // is prepared there, which Statement (a token the statement owns) tells. Freeing the cursor while the
  // statement is still prepared, and when the cursor only read (it never locked, changed, emptied or
  // loaded rows), gives back nothing another session could wait for either, and need not wait.
  void SetLiveSource(std::weak_ptr<const void> Statement) { FLiveSource = std::move(Statement); }
  // Whether the destructor would free the cursor without waiting for the server's answer.
  bool FreesWithoutWaiting() const;
  TZDBHandleObjects& GetFilters() { return FFilters; }
  TZDBMemoryStream& GetCachedRowsStream() { return FCachedRowsStream; }
  TZDBCursorRow* GetSynchronizeRow() const { return FSynchronizeRow.get(); }
  TZDBKeyValues* GetSynchronizeBookmarkValues() const { return FSynchronizeBookmarkValues.get(); }

  // Reads the state block, then the row block, from a reply.
  void ReadStateAndBlock(TZDBRemoteReader& In);
  void ReadState(TZDBRemoteReader& In);
  void ReadRowBlock(TZDBRemoteReader& In);
  // The cursor description's state (no block follows it).

  // ---- the abstract cursor ----
  int32_t GetActiveIndex() const override { return FActiveIndex; }
  void SetActiveIndex(int32_t Value) override;
  bool GetRangeInEffect() override { return FRangeInEffect; }
  TZDBKeyValues* GetRangeStartValues() override { return &RangeValues(FRangeStartValues); }
  TZDBKeyValues* GetRangeEndValues() override { return &RangeValues(FRangeEndValues); }
  bool AtBoF() override { return FCachedBOF; }
  bool AtEoF() override { return FCachedEOF; }
  bool GetFiltersInEffect() override { return FFiltersInEffect; }
  double GetFilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowNumber; }
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override { return FRowCount; }
  int32_t GetTotalRowCount() override { return FTotalRowCount; }
  void ReadRow(TZDBCursorRow& Row) override;
  void NextRow() override;
  void PriorRow() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& Stream, bool Compressed) override;
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TZDBMemoryStream&) override {}
  void EvaluateComputedColumn(TZDBExprToken* Tokens, TZDBRowValues& RowValues, TZDBValue* ResultValue) override;
  String GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(int32_t RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(int32_t RowToUnlock) override;
  void UnlockAllRows() override;
  void InitializeRow(TZDBCursorRow& NewRow) override;
  void GetCurrentRow(TZDBCursorRow& CurrentRow, bool LockIt) override;
  bool Insert(TZDBCursorRow& NewRow) override;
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
  void SetRange(TZDBKeyValues& StartValues, TZDBKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       int32_t OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  void LoadFromStream(TZDBStream& SourceStream, int64_t BytesToLoad) override;
  void SaveToStream(TZDBStream& DestinationStream, bool WriteSize) override;
  void Copy(TZDBCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  TZDBCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(bool IgnoreMissingUpdates) override;
  void CancelCachedUpdates() override;

 private:
  // One cursor request: the handle, Body, then the position block (Position) and the rows to read
  // (Rows); ReadReply reads what follows the reply code.
  void Request(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& Body, bool Position, bool Rows,
               const String& TraceInfo, const std::function<void(TZDBRemoteReader&)>& ReadReply,
               bool Idempotent = false);
  String Trace(int32_t Number) const;
  void WritePosition(TZDBMemoryStream& Out);
  // The lock and unlock requests' row: the current row as last read, carrying RowNumber.
  void SaveRowNumbered(TZDBMemoryStream& Stream, int32_t RowNumber);
  // The synchronisation row and bookmark, for the active index; the range values of the index before
  // go.
  void CreateIndexObjects();
  // The range values, made for the active index on first use: most cursors never set a range.
  TZDBContainedCursorKeyValues& RangeValues(std::unique_ptr<TZDBContainedCursorKeyValues>& Values);
  void EmptyBlock();
  TZDBRemoteFilter& FindFilter(int32_t FilterHandle);
  int32_t EntrySize() const { return GetColumns().GetRowsetRowSize() + 4; }

  TZDBRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  bool FFreeWithoutWaiting = false;
  std::weak_ptr<const void> FLiveSource;
  // Cleared by the first request that may leave something on the server another session could wait
  // for (a row lock, a change); see IsReadingRequest.
  bool FOnlyRead = true;
  std::unique_ptr<TZDBCursorRow> FSynchronizeRow;
  std::unique_ptr<TZDBContainedBookmarkValues> FSynchronizeBookmarkValues;
  int32_t FActiveIndex = -1;
  bool FCachedBOF = false;
  bool FCachedEOF = false;
  TZDBHandleObjects FFilters{MaxFilters, false};
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  std::unique_ptr<TZDBContainedCursorKeyValues> FRangeStartValues;
  std::unique_ptr<TZDBContainedCursorKeyValues> FRangeEndValues;
  int32_t FRowNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  TZDBMemoryStream FCachedRowsStream;
  // The block position of the row whose bookmark FSynchronizeBookmarkValues holds (-1: none).
  int64_t FSynchronizedAt = -1;
  std::unique_ptr<TZDBCursor> FCachedUpdatesCursor;
};

}  // namespace zdb
