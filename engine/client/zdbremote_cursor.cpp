/*
 * Drives a cursor that lives on the server and keeps a block of its rows here, so that a move to a
 * neighbouring row needs no exchange while the block holds it. Operations go through Request,
 * which sends the server handle, the operation's own data and, where wanted, the position and the
 * number of rows to read. Replies that move the cursor bring its state and then a fresh block,
 * read in that order because a changed index replaces the row and bookmark that the block fills.
 * That bookmark is the position sent next time. Positioning operations call SkipFilteredRows
 * before they return.
 */
#include "engine/client/zdbremote_cursor.h"

#include <algorithm>
#include <atomic>

#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbremote_evaluator.h"
#include "engine/client/zdbremote_session.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_eval.h"
#include "engine/sql/zdbsql_token.h"

namespace zdb {

namespace {

// Not owned: whoever sets the service must keep it alive while cursors can reach it. The atomic
// covers the pointer alone, not calls made through it.
std::atomic<TZDBCachedUpdatesService*> gCachedUpdatesService{nullptr};

inline constexpr char16_t kFilterNotFound[] = u"Filter not found";
inline constexpr char16_t kNoCachedUpdates[] = u"No cached-updates service is available";
inline constexpr char16_t kNoPrimaryKeyToCache[] =
    u"Cursor does not have access to a primary key for the underlying table, view, or query";

// Value by value into a contained key: a row's key refers to the row's own values, which may go
// before the cursor does.
void CopyKeyValues(const TZDBKeyValues& From, TZDBKeyValues& To) {
  // The shorter key sets the count: from three values into a key of two, two are copied. In a
  // longer target the remaining values stay as they were; the row ID is copied in either case.
  const int32_t n = std::min(From.GetCount(), To.GetCount());
  for (int32_t i = 0; i < n; ++i) To.GetItem(i)->Assign(*From.GetItem(i));
  To.SetRowID(From.GetRowID());
}

// Requests that read or move and leave nothing on the server beyond the cursor's own position,
// filters and range: no row lock, no change of rows.
bool IsReadingRequest(int32_t Code) {
  switch (Code) {
    case ZDB_REQUEST_REFRESH_CURSOR:
    case ZDB_REQUEST_READ_BLOB:
    case ZDB_REQUEST_SET_ACTIVE_INDEX:
    case ZDB_REQUEST_INITIALIZE_ROW:
    case ZDB_REQUEST_SAVE_TO_STREAM:
      return true;
    default:
      // This test rests on the numbering of the request codes. A code added between these two
      // counts as reading, so a request that locks or changes rows must be numbered outside the
      // range, or the destructor could send the free without waiting for the server.
      return Code >= ZDB_REQUEST_FIRST_ROW && Code <= ZDB_REQUEST_CANCEL_SEQUENCE_RANGE;
  }
}

}  // namespace

void SetCachedUpdatesService(TZDBCachedUpdatesService* Service) { gCachedUpdatesService = Service; }
TZDBCachedUpdatesService* GetCachedUpdatesService() { return gCachedUpdatesService; }

TZDBCachedUpdatesService& RequireCachedUpdatesService(const TZDBCursor& Cursor) {
  TZDBCachedUpdatesService* service = GetCachedUpdatesService();
  // CachingError throws, so the dereference below is reached only with a service.
  if (service == nullptr) CachingError(Cursor, kNoCachedUpdates);
  return *service;
}

void CachingError(const TZDBCursor& Cursor, StringView Message) {
  throw EZDBException(ZDB_ERROR_CACHE_UPDATES, SubstituteArgs(ZDB_MSG_CACHE_UPDATES, {Cursor.GetName(), Message}));
}

// Returns when the cursor's primary key can serve for caching and raises otherwise. A key of two
// or more columns passes, and so does a single key column found at any position but 0 among the
// cursor's columns. A single key column at position 0 fails, as does a cursor without a primary
// key index. The first primary key found decides; later indexes are not looked at.
void CheckCachingPrimaryKey(const TZDBCursor& Cursor) {
  const TZDBCursorIndexes& indexes = Cursor.GetIndexes();
  for (int32_t n = 0; n < indexes.GetCount(); ++n) {
    const TZDBIndex* index = indexes.GetIndex(n);
    if (index->GetIndexType() != itPrimaryKey) continue;
    const TZDBIndexColumns& columns = index->GetColumns();
    if (columns.GetCount() != 1 || Cursor.GetColumns().IndexOf(columns.GetIndexColumn(0)->GetSourceColumn()) != 0)
      return;
    break;
  }
  CachingError(Cursor, kNoPrimaryKeyToCache);
}

TZDBRemoteCursor::TZDBRemoteCursor(TZDBRemoteDatabaseManager& DatabaseManagerToUse, int32_t ServerHandleToUse,
                                   StringView CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TZDBCursor(CursorName, DatabaseManagerToUse.GetSessionManager().GetSettings().GetCharacterSet(), OpenReadOnly,
                 OpenExclusive),
      FDatabaseManager(DatabaseManagerToUse),
      FServerHandle(ServerHandleToUse),
      FCachedRowsStream(DatabaseManagerToUse.GetSessionManager().GetSettings().GetCharacterSet()) {
  // Registered by address, so the destructor has to take the entry out again before the object is
  // gone.
  FDatabaseManager.GetCursors().AddObject(this, false);
  CreateIndexObjects();
}

TZDBRemoteCursor::~TZDBRemoteCursor() {
  // The caching cursor was created from this cursor, so it goes first, while the connection,
  // filters and rows it may refer to still exist.
  FCachedUpdatesCursor.reset();
  // A lock the client knows of is given back by the free: that one is waited for.
  if (GetRowLocks().GetCount() > 0) FOnlyRead = false;
  // From here on the lock count is 0, so FreesWithoutWaiting can no longer see that locks were
  // held. That is why the count is turned into FOnlyRead before the list is emptied.
  GetRowLocks().RemoveAll();
  FDatabaseManager.GetCursors().RemoveObject(this, false);
  // Without a connection, or in the middle of another request (a reply that could not be read
  // whole), the server frees the cursor with the session.
  TZDBRemoteSessionManager& session = GetSessionManager();
  if (session.GetConnected() && !session.LockedByCurrentThread()) {
    try {
      if (FreesWithoutWaiting()) {
        session.SendWithoutWaiting(
            ZDB_REQUEST_FREE_CURSOR, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(FServerHandle); }, GetName());
      } else {
        Request(ZDB_REQUEST_FREE_CURSOR, nullptr, false, false, GetName(), nullptr);
      }
    } catch (...) {
      // Freeing never fails.
    }
  }
  // CreateFilter released these objects into the table, so they have no other owner. Handles given
  // to callers end here.
  FFilters.FreeObjects();
}

// Two ways lead to a free that is not waited for: the explicit flag, or a cursor that has sent
// only reading requests, holds no row lock and whose live source still exists. FLiveSource is a
// weak reference and does not keep that source alive, so the answer can change from one call to
// the next.
bool TZDBRemoteCursor::FreesWithoutWaiting() const {
  return FFreeWithoutWaiting || (FOnlyRead && !FLiveSource.expired() && GetRowLocks().GetCount() == 0);
}

TZDBRemoteSessionManager& TZDBRemoteCursor::GetSessionManager() const { return FDatabaseManager.GetSessionManager(); }

String TZDBRemoteCursor::Trace(int32_t Number) const { return GetName() + u": " + IntToText(Number); }

// Builds the objects whose shape depends on the active index, and must run again whenever that
// index changes. The new row and bookmark hold no position until ReadRow fills them. The range
// keys are dropped because they were made for the previous index; RangeValues creates them again
// on demand.
void TZDBRemoteCursor::CreateIndexObjects() {
  // A row of the current columns (with computed values), whose bookmark is the position sent.
  FSynchronizeRow = CreateRow(true);
  FSynchronizeBookmarkValues = std::make_unique<TZDBContainedBookmarkValues>(this);
  FRangeStartValues.reset();
  FRangeEndValues.reset();
}

TZDBContainedCursorKeyValues& TZDBRemoteCursor::RangeValues(std::unique_ptr<TZDBContainedCursorKeyValues>& Values) {
  if (!Values) Values = std::make_unique<TZDBContainedCursorKeyValues>(this);
  return *Values;
}

// Forgets the cached rows but not the bookmark. The next NextRow or PriorRow finds no block and
// asks the server, sending the bookmark of the row last read, while ReadRow on the empty block
// gives an initialized row.
void TZDBRemoteCursor::EmptyBlock() {
  FCachedRowsStream.SetSize(0);
  FCachedRowsStream.SetPosition(0);
}

void TZDBRemoteCursor::WritePosition(TZDBMemoryStream& Out) {
  // Moves within the block read no row; the position sent must be the row the cursor is on, not the
  // last one read, or the server would act on another row.
  if (FCachedRowsStream.GetSize() > 0 && FCachedRowsStream.GetPosition() != FSynchronizedAt)
    ReadRow(*FSynchronizeRow);
  // The order is part of the protocol: bookmark first, then the two end flags. With an empty block
  // the bookmark still holds the last row read, or its initial values if none was read since the
  // index objects were made.
  FSynchronizeBookmarkValues->Save(Out);
  Out.WriteBoolean(FCachedBOF);
  Out.WriteBoolean(FCachedEOF);
}

// Sends one request for this cursor and hands the reply to ReadReply. Body may be null for a
// request without data of its own, and ReadReply may be null when the reply carries nothing to
// read. FOnlyRead only ever goes from true to false here, so a single request that is not a
// reading one decides how the cursor is freed.
void TZDBRemoteCursor::Request(int32_t Code, const std::function<void(TZDBCommsMemoryStream&)>& Body, bool Position,
                               bool Rows, const String& TraceInfo,
                               const std::function<void(TZDBRemoteReader&)>& ReadReply, bool Idempotent) {
  // Before the exchange: a request that fails on the way may still have been carried out.
  if (!IsReadingRequest(Code)) FOnlyRead = false;
  GetSessionManager().Execute(
      Code,
      [&](TZDBCommsMemoryStream& out) {
        // The server handle comes first and the row count last. Body runs before WritePosition,
        // which may reload FSynchronizeRow, so a body that saves that row sees it as the last read
        // left it.
        out.WriteInteger(FServerHandle);
        if (Body) Body(out);
        if (Position) WritePosition(out);
        if (Rows) out.WriteInteger(GetRowsToRead());
      },
      TraceInfo, ReadReply, Idempotent);
}

// ---- reading state and rows ----

void TZDBRemoteCursor::ReadState(TZDBRemoteReader& In) {
  // The six fields are read and the index is checked before a member changes, so an index out of
  // range does not leave a half-updated state. An index of -1 is accepted; with 3 indexes the
  // valid values are -1 to 2.
  const int32_t activeIndex = In.ReadInteger();
  const bool filtersInEffect = In.ReadBoolean();
  const double filterTime = In.ReadDouble();
  const bool rangeInEffect = In.ReadBoolean();
  const int32_t rowCount = In.ReadInteger();
  const int32_t totalRowCount = In.ReadInteger();
  if (activeIndex < -1 || activeIndex >= GetIndexes().GetCount()) In.Damaged();
  if (activeIndex != FActiveIndex) {
    // The base method is named explicitly because the override in this class would send a new
    // request to the server in the middle of reading this reply.
    TZDBCursor::SetActiveIndex(activeIndex);
    FActiveIndex = activeIndex;
    // The position is sent as a bookmark of the new index's columns from now on.
    CreateIndexObjects();
  }
  FFiltersInEffect = filtersInEffect;
  FFilterExecutionTime = filterTime;
  FRangeInEffect = rangeInEffect;
  FRowCount = rowCount;
  FTotalRowCount = totalRowCount;
}

// Replaces the block with the one in the reply, which holds two end flags, a byte count, the
// entries and the offset of the current entry. An entry is a 4-byte row number followed by the
// row's bytes. Size and offset are checked before the old block is touched.
void TZDBRemoteCursor::ReadRowBlock(TZDBRemoteReader& In) {
  const bool bof = In.ReadBoolean();
  const bool eof = In.ReadBoolean();
  const int32_t size = In.ReadInteger();
  const int32_t entry = EntrySize();
  if (size < 0 || size % entry != 0) In.Damaged();
  // The 4 extra bytes are the offset behind the entries. The sum is made in 64 bits, so a size
  // near the 32-bit limit cannot wrap and slip past the check.
  In.Need(int64_t{size} + 4);
  TZDBMemoryStream& s = In.GetStream();
  const int64_t entriesAt = s.GetPosition();
  s.SetPosition(entriesAt + size);
  const int32_t position = s.ReadInteger();
  // The offset must fall on the start of an entry. With entries of 104 bytes and a size of 312 it
  // may be 0, 104 or 208; 312 or 50 is damage. An empty block has no current entry and must give
  // 0.
  if (size > 0 ? (position < 0 || position >= size || position % entry != 0) : position != 0) In.Damaged();
  FCachedBOF = bof;
  FCachedEOF = eof;
  FCachedRowsStream.SetSize(0);
  FCachedRowsStream.SetPosition(0);
  if (size > 0) FCachedRowsStream.Write(s.GetMemory() + entriesAt, size);
  if (size == 0) {
    // FSynchronizeRow and its bookmark are left alone, so a later request can still send the
    // position last read.
    FRowNumber = 0;
    return;
  }
  FCachedRowsStream.SetPosition(position);
  // Reading the number leaves the stream 4 bytes into the entry, at the row's own bytes. ReadRow,
  // NextRow and PriorRow all count on this resting place: for an entry at 104 it is 108.
  FRowNumber = FCachedRowsStream.ReadInteger();
  // Read at once, because FSynchronizedAt still refers to the old block. If both offsets happened
  // to be 108, WritePosition would take the old bookmark for the current one and send the wrong
  // row.
  ReadRow(*FSynchronizeRow);
}

void TZDBRemoteCursor::ReadStateAndBlock(TZDBRemoteReader& In) {
  ReadState(In);
  ReadRowBlock(In);
}

// Loads the current row from the block without moving the cursor, and brings the synchronize row
// and bookmark in line with it, whichever row object the caller passed. With an empty block the
// caller gets an initialized row and the bookmark keeps its value.
void TZDBRemoteCursor::ReadRow(TZDBCursorRow& Row) {
  if (FCachedRowsStream.GetSize() == 0) {
    Row.Initialize();
    return;
  }
  const int64_t at = FCachedRowsStream.GetPosition();
  Row.Load(FCachedRowsStream, false, false);
  // Load moves the stream past the row. Without this step the offsets in NextRow and PriorRow
  // would be computed from the following entry.
  FCachedRowsStream.SetPosition(at);
  FSynchronizedAt = at;
  if (&Row != FSynchronizeRow.get()) FSynchronizeRow->Assign(Row);
  CopyKeyValues(Row.GetBookmarkValues(), *FSynchronizeBookmarkValues);
}

// Moves within the block when it can and asks the server otherwise. Moving inside the block
// changes only the stream position and the row number; the row's values are loaded later, by
// ReadRow.
void TZDBRemoteCursor::NextRow() {
  const int32_t rowSize = GetColumns().GetRowsetRowSize();
  const int64_t at = FCachedRowsStream.GetPosition();
  // Resting after the current number, at + rowSize is the start of the next entry. With rows of
  // 100 bytes and a block of 208, position 4 leads to 104, the second entry; from 108 the sum is
  // 208, the end of the block, so the server is asked.
  if (FCachedRowsStream.GetSize() > 0 && at + rowSize < FCachedRowsStream.GetSize()) {
    FCachedRowsStream.SetPosition(at + rowSize);
    FRowNumber = FCachedRowsStream.ReadInteger();
    FCachedBOF = false;
    FCachedEOF = false;
    return;
  }
  // Cleared before the request because WritePosition sends these flags with the bookmark. They
  // also stay cleared if the request fails.
  FCachedBOF = false;
  FCachedEOF = false;
  Request(ZDB_REQUEST_NEXT_ROW, nullptr, true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); },
          true);
}

