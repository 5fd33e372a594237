/*
 * Serves a remote client's requests on an engine session: the request code is offered to groups of
 * handlers in turn, and the group that knows it reads the arguments, calls the engine and writes
 * the reply. A client names an object by a number, which is accepted only if the session holds
 * such an object and the context recorded that same object as opened for this client. Opening or
 * describing something must therefore record it before its number is of use. Rows and column lists
 * are built in one stream shared through the context, then copied into the reply, so two replies
 * must not be built there at once.
 */
#include "engine/local/zdbserver_handlers.h"

#include <algorithm>
#include <chrono>

#include "engine/client/zdbmanager_database.h"
#include "engine/client/zdbmanager_statement.h"
#include "engine/client/zdbmanager_store.h"
#include "engine/client/zdbremote_database.h"
#include "engine/client/zdbrequest.h"
#include "engine/foundation/zdbdate.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbparam.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdbserver_handlers_common.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

// ---- the context ----------------------------------------------------------------------------------

TZDBServerRequestContext::TZDBServerRequestContext() : RowsStream(TZDBMemoryStream::CharacterSetUnicode) {
  // TRowsScratch uses the same constant as its limit for giving memory back, so a reply that fits
  // one block leaves that block for the next one.
  RowsStream.SetBlockSize(RowsStreamBlockSize);
}

// The percentage is dropped, but Continue still follows the connection, so a long operation whose
// client wants no progress messages is told to stop once that client is gone.
void TZDBServerRequestContext::DoSilentProgress(int32_t /*PercentDone*/, bool& Continue) { Continue = GetConnected(); }

void TZDBServerRequestContext::SignalDebugEvent() { FDebugEvent.Signal(); }

void TZDBServerRequestContext::ResetDebugEvent() { FDebugEvent.Reset(); }

// True means the event was signalled; false covers both a lost client and the time limit. The
// limit is tested only after a whole slice, so with a limit of 120 ms the tests fall at about 50,
// 100 and 150 ms, and the wait ends at the last of these.
bool TZDBServerRequestContext::WaitForDebugEvent() {
  // In slices, so that a client that goes away ends the wait instead of leaving it to the bound.
  constexpr uint32_t slice = 50;
  // A steady clock, because a change of the system time during the wait would stretch or cut the
  // limit.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (FDebugEvent.WaitFor(slice)) return true;
    if (!GetConnected()) return false;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited.count() >= static_cast<int64_t>(DebugWaitTimeout)) return false;
  }
}

// Keeps the object's address and takes no ownership. Adding a handle that is already present
// replaces its pointer.
void TZDBServerClientHandles::Add(TKind Kind, const TZDBHandleObject& Object) {
  FHandles[Kind][Object.GetHandle()] = &Object;
}

// The number alone is not enough: a handle that now belongs to an object at another address is
// refused until it is added again. The stored pointer is only compared here, never followed.
bool TZDBServerClientHandles::Contains(TKind Kind, int32_t Handle, const TZDBHandleObject& Object) const {
  const auto found = FHandles[Kind].find(Handle);
  return found != FHandles[Kind].end() && found->second == &Object;
}

// Removing a handle that was never added does nothing. The clean-up after a failed table open
// relies on this, as the failure may come before the handle was added.
void TZDBServerClientHandles::Remove(TKind Kind, int32_t Handle) { FHandles[Kind].erase(Handle); }

// Returns a copy of the numbers, so a caller can remove entries while walking through the result.
std::vector<int32_t> TZDBServerClientHandles::GetHandles(TKind Kind) const {
  std::vector<int32_t> handles;
  for (const auto& entry : FHandles[Kind]) handles.push_back(entry.first);
  return handles;
}

void TZDBServerClientHandles::Clear() {
  for (auto& handles : FHandles) handles.clear();
}

// The message handlers installed on a session hold a bare pointer to the request context. They
// have to be dropped before that context goes away if the session lives on.
void ClearServerSessionHandlers(TZDBSessionManager& Session) {
  Session.OnProgress = nullptr;
  Session.OnStatusMessage = nullptr;
  Session.OnLogMessage = nullptr;
  Session.OnDebugNotification = nullptr;
  Session.OnDebugCompletion = nullptr;
}

// ---- TZDBServerRequestReader ------------------------------------------------------------------------

