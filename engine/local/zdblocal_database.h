#pragma once
// TZDBLocalDatabaseManager: one database of one local session. It owns the database's catalog, its
// lock and catalog file managers and the managers of its open tables; it opens and closes the
// database with a use count, drops and renames its files, opens tables for cursors and queries, and
// carries the table definition statements (CREATE, DROP, RENAME and EMPTY TABLE, temporary tables).
//
// States:
//   closed (Opened false, UseCount 0) --Open--> open (UseCount n >= 1)
//   open --Close(false)--> UseCount - 1; the close that reaches 0 (or Close(true)) closes fully:
//        rollback, statements and cursors reset, managers closed, session-temporary tables and
//        views dropped with their files, database unlocked, catalog and lock files closed.
//   Drop and Rename act on a closed database and leave it closed; destruction forces a close.
// Between a Begin... and its End.../Cancel... a catalog update is open: the catalog's transaction
// lock is held and no other session changes the catalog.
//
// Ownership: the catalog is held by the database entry (its Catalog) while this manager lives and is
// taken back and freed by the destructor; the lock and catalog managers and the table managers are
// owned here. The session and the entry outlive the manager.
//
// Not thread-safe: used by the thread that holds its session.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/exec/zdbroutine_manager.h"
#include "engine/exec/zdbview_manager.h"
#include "engine/local/zdblocal_text_transfer.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdbtable_manager.h"

namespace zdb {

class TZDBLocalSessionManager;
class TZDBFunction;
class TZDBExprToken;
class TZDBIndex;
class TZDBPrivilegedCatalogObjects;
class TZDBPrivilegedSchemaObject;
class TZDBProcedure;
class TZDBTrigger;
class TZDBView;
class TZDBVirtualTable;

// Function codes of the session's event log used here.
inline constexpr int32_t ZDB_FUNCTION_CLOSE_DATABASE = 34;
inline constexpr int32_t ZDB_FUNCTION_START_TRANSACTION = 40;
inline constexpr int32_t ZDB_FUNCTION_COMMIT_TRANSACTION = 41;
inline constexpr int32_t ZDB_FUNCTION_ROLLBACK_TRANSACTION = 42;
inline constexpr int32_t ZDB_FUNCTION_ALTER_TABLE = 121;
inline constexpr int32_t ZDB_FUNCTION_OPEN_TABLE = 123;

// Object types of GrantPrivilege and RevokePrivilege (FIXED values: statements pass them).
enum TZDBPrivilegedCatalogObjectType : int32_t { otTable = 0, otView = 1, otProcedure = 2, otFunction = 3 };

class TZDBLocalDatabaseManager : public TZDBLocalDatabaseManagerBase {
 public:
  TZDBLocalDatabaseManager(TZDBDatabaseContainer& DatabaseToManage, bool CreateSchemaInformation,
                           TZDBLocalSessionManagerBase& SessionManager, TZDBFileManager& FileManagerToUse);
  ~TZDBLocalDatabaseManager() override;

  TZDBCatalog& GetCatalogObject() const { return *FCatalog; }
  TZDBLockableConfigObject& GetCatalog() const override { return *FCatalog; }
  TZDBDatabaseLockManager& GetDatabaseLockManager() const override { return *FLockManager; }
  TZDBCatalogManager& GetCatalogManager() const override { return *FCatalogManager; }
  TZDBTableManagers* GetTableManagers() const override { return FTableManagers.get(); }
  TZDBViewManagers& GetViewManagers() const { return *FViewManagers; }
  TZDBRoutineManagers& GetRoutineManagers() const { return *FRoutineManagers; }
  // Result-set tables get the query's result table manager.
  std::unique_ptr<TZDBTableManager> CreateTableManager(TZDBBaseTable& Table) override;

  int32_t GetUseCount() const { return FUseCount; }
  bool GetCreateSchemaInformation() const { return FCreateSchemaInformation; }
  TZDBBaseTable* GetLastCreatedTable() const { return FLastCreatedTable; }

