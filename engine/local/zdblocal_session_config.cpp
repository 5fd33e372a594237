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
#include "engine/local/zdblocal_session_steps.h"

namespace zdb {

using localsteps::Guarded;

// ---- common steps -----------------------------------------------------------------------------------

void TZDBLocalSessionManager::CheckConfigCommand(StringView Operation, bool SkipAdministrator) {
  // The order decides which error a caller sees: a session that isn't logged in fails here before
  // its administrator rights or the state of the configuration are looked at. Operation carries
  // the finished statement text to each check.
  CheckLoggedIn(Operation);
  if (!SkipAdministrator) CheckAdministrator(Operation);
  CheckConfigurationWritable(Operation);
}

// A session of the system user passes without the entry being asked; for others the entry itself
// decides by raising an error. Only dropping a user goes through this exemption; role commands,
// altering and renaming call CheckSystemObject directly, so the system user is held to it there as
// well.
void TZDBLocalSessionManager::CheckSystemEntry(const TZDBConfigObject& Entry) const {
  if (!IsSystemUser()) Entry.CheckSystemObject();
}

// MakeEntry runs inside the update bracket, so whatever it reads from the configuration is read
// under the transaction lock. The new entry belongs to no list yet: a failure here frees it
// through the unique_ptr and cancels the bracket, while success hands ownership to the caller
// until EndCreateEntry or CancelCreateEntry.
TZDBConfigObject* TZDBLocalSessionManager::BeginCreateEntry(
    StringView Format, const String& Name, const std::function<std::unique_ptr<TZDBConfigObject>()>& MakeEntry) {
  CheckConfigCommand(SubstituteArgs(Format, {Name}), false);
  FConfigManager->BeginUpdate();
  std::unique_ptr<TZDBConfigObject> entry;
  Guarded(
      [&] {
        entry = MakeEntry();
        entry->SetName(Name);
        CreateStatusMessage(0, *entry);
      },
      [&] { FConfigManager->CancelUpdate(); });
  return entry.release();
}

// Adding to the list passes ownership of the entry to it. The modified flag is set before the
// bracket closes, and success is reported only after EndUpdate has gone through, so a failing
// update never announces a created entry.
void TZDBLocalSessionManager::EndCreateEntry(TZDBConfigObjects& List, TZDBConfigObject* NewEntry) {
  List.Add(NewEntry);
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  CreateStatusMessage(2, *NewEntry);
}

// Accepts null, in which case only the bracket is cancelled. If the status message fails, the
// handler cancels the bracket and the exception skips the last line, so CancelUpdate runs once on
// either path.
void TZDBLocalSessionManager::CancelCreateEntry(TZDBConfigObject* NewEntry) {
  if (NewEntry != nullptr) {
    Guarded([&] { CreateStatusMessage(1, *NewEntry); }, [&] { FConfigManager->CancelUpdate(); });
    // Once in its list, the list owns it.
    if (NewEntry->GetPosition() == -1) delete NewEntry;
  }
  FConfigManager->CancelUpdate();
}

TZDBConfigObject* TZDBLocalSessionManager::BeginAlterEntry(TZDBConfigObjects& List, StringView Format,
                                                           const String& Name, bool SkipAdministrator,
                                                           bool CheckSystem, bool Lock) {
  CheckConfigCommand(SubstituteArgs(Format, {Name}), SkipAdministrator);
  FConfigManager->BeginUpdate();
  TZDBConfigObject* entry = nullptr;
  Guarded(
      [&] {
        // The result is used without a null test, so this relies on the true argument turning an
        // unknown name into an error. In that case entry is still null and the handler's
        // CancelAlterEntry only cancels the bracket, with no failure message.
        entry = List.FindByName(Name, true);
        AlterStatusMessage(0, *entry);
        if (CheckSystem) entry->CheckSystemObject();
        if (Lock) {
          auto& lockable = dynamic_cast<TZDBLockableConfigObject&>(*entry);
          FLockManager->LockObject(lockable, ltExclusive, TZDBLockManager::NoTimeout);
          // Recorded only once the lock is held, so that CancelAlterEntry, which also handles
          // failures in this function, never unlocks something that was not locked.
          FAlterLockedEntry = &lockable;
        }
      },
      [&] { CancelAlterEntry(entry); });
  return entry;
}

// Does nothing for an entry altered without a lock, such as a role or the session's own user,
// because the field then doesn't point to it.
void TZDBLocalSessionManager::ReleaseAlterLock(TZDBConfigObject* Entry) {
  if (Entry != nullptr && Entry == FAlterLockedEntry) {
    TZDBLockableConfigObject* locked = FAlterLockedEntry;
    // Cleared before unlocking, so if UnlockObject raises, a later cancel won't try to release the
    // same lock a second time.
    FAlterLockedEntry = nullptr;
    FLockManager->UnlockObject(*locked, ltExclusive);
  }
}

// The lock goes first, while the update can still be cancelled: if releasing it fails, the bracket
// is undone and nothing is marked as modified.
void TZDBLocalSessionManager::EndAlterEntry(TZDBConfigObject* ExistingEntry) {
  Guarded([&] { ReleaseAlterLock(ExistingEntry); }, [&] { FConfigManager->CancelUpdate(); });
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  AlterStatusMessage(2, *ExistingEntry);
}

void TZDBLocalSessionManager::CancelAlterEntry(TZDBConfigObject* ExistingEntry) {
  if (ExistingEntry != nullptr) {
    Guarded(
        [&] {
          // Released ahead of the message, so a failing message can't leave the entry locked.
          ReleaseAlterLock(ExistingEntry);
          AlterStatusMessage(1, *ExistingEntry);
        },
        [&] { FConfigManager->CancelUpdate(); });
  }
  FConfigManager->CancelUpdate();
}

namespace {

// Holds an entry's exclusive lock in the configuration lock file for one step of a command; released
// by Release, or on the way out when the step fails (that release's own failure is dropped).
class TEntryLock {
 public:
  // With Take false the object stays empty and both Release and the destructor do nothing, which
  // lets callers declare it unconditionally. FLocked is set after LockObject succeeds; the cast to
  // a reference raises std::bad_cast if a lock is asked for on an entry that isn't lockable.
  TEntryLock(TZDBConfigLockManager& LockManager, TZDBConfigObject& Entry, bool Take) : FLockManager(LockManager) {
    if (!Take) return;
    auto& lockable = dynamic_cast<TZDBLockableConfigObject&>(Entry);
    FLockManager.LockObject(lockable, ltExclusive, TZDBLockManager::NoTimeout);
    FLocked = &lockable;
  }
  ~TEntryLock() {
    try {
      Release();
    } catch (...) {
    }
  }
  TEntryLock(const TEntryLock&) = delete;
  TEntryLock& operator=(const TEntryLock&) = delete;
  void Release() {
    if (FLocked == nullptr) return;
    TZDBLockableConfigObject* locked = FLocked;
    // Reset before the unlock, so the destructor doesn't repeat a release that raised.
    FLocked = nullptr;
    FLockManager.UnlockObject(*locked, ltExclusive);
  }

