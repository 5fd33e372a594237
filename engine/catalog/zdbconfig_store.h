#pragma once
// Store definitions: named places for files (backups, update files, copied files), local (a folder or
// memory) or remote (a store of another server of this engine, with its own login).
//
// Stream form, after the privileged form (zdbconfig_privilege.h), the same in the CRC-only form and
// for every version:
//   Int32 StoreType, string Path, Boolean InMemory, string Address, string HostName, Int32 Port,
//   string Service, string Signature, Boolean Encrypted, string EncryptionPassword, Int32 Compression,
//   Int32 Timeout, Boolean Ping, Int32 PingInterval, string UserName, string Password,
//   string RemoteStore, Int32 LockSlot
//
// The remote password, signature and encryption password are secrets of the connection: the full
// CREATE STORE text and the "Stores" table show them to administrators only; everyone else gets the
// Restricted text and empty values. The default signature and encryption password are the engine's
// compatibility defaults (settings of the remote connection), not a protection.

#include "engine/catalog/zdbconfig_privilege.h"

namespace zdb {

inline constexpr int32_t StoreTypeLocal = 1;
inline constexpr int32_t StoreTypeRemote = 2;
inline constexpr char16_t DefaultStoreSignature[] = u"qrs_watermark";
inline constexpr char16_t DefaultStoreEncryptionPassword[] = u"quillframes";
inline constexpr int32_t DefaultStorePort = 12010;
inline constexpr int32_t MaxStoreCount = 4096;

class TZDBStore : public TZDBPrivilegedConfigObject {
 public:
  // For loading: every field is read from the stream.
  explicit TZDBStore(TZDBConfig* OwnerConfig);
  // A new store with the defaults.
  TZDBStore(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser);

  int32_t GetStoreType() const { return FType; }
  void SetStoreType(int32_t Value);
  const String& GetPath() const { return FPath; }
  void SetPath(StringView Value);
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  const String& GetAddress() const { return FAddress; }
  void SetAddress(StringView Value);
  const String& GetHostName() const { return FHostName; }
  void SetHostName(StringView Value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value);
  const String& GetService() const { return FService; }
  void SetService(StringView Value);
  const String& GetSignature() const { return FSignature; }
  void SetSignature(StringView Value);
  bool GetEncrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  const String& GetEncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(StringView Value);
  int32_t GetCompression() const { return FCompression; }
  void SetCompression(int32_t Value);
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  bool GetPing() const { return FPing; }
  void SetPing(bool Value);
  int32_t GetPingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  const String& GetUserName() const { return FUserName; }
  void SetUserName(StringView Value);
  const String& GetPassword() const { return FPassword; }
  void SetPassword(StringView Value);
  const String& GetRemoteStore() const { return FRemoteStore; }
  void SetRemoteStore(StringView Value);
  int32_t GetLockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  String GetTypeName() const override { return u"store"; }
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;
  void GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo) override;

  // Whether Viewer may see the connection secrets (password, signature, encryption password): only
  // administrators may; information tables show everyone else empty values.
  bool SecretsVisibleTo(const TZDBUser* Viewer) const;
  // The CREATE STORE text for a viewer: the full text for an administrator, the Restricted one for
  // everyone else.
  String GetCreateSQLFor(TZDBUser* Viewer);

 protected:
  std::unique_ptr<TZDBPrivileges> CreatePrivileges() override;

 private:
  void SetText(String& Field, StringView Value);
  int32_t FType = 0;
  String FPath;
  bool FInMemory = false;
  String FAddress;
  String FHostName;
  int32_t FPort = 0;
  String FService;
  String FSignature;
  bool FEncrypted = false;
  String FEncryptionPassword;
  int32_t FCompression = 0;
  int32_t FTimeout = 0;
  bool FPing = false;
  int32_t FPingInterval = 0;
  String FUserName;
  String FPassword;
  String FRemoteStore;
  int32_t FLockSlot = 0;
};

class TZDBStorePrivileges : public TZDBPrivileges {
 public:
  using TZDBPrivileges::TZDBPrivileges;
  static String GetTableName() { return u"StorePrivileges"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { BuildPrivilegeTable(CharacterSet, Table); }
};

class TZDBStores : public TZDBPrivilegedConfigObjects {
 public:
  explicit TZDBStores(TZDBConfig* OwnerConfig) : TZDBPrivilegedConfigObjects(OwnerConfig) {}
  TZDBStore* GetStore(int32_t Index) const { return static_cast<TZDBStore*>(GetObject(Index)); }
  String GetTypeName() const override { return u"store"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBStore>(FConfig); }
  std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser) override {
    return std::make_unique<TZDBStore>(FConfig, OwnerUser);
  }
  int32_t GetMaxCount() const override { return MaxStoreCount; }
  static String GetTableName() { return u"Stores"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

// Lists the files of a store; holds no elements.
class TZDBStoreFiles : public TZDBPrivilegedConfigObjects {
 public:
  using TZDBPrivilegedConfigObjects::TZDBPrivilegedConfigObjects;
  static String GetTableName() { return u"Files"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

}  // namespace zdb
