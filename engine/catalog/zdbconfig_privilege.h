#pragma once
// Privileges and the objects that carry them: databases, stores, schemas and the privileged schema
// objects. Each such object has an owner (a user, stored by name), a list of granted privileges (each
// naming the privilege, its grantee and its grantor) and a cache of one user's effective privileges.
//
// Privilege numbers (fixed: stored in files and used as bit numbers of a set):
//   0 Select  1 Insert  2 Update  3 Delete  4 Create  5 Alter  6 Drop  7 Maintain  8 Backup
//   9 Restore  10 Execute  11 All (names the whole set in statements; never stored as an entry)
//
// Stream form, after the lockable form (base fields, then Attributes; see zdbconfig_lockable.h):
//   configuration version >= 2.00: string  owner name
//   before 2.00:                   Int32   owner user ID
//   Int32 N, then N privilege entries, each:
//     Int32 ID, Boolean Hidden, Boolean ReadOnly, Int32 number, string grantee name, string grantor name
// The CRC-only form stops after the lockable CRC form (name, Hidden); an entry's CRC form is
//   Boolean Hidden, Int32 number, string grantee name, string grantor name.
//
// Owners in streams older than 2.00 are user IDs: a load maps each to the user of that ID (users load
// before everything they own), and refuses an ID that names no user with error 401.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_objects.h"

namespace zdb {

class TZDBUser;
class TZDBAuthorization;
class TZDBPrivilegedConfigObject;

inline constexpr int32_t PrivilegeSelect = 0;
inline constexpr int32_t PrivilegeInsert = 1;
inline constexpr int32_t PrivilegeUpdate = 2;
inline constexpr int32_t PrivilegeDelete = 3;
inline constexpr int32_t PrivilegeCreate = 4;
inline constexpr int32_t PrivilegeAlter = 5;
inline constexpr int32_t PrivilegeDrop = 6;
inline constexpr int32_t PrivilegeMaintain = 7;
inline constexpr int32_t PrivilegeBackup = 8;
inline constexpr int32_t PrivilegeRestore = 9;
inline constexpr int32_t PrivilegeExecute = 10;
inline constexpr int32_t PrivilegeAll = 11;

// The version from which owners are stored by name.
inline constexpr Currency OwnerByNameVersion = Currency::FromRaw(20000);

String PrivilegeName(int32_t Number);
// -1 when no name matches (ignoring case and trailing blanks).
int32_t PrivilegeNumber(StringView Name);
inline bool PrivilegeInSet(int32_t Set, int32_t Number) { return (static_cast<uint32_t>(Set) >> (Number & 31)) & 1u; }
inline void IncludePrivilege(int32_t& Set, int32_t Number) {
  Set = static_cast<int32_t>(static_cast<uint32_t>(Set) | (1u << (Number & 31)));
}

class TZDBPrivilege : public TZDBConfigObject {
 public:
  explicit TZDBPrivilege(TZDBConfig* OwnerConfig) : TZDBConfigObject(OwnerConfig) {}

  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t Value);
  // The configuration's authorization of that name, or null.
  TZDBAuthorization* GetGrantedTo();
  void SetGrantedTo(TZDBAuthorization* Value);
  const String& GetGrantedToName() const { return FGrantedToName; }
  // The configuration's user of that name, or the System user.
  TZDBUser* GetGrantedBy();
  void SetGrantedBy(TZDBUser* Value);
  const String& GetGrantedByName() const { return FGrantedByName; }
  // The privileged object that holds the entry.
  TZDBPrivilegedConfigObject* GetPrivilegedObject() const;

  const String& GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"privilege"; }
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;

 private:
  friend class TZDBPrivilegedConfigObject;
  int32_t FNumber = 0;
  TZDBAuthorization* FGrantedTo = nullptr;
  String FGrantedToName;
  TZDBUser* FGrantedBy = nullptr;
  String FGrantedByName;
};

