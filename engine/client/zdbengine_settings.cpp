/*
 * Holds the engine's configuration and refuses changes while the engine is opened. A setter first
 * compares the new value with the stored one, then checks the engine's state, then stores, so
 * setting an equal value succeeds even on an opened engine. Signature and passwords that have a
 * digest keep it in step with both their text and the character set: changing either recomputes
 * it. Assign copies a whole configuration after a single check.
 */
#include "engine/client/zdbengine_settings.h"

#include "engine/client/zdbengine.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// Character set 0 digests the text converted to ANSI, any other value the text as it stands. The
// same text can thus give two different digests, and digests are comparable only when made with
// the same choice.
TZDBDigest EngineDigestOf(StringView Text, int32_t CharacterSet) {
  TZDBDigest digest;
  if (CharacterSet == 0) {
    digest.SetAsAnsiString(UnicodeToAnsi(Text, 0));
  } else {
    digest.SetAsString(Text);
  }
  return digest;
}

// Runs inside the engine manager's constructor, so it may use the environment but not the
// manager's GetSettings. Signature and default signature start out as the same text, hence with
// equal digests. EngineManager may be null for settings that belong to no engine.
TZDBEngineManagerSettings::TZDBEngineManagerSettings(TZDBEngineManager* EngineManager)
    : FEngineManager(EngineManager),
      FSignature(ZDB_ENGINE_SIGNATURE),
      FEncryptionPassword(ZDB_DEFAULT_ENCRYPTION_PASSWORD),
      FCommsEncryptionPassword(ZDB_DEFAULT_ENCRYPTION_PASSWORD) {
  FSignatureDigest = EngineDigestOf(FSignature, FCharacterSet);
  FDefaultSignatureDigest = EngineDigestOf(ZDB_ENGINE_SIGNATURE, FCharacterSet);
  FEncryptionPasswordDigest = EngineDigestOf(FEncryptionPassword, FCharacterSet);
  FCommsEncryptionPasswordDigest = EngineDigestOf(FCommsEncryptionPassword, FCharacterSet);
  // Only a starting value; without a manager there is no environment to ask, and SetTempTablesPath
  // can replace it later.
  if (FEngineManager != nullptr) FTempTablesPath = FEngineManager->GetEnvironment().GetTempDirectory();
}

void TZDBEngineManagerSettings::RaiseEngineOpenError(StringView Operation) const {
  throw EZDBException(ZDB_ERROR_ENGINE_OPEN,
                      SubstituteArgs(ZDB_MSG_ENGINE_OPEN, {ZDB_SUBJECT_PRODUCT, ZDB_SUBJECT_ENGINE, Operation}));
}

// Settings without an engine manager can be changed at any time, as there is no opened state to
// protect.
void TZDBEngineManagerSettings::CheckEngineClosed(StringView Operation) const {
  if (FEngineManager != nullptr && FEngineManager->GetOpened()) RaiseEngineOpenError(Operation);
}

// Defined in the source file because its uses are the setters below. The comparison comes before
// the check, so repeating the current value raises nothing on an opened engine.
template <class T>
void TZDBEngineManagerSettings::SetPlain(T& Field, T Value) {
  if (Field == Value) return;
  CheckEngineClosed(ZDB_OPERATION_MODIFY_ENGINE);
  Field = Value;
}

// A value that differs only in case counts as unchanged: with "Data" stored, setting "DATA" keeps
// "Data" and raises nothing, opened or not.
void TZDBEngineManagerSettings::SetText(String& Field, StringView Value) {
  if (TextEqualsIgnoreCase(Field, Value)) return;
  CheckEngineClosed(ZDB_OPERATION_MODIFY_ENGINE);
  Field = String(Value);
}

// Compares with case, unlike SetText, since a change of case alone changes the digest. True tells
// the caller to recompute the digest that belongs to the field. A refused change raises before the
// store, so text and digest still agree.
bool TZDBEngineManagerSettings::SetSecret(String& Field, StringView Value) {
  if (TextEquals(Field, Value)) return false;
  CheckEngineClosed(ZDB_OPERATION_MODIFY_ENGINE);
  Field = String(Value);
  return true;
}

