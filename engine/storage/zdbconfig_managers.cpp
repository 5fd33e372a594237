/*
 * Binds the lock, configuration and log managers to one local session by answering what their base
 * classes ask through virtual calls. Paths go through ConfigFullFileName, while the signature and
 * password digests come straight from the session's settings. Nothing is cached here, so an answer
 * follows the settings as they stand at the call. The managers hold the session by reference, and
 * it must outlive them.
 */
#include "engine/storage/zdbconfig_managers.h"

#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

String ConfigFullFileName(const TZDBLocalSessionManagerBase& Session, StringView FileName) {
  const TZDBLocalSessionEngineManagerSettings& settings = Session.GetSettings();
  if (!settings.GetConfigMemory()) return AddTrailingBackslash(Session.GetConfig().GetPath()) + String(FileName);
  if (settings.GetConfigMemorySessionIsolation()) {
    // The handle keeps apart two sessions of one name: process App, handle 7, session Main gives
    // App, 7, Main and then FileName as the path's parts.
    return AddTrailingBackslash(Session.GetProcessName()) + AddTrailingBackslash(IntToText(Session.GetHandle())) +
           AddTrailingBackslash(Session.GetName()) + String(FileName);
  }
  return String(FileName);
}

// The two checks are independent, so one file can log both warnings, one or none.
void WarnOfBuiltInSecrets(TZDBLocalSessionManagerBase& Session, StringView TypeName, StringView Name, bool Encrypted) {
  const TZDBLocalSessionEngineManagerSettings& settings = Session.GetSettings();
  if (settings.GetSignatureDigest().Compare(settings.GetDefaultSignatureDigest())) {
    Session.LogEvent(LogCategoryWarning, 0, SubstituteArgs(ZDB_WARNING_DEFAULT_SIGNATURE, {TypeName, Name}), 0);
  }
  // The built-in password is digested in the session's own character set, as the digest depends on
  // it; Encrypted is tested first, so a plain file costs no digest.
  if (Encrypted && settings.GetEncryptionPasswordDigest().Compare(
                       EngineDigestOf(ZDB_DEFAULT_ENCRYPTION_PASSWORD, settings.GetCharacterSet()))) {
    Session.LogEvent(LogCategoryWarning, 0, SubstituteArgs(ZDB_WARNING_DEFAULT_PASSWORD, {TypeName, Name}), 0);
  }
}

// ---- lock file -----------------------------------------------------------------------------------

TZDBConfigLockManager::TZDBConfigLockManager(TZDBConfig& ConfigObjectToManage,
                                             TZDBLocalSessionManagerBase& SessionManagerToUse,
                                             TZDBFileManager& FileManagerToUse)
    : TZDBLockManager(&ConfigObjectToManage, FileManagerToUse), FSessionManager(SessionManagerToUse) {}

// Same rule as the configuration file, so sessions that share that file also meet in one lock
// file.
String TZDBConfigLockManager::GetFullFileName() const { return ConfigFullFileName(FSessionManager, GetFileName()); }

// ---- configuration file --------------------------------------------------------------------------

TZDBConfigManager::TZDBConfigManager(TZDBConfig& ConfigObjectToManage, TZDBLocalSessionManagerBase& SessionManagerToUse,
                                     TZDBFileManager& FileManagerToUse, TZDBLockManager& LockManagerToUse)
    : TZDBConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FSessionManager(SessionManagerToUse) {}

String TZDBConfigManager::GetFullFileName() const { return ConfigFullFileName(FSessionManager, GetFileName()); }

// The base class would return the bare name; this keeps the copy beside the file it restores.
String TZDBConfigManager::GetFullBackupCopyFileName() const {
  return ConfigFullFileName(FSessionManager, GetBackupCopyFileName());
}

// Passes true because GetEncrypted is always true for this file.
void TZDBConfigManager::Initialized() {
  WarnOfBuiltInSecrets(FSessionManager, GetConfigObject().GetTypeName(), GetFullFileName(), true);
}

const TZDBDigest& TZDBConfigManager::GetSignatureDigest() const {
  return FSessionManager.GetSettings().GetSignatureDigest();
}

bool TZDBConfigManager::ValidateSignature(const TZDBDigest& DigestToValidate) const {
  return FSessionManager.GetSettings().ValidateSignature(DigestToValidate);
}

// The base class takes this digest at Initialize and keys its streams once, so a later change of
// the setting does not rekey them.
const TZDBDigest& TZDBConfigManager::GetEncryptionPasswordDigest() const {
  return FSessionManager.GetSettings().GetEncryptionPasswordDigest();
}

// ---- log file ------------------------------------------------------------------------------------

TZDBLocalLogManager::TZDBLocalLogManager(TZDBLockableConfigObject& LogToManage,
                                         TZDBLocalSessionManagerBase& SessionManagerToUse,
                                         TZDBFileManager& FileManagerToUse, TZDBLockManager& LockManagerToUse)
    : TZDBLogManager(LogToManage, FileManagerToUse, LockManagerToUse), FSessionManager(SessionManagerToUse) {}

String TZDBLocalLogManager::GetFullFileName() const { return ConfigFullFileName(FSessionManager, GetFileName()); }

}  // namespace zdb
