// The cursor requests of a connected client: moves that answer with the cursor state and a row block,
// edits through the cursor's synchronize row, filters, ranges, BLOBs, cursor streams and cached
// updates.

#include <memory>

#include "engine/client/zdbcursorcolumns.h"
#include "engine/client/zdbcursorrow.h"
#include "engine/client/zdbremote_cursor.h"
#include "engine/client/zdbremote_statement.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/local/zdbserver_handlers_common.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb::server_handlers {

namespace {

// Answers the requests that name one of the client's cursors. A request passes the code test, has
// its handle resolved, has its fields read in wire order, and then runs one cursor operation; most
// replies end with the cursor state and a block of rows. Requests that depend on the client's
// position carry a bookmark, and the cursor is put back there before the operation runs. Rows sent
// by the client pass through the cursor's single synchronize row, so a row reference from one of
// the helpers holds its values only until the next load. The number of rows wanted is kept in the
// context, where the row block finds it.
bool IsCursorCode(int32_t Code) {
  switch (Code) {
    case ZDB_REQUEST_REFRESH_CURSOR:
    case ZDB_REQUEST_FLUSH_CURSOR:
    case ZDB_REQUEST_EMPTY_CURSOR:
    case ZDB_REQUEST_FREE_CURSOR:
    case ZDB_REQUEST_READ_BLOB:
    case ZDB_REQUEST_SET_ACTIVE_INDEX:
    case ZDB_REQUEST_LOCK_ROW:
    case ZDB_REQUEST_UNLOCK_ROW:
    case ZDB_REQUEST_UNLOCK_ALL_ROWS:
    case ZDB_REQUEST_INITIALIZE_ROW:
    case ZDB_REQUEST_GET_CURRENT_ROW:
    case ZDB_REQUEST_INSERT_ROW:
    case ZDB_REQUEST_UPDATE_ROW:
    case ZDB_REQUEST_DELETE_ROW:
    case ZDB_REQUEST_CANCEL_ROW:
    case ZDB_REQUEST_LOAD_FROM_STREAM:
    case ZDB_REQUEST_SAVE_TO_STREAM:
    case ZDB_REQUEST_APPLY_CACHED_UPDATES:
      return true;
    default:
      // The moves, searches, ranges and filters are accepted as one numeric span, so a request of
      // another family must not get a number between these two.
      return Code >= ZDB_REQUEST_FIRST_ROW && Code <= ZDB_REQUEST_DEACTIVATE_FILTER;
  }
}

// The client's view of where the cursor stands: the cursor goes back there before it moves.
void ReadBookmark(TZDBServerRequestReader& In, TZDBLocalCursor& Cursor) {
  // The bookmark is built over this cursor before it is loaded, and the two Booleans follow it on
  // the wire. The cursor moves here already, so a caller reads its operation's own arguments first
  // when the client sends them ahead of the bookmark.
  TZDBContainedBookmarkValues bookmark(&Cursor);
  In.Load([&](TZDBMemoryStream& s) { bookmark.Load(s); });
  const bool bof = In.ReadBoolean();
  const bool eof = In.ReadBoolean();
  Cursor.SynchronizeToBookmark(bookmark, bof, eof);
}

// The count belongs to the context, not to a cursor. A request that replies with rows without
// calling this gets the count of the request before it, even if that one named another cursor.
void ReadRowsWanted(TZDBServerRequestContext& Context, TZDBServerRequestReader& In) { Context.RowsToRead = In.ReadInteger(); }

// The row is made on first use and then stays with the cursor. Callers get the cursor's own row,
// not a copy, and it still holds what an earlier request left until something is loaded into it.
TZDBCursorRow& SynchronizeRow(TZDBLocalCursor& Cursor) {
  if (Cursor.GetSynchronizeRow() == nullptr) Cursor.CreateSynchronizeRow();
  return *Cursor.GetSynchronizeRow();
}

// A row as the client sends it for an action on an existing row (form A): its flags are not sent,
// its BLOB section is, except from the clients of 2.07 that send the plain form.
TZDBCursorRow& ReadRowFormA(TZDBServerRequestContext& Context, TZDBServerRequestReader& In, TZDBLocalCursor& Cursor) {
  TZDBCursorRow& row = SynchronizeRow(Cursor);
  // True for versions from InitRowBlobs up to, but not including, StmtResult. A client exactly at
  // InitRowBlobs sends the plain form; one older than that, or one at StmtResult, sends the BLOB
  // section.
  const bool plain = Context.ClientAtLeast(remote_version::InitRowBlobs) &&
                     !Context.ClientAtLeast(remote_version::StmtResult);
  // The form must match what the client sent: with the wrong one, the bookmark or count after the
  // row would be read from the wrong offset.
  In.Load([&](TZDBMemoryStream& s) { row.Load(s, false, !plain); });
  return row;
}

// A row with its changes (form B): flags and BLOB section.
TZDBCursorRow& ReadRowFormB(TZDBServerRequestReader& In, TZDBLocalCursor& Cursor) {
  TZDBCursorRow& row = SynchronizeRow(Cursor);
  // Unlike form A, this layout does not depend on the client's version.
  In.Load([&](TZDBMemoryStream& s) { row.Load(s, true, true); });
  return row;
}

// Reads keys and target bookmarks alike. Unlike ReadBookmark it takes no BOF and EOF flags and
// leaves the cursor where it is.
void ReadKeyValues(TZDBServerRequestReader& In, TZDBKeyValues& Values) {
  In.Load([&](TZDBMemoryStream& s) { Values.Load(s); });
}

}  // namespace