  // The catalog's version; for a closed database whose folder exists the files are opened (the
  // catalog file created when missing) and closed again. 0 without a folder or on any error.
  Currency GetCatalogVersion();
  // The character set recorded in the catalog file's header, read the same way; 0 likewise.
  int32_t GetCatalogCharacterSet();

  // ---- errors (the first two %s: the database's type name and name, the last: Text) ----
  [[noreturn]] virtual void NotOpenError(StringView Text) const;
  [[noreturn]] virtual void ReadOnlyError(StringView Text) const;
  // Text: the folder.
  [[noreturn]] virtual void PathNotFoundError(StringView Text) const;
  [[noreturn]] virtual void TransactionError(StringView Detail) const;
  [[noreturn]] virtual void InTransactionError(StringView Text) const;
  [[noreturn]] virtual void NotInTransactionError(StringView Text) const;
  [[noreturn]] virtual void BackupError(StringView Text) const;
  [[noreturn]] virtual void RestoreError(StringView Text) const;
  [[noreturn]] virtual void SaveUpdatesError(StringView Text) const;
  [[noreturn]] virtual void LoadUpdatesError(StringView Text) const;

  // ---- checks ----
  void CheckOpen(StringView Text) const;
  void CheckWritable(StringView Text) const;
  void CheckNoTransaction(StringView Text) const;
  void CheckTransaction(StringView Text) const;

  // ---- database locks: true when newly locked; ltNone does nothing ----
  bool LockDatabase(int32_t DatabaseLockType);
  void UnlockDatabase(int32_t DatabaseLockType);

  // ---- open and close ----
  void Open(TZDBLockType DatabaseLockType) override;
  void Close(bool ForceClose) override;
  // Deletes every table's files, the catalog and lock files and the folder (not with KeepContents).
  void Drop(bool KeepContents);
  // Renames the entry under the database's exclusive lock; no file changes its name.
  void Rename(StringView NewName);

  // ---- temporary views and tables of the session ----
  void AddTemporaryView(TZDBView* NewView);
  void RemoveTemporaryView(TZDBView*& ExistingView);
  void DropAllTemporaryViews();
  void DropAllTemporaryTables();

  // ---- opening objects ----
  // The Default schema for no name, else the schema of that name (error when absent).
  TZDBSchema* FindSchema(StringView SchemaName);
  // A table's manager, or a view's (whose change check is skipped for a derived table).
  TZDBVirtualTableManager* OpenTableManager(const String& SchemaName, const String& TableName,
                                            bool Exclusive) override;
  // The procedure or function of that name visible to the current user, opened shared through the
  // routine managers; the caller gives the open back with the manager's Close.
  TZDBSchemaObjectManager* OpenRoutine(const String& SchemaName, const String& RoutineName) override;
  // An indexed cursor (primary key) over the table; errors are logged (123) and raised again.
  TZDBCursor* OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // A plain cursor in physical order, opened shared, for queries and import.
  TZDBCursor* OpenQueryTable(const String& SchemaName, const String& TableName, bool OpenReadOnly);

  // ---- table definition (zdblocal_database_tables.cpp) ----
  TZDBBaseTable* BeginCreateTable(const String& NewTableName);
  void EndCreateTable(TZDBBaseTable* NewTable);
  void CancelCreateTable(TZDBBaseTable* NewTable);
  TZDBBaseTable* BeginCreateTemporaryTable(const String& TableName, bool SessionScope) override;
  void EndCreateTemporaryTable(TZDBBaseTable* NewTable) override;
  void CancelCreateTemporaryTable(TZDBBaseTable* NewTable) override;
  void RemoveTemporaryTable(TZDBBaseTable*& ExistingTable) override;
  void DropTable(const String& TableName);
  void RenameTable(const String& ExistingTableName, const String& NewTableName);
  void EmptyTable(const String& ExistingTableName, bool IgnoreConstraints);

