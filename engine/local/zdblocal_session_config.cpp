// The shared protocol of the commands that change configuration entries: the rights checks with the
// statement's text (before anything is locked or changed), one update bracket of the configuration
// file, a status message at start, success and failure, and a configuration left as it was when the
// command fails. A successful Begin must always be finished with its End or Cancel: between them the
// session holds the configuration's transaction lock (and, for users, the entry's exclusive lock).

#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/client/zdblockfile.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/local/zdblocal_session.h"

namespace zdb {

namespace {

// Runs Work; when it raises, runs Undo (whose own failure is dropped) and passes the first error on.
template <class TWork, class TUndo>
void Guarded(TWork&& Work, TUndo&& Undo) {
  try {
    Work();
  } catch (...) {
    try {
      Undo();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

// ---- common steps -----------------------------------------------------------------------------------

void TZDBLocalSessionManager::CheckConfigCommand(StringView Operation, bool SkipAdministrator) {
  CheckLoggedIn(Operation);
  if (!SkipAdministrator) CheckAdministrator(Operation);
  CheckConfigurationWritable(Operation);
}

void TZDBLocalSessionManager::CancelCreateEntry(TZDBConfigObject* NewEntry) {
  if (NewEntry != nullptr) {
    Guarded([&] { CreateStatusMessage(1, *NewEntry); }, [&] { FConfigManager->CancelUpdate(); });
    // Once in its list, the list owns it.
    if (NewEntry->GetPosition() == -1) delete NewEntry;
  }
  FConfigManager->CancelUpdate();
}

void TZDBLocalSessionManager::DropEntry(TZDBConfigObjects& List, StringView Format, StringView Name,
                                        const std::function<void(TZDBConfigObject&)>& Work) {
  const String operation = SubstituteArgs(Format, {Name});
  CheckConfigCommand(operation, false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        TZDBConfigObject* entry = List.FindByName(Name, true);
        struct TFreeRemoved {
          TZDBConfigObject* Entry;
          ~TFreeRemoved() {
            if (Entry->GetRemoved()) delete Entry;
          }
        } freeRemoved{entry};
        DropStatusMessage(0, *entry);
        Guarded(
            [&] {
              Work(*entry);
              entry->DropDependencies();
              entry->CheckDependencies(u"dropped");
              List.Remove(entry);
              FConfig->SetModified(true);
              FConfigManager->EndUpdate();
              DropStatusMessage(2, *entry);
            },
            [&] { DropStatusMessage(1, *entry); });
      },
      [&] { FConfigManager->CancelUpdate(); });
}

void TZDBLocalSessionManager::RenameEntry(TZDBConfigObjects& List, StringView Format, StringView ExistingName,
                                          StringView NewName, const std::function<void(TZDBConfigObject&)>& Work) {
  const String operation = SubstituteArgs(Format, {ExistingName, NewName});
  CheckConfigCommand(operation, false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        TZDBConfigObject* entry = List.FindByName(ExistingName, true);
        RenameStatusMessage(0, *entry);
        Guarded(
            [&] {
              List.CheckRename(entry, NewName);
              Work(*entry);
              entry->AlterDependencies(NewName);
              entry->SetName(NewName);
              FConfig->SetModified(true);
              FConfigManager->EndUpdate();
              RenameStatusMessage(2, *entry);
            },
            [&] { RenameStatusMessage(1, *entry); });
      },
      [&] { FConfigManager->CancelUpdate(); });
}

// ---- roles ------------------------------------------------------------------------------------------

TZDBRole* TZDBLocalSessionManager::BeginCreateRole(const String& NewRoleName) {
  CheckConfigCommand(SubstituteArgs(u"CREATE ROLE %s", {NewRoleName}), false);
  FConfigManager->BeginUpdate();
  std::unique_ptr<TZDBRole> role;
  Guarded(
      [&] {
        role.reset(static_cast<TZDBRole*>(FConfig->GetRoles().GetNewObject().release()));
        role->SetName(NewRoleName);
        CreateStatusMessage(0, *role);
      },
      [&] { FConfigManager->CancelUpdate(); });
  return role.release();
}

void TZDBLocalSessionManager::EndCreateRole(TZDBRole* NewRole) {
  FConfig->GetRoles().Add(NewRole);
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  CreateStatusMessage(2, *NewRole);
}

void TZDBLocalSessionManager::CancelCreateRole(TZDBRole* NewRole) { CancelCreateEntry(NewRole); }

TZDBRole* TZDBLocalSessionManager::BeginAlterRole(const String& ExistingRoleName) {
  CheckConfigCommand(SubstituteArgs(u"ALTER ROLE %s", {ExistingRoleName}), false);
  FConfigManager->BeginUpdate();
  TZDBRole* role = nullptr;
  Guarded(
      [&] {
        role = static_cast<TZDBRole*>(FConfig->GetRoles().FindByName(ExistingRoleName, true));
        AlterStatusMessage(0, *role);
        role->CheckSystemObject();
      },
      [&] { CancelAlterRole(role); });
  return role;
}

void TZDBLocalSessionManager::EndAlterRole(TZDBRole* ExistingRole) {
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  AlterStatusMessage(2, *ExistingRole);
}

void TZDBLocalSessionManager::CancelAlterRole(TZDBRole* ExistingRole) {
  if (ExistingRole != nullptr) {
    Guarded([&] { AlterStatusMessage(1, *ExistingRole); }, [&] { FConfigManager->CancelUpdate(); });
  }
  FConfigManager->CancelUpdate();
}

void TZDBLocalSessionManager::DropRole(const String& RoleName) {
  DropEntry(FConfig->GetRoles(), u"DROP ROLE %s", RoleName, [](TZDBConfigObject& Role) { Role.CheckSystemObject(); });
}

void TZDBLocalSessionManager::RenameRole(const String& ExistingRoleName, const String& NewRoleName) {
  RenameEntry(FConfig->GetRoles(), u"RENAME ROLE %s TO %s", ExistingRoleName, NewRoleName,
              [](TZDBConfigObject& Role) { Role.CheckSystemObject(); });
}

// ---- users ------------------------------------------------------------------------------------------

TZDBUser* TZDBLocalSessionManager::BeginCreateUser(const String& NewUserName) {
  CheckConfigCommand(SubstituteArgs(u"CREATE USER %s", {NewUserName}), false);
  FConfigManager->BeginUpdate();
  std::unique_ptr<TZDBUser> user;
  Guarded(
      [&] {
        user.reset(static_cast<TZDBUser*>(FConfig->GetUsers().GetNewObject().release()));
        user->SetName(NewUserName);
        user->SetLockSlot(FConfig->GetNewUserLockSlot());
        CreateStatusMessage(0, *user);
      },
      [&] { FConfigManager->CancelUpdate(); });
  return user.release();
}

void TZDBLocalSessionManager::EndCreateUser(TZDBUser* NewUser) {
  FConfig->GetUsers().Add(NewUser);
  if (FConfig->GetPublicRole() != nullptr) NewUser->GrantRole(FCurrentUser, FConfig->GetPublicRole());
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  CreateStatusMessage(2, *NewUser);
}

void TZDBLocalSessionManager::CancelCreateUser(TZDBUser* NewUser) { CancelCreateEntry(NewUser); }

TZDBUser* TZDBLocalSessionManager::BeginAlterUser(const String& ExistingUserName) {
  const String operation = SubstituteArgs(u"ALTER USER %s", {ExistingUserName});
  // A user may alter itself (its password, say) without being an administrator.
  const bool self = FCurrentUser != nullptr && TextEqualsIgnoreCase(FCurrentUser->GetName(), ExistingUserName);
  CheckConfigCommand(operation, self);
  FConfigManager->BeginUpdate();
  TZDBUser* user = nullptr;
  Guarded(
      [&] {
        user = static_cast<TZDBUser*>(FConfig->GetUsers().FindByName(ExistingUserName, true));
        AlterStatusMessage(0, *user);
        user->CheckSystemObject();
        if (user != FCurrentUser) {
          FLockManager->LockObject(*user, ltExclusive, TZDBLockManager::NoTimeout);
          FAlterLockedUser = user;
        }
      },
      [&] { CancelAlterUser(user); });
  return user;
}

void TZDBLocalSessionManager::ReleaseAlterUserLock(TZDBUser* User) {
  if (User != nullptr && User == FAlterLockedUser) {
    FAlterLockedUser = nullptr;
    FLockManager->UnlockObject(*User, ltExclusive);
  }
}

void TZDBLocalSessionManager::EndAlterUser(TZDBUser* ExistingUser) {
  Guarded([&] { ReleaseAlterUserLock(ExistingUser); }, [&] { FConfigManager->CancelUpdate(); });
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  AlterStatusMessage(2, *ExistingUser);
}

void TZDBLocalSessionManager::CancelAlterUser(TZDBUser* ExistingUser) {
  if (ExistingUser != nullptr) {
    Guarded(
        [&] {
          ReleaseAlterUserLock(ExistingUser);
          AlterStatusMessage(1, *ExistingUser);
        },
        [&] { FConfigManager->CancelUpdate(); });
  }
  FConfigManager->CancelUpdate();
}

void TZDBLocalSessionManager::DropUser(const String& UserName) {
  DropEntry(FConfig->GetUsers(), u"DROP USER %s", UserName, [this](TZDBConfigObject& Entry) {
    auto& user = static_cast<TZDBUser&>(Entry);
    if (!IsSystemUser()) user.CheckSystemObject();
    // In use by a logged-in session (this one too): the exclusive lock fails with error 300.
    FLockManager->LockObject(user, ltExclusive, TZDBLockManager::NoTimeout);
    FLockManager->UnlockObject(user, ltExclusive);
  });
}

void TZDBLocalSessionManager::RenameUser(const String& ExistingUserName, const String& NewUserName) {
  RenameEntry(FConfig->GetUsers(), u"RENAME USER %s TO %s", ExistingUserName, NewUserName,
              [this](TZDBConfigObject& Entry) {
                auto& user = static_cast<TZDBUser&>(Entry);
                user.CheckSystemObject();
                FLockManager->LockObject(user, ltExclusive, TZDBLockManager::NoTimeout);
                FLockManager->UnlockObject(user, ltExclusive);
              });
}

}  // namespace zdb