void TZDBRemoteCursor::PriorRow() {
  const int32_t rowSize = GetColumns().GetRowsetRowSize();
  const int64_t at = FCachedRowsStream.GetPosition();
  // Going back crosses this entry's number, the previous row and its number, hence rowSize + 8.
  // With rows of 100 bytes, 108 leads to 0, the first entry; from 4 the result is negative, so the
  // server supplies an earlier block.
  if (FCachedRowsStream.GetSize() > 0 && at - (rowSize + 8) >= 0) {
    FCachedRowsStream.SetPosition(at - (rowSize + 8));
    FRowNumber = FCachedRowsStream.ReadInteger();
    FCachedBOF = false;
    FCachedEOF = false;
    return;
  }
  FCachedBOF = false;
  FCachedEOF = false;
  Request(ZDB_REQUEST_PRIOR_ROW, nullptr, true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); },
          true);
}

// ---- positioning ----

void TZDBRemoteCursor::First() {
  // No position is sent, since the target does not depend on where the cursor is. The row block is
  // still asked for, so the reply replaces the cached rows.
  Request(ZDB_REQUEST_FIRST_ROW, nullptr, false, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); },
          true);
  SkipFilteredRows(NavigateForward);
}

void TZDBRemoteCursor::Last() {
  Request(ZDB_REQUEST_LAST_ROW, nullptr, false, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); },
          true);
  SkipFilteredRows(NavigateBackward);
}