void TZDBServerRequestReader::Invalid() {
  throw EZDBException(ZDB_ERROR_INVALID_REQUEST, ZDB_MSG_INVALID_REQUEST);
}

// For objects that read themselves from the stream, past the reader's own methods. Engine
// exceptions keep their code and text; whatever else the loader throws becomes an invalid request.
void TZDBServerRequestReader::Load(const std::function<void(TZDBMemoryStream&)>& Loader) {
  TZDBMemoryStream& stream = GetStream();
  try {
    Loader(stream);
  } catch (const EZDBException&) {
    throw;
  } catch (...) {
    Invalid();
  }
  // A loader can finish without throwing and still have moved past the end of the request, so its
  // final position is checked as well.
  if (stream.GetPosition() > stream.GetSize()) Invalid();
}

namespace server_handlers {

// Does not return: it throws. Callers count on that and use the value they have just tested on the
// next line without an else branch.
void InvalidRequest() { TZDBServerRequestReader::Invalid(); }

// ---- handle look-ups ------------------------------------------------------------------------------

namespace {

// The common look-up behind the Find functions, which throw instead of returning null. The range
// is tested before the list is searched, and the cast gives null for an object of another class as
// well as for none. The null test must stay ahead of Contains, which takes a reference.
template <class T>
T& FindIn(TZDBServerRequestContext& Context, TZDBServerClientHandles::TKind Kind, TZDBHandleObjects& Objects,
          int32_t Handle) {
  if (!Objects.HandleInRange(Handle)) InvalidRequest();
  auto* found = dynamic_cast<T*>(Objects.FindObject(Handle));
  if (found == nullptr || !Context.GetClientHandles().Contains(Kind, Handle, *found)) InvalidRequest();
  return *found;
}

}  // namespace

TZDBDatabaseManager& FindDatabase(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle) {
  return FindIn<TZDBDatabaseManager>(Context, TZDBServerClientHandles::hkDatabase, Session.GetDatabaseManagers(),
                                     Handle);
}

TZDBStoreManager& FindStore(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle) {
  return FindIn<TZDBStoreManager>(Context, TZDBServerClientHandles::hkStore, Session.GetStoreManagers(), Handle);
}

TZDBLocalCursor& FindCursor(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle) {
  TZDBLocalCursor& cursor =
      FindIn<TZDBLocalCursor>(Context, TZDBServerClientHandles::hkCursor, Session.GetCursors(), Handle);
  // A cursor on its way out (its owner is resetting it) is no longer the client's.
  if (cursor.GetResetting()) InvalidRequest();
  return cursor;
}

TZDBStatementManager& FindStatement(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle) {
  return FindIn<TZDBStatementManager>(Context, TZDBServerClientHandles::hkStatement, Session.GetStatementManagers(),
                                      Handle);
}

TZDBProcedureManager& FindProcedure(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle) {
  return FindIn<TZDBProcedureManager>(Context, TZDBServerClientHandles::hkProcedure, Session.GetProcedureManagers(),
                                      Handle);
}

TZDBScriptManager& FindScript(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Handle) {
  return FindIn<TZDBScriptManager>(Context, TZDBServerClientHandles::hkScript, Session.GetScriptManagers(), Handle);
}

// ---- session handlers -----------------------------------------------------------------------------

void InstallMessageHandlers(TZDBServerRequestContext& Context, TZDBSessionManager& Session, bool WantProgress,
                            bool WantStatusMessages, bool WantLogMessages) {
  // The handlers capture this pointer, not a copy of the context, so the context must outlive
  // their stay on the session.
  TZDBServerRequestContext* context = &Context;
  if (WantProgress) {
    Session.OnProgress = [context](int32_t PercentDone, bool& Continue) {
      context->DoProgressCallback(PercentDone, Continue);
    };
  } else {
    // Progress gets a handler even when the client wants none, unlike the two message kinds below:
    // it is also the engine's way to learn that it should stop.
    Session.OnProgress = [context](int32_t PercentDone, bool& Continue) {
      context->DoSilentProgress(PercentDone, Continue);
    };
  }
  if (WantStatusMessages) {
    Session.OnStatusMessage = [context](const String& Msg) { context->DoStatusMessageCallback(Msg); };
  } else {
    Session.OnStatusMessage = nullptr;
  }
  if (WantLogMessages) {
    Session.OnLogMessage = [context](const String& Msg) { context->DoLogMessageCallback(Msg); };
  } else {
    Session.OnLogMessage = nullptr;
  }
}

// The initialisers copy the session's present handlers before the body replaces them. Swapping
// that order would save the new handlers and lose the old ones.
TMessageHandlers::TMessageHandlers(TZDBServerRequestContext& Context, TZDBSessionManager& Session,
                                   bool WantProgress, bool WantStatusMessages, bool WantLogMessages)
    : FSession(Session),
      FProgress(Session.OnProgress),
      FStatusMessage(Session.OnStatusMessage),
      FLogMessage(Session.OnLogMessage) {
  InstallMessageHandlers(Context, Session, WantProgress, WantStatusMessages, WantLogMessages);
}

// Restores the handlers when the scope ends, also by an exception. Nested uses on one session must
// end in reverse order, or an inner set would be put back after its context is done.
TMessageHandlers::~TMessageHandlers() {
  FSession.OnProgress = std::move(FProgress);
  FSession.OnStatusMessage = std::move(FStatusMessage);
  FSession.OnLogMessage = std::move(FLogMessage);
}

// ---- cursor replies -------------------------------------------------------------------------------

void WriteCursorState(TZDBLocalCursor& Cursor, TZDBMemoryStream& Out) {
  // The fields carry no tags, so their order and types are part of the protocol: moving one shifts
  // everything the client reads after it.
  Out.WriteInteger(Cursor.GetActiveIndex());
  Out.WriteBoolean(Cursor.GetFiltersInEffect());
  Out.WriteDouble(Cursor.GetFilterExecutionTime());
  Out.WriteBoolean(Cursor.GetRangeInEffect());
  Out.WriteInteger(Cursor.GetRowCount());
  Out.WriteInteger(Cursor.GetTotalRowCount());
}

namespace {

// The context's rows stream for one reply, written from its start. When the reply is done the stream
// is back at its start, and a stream grown past one block for a large reply gives its memory back.
class TRowsScratch {
 public:
  explicit TRowsScratch(TZDBMemoryStream& Stream) : FStream(Stream) { FStream.SetPosition(0); }
  ~TRowsScratch() {
    // A stream of exactly one block is kept. As this is a destructor, the stream is also put back
    // when building the reply throws.
    if (FStream.GetSize() > TZDBServerRequestContext::RowsStreamBlockSize) FStream.SetSize(0);
    FStream.SetPosition(0);
  }
  TRowsScratch(const TRowsScratch&) = delete;
  TRowsScratch& operator=(const TRowsScratch&) = delete;