class TZDBPrivileges : public TZDBConfigObjects {
 public:
  explicit TZDBPrivileges(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBPrivilege* GetPrivilege(int32_t Index) const { return static_cast<TZDBPrivilege*>(GetObject(Index)); }

  String GetTypeName() const override { return u"privilege"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBPrivilege>(FConfig); }
  bool IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const override;
  bool GetModified() const override;
  void SetModified(bool Value) override;
  // ID, Hidden, ReadOnly, number and two string counts.
  int32_t GetMinElementStreamSize() const override { return 18; }

  // The layout shared by the privilege tables of every kind ("DatabasePrivileges", "StorePrivileges"...).
  static void BuildPrivilegeTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

// States of a privileged object, set in pairs by the storage and execution layers.
enum TZDBObjectState : uint32_t {
  osInTransaction = 1u << 0,
  osInBatchUpdate = 1u << 1,
  osInRepair = 1u << 2,
  osUpdatingCheckSum = 1u << 3
};
using TZDBObjectStates = uint32_t;

class TZDBPrivilegedConfigObject : public TZDBLockableConfigObject {
 public:
  // The owner is the configuration's System user.
  explicit TZDBPrivilegedConfigObject(TZDBConfig* OwnerConfig);
  // The owner is OwnerUser when given, else the System user.
  TZDBPrivilegedConfigObject(TZDBConfig* OwnerConfig, TZDBUser* OwnerUser);
  ~TZDBPrivilegedConfigObject() override;

  bool GetDynamicCreation() const { return FDynamicCreation; }
  void SetDynamicCreation(bool Value) { FDynamicCreation = Value; }
  bool GetDynamicallyCreated() const { return FDynamicallyCreated; }
  TZDBUser* GetOwner();
  void SetOwner(TZDBUser* Value);
  const String& GetOwnerName() const { return FOwnerName; }
  TZDBPrivileges& GetPrivileges() { return *FPrivileges; }
  const TZDBPrivileges& GetPrivileges() const { return *FPrivileges; }
  TZDBObjectStates GetObjectState() const { return FObjectState; }
  int32_t GetManagerHandle() const { return FManagerHandle; }
  void SetManagerHandle(int32_t Value) { FManagerHandle = Value; }

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"privileged object"; }
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  bool GetUseAttributes() const override { return true; }

  virtual void DynamicCreate();
  virtual void GrantAllPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo);
  virtual void GrantRestrictedPrivileges(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo);
  virtual void StartTransaction() { FObjectState |= osInTransaction; }
  virtual void EndTransaction() { FObjectState &= ~static_cast<uint32_t>(osInTransaction); }
  virtual void StartBatchUpdate() { FObjectState |= osInBatchUpdate; }
  virtual void EndBatchUpdate() { FObjectState &= ~static_cast<uint32_t>(osInBatchUpdate); }
  virtual void StartRepair() { FObjectState |= osInRepair; }
  virtual void EndRepair() { FObjectState &= ~static_cast<uint32_t>(osInRepair); }
  virtual void StartUpdatingCheckSum() { FObjectState |= osUpdatingCheckSum; }
  virtual void EndUpdatingCheckSum() { FObjectState &= ~static_cast<uint32_t>(osUpdatingCheckSum); }

  // The owner becomes the System user when it is OwnerToRemove; neither call marks the object modified.
  void RemoveOwner(TZDBUser* OwnerToRemove);
  void UpdateOwner(TZDBUser* OwnerToUpdate, StringView NewName);
  void CheckDynamicCreation();
  void GrantDefaultPrivileges();
  void GrantOwnerPrivileges();
  // A grant the grantee already holds is ignored (the earlier grantor stays).
  void GrantPrivilege(TZDBUser* EffectiveUser, TZDBAuthorization* GrantTo, int32_t PrivilegeToGrant);
  void RevokePrivilege(TZDBAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke);
  void RevokeAllPrivileges(TZDBAuthorization* WasGrantedTo);
  bool FindPrivilege(TZDBAuthorization* GrantedTo, int32_t Number, int32_t& Index) const;
  // The privileges EffectiveUser holds, cached per user until a grant, revoke or reset.
  int32_t GetEffectivePrivileges(TZDBUser* EffectiveUser);
  bool CheckPrivilege(TZDBUser* EffectiveUser, int32_t PrivilegeToCheck);
  // Select or Execute make an object visible.
  bool ObjectVisible(TZDBUser* EffectiveUser);
  void ClearEffectivePrivileges() { FEffectivePrivilegesSet = false; }

 protected:
  // The privilege list of the kind (its information table differs); called once by the constructor.
  virtual std::unique_ptr<TZDBPrivileges> CreatePrivileges();
  void InitializePrivileges();

  bool FDynamicCreation = false;
  bool FDynamicallyCreated = false;
  TZDBUser* FOwner = nullptr;
  int32_t FOwnerID = 0;
  String FOwnerName;
  std::unique_ptr<TZDBPrivileges> FPrivileges;
  int32_t FEffectiveUserID = 0;
  bool FEffectivePrivilegesSet = false;
  int32_t FEffectivePrivileges = 0;
  TZDBObjectStates FObjectState = 0;
  int32_t FManagerHandle = 0;
};

// The container of privileged objects, with finds that hide what a user may not see.
class TZDBPrivilegedConfigObjects : public TZDBConfigObjects {
 public:
  using TZDBConfigObjects::TZDBConfigObjects;
  using TZDBConfigObjects::FindByID;
  using TZDBConfigObjects::FindByInternalName;
  using TZDBConfigObjects::FindByName;
  using TZDBConfigObjects::GetNewObject;

  virtual std::unique_ptr<TZDBPrivilegedConfigObject> CreateOwnedObject(TZDBUser* OwnerUser);
  std::unique_ptr<TZDBPrivilegedConfigObject> GetNewObject(TZDBUser* OwnerUser);
  // The plain find, then the object's dynamic creation; an object EffectiveUser may not see is reported
  // as missing (401) when RaiseException is set and as null otherwise.
  TZDBPrivilegedConfigObject* FindByID(int32_t SearchID, TZDBUser* EffectiveUser, bool RaiseException) const;
  TZDBPrivilegedConfigObject* FindByName(StringView SearchName, TZDBUser* EffectiveUser, bool RaiseException) const;
  TZDBPrivilegedConfigObject* FindByInternalName(StringView SearchName, TZDBUser* EffectiveUser,
                                                 bool RaiseException) const;

 private:
  TZDBPrivilegedConfigObject* Visible(TZDBConfigObject* Found, TZDBUser* EffectiveUser, bool RaiseException,
                                      int32_t SearchID, StringView SearchName) const;
};

}  // namespace zdb
