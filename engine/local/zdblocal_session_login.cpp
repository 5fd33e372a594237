// The local session's life (open, close, its configuration files), login and logout, the current
// user and its stack, the rights checks, and the database and store managers it hands out.

#include "engine/client/zdbmanager_store.h"
#include "engine/files/zdbfile_path.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_cached_updates.h"
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

using localsteps::TAllSteps;

// ---- open and close --------------------------------------------------------------------------------

void TZDBLocalSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                   const String& SessionDescription) {
  // A second Open is ignored, including any new names passed with it.
  if (GetOpened()) return;
  Initialize();
  TZDBSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    OpenConfiguration();
  } catch (...) {
    // The configuration may be only partly open here, so closing it can fail in turn. That error
    // is swallowed and the remaining teardown still runs, in the reverse order of the opening.
    try {
      CloseConfiguration();
    } catch (...) {
      // The error of the open is the one to report.
    }
    TZDBSessionManager::Close();
    Uninitialize();
    // The inner handler has ended by now, so this rethrows the error of the open and not one from
    // CloseConfiguration.
    throw;
  }
}

void TZDBLocalSessionManager::Close() {
  if (!GetOpened()) return;
  // Logout has to come first: it releases the user's lock and writes an event, and both need
  // managers that CloseConfiguration closes.
  Logout();
  try {
    CloseConfiguration();
  } catch (...) {
    // A failed close of the configuration still closes the base session and uninitializes, so that
    // GetOpened does not keep reporting a session whose parts are gone.
    TZDBSessionManager::Close();
    Uninitialize();
    throw;
  }
  TZDBSessionManager::Close();
  Uninitialize();
}

void TZDBLocalSessionManager::OpenConfiguration() {
  FLockManager->Open();
  FConfigManager->Open();
  FLogManager->Open();
  // WriteLogEvent queues events while the log manager is not open. They are replayed as soon as it
  // is, and get their timestamp at this point.
  WritePendingLogEvents();
  // Each session has its own Configuration database, under a path of its own.
  if (TZDBDatabaseContainer* configDatabase = FConfig->GetConfigDatabase()) {
    configDatabase->SetPath(AddTrailingBackslash(GetProcessName()) + AddTrailingBackslash(IntToText(GetHandle())) +
                            AddTrailingBackslash(GetName()) + configDatabase->GetName());
  }
  OpenConfigDatabase();
  CreateConfigurationTables();
}

void TZDBLocalSessionManager::CloseConfiguration() {
  // Each step runs even if an earlier one failed, and RaiseFirst at the end reports the first
  // failure. One bad database therefore does not keep the stores or the log from being closed.
  TAllSteps steps;
  // Open also calls this after a failed start, so the configuration and its managers are tested
  // before use.
  if (FConfig) {
    steps.Run([&] { FConfig->GetTextFilters().CloseModules(); });
    steps.Run([&] { FConfig->GetWordGenerators().CloseModules(); });
  }
  steps.Run([&] { CloseDatabaseManagers(); });
  steps.Run([&] { CloseStoreManagers(); });
  // After the databases, whose cursors may still hold cache cursors of the cache session.
  steps.Run([&] { FCachedUpdatesManager.reset(); });
  // CloseDatabaseManagers skipped this database, so it is closed here and then dropped. The drop
  // still needs its manager, so the managers may be freed only afterwards.
  steps.Run([&] { CloseConfigDatabase(); });
  steps.Run([&] { DropConfigDatabase(); });
  FreeDatabaseManagers();
  FreeStoreManagers();
  const TZDBLocalSessionEngineManagerSettings& settings = GetSettings();
  // Both settings are needed for a drop: a configuration in memory that is not isolated may be in
  // use by other sessions and is only closed.
  if (settings.GetConfigMemory() && settings.GetConfigMemorySessionIsolation()) {
    // Nobody else can reach an isolated configuration: it goes with its session.
    if (FConfigManager) steps.Run([&] { FConfigManager->Drop(); });
    if (FLogManager) steps.Run([&] { FLogManager->Drop(); });
    if (FLockManager) steps.Run([&] { FLockManager->Drop(); });
  } else {
    if (FConfigManager) steps.Run([&] { FConfigManager->Close(); });
    if (FLogManager) steps.Run([&] { FLogManager->Close(); });
    // The lock manager was opened first and goes last, so it is still there while the
    // configuration and the log close.
    if (FLockManager) steps.Run([&] { FLockManager->Close(); });
  }
  steps.RaiseFirst();
}