void TZDBEngineManagerSettings::SetCharacterSet(int32_t Value) {
  if (FCharacterSet == Value) return;
  CheckEngineClosed(ZDB_OPERATION_MODIFY_ENGINE);
  // Stored before the digests are made, as they are computed with the new value. This is possible
  // because the texts are kept beside their digests; a new digest field has to be added here too.
  FCharacterSet = Value;
  FDefaultSignatureDigest = EngineDigestOf(ZDB_ENGINE_SIGNATURE, FCharacterSet);
  FSignatureDigest = EngineDigestOf(FSignature, FCharacterSet);
  FEncryptionPasswordDigest = EngineDigestOf(FEncryptionPassword, FCharacterSet);
  FCommsEncryptionPasswordDigest = EngineDigestOf(FCommsEncryptionPassword, FCharacterSet);
}

void TZDBEngineManagerSettings::SetSignature(StringView Value) {
  // The default signature's digest stays as it is, so ValidateSignature goes on accepting the
  // default beside the new one.
  if (SetSecret(FSignature, Value)) FSignatureDigest = EngineDigestOf(FSignature, FCharacterSet);
}

void TZDBEngineManagerSettings::SetEncryptionPassword(StringView Value) {
  if (SetSecret(FEncryptionPassword, Value))
    FEncryptionPasswordDigest = EngineDigestOf(FEncryptionPassword, FCharacterSet);
}

void TZDBEngineManagerSettings::SetCommsEncryptionPassword(StringView Value) {
  if (SetSecret(FCommsEncryptionPassword, Value))
    FCommsEncryptionPasswordDigest = EngineDigestOf(FCommsEncryptionPassword, FCharacterSet);
}

void TZDBEngineManagerSettings::SetAdministratorPassword(StringView Value) {
  // The result is ignored because no digest is kept for this password.
  SetSecret(FAdministratorPassword, Value);
}

void TZDBEngineManagerSettings::SetMaximumLogFileSize(int32_t Value) {
  // Raised to the minimum before the comparison, so a too small value given while the minimum is
  // already stored counts as no change and passes on an opened engine.
  SetPlain(FMaximumLogFileSize, Value < MinimumLogFileSize ? MinimumLogFileSize : Value);
}

// From here on each setter only chooses a helper: SetPlain for flags and numbers, SetText for
// names, paths and extensions, where case is ignored. A new setting also needs its line in Assign,
// which copies field by field.
void TZDBEngineManagerSettings::SetStandardNullBehavior(bool Value) { SetPlain(FStandardNullBehavior, Value); }
void TZDBEngineManagerSettings::SetLargeFileSupport(bool Value) { SetPlain(FLargeFileSupport, Value); }
// The engine's file managers read this flag through the settings whenever they are asked, so they
// need no notice of the change.
void TZDBEngineManagerSettings::SetExclusiveFileAccess(bool Value) { SetPlain(FExclusiveFileAccess, Value); }
void TZDBEngineManagerSettings::SetConfigMemory(bool Value) { SetPlain(FConfigMemory, Value); }
void TZDBEngineManagerSettings::SetConfigMemorySessionIsolation(bool Value) {
  SetPlain(FConfigMemorySessionIsolation, Value);
}
void TZDBEngineManagerSettings::SetConfigPath(StringView Value) { SetText(FConfigPath, Value); }
void TZDBEngineManagerSettings::SetConfigName(StringView Value) { SetText(FConfigName, Value); }
void TZDBEngineManagerSettings::SetConfigExtension(StringView Value) { SetText(FConfigExtension, Value); }
void TZDBEngineManagerSettings::SetLockExtension(StringView Value) { SetText(FLockExtension, Value); }
void TZDBEngineManagerSettings::SetLogExtension(StringView Value) { SetText(FLogExtension, Value); }
void TZDBEngineManagerSettings::SetLogCategories(int32_t Value) { SetPlain(FLogCategories, Value); }
void TZDBEngineManagerSettings::SetCatalogName(StringView Value) { SetText(FCatalogName, Value); }
void TZDBEngineManagerSettings::SetCatalogExtension(StringView Value) { SetText(FCatalogExtension, Value); }
void TZDBEngineManagerSettings::SetRowExtension(StringView Value) { SetText(FRowExtension, Value); }
void TZDBEngineManagerSettings::SetIndexExtension(StringView Value) { SetText(FIndexExtension, Value); }
void TZDBEngineManagerSettings::SetBlobExtension(StringView Value) { SetText(FBlobExtension, Value); }
void TZDBEngineManagerSettings::SetPublishExtension(StringView Value) { SetText(FPublishExtension, Value); }
void TZDBEngineManagerSettings::SetCopyExtension(StringView Value) { SetText(FCopyExtension, Value); }
void TZDBEngineManagerSettings::SetBackupExtension(StringView Value) { SetText(FBackupExtension, Value); }
void TZDBEngineManagerSettings::SetUpdateExtension(StringView Value) { SetText(FUpdateExtension, Value); }
void TZDBEngineManagerSettings::SetTempTablesPath(StringView Value) { SetText(FTempTablesPath, Value); }
void TZDBEngineManagerSettings::SetShowPasswords(bool Value) { SetPlain(FShowPasswords, Value); }
void TZDBEngineManagerSettings::SetShowCatalogInfo(bool Value) { SetPlain(FShowCatalogInfo, Value); }
void TZDBEngineManagerSettings::SetCacheModuleDLLs(bool Value) { SetPlain(FCacheModuleDLLs, Value); }

