#pragma once
// The root of a server configuration: it owns every container of configuration objects, makes the
// system objects, hands out object IDs and lock slots, carries the format version, the character set
// and the modified flag that every object reports to, and tells the session layer through events
// about catalogs being read or updated and objects that a load removed.
//
// Stream form (the content of the configuration file; the root writes none of the base fields):
//   Currency  Version             raw 20500 for 2.05; a newer stream is refused with error 100
//   Int32     LastID              last object ID handed out
//   then the containers, each as Int32 N followed by its N non-system objects:
//     text filters, word generators, migrators (read only when Version > 1.02), users, roles,
//     databases, jobs, stores (read only from 2.00 on), modules (read only from 2.04 on)
// Data types, collations and authorizations are not stored; system objects never are (every
// configuration makes them again before it loads).
//
// Worked example, a new configuration (only the Administrator is not a system object):
//   14 50 00 00 00 00 00 00   Version 20500
//   22 00 00 00               LastID 34
//   00 00 00 00 x3            text filters, word generators, migrators
//   01 00 00 00 <user>        users: the Administrator
//   00 00 00 00 x5            roles, databases, jobs, stores, modules
//
// A load is all or nothing: the whole stream is first read into a scratch configuration; only when
// that succeeds is it read into this one.
//
// The password given to the Administrator of a new configuration is a setting of whoever creates the
// configuration (DefaultAdministratorPassword when none is given).

#include <exception>
#include <functional>
#include <memory>

#include "engine/catalog/zdbcatalog_job.h"
#include "engine/catalog/zdbcatalog_module.h"
#include "engine/catalog/zdbcatalog_modulemigrator.h"
#include "engine/catalog/zdbcatalog_moduletext.h"
#include "engine/catalog/zdbconfig_database.h"
#include "engine/catalog/zdbconfig_datatype.h"
#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/catalog/zdbconfig_pending.h"
#include "engine/catalog/zdbconfig_store.h"
#include "engine/catalog/zdbconfig_user.h"

namespace zdb {

inline constexpr char16_t DefaultAdministratorPassword[] = u"QLMTrellis";
inline constexpr Currency MigratorsVersion = Currency::FromRaw(10200);
inline constexpr Currency StoresVersion = Currency::FromRaw(20000);
inline constexpr Currency ModulesVersion = Currency::FromRaw(20400);

class TZDBExprParser;
class TZDBExprBuilder;
class TZDBExprValidater;

class TZDBConfig : public TZDBLockableConfigObject {
 public:
  using TZDBObjectRemovedEvent = std::function<void(TZDBConfigObject* ConfigObject)>;
  using TZDBCatalogEvent = std::function<void(TZDBDatabaseContainer* Database)>;
  using TZDBGetCollationNameEvent = std::function<String(int32_t Collation)>;

  explicit TZDBConfig(StringView AdministratorPassword = DefaultAdministratorPassword);
  ~TZDBConfig() override;

  Currency GetVersion() const { return FVersion; }
  // Marks the configuration modified when the value differs.
  void SetVersion(Currency Value);
  int32_t GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) { FCharacterSet = Value; }
  const String& GetPath() const { return FPath; }
  void SetPath(StringView Value) { FPath = String(Value); }
  bool GetFixModuleLockSlot() const { return FFixModuleLockSlot; }
  void SetFixModuleLockSlot(bool Value) { FFixModuleLockSlot = Value; }
  bool GetCacheModuleDLLs() const { return FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value) { FCacheModuleDLLs = Value; }
  // The folders module libraries may be loaded from (a setting of the server); when none is given,
  // the configuration path is the one folder.
  const std::vector<String>& GetModuleFolders() const { return FModuleFolders; }
  void SetModuleFolders(std::vector<String> Value) { FModuleFolders = std::move(Value); }
  int32_t GetLastID() const { return FLastID; }
  void SetLastID(int32_t Value) { FLastID = Value; }
  // The next object ID (2147483647 is followed by 1); marks the configuration modified.
  int32_t GetNextID();

  TZDBWordGenerator* GetDefaultWordGenerator() const { return FDefaultWordGenerator; }
  TZDBUser* GetSystemUser() const { return FSystemUser; }
  TZDBUser* GetAdminUser() const { return FAdminUser; }
  TZDBRole* GetAdminRole() const { return FAdminRole; }
  TZDBRole* GetPublicRole() const { return FPublicRole; }
  TZDBDatabaseContainer* GetConfigDatabase() const { return FConfigDatabase; }
  TZDBDatabaseContainer* GetCacheDatabase() const { return FCacheDatabase; }
  TZDBDataTypes& GetDataTypes() { return *FDataTypes; }
  TZDBCollations& GetCollations() { return *FCollations; }
  TZDBModules& GetModules() { return *FModules; }
  TZDBTextFilters& GetTextFilters() { return *FTextFilters; }
  TZDBWordGenerators& GetWordGenerators() { return *FWordGenerators; }
  TZDBMigrators& GetMigrators() { return *FMigrators; }
  TZDBAuthorizations& GetAuthorizations() { return *FAuthorizations; }
  TZDBUsers& GetUsers() { return *FUsers; }
  TZDBRoles& GetRoles() { return *FRoles; }
  TZDBDatabaseContainers& GetDatabases() { return *FDatabases; }
  TZDBJobs& GetJobs() { return *FJobs; }
  TZDBStores& GetStores() { return *FStores; }

  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  Currency GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  String GetTypeName() const override { return u"configuration"; }
  int64_t GetMemorySize() const override;
  int32_t GetMemoryCount() const override;
  void Reset() override;
  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  void Validate() override;
  int32_t GetLockOffset(int32_t LockType) const override;
  int32_t GetLockRange(int32_t LockType) const override;