// ---- login and logout ------------------------------------------------------------------------------

void TZDBLocalSessionManager::Login(const String& UserName, const String& Password) {
  String userName = UserName;
  String password = Password;
  // An empty password counts as not given: the user is then asked through DoLogin, even though a
  // name was passed.
  bool present = !userName.empty() && !password.empty();
  bool go = true;
  int32_t failures = 0;
  bool locked = false;
  // The read section spans the whole loop, the DoLogin calls included, so the user found stays
  // valid until the lock on it is taken.
  FConfigManager->BeginRead();
  try {
    // If somebody is logged in already, the loop does not run and the arguments are ignored.
    while (FCurrentUser == nullptr) {
      if (!present) present = DoLogin(userName, password, go);
      if (!present) LoginError(ZDB_DETAIL_LOGIN_INCORRECT);
      if (!go) LoginError(ZDB_DETAIL_LOGIN_ABORTED);
      // The lookup gives null for an unknown name, which then takes the same path as a wrong
      // password; the caller is not told which of the two it was.
      auto* user = static_cast<TZDBUser*>(FConfig->GetUsers().FindByName(userName, false));
      if (user != nullptr && user->Login(password)) {
        SetCurrentUser(user);
        FCurrentUserID = user->GetID();
        // The shared lock on the user's entry is held for as long as the login lasts; Logout
        // releases it.
        FLockManager->LockObject(*user, ltShared, TZDBLockManager::NoTimeout);
        // Set only once the lock is held, so the handler below never releases a lock that was not
        // taken.
        locked = true;
        WriteLogEvent(lcInformation, ZDB_EVENT_LOGIN, u"", 0);
        break;
      }
      SetCurrentUser(nullptr);
      FCurrentUserID = 0;
      // Clearing both makes the next round ask again instead of retrying the rejected pair.
      userName.clear();
      password.clear();
      present = false;
      // The failure is counted before the comparison: with a limit of 3, the third rejection
      // raises the error and there is no fourth question.
      if (++failures >= ZDB_MAX_LOGIN_ATTEMPTS) LoginError(ZDB_DETAIL_LOGIN_ATTEMPTS);
    }
  } catch (const std::exception& e) {
    // A failed login leaves nobody logged in and holds no lock on the user.
    if (locked && FCurrentUser != nullptr) {
      // Unlocking needs FCurrentUser, so it comes before the reset. An error here is dropped in
      // favour of the one that ended the login.
      try {
        FLockManager->UnlockObject(*FCurrentUser, ltShared);
      } catch (...) {
      }
    }
    SetCurrentUser(nullptr);
    FCurrentUserID = 0;
    // The read section ends before the error is logged and rethrown; the normal path ends it after
    // the try block.
    FConfigManager->EndRead();
    LogException(e, ZDB_EVENT_LOGIN);
    throw;
  }
  FConfigManager->EndRead();
}

void TZDBLocalSessionManager::Logout() {
  // The logged-in user is the first one saved while the session works as another user.
  TZDBUser* user = FCurrentUsers.empty() ? FCurrentUser : FCurrentUsers.front();
  // Nobody logged in is no error, so Close can call this at any time.
  if (user == nullptr) return;
  try {
    FLockManager->UnlockObject(*user, ltShared);
  } catch (const std::exception& e) {
    // If the lock cannot be released, the error is logged and raised, and the user stays logged
    // in.
    LogException(e, ZDB_EVENT_LOGOUT);
    throw;
  }
  // Written before the user is cleared, because the event takes its user name from the session.
  WriteLogEvent(lcInformation, ZDB_EVENT_LOGOUT, u"", 0);
  FCurrentUsers.clear();
  SetCurrentUser(nullptr);
  FCurrentUserID = 0;
}

// ---- the current user --------------------------------------------------------------------------------

void TZDBLocalSessionManager::RefreshCurrentUserName() {
  // Copied into the name's own storage: a copy made first, as a choice between the user's name and an
  // empty text would make it, took an allocation at every change of user.
  if (FCurrentUser != nullptr)
    FCurrentUserName = FCurrentUser->GetName();
  else
    FCurrentUserName.clear();
}