  // ---- ALTER TABLE (zdblocal_database_alter.cpp) ----
  // A session-temporary copy of Table under its own internal name, among the temporary tables, its
  // columns remembering their old positions; Table is marked as being maintained.
  TZDBBaseTable* CreateMaintenanceTable(TZDBBaseTable& Table);
  // Starts the catalog update and gives the existing table; the statement then makes the new
  // definition with CreateMaintenanceTable, changes it and records the work in its alter states.
  TZDBBaseTable* BeginAlterTable(const String& ExistingTableName);
  // Rebuilds what the alter states ask for under the table's exclusive lock, then stores the new
  // definition. On any failure the catalog and the table's files are as before; NewTable is freed.
  void EndAlterTable(TZDBBaseTable* ExistingTable, TZDBBaseTable*& NewTable);
  // ExistingTable and NewTable may be null.
  void CancelAlterTable(TZDBBaseTable* ExistingTable, TZDBBaseTable*& NewTable);
  // Finishes what an ALTER TABLE of a process that died left behind (zdblocal_alter_journal.h): a
  // table whose catalog was not yet written gets its old files back, one whose catalog was written
  // gets the new checksum in every file. Runs when the database is opened; a table another session
  // holds is left alone, and a failure is logged and leaves that table as it is.
  void RecoverInterruptedAlters();

  // ---- views, indexes, triggers, functions and procedures (zdblocal_database_defs.cpp) ----
  // Each Begin opens a catalog update and gives the object for the statement to fill; End stores it
  // (writing the catalog file), Cancel abandons it and reloads the catalog. A Begin that fails after
  // the update began cancels it itself; a failing End leaves the caller to call Cancel. For indexes
  // and triggers the Begin also gives the table (or view) through ExistingTable, which the caller
  // passes back. ALTER VIEW, FUNCTION and PROCEDURE hold the object's exclusive lock, CREATE and
  // ALTER TRIGGER the table's, from Begin to End or Cancel.
  TZDBView* BeginCreateView(const String& NewViewName);
  void EndCreateView(TZDBView* NewView);
  void CancelCreateView(TZDBView* NewView);
  TZDBView* BeginAlterView(const String& ExistingViewName);
  void EndAlterView(TZDBView* ExistingView);
  void CancelAlterView(TZDBView* ExistingView);
  void DropView(const String& ViewName);
  void RenameView(const String& ExistingViewName, const String& NewViewName);

