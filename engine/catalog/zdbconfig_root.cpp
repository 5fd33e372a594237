/*
 * Builds the tree of configuration containers with its built-in users, roles, databases and word
 * generator, then copies, stores, loads, measures and validates that tree as a whole. Save and
 * LoadFields walk the stored containers in one shared order, and Load runs LoadFields twice, first
 * on a temporary TZDBConfig and then on this object. FModified links these paths: SetVersion and
 * GetNextID raise it, while the constructor, Save and LoadFields clear it. Raw pointers such as
 * FSystemUser and FAdminRole point at objects that the containers own. Expression helpers are made
 * when first asked for, and notifications go out through optional handlers.
 */
#include "engine/catalog/zdbconfig_root.h"

#include "engine/foundation/zdbnumeric.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_parser.h"
#include "engine/sql/zdbsql_validate.h"

namespace zdb {

// The order matters: containers come first because the built-in objects are added to them, and the
// System user and the Administrators role must exist before the Administrator is granted that
// role. The System user is also passed to both databases and to their privilege grants.
TZDBConfig::TZDBConfig(StringView AdministratorPassword)
    : TZDBLockableConfigObject(nullptr), FAdministratorPassword(AdministratorPassword) {
  // The root has a fixed ID outside the GetNextID sequence, whose first result is 3 because
  // FLastID starts at 2.
  FID = 1;
  FDataTypes = std::make_unique<TZDBDataTypes>(this);
  FCollations = std::make_unique<TZDBCollations>(this);
  FModules = std::make_unique<TZDBModules>(this);
  FTextFilters = std::make_unique<TZDBTextFilters>(this);
  FWordGenerators = std::make_unique<TZDBWordGenerators>(this);
  FMigrators = std::make_unique<TZDBMigrators>(this);
  FAuthorizations = std::make_unique<TZDBAuthorizations>(this);
  FUsers = std::make_unique<TZDBUsers>(this);
  FRoles = std::make_unique<TZDBRoles>(this);
  FDatabases = std::make_unique<TZDBDatabaseContainers>(this);
  FJobs = std::make_unique<TZDBJobs>(this);
  FStores = std::make_unique<TZDBStores>(this);
  for (TZDBConfigObject* container :
       std::initializer_list<TZDBConfigObject*>{FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(),
                                                FWordGenerators.get(), FMigrators.get(), FAuthorizations.get(),
                                                FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(),
                                                FStores.get()})
    container->SetParent(this);

  auto generator = std::make_unique<TZDBWordGenerator>(this);
  generator->SetSystemObject(true);
  generator->SetName(u"Default");
  generator->SetDescription(u"Default Word Generator");
  // AddOwned takes over the object, and the member keeps only a plain pointer to it. The same
  // pattern is used for each built-in object below.
  FDefaultWordGenerator = FWordGenerators->AddOwned(std::move(generator));

  auto system = std::make_unique<TZDBUser>(this);
  system->SetSystemObject(true);
  system->SetName(u"System");
  system->SetDescription(u"System User");
  // No user exists yet, so this yields slot 1. The System user has to be in FUsers before the
  // Administrator asks for a slot, which then yields 2; asking earlier would give both the same
  // slot.
  system->SetLockSlot(GetNewUserLockSlot());
  FSystemUser = FUsers->AddOwned(std::move(system));

  auto adminRole = std::make_unique<TZDBRole>(this);
  adminRole->SetName(u"Administrators");
  adminRole->SetDescription(u"Administrators Role");
  adminRole->SetSystemObject(true);
  FAdminRole = FRoles->AddOwned(std::move(adminRole));

  auto publicRole = std::make_unique<TZDBRole>(this);
  publicRole->SetName(u"Public");
  publicRole->SetDescription(u"Public Role");
  publicRole->SetSystemObject(true);
  FPublicRole = FRoles->AddOwned(std::move(publicRole));

  auto admin = std::make_unique<TZDBUser>(this);
  admin->SetName(u"Administrator");
  admin->SetDescription(u"Administrator User");
  admin->SetPassword(FAdministratorPassword);
  admin->SetLockSlot(GetNewUserLockSlot());
  // This grant is what makes IsAdministrator return true for the Administrator, who is not
  // recognised by pointer as the System user is.
  admin->GrantRole(FSystemUser, FAdminRole);
  FAdminUser = FUsers->AddOwned(std::move(admin));

  auto configDatabase = std::make_unique<TZDBDatabaseContainer>(this, FSystemUser);
  configDatabase->SetSystemObject(true);
  configDatabase->SetReadOnly(true);
  configDatabase->SetName(u"Configuration");
  configDatabase->SetDescription(u"Configuration Database");
  configDatabase->GrantDefaultPrivileges();
  configDatabase->GrantPrivilege(FSystemUser, FPublicRole, PrivilegeSelect);
  configDatabase->SetSessionIsolation(true);
  FConfigDatabase = FDatabases->AddOwned(std::move(configDatabase));

  auto cacheDatabase = std::make_unique<TZDBDatabaseContainer>(this, FSystemUser);
  cacheDatabase->SetSystemObject(true);
  cacheDatabase->SetName(u"__Cursor__Cache");
  cacheDatabase->SetDescription(u"Cached Cursors Database");
  cacheDatabase->GrantDefaultPrivileges();
  cacheDatabase->GrantAllPrivileges(FSystemUser, FPublicRole);
  cacheDatabase->SetSessionIsolation(true);
  FCacheDatabase = FDatabases->AddOwned(std::move(cacheDatabase));
  // Comes last, so that whatever raised the flag while the objects were made does not leave a new
  // configuration marked as changed.
  FModified = false;
}

// Defined here because the header only forward declares the parser, builder and validator, and
// unique_ptr needs the complete types to delete them. Members go in reverse order of declaration:
// builder and parser first, then the containers, then FOwnValidater.
TZDBConfig::~TZDBConfig() = default;

TZDBExprParser& TZDBConfig::GetParser() {
  if (FParser == nullptr) FParser = std::make_unique<TZDBExprParser>();
  return *FParser;
}

TZDBExprBuilder& TZDBConfig::GetBuilder() {
  if (FBuilder == nullptr) FBuilder = std::make_unique<TZDBExprBuilder>();
  return *FBuilder;
}

// The session's validator wins over the own one, which is kept meanwhile and used again after
// SetValidater(nullptr). Since the answer can change with SetValidater, ask again for each compile
// instead of holding on to the reference.
TZDBExprValidater& TZDBConfig::GetValidater() {
  if (FValidater != nullptr) return *FValidater;
  if (FOwnValidater == nullptr) FOwnValidater = std::make_unique<TZDBExprValidater>(true);
  return *FOwnValidater;
}

void TZDBConfig::SetVersion(Currency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

int32_t TZDBConfig::GetNextID() {
  IncrementWrapping(FLastID);
  FModified = true;
  return FLastID;
}

int64_t TZDBConfig::GetMemorySize() const {
  // Each path character counts as two bytes, so a path of 10 characters adds 20.
  int64_t size = TZDBLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size());
  for (const TZDBConfigObject* container :
       std::initializer_list<const TZDBConfigObject*>{FDataTypes.get(), FCollations.get(), FModules.get(),
                                                      FTextFilters.get(), FWordGenerators.get(), FMigrators.get(),
                                                      FUsers.get(), FRoles.get(), FAuthorizations.get(),
                                                      FDatabases.get(), FJobs.get(), FStores.get()})
    size += container->GetMemorySize();
  return size;
}

int32_t TZDBConfig::GetMemoryCount() const {
  // Starts at 1 for the root itself; each container then adds the number of its direct elements,
  // not itself.
  int32_t count = 1;
  for (const TZDBConfigObjects* container :
       std::initializer_list<const TZDBConfigObjects*>{FDataTypes.get(), FCollations.get(), FModules.get(),
                                                       FTextFilters.get(), FWordGenerators.get(), FMigrators.get(),
                                                       FUsers.get(), FRoles.get(), FAuthorizations.get(),
                                                       FDatabases.get(), FJobs.get(), FStores.get()})
    count += container->GetCount();
  return count;
}

void TZDBConfig::Reset() {
  TZDBLockableConfigObject::Reset();
  for (TZDBConfigObject* container :
       std::initializer_list<TZDBConfigObject*>{FTextFilters.get(), FWordGenerators.get(), FUsers.get(), FRoles.get(),
                                                FDatabases.get(), FJobs.get(), FStores.get(), FModules.get()})
    container->Reset();
}

// Copies the version, the ID counter and the stored containers. The character set, path, module
// folders and event handlers are not copied here. Taking over FLastID lets new IDs continue after
// those the source has handed out.
void TZDBConfig::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBLockableConfigObject::Assign(FromObject, CopyReferences);
  const auto* from = dynamic_cast<const TZDBConfig*>(&FromObject);
  // A source of another type contributes only what the base class copied above.
  if (from == nullptr) return;
  FVersion = from->FVersion;
  FLastID = from->FLastID;
  FTextFilters->Assign(*from->FTextFilters, CopyReferences);
  FWordGenerators->Assign(*from->FWordGenerators, CopyReferences);
  FMigrators->Assign(*from->FMigrators, CopyReferences);
  FUsers->Assign(*from->FUsers, CopyReferences);
  FRoles->Assign(*from->FRoles, CopyReferences);
  FDatabases->Assign(*from->FDatabases, CopyReferences);
  FJobs->Assign(*from->FJobs, CopyReferences);
  FStores->Assign(*from->FStores, CopyReferences);
  FModules->Assign(*from->FModules, CopyReferences);
}