void TZDBLocalSessionManager::SetCurrentUser(TZDBUser* User) {
  FCurrentUser = User;
  // The name is cached, so GetCurrentUserName need not touch the user object while nothing is
  // saved. Code that assigns FCurrentUser directly has to keep this in mind.
  RefreshCurrentUserName();
}

void TZDBLocalSessionManager::PushCurrentUser() {
  // A null user is saved as well, so each push has its pop even when nobody is logged in.
  FCurrentUsers.push_back(FCurrentUser);
  // While a user is saved the name given is the first saved user's (GetCurrentUserName): the System
  // user's is not taken (every run of a stored routine pushes it).
  FCurrentUser = FConfig->GetSystemUser();
}

void TZDBLocalSessionManager::PopCurrentUser() {
  // A pop without a matching push changes nothing.
  if (FCurrentUsers.empty()) return;
  TZDBUser* saved = FCurrentUsers.back();
  FCurrentUsers.pop_back();
  FCurrentUser = saved;
  // Only the outermost pop refreshes the name. With user A, two pushes save A and System; the
  // first pop restores System, the second A, and the name is then read again.
  if (FCurrentUsers.empty()) RefreshCurrentUserName();
}

TZDBUser* TZDBLocalSessionManager::GetSavedCurrentUser() const {
  // The most recently saved user, in contrast to GetCurrentUserName, which goes by the first one.
  // They differ once pushes are nested.
  return FCurrentUsers.empty() ? nullptr : FCurrentUsers.back();
}

String TZDBLocalSessionManager::GetCurrentUserName() const {
  // Work done as the System user is still reported under the login's name; a null first entry
  // gives an empty name.
  if (!FCurrentUsers.empty()) return FCurrentUsers.front() != nullptr ? FCurrentUsers.front()->GetName() : String();
  return FCurrentUserName;
}

bool TZDBLocalSessionManager::IsSystemUser(const TZDBUser* User) const {
  // Null stands for the current user, so between PushCurrentUser and PopCurrentUser the answer
  // without an argument is true.
  const TZDBUser* user = User != nullptr ? User : FCurrentUser;
  return user != nullptr && FConfig != nullptr && user == FConfig->GetSystemUser();
}

bool TZDBLocalSessionManager::IsAdministrator(const TZDBUser* EffectiveUser) const {
  const TZDBUser* user = EffectiveUser != nullptr ? EffectiveUser : FCurrentUser;
  return user != nullptr && FConfig != nullptr && FConfig->IsAdministrator(user);
}

// ---- rights ------------------------------------------------------------------------------------------

void TZDBLocalSessionManager::LoginError(StringView Reason) {
  throw EZDBException(ZDB_ERROR_LOGIN_FAILED, SubstituteArgs(ZDB_MSG_LOGIN_FAILED, {Reason}));
}

void TZDBLocalSessionManager::NotLoggedInError(StringView Operation) {
  throw EZDBException(ZDB_ERROR_LOGIN_REQUIRED, SubstituteArgs(ZDB_MSG_LOGIN_REQUIRED, {Operation}));
}

void TZDBLocalSessionManager::CheckLoggedIn(StringView Operation) {
  if (!GetLoggedIn()) NotLoggedInError(Operation);
}

void TZDBLocalSessionManager::AdministratorError(StringView Operation) {
  throw EZDBException(ZDB_ERROR_ADMINISTRATOR_REQUIRED, SubstituteArgs(ZDB_MSG_ADMINISTRATOR_REQUIRED, {Operation}));
}

void TZDBLocalSessionManager::ConfigReadOnlyError(StringView Operation) {
  throw EZDBException(ZDB_ERROR_READ_ONLY,
                      SubstituteArgs(ZDB_MSG_READ_ONLY, {FConfig->GetTypeName(), FConfig->GetName(), Operation}));
}

void TZDBLocalSessionManager::PrivilegeError(StringView Operation) {
  throw EZDBException(ZDB_ERROR_PRIVILEGE, SubstituteArgs(ZDB_MSG_PRIVILEGE, {Operation}));
}

void TZDBLocalSessionManager::CheckAdministrator(StringView Operation) {
  // Tests the current user, so code running under PushCurrentUser is judged as the System user and
  // not as the one who logged in.
  if (!IsAdministrator()) AdministratorError(Operation);
}

void TZDBLocalSessionManager::CheckConfigurationWritable(StringView Operation) {
  if (FConfig->GetReadOnly()) ConfigReadOnlyError(Operation);
}

