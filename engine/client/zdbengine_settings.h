#pragma once
// The engine's settings: how engine files are named and protected, and the secrets that engine files
// and protocol frames are keyed with.
//
// Secrets: the signature and the two encryption passwords are kept together with their MD5 digests;
// the digests, never the texts, go into files and frames (the signature digest opens every frame, the
// password digests are the cipher keys). A digest is taken over the text's code-page bytes in an ANSI
// engine (CharacterSet 0) and over its UTF-16LE bytes in a Unicode engine (1), so changing the
// character set recomputes all four digests. The defaults ("qrs_watermark", "quillframes") are kept for
// compatibility with existing files and peers; they are public and protect nothing (see
// docs/security.md).
//
// Writers: a value equal to the stored one changes nothing (texts equal ignoring case and trailing
// blanks; the signature and the passwords case-sensitively, trailing blanks ignored). Any other value
// is refused with error 408 while the owning engine (or, for a session's copy, the session) is open.
// Settings are written by the one thread that configures the engine before it opens.

#include <cstdint>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_digest.h"

namespace zdb {

class TZDBEngineManager;

inline constexpr char16_t ZDB_ENGINE_SIGNATURE[] = u"qrs_watermark";
inline constexpr char16_t ZDB_DEFAULT_ENCRYPTION_PASSWORD[] = u"quillframes";
inline constexpr char16_t ZDB_OPERATION_MODIFY_ENGINE[] = u"MODIFY ENGINE";
// The password the Administrator of a new configuration gets, unless the AdministratorPassword
// setting says otherwise. Public like the other defaults: change it, or the Administrator's password
// after the first login.
inline constexpr char16_t ZDB_DEFAULT_ADMINISTRATOR_PASSWORD[] = u"QLMTrellis";

// Log categories (bits of LogCategories).
inline constexpr int32_t LogCategoryInformation = 1;
inline constexpr int32_t LogCategoryWarning = 2;
inline constexpr int32_t LogCategoryError = 4;

inline constexpr int32_t MinimumLogFileSize = 262144;

// The MD5 digest of Text as the engine keys with it: its code-page bytes for CharacterSet 0, its
// UTF-16LE bytes otherwise.
TZDBDigest EngineDigestOf(StringView Text, int32_t CharacterSet);

class TZDBEngineManagerSettings {
 public:
  // EngineManager may be null (a copy not tied to an engine: never refused).
  explicit TZDBEngineManagerSettings(TZDBEngineManager* EngineManager);
  virtual ~TZDBEngineManagerSettings() = default;
  TZDBEngineManagerSettings(const TZDBEngineManagerSettings&) = delete;
  TZDBEngineManagerSettings& operator=(const TZDBEngineManagerSettings&) = delete;

  // Error 408 "The ZenvolyDB engine cannot be open when performing this operation (<Operation>)".
  [[noreturn]] virtual void RaiseEngineOpenError(StringView Operation) const;
  // Session copies override this to look at their own session instead of the engine.
  virtual void CheckEngineClosed(StringView Operation) const;

  // Nothing when FromSettings is null; else refused while open, and copies every field and digest.
  void Assign(const TZDBEngineManagerSettings* FromSettings);
  // True for the digest of the configured signature and for that of the engine signature.
  bool ValidateSignature(const TZDBDigest& DigestToValidate) const;

  TZDBEngineManager* GetEngineManager() const { return FEngineManager; }

  int32_t GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  bool GetStandardNullBehavior() const { return FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value);
  bool GetLargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool GetExclusiveFileAccess() const { return FExclusiveFileAccess; }
  void SetExclusiveFileAccess(bool Value);

  const String& GetSignature() const { return FSignature; }
  void SetSignature(StringView Value);
  const TZDBDigest& GetSignatureDigest() const { return FSignatureDigest; }
  const TZDBDigest& GetDefaultSignatureDigest() const { return FDefaultSignatureDigest; }
  const String& GetEncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(StringView Value);
  const TZDBDigest& GetEncryptionPasswordDigest() const { return FEncryptionPasswordDigest; }
  const String& GetCommsEncryptionPassword() const { return FCommsEncryptionPassword; }
  void SetCommsEncryptionPassword(StringView Value);
  // Given to the Administrator of a configuration that a session creates; never written anywhere else.
  const String& GetAdministratorPassword() const { return FAdministratorPassword; }
  void SetAdministratorPassword(StringView Value);
  const TZDBDigest& GetCommsEncryptionPasswordDigest() const { return FCommsEncryptionPasswordDigest; }

