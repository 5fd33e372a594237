#pragma once
// Users and roles (together: authorizations) and the roles granted to users.
//
// Stream forms (after the lockable form of zdbconfig_lockable.h, which ends with Attributes):
//   user:         string password, Int64 password-change time (read from 2.04 on), Boolean Disabled,
//                 Int32 LockSlot, Int32 MaxSessionCount, Int32 N, then N granted-role entries.
//                 The CRC form is the lockable CRC form followed by the same fields.
//   role:         the lockable form only.
//   granted role: Int32 ID, Boolean Hidden, Boolean ReadOnly, Int32 role ID, string grantor name
//                 (CRC form: Boolean Hidden, Int32 role ID, string grantor name).
// The password is part of the stream form and so of the configuration file, which is why that file
// must be readable by its owner only. The password is never written into SQL text nor shown in
// information tables: both carry the placeholder "<Password>".

#include <memory>

#include "engine/catalog/zdbconfig_objects.h"
#include "engine/catalog/zdbconfig_privilege.h"

namespace zdb {

class TZDBRole;
class TZDBUserRoles;

inline constexpr char16_t ZDB_PASSWORD_PLACEHOLDER[] = u"<Password>";
inline constexpr char16_t ZDB_DETAIL_BLANK_PASSWORD[] = u"The user password cannot be blank";
inline constexpr Currency PasswordChangedVersion = Currency::FromRaw(20400);
inline constexpr int32_t MaxUserCount = 4096;

class TZDBAuthorization : public TZDBLockableConfigObject {
 public:
  using TZDBLockableConfigObject::TZDBLockableConfigObject;
  String GetTypeName() const override { return u"authorization"; }
  void BuildDependencies() override;
  void AlterReferences(StringView NewName) override;
  void DropReferences() override;
  bool GetUseAttributes() const override { return true; }
  bool IsValidIdentifier(StringView Name) const override;

 protected:
  // CREATE USER / CREATE ROLE share the DESCRIPTION and ATTRIBUTES clauses.
  String DescriptionClauses() const;
};

class TZDBUser : public TZDBAuthorization {
 public:
  explicit TZDBUser(TZDBConfig* OwnerConfig);
  ~TZDBUser() override;

  const String& GetPassword() const { return FPassword; }
  // A blank value raises 100 and keeps the old password; a different value is stored with the time.
  void SetPassword(StringView Value);
  int64_t GetPasswordChanged() const { return FPasswordChanged; }
  bool GetDisabled() const { return FDisabled; }
  void SetDisabled(bool Value);
  // What information tables show in place of the password.
  static String GetDisplayedPassword() { return ZDB_PASSWORD_PLACEHOLDER; }
  int32_t GetLockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  int32_t GetMaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  TZDBUserRoles& GetUserRoles() { return *FUserRoles; }
  const TZDBUserRoles& GetUserRoles() const { return *FUserRoles; }

  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override { return u"user"; }
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;

  // False for the System user and a disabled user. The offered password loses its trailing blanks and
  // is then compared exactly, in time that does not depend on where the texts differ.
  virtual bool Login(StringView LoginPassword) const;

  bool HasBeenGrantedRole(const TZDBRole* Role) const;
  void GrantRole(TZDBUser* EffectiveUser, TZDBRole* RoleToGrant);
  void RevokeRole(TZDBRole* RoleToRevoke);

 private:
  String FPassword;
  int64_t FPasswordChanged = 0;
  bool FDisabled = false;
  int32_t FLockSlot = 0;
  int32_t FMaxSessionCount = 4096;
  std::unique_ptr<TZDBUserRoles> FUserRoles;
};

class TZDBRole : public TZDBAuthorization {
 public:
  using TZDBAuthorization::TZDBAuthorization;
  String GetTypeName() const override { return u"role"; }
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

class TZDBUserRole : public TZDBConfigObject {
 public:
  using TZDBConfigObject::TZDBConfigObject;

  // The configuration's role of that ID; 401 when it no longer exists.
  TZDBRole* GetRole() const;
  void SetRole(TZDBRole* Value);
  int32_t GetRoleID() const { return FRoleID; }
  TZDBUser* GetGrantedBy() const;
  void SetGrantedBy(TZDBUser* Value);
  const String& GetGrantedByName() const { return FGrantedByName; }
  // The user that holds the entry.
  TZDBUser* GetHolder() const;

  const String& GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override { return u"granted role"; }
  void ClearDependencies() override;
  void CheckReference(TZDBConfigObject* ReferencedObject) override;
  void RenameReference(TZDBConfigObject* ReferencedObject, StringView NewName) override;
  void DropReference(TZDBConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() const override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

 private:
  mutable TZDBRole* FRole = nullptr;
  int32_t FRoleID = 0;
  mutable TZDBUser* FGrantedBy = nullptr;
  String FGrantedByName;
};

class TZDBUsers : public TZDBConfigObjects {
 public:
  explicit TZDBUsers(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBUser* GetUser(int32_t Index) const { return static_cast<TZDBUser*>(GetObject(Index)); }
  String GetTypeName() const override { return u"user"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBUser>(FConfig); }
  void CheckDuplicate(TZDBConfigObject* NewObject) const override;
  void ObjectsChanged() override;
  int32_t GetMaxCount() const override { return MaxUserCount; }
  int32_t GetMinElementStreamSize() const override { return 31; }
  static String GetTableName() { return u"Users"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 private:
  mutable bool FCheckingDuplicates = false;
};

class TZDBRoles : public TZDBConfigObjects {
 public:
  explicit TZDBRoles(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBRole* GetRole(int32_t Index) const { return static_cast<TZDBRole*>(GetObject(Index)); }
  String GetTypeName() const override { return u"role"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBRole>(FConfig); }
  void CheckDuplicate(TZDBConfigObject* NewObject) const override;
  void ObjectsChanged() override;
  int32_t GetMinElementStreamSize() const override { return 14; }
  static String GetTableName() { return u"Roles"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);

 private:
  mutable bool FCheckingDuplicates = false;
};

class TZDBUserRoles : public TZDBConfigObjects {
 public:
  explicit TZDBUserRoles(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig) {}
  TZDBUserRole* GetUserRole(int32_t Index) const { return static_cast<TZDBUserRole*>(GetObject(Index)); }
  String GetTypeName() const override { return u"granted role"; }
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TZDBUserRole>(FConfig); }
  bool IsDuplicate(TZDBConfigObject* NewObject, TZDBConfigObject* Existing) const override;
  int32_t GetMinElementStreamSize() const override { return 14; }
  static String GetTableName() { return u"UserRoles"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table);
};

class TZDBAuthorizations : public TZDBConfigObjects {
 public:
  explicit TZDBAuthorizations(TZDBConfig* OwnerConfig) : TZDBConfigObjects(OwnerConfig, false) {}
  TZDBAuthorization* GetAuthorization(int32_t Index) const { return static_cast<TZDBAuthorization*>(GetObject(Index)); }
  String GetTypeName() const override { return u"authorization"; }
  static String GetTableName() { return u"Authorizations"; }
  static void BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { TZDBRoles::BuildTable(CharacterSet, Table); }
};

}  // namespace zdb
