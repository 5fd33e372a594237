#pragma once
// What the storage layer needs of a local database manager. The manager itself lives in a higher
// layer (engine/local), which derives from this class: it creates, owns and frees the database's
// lock and catalog managers and its catalog. This base holds the three things every local database
// has from its creation on (its session, its entry in the configuration, its file manager) and the
// two path rules the storage layer uses.
//
// Not thread-safe: used by the thread that holds its session.

#include "engine/client/zdbmanager_database.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbbase.h"

#include <memory>

namespace zdb {

class TZDBCatalogManager;
class TZDBDatabaseContainer;
class TZDBDatabaseLockManager;
class TZDBLocalSessionManagerBase;
class TZDBLockableConfigObject;
class TZDBSchemaObjectManager;
class TZDBBaseTable;
class TZDBTableManager;
class TZDBTableManagers;
class TZDBVirtualTableManager;

class TZDBLocalDatabaseManagerBase : public TZDBDatabaseManager {
 public:
  TZDBLocalDatabaseManagerBase(TZDBLocalSessionManagerBase& SessionManagerToUse, TZDBDatabaseContainer& DatabaseToUse,
                               TZDBFileManager& FileManagerToUse);

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }
  // The database's entry in the configuration.
  TZDBDatabaseContainer& GetDatabase() const { return FDatabase; }
  TZDBFileManager& GetFileManager() const { return FFileManager; }

  virtual TZDBLockableConfigObject& GetCatalog() const = 0;
  virtual TZDBDatabaseLockManager& GetDatabaseLockManager() const = 0;
  virtual TZDBCatalogManager& GetCatalogManager() const = 0;
  // The open tables of the database (null where the database keeps none).
  virtual TZDBTableManagers* GetTableManagers() const { return nullptr; }
  // The manager the database's table list makes for a table. A plain table manager here; the
  // execution layer gives tables marked as result sets the manager that ties them to their query.
  virtual std::unique_ptr<TZDBTableManager> CreateTableManager(TZDBBaseTable& Table);

  // ---- prepared statements ----
  // The statement's position inside a larger text (a script) goes into its compile errors; the
  // one-argument form prepares at no position.
  using TZDBDatabaseManager::PrepareStatement;
  virtual TZDBStatementManager* PrepareStatement(const String& StatementToPrepare, int32_t StartLine,
                                                 int32_t StartColumn);

  // ---- what query execution and the cached updates ask of the database ----
  // Opening the database once more and giving that open back are the inherited Open (ltShared; an
  // open database takes no second lock) and Close (not forced: only the last close closes).
  //
  // The table or view named TableName in the schema (none: Default), session-temporary objects
  // first, opened for the caller with a shared lock, or an exclusive one when Exclusive; its changes
  // since the last use are read in. The caller gives the open back with the manager's Close.
  virtual TZDBVirtualTableManager* OpenTableManager(const String& SchemaName, const String& TableName,
                                                    bool Exclusive);
  // The stored procedure or function of that name in the schema (none: Default), opened shared for
  // the caller, who gives the open back with the manager's Close. A database that keeps no routines
  // raises.
  virtual TZDBSchemaObjectManager* OpenRoutine(const String& SchemaName, const String& RoutineName);
  // A new temporary table of the Default schema for the caller to define, not yet in the catalog.
  // SessionScope: CREATE TEMPORARY TABLE, under the given name; otherwise an engine-internal table,
  // named TableName followed by the first free number (1, 2, ...) or, without a name, after its
  // files. Files always get a unique internal name.
  virtual TZDBBaseTable* BeginCreateTemporaryTable(const String& TableName, bool SessionScope);
  // Adds the defined table to the temporary tables (which own it from then on).
  virtual void EndCreateTemporaryTable(TZDBBaseTable* NewTable);
  // Frees a table that EndCreateTemporaryTable has not added.
  virtual void CancelCreateTemporaryTable(TZDBBaseTable* NewTable);
  // Deletes the table from the temporary tables and frees it; ExistingTable becomes null. Nothing
  // for null. The caller has removed its manager (and dropped its files) before.
  virtual void RemoveTemporaryTable(TZDBBaseTable*& ExistingTable);

  // Fills one table of the database's Information schema for the session's current user; the
  // information layer supplies it (nothing here). Called by the table's change check.
  virtual void PopulateInformationTable(TZDBTableManager& /*TableManager*/) {}

  // The database's folder: its entry's Path, placed under the configuration's folder when relative
  // (an empty Path gives the configuration folder itself).
  String GetDatabasePath() const;
  // The file manager that holds the tables of a schema: the database's own for no name or "Default",
  // the engine's for the Configuration database for "Information" (names compare ignoring case and
  // trailing blanks); null for any other name.
  TZDBFileManager* GetSchemaFileManager(StringView SchemaName) const;

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
  TZDBDatabaseContainer& FDatabase;
  TZDBFileManager& FFileManager;
};

}  // namespace zdb