 private:
  TZDBMemoryStream& FStream;
};

}  // namespace

void WriteRows(TZDBServerRequestContext& Context, TZDBLocalCursor& Cursor, TZDBMemoryStream& Out, bool FirstLocked,
               bool Backwards) {
  // The block is written from the start of the stream, over what the last reply left there: emptying
  // the stream would give its memory back, and every reply would take and zero a new block. Only a
  // stream grown past one block for a large reply gives its memory back when the reply is done.
  TZDBMemoryStream& rows = Context.RowsStream;
  TRowsScratch scratchUse(rows);
  if (Cursor.GetSynchronizeRow() == nullptr) Cursor.CreateSynchronizeRow();
  TZDBCursorRow& row = *Cursor.GetSynchronizeRow();
  // Both flags are taken before the loops below move the cursor, so the client gets them as they
  // were on entry.
  const bool bof = Cursor.GetBoF();
  const bool eof = Cursor.GetEoF();
  // A negative row count is treated as 0. Forward that sends no rows; backward the current row is
  // still sent, because the count there starts at 1.
  const int32_t wanted = std::max(Context.RowsToRead, 0);
  int32_t count = wanted;
  // Walks back to the first row of the block, so that the rows can then be written in forward
  // order. With RowsToRead 5 and the cursor on the third row, two steps back raise count to 3; the
  // next step only sets BOF and is not counted, and rows 1 to 3 are sent.
  if (Backwards) {
    count = 1;
    while (!Cursor.GetBoF() && count < wanted) {
      Cursor.Prior();
      if (!Cursor.GetBoF()) ++count;
    }
  }
  // A cursor at BOF stands on its first row (an empty one is at EOF too). After Last a cursor stands
  // on its last row at EOF: a backward block that took no step back still holds that row. No move
  // follows the last row of the block: where the cursor stands then is not kept (it is marked out of
  // step below, and the next request puts it back on the client's row), so that move would be work
  // for nothing.
  for (int32_t i = 0; i < count; ++i) {
    // On an empty cursor BOF and EOF are both set, so even a backward request stops here at once
    // and the block stays empty.
    if (Cursor.GetEoF() && !(Backwards && i == 0 && !Cursor.GetBoF())) break;
    // These 4 bytes in front of each row are the ones added to the row size when the entry length
    // is worked out below.
    rows.WriteInteger(Cursor.GetRowNumber());
    Cursor.GetCurrentRow(row, FirstLocked && i == 0);
    row.Save(rows, false, false);
    if (i + 1 < count) Cursor.Next();
  }
  Cursor.SetSynchronized(false);
  // The position gives the length, not the stream's size, which may still include bytes of an
  // earlier, longer reply.
  const int32_t size = static_cast<int32_t>(rows.GetPosition());
  Out.WriteBoolean(bof);
  Out.WriteBoolean(eof);
  Out.WriteInteger(size);
  if (size > 0) Out.Write(rows.GetMemory(), size);
  const int32_t entry = Cursor.GetColumns().GetRowsetRowSize() + 4;
  // Tells the client where in the block its own row starts. Forward that is the first entry, at 0;
  // backward it is the last. With a row size of 100, an entry takes 104 bytes, so three rows give
  // 312 - 104 = 208. This holds only while a saved row takes exactly GetRowsetRowSize bytes.
  Out.WriteInteger(Backwards && size > 0 ? size - entry : 0);
}

void WriteStateAndRows(TZDBServerRequestContext& Context, TZDBLocalCursor& Cursor, TZDBMemoryStream& Out,
                       bool FirstLocked, bool Backwards) {
  // The state goes first because WriteRows moves the cursor and leaves it marked out of step.
  WriteCursorState(Cursor, Out);
  WriteRows(Context, Cursor, Out, FirstLocked, Backwards);
}

namespace {

// Columns, cursor columns when wanted, and indexes in the forms of the client's version. They are
// written first over the start of the context's rows stream, kept at least one block long: a field
// written inside a stream's size goes in place, where each field appended to the reply would take the
// stream's growing path. The reply then takes them in one copy. A reply in another character set than
// the rows stream's is written straight.
void SaveCursorLists(TZDBServerRequestContext& Context, TZDBLocalCursor& Cursor, bool WithCursorColumns,
                     TZDBMemoryStream& Out) {
  // Set before the saves, which take no version themselves. The setting stays on the cursor's
  // lists after the reply.
  Cursor.GetColumns().SetCatalogVersion(Context.ClientVersion);
  Cursor.GetIndexes().SetCatalogVersion(Context.ClientVersion);
  TZDBMemoryStream& scratch = Context.RowsStream;
  if (Out.GetCharacterSet() != scratch.GetCharacterSet()) {
    Cursor.GetColumns().Save(Out, false);
    if (WithCursorColumns) Cursor.GetCursorColumns().Save(Out, false);
    Cursor.GetIndexes().Save(Out, false);
    return;
  }
  // Needed on first use and again after a large reply, when TRowsScratch has emptied the stream.
  if (scratch.GetSize() < TZDBServerRequestContext::RowsStreamBlockSize)
    scratch.SetSize(TZDBServerRequestContext::RowsStreamBlockSize);
  TRowsScratch scratchUse(scratch);
  Cursor.GetColumns().Save(scratch, false);
  if (WithCursorColumns) Cursor.GetCursorColumns().Save(scratch, false);
  Cursor.GetIndexes().Save(scratch, false);
  const int32_t size = static_cast<int32_t>(scratch.GetPosition());
  if (size > 0) Out.Write(scratch.GetMemory(), size);
}

// Columns, cursor columns (2.03 on) and indexes in the forms the client reads, then the state.
void WriteCursorDefinition(TZDBServerRequestContext& Context, TZDBLocalCursor& Cursor, TZDBMemoryStream& Out) {
  SaveCursorLists(Context, Cursor, Context.ClientAtLeast(remote_version::CursorColumns), Out);
  WriteCursorState(Cursor, Out);
}

}  // namespace

void WriteCursorDescription(TZDBServerRequestContext& Context, TZDBCursor* Cursor, TZDBMemoryStream& Out) {
  auto* cursor = dynamic_cast<TZDBLocalCursor*>(Cursor);
  // No cursor, or one that is not local, is described by a handle of 0 and nothing more, so the
  // client must stop reading there.
  if (cursor == nullptr) {
    Out.WriteInteger(0);
    return;
  }
  cursor->CreateSynchronizeRow();
  // Without this entry FindCursor would refuse the handle when the client sends it back. The
  // cursor's owner does not change.
  Context.GetClientHandles().Add(TZDBServerClientHandles::hkCursor, *cursor);
  Out.WriteInteger(cursor->GetHandle());
  Out.WriteString(cursor->GetName());
  Out.WriteBoolean(cursor->GetReadOnly());
  Out.WriteBoolean(cursor->GetExclusive());
  // A description always carries the cursor columns: the client reads them whatever its version.
  SaveCursorLists(Context, *cursor, true, Out);
  WriteCursorState(*cursor, Out);
}

// ---- databases, stores, transactions, tables, server, store files ---------------------------------

namespace {

void Trace(TZDBServerRequestContext& Context, const String& Info) {
  if (Context.GetTracing()) Context.TraceRequest(Info);
}

String HandleText(int32_t Handle) { return IntToText(Handle); }

// Checked before the cast, so an unknown value never reaches the engine as a lock type. A type
// added after ltTransaction would be refused until this bound is moved.
TZDBLockType ReadLockType(TZDBServerRequestReader& In) {
  const uint8_t value = In.ReadByte();
  if (value > static_cast<uint8_t>(ltTransaction)) InvalidRequest();
  return static_cast<TZDBLockType>(value);
}

// Returns false for a code it does not know before reading anything, so the next group finds the
// request untouched. Arguments are read before the engine acts, so a read that throws leaves the
// session as it was.
bool HandleSessionRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                          TZDBServerRequestReader& In, TZDBMemoryStream& Out) {
  switch (Code) {
    case ZDB_REQUEST_OPEN_DATABASE: {
      const String name = In.ReadString();
      const TZDBLockType lockType = ReadLockType(In);
      Trace(Context, name);
      TZDBDatabaseManager* database = Session.OpenDatabase(name, lockType);
      Context.GetClientHandles().Add(TZDBServerClientHandles::hkDatabase, *database);
      Out.WriteInteger(database->GetHandle());
      return true;
    }
    case ZDB_REQUEST_CLOSE_DATABASE: {
      const int32_t handle = In.ReadInteger();
      Trace(Context, HandleText(handle));
      FindDatabase(Context, Session, handle).Close(false);
      return true;
    }
    case ZDB_REQUEST_OPEN_STORE: {
      const String name = In.ReadString();
      const TZDBLockType lockType = ReadLockType(In);
      TZDBStoreManager* store = Session.OpenStore(name, lockType, false);
      Context.GetClientHandles().Add(TZDBServerClientHandles::hkStore, *store);
      Out.WriteInteger(store->GetHandle());
      return true;
    }
    case ZDB_REQUEST_CLOSE_STORE: {
      const int32_t handle = In.ReadInteger();
      Trace(Context, HandleText(handle));
      FindStore(Context, Session, handle).Close(false);
      return true;
    }
    case ZDB_REQUEST_START_TRANSACTION: {
      const int32_t handle = In.ReadInteger();
      TZDBDatabaseManager& database = FindDatabase(Context, Session, handle);
      // The count comes from the client and is checked before the loop trusts it. It is widened to
      // 64 bits first, since 1073741824 * 4 does not fit in 32.
      int32_t count = In.ReadInteger();
      // Each name takes at least its 4-byte length.
      In.Need(int64_t{count} * 4);
      TZDBStringsList tables;
      for (int32_t i = 0; i < count; ++i) tables.Add(In.ReadString());
      // An older client sends no timeout, so nothing may be read for it; -1 is passed in its
      // place.
      const int32_t lockTimeout = Context.ClientAtLeast(remote_version::CursorColumns) ? In.ReadInteger() : -1;
      Trace(Context, HandleText(handle));
      database.StartTransaction(tables, lockTimeout);
      return true;
    }
    case ZDB_REQUEST_COMMIT_TRANSACTION: {
      const int32_t handle = In.ReadInteger();
      TZDBDatabaseManager& database = FindDatabase(Context, Session, handle);
      // The engine's client sends its Flush and KeepLocks wishes; an older one sends neither.
      bool flush = true;
      bool keepLocks = false;
      // The two flags come together or not at all, so a single byte left over is ignored and both
      // defaults stand.
      if (In.GetStream().GetAvailable() >= 2) {
        flush = In.ReadBoolean();
        keepLocks = In.ReadBoolean();
      }
      Trace(Context, HandleText(handle));
      database.Commit(flush, keepLocks);
      return true;
    }
    case ZDB_REQUEST_ROLLBACK_TRANSACTION: {
      const int32_t handle = In.ReadInteger();
      TZDBDatabaseManager& database = FindDatabase(Context, Session, handle);
      Trace(Context, HandleText(handle));
      database.Rollback();
      return true;
    }
    case ZDB_REQUEST_OPEN_TABLE: {
      const int32_t handle = In.ReadInteger();
      TZDBDatabaseManager& database = FindDatabase(Context, Session, handle);
      const String schemaName = In.ReadString();
      const String tableName = In.ReadString();
      const bool readOnly = In.ReadBoolean();
      const bool exclusive = In.ReadBoolean();
      Trace(Context, tableName);
      TZDBCursor* opened = database.OpenTable(schemaName, tableName, readOnly, exclusive);
      auto* cursor = dynamic_cast<TZDBLocalCursor*>(opened);
      // The result may be null or a cursor of another class. Deleting null is harmless, and the
      // throw keeps the code below from using the cursor.
      if (cursor == nullptr) {
        delete opened;
        InvalidRequest();
      }
      try {
        cursor->CreateSynchronizeRow();
        Context.GetClientHandles().Add(TZDBServerClientHandles::hkCursor, *cursor);
        Out.WriteInteger(cursor->GetHandle());
        // An older client does not expect this byte and would take it for the start of the column
        // list.
        if (Context.ClientAtLeast(remote_version::ReadOnlyFlag)) Out.WriteBoolean(cursor->GetReadOnly());
        WriteCursorDefinition(Context, *cursor, Out);
      } catch (...) {
        // The client never hears of the cursor: it must not stay behind.
        Context.GetClientHandles().Remove(TZDBServerClientHandles::hkCursor, cursor->GetHandle());
        // Comes after the removal above, which still asks the cursor for its handle.
        delete cursor;
        throw;
      }
      return true;
    }
    case ZDB_REQUEST_GET_SERVER_NAME:
      Out.WriteString(Context.GetServerName());
      return true;
    case ZDB_REQUEST_GET_SERVER_DESCRIPTION:
      Out.WriteString(Context.GetServerDescription());
      return true;
    case ZDB_REQUEST_GET_SERVER_DATE_TIME:
      Out.WriteDouble(EngineTimestampToDateTime(CurrentTimestamp(false)));
      return true;
    case ZDB_REQUEST_GET_SERVER_UTC_DATE_TIME:
      Out.WriteDouble(EngineTimestampToDateTime(CurrentTimestamp(true)));
      return true;
    case ZDB_REQUEST_USER_DEFINED: {
      const String name = In.ReadString();
      TZDBParamValues params(TZDBMemoryStream::CharacterSetUnicode);
      // The parameters read the stream themselves, so they go through Load to have failures and
      // overruns reported as an invalid request. The procedure then works on this same set, from
      // which only the output parameters are sent back.
      In.Load([&](TZDBMemoryStream& s) { params.Load(s); });
      Context.CallServerProcedure(name, params);
      params.SaveOutputParams(Out);
      return true;
    }
    default:
      return false;
  }
}

bool HandleStoreFileRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                            TZDBServerRequestReader& In, TZDBMemoryStream& Out) {
  // The test comes before the handle is read: otherwise a code meant for a later group would lose
  // its first argument here. New store codes must lie between these two bounds to be reached.
  if (Code < ZDB_REQUEST_LIST_STORE_FILES || Code > ZDB_REQUEST_DELETE_FILE) return false;
  const int32_t handle = In.ReadInteger();
  TZDBStoreManager& store = FindStore(Context, Session, handle);
  switch (Code) {
    case ZDB_REQUEST_LIST_STORE_FILES: {
      const String pattern = In.ReadString();
      Trace(Context, HandleText(handle));
      store.RefreshFiles(pattern);
      store.GetFilesList().Save(Out);
      return true;
    }
    case ZDB_REQUEST_BEGIN_READ_FILE: {
      const String name = In.ReadString();
      Trace(Context, HandleText(handle));
      Out.WriteLargeInt(store.BeginReadFile(name));
      return true;
    }
    case ZDB_REQUEST_READ_FILE: {
      const int32_t asked = In.ReadInteger();
      if (asked < 0) InvalidRequest();
      Trace(Context, HandleText(handle));
      // A large request is cut to the server's limit, so the client may get fewer bytes than it
      // asked for and has to go by the count in the reply.
      const int32_t wanted = std::min(asked, ZDB_SERVER_MAX_READ);
      // The count goes in front of the bytes, which the store writes straight into the reply.
      const int64_t countAt = Out.GetPosition();
      // Holds the place of the count, which is known only after the read.
      Out.WriteInteger(0);
      const int64_t bytesAt = Out.GetPosition();
      // Keeps the count within what was asked: a result of -1 becomes 0. If the count sits at 0
      // and the bytes at 4, a read of 300 cuts the reply to 304 bytes, writes 300 at position 0
      // and returns to 304, so that later writes follow the data.
      const int32_t read = std::clamp(store.ReadFile(Out, wanted), 0, wanted);
      Out.SetSize(bytesAt + read);
      Out.SetPosition(countAt);
      Out.WriteInteger(read);
      Out.SetPosition(bytesAt + read);
      return true;
    }
    case ZDB_REQUEST_CANCEL_READ_FILE:
      Trace(Context, HandleText(handle));
      store.CancelReadFile();
      return true;
    case ZDB_REQUEST_END_READ_FILE:
      Trace(Context, HandleText(handle));
      store.EndReadFile();
      return true;
    case ZDB_REQUEST_BEGIN_WRITE_FILE: {
      const String name = In.ReadString();
      Trace(Context, HandleText(handle));
      store.BeginWriteFile(name);
      return true;
    }
    case ZDB_REQUEST_WRITE_FILE: {
      const int32_t count = In.ReadByteCount();
      Trace(Context, HandleText(handle));
      const int64_t at = In.GetStream().GetPosition();
      const int32_t written = store.WriteFile(In.GetStream(), count);
      // Steps over the whole payload however much the store took. With 1000 bytes starting at 8
      // and only 600 written, the stream still ends at 1008, and the reply tells the client 600.
      In.GetStream().SetPosition(at + count);
      Out.WriteInteger(written);
      return true;
    }
    case ZDB_REQUEST_CANCEL_WRITE_FILE:
      Trace(Context, HandleText(handle));
      store.CancelWriteFile();
      return true;
    case ZDB_REQUEST_END_WRITE_FILE:
      Trace(Context, HandleText(handle));
      store.EndWriteFile();
      return true;
    case ZDB_REQUEST_COPY_FILE: {
      const String from = In.ReadString();
      const String to = In.ReadString();
      Trace(Context, HandleText(handle));
      store.CopyFile(from, to);
      return true;
    }
    case ZDB_REQUEST_RENAME_FILE: {
      const String from = In.ReadString();
      const String to = In.ReadString();
      Trace(Context, HandleText(handle));
      store.RenameFile(from, to);
      return true;
    }
    case ZDB_REQUEST_DELETE_FILE: {
      const String name = In.ReadString();
      Trace(Context, HandleText(handle));
      store.DeleteFile(name);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace
}  // namespace server_handlers

// Stops at the first group that accepts the code; false means none did. Failures inside a group
// arrive as exceptions, not as false. All groups share one reader, so a group that declines a code
// must leave the stream where it found it.
bool HandleServerRequest(TZDBServerRequestContext& Context, TZDBSessionManager& Session, int32_t Code,
                         TZDBMemoryStream& In, TZDBMemoryStream& Out) {
  TZDBServerRequestReader reader(In);
  return server_handlers::HandleSessionRequest(Context, Session, Code, reader, Out) ||
         server_handlers::HandleStoreFileRequest(Context, Session, Code, reader, Out) ||
         server_handlers::HandleCursorRequest(Context, Session, Code, reader, Out) ||
         server_handlers::HandleStatementRequest(Context, Session, Code, reader, Out);
}

}  // namespace zdb
