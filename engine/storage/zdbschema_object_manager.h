#pragma once
// Schema object managers: the open form of one table, view or routine inside one local database
// manager, shared by every user of that object in the database manager, and the per-database
// containers that find, create, open and remove them.
//
// A manager counts its users (Open adds one, Close takes one away). When the last user leaves, the
// manager is finalized; it is also closed unless it asked to stay open (KeepOpen), in which case it
// keeps its object lock and its open state, and the next Open refreshes and re-initializes it. What
// opening means for a kind is in the descendants' OpenObject ... CloseObject steps; the base steps do
// nothing.
//
//   Open:  [not opened] KeepOpen = GetDefaultKeepOpen, OpenObject, InitializeObject
//          [opened, unused] RefreshObject (outside a transaction), InitializeObject when finalized
//          then OpenReferencedObjects when asked, and UseCount + 1
//   Close: UseCount - 1, CloseReferencedObjects when asked, then with no users left (or forced)
//          FinalizeObject, and unless kept open CloseObject and the release of the object lock
//
// Failures: a failed InitializeObject is followed by FinalizeObject, a failure after OpenObject began
// by CloseObject; the manager is then closed. A failure while closing still leaves it closed and
// unlocked. The container removes a manager that failed to open and has no users.
//
// Locks: the object's shared (use) or exclusive (change) lock in the database lock file separates
// sessions and processes; LockObject and UnlockObject go through the database's lock manager.
//
// Not thread-safe: a manager and its container belong to one database manager, used by the thread
// that holds its session.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbcatalog_table.h"
#include "engine/foundation/zdbcommon_handle.h"
#include "engine/storage/zdblocal_evaluator_base.h"

namespace zdb {

class TZDBLocalDatabaseManagerBase;
class TZDBLocalSessionManagerBase;

class TZDBSchemaObjectManager : public TZDBHandleObject {
 public:
  TZDBSchemaObjectManager(TZDBLocalDatabaseManagerBase& OwnerDatabaseManager,
                          TZDBPrivilegedSchemaObject& SchemaObjectToManage);
  ~TZDBSchemaObjectManager() override;

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }
  TZDBPrivilegedSchemaObject& GetSchemaObject() const { return FSchemaObject; }
  TZDBLocalSessionManagerBase& GetSessionManager() const { return FSessionManager; }
  // The session's evaluator, and this manager's own context for it (bound to the database manager;
  // its progress, status and log events go to the session).
  TZDBLocalEvaluatorBase& GetEvaluator() const { return FEvaluator; }
  TZDBEvaluatorContextBase& GetContext() const { return *FContext; }

  bool GetInitialized() const { return FInitialized; }
  bool GetOpened() const { return FOpened; }
  bool GetOpening() const { return FOpening; }
  bool GetClosing() const { return FClosing; }
  int32_t GetUseCount() const { return FUseCount; }
  // The openings that also opened the referenced objects and are not closed yet.
  int32_t GetReferencedOpenCount() const { return FReferencedOpenCount; }
  bool GetKeepOpen() const { return FKeepOpen; }
  void SetKeepOpen(bool Value) { FKeepOpen = Value; }
  // Keep and give back KeepOpen around a transaction, which keeps the manager open until its end.
  void SaveKeepOpen() { FSavedKeepOpen = FKeepOpen; }
  void RestoreKeepOpen() { FKeepOpen = FSavedKeepOpen; }

  // ---- the steps of the descendants, in slot order ----
  virtual bool GetDefaultKeepOpen() const { return false; }
  virtual void OpenObject() {}
  virtual void RefreshObject() {}
  virtual void OpenReferencedObjects() {}
  virtual void InitializeObject() {}
  virtual void FinalizeObject() {}
  virtual void CloseReferencedObjects() {}
  virtual void CloseObject() {}
  // KeepOpen false, then Close (forced, with the referenced objects, unlocking).
  virtual void ForceClose();

  virtual void Open(bool OpenReferenced);
  // Only an opened manager closes; see the file comment.
  virtual void Close(bool Force, bool CloseReferenced, bool UnlockAfterClose);

  // Locks the object in the database lock file (no timeout beyond the object's retries); the result
  // says whether this call took a lock. ltNone does nothing and gives false. An exclusive lock asked
  // for by a kept-open manager without users first drops the shared lock that manager holds; a write
  // or exclusive lock first drops a read lock that a read hold keeps.
  bool LockObject(int32_t LockType);
  // ltNone does nothing. While a read hold is on (see TZDBTableManager::BeginReadHold), giving back
  // the read lock keeps it: the holder gives it back at the end.
  void UnlockObject(int32_t LockType);
  // UnlockObject(ltWrite) then UnlockObject(ltTransaction), for a change that took both: one release
  // of the lock file when both ranges go (TZDBLockManager::UnlockWriteAndTransaction).
  void UnlockWriteAndTransaction();
  // 503 unless the current user holds Privilege on the object; OperationText names the operation.
  void CheckPrivilege(int32_t Privilege, StringView OperationText);