void TZDBRemoteCursor::Next() {
  NextRow();
  SkipFilteredRows(NavigateForward);
}

void TZDBRemoteCursor::Prior() {
  PriorRow();
  SkipFilteredRows(NavigateBackward);
}

bool TZDBRemoteCursor::Refresh() {
  bool result = false;
  Request(ZDB_REQUEST_REFRESH_CURSOR, nullptr, true, true, GetName(),
          [&](TZDBRemoteReader& in) {
            // The result stands before the state and only newer servers send it. Reading it from
            // an older one would shift the fields after it, so against such a server Refresh
            // returns false.
            if (GetSessionManager().ServerAtLeast(remote_version::RefreshResult)) result = in.ReadBoolean();
            ReadStateAndBlock(in);
          },
          true);
  SkipFilteredRows(0);
  return result;
}

void TZDBRemoteCursor::SetActiveIndex(int32_t Value) {
  // Nothing changes locally before the reply. The position goes out as a bookmark of the old
  // index, and ReadState switches index and bookmark once the server reports the new one.
  Request(
      ZDB_REQUEST_SET_ACTIVE_INDEX, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(Value); }, true, true,
      Trace(Value), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); }, true);
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::SetToSequenceNumber(int32_t Value) {
  Request(
      ZDB_REQUEST_SET_TO_SEQUENCE, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(Value); }, false, true,
      Trace(Value), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); }, true);
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::SetRowNumber(int32_t Value) {
  Request(
      ZDB_REQUEST_SET_TO_ROW, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(Value); }, false, true, Trace(Value),
      [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); }, true);
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::SetToRowValues(TZDBRowValues& Values) {
  Request(
      ZDB_REQUEST_SET_TO_ROW_VALUES, [&](TZDBCommsMemoryStream& out) { Values.Save(out, false); }, false, true,
      GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); }, true);
  SkipFilteredRows(0);
}

