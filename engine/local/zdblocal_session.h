#pragma once
// The session of the local engine: it owns one configuration (users, roles, databases, stores, jobs,
// modules), the three files that hold it (lock, configuration, event log), the SQL compiler pieces and
// the local evaluator, logs users in and out, checks their rights, writes the event log and hands out
// database managers to the statements of its user.
//
// States and the operations that move between them:
//   constructed (only the settings copy exists; settings may change)
//     -> Open: Initialize (everything below is made, no file is touched), base open, OpenConfiguration
//        (lock file, configuration file, log file, in that order; then the session's own
//        Configuration database) -> open
//     -> Login -> logged in (a shared lock on the user in the configuration lock file is held)
//     -> Logout -> open
//     -> Close: Logout, CloseConfiguration, base close, Uninitialize -> closed, not initialized.
//   A failed Open leaves the session closed and not initialized; a failed Logout keeps the session open
//   and the user logged in. Open on an open session and Close on a closed one do nothing.
//
// The current user: FCurrentUser is the effective user (null when nobody is logged in). Work done on
// the engine's own behalf pushes it and makes the configuration's System user current; PopCurrentUser
// restores it. GetCurrentUserName gives the first saved user's name while users are saved, so events
// and statements keep seeing the logged-in user.
//
// Not thread-safe: a session and everything it owns are used by the one thread that holds the
// session's lock (TZDBEngineSessionManager::Lock); other sessions and processes meet it only in the
// configuration's files.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_server.h"
#include "engine/client/zdbcompress.h"
#include "engine/client/zdblogfile.h"
#include "engine/exec/zdblocal_context.h"
#include "engine/exec/zdblocal_evaluator.h"
#include "engine/foundation/zdbstring_list.h"
#include "engine/local/zdblocal_session_locks.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"
#include "engine/storage/zdbconfig_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

class TZDBCachedUpdatesManager;
class TZDBLocalStoreManager;
class TZDBLocalDatabaseManager;

// What a log event says of the product that wrote it.
inline constexpr int32_t ZDB_LOG_PRODUCT_BUILD = 3;

// Function codes of the events the session writes itself.
inline constexpr int32_t ZDB_EVENT_MODULE = 1;
inline constexpr int32_t ZDB_EVENT_LOGIN = 3;
inline constexpr int32_t ZDB_EVENT_LOGOUT = 4;
inline constexpr int32_t ZDB_EVENT_OPEN_DATABASE = 33;
inline constexpr int32_t ZDB_EVENT_OPEN_STORE = 38;
inline constexpr int32_t ZDB_EVENT_PREPARE_JOB = 93;
inline constexpr int32_t ZDB_EVENT_EXECUTE_JOB = 94;

// The kinds of configuration entry a privilege is granted on (fixed values: statements pass them).
enum TZDBPrivilegedConfigObjectType : int32_t { otDatabase = 0, otStore = 1 };

// Failures a Login may take before it gives up (when a login handler keeps answering).
inline constexpr int32_t ZDB_MAX_LOGIN_ATTEMPTS = 3;

