// Schema object managers and their containers (see zdbschema_object_manager.h).

#include "engine/storage/zdbschema_object_manager.h"

#include <exception>

#include "engine/client/zdblockfile.h"
#include "engine/storage/zdbcatalog_managers.h"
#include "engine/storage/zdblocal_database_base.h"
#include "engine/storage/zdblocal_session_base.h"

namespace zdb {

namespace {

bool Has(const TZDBLockableConfigObject& Object, TZDBLockState State) { return (Object.GetLockState() & State) != 0; }

// Clears a flag when the scope ends, also by an exception.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

// ---- TZDBSchemaObjectManager --------------------------------------------------------------------------

TZDBSchemaObjectManager::TZDBSchemaObjectManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager,
                                                 TZDBPrivilegedSchemaObject& SchemaObjectToManage)
    : FDatabaseManager(OwnerDatabaseManager),
      FSchemaObject(SchemaObjectToManage),
      FSessionManager(OwnerDatabaseManager.GetSessionManager()),
      FEvaluator(FSessionManager.GetEvaluator()) {
  FContext = FEvaluator.CreateContext(
      &FDatabaseManager, dynamic_cast<TZDBVirtualTable*>(&FSchemaObject),
      [this](int32_t PercentDone, bool& Continue) { ContextProgress(PercentDone, Continue); },
      [this](const String& StatusMessage, bool UserStatus) { ContextStatusMessage(StatusMessage, UserStatus); },
      [this](const String& LogMessage) { ContextLogMessage(LogMessage); });
}

TZDBSchemaObjectManager::~TZDBSchemaObjectManager() = default;

void TZDBSchemaObjectManager::ContextProgress(int32_t PercentDone, bool& Continue) {
  Continue = FSessionManager.SetProgress(PercentDone);
}

void TZDBSchemaObjectManager::ContextStatusMessage(const String& StatusMessage, bool UserStatus) {
  FSessionManager.StatusMessage(StatusMessage, UserStatus);
}

void TZDBSchemaObjectManager::ContextLogMessage(const String& LogMessage) { FSessionManager.LogMessage(LogMessage); }

void TZDBSchemaObjectManager::ForceClose() {
  FKeepOpen = false;
  Close(true, true, true);
}

void TZDBSchemaObjectManager::InitializeOnce() {
  try {
    InitializeObject();
  } catch (...) {
    try {
      FinalizeObject();
    } catch (...) {
      // The initialization's error is the one to report.
    }
    FInitialized = false;
    throw;
  }
  FInitialized = true;
}

void TZDBSchemaObjectManager::Open(bool OpenReferenced) {
  if (!FOpening) {
    TFlagScope opening(FOpening);
    if (!FOpened) {
      FKeepOpen = GetDefaultKeepOpen();
      try {
        OpenObject();
        FOpened = true;
        InitializeOnce();
      } catch (...) {
        try {
          CloseObject();
        } catch (...) {
          // The opening's error is the one to report.
        }
        FOpened = false;
        throw;
      }
    } else if (FUseCount == 0) {
      if ((FSchemaObject.GetObjectState() & osInTransaction) == 0) {
        RefreshObject();
        FKeepOpen = FKeepOpen && !Has(FSchemaObject, lsExclusiveLocked);
      }
      if (!FInitialized) InitializeOnce();
    }
    if (OpenReferenced) {
      OpenReferencedObjects();
      ++FReferencedOpenCount;
    }
  }
  if (FOpened) ++FUseCount;
}

void TZDBSchemaObjectManager::ReleaseObjectLock() {
  UnlockObject(Has(FSchemaObject, lsExclusiveLocked) ? ltExclusive : ltShared);
}

void TZDBSchemaObjectManager::Close(bool Force, bool CloseReferenced, bool UnlockAfterClose) {
  if (!FOpened) return;
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  TFlagScope closing(FClosing);
  // Every step runs even after an earlier one failed, so that a failed close still leaves the
  // manager closed and unlocked; the first failure is reported.
  std::exception_ptr failure;
  const auto step = [&failure](auto&& Call) {
    try {
      Call();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (CloseReferenced && FReferencedOpenCount > 0) {
    --FReferencedOpenCount;
    step([this] { CloseReferencedObjects(); });
  }
  // A manager kept open after its last user is finalized already: finalizing undoes one
  // initialization, never two.
  if ((Force || FUseCount == 0) && FInitialized) {
    step([this] { FinalizeObject(); });
    FInitialized = false;
  }
  if (Force || (FUseCount == 0 && !FKeepOpen)) {
    step([this] { CloseObject(); });
    if (UnlockAfterClose) step([this] { ReleaseObjectLock(); });
    FUseCount = 0;
    FOpened = false;
  }
  if (failure) std::rethrow_exception(failure);
}

bool TZDBSchemaObjectManager::LockObject(int32_t LockType) {
  if (LockType == ltNone) return false;
  TZDBLockManager& locks = FDatabaseManager.GetDatabaseLockManager();
  // A read lock kept by a read hold would shut out the manager's own write: it goes first, and the
  // hold takes it afresh at its next check.
  if ((LockType == ltWrite || LockType == ltExclusive) && FReadHolds > 0 && Has(FSchemaObject, lsReadLocked) &&
      (!FReadHeldBefore || FReadReleaseAsked)) {
    locks.UnlockObject(FSchemaObject, ltRead);
    FReadHeldBefore = false;
    FReadReleaseAsked = false;
    FReadHoldBroken = true;
  }
  if (LockType == ltExclusive && FKeepOpen && FUseCount == 0 && Has(FSchemaObject, lsSharedLocked))
    locks.UnlockObject(FSchemaObject, ltShared);
  return locks.LockObject(FSchemaObject, LockType, TZDBLockManager::NoTimeout);
}

void TZDBSchemaObjectManager::UnlockObject(int32_t LockType) {
  if (LockType == ltNone) return;
  if (LockType == ltRead && FReadHolds > 0 && !FReadHoldPaused) {
    FReadReleaseAsked = true;
    return;
  }
  if (LockType == ltRead) {
    FReadLockDeferred = false;
    // Asked at the end of every cursor operation, most of which took no lock: the lock manager gives
    // back only a read lock held.
    if ((FSchemaObject.GetLockState() & lsReadLocked) == 0) return;
  }
  FDatabaseManager.GetDatabaseLockManager().UnlockObject(FSchemaObject, LockType);
  // Giving back the write range gives back the read byte inside it as well.
  if (LockType == ltWrite && FReadHolds > 0) FReadHoldBroken = true;
}

void TZDBSchemaObjectManager::UnlockWriteAndTransaction() {
  FDatabaseManager.GetDatabaseLockManager().UnlockWriteAndTransaction(FSchemaObject);
  // As UnlockObject(ltWrite): the read byte inside the write range went with it.
  if (FReadHolds > 0) FReadHoldBroken = true;
}

void TZDBSchemaObjectManager::CheckPrivilege(int32_t Privilege, StringView OperationText) {
  FSessionManager.CheckObjectPrivilege(FSchemaObject, Privilege, OperationText);
}

// ---- TZDBSchemaObjectManagers -------------------------------------------------------------------------

TZDBSchemaObjectManagers::TZDBSchemaObjectManagers(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {}

TZDBSchemaObjectManagers::~TZDBSchemaObjectManagers() {
  if (FManagers) FManagers->FreeObjects();
}

TZDBHandleObjects& TZDBSchemaObjectManagers::Managers() {
  if (!FManagers) FManagers = std::make_unique<TZDBHandleObjects>(GetMaximumSize(), false);
  return *FManagers;
}

TZDBSchemaObjectManager* TZDBSchemaObjectManagers::Find(const TZDBPrivilegedSchemaObject& SchemaObject) const {
  const int32_t handle = SchemaObject.GetManagerHandle();
  if (handle == 0 || !FManagers) return nullptr;
  auto* manager = static_cast<TZDBSchemaObjectManager*>(FManagers->FindObject(handle));
  // A handle left behind by an earlier container may name another object's manager now.
  return manager != nullptr && &manager->GetSchemaObject() == &SchemaObject ? manager : nullptr;
}

TZDBSchemaObjectManager* TZDBSchemaObjectManagers::Get(TZDBPrivilegedSchemaObject& SchemaObject,
                                                      bool /*CreateIfNotFound*/) {
  if (TZDBSchemaObjectManager* found = Find(SchemaObject)) return found;
  std::unique_ptr<TZDBSchemaObjectManager> created = CreateManager(FDatabaseManager, SchemaObject);
  Managers().AddObject(created.get(), false);
  TZDBSchemaObjectManager* manager = created.release();
  SchemaObject.SetManagerHandle(manager->GetHandle());
  return manager;
}

TZDBSchemaObjectManager* TZDBSchemaObjectManagers::Open(TZDBPrivilegedSchemaObject& SchemaObject, int32_t LockType) {
  TZDBSchemaObjectManager* manager = Get(SchemaObject, true);
  try {
    if (manager->GetOpening()) {
      manager->Open(true);
    } else {
      const bool locked = manager->LockObject(LockType);
      try {
        manager->Open(true);
      } catch (...) {
        // Only a lock this call took is given back (a transaction lock counts every request): an
        // unlock of a lock held before would take it from its earlier user.
        if (locked || LockType == ltTransaction) {
          try {
            manager->UnlockObject(LockType);
          } catch (...) {
          }
        }
        throw;
      }
    }
  } catch (...) {
    if (manager->GetUseCount() == 0) Remove(SchemaObject);
    throw;
  }
  return manager;
}

void TZDBSchemaObjectManagers::Discard(TZDBSchemaObjectManager* Manager) {
  std::unique_ptr<TZDBSchemaObjectManager> owned(Manager);
  Managers().RemoveObject(Manager, false);
  try {
    Manager->ForceClose();
  } catch (...) {
    // The manager goes all the same; its close has released what it could.
  }
}

void TZDBSchemaObjectManagers::Remove(TZDBPrivilegedSchemaObject& SchemaObject) {
  if (SchemaObject.GetManagerHandle() == 0) return;
  TZDBSchemaObjectManager* manager = Find(SchemaObject);
  SchemaObject.SetManagerHandle(0);
  if (manager != nullptr) Discard(manager);
}

void TZDBSchemaObjectManagers::CloseAllUnused() {
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager))
    if (manager->GetUseCount() == 0) manager->Close(false, true, true);
}

void TZDBSchemaObjectManagers::CloseAll() {
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    manager->SetKeepOpen(false);
    manager->Close(false, true, true);
  }
}

void TZDBSchemaObjectManagers::RemoveAllUnused() {
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    if (manager->GetOpened()) continue;
    TZDBPrivilegedSchemaObject& object = manager->GetSchemaObject();
    if (object.GetManagerHandle() == manager->GetHandle()) object.SetManagerHandle(0);
    Discard(manager);
  }
}

bool TZDBSchemaObjectManagers::NextManager(int32_t& Handle, TZDBSchemaObjectManager*& Manager) const {
  Manager = nullptr;
  if (!FManagers) return false;
  TZDBHandleObject* found = nullptr;
  if (!FManagers->NextObject(Handle, found)) return false;
  Manager = static_cast<TZDBSchemaObjectManager*>(found);
  return true;
}

int32_t TZDBSchemaObjectManagers::GetCount() const {
  int32_t count = 0;
  int32_t handle = 0;
  TZDBSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) ++count;
  return count;
}

}  // namespace zdb