bool TZDBRemoteCursor::SetToBookmark(TZDBKeyValues& BookmarkValues) {
  bool found = false;
  Request(
      ZDB_REQUEST_SET_TO_ROW_BOOKMARK, [&](TZDBCommsMemoryStream& out) { BookmarkValues.Save(out); }, false, true,
      GetName(),
      [&](TZDBRemoteReader& in) {
        ReadStateAndBlock(in);
        found = in.ReadBoolean();
      },
      true);
  SkipFilteredRows(0);
  return found;
}

bool TZDBRemoteCursor::Locate(TZDBMappedCursorColumns& ColumnsToSearch, TZDBValues& ColumnValues,
                              int32_t PartialLength, bool CaseInsensitive) {
  bool found = false;
  Request(
      ZDB_REQUEST_LOCATE_ROW,
      [&](TZDBCommsMemoryStream& out) {
        ColumnsToSearch.Save(out, false);
        ColumnValues.Save(out);
        out.WriteInteger(PartialLength);
        out.WriteBoolean(CaseInsensitive);
      },
      true, true, GetName(),
      [&](TZDBRemoteReader& in) {
        // The answer follows the block in the reply, so state and block have to be consumed before
        // it can be read.
        ReadStateAndBlock(in);
        found = in.ReadBoolean();
      },
      true);
  // The server's answer stands when SkipFilteredRows gives true. Otherwise the row the cursor is
  // on now is compared with the searched values here, because the answer was given for the row the
  // server had positioned on.
  if (SkipFilteredRows(0)) return found;
  return CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength);
}