// The order of these calls is the file format, so LoadFields must read in exactly the same order.
// A container added to the format also needs a version check there, because older files do not
// hold it.
void TZDBConfig::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FTextFilters->Save(Stream, CRCOnly);
  FWordGenerators->Save(Stream, CRCOnly);
  FMigrators->Save(Stream, CRCOnly);
  FUsers->Save(Stream, CRCOnly);
  FRoles->Save(Stream, CRCOnly);
  FDatabases->Save(Stream, CRCOnly);
  FJobs->Save(Stream, CRCOnly);
  FStores->Save(Stream, CRCOnly);
  FModules->Save(Stream, CRCOnly);
  FModified = false;
}

void TZDBConfig::LoadFields(TZDBMemoryStream& Stream) {
  const Currency version = LoadCurrency(Stream);
  // Checked before FVersion is overwritten, so a refused version never becomes the version of this
  // configuration.
  CheckVersion(version);
  // Must be set before the containers load: the checks below use it, and GetConfigVersion reports
  // it to the objects being read.
  FVersion = version;
  FLastID = LoadInteger(Stream);
  FTextFilters->Load(Stream);
  FWordGenerators->Load(Stream);
  // This bound is exclusive while the two below are inclusive: a stream of raw version 10200 has
  // no migrators, but one of 20000 has stores. With 20000 the modules are skipped, as 20000 is
  // below 20400. Reading a container the stream lacks would take the following bytes for its
  // count.
  if (FVersion > MigratorsVersion) FMigrators->Load(Stream);
  FUsers->Load(Stream);
  FRoles->Load(Stream);
  FDatabases->Load(Stream);
  FJobs->Load(Stream);
  if (FVersion >= StoresVersion) FStores->Load(Stream);
  if (FVersion >= ModulesVersion) FModules->Load(Stream);
  FModified = false;
}