class TZDBLocalSessionManager : public TZDBLocalSessionManagerBase {
 public:
  // Registers the session in the engine's table (locked when AcquireLock) and copies the engine's
  // settings; nothing else is made until Open.
  TZDBLocalSessionManager(TZDBEngineManager& EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  ~TZDBLocalSessionManager() override;

  // ---- life -------------------------------------------------------------------------------------
  // Initialize, base open, OpenConfiguration; on a failure everything is undone and the error passes
  // on. Error 409 "The configuration path is empty" for a configuration on disk without a path.
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  // Logout (its failure passes on and the session stays open), CloseConfiguration, base close,
  // Uninitialize.
  void Close() override;
  bool GetInitialized() const { return FInitialized; }
  bool GetCreateConfigInformation() const { return FCreateConfigInformation; }

  // ---- login -----------------------------------------------------------------------------------
  // See zdblocal_session_login.cpp. Error 501 on failure; a logged-in session does nothing.
  void Login(const String& UserName, const String& Password) override;
  void Logout() override;
  virtual bool GetLoggedIn() const { return FCurrentUser != nullptr; }
  int32_t GetCurrentUserID() const { return FCurrentUserID; }

  // ---- the current user ------------------------------------------------------------------------
  TZDBUser* GetCurrentUser() const override { return FCurrentUser; }
  void SetCurrentUser(TZDBUser* User) override;
  void PushCurrentUser() override;
  void PopCurrentUser() override;
  // The top of the saved users; null when none is saved.
  TZDBUser* GetSavedCurrentUser() const;
  int32_t GetNumCurrentUsers() const { return static_cast<int32_t>(FCurrentUsers.size()); }
  String GetCurrentUserName() const override;
  // User, or the current user when null, is the configuration's System user (false without a user).
  bool IsSystemUser(const TZDBUser* User = nullptr) const override;
  // User, or the current user when null, is an administrator (false without a user).
  bool IsAdministrator(const TZDBUser* EffectiveUser = nullptr) const;

  // ---- rights; each error carries the operation's text in its parenthesis --------------------------
  [[noreturn]] virtual void LoginError(StringView Reason);
  [[noreturn]] virtual void NotLoggedInError(StringView Operation);
  void CheckLoggedIn(StringView Operation) override;
  [[noreturn]] virtual void ConfigPathError(StringView Message);
  virtual void CheckConfigPath();
  [[noreturn]] void AdministratorError(StringView Operation) override;
  [[noreturn]] void ConfigReadOnlyError(StringView Operation) override;
  [[noreturn]] void PrivilegeError(StringView Operation) override;
  void CheckAdministrator(StringView Operation) override;
  void CheckConfigurationWritable(StringView Operation);
  // 202 "An error occurred with the <module type> <name> (<Message>)".
  [[noreturn]] void RaiseModuleError(const TZDBConfigObject& Module, StringView Message);
  // 1306 "Error with the <store type> <name> (<Message>)" and its three forms.
  [[noreturn]] void StoreError(const TZDBStore& Store, StringView Message);
  [[noreturn]] void RemoteStoreTargetError(const TZDBStore& Store);
  [[noreturn]] void StoreReadError(const TZDBStore& Store, StringView FileName);
  [[noreturn]] void StoreWriteError(const TZDBStore& Store, StringView FileName);
  // Server sessions give these effect.
  virtual void DisconnectServerSession(int32_t /*SessionHandle*/) {}
  virtual void RemoveServerSession(int32_t /*SessionHandle*/) {}

  // ---- the event log (zdblocal_session_log.cpp) -----------------------------------------------------
  // Category: a LogCategory bit of the settings (1 information, 2 warning, 4 error).
  void LogEvent(int32_t Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode) override;
  // Category: lcInformation, lcWarning or lcError.
  void WriteLogEvent(TZDBLogCategory Category, int32_t FunctionCode, StringView Description, int32_t ErrorCode);
  void LogException(const std::exception& Exception, int32_t FunctionCode) override;
  // The event record as the last event left it.
  const TZDBLogEvent& GetEvent() const { return *FEvent; }

  // ---- what the session owns (valid while initialized) ---------------------------------------------
  TZDBConfig& GetConfig() const override { return *FConfig; }
  TZDBConfigLockManager& GetConfigLockManager() const override { return *FLockManager; }
  TZDBConfigManager& GetConfigManager() const override { return *FConfigManager; }
  TZDBLocalLogManager& GetLogManager() const override { return *FLogManager; }
  TZDBCompressionManager& GetCompressionManager() const override { return *FCompressionManager; }
  TZDBLocalEvaluatorBase& GetEvaluator() const override { return *FEvaluator; }
  TZDBLocalExprEvaluator& GetLocalEvaluator() const { return *FEvaluator; }
  TZDBEvaluatorContext& GetContext() const { return *FContext; }
  TZDBExprParser& GetParser() const { return *FParser; }
  TZDBExprValidater& GetValidater() const { return *FValidater; }
  TZDBExprBuilder& GetBuilder() const { return *FBuilder; }
  TZDBFileManager* GetConfigFileManager() const { return FConfigFileManager; }
  TZDBLocalDatabaseManagerBase* GetConfigDatabaseManager() const { return FConfigDatabaseManager; }

  // ---- engine session operations ----------------------------------------------------------------
  int32_t GetCharacterSet() const override { return GetSettings().GetCharacterSet(); }
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  String GetCollationName(int32_t CollationID) const override;
  String GetInformationCollationName(int32_t CollationID) const;
  const String& GetInformationCollation() const { return FInformationCollation; }
  int32_t GetInformationCollationID() const { return FInformationCollationID; }
  // SET INFORMATION COLLATE TO: "", "ANSI" and "UNI" give 0, another name the configuration's
  // collation of that name (its not-found error when there is none; nothing changes then).
  void SetInformationCollation(const String& CollationName);
  // Marks the Information tables of every open database of the session not loaded, so that they are
  // built again (with the new collation names) at their next use.
  void DatabaseCatalogsChanged();

  // ---- databases and stores ---------------------------------------------------------------------
  // Opens a database of the configuration for the current user (login required); failures are
  // logged with function code 33 and passed on.
  TZDBDatabaseManager* OpenDatabase(const String& DatabaseName, TZDBLockType DatabaseLockType) override;
  // Closes the manager; it stays registered with its entry until the entry goes or the
  // configuration closes. The caller's pointer is cleared.
  void CloseDatabase(TZDBDatabaseManager*& DatabaseManagerToClose) override;
  // The manager registered for the entry, else a new one registered under its handle (not opened).
  TZDBLocalDatabaseManagerBase* GetDatabaseManager(TZDBDatabaseContainer& Database);
  // Frees the session's manager of the entry and forgets it.
  void ReleaseDatabaseManager(TZDBDatabaseContainer& Database);
  // Login required; the store must exist and be visible; a remote one is refused when LocalOnly.
  // Failures are logged with function code 38 and passed on. (zdblocal_session_store_files.cpp)
  TZDBStoreManager* OpenStore(const String& StoreName, TZDBLockType StoreLockType, bool LocalOnly) override;
  // Closes the manager (not forced) and clears the caller's pointer; the pointer keeps the manager
  // when Close raises.
  void CloseStore(TZDBStoreManager*& StoreManagerToClose) override;
  // The manager registered for the entry, else a new one registered under its handle (not opened).
  TZDBLocalStoreManager* GetStoreManager(TZDBStore& Store);
  // Frees the session's manager of the entry and forgets it.
  void ReleaseStoreManager(TZDBStore& Store);

  // ---- whole-database operations (zdblocal_session_database_ops.cpp) --------------------------------
  // The login check with Text, the entry found by name (no visibility rule) under a configuration read,
  // Status state 0, then, with state 1 sent and the error passed on when anything fails, the entry's
  // system-object check (which the System user does not pass either) and Operation on the session's
  // manager of the database; state 2 when Operation gives true, 1 when it gives false.
  bool RunDatabaseOperation(StringView Text, const String& DatabaseName,
                            const std::function<void(int32_t, const TZDBConfigObject&)>& Status,
                            const std::function<bool(TZDBLocalDatabaseManager&)>& Operation);
  // BACKUP DATABASE and RESTORE DATABASE through the database manager's Backup and Restore; false when
  // the user stopped the work through the progress event.
  bool BackupDatabase(const String& DatabaseName, const String& BackupName, const String& StoreName,
                      const TZDBStringsList& TablesToBackup, const String& BackupDescription,
                      int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates);
  bool RestoreDatabase(const String& DatabaseName, const String& BackupName, const String& StoreName,
                       const TZDBStringsList& TablesToRestore, bool RestoreCatalog, bool RestoreCatalogOnly,
                       bool ResetPublishedTables);

  // ---- files in stores (zdblocal_session_store_files.cpp) -------------------------------------------
  // COPY FILE: the "Create" privilege on the destination store (the source store when DestStoreName
  // is empty or names it). Between two stores the file moves in 64 KB pieces; a copy the user stops
  // through the progress event, or one that fails, leaves no destination file.
  void CopyStoreFile(const String& SourceStoreName, const String& SourceFileName, const String& DestFileName,
                     const String& DestStoreName);
  // RENAME FILE ("Alter" on the store) and DELETE FILE ("Drop"; a missing file is no error).
  void RenameStoreFile(const String& StoreName, const String& FileName, const String& NewFileName);
  void DeleteStoreFile(const String& StoreName, const String& FileName);

  // ---- the Configuration database's tables (zdblocal_configuration_tables.cpp) ------------------------
  // Creates the Configuration database's system tables as the System user (only for a session made
  // with CreateConfigInformation); OpenConfiguration calls it.
  void CreateConfigurationTables();
  // One table of the Configuration database's default schema; the caller holds the catalog update.
  void RegisterConfigurationTable(TZDBCatalog& Catalog, StringView Name, TZDBBuildTableFunction TableClass,
                                  TZDBLoadTableMethod LoadMethod, bool AlwaysLoadTable, bool NonCatalogTableLoad);
  // Fills one table for the current user (the change check calls it); nothing while the tables are
  // being created or another is being filled.
  void PopulateConfigurationTable(TZDBTableManager& TableManager) override;
  // Every Configuration table is filled again at its next use.
  void ConfigurationTablesChanged();

  // ---- module callbacks -------------------------------------------------------------------------
  // Kind 1 configuration path, 2 temporary-tables path (Size in bytes: asked with no buffer, nothing
  // copied when too small), 3 progress (Buffer the percentage, Size 1 to go on, 0 to stop), 4 status
  // and 5 log message (Buffer a zero-terminated text of the configuration's character set).
  void ModuleCallback(int32_t Kind, int32_t& Size, intptr_t Buffer);

  // Status message "The <Word> setting was set successfully".
  void SettingStatusMessage(StringView Word);

  // ---- status messages of commands (zdblocal_session_status.cpp) -------------------------------------
  // State 0: the work starts, 1: it did not complete, 2: it completed; any other state sends nothing.
  // Every text goes to StatusMessage as a non-user status. Entries are named by their type name and
  // name as they are when the message is made (a rename's success names the new name).
  void CreateStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  // Detail, when not empty, follows the name after " - " in the state-0 text only.
  void AlterStatusMessage(int32_t State, const TZDBConfigObject& Entry, StringView Detail = {});
  void DropStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void RenameStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void EmptyStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void VerifyStatusMessage(int32_t State, const TZDBConfigObject& Entry, StringView Detail = {});
  void OptimizeStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void ImportStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void ExportStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void BackupStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void RestoreStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void MigrateStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void PublishStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void UnpublishStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void SaveUpdatesStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void LoadUpdatesStatusMessage(int32_t State, const TZDBConfigObject& Entry);
  void CompareStatusMessage(int32_t State, const TZDBConfigObject& Entry, const TZDBConfigObject& TargetEntry);
  void CopyFileStatusMessage(int32_t State, const TZDBConfigObject& Store, StringView FileName);
  // FileName: the file's old name.
  void RenameFileStatusMessage(int32_t State, const TZDBConfigObject& Store, StringView FileName);
  void DeleteFileStatusMessage(int32_t State, const TZDBConfigObject& Store, StringView FileName);
  void GrantPrivilegeStatusMessage(int32_t State, const TZDBConfigObject& Entry, StringView PrivilegeName);
  void RevokePrivilegeStatusMessage(int32_t State, const TZDBConfigObject& Entry, StringView PrivilegeName);
  void GrantRoleStatusMessage(int32_t State, const TZDBConfigObject& User, const TZDBConfigObject& Role);
  void RevokeRoleStatusMessage(int32_t State, const TZDBConfigObject& User, const TZDBConfigObject& Role);
  // Sent once, after success.
  void ResetStatusMessage(const TZDBConfigObject& Entry);
  void EnabledStatusMessage(const TZDBConfigObject& Entry);
  void DisabledStatusMessage(const TZDBConfigObject& Entry);
  // Expression: a statement, a script or a routine (its type name says which). Details add the
  // elapsed seconds (with the host's decimal separator) and, when RowsKnown, the rows affected.
  void ExecutionStatusMessage(int32_t State, const TZDBConfigObject& Expression, bool HasDetails, uint32_t ElapsedMs,
                              bool RowsKnown, int32_t RowsAffected);
  // The same, naming what runs by its type name ("query", "statement", ...).
  void ExecutionStatusMessage(int32_t State, StringView TypeName, bool HasDetails, uint32_t ElapsedMs, bool RowsKnown,
                              int32_t RowsAffected) override;
  // "Fixed" or "Not Fixed", for the verification and repair texts.
  static String FixedStateText(bool Fixed);

  // ---- lock listing and cache statistics (zdblocal_session_locks.cpp) --------------------------------
  // Both lists cover the database managers of the session other than its Configuration database's,
  // in handle order, and only those that are open. Their capacity grows to the needed count rounded
  // up to a multiple of 256 entries and never shrinks.
  using TZDBLocks = std::vector<std::unique_ptr<TZDBLock>>;
  using TZDBStatisticsArray = std::vector<std::unique_ptr<TZDBStatistics>>;
  const TZDBLocks& Locks() const { return FLocks; }
  int32_t NumLocks() const { return static_cast<int32_t>(FLocks.size()); }
  int32_t GetLocksCapacity() const { return FLocksCapacity; }
  const TZDBStatisticsArray& Statistics() const { return FStatistics; }
  int32_t NumStatistics() const { return static_cast<int32_t>(FStatistics.size()); }
  int32_t GetStatisticsCapacity() const { return FStatisticsCapacity; }
  // Appends (without emptying the list first): per database, the catalog and the database entry,
  // the default schema's tables and views, the session's temporary tables and the routines, one row
  // per lock state each holds; then one row-lock row (type 6) per locked row of every open table,
  // followed by its transaction row locks while the table holds the transaction lock.
  void GetLocks();
  // Frees the rows from the last to the first.
  void FreeLocks();
  // Appends one row per buffer manager (rows, index, BLOB where the table has BLOB columns, published
  // updates where it is published) of every open table.
  void GetStatistics();
  void FreeStatistics();
  // Resets the counters of the buffer managers GetStatistics lists.
  void ClearStatistics();
  // ClearStatistics under the session's own lock (no wait); the lock is released also on failure.
  void ClearStatisticsLocked();

  // ---- configuration commands (zdblocal_session_config.cpp) -----------------------------------------
  // The caller calls Begin, fills or changes the entry, calls End, and when filling or End raises,
  // Cancel with the same entry before it passes the error on. Checks (login, administrator, writable
  // configuration) fail before anything is locked, changed or reported. Begin of a creation gives a
  // new entry outside its list (the caller's until End adds it); Cancel frees it when no list owns it.
  TZDBRole* BeginCreateRole(const String& NewRoleName);
  void EndCreateRole(TZDBRole* NewRole);
  void CancelCreateRole(TZDBRole* NewRole);
  TZDBRole* BeginAlterRole(const String& ExistingRoleName);
  void EndAlterRole(TZDBRole* ExistingRole);
  // ExistingRole null: the lookup failed, only the update is cancelled.
  void CancelAlterRole(TZDBRole* ExistingRole);
  void DropRole(const String& RoleName);
  void RenameRole(const String& ExistingRoleName, const String& NewRoleName);
  // A new user gets a free lock slot, and the Public role at End. Altering another user holds its
  // exclusive lock from Begin to End or Cancel (error 300 while it is logged in).
  TZDBUser* BeginCreateUser(const String& NewUserName);
  void EndCreateUser(TZDBUser* NewUser);
  void CancelCreateUser(TZDBUser* NewUser);
  TZDBUser* BeginAlterUser(const String& ExistingUserName);
  void EndAlterUser(TZDBUser* ExistingUser);
  void CancelAlterUser(TZDBUser* ExistingUser);
  void DropUser(const String& UserName);
  void RenameUser(const String& ExistingUserName, const String& NewUserName);

  // ---- grants in the configuration (zdblocal_session_config_grants.cpp) --------------------------------
  // A role to a user (its grantor the current user); REVOKE of a role the user does not hold changes
  // nothing. A system user (System) refuses both unless the System user itself is current.
  void GrantRole(const String& UserName, const String& RoleName);
  void RevokeRole(const String& UserName, const String& RoleName);
  // A privilege (0 "Select" to 10 "Execute", 11 "All" for all of them at once) on a database or store
  // to a user or role, found without a visibility rule. A system database (Configuration) refuses it
  // unless the System user is current. A number outside 0 to 11 is refused before any check.
  void GrantPrivilege(const String& AuthorizationName, const String& ObjectName,
                      TZDBPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToGrant);
  void RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                       TZDBPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToRevoke);