bool HandleCursorRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                         TZDBServerRequestReader& In, TZDBMemoryStream& Out) {
  // Tested before the handle is read, so the body of another family's request is left untouched.
  if (!IsCursorCode(Code)) return false;
  const int32_t handle = In.ReadInteger();
  // An unknown handle raises here, before the cases read any further field or change a cursor.
  TZDBLocalCursor& cursor = FindCursor(Context, Session, handle);
  if (Context.GetTracing()) Context.TraceRequest(IntToText(handle));
  switch (Code) {
    case ZDB_REQUEST_REFRESH_CURSOR: {
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      const bool result = cursor.Refresh();
      // The result goes ahead of the cursor state. An older client does not expect it and would
      // take this byte for the start of the state.
      if (Context.ClientAtLeast(remote_version::RefreshResult)) Out.WriteBoolean(result);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_FLUSH_CURSOR:
      cursor.Flush();
      return true;
    case ZDB_REQUEST_EMPTY_CURSOR: {
      // The engine's client sends its IgnoreConstraints wish before the rows wanted.
      const bool ignoreConstraints = In.GetStream().GetAvailable() >= 5 && In.ReadBoolean();
      // When only the four bytes of this count are left, no wish was sent: ignoreConstraints is
      // false and the count is still read from the right place.
      ReadRowsWanted(Context, In);
      cursor.Empty(ignoreConstraints);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_FREE_CURSOR:
      // The handle is withdrawn first, so the client's table keeps no entry for a deleted cursor.
      // Nothing may use the cursor reference after the delete.
      Context.GetClientHandles().Remove(TZDBServerClientHandles::hkCursor, handle);
      delete &cursor;
      return true;
    case ZDB_REQUEST_READ_BLOB: {
      const int32_t rowVersion = In.ReadInteger();
      const int32_t blockNumber = In.ReadInteger();
      const bool decompress = In.ReadBoolean();
      // The BLOB is collected in a stream of its own because its size has to go out before its
      // bytes. A BLOB of 10 bytes gives a reply of 14 bytes, and an empty one just the int32 0.
      TZDBMemoryStream blob(cursor.GetCharacterSet());
      cursor.ReadBlobStream(rowVersion, blockNumber, blob, decompress);
      const int32_t size = static_cast<int32_t>(blob.GetSize());
      Out.WriteInteger(size);
      if (size > 0) Out.Write(blob.GetMemory(), size);
      return true;
    }
    case ZDB_REQUEST_SET_ACTIVE_INDEX: {
      const int32_t index = In.ReadInteger();
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      // The client's bookmark was loaded and applied while the old index was still active; the
      // index changes only after that.
      cursor.SetActiveIndex(index);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_FIRST_ROW:
      // First and Last do not depend on the present position, so neither request carries a
      // bookmark.
      ReadRowsWanted(Context, In);
      cursor.First();
      WriteStateAndRows(Context, cursor, Out);
      return true;
    case ZDB_REQUEST_LAST_ROW:
      ReadRowsWanted(Context, In);
      cursor.Last();
      // The last argument asks for a backward block, whose rows lead up to the row reached; a
      // forward block starting at the last row would have nothing to follow it.
      WriteStateAndRows(Context, cursor, Out, false, true);
      return true;
    case ZDB_REQUEST_NEXT_ROW:
      // The step is taken from the row the client stands on, not from wherever the cursor was left
      // by the previous request.
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.Next();
      WriteStateAndRows(Context, cursor, Out);
      return true;
    case ZDB_REQUEST_PRIOR_ROW:
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.Prior();
      WriteStateAndRows(Context, cursor, Out, false, true);
      return true;
    case ZDB_REQUEST_SET_TO_SEQUENCE: {
      // The target is absolute, here as in the row number request below, so no bookmark comes
      // before the count.
      const int32_t sequence = In.ReadInteger();
      ReadRowsWanted(Context, In);
      cursor.SetToSequenceNumber(sequence);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_SET_TO_ROW: {
      const int32_t number = In.ReadInteger();
      ReadRowsWanted(Context, In);
      cursor.SetRowNumber(number);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_SET_TO_ROW_VALUES: {
      TZDBCursorRow& row = SynchronizeRow(cursor);
      // Only the values are loaded; whatever else the synchronize row holds stays as it was.
      In.Load([&](TZDBMemoryStream& s) { row.GetValues().Load(s, false); });
      cursor.SetToRowValues(row.GetValues());
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_SET_TO_ROW_BOOKMARK: {
      // This bookmark is the target of the move, not the client's present position, so it comes
      // without BOF and EOF flags.
      TZDBContainedBookmarkValues bookmark(&cursor);
      ReadKeyValues(In, bookmark);
      ReadRowsWanted(Context, In);
      const bool found = cursor.SetToBookmark(bookmark);
      WriteStateAndRows(Context, cursor, Out);
      // The result follows the row block, where Refresh puts its result first. State and rows are
      // written even when nothing was found, so the client has to read them to reach this Boolean.
      Out.WriteBoolean(found);
      return true;
    }
    case ZDB_REQUEST_LOCATE_ROW: {
      // The columns have to be loaded before the values are built, because the values take their
      // number and types from them.
      TZDBMappedCursorColumns columns(&cursor);
      In.Load([&](TZDBMemoryStream& s) { columns.Load(s); });
      // One value per searched column, typed like it, for the client's values to load into.
      TZDBContainedCursorColumnValues values(&columns);
      In.Load([&](TZDBMemoryStream& s) { values.Load(s); });
      // Loading can change the number of values. Two columns with three values, for example, are
      // refused here, before the cursor is moved or searched.
      if (values.GetCount() != columns.GetCount()) InvalidRequest();
      const int32_t partialLength = In.ReadInteger();
      const bool caseInsensitive = In.ReadBoolean();
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      const bool found = cursor.Locate(columns, values, partialLength, caseInsensitive);
      WriteStateAndRows(Context, cursor, Out);
      Out.WriteBoolean(found);
      return true;
    }
    case ZDB_REQUEST_FIND_ROW_BY_KEY: {
      TZDBContainedCursorKeyValues key(&cursor);
      ReadKeyValues(In, key);
      const bool nearestMatch = In.ReadBoolean();
      const bool caseInsensitive = In.ReadBoolean();
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      const bool found = cursor.Find(key, nearestMatch, caseInsensitive);
      WriteStateAndRows(Context, cursor, Out);
      Out.WriteBoolean(found);
      return true;
    }
    case ZDB_REQUEST_SET_RANGE: {
      TZDBContainedCursorKeyValues start(&cursor);
      TZDBContainedCursorKeyValues end(&cursor);
      // The start key comes first on the wire; swapping the two reads would exchange the bounds of
      // the range.
      ReadKeyValues(In, start);
      ReadKeyValues(In, end);
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.SetRange(start, end);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_CANCEL_RANGE:
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.CancelRange();
      WriteStateAndRows(Context, cursor, Out);
      return true;
    case ZDB_REQUEST_CREATE_FILTER: {
      const String expression = In.ReadString();
      const bool caseInsensitive = In.ReadBoolean();
      const bool noPartialMatch = In.ReadBoolean();
      const bool optimizationCosts = In.ReadBoolean();
      // The reply is just the number CreateFilter returns. No bookmark is read and no rows are
      // sent, as this request activates nothing.
      Out.WriteInteger(cursor.CreateFilter(expression, caseInsensitive, noPartialMatch, optimizationCosts ? 1 : 0));
      return true;
    }
    case ZDB_REQUEST_DROP_FILTER:
    case ZDB_REQUEST_ACTIVATE_FILTER:
    case ZDB_REQUEST_DEACTIVATE_FILTER: {
      const int32_t filter = In.ReadInteger();
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      if (Code == ZDB_REQUEST_DROP_FILTER) {
        cursor.DropFilter(filter);
      } else if (Code == ZDB_REQUEST_ACTIVATE_FILTER) {
        cursor.ActivateFilter(filter);
      } else {
        // This branch relies on the three case labels above: a further code added to them would
        // end up here and deactivate the filter.
        cursor.DeactivateFilter(filter);
      }
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_LOCK_ROW: {
      // Only the row's number is used, but the whole row must be loaded to reach the fields after
      // it.
      TZDBCursorRow& row = ReadRowFormA(Context, In, cursor);
      int32_t retryCount = -1;
      // Older clients send neither field, and LockRow then gets -1 for both.
      int32_t waitTime = -1;
      if (Context.ClientAtLeast(remote_version::LockRowRetries)) {
        retryCount = In.ReadInteger();
        waitTime = In.ReadInteger();
      }
      cursor.LockRow(row.GetNumber(), retryCount, waitTime);
      return true;
    }
    case ZDB_REQUEST_UNLOCK_ROW: {
      TZDBCursorRow& row = ReadRowFormA(Context, In, cursor);
      cursor.UnlockRow(row.GetNumber());
      return true;
    }
    case ZDB_REQUEST_UNLOCK_ALL_ROWS:
      cursor.UnlockAllRows();
      return true;
    case ZDB_REQUEST_INITIALIZE_ROW: {
      TZDBCursorRow& row = SynchronizeRow(cursor);
      cursor.InitializeRow(row);
      // Flags and BLOB section are decided separately, each by its own version, and the reply must
      // have exactly the form that client reads.
      const bool flags = Context.ClientAtLeast(remote_version::InitRowFlags);
      const bool blobs = Context.ClientAtLeast(remote_version::InitRowBlobs);
      row.Save(Out, flags, blobs);
      return true;
    }
    case ZDB_REQUEST_GET_CURRENT_ROW:
      // The returned row is not used here. Loading it steps over its bytes, so that the bookmark
      // is read from the right offset.
      ReadRowFormA(Context, In, cursor);
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      WriteStateAndRows(Context, cursor, Out, true);
      return true;
    case ZDB_REQUEST_INSERT_ROW: {
      TZDBCursorRow& row = ReadRowFormB(In, cursor);
      // An insert sends no bookmark, unlike an update or delete, so the count follows the row
      // directly.
      ReadRowsWanted(Context, In);
      cursor.Insert(row);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_UPDATE_ROW: {
      TZDBCursorRow& row = ReadRowFormB(In, cursor);
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.Update(row);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_DELETE_ROW: {
      // A delete sends form A, without flags, where insert and update send form B.
      TZDBCursorRow& row = ReadRowFormA(Context, In, cursor);
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.Delete(row);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_CANCEL_ROW: {
      TZDBCursorRow& row = ReadRowFormA(Context, In, cursor);
      cursor.Cancel(row);
      return true;
    }
    case ZDB_REQUEST_LOAD_FROM_STREAM: {
      const int32_t count = In.ReadByteCount();
      TZDBMemoryStream& body = In.GetStream();
      // The bytes are copied straight from the body's memory, which does not advance the body, so
      // its position is moved past them by hand. With the position at 12 and a count of 100, the
      // bookmark is read from 112.
      const int64_t at = body.GetPosition();
      // The cursor reads its stream from a window of exactly the bytes the client sent.
      TZDBMemoryStream source(body.GetCharacterSet());
      if (count > 0) source.Write(body.GetMemory() + at, count);
      // Writing left the position at the end; without this the cursor would find nothing to read.
      source.SetPosition(0);
      body.SetPosition(at + count);
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      // The load waits until the bookmark and count behind the stream's bytes are read, so a body
      // cut short there raises before any row is loaded.
      cursor.LoadFromStream(source, count);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    case ZDB_REQUEST_SAVE_TO_STREAM:
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      // The stream goes directly into the reply ahead of state and rows; the client has to read
      // through it to find them.
      cursor.SaveToStream(Out, true);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    case ZDB_REQUEST_APPLY_CACHED_UPDATES: {
      // This flag stands before the byte count. The updates are then copied into a window and
      // skipped in the body as in the stream load above.
      const bool ignoreMissing = In.ReadBoolean();
      const int32_t count = In.ReadByteCount();
      TZDBMemoryStream& body = In.GetStream();
      const int64_t at = body.GetPosition();
      TZDBMemoryStream updates(body.GetCharacterSet());
      if (count > 0) updates.Write(body.GetMemory() + at, count);
      updates.SetPosition(0);
      body.SetPosition(at + count);
      ReadBookmark(In, cursor);
      ReadRowsWanted(Context, In);
      cursor.LoadCachedUpdates(updates, count, ignoreMissing);
      WriteStateAndRows(Context, cursor, Out);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zdb::server_handlers