void TZDBConfig::Load(TZDBMemoryStream& Stream) {
  // With a check scope already active, the stream is read once, straight into this object.
  // Otherwise the scope made below covers both the trial read and the real one.
  if (TZDBStreamCheckScope::Active()) {
    LoadFields(Stream);
    return;
  }
  TZDBStreamCheckScope scope;
  // The configuration need not begin at position 0 of the stream, so the second pass has to return
  // to this place.
  const int32_t start = static_cast<int32_t>(Stream.GetPosition());
  {
    // Read everything once into a scratch configuration, so that a damaged stream changes nothing here.
    TZDBConfig scratch(FAdministratorPassword);
    // The character set is not part of the stream, so it is handed over to make both passes read
    // under the same setting.
    scratch.SetCharacterSet(FCharacterSet);
    scratch.LoadFields(Stream);
  }
  Stream.SetPositionDirect(start);
  LoadFields(Stream);
}

void TZDBConfig::Validate() {
  TZDBLockableConfigObject::Validate();
  for (TZDBConfigObject* container :
       std::initializer_list<TZDBConfigObject*>{FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(),
                                                FStores.get(), FModules.get()})
    container->Validate();
}

int32_t TZDBConfig::GetLockOffset(int32_t LockType) const { return LockOffsetOf(TZDBLockKind::Config, LockType, 1); }
int32_t TZDBConfig::GetLockRange(int32_t LockType) const { return LockRangeOf(TZDBLockKind::Config, LockType); }

