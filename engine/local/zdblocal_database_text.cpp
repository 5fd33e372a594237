// IMPORT TABLE and EXPORT TABLE of the local database manager: a table's rows from or to a text file
// in a local store, through a cursor's ImportFrom and ExportTo.

#include <memory>

#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store.h"
#include "engine/storage/zdblocal_cursor.h"

namespace zdb {

namespace {

// The session's import and export status messages carry these: 0 before the first row moves, then
// 1 when the transfer answers false or raises, or 2 once the store has ended its file.
constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusDone = 2;

// The store's manager as a local one: the file stream is what the cursor reads or writes.
TZDBLocalStoreManager& LocalStore(TZDBStoreManager* Store) {
  // A null store also gives a null result here, so it ends in the same error as a store of another
  // kind.
  auto* local = dynamic_cast<TZDBLocalStoreManager*>(Store);
  if (local == nullptr) throw EZDBRuntimeError(u"A local store manager is required");
  return *local;
}

// The cast goes through a pointer so that a mismatch becomes an engine error instead of
// std::bad_cast.
TZDBLocalCursor& LocalCursor(TZDBCursor& Cursor) {
  auto* local = dynamic_cast<TZDBLocalCursor*>(&Cursor);
  if (local == nullptr) throw EZDBRuntimeError(u"A local cursor is required");
  return *local;
}

// Closes the store; after a failure the close's own error is dropped so the first one is reported.
void CloseStoreAfter(TZDBLocalSessionManager& Session, TZDBStoreManager*& Store, bool Failed) {
  // After a success nothing else has gone wrong, so an error from the close must reach the caller.
  if (!Failed) {
    Session.CloseStore(Store);
    return;
  }
  // This runs inside the caller's catch block: an error escaping from here would replace the one
  // its throw is about to raise again.
  try {
    Session.CloseStore(Store);
  } catch (...) {
  }
}

}  // namespace

// Cleanup is nested. If ImportFrom raises, state 1 is sent, the cursor is destroyed, the read is
// cancelled, the store is closed with its own error dropped, and the first error goes on to the
// caller.
void TZDBLocalDatabaseManager::ImportTable(const String& SchemaName, const String& TableName,
                                           const TZDBTextTransferOptions& Options, const std::vector<String>& Columns,
                                           const String& StoreName, const String& FileName) {
  const String text = SubstituteArgs(u"IMPORT TABLE %s", {TableName});
  CheckOpen(text);
  TZDBLocalSessionManager& session = GetLocalSession();
  TZDBStoreManager* store = session.OpenStore(StoreName, ltShared, true);
  try {
    TZDBLocalStoreManager& local = LocalStore(store);
    // Stays outside the guard: if the file cannot be opened for reading, there is no read to
    // cancel and only the store is closed.
    store->BeginReadFile(FileName);
    localsteps::Guarded(
        [&] {
          // The cursor lives only inside this step, so it is gone before the store is closed.
          std::unique_ptr<TZDBCursor> cursor(OpenQueryTable(SchemaName, TableName, false));
          TZDBLocalCursor& target = LocalCursor(*cursor);
          // Checked before state 0 is sent, so a read-only table is refused without any status
          // message.
          target.GetTableManager().CheckReadOnly(text);
          TZDBVirtualTable& table = target.GetTable();
          CheckSystem(table);
          session.ImportStatusMessage(StatusStarted, table);
          bool completed = false;
          localsteps::Guarded(
              [&] {
                completed = target.ImportFrom(*local.GetFileStream(), Columns, Options.Format, Options.Encoding,
                                              Options.DelimiterChar, Options.QuoteChar, Options.DateFormat,
                                              Options.TimeFormat, Options.AMText, Options.PMText, Options.DecimalChar,
                                              Options.TrueText, Options.FalseText, Options.Headers, Options.MaxRows);
              },
              [&] { session.ImportStatusMessage(StatusNotCompleted, table); });
          // A false answer is not an error: the statement returns normally, and only state 1 tells
          // that it did not complete.
          if (completed) {
            store->EndReadFile();
            session.ImportStatusMessage(StatusDone, table);
          } else {
            store->CancelReadFile();
            session.ImportStatusMessage(StatusNotCompleted, table);
          }
        },
        [&] { store->CancelReadFile(); });
  } catch (...) {
    CloseStoreAfter(session, store, true);
    throw;
  }
  // Outside the try block, so a failing close is not followed by a second one in the handler.
  CloseStoreAfter(session, store, false);
}

void TZDBLocalDatabaseManager::ExportTable(const String& SchemaName, const String& TableName,
                                           const TZDBTextTransferOptions& Options, const std::vector<String>& Columns,
                                           const String& StoreName, const String& FileName) {
  const String text = SubstituteArgs(u"EXPORT TABLE %s", {TableName});
  CheckOpen(text);
  TZDBLocalSessionManager& session = GetLocalSession();
  TZDBStoreManager* store = session.OpenStore(StoreName, ltShared, true);
  try {
    TZDBLocalStoreManager& local = LocalStore(store);
    // The table first: an export that cannot start must not have emptied a file of that name.
    std::unique_ptr<TZDBCursor> cursor(OpenTable(SchemaName, TableName, true, false));
    TZDBLocalCursor& source = LocalCursor(*cursor);
    TZDBVirtualTable& table = source.GetTable();
    // A session-temporary table needs no SELECT privilege. The check precedes BeginWriteFile, so a
    // refused export leaves an existing file alone.
    if (!table.GetTemporaryForSession()) session.CheckObjectPrivilege(table, PrivilegeSelect, text);
    store->BeginWriteFile(FileName);
    localsteps::Guarded(
        [&] {
          session.ExportStatusMessage(StatusStarted, table);
          bool completed = false;
          localsteps::Guarded(
              [&] {
                completed = source.ExportTo(*local.GetFileStream(), Columns, Options.Format, Options.Encoding,
                                            Options.DelimiterChar, Options.QuoteChar, Options.DateFormat,
                                            Options.TimeFormat, Options.AMText, Options.PMText, Options.DecimalChar,
                                            Options.TrueText, Options.FalseText, Options.Headers, Options.MaxRows);
              },
              [&] { session.ExportStatusMessage(StatusNotCompleted, table); });
          if (completed) {
            // The file is ended first, so state 2 is not sent when ending it fails.
            store->EndWriteFile();
            session.ExportStatusMessage(StatusDone, table);
          } else {
            // No exception is on its way here, so the outer guard does not run and the write must
            // be cancelled explicitly.
            store->CancelWriteFile();
            session.ExportStatusMessage(StatusNotCompleted, table);
          }
        },
        [&] { store->CancelWriteFile(); });
  } catch (...) {
    CloseStoreAfter(session, store, true);
    throw;
  }
  CloseStoreAfter(session, store, false);
}

}  // namespace zdb
