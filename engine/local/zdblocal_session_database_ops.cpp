// The whole-database operations of the local session: the session finds the entry, sends the status
// messages and hands the work to its manager of the database, which holds the locks and does the file
// work.

#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

namespace {

constexpr int32_t StatusStarted = 0;
constexpr int32_t StatusNotCompleted = 1;
constexpr int32_t StatusCompleted = 2;

}  // namespace

bool TZDBLocalSessionManager::RunDatabaseOperation(
    StringView Text, const String& DatabaseName, const std::function<void(int32_t, const TZDBConfigObject&)>& Status,
    const std::function<bool(TZDBLocalDatabaseManager&)>& Operation) {
  CheckLoggedIn(Text);
  TZDBDatabaseContainer* entry = nullptr;
  FConfigManager->BeginRead();
  localsteps::Guarded(
      [&] { entry = static_cast<TZDBDatabaseContainer*>(FConfig->GetDatabases().FindByName(DatabaseName, true)); },
      [&] { FConfigManager->EndRead(); });
  FConfigManager->EndRead();
  Status(StatusStarted, *entry);
  bool completed = false;
  localsteps::Guarded(
      [&] {
        entry->CheckSystemObject();
        auto* database = dynamic_cast<TZDBLocalDatabaseManager*>(GetDatabaseManager(*entry));
        if (database == nullptr) throw EZDBRuntimeError(u"A local database manager is required");
        completed = Operation(*database);
      },
      [&] { Status(StatusNotCompleted, *entry); });
  Status(completed ? StatusCompleted : StatusNotCompleted, *entry);
  return completed;
}

bool TZDBLocalSessionManager::BackupDatabase(const String& DatabaseName, const String& BackupName,
                                             const String& StoreName, const TZDBStringsList& TablesToBackup,
                                             const String& BackupDescription, int32_t BackupCompression,
                                             bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) {
  return RunDatabaseOperation(
      SubstituteArgs(u"BACKUP DATABASE %s", {DatabaseName}), DatabaseName,
      [this](int32_t State, const TZDBConfigObject& Entry) { BackupStatusMessage(State, Entry); },
      [&](TZDBLocalDatabaseManager& Database) {
        return Database.Backup(BackupName, StoreName, TablesToBackup, BackupDescription, BackupCompression,
                               BackupCatalog, BackupCatalogOnly, BackupUpdates);
      });
}

bool TZDBLocalSessionManager::RestoreDatabase(const String& DatabaseName, const String& BackupName,
                                              const String& StoreName, const TZDBStringsList& TablesToRestore,
                                              bool RestoreCatalog, bool RestoreCatalogOnly, bool ResetPublishedTables) {
  return RunDatabaseOperation(
      SubstituteArgs(u"RESTORE DATABASE %s", {DatabaseName}), DatabaseName,
      [this](int32_t State, const TZDBConfigObject& Entry) { RestoreStatusMessage(State, Entry); },
      [&](TZDBLocalDatabaseManager& Database) {
        return Database.Restore(BackupName, StoreName, TablesToRestore, RestoreCatalog, RestoreCatalogOnly,
                                ResetPublishedTables);
      });
}

}  // namespace zdb
