/*
 * Runs one local database for a session: it opens, locks, closes, drops and renames the database,
 * and hands out cursors, statements, procedures and scripts that work on it. The manager builds
 * the catalog and gives it to the database entry, keeping a plain pointer, while the lock,
 * catalog, table, view and routine managers it owns work on that catalog. Open counts its users
 * and Close undoes one open, tearing everything down when the last goes or when forced. Callers
 * must open the database before they prepare a statement or open a table, since those methods
 * check for it and raise. Catalog lookups run between BeginRead and EndRead, and cleanup paths
 * keep the first error and raise it once the remaining steps have run.
 */
#include "engine/local/zdblocal_database.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbengine.h"
#include "engine/exec/zdblocal_script_manager.h"
#include "engine/exec/zdblocal_statement_manager.h"
#include "engine/exec/zdbquery_result_table_manager.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_cursor.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

// Except for TransactionTemplate, these templates take three arguments in the order type name,
// database name, detail text. RaiseDatabaseError and the two transaction errors pass them in that
// order, so a reworded template must keep it.
constexpr char16_t NotOpenTemplate[] = u"The %s %s must be open in order to perform this operation (%s)";
constexpr char16_t ReadOnlyTemplate[] = u"The %s %s is read-only and this operation cannot be performed (%s)";
constexpr char16_t PathNotFoundTemplate[] = u"The path specified for the %s %s does not exist (%s)";
// Takes one argument, which for the checks below is a message already built from
// InTransactionTemplate or NotInTransactionTemplate.
constexpr char16_t TransactionTemplate[] = u"Transaction error: %s";
constexpr char16_t InTransactionTemplate[] =
    u"This operation cannot be performed while the %s %s has an active transaction (%s)";
constexpr char16_t NotInTransactionTemplate[] =
    u"This operation cannot be performed without an active transaction on the %s %s (%s)";
constexpr char16_t BackupTemplate[] = u"Error backing up the %s %s (%s)";
constexpr char16_t RestoreTemplate[] = u"Error restoring the %s %s (%s)";
constexpr char16_t SaveUpdatesTemplate[] = u"Error saving updates for the %s %s (%s)";
constexpr char16_t LoadUpdatesTemplate[] = u"Error loading the updates for the %s %s (%s)";

}  // namespace

// ---- construction and destruction ---------------------------------------------------------------

TZDBLocalDatabaseManager::TZDBLocalDatabaseManager(TZDBDatabaseContainer& DatabaseToManage,
                                                   bool CreateSchemaInformation,
                                                   TZDBLocalSessionManagerBase& SessionManager,
                                                   TZDBFileManager& FileManagerToUse)
    : TZDBLocalDatabaseManagerBase(SessionManager, DatabaseToManage, FileManagerToUse),
      FCreateSchemaInformation(CreateSchemaInformation) {
  // The entry becomes the catalog's owner at SetCatalog, so the plain pointer is saved before the
  // move empties the local one. The name and flags are copied only here; SetModified(false) comes
  // after them so that this setup does not count as a change to save.
  auto catalog = std::make_unique<TZDBCatalog>(DatabaseToManage.GetConfig());
  catalog->SetParent(&DatabaseToManage);
  catalog->SetName(DatabaseToManage.GetName());
  catalog->SetSystemObject(DatabaseToManage.GetSystemObject());
  catalog->SetTemporary(DatabaseToManage.GetTemporary());
  catalog->SetModified(false);
  // Both callbacks capture this, so the catalog must not call them once the manager is gone. The
  // destructor takes the catalog off the entry for that reason among others.
  catalog->OnAddTemporaryView = [this](TZDBView* View) { AddTemporaryView(View); };
  catalog->OnRemoveTemporaryView = [this](TZDBView*& View) { RemoveTemporaryView(View); };
  FCatalog = catalog.get();
  DatabaseToManage.SetCatalog(std::move(catalog));
  DatabaseToManage.SetDefaultSchema(FCatalog->GetDefaultSchema());

  const TZDBLocalSessionEngineManagerSettings& settings = SessionManager.GetSettings();
  // The lock manager comes first because the catalog manager is built on a reference to it. The
  // destructor takes them down the other way round.
  FLockManager = std::make_unique<TZDBDatabaseLockManager>(DatabaseToManage, *this, FileManagerToUse);
  FLockManager->SetFileName(settings.GetCatalogName() + settings.GetLockExtension());
  FLockManager->AssignSessionLockSlot();
  FCatalogManager = std::make_unique<TZDBCatalogManager>(*FCatalog, *this, FileManagerToUse, *FLockManager);
  FCatalogManager->Initialize();
  FCatalogManager->SetFileName(settings.GetCatalogName() + settings.GetCatalogExtension());
  FCatalogManager->SetBackupCopyFileName(settings.GetCatalogName() + settings.GetCatalogExtension() +
                                         settings.GetCopyExtension());
  // A change to a configuration object can show up in more than one Information table, so the
  // empty name marks them all for reloading.
  FCatalogManager->ConfigObjectChanged = [this](TZDBLockableConfigObject&) { MarkInformationTableNotLoaded(u""); };
  FCatalogManager->OnSaveConfigObject = [this](TZDBLockableConfigObject&) { StampCatalogVersion(); };
  FTableManagers = std::make_unique<TZDBTableManagers>(*this);
  FViewManagers = std::make_unique<TZDBViewManagers>(*this);
  FRoutineManagers = std::make_unique<TZDBRoutineManagers>(*this);
}