// The slot is not reserved: it counts as taken only once a user holding it is in FUsers, so two
// calls in a row give the same number. With slots 1, 2 and 4 in use the result is 3. The store and
// module versions below work the same way on their own containers.
int32_t TZDBConfig::GetNewUserLockSlot() const {
  return SmallestFreeLockSlot(*FUsers, [](const TZDBConfigObject* user) { return static_cast<const TZDBUser*>(user)->GetLockSlot(); });
}

int32_t TZDBConfig::GetNewStoreLockSlot() const {
  return SmallestFreeLockSlot(*FStores,
                  [](const TZDBConfigObject* store) { return static_cast<const TZDBStore*>(store)->GetLockSlot(); });
}

int32_t TZDBConfig::GetNewModuleLockSlot() const {
  return SmallestFreeLockSlot(*FModules,
                  [](const TZDBConfigObject* module) { return static_cast<const TZDBModule*>(module)->GetLockSlot(); });
}

// A null user is no administrator. The System user is matched by pointer and needs no role, so a
// System user belonging to another configuration does not match here.
bool TZDBConfig::IsAdministrator(const TZDBUser* EffectiveUser) const {
  return EffectiveUser != nullptr && (EffectiveUser == FSystemUser || EffectiveUser->HasBeenGrantedRole(FAdminRole));
}

// Rebuilds the list from nothing, adding the same pointers that FUsers and FRoles hold. It is a
// snapshot, so a user or role added later appears only after the next call. The null checks allow
// a call while the constructor is still making containers, as FAuthorizations is made before the
// other two.
void TZDBConfig::RefreshAuthorizations() {
  if (FAuthorizations == nullptr) return;
  FAuthorizations->Clear();
  if (FUsers != nullptr)
    for (TZDBConfigObject* user : FUsers->GetObjects()) FAuthorizations->Add(user);
  if (FRoles != nullptr)
    for (TZDBConfigObject* role : FRoles->GetObjects()) FAuthorizations->Add(role);
}

// Handlers are optional here and in the catalog notifications below; calling an empty
// std::function would throw std::bad_function_call.
void TZDBConfig::DoObjectRemoved(TZDBConfigObject* ConfigObject) {
  if (OnObjectRemoved) OnObjectRemoved(ConfigObject);
}
void TZDBConfig::DoBeginReadCatalog(TZDBDatabaseContainer* Database) {
  if (OnBeginReadCatalog) OnBeginReadCatalog(Database);
}
void TZDBConfig::DoEndReadCatalog(TZDBDatabaseContainer* Database) {
  if (OnEndReadCatalog) OnEndReadCatalog(Database);
}
void TZDBConfig::DoBeginUpdateCatalog(TZDBDatabaseContainer* Database) {
  if (OnBeginUpdateCatalog) OnBeginUpdateCatalog(Database);
}
void TZDBConfig::DoCancelUpdateCatalog(TZDBDatabaseContainer* Database) {
  if (OnCancelUpdateCatalog) OnCancelUpdateCatalog(Database);
}
void TZDBConfig::DoEndUpdateCatalog(TZDBDatabaseContainer* Database) {
  if (OnEndUpdateCatalog) OnEndUpdateCatalog(Database);
}

// Without a handler the name is empty, which a caller cannot tell from a handler that returned an
// empty name.
String TZDBConfig::GetInformationCollationName(int32_t Collation) const {
  return OnGetInformationCollationName ? OnGetInformationCollationName(Collation) : String();
}

}  // namespace zdb