void TZDBLocalSessionManager::StoreError(const TZDBStore& Store, StringView Message) {
  throw EZDBException(ZDB_ERROR_STORE, SubstituteArgs(ZDB_MSG_STORE, {Store.GetTypeName(), Store.GetName(), Message}));
}

void TZDBLocalSessionManager::RemoteStoreTargetError(const TZDBStore& Store) {
  StoreError(Store, u"A remote store cannot be the target of a local operation");
}

void TZDBLocalSessionManager::StoreReadError(const TZDBStore& Store, StringView FileName) {
  StoreError(Store, SubstituteArgs(u"Error reading from the file %s", {FileName}));
}

void TZDBLocalSessionManager::StoreWriteError(const TZDBStore& Store, StringView FileName) {
  StoreError(Store, SubstituteArgs(u"Error writing to the file %s", {FileName}));
}

// ---- databases and stores ----------------------------------------------------------------------------

std::unique_ptr<TZDBLocalDatabaseManagerBase> TZDBLocalSessionManager::CreateDatabaseManager(
    TZDBDatabaseContainer& Database) {
  TZDBFileManager& files = GetEngineManager().GetFileManagerForDatabase(Database, GetSettings().GetLargeFileSupport());
  // The cursor cache is the engine's own scratch database: nobody asks for its Information tables.
  const bool schemaInformation = &Database != FConfig->GetCacheDatabase();
  return std::make_unique<TZDBLocalDatabaseManager>(Database, schemaInformation, *this, files);
}

TZDBLocalDatabaseManagerBase* TZDBLocalSessionManager::GetDatabaseManager(TZDBDatabaseContainer& Database) {
  // The entry carries the handle of its manager, so repeated calls return the same manager while
  // it stays in the table.
  if (TZDBHandleObject* found = GetDatabaseManagers().FindObject(Database.GetManagerHandle())) {
    return static_cast<TZDBLocalDatabaseManagerBase*>(found);
  }
  std::unique_ptr<TZDBLocalDatabaseManagerBase> manager = CreateDatabaseManager(Database);
  GetDatabaseManagers().AddObject(manager.get(), false);
  // The handle is read only after AddObject has entered the manager in the table. From the release
  // below on, the table owns it and the caller must not delete it.
  Database.SetManagerHandle(manager->GetHandle());
  return manager.release();
}

void TZDBLocalSessionManager::ReleaseDatabaseManager(TZDBDatabaseContainer& Database) {
  // The handle is the key to the manager, so the lookup must come before it is set to 0.
  TZDBHandleObject* found = GetDatabaseManagers().FindObject(Database.GetManagerHandle());
  Database.SetManagerHandle(0);
  if (found == nullptr) return;
  // Otherwise the session would keep a pointer to the manager deleted below.
  if (found == FConfigDatabaseManager) FConfigDatabaseManager = nullptr;
  GetDatabaseManagers().RemoveObject(found, false);
  delete found;  // the table owned it
}

TZDBDatabaseManager* TZDBLocalSessionManager::OpenDatabase(const String& DatabaseName, TZDBLockType DatabaseLockType) {
  try {
    CheckLoggedIn(SubstituteArgs(u"OPEN DATABASE %s", {DatabaseName}));
    // The read section covers only the lookup; the database is opened outside it, so waiting for
    // its lock does not hold up the configuration.
    FConfigManager->BeginRead();
    TZDBDatabaseContainer* database = nullptr;
    try {
      database = static_cast<TZDBDatabaseContainer*>(
          FConfig->GetDatabases().FindByName(DatabaseName, FCurrentUser, true));
    } catch (...) {
      FConfigManager->EndRead();
      throw;
    }
    FConfigManager->EndRead();
    TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*database);
    manager->Open(DatabaseLockType);
    return manager;
  } catch (const std::exception& e) {
    // A failed login check, lookup or open all end here and are logged once before the caller sees
    // them.
    LogException(e, ZDB_EVENT_OPEN_DATABASE);
    throw;
  }
}

void TZDBLocalSessionManager::CloseDatabase(TZDBDatabaseManager*& DatabaseManagerToClose) {
  if (DatabaseManagerToClose == nullptr) return;
  TZDBDatabaseManager* manager = DatabaseManagerToClose;
  // The caller's pointer is cleared before the close, so it is null even if that fails. The
  // manager itself stays in the table, where GetDatabaseManager finds it for the next open.
  DatabaseManagerToClose = nullptr;
  manager->Close(false);
}

