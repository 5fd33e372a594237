/*
 * Ties the general lock-file and configuration-object code to one database of a local session. The
 * base classes run the opening, locking, reading and writing, and call the overrides here for
 * whatever depends on the database: paths, digests and the encryption switch. These are fetched
 * through the database manager at each call, so a changed setting shows at the next call; only the
 * lock slot is stored here.
 */
#include "engine/storage/zdbcatalog_managers.h"

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/storage/zdbconfig_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

String DatabaseFullFileName(const TZDBLocalDatabaseManagerBase& DatabaseManager, StringView FileName) {
  const TZDBDatabaseContainer& database = DatabaseManager.GetDatabase();
  if (DatabaseManager.GetFileManager().GetVirtualOnly()) {
    // The session handle in the path keeps two sessions that open a database of the same name
    // apart: handles 7 and 8 give different files.
    if (database.GetSessionIsolation()) {
      const TZDBLocalSessionManagerBase& session = DatabaseManager.GetSessionManager();
      return AddTrailingBackslash(session.GetProcessName()) + AddTrailingBackslash(IntToText(session.GetHandle())) +
             AddTrailingBackslash(session.GetName()) + AddTrailingBackslash(database.GetName()) + String(FileName);
    }
    return AddTrailingBackslash(database.GetName()) + String(FileName);
  }
  return AddTrailingBackslash(DatabaseManager.GetDatabasePath()) + String(FileName);
}

// ---- lock file -----------------------------------------------------------------------------------

TZDBDatabaseLockManager::TZDBDatabaseLockManager(TZDBDatabaseContainer& ConfigObjectToManage,
                                                 TZDBLocalDatabaseManagerBase& DatabaseManagerToUse,
                                                 TZDBFileManager& FileManagerToUse)
    : TZDBLockManager(&ConfigObjectToManage, FileManagerToUse), FDatabaseManager(DatabaseManagerToUse) {}

String TZDBDatabaseLockManager::GetFullFileName() const { return DatabaseFullFileName(FDatabaseManager, GetFileName()); }

void TZDBDatabaseLockManager::AssignSessionLockSlot() {
  TZDBLocalSessionManagerBase& session = FDatabaseManager.GetSessionManager();
  const TZDBLocalSessionEngineManagerSettings& settings = session.GetSettings();
  // The slot is copied as it stands now, so the session must already hold its configuration slot;
  // a later change is not followed until the next call.
  if (!settings.GetConfigMemory() || settings.GetConfigMemorySessionIsolation()) {
    SetSessionLockSlot(session.GetConfigLockManager().GetSessionLockSlot());
  } else {
    SetSessionLockSlot(0);
  }
}

// ---- catalog file --------------------------------------------------------------------------------

TZDBCatalogManager::TZDBCatalogManager(TZDBLockableConfigObject& CatalogToManage,
                                       TZDBLocalDatabaseManagerBase& DatabaseManagerToUse,
                                       TZDBFileManager& FileManagerToUse, TZDBLockManager& LockManagerToUse)
    : TZDBConfigObjectManager(CatalogToManage, LockManagerToUse, FileManagerToUse),
      FDatabaseManager(DatabaseManagerToUse) {}

String TZDBCatalogManager::GetFullFileName() const { return DatabaseFullFileName(FDatabaseManager, GetFileName()); }

// Needs no in-memory form, because the base class tests for a virtual-only file manager before it
// uses this name.
String TZDBCatalogManager::GetFullBackupCopyFileName() const {
  return AddTrailingBackslash(FDatabaseManager.GetDatabasePath()) + GetBackupCopyFileName();
}

const TZDBDigest& TZDBCatalogManager::GetSignatureDigest() const {
  return FDatabaseManager.GetSessionManager().GetSettings().GetSignatureDigest();
}

// A false result makes ReadHeader raise before the image is read, so the catalog in memory stays
// as it was.
bool TZDBCatalogManager::ValidateSignature(const TZDBDigest& DigestToValidate) const {
  return FDatabaseManager.GetSessionManager().GetSettings().ValidateSignature(DigestToValidate);
}

// Asked afresh at each header read and each write. Switched between BeginUpdate and EndUpdate, a
// modified catalog is written in the new form; switched outside an update, the next read finds a
// header of the other kind and raises.
bool TZDBCatalogManager::GetEncrypted() const { return FDatabaseManager.GetDatabase().GetEncryptedCatalog(); }

// ReadHeader compares the file's digest with this one but deciphers with the copy Initialize took,
// so a new password takes effect only after Initialize runs again.
const TZDBDigest& TZDBCatalogManager::GetEncryptionPasswordDigest() const {
  return FDatabaseManager.GetSessionManager().GetSettings().GetEncryptionPasswordDigest();
}

void TZDBCatalogManager::Initialized() {
  WarnOfBuiltInSecrets(FDatabaseManager.GetSessionManager(), GetCatalog().GetTypeName(), GetFullFileName(),
                       GetEncrypted());
}

}  // namespace zdb