  bool GetConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  bool GetConfigMemorySessionIsolation() const { return FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool Value);
  const String& GetConfigPath() const { return FConfigPath; }
  void SetConfigPath(StringView Value);
  const String& GetConfigName() const { return FConfigName; }
  void SetConfigName(StringView Value);
  const String& GetConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(StringView Value);
  const String& GetLockExtension() const { return FLockExtension; }
  void SetLockExtension(StringView Value);
  const String& GetLogExtension() const { return FLogExtension; }
  void SetLogExtension(StringView Value);
  int32_t GetMaximumLogFileSize() const { return FMaximumLogFileSize; }
  // Values below MinimumLogFileSize are raised to it.
  void SetMaximumLogFileSize(int32_t Value);
  int32_t GetLogCategories() const { return FLogCategories; }
  void SetLogCategories(int32_t Value);
  const String& GetCatalogName() const { return FCatalogName; }
  void SetCatalogName(StringView Value);
  const String& GetCatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(StringView Value);
  const String& GetRowExtension() const { return FRowExtension; }
  void SetRowExtension(StringView Value);
  const String& GetIndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(StringView Value);
  const String& GetBlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(StringView Value);
  const String& GetPublishExtension() const { return FPublishExtension; }
  void SetPublishExtension(StringView Value);
  const String& GetCopyExtension() const { return FCopyExtension; }
  void SetCopyExtension(StringView Value);
  const String& GetBackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(StringView Value);
  const String& GetUpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(StringView Value);
  const String& GetTempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(StringView Value);
  bool GetShowPasswords() const { return FShowPasswords; }
  void SetShowPasswords(bool Value);
  bool GetShowCatalogInfo() const { return FShowCatalogInfo; }
  void SetShowCatalogInfo(bool Value);
  bool GetCacheModuleDLLs() const { return FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value);

 private:
  template <class T>
  void SetPlain(T& Field, T Value);
  void SetText(String& Field, StringView Value);
  // Case-sensitive: returns true when the value changed (and was stored).
  bool SetSecret(String& Field, StringView Value);

  TZDBEngineManager* FEngineManager;
  int32_t FCharacterSet = 1;
  bool FStandardNullBehavior = true;
  bool FLargeFileSupport = false;
  bool FExclusiveFileAccess = false;
  String FSignature;
  TZDBDigest FSignatureDigest;
  TZDBDigest FDefaultSignatureDigest;
  String FEncryptionPassword;
  TZDBDigest FEncryptionPasswordDigest;
  String FCommsEncryptionPassword;
  TZDBDigest FCommsEncryptionPasswordDigest;
  String FAdministratorPassword = ZDB_DEFAULT_ADMINISTRATOR_PASSWORD;
  bool FConfigMemory = false;
  bool FConfigMemorySessionIsolation = false;
  String FConfigPath;
  String FConfigName = u"ZDBConfig";
  String FConfigExtension = u".ZDBCfg";
  String FLockExtension = u".ZDBLck";
  String FLogExtension = u".ZDBLog";
  int32_t FMaximumLogFileSize = 1048576;
  int32_t FLogCategories = LogCategoryInformation | LogCategoryWarning | LogCategoryError;
  String FCatalogName = u"ZDBDatabase";
  String FCatalogExtension = u".ZDBCat";
  String FRowExtension = u".ZDBTbl";
  String FIndexExtension = u".ZDBIdx";
  String FBlobExtension = u".ZDBBlb";
  String FPublishExtension = u".ZDBPbl";
  String FCopyExtension = u".Old";
  String FBackupExtension = u".ZDBBkp";
  String FUpdateExtension = u".ZDBUpd";
  String FTempTablesPath;
  bool FShowPasswords = true;
  bool FShowCatalogInfo = true;
  bool FCacheModuleDLLs = false;
};

}  // namespace zdb
