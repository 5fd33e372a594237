// CREATE, ALTER, DROP and RENAME STORE through the session's configuration protocol. A store's folder
// is never renamed; what a drop deletes is the store manager's to decide.

#include "engine/catalog/zdbconfig_root.h"
#include "engine/client/zdbengine.h"
#include "engine/files/zdbfile_path.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_session_steps.h"
#include "engine/local/zdblocal_store.h"

namespace zdb {

TZDBStore* TZDBLocalSessionManager::BeginCreateStore(const String& NewStoreName) {
  return static_cast<TZDBStore*>(BeginCreateEntry(u"CREATE STORE %s", NewStoreName, [this] {
    // No owner: a store belongs to the configuration, not to the user who made it.
    std::unique_ptr<TZDBPrivilegedConfigObject> store = FConfig->GetStores().GetNewObject(nullptr);
    // Each new store gets its own lock slot from the configuration before it is handed out, as
    // modules do.
    static_cast<TZDBStore&>(*store).SetLockSlot(FConfig->GetNewStoreLockSlot());
    // The defaults are granted while the store is still private to this factory, so the caller
    // receives it with them in place.
    store->GrantDefaultPrivileges();
    // Ownership moves to a pointer of the base type that BeginCreateEntry works with; nothing can
    // throw between the release and the new owner.
    return std::unique_ptr<TZDBConfigObject>(store.release());
  }));
}

void TZDBLocalSessionManager::EndCreateStore(TZDBStore* NewStore) { EndCreateEntry(FConfig->GetStores(), NewStore); }

void TZDBLocalSessionManager::CancelCreateStore(TZDBStore* NewStore) { CancelCreateEntry(NewStore); }

TZDBStore* TZDBLocalSessionManager::BeginAlterStore(const String& ExistingStoreName) {
  return static_cast<TZDBStore*>(
      BeginAlterEntry(FConfig->GetStores(), u"ALTER STORE %s", ExistingStoreName, false, false, true));
}

void TZDBLocalSessionManager::EndAlterStore(TZDBStore* ExistingStore) { EndAlterEntry(ExistingStore); }

void TZDBLocalSessionManager::CancelAlterStore(TZDBStore* ExistingStore) { CancelAlterEntry(ExistingStore); }

void TZDBLocalSessionManager::DropStore(const String& StoreName, bool KeepContents) {
  // CheckSystemEntry belongs to the session, hence the captured this; modules and the other kinds
  // ask the entry itself instead.
  DropEntry(FConfig->GetStores(), u"DROP STORE %s", StoreName,
            {.Check = [this](TZDBConfigObject& Store) { CheckSystemEntry(Store); },
             .Work =
                 [this, KeepContents](TZDBConfigObject& Entry) {
                   auto& store = static_cast<TZDBStore&>(Entry);
                   // The second function runs only if the drop fails; success goes on to the
                   // release below. Either way the session keeps no manager for this store.
                   localsteps::Guarded([&] { GetStoreManager(store)->Drop(KeepContents); },
                                       [&] { ReleaseStoreManager(store); });
                   ReleaseStoreManager(store);
                 }});
}

void TZDBLocalSessionManager::RenameStore(const String& ExistingStoreName, const String& NewStoreName) {
  // Work sets the internal name and touches no files, so the folder stays as it is.
  RenameEntry(FConfig->GetStores(), u"RENAME STORE %s TO %s", ExistingStoreName, NewStoreName,
              {.Check = [this](TZDBConfigObject& Store) { CheckSystemEntry(Store); },
               .Work = [&](TZDBConfigObject& Store) { Store.SetInternalName(NewStoreName); }});
}

// ---- session settings ---------------------------------------------------------------------------------

void TZDBLocalSessionManager::SetStoreSetting(String& Setting, const String& StoreName, StringView TableName,
                                              StringView SettingName) {
  // The read section covers lookup, assignment and table reset together, so the store cannot be
  // looked up in one state of the configuration and set in another.
  FConfigManager->BeginRead();
  localsteps::Guarded(
      [&] {
        // An empty name skips the lookup and clears the setting. For any other name the result is
        // unused: the call is there to raise an error for a missing store, before the old setting
        // is overwritten.
        if (!StoreName.empty()) FConfig->GetStores().FindByName(StoreName, FCurrentUser, true);
        Setting = StoreName;
        ResetConfigDatabaseTable(TableName);
      },
      [&] { FConfigManager->EndRead(); });
  // Ends the read section on success; the guard above does it on failure, so exactly one of them
  // runs.
  FConfigManager->EndRead();
  SettingStatusMessage(SettingName);
}

void TZDBLocalSessionManager::SetBackupsStore(const String& StoreName) {
  SetStoreSetting(FBackupsStore, StoreName, u"Backups", u"backups store");
}

void TZDBLocalSessionManager::SetUpdatesStore(const String& StoreName) {
  SetStoreSetting(FUpdatesStore, StoreName, u"Updates", u"updates store");
}

void TZDBLocalSessionManager::SetFilesStore(const String& StoreName) {
  SetStoreSetting(FFilesStore, StoreName, TZDBStoreFiles::GetTableName(), u"files store");
}

void TZDBLocalSessionManager::SetMigrator(const String& MigratorName) {
  FConfigManager->BeginRead();
  localsteps::Guarded(
      [&] {
        // Unlike the store lookup, this one takes no user.
        if (!MigratorName.empty()) FConfig->GetMigrators().FindByName(MigratorName, true);
        FMigrator = MigratorName;
        // Five tables depend on this one setting, which is why SetStoreSetting, with its single
        // table, does not serve here.
        for (StringView table :
             {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"}) {
          ResetConfigDatabaseTable(table);
        }
      },
      [&] { FConfigManager->EndRead(); });
  FConfigManager->EndRead();
  SettingStatusMessage(u"migrator");
}

}  // namespace zdb