void TZDBLocalSessionManager::OpenConfigDatabase() {
  TZDBDatabaseContainer* configDatabase = FConfig->GetConfigDatabase();
  if (configDatabase == nullptr) return;
  TZDBLocalDatabaseManagerBase* manager = GetDatabaseManager(*configDatabase);
  manager->Open(ltShared);
  // Recorded only after a successful open. If the open fails, CloseConfigDatabase has nothing to
  // do.
  FConfigDatabaseManager = manager;
}

void TZDBLocalSessionManager::CloseConfigDatabase() {
  if (FConfigDatabaseManager == nullptr) return;
  TZDBLocalDatabaseManagerBase* manager = FConfigDatabaseManager;
  // Cleared first, so a failing Close is not tried a second time through this pointer.
  FConfigDatabaseManager = nullptr;
  manager->Close(true);
}

void TZDBLocalSessionManager::DropConfigDatabase() {
  TZDBDatabaseContainer* configDatabase = FConfig ? FConfig->GetConfigDatabase() : nullptr;
  if (configDatabase == nullptr) return;
  // CloseConfigDatabase has already cleared FConfigDatabaseManager, so the manager is found
  // through the entry's handle. A null result means there is nothing to drop.
  auto* manager = dynamic_cast<TZDBLocalDatabaseManager*>(
      GetDatabaseManagers().FindObject(configDatabase->GetManagerHandle()));
  if (manager == nullptr) return;
  // The session's own Configuration database lives in memory under its path: it goes with the session.
  PushCurrentUser();
  // Logout has run before a normal close, so no user is left; the drop runs as the System user,
  // and the pop happens on both paths.
  try {
    manager->Drop(false);
  } catch (...) {
    PopCurrentUser();
    throw;
  }
  PopCurrentUser();
}

void TZDBLocalSessionManager::CloseDatabaseManagers() {
  TAllSteps steps;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (GetDatabaseManagers().NextObject(handle, object)) {
    // The Configuration database stays open at this stage; CloseConfiguration closes it once the
    // others and the stores are done.
    if (object == FConfigDatabaseManager) continue;
    auto* manager = static_cast<TZDBDatabaseManager*>(object);
    if (manager->GetOpened()) steps.Run([&] { manager->Close(true); });
  }
  steps.RaiseFirst();
}

void TZDBLocalSessionManager::FreeDatabaseManagers() {
  // The pointer and the handles are reset before FreeObjects deletes the managers, so nothing
  // refers to a deleted one.
  FConfigDatabaseManager = nullptr;
  // The entries forget their managers with them.
  if (FConfig) {
    TZDBDatabaseContainers& databases = FConfig->GetDatabases();
    for (int32_t i = 0; i < databases.GetCount(); ++i) {
      static_cast<TZDBDatabaseContainer*>(databases.GetObject(i))->SetManagerHandle(0);
    }
    // The Configuration and cache databases are reset through their own getters, in addition to
    // the list; either can be null.
    for (TZDBDatabaseContainer* system : {FConfig->GetConfigDatabase(), FConfig->GetCacheDatabase()}) {
      if (system != nullptr) system->SetManagerHandle(0);
    }
  }
  GetDatabaseManagers().FreeObjects();
}

void TZDBLocalSessionManager::CloseStoreManagers() {
  TAllSteps steps;
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  while (GetStoreManagers().NextObject(handle, object)) {
    auto* manager = static_cast<TZDBStoreManager*>(object);
    // Managers already closed are skipped, and a failure at one store does not stop the others
    // from closing.
    if (manager->GetOpened()) steps.Run([&] { manager->Close(true); });
  }
  steps.RaiseFirst();
}

void TZDBLocalSessionManager::FreeStoreManagers() {
  // The entries forget their managers with them.
  if (FConfig) {
    TZDBStores& stores = FConfig->GetStores();
    for (int32_t i = 0; i < stores.GetCount(); ++i) stores.GetStore(i)->SetManagerHandle(0);
  }
  // Frees the managers only after the loop has set the handles to 0; a later GetManagerHandle then
  // leads to no stale entry.
  GetStoreManagers().FreeObjects();
}

}  // namespace zdb