  // ---- databases (zdblocal_session_config_databases.cpp) ----------------------------------------------
  // CREATE writes only the entry (owned by the current user, with the default privileges); the files
  // are made when the database is first opened.
  TZDBDatabaseContainer* BeginCreateDatabase(const String& NewDatabaseName);
  void EndCreateDatabase(TZDBDatabaseContainer* NewDatabase);
  void CancelCreateDatabase(TZDBDatabaseContainer* NewDatabase);
  // The caller changes a copy of the entry (NewDatabase, its own new object) and hands both to End or
  // Cancel, which free the copy and clear the caller's pointer. End moves the changes into the entry;
  // when the database has files it holds the database exclusively meanwhile (so it fails while another
  // session has it open) and rewrites the catalog file where the encryption or the place changes.
  TZDBDatabaseContainer* BeginAlterDatabase(const String& ExistingDatabaseName);
  void EndAlterDatabase(TZDBDatabaseContainer* ExistingDatabase, TZDBDatabaseContainer*& NewDatabase);
  // ExistingDatabase null: the lookup failed, only the update is cancelled (the copy is still freed).
  void CancelAlterDatabase(TZDBDatabaseContainer* ExistingDatabase, TZDBDatabaseContainer*& NewDatabase);
  // Deletes the database's own files (not with KeepContents) before the entry goes; only the System
  // user may drop a system database.
  void DropDatabase(const String& DatabaseName, bool KeepContents);
  // The name and the internal name change; no file is renamed or moved.
  void RenameDatabase(const String& ExistingDatabaseName, const String& NewDatabaseName);

