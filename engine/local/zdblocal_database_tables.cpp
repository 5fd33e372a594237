// Table definition of the local database manager: CREATE, DROP, RENAME and EMPTY TABLE, and the
// temporary tables (CREATE TEMPORARY TABLE and the engine's own result tables).
//
// The catalog file changes only inside a catalog update of the catalog manager: BeginUpdate takes
// the catalog's transaction lock (and reloads a catalog another session changed), EndUpdate writes
// it, CancelUpdate reloads it. Temporary tables never reach the catalog file, so their operations
// take no update. Each statement sends its status messages: state 0 when it starts, 1 when it did
// not complete, 2 when it is done.

#include <chrono>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusDone = 2;

}  // namespace

TZDBLocalSessionManager& TZDBLocalDatabaseManager::GetLocalSession() const {
  // Only a local session (or one derived from it) makes local database managers.
  return dynamic_cast<TZDBLocalSessionManager&>(GetSessionManager());
}

#define ZDB_STATUS(State, Object, Procedure) GetLocalSession().Procedure(State, Object)

void TZDBLocalDatabaseManager::CheckSystem(const TZDBConfigObject& Object) const {
  if (!GetSessionManager().IsSystemUser()) Object.CheckSystemObject();
}

namespace {

// What keeps a table from being dropped: any object that depends on it (error 201), except the key
// constraints that only list the table's own foreign keys among the keys referring to them (the drop
// takes those back references away) and the table's own parts.
void CheckDropDependencies(TZDBBaseTable& Table) {
  Table.UpdateDependencies();
  if (!Table.GetHasDependencies()) return;
  TZDBSelectedConfigObjects& dependencies = Table.GetDependencies();
  for (int32_t i = 0; i < dependencies.GetCount(); ++i) {
    TZDBConfigObject* dependent = dependencies.GetObject(i);
    if (OwningBaseTable(dependent) == &Table) continue;
    if (const auto* key = dynamic_cast<const TZDBConstraint*>(dependent); key != nullptr && key->IsKey()) continue;
    Table.StillReferencedError(dependent, u"dropped");
  }
}

}  // namespace

void TZDBLocalDatabaseManager::CheckNoViewNamed(StringView Name) const {
  // A table and a view of one schema never share a name: a query could not tell them apart.
  TZDBViews& views = FCatalog->GetDefaultSchema()->GetViews();
  if (TZDBConfigObject* view = views.FindByName(Name, false)) views.ObjectExistsError(view);
}

TZDBBaseTable& TZDBLocalDatabaseManager::FindExistingTable(StringView TableName) {
  return *FCatalog->FindTable(FCatalog->GetDefaultSchema(), TableName, GetSessionManager().GetCurrentUser(), true,
                              true);
}

// ---- CREATE TABLE ---------------------------------------------------------------------------------