bool TZDBRemoteCursor::Find(TZDBKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  // Worked out before the request but used only in the comparison at the end. An exact search
  // compares whole values, so its length is 0.
  const int32_t partialLength = NearestMatch ? GetPartialLength(&Values) : 0;
  bool found = false;
  Request(
      ZDB_REQUEST_FIND_ROW_BY_KEY,
      [&](TZDBCommsMemoryStream& out) {
        Values.Save(out);
        out.WriteBoolean(NearestMatch);
        out.WriteBoolean(CaseInsensitive);
      },
      true, true, GetName(),
      [&](TZDBRemoteReader& in) {
        ReadStateAndBlock(in);
        found = in.ReadBoolean();
      },
      true);
  if (SkipFilteredRows(0)) return found;
  // Fetched after the reply, so that the columns belong to the index ReadState has just confirmed.
  std::unique_ptr<TZDBMappedCursorColumns> columns = GetColumnsForActiveIndex();
  return CurrentRowMatches(*columns, Values, CaseInsensitive, partialLength);
}

void TZDBRemoteCursor::SetRange(TZDBKeyValues& StartValues, TZDBKeyValues& EndValues) {
  Request(
      ZDB_REQUEST_SET_RANGE,
      [&](TZDBCommsMemoryStream& out) {
        StartValues.Save(out);
        EndValues.Save(out);
      },
      true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  // Copied only once the server has accepted the range, so a failed request leaves the stored
  // range keys as they were. It must also follow the reply because ReadState may rebuild the index
  // objects, which drops these keys.
  CopyKeyValues(StartValues, RangeValues(FRangeStartValues));
  CopyKeyValues(EndValues, RangeValues(FRangeEndValues));
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::CancelRange() {
  Request(ZDB_REQUEST_CANCEL_RANGE, nullptr, true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); },
          true);
  FRangeStartValues.reset();
  FRangeEndValues.reset();
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  Request(
      ZDB_REQUEST_SET_SEQUENCE_RANGE,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(StartSeqNumber);
        out.WriteInteger(EndSeqNumber);
      },
      true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::CancelSequenceRange() {
  Request(ZDB_REQUEST_CANCEL_SEQUENCE_RANGE, nullptr, true, true, GetName(),
          [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
}

// ---- filters ----

TZDBRemoteFilter& TZDBRemoteCursor::FindFilter(int32_t FilterHandle) {
  // The cast gives null for a null pointer as well as for an object of another type, so both end
  // in the same error.
  auto* filter = dynamic_cast<TZDBRemoteFilter*>(FFilters.FindObject(FilterHandle));
  if (filter == nullptr) RaiseFilterError(kFilterNotFound);
  return *filter;
}

// Creates the filter on the server first and then a client object that remembers the server's
// handle. The caller gets the client object's handle, which is a different number: the other
// filter methods take it and translate it through FindFilter. The costs travel only as zero or not
// zero. The new filter is not activated here, so no rows are asked for.
int32_t TZDBRemoteCursor::CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                       int32_t OptimizationCosts) {
  int32_t serverHandle = 0;
  Request(
      ZDB_REQUEST_CREATE_FILTER,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteString(FilterExpression);
        out.WriteBoolean(CaseInsensitiveMatch);
        out.WriteBoolean(NoPartialMatch);
        out.WriteBoolean(OptimizationCosts != 0);
      },
      false, false, GetName(), [&](TZDBRemoteReader& in) { serverHandle = in.ReadInteger(); });
  auto filter = std::make_unique<TZDBRemoteFilter>(serverHandle, String(FilterExpression));
  // Added while the unique_ptr still owns it, so an exception from AddObject does not leak the
  // filter. The release below then leaves the table as the place that keeps it.
  FFilters.AddObject(filter.get(), false);
  return filter.release()->GetHandle();
}

void TZDBRemoteCursor::DropFilter(int32_t FilterHandle) {
  TZDBRemoteFilter& filter = FindFilter(FilterHandle);
  Request(
      ZDB_REQUEST_DROP_FILTER, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(filter.GetServerHandle()); }, true,
      true, GetName(), [&](TZDBRemoteReader& in) {
        // The server has dropped it: it goes before anything else of the reply is read.
        FFilters.RemoveObject(&filter, false);
        // The reference filter is dead from here on. The request body used it earlier, and nothing
        // after this point may.
        delete &filter;
        ReadStateAndBlock(in);
      });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::ActivateFilter(int32_t FilterHandle) {
  TZDBRemoteFilter& filter = FindFilter(FilterHandle);
  Request(
      ZDB_REQUEST_ACTIVATE_FILTER, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(filter.GetServerHandle()); },
      true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::DeactivateFilter(int32_t FilterHandle) {
  TZDBRemoteFilter& filter = FindFilter(FilterHandle);
  Request(
      ZDB_REQUEST_DEACTIVATE_FILTER, [&](TZDBCommsMemoryStream& out) { out.WriteInteger(filter.GetServerHandle()); },
      true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
}

// ---- rows ----

void TZDBRemoteCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TZDBMemoryStream& Stream,
                                      bool Compressed) {
  Request(
      ZDB_REQUEST_READ_BLOB,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteInteger(RowVersion);
        out.WriteInteger(BlockNumber);
        out.WriteBoolean(Compressed);
      },
      false, false, GetName(),
      [&](TZDBRemoteReader& in) {
        const int32_t size = in.ReadInteger();
        // Checked before Stream is emptied, because the bytes are then copied straight out of the
        // reply's memory. A size of 0 leaves Stream empty, and in either case it ends at position
        // 0, ready to be read.
        in.Need(size);
        TZDBMemoryStream& s = in.GetStream();
        Stream.SetSize(0);
        Stream.SetPosition(0);
        if (size > 0) Stream.Write(s.GetMemory() + s.GetPosition(), size);
        Stream.SetPosition(0);
        // Direct memory access did not move the reply, so it is advanced by hand past the bytes
        // taken.
        s.SetPosition(s.GetPosition() + size);
      },
      true);
}

// Evaluates a computed column for one row with the session's evaluator. Without an evaluator or an
// expression it returns and ResultValue keeps what it held. Otherwise the result is taken from the
// value of the root token.
void TZDBRemoteCursor::EvaluateComputedColumn(TZDBExprToken* Tokens, TZDBRowValues& RowValues,
                                              TZDBValue* ResultValue) {
  TZDBRemoteExprEvaluator* evaluator = GetSessionManager().GetEvaluator();
  if (evaluator == nullptr || Tokens == nullptr) return;
  TZDBRowValues* previous = evaluator->CurrentRowValues;
  evaluator->CurrentRowValues = &RowValues;
  try {
    evaluator->Reset(Tokens);
    evaluator->Evaluate(Tokens);
  } catch (...) {
    // The evaluator belongs to the session, so the previous row is put back on failure as well as
    // on success. An evaluation already under way would otherwise go on with this row's values.
    evaluator->CurrentRowValues = previous;
    throw;
  }
  evaluator->CurrentRowValues = previous;
  if (ResultValue != nullptr && Tokens->Value) ResultValue->Assign(*Tokens->Value);
}

String TZDBRemoteCursor::GetCollationName(int32_t ID) {
  return GetSessionManager().GetEngineManager().GetEnvironment().GetCollationName(ID, GetCharacterSet());
}

void TZDBRemoteCursor::SaveRowNumbered(TZDBMemoryStream& Stream, int32_t RowNumber) {
  // The server locks and unlocks the row whose number the sent row carries. The current row as last
  // read goes with that number: for the current row it is exactly that row; for another one its
  // values only fill the form, and the server takes that row's version from its table.
  const int32_t current = FSynchronizeRow->GetNumber();
  FSynchronizeRow->SetNumber(RowNumber);
  // The number is only borrowed. Without restoring it on failure, the synchronize row would carry
  // the number of a row it does not hold.
  try {
    FSynchronizeRow->Save(Stream, false, true);
  } catch (...) {
    FSynchronizeRow->SetNumber(current);
    throw;
  }
  FSynchronizeRow->SetNumber(current);
}

void TZDBRemoteCursor::LockRow(int32_t RowToLock, int32_t RetryCount, int32_t WaitTime) {
  Request(
      ZDB_REQUEST_LOCK_ROW,
      [&](TZDBCommsMemoryStream& out) {
        SaveRowNumbered(out, RowToLock);
        if (GetSessionManager().ServerAtLeast(remote_version::LockRowRetries)) {
          out.WriteInteger(RetryCount);
          out.WriteInteger(WaitTime);
        }
      },
      false, false, Trace(RowToLock), nullptr);
  // The lock is recorded locally after the server has granted it; a refused lock raises before
  // this line and leaves no record. The destructor looks at these records to decide whether to
  // wait for the free.
  TZDBCursor::LockRow(RowToLock, RetryCount, WaitTime);
}

void TZDBRemoteCursor::UnlockRow(int32_t RowToUnlock) {
  Request(
      ZDB_REQUEST_UNLOCK_ROW, [&](TZDBCommsMemoryStream& out) { SaveRowNumbered(out, RowToUnlock); }, false,
      false, Trace(RowToUnlock), nullptr);
  // If the server could not be asked, the local record remains, so the cursor still counts as
  // holding the lock.
  TZDBCursor::UnlockRow(RowToUnlock);
}

void TZDBRemoteCursor::UnlockAllRows() {
  Request(ZDB_REQUEST_UNLOCK_ALL_ROWS, nullptr, false, false, GetName(), nullptr);
  TZDBCursor::UnlockAllRows();
}

void TZDBRemoteCursor::InitializeRow(TZDBCursorRow& NewRow) {
  TZDBRemoteSessionManager& session = GetSessionManager();
  // Older servers do not know the request, so the row is initialized locally, without anything the
  // server would have contributed.
  if (!session.ServerAtLeast(remote_version::InitializeRow)) {
    NewRow.Initialize();
    return;
  }
  Request(ZDB_REQUEST_INITIALIZE_ROW, nullptr, false, false, GetName(), [&](TZDBRemoteReader& in) {
    const bool flags = session.ServerAtLeast(remote_version::InitRowFlags);
    const bool blobs = session.ServerAtLeast(remote_version::InitRowBlobs);
    // The row refuses a damaged stream (1003) and stays as it was.
    NewRow.Load(in.GetStream(), flags, blobs);
  });
}

void TZDBRemoteCursor::GetCurrentRow(TZDBCursorRow& CurrentRow, bool LockIt) {
  // Without a lock the row comes from the cached block. With one, the server is asked and returns
  // a new block, from which the row is then read, so the caller gets the values as the server sent
  // them and not those cached earlier.
  if (!LockIt) {
    ReadRow(CurrentRow);
    SkipFilteredRows(0);
    return;
  }
  Request(
      ZDB_REQUEST_GET_CURRENT_ROW, [&](TZDBCommsMemoryStream& out) { CurrentRow.Save(out, false, true); }, true, true,
      GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  ReadRow(CurrentRow);
  UpdateBoFEoF();
}

bool TZDBRemoteCursor::Insert(TZDBCursorRow& NewRow) {
  Request(
      ZDB_REQUEST_INSERT_ROW, [&](TZDBCommsMemoryStream& out) { NewRow.Save(out, true, true); }, false, true,
      GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
  // The caller's row is overwritten with the row the cursor ends on, which need not be the
  // inserted one after SkipFilteredRows. Failure arrives as an exception, so the result is true
  // whenever the method returns.
  ReadRow(NewRow);
  return true;
}

bool TZDBRemoteCursor::Update(TZDBCursorRow& ExistingRow) {
  Request(
      ZDB_REQUEST_UPDATE_ROW, [&](TZDBCommsMemoryStream& out) { ExistingRow.Save(out, true, true); }, true, true,
      GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
  ReadRow(ExistingRow);
  return true;
}

bool TZDBRemoteCursor::Delete(TZDBCursorRow& ExistingRow) {
  Request(
      ZDB_REQUEST_DELETE_ROW, [&](TZDBCommsMemoryStream& out) { ExistingRow.Save(out, false, true); }, true, true,
      GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
  // The deleted row's values are gone from ExistingRow after this: it holds the row the cursor is
  // on now, or an initialized row when the block came back empty.
  ReadRow(ExistingRow);
  return true;
}

void TZDBRemoteCursor::Cancel(TZDBCursorRow& ExistingRow) {
  if (!GetSessionManager().ServerAtLeast(remote_version::CancelRow)) {
    // Servers without the cancel request are asked to unlock the row instead, which also removes
    // the local lock record.
    UnlockRow(ExistingRow.GetNumber());
    return;
  }
  Request(
      ZDB_REQUEST_CANCEL_ROW, [&](TZDBCommsMemoryStream& out) { ExistingRow.Save(out, false, true); }, false, false,
      GetName(), nullptr);
}

void TZDBRemoteCursor::Flush() { Request(ZDB_REQUEST_FLUSH_CURSOR, nullptr, false, false, GetName(), nullptr); }

void TZDBRemoteCursor::Empty(bool IgnoreConstraints) {
  Request(
      ZDB_REQUEST_EMPTY_CURSOR, [&](TZDBCommsMemoryStream& out) { out.WriteBoolean(IgnoreConstraints); }, false, true,
      GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::LoadFromStream(TZDBStream& SourceStream, int64_t /*BytesToLoad*/) {
  Request(
      ZDB_REQUEST_LOAD_FROM_STREAM,
      [&](TZDBCommsMemoryStream& out) {
        // Sends what lies between the stream's position and its end. The length goes first, so the
        // server can tell the data from the position and row count behind it.
        const int64_t n = SourceStream.GetSize() - SourceStream.GetPosition();
        out.WriteInteger(static_cast<int32_t>(n));
        out.CopyFrom(SourceStream, n);
      },
      true, true, GetName(), [&](TZDBRemoteReader& in) { ReadStateAndBlock(in); });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::SaveToStream(TZDBStream& DestinationStream, bool /*WriteSize*/) {
  Request(ZDB_REQUEST_SAVE_TO_STREAM, nullptr, true, true, GetName(), [&](TZDBRemoteReader& in) {
    const int32_t n = in.ReadInteger();
    in.Need(n);
    TZDBMemoryStream& s = in.GetStream();
    const int64_t at = s.GetPosition();
    // State and block come after the stream: check them before anything is copied.
    s.SetPosition(at + n);
    ReadStateAndBlock(in);
    // Copied by offset, since the reply's position has moved beyond the block by now. The length n
    // is consumed here and not passed on to the destination.
    if (n > 0) DestinationStream.Write(s.GetMemory() + at, n);
  });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::Copy(TZDBCursor& /*DestinationCursor*/) { SkipFilteredRows(0); }

// ---- cached updates ----

TZDBCursor* TZDBRemoteCursor::StartCachedUpdates() {
  // Raises when no service is set. The caching cursor is made on the first call and reused
  // afterwards, but its rows are loaded on each call. The returned pointer stays owned here and
  // ends with this cursor.
  TZDBCachedUpdatesService* service = &RequireCachedUpdatesService(*this);
  if (!FCachedUpdatesCursor) FCachedUpdatesCursor = service->CreateCachingCursor(*this);
  service->LoadRows(*FCachedUpdatesCursor, *this);
  return FCachedUpdatesCursor.get();
}

void TZDBRemoteCursor::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  TZDBCachedUpdatesService* service = GetCachedUpdatesService();
  // Without a service or a caching cursor there is nothing to apply, so no request is sent.
  if (service == nullptr || !FCachedUpdatesCursor) return;
  Request(
      ZDB_REQUEST_APPLY_CACHED_UPDATES,
      [&](TZDBCommsMemoryStream& out) {
        out.WriteBoolean(IgnoreMissingUpdates);
        service->WriteUpdates(*FCachedUpdatesCursor, out, true);
      },
      true, true, GetName(), [&](TZDBRemoteReader& in) {
        // Only now that the server has taken them are the updates forgotten here: an error or a lost
        // connection leaves them cached, to be applied again.
        service->DiscardUpdates(*FCachedUpdatesCursor);
        ReadStateAndBlock(in);
      });
  SkipFilteredRows(0);
}

void TZDBRemoteCursor::CancelCachedUpdates() {
  TZDBCachedUpdatesService* service = GetCachedUpdatesService();
  if (service != nullptr && FCachedUpdatesCursor) service->DiscardUpdates(*FCachedUpdatesCursor);
  // Emptied even when nothing was cached, so the next move fetches rows from the server again.
  EmptyBlock();
}

}  // namespace zdb