// Either signature is enough. The digest passed in must have been made with the character-set
// choice in force here, or equal texts may fail to match.
bool TZDBEngineManagerSettings::ValidateSignature(const TZDBDigest& DigestToValidate) const {
  return DigestToValidate.Compare(FSignatureDigest) || DigestToValidate.Compare(FDefaultSignatureDigest);
}

void TZDBEngineManagerSettings::Assign(const TZDBEngineManagerSettings* FromSettings) {
  // Comes before the check, so a null source or assigning to itself does nothing even on an opened
  // engine.
  if (FromSettings == nullptr || FromSettings == this) return;
  // Only the target's engine has to be closed; the source's state is not looked at. FEngineManager
  // is not copied, so the target stays with its own engine.
  CheckEngineClosed(ZDB_OPERATION_MODIFY_ENGINE);
  const TZDBEngineManagerSettings& from = *FromSettings;
  // Fields are copied directly, not through the setters, so one check covers them all and a
  // difference in case alone is carried over too.
  FCharacterSet = from.FCharacterSet;
  FStandardNullBehavior = from.FStandardNullBehavior;
  FLargeFileSupport = from.FLargeFileSupport;
  FExclusiveFileAccess = from.FExclusiveFileAccess;
  FSignature = from.FSignature;
  // Digests are copied along with their texts and the character set, so they agree without being
  // computed again.
  FSignatureDigest.Assign(from.FSignatureDigest);
  FDefaultSignatureDigest.Assign(from.FDefaultSignatureDigest);
  FEncryptionPassword = from.FEncryptionPassword;
  FEncryptionPasswordDigest.Assign(from.FEncryptionPasswordDigest);
  FCommsEncryptionPassword = from.FCommsEncryptionPassword;
  FCommsEncryptionPasswordDigest.Assign(from.FCommsEncryptionPasswordDigest);
  FAdministratorPassword = from.FAdministratorPassword;
  FConfigMemory = from.FConfigMemory;
  FConfigMemorySessionIsolation = from.FConfigMemorySessionIsolation;
  FConfigPath = from.FConfigPath;
  FConfigName = from.FConfigName;
  FConfigExtension = from.FConfigExtension;
  FLockExtension = from.FLockExtension;
  FLogExtension = from.FLogExtension;
  // Needs no clamping for a value that went through the source's SetMaximumLogFileSize.
  FMaximumLogFileSize = from.FMaximumLogFileSize;
  FLogCategories = from.FLogCategories;
  FCatalogName = from.FCatalogName;
  FCatalogExtension = from.FCatalogExtension;
  FRowExtension = from.FRowExtension;
  FIndexExtension = from.FIndexExtension;
  FBlobExtension = from.FBlobExtension;
  FPublishExtension = from.FPublishExtension;
  FCopyExtension = from.FCopyExtension;
  FBackupExtension = from.FBackupExtension;
  FUpdateExtension = from.FUpdateExtension;
  // Replaces the directory that the constructor took from the target's own environment.
  FTempTablesPath = from.FTempTablesPath;
  FShowPasswords = from.FShowPasswords;
  FShowCatalogInfo = from.FShowCatalogInfo;
  FCacheModuleDLLs = from.FCacheModuleDLLs;
}

}  // namespace zdb