// Forces the close whatever the use count is, then frees the managers before the catalog they
// refer to. The catalog manager goes before the lock manager because it holds a reference to it.
TZDBLocalDatabaseManager::~TZDBLocalDatabaseManager() {
  try {
    Close(true);
  } catch (...) {
    // Logged by Close; a destructor cannot raise.
  }
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FCatalogManager.reset();
  FLockManager.reset();
  // The catalog goes with the entry's reference to it (only while the entry still holds this one).
  if (GetDatabase().GetCatalog() == FCatalog) GetDatabase().SetCatalog(nullptr);
  FCatalog = nullptr;
}

std::unique_ptr<TZDBTableManager> TZDBLocalDatabaseManager::CreateTableManager(TZDBBaseTable& Table) {
  return CreateLocalTableManager(*this, Table);
}

// Called through OnSaveConfigObject, so a saved catalog carries the version number of the engine
// that wrote it.
void TZDBLocalDatabaseManager::StampCatalogVersion() {
  FCatalog->SetVersion(GetSessionManager().GetEngineManager().GetCatalogVersion());
}

// Clears the loaded flag so that the table is filled again on its next use. An empty name matches
// each table of the Information schema, while "TemporaryViews" matches that one only, in any
// letter case. Without an Information schema there is nothing to mark and the call returns
// quietly.
void TZDBLocalDatabaseManager::MarkInformationTableNotLoaded(StringView TableName) {
  TZDBSchema* information = FCatalog->GetInformationSchema();
  if (information == nullptr) return;
  TZDBBaseTables& tables = information->GetTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    TZDBBaseTable* table = tables.GetBaseTable(i);
    if (TableName.empty() || TextEqualsIgnoreCase(table->GetName(), TableName)) table->SetTableLoaded(false);
  }
}

// ---- errors and checks ----------------------------------------------------------------------------

void TZDBLocalDatabaseManager::RaiseDatabaseError(int32_t Code, StringView Template, StringView Text) const {
  throw EZDBException(Code, SubstituteArgs(Template, {GetDatabase().GetTypeName(), GetDatabase().GetName(), Text}));
}

void TZDBLocalDatabaseManager::NotOpenError(StringView Text) const { RaiseDatabaseError(402, NotOpenTemplate, Text); }

void TZDBLocalDatabaseManager::ReadOnlyError(StringView Text) const { RaiseDatabaseError(403, ReadOnlyTemplate, Text); }

void TZDBLocalDatabaseManager::PathNotFoundError(StringView Text) const {
  RaiseDatabaseError(401, PathNotFoundTemplate, Text);
}

void TZDBLocalDatabaseManager::TransactionError(StringView Detail) const {
  throw EZDBException(404, SubstituteArgs(TransactionTemplate, {Detail}));
}

// Builds the message in two layers: the inner text names the database and the operation, and
// TransactionError puts "Transaction error: " before it and raises code 404. The class-qualified
// call is bound to this class's version, so an override in a derived class is not used.
// NotInTransactionError works the same way.
void TZDBLocalDatabaseManager::InTransactionError(StringView Text) const {
  TZDBLocalDatabaseManager::TransactionError(
      SubstituteArgs(InTransactionTemplate, {GetDatabase().GetTypeName(), GetDatabase().GetName(), Text}));
}