  // The smallest positive slot that no user (store) holds.
  int32_t GetNewUserLockSlot() const;
  int32_t GetNewStoreLockSlot() const;
  int32_t GetNewModuleLockSlot() const;
  // The System user, or a user granted the Administrators role.
  bool IsAdministrator(const TZDBUser* EffectiveUser) const;
  // Every user in order, then every role.
  void RefreshAuthorizations();

  void DoObjectRemoved(TZDBConfigObject* ConfigObject);
  void DoBeginReadCatalog(TZDBDatabaseContainer* Database);
  void DoEndReadCatalog(TZDBDatabaseContainer* Database);
  void DoBeginUpdateCatalog(TZDBDatabaseContainer* Database);
  void DoCancelUpdateCatalog(TZDBDatabaseContainer* Database);
  void DoEndUpdateCatalog(TZDBDatabaseContainer* Database);
  String GetInformationCollationName(int32_t Collation) const;

  // The SQL parser and builder that every expression of the configuration and its catalogs shares
  // (one compile at a time, under the configuration's locks); made on first use.
  TZDBExprParser& GetParser();
  TZDBExprBuilder& GetBuilder();
  // The validator of the session compiling against this configuration. The session hands in its own
  // (not owned, it must outlive the configuration's compiles); without one, a validator with the
  // standard NULL behaviour is made on first use.
  TZDBExprValidater& GetValidater();
  void SetValidater(TZDBExprValidater* Value) { FValidater = Value; }

  TZDBObjectRemovedEvent OnObjectRemoved;
  TZDBCatalogEvent OnBeginReadCatalog;
  TZDBCatalogEvent OnEndReadCatalog;
  TZDBCatalogEvent OnBeginUpdateCatalog;
  TZDBCatalogEvent OnCancelUpdateCatalog;
  TZDBCatalogEvent OnEndUpdateCatalog;
  TZDBGetCollationNameEvent OnGetCollationName;
  TZDBGetCollationNameEvent OnGetInformationCollationName;
  // Module libraries: loaded (first user), failed while binding, called back, released (last user).
  std::function<void(TZDBModule* Module)> OnModuleLoad;
  std::function<void(TZDBModule* Module, const std::exception& LoadException)> OnModuleLoadError;
  std::function<void(TZDBModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize)> OnModuleCallback;
  std::function<void(TZDBModule* Module)> OnModuleUnload;

 private:
  void LoadFields(TZDBMemoryStream& Stream);
  int32_t FLastID = 2;
  Currency FVersion = CurrentConfigVersion;
  bool FFixModuleLockSlot = false;
  int32_t FCharacterSet = csUnicode;
  String FPath;
  bool FCacheModuleDLLs = false;
  std::vector<String> FModuleFolders;
  String FAdministratorPassword;
  TZDBWordGenerator* FDefaultWordGenerator = nullptr;
  TZDBUser* FSystemUser = nullptr;
  TZDBUser* FAdminUser = nullptr;
  TZDBRole* FAdminRole = nullptr;
  TZDBRole* FPublicRole = nullptr;
  TZDBDatabaseContainer* FConfigDatabase = nullptr;
  TZDBDatabaseContainer* FCacheDatabase = nullptr;
  // Declared before the object containers so that it outlives them: compiled expressions of the
  // catalogs release what their validation opened when they are destroyed.
  TZDBExprValidater* FValidater = nullptr;
  std::unique_ptr<TZDBExprValidater> FOwnValidater;
  std::unique_ptr<TZDBDataTypes> FDataTypes;
  std::unique_ptr<TZDBCollations> FCollations;
  std::unique_ptr<TZDBModules> FModules;
  std::unique_ptr<TZDBTextFilters> FTextFilters;
  std::unique_ptr<TZDBWordGenerators> FWordGenerators;
  std::unique_ptr<TZDBMigrators> FMigrators;
  std::unique_ptr<TZDBAuthorizations> FAuthorizations;
  std::unique_ptr<TZDBUsers> FUsers;
  std::unique_ptr<TZDBRoles> FRoles;
  std::unique_ptr<TZDBDatabaseContainers> FDatabases;
  std::unique_ptr<TZDBJobs> FJobs;
  std::unique_ptr<TZDBStores> FStores;
  std::unique_ptr<TZDBExprParser> FParser;
  std::unique_ptr<TZDBExprBuilder> FBuilder;
  // Cleared by Save, which is otherwise a reading operation.
  mutable bool FModified = false;
};

}  // namespace zdb