  // ---- compare, publish and update files (zdblocal_session_update_ops.cpp) ---------------------------
  // Each checks the login with its statement text, finds the database entry (no visibility rule;
  // error when missing), sends its status message 0, refuses a system database, runs the database
  // manager's operation and sends 2 when it completed, 1 when it did not (cancelled: the result is
  // then false) or raised (the error goes on). PUBLISH and UNPUBLISH also need a writable
  // configuration. Empty table lists mean every base table.
  bool CompareDatabase(const String& DatabaseName, const String& TargetDatabaseName, Char StatementTerminator);
  bool PublishDatabase(const String& DatabaseName, const TZDBStringsList& TablesToPublish, int32_t PublishBy);
  bool UnpublishDatabase(const String& DatabaseName, const TZDBStringsList& TablesToUnpublish);
  bool SaveDatabaseUpdates(const String& DatabaseName, const String& UpdatesName, const String& StoreName,
                           const TZDBStringsList& TablesToSave, const String& UpdatesDescription,
                           int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  bool LoadDatabaseUpdates(const String& DatabaseName, const String& UpdatesName, const String& StoreName,
                           const TZDBStringsList& TablesToLoad, bool IgnoreMissingUpdates, bool NoTriggers);

  // ---- session settings (zdblocal_session_config_stores.cpp) -------------------------------------------
  // The stores listed by the Configuration database's "Backups", "Updates" and "Files" tables and the
  // migrator of its migrator tables. No login is needed; a name must exist (a store must also be visible
  // to the current user, when there is one) and is kept as given; an empty name clears the setting
  // without a lookup. The tables are read anew at their next use; the setting's message is sent.
  const String& GetBackupsStore() const { return FBackupsStore; }
  const String& GetUpdatesStore() const { return FUpdatesStore; }
  const String& GetFilesStore() const { return FFilesStore; }
  const String& GetMigrator() const { return FMigrator; }
  void SetBackupsStore(const String& StoreName);
  void SetUpdatesStore(const String& StoreName);
  void SetFilesStore(const String& StoreName);
  void SetMigrator(const String& MigratorName);

  // ---- stores (zdblocal_session_config_stores.cpp) -----------------------------------------------------
  // A new store gets the connection defaults, a free lock slot and the default privileges; ALTER holds
  // the store's exclusive lock from Begin to End or Cancel (error 300 while a session uses it).
  TZDBStore* BeginCreateStore(const String& NewStoreName);
  void EndCreateStore(TZDBStore* NewStore);
  void CancelCreateStore(TZDBStore* NewStore);
  TZDBStore* BeginAlterStore(const String& ExistingStoreName);
  void EndAlterStore(TZDBStore* ExistingStore);
  void CancelAlterStore(TZDBStore* ExistingStore);
  // The session's store manager drops the store's contents (TZDBLocalStoreManager::Drop: the backup
  // and update files it holds, the folder when that leaves it empty) unless KeepContents; its
  // exclusive lock fails with 300 while a session uses the store.
  void DropStore(const String& StoreName, bool KeepContents);
  // No folder or file is renamed.
  void RenameStore(const String& ExistingStoreName, const String& NewStoreName);

  // ---- jobs (zdblocal_session_config_jobs.cpp) -------------------------------------------------------
  // ALTER, DROP, RENAME and RESET take the job's exclusive lock (error 300 while another session holds
  // it, as a running job does).
  TZDBJob* BeginCreateJob(const String& NewJobName);
  void EndCreateJob(TZDBJob* NewJob);
  void CancelCreateJob(TZDBJob* NewJob);
  TZDBJob* BeginAlterJob(const String& ExistingJobName);
  void EndAlterJob(TZDBJob* ExistingJob);
  void CancelAlterJob(TZDBJob* ExistingJob);
  void DropJob(const String& JobName);
  // The job routine's text is renamed with the job (its second word, kept in double quotes when it
  // was quoted).
  void RenameJob(const String& ExistingJobName, const String& NewJobName);
  // Last run back to 0; only the success message is sent.
  void ResetJob(const String& JobName);
  // ENABLE and DISABLE switch the flag of this session's copy of the job only; nothing is written.
  // The plural forms stop at the first job that fails and keep the ones switched before it.
  void EnableJob(const String& JobName);
  void EnableJobs();
  void DisableJob(const String& JobName);
  void DisableJobs();
  // False, without an error, when there is no such job.
  bool JobEnabled(const String& JobName);
  // Marks the Configuration database's "Jobs" table for reloading at its next use.
  void ResetJobsTable();
  // The job compiled and its routine prepared for running under the Configuration database; the login
  // check's error goes to the caller, any later error is logged (function code 93) and gives null.
  TZDBJob* PrepareJob(const String& JobName);
  // Runs a prepared job as the current user while holding its exclusive lock (another session's
  // ALTER, DROP, RENAME, RESET or run of it fails meanwhile), then stores its last run. An information
  // event (94) names the job first; the login check's error goes to the caller, any later error is
  // logged (94) and leaves the last run as it was.
  void ExecuteJob(TZDBJob* Job);
  // The routine text of a job renamed to NewName: the first word, a blank, the new name (in double
  // quotes when the old one was), a blank and the rest after the old name.
  static String RenameJobRoutineText(StringView RoutineText, StringView NewName);

  // ---- modules, text filters, word generators, migrators (zdblocal_session_config_modules.cpp) -------
  // Modules are lockable (a free lock slot on create, the exclusive lock for ALTER, DROP and RENAME);
  // the other three kinds are not. DROP of a module, text filter or migrator that another entry uses
  // fails with error 201; DROP WORD GENERATOR detaches its users instead. System entries (the "Default"
  // word generator) refuse DROP and RENAME for every user.
  TZDBModule* BeginCreateModule(const String& NewModuleName);
  void EndCreateModule(TZDBModule* NewModule);
  void CancelCreateModule(TZDBModule* NewModule);
  TZDBModule* BeginAlterModule(const String& ExistingModuleName);
  void EndAlterModule(TZDBModule* ExistingModule);
  void CancelAlterModule(TZDBModule* ExistingModule);
  void DropModule(const String& ModuleName);
  void RenameModule(const String& ExistingModuleName, const String& NewModuleName);
  TZDBTextFilter* BeginCreateTextFilter(const String& NewTextFilterName);
  void EndCreateTextFilter(TZDBTextFilter* NewTextFilter);
  void CancelCreateTextFilter(TZDBTextFilter* NewTextFilter);
  TZDBTextFilter* BeginAlterTextFilter(const String& ExistingTextFilterName);
  void EndAlterTextFilter(TZDBTextFilter* ExistingTextFilter);
  void CancelAlterTextFilter(TZDBTextFilter* ExistingTextFilter);
  void DropTextFilter(const String& TextFilterName);
  void RenameTextFilter(const String& ExistingTextFilterName, const String& NewTextFilterName);
  TZDBWordGenerator* BeginCreateWordGenerator(const String& NewWordGeneratorName);
  void EndCreateWordGenerator(TZDBWordGenerator* NewWordGenerator);
  void CancelCreateWordGenerator(TZDBWordGenerator* NewWordGenerator);
  TZDBWordGenerator* BeginAlterWordGenerator(const String& ExistingWordGeneratorName);
  void EndAlterWordGenerator(TZDBWordGenerator* ExistingWordGenerator);
  void CancelAlterWordGenerator(TZDBWordGenerator* ExistingWordGenerator);
  void DropWordGenerator(const String& WordGeneratorName);
  void RenameWordGenerator(const String& ExistingWordGeneratorName, const String& NewWordGeneratorName);
  TZDBMigrator* BeginCreateMigrator(const String& NewMigratorName);
  void EndCreateMigrator(TZDBMigrator* NewMigrator);
  void CancelCreateMigrator(TZDBMigrator* NewMigrator);
  TZDBMigrator* BeginAlterMigrator(const String& ExistingMigratorName);
  void EndAlterMigrator(TZDBMigrator* ExistingMigrator);
  void CancelAlterMigrator(TZDBMigrator* ExistingMigrator);
  void DropMigrator(const String& MigratorName);
  void RenameMigrator(const String& ExistingMigratorName, const String& NewMigratorName);

  // ---- cached updates ----
  // The session's cached-updates manager, made on the first request and kept until the session's
  // configuration closes (which drops its cache database); null in a session that never caches.
  TZDBCachedUpdatesManager* GetCachedUpdatesManager();

 protected:
  // Makes the configuration's lock manager.
  virtual std::unique_ptr<TZDBConfigLockManager> CreateLockManager();
  // Makes and opens the session's cached-updates manager (none: the session cannot cache).
  virtual std::unique_ptr<TZDBCachedUpdatesManager> CreateCachedUpdatesManager();
  // Makes the manager of a database entry (a TZDBLocalDatabaseManager over the engine's file manager
  // for the entry).
  virtual std::unique_ptr<TZDBLocalDatabaseManagerBase> CreateDatabaseManager(TZDBDatabaseContainer& Database);
  // Makes the manager of a store entry (a TZDBLocalStoreManager over the engine's file manager for
  // the entry).
  virtual std::unique_ptr<TZDBLocalStoreManager> CreateStoreManager(TZDBStore& Store);
  // Opens the lock, configuration and log files, then the session's Configuration database.
  virtual void OpenConfiguration();
  // Undoes OpenConfiguration and whatever the commands opened; never leaves a file open.
  virtual void CloseConfiguration();
  // Fills the session fields of the event record.
  virtual void FillLogEvent();
  // The event record being written, for FillLogEvent overrides.
  TZDBLogEvent& EventRecord() { return *FEvent; }

  // The one-time set-up of Open and its reversal.
  void Initialize();
  void Uninitialize();

 private:
  void BuildDataTypes();
  void BuildCollations();
  void WireConfigHandlers();
  void OpenConfigDatabase();
  void CloseConfigDatabase();
  void DropConfigDatabase();
  void ResetDatabaseManagers();
  void CloseDatabaseManagers();
  void FreeDatabaseManagers();
  void CloseStoreManagers();
  void FreeStoreManagers();
  void ObjectRemoved(TZDBConfigObject* Object);
  void ModuleLoad(TZDBModule* Module);
  void ModuleLoadError(TZDBModule* Module, const std::exception& LoadException);
  void ModuleUnload(TZDBModule* Module);
  void RefreshCurrentUserName();
  // Events raised while the log file is not open yet (the configuration file's set-up warns before
  // it) wait here and are written as soon as it is.
  void WritePendingLogEvents();
  // Steps shared by the configuration commands (zdblocal_session_config.cpp).
  // What a kind does inside a drop or rename: Check before any lock (system-object checks), the
  // entry's exclusive lock when Lock, then Work under it (dependencies, files, routine text).
  struct TEntrySteps {
    std::function<void(TZDBConfigObject&)> Check;
    bool Lock = false;
    std::function<void(TZDBConfigObject&)> Work;
  };
  void CheckConfigCommand(StringView Operation, bool SkipAdministrator);
  // The entry's system-object check, which the System user passes.
  void CheckSystemEntry(const TZDBConfigObject& Entry) const;
  // Checks, update bracket, MakeEntry (the kind's new entry), its name, status 0.
  TZDBConfigObject* BeginCreateEntry(StringView Format, const String& Name,
                                     const std::function<std::unique_ptr<TZDBConfigObject>()>& MakeEntry);
  void EndCreateEntry(TZDBConfigObjects& List, TZDBConfigObject* NewEntry);
  void CancelCreateEntry(TZDBConfigObject* NewEntry);
  // Checks (the administrator's skipped when SkipAdministrator), update bracket, lookup, status 0,
  // the system-object check when CheckSystem, the exclusive lock when Lock; on failure the Cancel.
  TZDBConfigObject* BeginAlterEntry(TZDBConfigObjects& List, StringView Format, const String& Name,
                                    bool SkipAdministrator, bool CheckSystem, bool Lock);
  void EndAlterEntry(TZDBConfigObject* ExistingEntry);
  void CancelAlterEntry(TZDBConfigObject* ExistingEntry);
  void DropEntry(TZDBConfigObjects& List, StringView Format, StringView Name, const TEntrySteps& Steps);
  void RenameEntry(TZDBConfigObjects& List, StringView Format, StringView ExistingName, StringView NewName,
                   const TEntrySteps& Steps);
  void ReleaseAlterLock(TZDBConfigObject* Entry);
  // The bodies of GrantRole/RevokeRole and GrantPrivilege/RevokePrivilege.
  void ChangeUserRole(bool Grant, const String& UserName, const String& RoleName);
  void ChangeObjectPrivilege(bool Grant, const String& AuthorizationName, const String& ObjectName,
                             TZDBPrivilegedConfigObjectType ObjectType, int32_t Privilege);
  // A job found under a read bracket of the configuration, for ENABLE and DISABLE.
  void SwitchJobs(StringView Operation, const String* JobName, bool Enabled);
  // Marks a table of the session's Configuration database for reloading at its next use.
  void ResetConfigDatabaseTable(StringView TableName);
  // The store of that name visible to the current user, looked up under a read bracket.
  TZDBStore& FindVisibleStore(const String& StoreName);
  // Closes a store opened by a command, dropping the close's own error when the command failed.
  void CloseCommandStore(TZDBStoreManager*& Store, bool Failed);
  // A session setting naming a store: the store is looked up under a read bracket first.
  void SetStoreSetting(String& Setting, const String& StoreName, StringView TableName, StringView SettingName);

  bool FInitialized = false;
  bool FCreateConfigInformation;
  // Declared in the order Uninitialize frees them in reverse: the validater outlives the
  // configuration, whose compiled expressions release what their validation opened.
  std::unique_ptr<TZDBLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TZDBEvaluatorContext> FContext;
  std::unique_ptr<TZDBCompressionManager> FCompressionManager;
  std::unique_ptr<TZDBExprParser> FParser;
  std::unique_ptr<TZDBExprValidater> FValidater;
  std::unique_ptr<TZDBExprBuilder> FBuilder;
  std::unique_ptr<TZDBConfig> FConfig;
  // Belongs to the engine manager.
  TZDBFileManager* FConfigFileManager = nullptr;
  std::unique_ptr<TZDBCachedUpdatesManager> FCachedUpdatesManager;
  std::unique_ptr<TZDBConfigLockManager> FLockManager;
  std::unique_ptr<TZDBConfigManager> FConfigManager;
  std::unique_ptr<TZDBLog> FLog;
  std::unique_ptr<TZDBLocalLogManager> FLogManager;
  std::unique_ptr<TZDBLogEvent> FEvent;
  struct TPendingEvent {
    TZDBLogCategory Category;
    int32_t FunctionCode;
    String Description;
    int32_t ErrorCode;
  };
  std::vector<TPendingEvent> FPendingEvents;
  int32_t FCurrentUserID = 0;
  String FCurrentUserName;
  TZDBUser* FCurrentUser = nullptr;
  // Saved current users, the last one on top (not owned).
  std::vector<TZDBUser*> FCurrentUsers;
  // Registered in the session's database managers, which own it.
  TZDBLocalDatabaseManagerBase* FConfigDatabaseManager = nullptr;
  bool FCreatingConfigDatabase = false;
  bool FPopulatingConfigDatabase = false;
  String FBackupsStore;
  String FFilesStore;
  String FUpdatesStore;
  String FMigrator;
  String FInformationCollation;
  int32_t FInformationCollationID = 0;
  TZDBLocks FLocks;
  int32_t FLocksCapacity = 0;
  TZDBStatisticsArray FStatistics;
  int32_t FStatisticsCapacity = 0;
  // The entry an open alteration holds exclusively (not owned).
  TZDBLockableConfigObject* FAlterLockedEntry = nullptr;
};

}  // namespace zdb
