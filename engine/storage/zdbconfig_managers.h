#pragma once
// The three files of a local session's configuration, bound to their session: the lock file, the
// configuration file and the event log. The logic lives in the base classes (lock protocol,
// configuration-file container, circular log); these classes say where the files lie and, for the
// configuration file, which signature and key protect it.
//
// Where the files lie (FileName is set by the session: ConfigName + LockExtension, ConfigExtension,
// LogExtension; the backup copy is the configuration file's name + CopyExtension):
//   configuration on disk                 <ConfigPath>/<FileName>
//   in memory, isolated per session       <ProcessName>/<session handle>/<SessionName>/<FileName>
//   in memory, shared by the process      <FileName>
// With the default settings: ZDBConfig.ZDBLck, ZDBConfig.ZDBCfg (ZDBConfig.ZDBCfg.Old), ZDBConfig.ZDBLog.
//
// The configuration file is always enciphered (it holds the users' passwords), keyed with the digest
// of the EncryptionPassword setting, and carries the digest of the Signature setting; a file that
// carries the engine's built-in signature is accepted by every session. A session that still uses the
// built-in signature or password is told so in its event log as a warning each time it sets up the
// file: the built-in values are public and protect nothing.

#include <cstdint>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdblockfile.h"
#include "engine/client/zdblogfile.h"
#include "engine/storage/zdbconfig_file.h"

namespace zdb {

class TZDBLocalSessionManagerBase;

// Where a configuration file named FileName lies for Session.
String ConfigFullFileName(const TZDBLocalSessionManagerBase& Session, StringView FileName);

// Warning texts of the event log (the secrets themselves are never written anywhere).
inline constexpr char16_t ZDB_WARNING_DEFAULT_SIGNATURE[] =
    u"The %s %s carries the engine's built-in signature, which is public: set the engine's Signature to a value of "
    u"your own";
inline constexpr char16_t ZDB_WARNING_DEFAULT_PASSWORD[] =
    u"The %s %s is enciphered with the engine's built-in encryption password, which is public: set the engine's "
    u"EncryptionPassword to a secret of your own";

class TZDBConfigLockManager : public TZDBLockManager {
 public:
  TZDBConfigLockManager(TZDBConfig& ConfigObjectToManage, TZDBLocalSessionManagerBase& SessionManagerToUse,
                        TZDBFileManager& FileManagerToUse);

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }

  String GetFullFileName() const override;
  int32_t GetSessionLockSlot() const override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
  int32_t FSessionLockSlot = 0;
};

class TZDBConfigManager : public TZDBConfigObjectManager {
 public:
  TZDBConfigManager(TZDBConfig& ConfigObjectToManage, TZDBLocalSessionManagerBase& SessionManagerToUse,
                    TZDBFileManager& FileManagerToUse, TZDBLockManager& LockManagerToUse);

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }

  String GetFullFileName() const override;
  String GetFullBackupCopyFileName() const override;

 protected:
  // Logs a warning for each built-in secret the session's settings still use.
  void Initialized() override;
  const TZDBDigest& GetSignatureDigest() const override;
  bool ValidateSignature(const TZDBDigest& DigestToValidate) const override;
  bool GetEncrypted() const override { return true; }
  const TZDBDigest& GetEncryptionPasswordDigest() const override;

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
};

class TZDBLocalLogManager : public TZDBLogManager {
 public:
  TZDBLocalLogManager(TZDBLockableConfigObject& LogToManage, TZDBLocalSessionManagerBase& SessionManagerToUse,
                      TZDBFileManager& FileManagerToUse, TZDBLockManager& LockManagerToUse);

  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }

  String GetFullFileName() const override;

 private:
  TZDBLocalSessionManagerBase& FSessionManager;
};

// Logs the warnings of ZDB_WARNING_DEFAULT_SIGNATURE and ZDB_WARNING_DEFAULT_PASSWORD for a file
// (type name and name as the messages show them) when Session's settings use the built-in values;
// the password only when the file is enciphered.
void WarnOfBuiltInSecrets(TZDBLocalSessionManagerBase& Session, StringView TypeName, StringView Name, bool Encrypted);

}  // namespace zdb