void TZDBLocalDatabaseManager::NotInTransactionError(StringView Text) const {
  TZDBLocalDatabaseManager::TransactionError(
      SubstituteArgs(NotInTransactionTemplate, {GetDatabase().GetTypeName(), GetDatabase().GetName(), Text}));
}

void TZDBLocalDatabaseManager::BackupError(StringView Text) const { RaiseDatabaseError(1300, BackupTemplate, Text); }

void TZDBLocalDatabaseManager::RestoreError(StringView Text) const { RaiseDatabaseError(1301, RestoreTemplate, Text); }

void TZDBLocalDatabaseManager::SaveUpdatesError(StringView Text) const {
  RaiseDatabaseError(1304, SaveUpdatesTemplate, Text);
}

void TZDBLocalDatabaseManager::LoadUpdatesError(StringView Text) const {
  RaiseDatabaseError(1305, LoadUpdatesTemplate, Text);
}

void TZDBLocalDatabaseManager::CheckOpen(StringView Text) const {
  if (!GetOpened()) NotOpenError(Text);
}

void TZDBLocalDatabaseManager::CheckWritable(StringView Text) const {
  if (GetDatabase().GetReadOnly()) ReadOnlyError(Text);
}

// The transaction state is one bit of the entry's object state, so it is tested with a mask and
// other bits may be set at the same time. CheckTransaction is the exact opposite test.
void TZDBLocalDatabaseManager::CheckNoTransaction(StringView Text) const {
  if ((GetDatabase().GetObjectState() & osInTransaction) != 0) InTransactionError(Text);
}

void TZDBLocalDatabaseManager::CheckTransaction(StringView Text) const {
  if ((GetDatabase().GetObjectState() & osInTransaction) == 0) NotInTransactionError(Text);
}

// ---- database locks -------------------------------------------------------------------------------

bool TZDBLocalDatabaseManager::LockDatabase(int32_t DatabaseLockType) {
  if (DatabaseLockType == ltNone) return false;
  return FLockManager->LockObject(GetDatabase(), DatabaseLockType, TZDBLockManager::NoTimeout);
}

void TZDBLocalDatabaseManager::UnlockDatabase(int32_t DatabaseLockType) {
  if (DatabaseLockType == ltNone) return;
  FLockManager->UnlockObject(GetDatabase(), DatabaseLockType);
}

// ---- open and close -------------------------------------------------------------------------------

bool TZDBLocalDatabaseManager::DatabaseFolderExists() {
  return GetFileManager().GetVirtualOnly() || GetFileManager().PathExists(GetDatabasePath());
}

// Opens the lock file before the catalog file, and closes it again if the catalog fails to open,
// so the caller gets either both files or neither. Only Open passes true for CreateFolder; the
// other callers must not bring a missing database folder into being.
void TZDBLocalDatabaseManager::OpenFiles(bool CreateFolder) {
  if (CreateFolder && !GetFileManager().GetVirtualOnly()) {
    const String path = GetDatabasePath();
    if (!GetFileManager().PathExists(path) && !GetFileManager().CreatePath(path)) PathNotFoundError(path);
  }
  FLockManager->Open();
  try {
    FCatalogManager->Open();
  } catch (...) {
    FLockManager->Close();
    throw;
  }
}

void TZDBLocalDatabaseManager::CloseFiles() {
  // Both files are closed whatever the first close does.
  try {
    FCatalogManager->Close();
  } catch (...) {
    FLockManager->Close();
    throw;
  }
  FLockManager->Close();
}

// Opens the files, takes the requested lock and, if the database is not open yet, does the
// one-time setup. Later calls skip the setup and only add to the use count.
void TZDBLocalDatabaseManager::Open(TZDBLockType DatabaseLockType) {
  OpenFiles(true);
  try {
    const bool locked = LockDatabase(DatabaseLockType);
    if (!GetOpened()) {
      try {
        // A catalog marked read-only makes the entry read-only too, never the reverse. It is done
        // after OpenFiles and before the recovery step, so that what follows sees the final
        // setting.
        if (!GetDatabase().GetReadOnly() && FCatalog->GetReadOnly()) GetDatabase().SetReadOnly(true);
        // The Information schema's system tables, filled on first use; registered at the first open.
        CreateInformationTables();
        RecoverInterruptedAlters();
        TZDBLocalDatabaseManagerBase::Open(DatabaseLockType);
      } catch (...) {
        // Only a lock taken by this call is given back; with ltNone there is none.
        if (locked) UnlockDatabase(DatabaseLockType);
        throw;
      }
    }
  } catch (...) {
    // The count goes up only at the end of a successful open, so zero here means no earlier open
    // is still using the files. If a first open fails, they are closed; if a third one fails, the
    // count is 2 and they stay open for the two others. An error from closing is dropped so that
    // the caller sees why the open failed.
    if (FUseCount == 0) {
      try {
        CloseFiles();
      } catch (...) {
      }
    }
    throw;
  }
  // Must stay the last step: each counted open is one that a matching Close has to undo.
  ++FUseCount;
}

