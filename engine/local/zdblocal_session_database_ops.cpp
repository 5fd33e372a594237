// BACKUP DATABASE and RESTORE DATABASE on the session's side: RunDatabaseOperation finds the entry,
// sends the status messages and hands the work to the session's manager of the database, which holds
// the locks and does the file work.

#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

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