 private:
  TZDBConfigLockManager& FLockManager;
  TZDBLockableConfigObject* FLocked = nullptr;
};

}  // namespace

// Steps.Check runs before the lock is taken and Steps.Work while it is held; either may be empty.
// Messages come in pairs: 0 then 2 on success, 0 then 1 on failure. A name that isn't found
// produces neither, since there is no entry to report.
void TZDBLocalSessionManager::DropEntry(TZDBConfigObjects& List, StringView Format, StringView Name,
                                        const TEntrySteps& Steps) {
  const String operation = SubstituteArgs(Format, {Name});
  CheckConfigCommand(operation, false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        TZDBConfigObject* entry = List.FindByName(Name, true);
        // Removal from the list doesn't end the entry's life, because the closing status message
        // still reads it. Declared outside the inner Guarded, this guard deletes it only after
        // that message, and only if it was marked as removed; an entry still in its list is left
        // alone.
        struct TFreeRemoved {
          TZDBConfigObject* Entry;
          ~TFreeRemoved() {
            if (Entry->GetRemoved()) delete Entry;
          }
        } freeRemoved{entry};
        DropStatusMessage(0, *entry);
        Guarded(
            [&] {
              if (Steps.Check) Steps.Check(*entry);
              TEntryLock lock(*FLockManager, *entry, Steps.Lock);
              if (Steps.Work) Steps.Work(*entry);
              // An explicit release makes a failed unlock fail the whole command, whereas the
              // destructor would swallow it. It also comes while the entry is still in its list.
              lock.Release();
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
                                          StringView NewName, const TEntrySteps& Steps) {
  const String operation = SubstituteArgs(Format, {ExistingName, NewName});
  CheckConfigCommand(operation, false);
  FConfigManager->BeginUpdate();
  Guarded(
      [&] {
        TZDBConfigObject* entry = List.FindByName(ExistingName, true);
        RenameStatusMessage(0, *entry);
        Guarded(
            [&] {
              if (Steps.Check) Steps.Check(*entry);
              // Checked before the lock and before Work, so a refused new name leaves the entry's
              // dependencies untouched.
              List.CheckRename(entry, NewName);
              TEntryLock lock(*FLockManager, *entry, Steps.Lock);
              // Work runs while the entry still has its old name. For RENAME ROLE A TO B,
              // AlterDependencies receives B while the role is still called A; SetName follows, so
              // message 0 shows A and message 2 shows B.
              if (Steps.Work) Steps.Work(*entry);
              entry->SetName(NewName);
              lock.Release();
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
  return static_cast<TZDBRole*>(
      BeginCreateEntry(u"CREATE ROLE %s", NewRoleName, [this] { return FConfig->GetRoles().GetNewObject(); }));
}

void TZDBLocalSessionManager::EndCreateRole(TZDBRole* NewRole) { EndCreateEntry(FConfig->GetRoles(), NewRole); }

void TZDBLocalSessionManager::CancelCreateRole(TZDBRole* NewRole) { CancelCreateEntry(NewRole); }

// The flags ask for administrator rights and the system entry check, but no exclusive lock.
TZDBRole* TZDBLocalSessionManager::BeginAlterRole(const String& ExistingRoleName) {
  return static_cast<TZDBRole*>(
      BeginAlterEntry(FConfig->GetRoles(), u"ALTER ROLE %s", ExistingRoleName, false, true, false));
}

void TZDBLocalSessionManager::EndAlterRole(TZDBRole* ExistingRole) { EndAlterEntry(ExistingRole); }

void TZDBLocalSessionManager::CancelAlterRole(TZDBRole* ExistingRole) { CancelAlterEntry(ExistingRole); }

void TZDBLocalSessionManager::DropRole(const String& RoleName) {
  DropEntry(FConfig->GetRoles(), u"DROP ROLE %s", RoleName,
            {.Check = [](TZDBConfigObject& Role) { Role.CheckSystemObject(); },
             .Work =
                 [](TZDBConfigObject& Role) {
                   // The order matters: CheckDependencies must see only what DropDependencies has
                   // left behind.
                   Role.DropDependencies();
                   Role.CheckDependencies(u"dropped");
                 }});
}

void TZDBLocalSessionManager::RenameRole(const String& ExistingRoleName, const String& NewRoleName) {
  RenameEntry(FConfig->GetRoles(), u"RENAME ROLE %s TO %s", ExistingRoleName, NewRoleName,
              {.Check = [](TZDBConfigObject& Role) { Role.CheckSystemObject(); },
               .Work = [&](TZDBConfigObject& Role) { Role.AlterDependencies(NewRoleName); }});
}

// ---- users ------------------------------------------------------------------------------------------

TZDBUser* TZDBLocalSessionManager::BeginCreateUser(const String& NewUserName) {
  return static_cast<TZDBUser*>(BeginCreateEntry(u"CREATE USER %s", NewUserName, [this] {
    std::unique_ptr<TZDBConfigObject> user = FConfig->GetUsers().GetNewObject();
    // The slot is chosen inside the update bracket, so under the transaction lock, and is in place
    // before the entry is named or announced.
    static_cast<TZDBUser&>(*user).SetLockSlot(FConfig->GetNewUserLockSlot());
    return user;
  }));
}

// Repeats the steps of EndCreateEntry because the grant has to sit between Add and EndUpdate,
// making the user and its public role part of one update. Without a public role the grant is
// skipped.
void TZDBLocalSessionManager::EndCreateUser(TZDBUser* NewUser) {
  FConfig->GetUsers().Add(NewUser);
  if (FConfig->GetPublicRole() != nullptr) NewUser->GrantRole(FCurrentUser, FConfig->GetPublicRole());
  FConfig->SetModified(true);
  FConfigManager->EndUpdate();
  CreateStatusMessage(2, *NewUser);
}

void TZDBLocalSessionManager::CancelCreateUser(TZDBUser* NewUser) { CancelCreateEntry(NewUser); }

TZDBUser* TZDBLocalSessionManager::BeginAlterUser(const String& ExistingUserName) {
  // A user may alter itself (its password, say) without being an administrator; it holds its own
  // shared lock, so it takes no exclusive one.
  const bool self = FCurrentUser != nullptr && TextEqualsIgnoreCase(FCurrentUser->GetName(), ExistingUserName);
  // Logged in as Anna, ALTER USER ANNA counts as self, since case is ignored: no administrator
  // check and no lock. ALTER USER Ben needs both. The system entry check applies either way.
  return static_cast<TZDBUser*>(
      BeginAlterEntry(FConfig->GetUsers(), u"ALTER USER %s", ExistingUserName, self, true, !self));
}

void TZDBLocalSessionManager::EndAlterUser(TZDBUser* ExistingUser) { EndAlterEntry(ExistingUser); }

void TZDBLocalSessionManager::CancelAlterUser(TZDBUser* ExistingUser) { CancelAlterEntry(ExistingUser); }

void TZDBLocalSessionManager::DropUser(const String& UserName) {
  // In use by a logged-in session (this one too): the exclusive lock fails with error 300.
  DropEntry(FConfig->GetUsers(), u"DROP USER %s", UserName,
            {.Check = [this](TZDBConfigObject& User) { CheckSystemEntry(User); },
             .Lock = true,
             .Work =
                 [](TZDBConfigObject& User) {
                   User.DropDependencies();
                   User.CheckDependencies(u"dropped");
                 }});
}

// Takes the exclusive lock as DropUser does, so a user held by a logged-in session can't be
// renamed, but without DropUser's exemption for the system user.
void TZDBLocalSessionManager::RenameUser(const String& ExistingUserName, const String& NewUserName) {
  RenameEntry(FConfig->GetUsers(), u"RENAME USER %s TO %s", ExistingUserName, NewUserName,
              {.Check = [](TZDBConfigObject& User) { User.CheckSystemObject(); },
               .Lock = true,
               .Work = [&](TZDBConfigObject& User) { User.AlterDependencies(NewUserName); }});
}

}  // namespace zdb
