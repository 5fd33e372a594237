#pragma once
// The two files of one database of a local session, bound to their database manager: the lock file
// (ZDBDatabase.ZDBLck) and the catalog file (ZDBDatabase.ZDBCat, backup copy ZDBDatabase.ZDBCat.Old),
// named from the session's CatalogName, LockExtension, CatalogExtension and CopyExtension settings.
//
// Where the files lie:
//   database on disk                            <database path>/<FileName>
//   in memory (virtual-only file manager), with the entry's SessionIsolation
//                                               <ProcessName>/<session handle>/<SessionName>/<database>/<FileName>
//   in memory, shared by the process            <database>/<FileName>
// The backup copy is always <database path>/<BackupCopyFileName> (a virtual-only manager makes none).
//
// The catalog file carries the session's signature digest and, when the database entry asks for an
// enciphered catalog, is keyed with the session's encryption password: every database of a session
// shares the keys, only the on/off switch is per database.

#include <cstdint>

#include "engine/catalog/zdbconfig_database.h"
#include "engine/client/zdblockfile.h"
#include "engine/storage/zdbconfig_file.h"

namespace zdb {

class TZDBLocalDatabaseManagerBase;

// Where a file of the database lies (lock and catalog file).
String DatabaseFullFileName(const TZDBLocalDatabaseManagerBase& DatabaseManager, StringView FileName);

class TZDBDatabaseLockManager : public TZDBLockManager {
 public:
  TZDBDatabaseLockManager(TZDBDatabaseContainer& ConfigObjectToManage, TZDBLocalDatabaseManagerBase& DatabaseManagerToUse,
                          TZDBFileManager& FileManagerToUse);

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }

  String GetFullFileName() const override;
  int32_t GetSessionLockSlot() const override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  // Gives this lock file the slot the session holds in the configuration lock file when the
  // configuration is on disk or isolated in memory, so that a session has one slot number in every
  // lock file; a configuration shared in memory gets 0, so that opening takes a free slot. Called
  // when the database manager is created and each time the database is closed.
  void AssignSessionLockSlot();

 private:
  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  int32_t FSessionLockSlot = 0;
};

class TZDBCatalogManager : public TZDBConfigObjectManager {
 public:
  TZDBCatalogManager(TZDBLockableConfigObject& CatalogToManage, TZDBLocalDatabaseManagerBase& DatabaseManagerToUse,
                     TZDBFileManager& FileManagerToUse, TZDBLockManager& LockManagerToUse);

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBLockableConfigObject& GetCatalog() const { return GetConfigObject(); }

  String GetFullFileName() const override;
  String GetFullBackupCopyFileName() const override;

 protected:
  const TZDBDigest& GetSignatureDigest() const override;
  bool ValidateSignature(const TZDBDigest& DigestToValidate) const override;
  bool GetEncrypted() const override;
  const TZDBDigest& GetEncryptionPasswordDigest() const override;
  // Logs a warning for each built-in secret the session's settings still use.
  void Initialized() override;

 private:
  TZDBLocalDatabaseManagerBase& FDatabaseManager;
};

}  // namespace zdb