 protected:
  // The events of the own context.
  void ContextProgress(int32_t PercentDone, bool& Continue);
  void ContextStatusMessage(const String& StatusMessage, bool UserStatus);
  void ContextLogMessage(const String& LogMessage);

 private:
  // Step 2 of Open (and the initialization of step 3): InitializeObject, undone by FinalizeObject
  // when it fails.
  void InitializeOnce();
  void ReleaseObjectLock();

  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  TZDBPrivilegedSchemaObject& FSchemaObject;
  TZDBLocalSessionManagerBase& FSessionManager;
  TZDBLocalEvaluatorBase& FEvaluator;
  std::unique_ptr<TZDBEvaluatorContextBase> FContext;
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  int32_t FUseCount = 0;
  int32_t FReferencedOpenCount = 0;
  bool FKeepOpen = false;
  bool FSavedKeepOpen = false;

 protected:
  // Read holds in effect; whether the read lock was held when the hold began, and whether its holder
  // asked to give it back meanwhile; a write of the manager's own during the hold (giving back the
  // write range gave back the read lock too, so it is taken afresh).
  int32_t FReadHolds = 0;
  bool FReadHeldBefore = false;
  bool FReadReleaseAsked = false;
  bool FReadHoldBroken = false;
  // The hold lets go for a while (see TZDBTableManager::BeginReadHold).
  bool FReadHoldPaused = false;
  // A change check found every file as last seen and took no read lock: the reads of the caller's
  // operation are served from the cache, and the first that must go to the file takes the lock
  // first. The caller's release of the read lock ends it (see TZDBTableManager::CheckForChanges).
  bool FReadLockDeferred = false;
  // FReadLockDeferred as the outermost hold found it: the hold's end gives it back to the operation
  // around the hold.
  bool FReadLockDeferredBeforeHold = false;
};

// The managers of one kind (tables, views, routines) of one database, by handle. A schema object
// records the handle of its manager (0: none).
//
// Ownership: the container owns every registered manager and frees them when destroyed.
class TZDBSchemaObjectManagers {
 public:
  explicit TZDBSchemaObjectManagers(TZDBLocalDatabaseManagerBase& DatabaseManagerToUse);
  virtual ~TZDBSchemaObjectManagers();
  TZDBSchemaObjectManagers(const TZDBSchemaObjectManagers&) = delete;
  TZDBSchemaObjectManagers& operator=(const TZDBSchemaObjectManagers&) = delete;

  static constexpr int32_t DefaultMaximumSize = 4096;

  TZDBLocalDatabaseManagerBase& GetDatabaseManager() const { return FDatabaseManager; }

  // A manager of the container's kind for the object.
  virtual std::unique_ptr<TZDBSchemaObjectManager> CreateManager(TZDBLocalDatabaseManagerBase& DatabaseManager,
                                                                 TZDBPrivilegedSchemaObject& SchemaObject) = 0;
  // The capacity of the handle table (read once, when the first manager is registered).
  virtual int32_t GetMaximumSize() const { return DefaultMaximumSize; }

  // The manager registered for the object; otherwise a new one, registered, its handle stored in the
  // object. A manager is made whatever CreateIfNotFound says.
  TZDBSchemaObjectManager* Get(TZDBPrivilegedSchemaObject& SchemaObject, bool CreateIfNotFound);
  // Get, then the object lock of LockType and Open (with the referenced objects). A manager that is in
  // the middle of its own opening (an object that refers back to one being opened) opens without a
  // lock. A failed open releases the lock it took and removes a manager left without users.
  TZDBSchemaObjectManager* Open(TZDBPrivilegedSchemaObject& SchemaObject, int32_t LockType);
  // The object's manager handle becomes 0; its manager is unregistered, force-closed and freed.
  // Nothing for an object without a manager handle.
  void Remove(TZDBPrivilegedSchemaObject& SchemaObject);
  // Close (not forced, with the referenced objects, unlocking) of every manager without users.
  void CloseAllUnused();
  // KeepOpen false and Close (not forced, with the referenced objects, unlocking) of every manager.
  void CloseAll();
  // Every manager that is not open: its object's handle becomes 0, it is unregistered, force-closed
  // and freed.
  void RemoveAllUnused();
  // Moves Handle to the next registered manager (start with 0); false at the end.
  bool NextManager(int32_t& Handle, TZDBSchemaObjectManager*& Manager) const;
  int32_t GetCount() const;

 protected:
  // The manager registered under the object's handle, when it manages that object.
  TZDBSchemaObjectManager* Find(const TZDBPrivilegedSchemaObject& SchemaObject) const;

 private:
  TZDBHandleObjects& Managers();
  // Unregisters, force-closes and frees; the force-close may fail, the manager is freed all the same.
  void Discard(TZDBSchemaObjectManager* Manager);

  TZDBLocalDatabaseManagerBase& FDatabaseManager;
  std::unique_ptr<TZDBHandleObjects> FManagers;
};

}  // namespace zdb