// Walks the session's scripts, procedures, statements and cursors in that order and makes each let
// go of what it holds. While FResetting is set, a nested call returns at once and a nested Close
// does not tear the database down under the loop. The flag is cleared on the error path too, or
// later closes would never finish.
void TZDBLocalDatabaseManager::ResetStatements() {
  if (FResetting) return;
  FResetting = true;
  try {
    // Prepared procedures and statements give back what their compiled trees hold (cursors on
    // tables, results); cursors are reset so that none holds a table open past the close.
    // Scripts first: a debug run still going ends, and a script's result set lives on a statement.
    int32_t handle = 0;
    // Each walk starts from handle 0, so the handle has to be set back before the next list. An
    // object of another class fails the cast and is passed over.
    TZDBHandleObject* object = nullptr;
    while (GetScriptManagers().NextObject(handle, object)) {
      if (auto* script = dynamic_cast<TZDBLocalScriptManager*>(object)) script->Unprepare();
    }
    handle = 0;
    while (GetProcedureManagers().NextObject(handle, object)) {
      if (auto* procedure = dynamic_cast<TZDBLocalProcedureManager*>(object)) procedure->Unprepare();
    }
    handle = 0;
    while (GetStatementManagers().NextObject(handle, object)) {
      if (auto* statement = dynamic_cast<TZDBLocalStatementManager*>(object)) statement->Unprepare();
    }
    handle = 0;
    while (GetCursors().NextObject(handle, object)) {
      if (auto* cursor = dynamic_cast<TZDBLocalCursor*>(object)) cursor->ResetCursor();
    }
  } catch (...) {
    FResetting = false;
    throw;
  }
  FResetting = false;
}