TZDBBaseTable* TZDBLocalDatabaseManager::BeginCreateTable(const String& NewTableName) {
  const String text = SubstituteArgs(u"CREATE TABLE %s", {NewTableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeCreate, text);
  CheckSystem(GetDatabase());
  FCatalogManager->BeginUpdate();
  std::unique_ptr<TZDBBaseTable> table;
  try {
    CheckNoViewNamed(NewTableName);
    TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTables();
    table.reset(static_cast<TZDBBaseTable*>(tables.GetNewObject(GetSessionManager().GetCurrentUser()).release()));
    table->SetName(NewTableName);
    table->SetInternalName(NewTableName);
    table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    table->GrantDefaultPrivileges();
    ZDB_STATUS(StatusStarted, *table, CreateStatusMessage);
  } catch (...) {
    FCatalogManager->CancelUpdate();
    throw;
  }
  return table.release();
}

void TZDBLocalDatabaseManager::EndCreateTable(TZDBBaseTable* NewTable) {
  TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTables();
  tables.Add(NewTable);
  NewTable->SetCheckSum();
  // Files an earlier table of the same name left behind become backup copies, so the new table
  // starts with fresh files at its first open.
  TZDBTableManager* manager = FTableManagers->GetTableManager(*NewTable);
  manager->CreateBackupCopy(true, true, true, true, true);
  manager->Drop();
  FCatalogManager->EndUpdate();
  ZDB_STATUS(StatusDone, *NewTable, CreateStatusMessage);
  FLastCreatedTable = NewTable;
}

void TZDBLocalDatabaseManager::CancelCreateTable(TZDBBaseTable* NewTable) {
  std::exception_ptr failure;
  if (NewTable != nullptr) {
    try {
      ZDB_STATUS(StatusNotCompleted, *NewTable, CreateStatusMessage);
    } catch (...) {
      failure = std::current_exception();
    }
    FTableManagers->Remove(*NewTable);
    TZDBBaseTables& tables = FCatalog->GetDefaultSchema()->GetTables();
    if (tables.IndexOf(NewTable) < 0) {
      delete NewTable;
    } else {
      // Reloading the catalog from its file below does not know the table: take it out first.
      tables.Remove(NewTable);
      delete NewTable;
    }
  }
  FLastCreatedTable = nullptr;
  FCatalogManager->CancelUpdate();
  if (failure) std::rethrow_exception(failure);
}

// ---- temporary tables -----------------------------------------------------------------------------

TZDBBaseTable* TZDBLocalDatabaseManager::BeginCreateTemporaryTable(const String& TableName, bool SessionScope) {
  if (SessionScope) {
    const String text = SubstituteArgs(u"CREATE TEMPORARY TABLE %s", {TableName});
    CheckOpen(text);
    CheckWritable(text);
    CheckSystem(GetDatabase());
  }
  TZDBTemporaryTables& tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  std::unique_ptr<TZDBBaseTable> table(
      static_cast<TZDBBaseTable*>(tables.GetNewObject(GetSessionManager().GetCurrentUser()).release()));
  // Exactly one of the two flags: an engine table's files go when they are closed, a session
  // table's stay until the table is dropped or the database closed.
  table->SetTemporary(!SessionScope);
  table->SetTemporaryForSession(SessionScope);
  if (SessionScope) {
    table->SetName(TableName);
  } else {
    if (!TableName.empty()) table->SetName(tables.GetUniqueName(TableName));
  }
  // Unique across processes, threads and databases, so that no two sessions share a file.
  const TZDBEnvironment& environment = GetSessionManager().GetEngineManager().GetEnvironment();
  const int64_t ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  const String prefix = environment.GetComputerName() + IntToText(environment.GetProcessID()) +
                        IntToText(environment.GetThreadID()) + Int64ToText(ticks) + GetDatabase().GetName();
  table->SetInternalName(tables.GetUniqueInternalName(prefix));
  if (table->GetName().empty()) table->SetName(table->GetInternalName());
  table->SetParent(&tables);
  table->GrantDefaultPrivileges();
  if (SessionScope) ZDB_STATUS(StatusStarted, *table, CreateStatusMessage);
  return table.release();
}

void TZDBLocalDatabaseManager::EndCreateTemporaryTable(TZDBBaseTable* NewTable) {
  FCatalog->GetDefaultSchema()->GetTemporaryTables().Add(NewTable);
  if (NewTable->GetTemporaryForSession()) {
    MarkInformationTableNotLoaded(TZDBTemporaryTables::GetTableName());
    ZDB_STATUS(StatusDone, *NewTable, CreateStatusMessage);
  }
}

void TZDBLocalDatabaseManager::CancelCreateTemporaryTable(TZDBBaseTable* NewTable) {
  if (NewTable == nullptr) return;
  std::exception_ptr failure;
  if (NewTable->GetTemporaryForSession()) {
    try {
      ZDB_STATUS(StatusNotCompleted, *NewTable, CreateStatusMessage);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (FCatalog->GetDefaultSchema()->GetTemporaryTables().IndexOf(NewTable) < 0) delete NewTable;
  if (failure) std::rethrow_exception(failure);
}

void TZDBLocalDatabaseManager::RemoveTemporaryTable(TZDBBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  TZDBTemporaryTables& tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  if (tables.IndexOf(ExistingTable) >= 0) tables.Remove(ExistingTable);
  delete ExistingTable;
  ExistingTable = nullptr;
}

// ---- DROP TABLE -----------------------------------------------------------------------------------

void TZDBLocalDatabaseManager::DropTable(const String& TableName) {
  const String text = SubstituteArgs(u"DROP TABLE %s", {TableName});
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBBaseTable* started = nullptr;
  // The table once it left its container: freed however the drop ends.
  std::unique_ptr<TZDBBaseTable> removed;
  try {
    TZDBBaseTable& table = FindExistingTable(TableName);
    const bool sessionTemporary = table.GetTemporaryForSession();
    const bool temporary = sessionTemporary || table.GetTemporary();
    // A temporary table is not in the catalog file: nothing of the update is needed.
    if (temporary) FCatalogManager->CancelUpdate();
    ZDB_STATUS(StatusStarted, table, DropStatusMessage);
    started = &table;
    if (!sessionTemporary) {
      CheckNoTransaction(text);
      GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeDrop, text);
    }
    CheckSystem(table);
    CheckDropDependencies(table);

    TZDBTableManager* manager = FTableManagers->GetTableManager(table);
    if (manager->GetOpened() && manager->GetUseCount() == 0) manager->Close(true, true, true);
    const bool locked = manager->LockObject(ltExclusive);
    TZDBConfigObjects& container = temporary ? static_cast<TZDBConfigObjects&>(
                                                   FCatalog->GetDefaultSchema()->GetTemporaryTables())
                                             : FCatalog->GetDefaultSchema()->GetTables();
    try {
      if (manager->GetOpened()) manager->Close(true, true, false);
      manager->Drop();
      if (sessionTemporary) manager->DropBackupCopy();
      table.RemoveSourceConstraints();
      container.Remove(&table);
      removed.reset(&table);
      if (temporary) MarkInformationTableNotLoaded(TZDBTemporaryTables::GetTableName());
    } catch (...) {
      if (locked) manager->UnlockObject(ltExclusive);
      throw;
    }
    if (locked) manager->UnlockObject(ltExclusive);
    FTableManagers->Remove(table);
    if (!temporary) FCatalogManager->EndUpdate();
    started = nullptr;
    ZDB_STATUS(StatusDone, table, DropStatusMessage);
  } catch (...) {
    if (started != nullptr) {
      try {
        ZDB_STATUS(StatusNotCompleted, *started, DropStatusMessage);
      } catch (...) {
      }
    }
    FCatalogManager->CancelUpdate();
    throw;
  }
}

// ---- RENAME TABLE ---------------------------------------------------------------------------------

void TZDBLocalDatabaseManager::RenameTable(const String& ExistingTableName, const String& NewTableName) {
  const String text = SubstituteArgs(u"RENAME TABLE %s TO %s", {ExistingTableName, NewTableName});
  CheckOpen(text);
  CheckWritable(text);
  FCatalogManager->BeginUpdate();
  TZDBBaseTable* found = nullptr;
  try {
    TZDBBaseTable& table = FindExistingTable(ExistingTableName);
    const bool sessionTemporary = table.GetTemporaryForSession();
    const bool temporary = sessionTemporary || table.GetTemporary();
    if (temporary) FCatalogManager->CancelUpdate();
    ZDB_STATUS(StatusStarted, table, RenameStatusMessage);
    found = &table;
    if (!sessionTemporary) {
      CheckNoTransaction(text);
      GetSessionManager().CheckObjectPrivilege(GetDatabase(), PrivilegeAlter, text);
    }
    CheckSystem(table);
    static_cast<TZDBConfigObjects*>(table.GetParent())->CheckRename(&table, NewTableName);
    CheckNoViewNamed(NewTableName);

    TZDBTableManager* manager = FTableManagers->GetTableManager(table);
    if (manager->GetOpened() && manager->GetUseCount() == 0) manager->Close(true, true, true);
    const bool locked = manager->LockObject(ltExclusive);
    try {
      // A session-temporary table keeps its unique file name; only its name changes.
      if (!sessionTemporary) manager->Rename(NewTableName, true, true, true, true);
      table.AlterDependencies(NewTableName);
      table.SetName(NewTableName);
      if (!sessionTemporary) table.SetInternalName(NewTableName);
    } catch (...) {
      if (locked) manager->UnlockObject(ltExclusive);
      throw;
    }
    if (locked) manager->UnlockObject(ltExclusive);
    if (!temporary) FCatalogManager->EndUpdate();
    ZDB_STATUS(StatusDone, table, RenameStatusMessage);
  } catch (...) {
    if (found != nullptr) {
      try {
        ZDB_STATUS(StatusNotCompleted, *found, RenameStatusMessage);
      } catch (...) {
      }
    }
    FCatalogManager->CancelUpdate();
    throw;
  }
}

// ---- EMPTY TABLE ----------------------------------------------------------------------------------

void TZDBLocalDatabaseManager::EmptyTable(const String& ExistingTableName, bool IgnoreConstraints) {
  const String text = SubstituteArgs(u"EMPTY TABLE %s", {ExistingTableName});
  CheckOpen(text);
  CheckWritable(text);
  TZDBBaseTable& table = FindExistingTable(ExistingTableName);
  ZDB_STATUS(StatusStarted, table, EmptyStatusMessage);
  try {
    if (!table.GetTemporaryForSession()) {
      const String stored = SubstituteArgs(u"EMPTY TABLE %s", {table.GetName()});
      CheckNoTransaction(stored);
      if (IgnoreConstraints) {
        GetSessionManager().CheckAdministrator(stored);
      } else {
        GetSessionManager().CheckObjectPrivilege(table, PrivilegeDelete, stored);
      }
    }
    CheckSystem(table);
    auto* manager = static_cast<TZDBTableManager*>(FTableManagers->Open(table, ltShared));
    bool emptied = false;
    try {
      emptied = manager->Empty(IgnoreConstraints);
    } catch (...) {
      manager->Close(false, true, true);
      throw;
    }
    manager->Close(false, true, true);
    if (emptied) {
      ZDB_STATUS(StatusDone, table, EmptyStatusMessage);
    } else {
      ZDB_STATUS(StatusNotCompleted, table, EmptyStatusMessage);
    }
  } catch (...) {
    try {
      ZDB_STATUS(StatusNotCompleted, table, EmptyStatusMessage);
    } catch (...) {
    }
    throw;
  }
}

#undef ZDB_STATUS

}  // namespace zdb