  // Index operations on a base table make its index file agree with the catalog under the table's
  // exclusive lock; a failed build or drop leaves the file as it was. Temporary tables take no
  // catalog update.
  TZDBIndex* BeginCreateIndex(const String& TableName, TZDBVirtualTable*& ExistingTable, const String& NewIndexName);
  void EndCreateIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* NewIndex);
  void CancelCreateIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* NewIndex);
  TZDBIndex* BeginAlterIndex(const String& TableName, TZDBVirtualTable*& ExistingTable, const String& ExistingIndexName);
  void EndAlterIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* ExistingIndex);
  void CancelAlterIndex(TZDBVirtualTable* ExistingTable, TZDBIndex* ExistingIndex);
  void DropIndex(const String& TableName, const String& IndexName);
  void RenameIndex(const String& TableName, const String& ExistingIndexName, const String& NewIndexName);

  TZDBTrigger* BeginCreateTrigger(const String& TableName, TZDBBaseTable*& ExistingTable, const String& NewTriggerName);
  void EndCreateTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* NewTrigger);
  void CancelCreateTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* NewTrigger);
  TZDBTrigger* BeginAlterTrigger(const String& TableName, TZDBBaseTable*& ExistingTable,
                                 const String& ExistingTriggerName);
  void EndAlterTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* ExistingTrigger);
  void CancelAlterTrigger(TZDBBaseTable* ExistingTable, TZDBTrigger* ExistingTrigger);
  void DropTrigger(const String& TableName, const String& TriggerName);
  void RenameTrigger(const String& TableName, const String& ExistingTriggerName, const String& NewTriggerName);
  // These change only this session's catalog object: no catalog update, nothing written.
  void EnableTrigger(const String& TableName, const String& TriggerName);
  void EnableTriggers(const String& TableName);
  void DisableTrigger(const String& TableName, const String& TriggerName);
  void DisableTriggers(const String& TableName);

  TZDBFunction* BeginCreateFunction(const String& NewFunctionName);
  void EndCreateFunction(TZDBFunction* NewFunction);
  void CancelCreateFunction(TZDBFunction* NewFunction);
  TZDBFunction* BeginAlterFunction(const String& ExistingFunctionName);
  void EndAlterFunction(TZDBFunction* ExistingFunction);
  void CancelAlterFunction(TZDBFunction* ExistingFunction);
  void DropFunction(const String& FunctionName);
  void RenameFunction(const String& ExistingFunctionName, const String& NewFunctionName);

  TZDBProcedure* BeginCreateProcedure(const String& NewProcedureName);
  void EndCreateProcedure(TZDBProcedure* NewProcedure);
  void CancelCreateProcedure(TZDBProcedure* NewProcedure);
  TZDBProcedure* BeginAlterProcedure(const String& ExistingProcedureName);
  void EndAlterProcedure(TZDBProcedure* ExistingProcedure);
  void CancelAlterProcedure(TZDBProcedure* ExistingProcedure);
  void DropProcedure(const String& ProcedureName);
  void RenameProcedure(const String& ExistingProcedureName, const String& NewProcedureName);

  // ---- table maintenance (zdblocal_database_maint.cpp) ----
  // Both answer whether errors were found. Repair holds the table exclusively and mends what it finds;
  // verify holds it shared and read-locked and changes nothing.
  bool RepairTable(const String& TableName, bool StructureOnly);
  bool VerifyTable(const String& TableName, bool StructureOnly);
  // Rewrites the rows in the order of the named index (the primary key when IndexName is empty)
  // through a maintenance copy whose files then take the table's place. A failed or cancelled
  // optimization leaves the table's files as they were.
  void OptimizeTable(const String& TableName, const String& IndexName);

  // ---- text import and export through a store (zdblocal_database_text.cpp) ----
  // The store is opened through the session (a remote one is refused). IMPORT needs a writable
  // table (403) and inserts through its cursor; a failed import ends the file read. EXPORT needs the
  // Select privilege; the file is created only once the table is open, and a failed or stopped export
  // leaves no file. Columns: the column names (empty: all).
  void ImportTable(const String& SchemaName, const String& TableName, const TZDBTextTransferOptions& Options,
                   const std::vector<String>& Columns, const String& StoreName, const String& FileName);
  void ExportTable(const String& SchemaName, const String& TableName, const TZDBTextTransferOptions& Options,
                   const std::vector<String>& Columns, const String& StoreName, const String& FileName);

  // ---- backup files and restore (zdblocal_database_backup.cpp) ----
  // The Default schema's batch list: the named base tables visible to the current user (error when one
  // is not found), or every base table without names; sorted by table ID, each once, batch numbers 0.
  void SetupBatchTables(const TZDBStringsList& TableNames);
  // Resets every listed table's batch numbers and flag and empties the list.
  void ClearBatchTables();
  // Writes BackupName + the backup extension into the store (a local one): the header, the catalog
  // when asked, and one section per table (none with CatalogOnly). The file is written as ".Tmp" and
  // takes the place of an earlier backup of the same name only once complete. False when the user
  // stopped it through the progress event; a stopped or failed backup leaves no new file.
  bool Backup(const String& BackupName, const String& StoreName, const TZDBStringsList& Tables,
              const String& Description, int32_t Compression, bool IncludeCatalog, bool CatalogOnly,
              bool IncludePublishedUpdates);
  // Reads a backup back into this database, opened exclusively. The header, the catalog and every
  // listed table's version are checked before any file changes; each restored table's files are
  // replaced only when the whole restore succeeds: a damaged or cut backup, a failure or a stop by
  // the user (false) puts back the catalog and every table file as they were.
  bool Restore(const String& BackupName, const String& StoreName, const TZDBStringsList& Tables,
               bool IncludeCatalog, bool CatalogOnly, bool ResetPublishedTables);

  // ---- comparison, publishing and update files (zdblocal_database_compare.cpp,
  //      zdblocal_database_updates.cpp) ----
  // Fills the Default schema's difference with the statements that turn this database's objects into
  // the target's; the Information schema's SchemaDifference table lists them.
  bool Compare(TZDBLocalDatabaseManager& TargetDatabaseManager, Char StatementTerminator);
  // Prepares, runs and frees one statement of this database.
  void ExecuteStatement(const String& SQL);
  // Replays what the migrator's module describes: its objects and, with MigrateData, the rows of its
  // tables. Parameters: the statement's assignment list (name = constant items; nil for none), whose
  // names must be the module's parameters. Objects made before a failure or a stop stay. False when
  // stopped through the progress event.
  bool Migrate(const String& MigratorName, TZDBExprToken* Parameters, bool MigrateData);
  // Empty lists mean every base table. Tables published before a failure stay published.
  bool Publish(const TZDBStringsList& TablesToPublish, int32_t PublishBy);
  bool Unpublish(const TZDBStringsList& TablesToUnpublish);
  // Writes the logged changes of the tables into UpdatesName + the update extension in the store
  // (through a ".Tmp" file renamed at the end) and empties their logs. With IfNotEmpty and nothing
  // logged no file is written. False when cancelled: no file is left and the logs keep their records.
  bool SaveUpdates(const String& UpdatesName, const String& StoreName, const TZDBStringsList& Tables,
                   const String& Description, int32_t Compression, bool IfNotEmpty);
  // Applies the file's records of the tables, in time-stamp order across tables, in one transaction.
  // A damaged or cut file is refused before any row changes; a failing record rolls the load back. A
  // cancel keeps the records applied so far and answers false.
  bool LoadUpdates(const String& UpdatesName, const String& StoreName, bool DisableTriggers,
                   bool IgnoreMissingUpdates, const TZDBStringsList& Tables);
  // The file's records of the tables (read with their own tables' definitions) as rows of TableToUse,
  // an updates table; no transaction.
  void LoadUpdatesIntoTable(const String& UpdatesName, const String& StoreName, TZDBBaseTable& TableToUse,
                            const TZDBStringsList& TablesToLoad);

  // ---- the Information schema (zdblocal_information.cpp) ----
  // Registers the Information schema's system tables (once per manager, when the manager was made
  // with CreateSchemaInformation); Open calls it.
  void CreateInformationTables();
  // One system table of the Information schema: temporary, no lock slot, filled by Load.
  void RegisterInformationTable(StringView Name, TZDBBuildTableFunction TableClass, bool AlwaysLoadTable,
                                TZDBLoadTableMethod LoadMethod, bool NonCatalogTableLoad);
  // Fills one Information table for the session's current user (the change check calls it).
  void PopulateInformationTable(TZDBTableManager& TableManager) override;
  // Every Information table is filled again at its next use.
  void ResetInformationTables() { MarkInformationTableNotLoaded(u""); }
  bool GetInformationSchemaCreated() const { return FInformationSchemaCreated; }

  // ---- privileges on the database's objects (zdblocal_privileges.cpp) ----
  // Grants PrivilegeToGrant (0 to 10; 11 for all of them) on the object of the Default schema to the
  // user or role: an administrator's catalog update, written to the catalog file. A privilege the
  // grantee holds already is not granted twice.
  void GrantPrivilege(const String& AuthorizationName, const String& ObjectName, int32_t PrivilegeToGrant,
                      int32_t ObjectType);
  // Takes the privilege (11: every one of 0 to 10) from the grantee; one it does not hold is no error.
  void RevokePrivilege(const String& AuthorizationName, const String& ObjectName, int32_t PrivilegeToRevoke,
                       int32_t ObjectType);

  // ---- prepared statements and procedures (scripts are not part of this manager yet) ----
  // A new statement manager of this database, prepared; a failure frees it, is logged (250) and
  // passes on. StartLine and StartColumn place the text inside a larger one (compile errors).
  TZDBStatementManager* PrepareStatement(const String& StatementToPrepare) override;
  TZDBStatementManager* PrepareStatement(const String& StatementToPrepare, int32_t StartLine,
                                         int32_t StartColumn) override;
  // Likewise for a procedure (260).
  TZDBProcedureManager* PrepareProcedure(const String& ProcedureToPrepare) override;
  TZDBScriptManager* PrepareScript(const String& ScriptToPrepare) override;

  // ---- transactions (zdblocal_database_tx.cpp) ----
  // The Default schema's transaction tables, sorted by lock slot, each once: every base table of the
  // Default schema when TableNames is empty, else the named ones (error when one is not visible).
  void SetupTransactionTables(const TZDBStringsList& TableNames);
  void ClearTransactionTables();
  // All tables listed: one lock on the database entry stands for all of them. Otherwise each table in
  // list order; when one fails, those already locked are unlocked, last first, and the error raised.
  void LockTransactionTables(int32_t LockType, int32_t LockTimeout);
  // The reverse of LockTransactionTables.
  void UnlockTransactionTables(int32_t UnlockType);
  // Transactions do not nest (404). LockTimeout in milliseconds; TZDBLockManager::NoTimeout for none.
  void StartTransaction(const TZDBStringsList& TableNames, int32_t LockTimeout) override;
  // Writes the changes under the write locks. With KeepLocks the transaction stays active and keeps
  // its transaction locks; otherwise it ends.
  void Commit(bool Flush, bool KeepLocks) override;
  // Discards every change of the transaction and ends it.
  void Rollback() override;

 protected:
  // Sets the catalog's version to the engine's before each save.
  void StampCatalogVersion();
  // Marks the Information-schema table of that name (every one for an empty name) to be refilled.
  void MarkInformationTableNotLoaded(StringView TableName);

 private:
  // The database's type name and name, then Text, into Template.
  [[noreturn]] void RaiseDatabaseError(int32_t Code, StringView Template, StringView Text) const;
  // The body of GrantPrivilege and RevokePrivilege: Text names the statement in the checks' errors,
  // Change alters the object's privileges, Status sends the status message of a state.
  void ChangePrivileges(const String& Text, const String& AuthorizationName, const String& ObjectName,
                        int32_t ObjectType,
                        const std::function<void(TZDBPrivilegedConfigObject&, TZDBAuthorization&)>& Change,
                        const std::function<void(int32_t, const TZDBConfigObject&)>& Status);
  // The local session that made this manager; it sends the commands' status messages.
  TZDBLocalSessionManager& GetLocalSession() const;
  // "system": the object's CheckSystemObject, unless the current user is the System user.
  void CheckSystem(const TZDBConfigObject& Object) const;
  // Error 400 when a view of the Default schema has the name.
  void CheckNoViewNamed(StringView Name) const;
  // The table in the Default schema, session-temporary tables first (catalog error when absent).
  TZDBBaseTable& FindExistingTable(StringView TableName);
  // Opens the lock file and the catalog file (creating the folder of a disk database when asked).
  void OpenFiles(bool CreateFolder);
  void CloseFiles();
  // The catalog read from the closed database's files, or 0 (see GetCatalogVersion).
  template <class TRead>
  auto ReadFromFiles(TRead Read) -> decltype(Read());
  void ResetStatements();
  void CloseAfterReset();
  bool DatabaseFolderExists();
  // The alter journal of a table of the catalog file; empty for temporary tables and memory databases.
  String AlterJournalName(const TZDBBaseTable& Table) const;
  void RecoverInterruptedAlter(int32_t TableID);
  // Puts back the backup copies of the kinds of file (TZDBAlterJournal bits) that have one.
  void RestoreBackupFiles(const String& FileName, uint8_t Kinds);
  // Deletes the four kinds of table file filed under FileName in the database's folder.
  void DropTableFiles(const String& FileName);
  // The "Alteration of the table ... started/ended at ..." line of the session's log messages.
  void AlterLogMessage(StringView Verb, const TZDBBaseTable& Table);
  // The end of a commit or rollback: the entry's transaction ended, the tables unlocked, unused
  // managers closed, the list cleared. Every step runs; Failure, else the first step's error, is raised.
  void FinishTransaction(std::exception_ptr Failure);
  // VERIFY (shared, read-locked) or REPAIR (exclusive, in repair) of one table; Statement names the
  // command in the check and privilege errors. Answers whether errors were found.
  bool CheckTableFiles(const char16_t* Statement, const String& TableName, bool StructureOnly, bool Repair);

  // ---- shared steps of the view, function and procedure definitions (zdblocal_database_defs.cpp) ----
  // Trigger serves only CheckRoutineAuthor: triggers have steps of their own.
  enum class TDefinitionKind { View, Function, Procedure, Trigger };
  // Error 502 unless the current user is an administrator, for every kind whose body runs (all but
  // views); Text names the statement.
  void CheckRoutineAuthor(TDefinitionKind Kind, const String& Text);
  TZDBPrivilegedCatalogObjects& DefinitionContainer(TDefinitionKind Kind) const;
  TZDBPrivilegedSchemaObject* BeginCreateDefinition(TDefinitionKind Kind, const String& Text, const String& Name);
  void EndCreateDefinition(TDefinitionKind Kind, TZDBPrivilegedSchemaObject* NewObject);
  void CancelCreateDefinition(TDefinitionKind Kind, TZDBPrivilegedSchemaObject* NewObject);
  TZDBPrivilegedSchemaObject* BeginAlterDefinition(TDefinitionKind Kind, const String& Text, const String& Name);
  void EndAlterDefinition(TZDBPrivilegedSchemaObject* ExistingObject);
  void CancelAlterDefinition(TZDBPrivilegedSchemaObject* ExistingObject);
  void DropDefinition(TDefinitionKind Kind, const String& Text, const String& Name);
  void RenameDefinition(TDefinitionKind Kind, const String& Text, const String& Name, const String& NewName);
  // The table or view in the Default schema, session-temporary objects first (catalog error when absent).
  TZDBVirtualTable& FindExistingVirtualTable(StringView TableName);
  // The object's exclusive lock (a table's through its manager); true when this call took it.
  bool LockExclusive(TZDBPrivilegedSchemaObject& Object);
  void UnlockExclusive(TZDBPrivilegedSchemaObject& Object);
  // The manager list of a table, view or routine (null for other objects).
  TZDBSchemaObjectManagers* ManagersOf(TZDBPrivilegedSchemaObject& Object) const;
  // A view's or routine's manager that nobody uses goes, so that the next use compiles the changed
  // (or dropped, or renamed) definition afresh.
  void RemoveUnusedManager(TZDBPrivilegedSchemaObject& Object);
  // The lock a Begin took for its End or Cancel to give back; both do nothing without one.
  void HoldDefinitionLock(TZDBPrivilegedSchemaObject& Object);
  void ReleaseDefinitionLock();
  // The table manager an ALTER INDEX keeps open, exclusively, from its Begin to its End or Cancel.
  void CloseAlterIndexManager();
  // ENABLE or DISABLE of one trigger (TriggerName given) or of every trigger of the table.
  void SetTriggersEnabled(const String& TableName, const String* TriggerName, bool Enable);

  TZDBCatalog* FCatalog = nullptr;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  bool FCreateSchemaInformation;
  std::unique_ptr<TZDBDatabaseLockManager> FLockManager;
  std::unique_ptr<TZDBCatalogManager> FCatalogManager;
  std::unique_ptr<TZDBTableManagers> FTableManagers;
  std::unique_ptr<TZDBViewManagers> FViewManagers;
  std::unique_ptr<TZDBRoutineManagers> FRoutineManagers;
  bool FInformationSchemaCreated = false;
  TZDBBaseTable* FLastCreatedTable = nullptr;
  TZDBPrivilegedSchemaObject* FDefinitionLock = nullptr;
  TZDBTableManager* FAlterIndexManager = nullptr;
  // The index whose alteration FAlterIndexManager has begun and not yet rebuilt (-1: none).
  int32_t FAlterIndexNumber = -1;
};

}  // namespace zdb