// The second half of a full close, run by Close even when resetting the statements failed. The
// order matters: temporary views and tables are locked while they are dropped, so they go while
// the lock manager is still open, and the database lock is released before the lock file closes.
void TZDBLocalDatabaseManager::CloseAfterReset() {
  // Steps that run whatever happened before them; the first failure goes on after all of them.
  std::exception_ptr failure;
  auto step = [&](auto&& Call) {
    try {
      Call();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([&] { TZDBLocalDatabaseManagerBase::Close(true); });
  step([&] { DropAllTemporaryViews(); });
  step([&] { DropAllTemporaryTables(); });
  // The lock type is not remembered from Open but read from the entry's lock state: exclusive if
  // that bit is set, otherwise shared.
  step([&] {
    if (FLockManager->GetOpened())
      UnlockDatabase((GetDatabase().GetLockState() & lsExclusiveLocked) != 0 ? ltExclusive : ltShared);
  });
  step([&] { FCatalogManager->Close(); });
  // A virtual-only database isolated to its session has its lock file dropped; otherwise the file
  // is just closed.
  step([&] {
    if (GetFileManager().GetVirtualOnly() && GetDatabase().GetSessionIsolation()) {
      FLockManager->Drop();
    } else {
      FLockManager->Close();
    }
  });
  // A forced close can come while opens are still counted. With a count of 3, Close(true) lowers
  // it to 2 and closes everything, so it is set to 0 here for the next open to start afresh.
  FUseCount = 0;
  FLockManager->AssignSessionLockSlot();
  if (failure) std::rethrow_exception(failure);
}

// Lowers the use count and does the full close when it reaches zero or ForceClose is set. A
// database that is not open is left alone, and FClosing stops a close reached again from within
// its own steps. Errors are logged before they are raised, which is why the destructor can discard
// them.
void TZDBLocalDatabaseManager::Close(bool ForceClose) {
  if (FClosing || !GetOpened()) return;
  FClosing = true;
  try {
    if (FUseCount > 0) --FUseCount;
    if (!FResetting && (ForceClose || FUseCount == 0)) {
      // A failing rollback ends the close at once: the database stays open with its locks.
      if ((GetDatabase().GetObjectState() & osInTransaction) != 0) {
        try {
          Rollback();
        } catch (const std::exception& e) {
          GetSessionManager().LogException(e, ZDB_FUNCTION_CLOSE_DATABASE);
          throw;
        }
      }
      // If resetting or one of the CloseAll calls fails, the rest of this block is skipped but
      // CloseAfterReset still runs. The first failure is the one raised. Tables are closed last
      // because a view manager works through its base table's manager.
      std::exception_ptr failure;
      try {
        ResetStatements();
        FRoutineManagers->CloseAll();
        FViewManagers->CloseAll();
        FTableManagers->CloseAll();
      } catch (...) {
        failure = std::current_exception();
      }
      try {
        CloseAfterReset();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          GetSessionManager().LogException(e, ZDB_FUNCTION_CLOSE_DATABASE);
          throw;
        }
      }
    }
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
}

// Deletes the tables, views and routines, then the catalog and lock files and finally the folder.
// With KeepContents, or when the folder is not there, nothing on disk is touched. The files are
// opened here directly, without Open and its use count.
void TZDBLocalDatabaseManager::Drop(bool KeepContents) {
  if (KeepContents || !DatabaseFolderExists()) return;
  OpenFiles(false);
  try {
    // The exclusive lock is required before anything is deleted. If it cannot be had, the files
    // are closed and the database is left as it was.
    LockDatabase(ltExclusive);
  } catch (...) {
    CloseFiles();
    throw;
  }
  std::exception_ptr failure;
  try {
    TZDBSchema& schema = *FCatalog->GetDefaultSchema();
    TZDBBaseTables& tables = schema.GetTables();
    // Goes from the last index down, because removing an entry moves those after it. Each table's
    // files are dropped through its manager first, then the table leaves the list, its manager is
    // removed, and only then is the table freed, since the manager refers to it.
    for (int32_t i = tables.GetCount() - 1; i >= 0; --i) {
      TZDBBaseTable* table = tables.GetBaseTable(i);
      if (TZDBTableManager* manager = FTableManagers->GetTableManager(*table)) manager->Drop();
      tables.Remove(table);
      FTableManagers->Remove(*table);
      delete table;
    }
    // Procedures and functions share the routine managers, so only the views list, told apart by
    // its address, goes to the view managers. An object's manager is removed before the object
    // itself is freed.
    for (TZDBConfigObjects* objects : std::initializer_list<TZDBConfigObjects*>{
             &schema.GetViews(), &schema.GetProcedures(), &schema.GetFunctions()}) {
      TZDBSchemaObjectManagers& managers =
          objects == &schema.GetViews() ? static_cast<TZDBSchemaObjectManagers&>(*FViewManagers) : *FRoutineManagers;
      for (int32_t i = objects->GetCount() - 1; i >= 0; --i) {
        if (auto* object = dynamic_cast<TZDBPrivilegedSchemaObject*>(objects->GetObject(i))) managers.Remove(*object);
        objects->DeleteAndFree(objects->GetObject(i));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The lock is released even when the loop above failed, and the catalog and lock files are then
  // dropped all the same. An object error is thus raised only at the end, with the database
  // already gone.
  try {
    UnlockDatabase(ltExclusive);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  FCatalogManager->Drop();
  // The catalog's backup copy belongs to no database any more. The folder goes only when empty:
  // files the database does not know of (the folder may be the configuration's) are left alone.
  try {
    FCatalogManager->DropBackupCopy();
  } catch (...) {
  }
  FLockManager->Drop();
  if (!GetFileManager().GetVirtualOnly()) GetFileManager().DeletePath(GetDatabasePath());
  // With its files deleted, the catalog in memory must not go on reporting changes to save.
  FCatalog->SetModified(false);
  if (failure) std::rethrow_exception(failure);
}

// Changes the entry's name under an exclusive lock, so it waits on other sessions using the
// database. Each cleanup step runs whatever came before, and the first failure is raised at the
// end. Without a folder it returns and leaves the name unchanged.
void TZDBLocalDatabaseManager::Rename(StringView NewName) {
  if (!DatabaseFolderExists()) return;
  OpenFiles(false);
  std::exception_ptr failure;
  bool locked = false;
  try {
    // Stays false if the lock call throws, so the cleanup below does not release a lock that was
    // never taken.
    locked = LockDatabase(ltExclusive);
    GetDatabase().SetName(NewName);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (locked) UnlockDatabase(ltExclusive);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    CloseFiles();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs Read against a current catalog, whether or not the database is open. An open database needs
// only a BeginRead and EndRead pair; a closed one has its files opened for the read and closed
// again, without touching the use count. No error gets out: a missing folder or any failure, even
// one in closing after a good read, gives a default value. GetCatalogVersion and
// GetCatalogCharacterSet therefore return 0 both for failure and for a stored zero.
template <class TRead>
auto TZDBLocalDatabaseManager::ReadFromFiles(TRead Read) -> decltype(Read()) {
  using TResult = decltype(Read());
  try {
    if (GetOpened()) {
      FCatalogManager->BeginRead();
      TResult result{};
      try {
        result = Read();
      } catch (...) {
        FCatalogManager->EndRead();
        throw;
      }
      FCatalogManager->EndRead();
      return result;
    }
    if (!DatabaseFolderExists()) return TResult{};
    OpenFiles(false);
    TResult result{};
    try {
      result = Read();
    } catch (...) {
      CloseFiles();
      throw;
    }
    CloseFiles();
    return result;
  } catch (...) {
    return TResult{};
  }
}

Currency TZDBLocalDatabaseManager::GetCatalogVersion() {
  return ReadFromFiles([&] { return FCatalog->GetVersion(); });
}

int32_t TZDBLocalDatabaseManager::GetCatalogCharacterSet() {
  return ReadFromFiles([&] { return FCatalogManager->GetCharacterSet(); });
}

// ---- temporary views and tables -------------------------------------------------------------------

void TZDBLocalDatabaseManager::AddTemporaryView(TZDBView*) { MarkInformationTableNotLoaded(u"TemporaryViews"); }

// Does nothing if the view's manager is still in use, and then leaves the caller's pointer set.
// The pointer is cleared only after the view has been freed, so a caller can tell the two outcomes
// apart. The manager is removed first because it refers to the view.
void TZDBLocalDatabaseManager::RemoveTemporaryView(TZDBView*& ExistingView) {
  if (ExistingView == nullptr) return;
  // A derived table still read by a cursor stays until that cursor lets it go.
  if (TZDBViewManager* manager = FViewManagers->FindViewManager(*ExistingView))
    if (manager->GetUseCount() > 0) return;
  FViewManagers->Remove(*ExistingView);
  FCatalog->GetDefaultSchema()->GetTemporaryViews().DeleteAndFree(ExistingView);
  ExistingView = nullptr;
  MarkInformationTableNotLoaded(u"TemporaryViews");
}

void TZDBLocalDatabaseManager::DropAllTemporaryViews() {
  TZDBConfigObjects& views = FCatalog->GetDefaultSchema()->GetTemporaryViews();
  for (int32_t i = views.GetCount() - 1; i >= 0; --i) {
    auto* view = dynamic_cast<TZDBView*>(views.GetObject(i));
    FLockManager->LockObject(*view, ltExclusive, TZDBLockManager::NoTimeout);
    // The view leaves the list before the unlock but is freed after it, since the lock manager
    // still needs the object. From here on the list no longer owns it, so the error path has to
    // free it as well.
    views.Remove(view);
    try {
      FLockManager->UnlockObject(*view, ltExclusive);
    } catch (...) {
      FViewManagers->Remove(*view);
      delete view;
      throw;
    }
    FViewManagers->Remove(*view);
    delete view;
  }
}

void TZDBLocalDatabaseManager::DropAllTemporaryTables() {
  TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  for (int32_t i = tables.GetCount() - 1; i >= 0; --i) {
    TZDBBaseTable* table = tables.GetBaseTable(i);
    TZDBTableManager* manager = FTableManagers->GetTableManager(*table);
    // Closed first: the files go only when no open form of them is left.
    manager->ForceClose();
    const bool locked = manager->LockObject(ltExclusive);
    try {
      manager->Drop();
      manager->DropBackupCopy();
      // The table is taken off the list only after its files and backup copy are dropped. If
      // dropping fails, the table stays listed and the lock is released. The manager and the table
      // are freed after the unlock, which still goes through the manager.
      tables.Remove(table);
    } catch (...) {
      if (locked) manager->UnlockObject(ltExclusive);
      throw;
    }
    if (locked) manager->UnlockObject(ltExclusive);
    FTableManagers->Remove(*table);
    delete table;
  }
}

// ---- opening objects ------------------------------------------------------------------------------

TZDBSchema* TZDBLocalDatabaseManager::FindSchema(StringView SchemaName) {
  if (SchemaName.empty()) return FCatalog->GetDefaultSchema();
  return FCatalog->GetSchemaByName(SchemaName, true);
}

// Finds a table or view by name, opens its manager with a shared or exclusive lock, and brings it
// up to date with other sessions' changes. The caller gets an open manager and must close it, as
// OpenCursorOn does when no cursor can be made. The catalog read covers the lookup only, not the
// opening.
TZDBVirtualTableManager* TZDBLocalDatabaseManager::OpenTableManager(const String& SchemaName, const String& TableName,
                                                                    bool Exclusive) {
  TZDBVirtualTable* object = nullptr;
  FCatalogManager->BeginRead();
  try {
    TZDBSchema* schema = FindSchema(SchemaName);
    object = FCatalog->FindVirtualTable(schema, TableName, GetSessionManager().GetCurrentUser(), true, true);
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();

  auto* table = dynamic_cast<TZDBBaseTable*>(object);
  TZDBVirtualTableManager* manager = nullptr;
  if (table == nullptr) {
    auto* view = dynamic_cast<TZDBView*>(object);
    if (view == nullptr) throw EZDBRuntimeError(u"The object " + TableName + u" is neither a table nor a view");
    manager = static_cast<TZDBVirtualTableManager*>(FViewManagers->Open(*view, Exclusive ? ltExclusive : ltShared));
    // A derived table's result was made just now by its own query.
    if (view->GetTemporary()) return manager;
  } else if (!table->GetReadOnly() && GetDatabase().GetReadOnly()) {
    table->SetReadOnly(true);
  }
  // The empty branch is for a view, whose manager was already opened above.
  if (manager != nullptr) {
  } else if (table->GetMaintenance()) {
    manager = FTableManagers->GetTableManager(*table);
    manager->Open(true);
  } else {
    manager = static_cast<TZDBVirtualTableManager*>(FTableManagers->Open(*table, Exclusive ? ltExclusive : ltShared));
  }
  // The changes of other sessions are read in under a read lock, released whatever happens; a read
  // lock the session held before stays with its holder. A view's check is its base table's.
  TZDBVirtualTableManager* checked = manager;
  if (auto* viewManager = dynamic_cast<TZDBViewManager*>(manager)) checked = viewManager->GetBaseTableManager();
  TZDBVirtualTable& checkedTable = checked->GetVirtualTable();
  // Has to be read before CheckForChanges, which can take the read lock itself; afterwards the two
  // cases could not be told apart.
  const bool heldRead = (checkedTable.GetLockState() & lsReadLocked) != 0;
  auto releaseRead = [&] {
    // If the session held the read lock beforehand, nothing is released. Otherwise a table is
    // always unlocked, while for a view the base table is unlocked only if it shows a read lock
    // now, since the view's check may not have left one.
    if (!heldRead && (checked == manager || (checkedTable.GetLockState() & lsReadLocked) != 0))
      checked->UnlockObject(ltRead);
  };
  try {
    manager->CheckForChanges(false);
  } catch (...) {
    // Errors from the unlock and the close are dropped so that the caller sees the one from
    // CheckForChanges. The close gives back the open made above.
    try {
      releaseRead();
    } catch (...) {
    }
    try {
      manager->Close(false, true, true);
    } catch (...) {
    }
    throw;
  }
  releaseRead();
  return manager;
}

namespace {
// A cursor on a table through the database's manager of it; a cursor that cannot be made gives the
// manager's open back.
TZDBCursor* OpenCursorOn(TZDBLocalDatabaseManager& Database, const String& SchemaName, const String& TableName,
                         bool OpenReadOnly, bool Indexed, bool OpenExclusive) {
  try {
    // The check comes before the lookup, so a closed database gives error 402 naming the table
    // rather than a failed search.
    Database.CheckOpen(SubstituteArgs(u"OPEN TABLE %s", {TableName}));
    TZDBVirtualTableManager* manager = Database.OpenTableManager(SchemaName, TableName, OpenExclusive);
    std::unique_ptr<TZDBCursor> cursor;
    try {
      cursor = manager->CreateCursor(TableName, OpenReadOnly, Indexed, OpenExclusive);
    } catch (...) {
      manager->Close(false, true, true);
      throw;
    }
    // The caller takes over the cursor. From then on the manager's open belongs to it and is no
    // longer given back here.
    return cursor.release();
  } catch (const std::exception& e) {
    Database.GetSessionManager().LogException(e, ZDB_FUNCTION_OPEN_TABLE);
    throw;
  }
}
}  // namespace

// Looks the routine up during a catalog read and opens its manager with a shared lock once the
// read has ended. The read is ended on the error path as well, so a failed lookup does not leave
// the catalog held.
TZDBSchemaObjectManager* TZDBLocalDatabaseManager::OpenRoutine(const String& SchemaName, const String& RoutineName) {
  TZDBRoutine* routine = nullptr;
  FCatalogManager->BeginRead();
  try {
    TZDBSchema* schema = FindSchema(SchemaName);
    TZDBUser* user = GetSessionManager().GetCurrentUser();
    // Procedures and functions share one name space in a schema.
    routine = static_cast<TZDBRoutine*>(schema->GetRoutines().FindByName(RoutineName, user, true));
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();
  return FRoutineManagers->Open(*routine, ltShared);
}

TZDBCursor* TZDBLocalDatabaseManager::OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                                                bool OpenExclusive) {
  return OpenCursorOn(*this, SchemaName, TableName, OpenReadOnly, true, OpenExclusive);
}

// Unlike OpenTable, asks for a cursor that is not indexed and never for an exclusive open.
TZDBCursor* TZDBLocalDatabaseManager::OpenQueryTable(const String& SchemaName, const String& TableName,
                                                     bool OpenReadOnly) {
  return OpenCursorOn(*this, SchemaName, TableName, OpenReadOnly, false, false);
}

// ---- supplied by the statement layer ----------------------------------------------

TZDBStatementManager* TZDBLocalDatabaseManager::PrepareStatement(const String& StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

// The caller receives the prepared manager and owns the pointer. Until then a unique_ptr holds it,
// so a statement that fails to prepare is freed before the error is logged and raised.
// PrepareProcedure and PrepareScript follow the same pattern, each logging under its own function
// code.
TZDBStatementManager* TZDBLocalDatabaseManager::PrepareStatement(const String& StatementToPrepare, int32_t StartLine,
                                                                 int32_t StartColumn) {
  try {
    CheckOpen(SubstituteArgs(u"PREPARE STATEMENT %s", {StatementToPrepare}));
    auto statement = std::make_unique<TZDBLocalStatementManager>(*this);
    // The start position is set before Prepare so that it is already in place while the text is
    // processed. The one-argument form passes 0 for both, for text that stands on its own.
    statement->GetStatement().StartLine = StartLine;
    statement->GetStatement().StartColumn = StartColumn;
    statement->Prepare(StatementToPrepare);
    return statement.release();
  } catch (const std::exception& e) {
    GetSessionManager().LogException(e, ZDB_FUNCTION_PREPARE_STATEMENT);
    throw;
  }
}

TZDBProcedureManager* TZDBLocalDatabaseManager::PrepareProcedure(const String& ProcedureToPrepare) {
  try {
    CheckOpen(SubstituteArgs(u"PREPARE PROCEDURE %s", {ProcedureToPrepare}));
    auto procedure = std::make_unique<TZDBLocalProcedureManager>(*this);
    procedure->Prepare(ProcedureToPrepare);
    return procedure.release();
  } catch (const std::exception& e) {
    GetSessionManager().LogException(e, ZDB_FUNCTION_PREPARE_PROCEDURE);
    throw;
  }
}

TZDBScriptManager* TZDBLocalDatabaseManager::PrepareScript(const String& ScriptToPrepare) {
  try {
    CheckOpen(SubstituteArgs(u"PREPARE SCRIPT %s", {ScriptToPrepare}));
    auto script = std::make_unique<TZDBLocalScriptManager>(*this);
    script->Prepare(ScriptToPrepare);
    return script.release();
  } catch (const std::exception& e) {
    GetSessionManager().LogException(e, ZDB_FUNCTION_PREPARE_SCRIPT);
    throw;
  }
}

}  // namespace zdb
