/*
 * Turns slot and object locks into byte-range locks on one shared lock file. Open opens or creates
 * the file and claims a session slot, and the slot number then picks the byte used for shared
 * holds. LockObject and UnlockObject decide from the object's lock state and transaction count
 * whether bytes must move, leave the byte work to the shared and exclusive steps, and record the
 * new state on the object after that work succeeds. LockRange supplies the retries for both lock
 * steps. The session slot must be set before a shared lock is taken and must stay the same until
 * it is released, since both offsets are computed from it.
 */
#include "engine/client/zdblockfile.h"

#include "engine/foundation/zdbcommon_thread.h"
#include "engine/foundation/zdbenv.h"
#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// The config object may be null, which leaves locking switched on. Neither the object nor the file
// manager is owned, so the file manager must outlive this manager.
TZDBLockManager::TZDBLockManager(TZDBLockableConfigObject* ConfigObjectToManage, TZDBFileManager& FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FFileManager(FileManagerToUse) {}

TZDBLockManager::~TZDBLockManager() {
  try {
    // Not the virtual Close: a subclass is gone by now; the base steps release the same bytes.
    if (FOpened) {
      TZDBLockManager::CloseLockFile();
      FOpened = false;
    }
  } catch (...) {
    // Closing the file releases every lock; a failure here has nobody to report to.
  }
}

// A change while open is ignored because Drop works out the name again after closing: with
// "a.lock" open, a switch to "b.lock" would make it delete the wrong file.
void TZDBLockManager::SetFileName(StringView Value) {
  if (!FOpened) FFileName = String(Value);
}

// Asked afresh at every lock step, so an object that OpenLockFile turns read-only stops using the
// file from then on.
bool TZDBLockManager::LockingOff() const {
  return FConfigObject != nullptr && (FConfigObject->GetReadOnly() || FConfigObject->GetTemporary());
}

// The read-only state of the object to lock is not looked at here; LockObject tests it itself for
// read, write and transaction locks.
bool TZDBLockManager::LockingOffFor(const TZDBLockableConfigObject& Object) const {
  return LockingOff() || Object.GetTemporary() || Object.GetTemporaryForSession();
}

void TZDBLockManager::OpenLockFile() {
  if (FConfigObject != nullptr && FConfigObject->GetTemporary()) return;
  const String name = GetFullFileName();
  if (FFileManager.FileExists(name, true)) {
    FFileStream = FFileManager.OpenFile(name, false, false, true);
    // Turning the object read-only here also makes LockingOff true, so the slot step that follows
    // in Open succeeds without touching the file.
    if (FConfigObject != nullptr && !FConfigObject->GetReadOnly() && FFileStream->GetMarkedReadOnly()) {
      FConfigObject->SetReadOnly(true);
    }
    return;
  }
  try {
    FFileStream = FFileManager.CreateFile(name, false, false, true, true);
  } catch (const EZDBException&) {
    // A folder we may not write to (a configuration on a read-only medium, say) is used read-only.
    if (FConfigObject != nullptr) FConfigObject->SetReadOnly(true);
  }
}

void TZDBLockManager::CloseLockFile() { FFileStream.reset(); }

void TZDBLockManager::Open() {
  if (FOpened) return;
  OpenLockFile();
  try {
    // Slot 0 means that none has been chosen yet, so a search is needed. Close keeps the number,
    // so a later Open comes back to the same slot.
    if (GetSessionLockSlot() != 0) {
      LockSessionSlot(GetSessionLockSlot());
    } else {
      AcquireSessionLockSlot();
    }
  } catch (...) {
    // FOpened is still false here, so Close would return at once; the file has to be closed
    // directly.
    CloseLockFile();
    throw;
  }
  FOpened = true;
}

void TZDBLockManager::Close() {
  if (!FOpened) return;
  // The slot byte is released while the stream still exists, because UnlockSessionSlot does
  // nothing once the stream is null.
  ReleaseSessionLockSlot();
  CloseLockFile();
  FOpened = false;
}

void TZDBLockManager::Drop() {
  if (FConfigObject != nullptr && FConfigObject->GetTemporary()) return;
  try {
    // The file is closed before it is deleted. If Close throws, the delete is skipped and the file
    // stays.
    Close();
    FFileManager.DeleteFile(GetFullFileName());
  } catch (...) {
    // Another process may still have the file open; it stays, which harms nobody.
  }
}

// Tries the slots upwards from 1 with one attempt each. If slots 1 and 2 are held elsewhere, slot
// 3 is taken by locking byte 2. With locking off the first attempt succeeds, so the slot becomes
// 1.
void TZDBLockManager::AcquireSessionLockSlot() {
  for (int32_t slot = 1; slot <= GetMaxSessionLockSlots(); ++slot) {
    if (LockSessionSlot(slot)) {
      SetSessionLockSlot(slot);
      return;
    }
  }
  throw EZDBException(ZDB_ERROR_MAXIMUM_SESSIONS,
                      SubstituteArgs(ZDB_MSG_MAXIMUM_SESSIONS, {IntToText(GetMaxSessionLockSlots())}));
}

void TZDBLockManager::ReleaseSessionLockSlot() { UnlockSessionSlot(GetSessionLockSlot()); }

bool TZDBLockManager::LockSessionSlot(int32_t Slot) {
  // This test comes before the range check, so with locking off or without a file even slot 0
  // counts as a success.
  if (LockingOff() || FFileStream == nullptr) return true;
  if (Slot < 1 || Slot > GetMaxSessionLockSlots()) return false;
  return FFileStream->LockRegion(Slot - 1, 1, true);
}

bool TZDBLockManager::UnlockSessionSlot(int32_t Slot) {
  if (LockingOff() || FFileStream == nullptr) return true;
  if (Slot < 1 || Slot > GetMaxSessionLockSlots()) return false;
  return FFileStream->LockRegion(Slot - 1, 1, false);
}

bool TZDBLockManager::LockRange(TZDBLockableConfigObject& Object, int32_t LockType, int64_t Offset, int64_t Length,
                                int32_t LockTimeout) {
  // Not open: there is nothing to lock with, and pretending otherwise would let two writers in.
  if (FFileStream == nullptr) return false;
  // The retries come on top of the first attempt: with 2 retries the range is tried three times
  // before false is returned.
  const int32_t retries = Object.GetLockRetries(LockType);
  const auto wait = static_cast<uint32_t>(Object.GetLockWaitTime(LockType));
  int64_t slept = 0;
  for (int32_t attempt = 0;; ++attempt) {
    if (FFileStream->LockRegion(Offset, Length, true)) return true;
    if (retries > 0) {
      const uint32_t pause = RandomBackoff(attempt, wait);
      SleepMilliseconds(pause);
      slept += pause;
    }
    if (attempt + 1 > retries) return false;
    // The timeout counts the pauses, not the time spent in LockRegion, and is checked after a
    // failed attempt, so even a timeout of 0 gets one try. With a timeout of 100 and pauses of 60
    // and 50, the total of 110 ends the loop after the second failure.
    if (LockTimeout != NoTimeout && slept >= LockTimeout) return false;
  }
}

bool TZDBLockManager::LockObjectShared(TZDBLockableConfigObject& Object, int32_t LockType, int32_t LockTimeout) {
  if (LockingOffFor(Object)) return true;
  // Sessions in different slots lock different bytes and so can share the object. With a lock
  // offset of 8192, slot 3 locks byte 8194. The sum is widened to 64 bits before the slot is
  // added.
  const int64_t offset = int64_t{Object.GetLockOffset(LockType)} + GetSessionLockSlot() - 1;
  return LockRange(Object, LockType, offset, 1, LockTimeout);
}

bool TZDBLockManager::UnlockObjectShared(TZDBLockableConfigObject& Object, int32_t LockType) {
  if (LockingOffFor(Object)) return true;
  const int64_t offset = int64_t{Object.GetLockOffset(LockType)} + GetSessionLockSlot() - 1;
  // Without a stream the release reports failure, which UnlockObject turns into an UnlockError.
  return FFileStream != nullptr && FFileStream->LockRegion(offset, 1, false);
}

bool TZDBLockManager::LockObjectExclusive(TZDBLockableConfigObject& Object, int32_t LockType,
                                          int32_t LockTimeout) {
  if (LockingOffFor(Object)) return true;
  // The whole range covers the byte of every slot in it, so one shared hold by another session is
  // enough to make this fail.
  return LockRange(Object, LockType, Object.GetLockOffset(LockType), Object.GetLockRange(LockType), LockTimeout);
}

bool TZDBLockManager::UnlockObjectExclusive(TZDBLockableConfigObject& Object, int32_t LockType) {
  if (LockingOffFor(Object)) return true;
  return FFileStream != nullptr &&
         FFileStream->LockRegion(Object.GetLockOffset(LockType), Object.GetLockRange(LockType), false);
}

namespace {

bool Has(const TZDBLockableConfigObject& Object, TZDBLockState State) { return (Object.GetLockState() & State) != 0; }

}  // namespace

// Each case first settles whether the state already held makes the request needless (false) or
// contradictory (LockError), and touches the file after that. Callers must not read false as a
// failure: it means that this call took nothing and so has nothing to give back.
bool TZDBLockManager::LockObject(TZDBLockableConfigObject& ObjectToLock, int32_t LockType, int32_t LockTimeout) {
  TZDBLockableConfigObject& object = ObjectToLock;
  bool taken = false;
  switch (LockType) {
    case ltShared:
      if (Has(object, lsSharedLocked)) return false;
      if (Has(object, lsExclusiveLocked)) object.LockError(LockType);
      taken = LockObjectShared(object, LockType, LockTimeout);
      break;
    case ltExclusive:
      // Unlike a repeated shared lock, a repeated exclusive lock is an error, and so is going from
      // shared to exclusive without unlocking first.
      if (Has(object, lsExclusiveLocked) || Has(object, lsSharedLocked)) object.LockError(LockType);
      taken = LockObjectExclusive(object, LockType, LockTimeout);
      break;
    case ltRead:
      // An exclusive, write or transaction lock already held covers reading, so no separate read
      // byte is taken.
      if (object.GetReadOnly() ||
          (object.GetLockState() & (lsExclusiveLocked | lsReadLocked | lsWriteLocked | lsTransactionLocked)) != 0) {
        return false;
      }
      taken = LockObjectShared(object, LockType, LockTimeout);
      break;
    case ltWrite:
      // A write lock needs a transaction count of exactly 1. Without a transaction lock (0) or
      // inside a nested one (2 or more) the request returns false and leaves the file alone.
      if (object.GetReadOnly() || Has(object, lsExclusiveLocked) || object.GetTransactionLockCount() != 1 ||
          Has(object, lsWriteLocked)) {
        return false;
      }
      taken = LockObjectExclusive(object, LockType, LockTimeout);
      break;
    case ltTransaction:
      if (object.GetReadOnly() || Has(object, lsExclusiveLocked)) return false;
      // The count goes up even when the range is already held: a first call takes it from 0 to 1
      // and locks, a second from 1 to 2 and returns false. Each counted call therefore needs its
      // own unlock. A failed lock takes its count back below.
      object.IncTransactionLockCount();
      if (Has(object, lsTransactionLocked)) return false;
      taken = LockObjectExclusive(object, LockType, LockTimeout);
      if (!taken) object.DecTransactionLockCount();
      break;
    default:
      return false;
  }
  if (!taken) object.LockError(LockType);
  // The state is recorded after the bytes are held, so a failed attempt leaves it as it was.
  object.Lock(LockType);
  return true;
}

void TZDBLockManager::UnlockWriteAndTransaction(TZDBLockableConfigObject& ObjectToUnlock) {
  TZDBLockableConfigObject& object = ObjectToUnlock;
  // The combined release is tried when both ranges would really go. With a count of 2 the
  // transaction range has to stay, so the separate path below handles it.
  const bool both = !object.GetReadOnly() && !Has(object, lsExclusiveLocked) && Has(object, lsWriteLocked) &&
                    Has(object, lsTransactionLocked) && object.GetTransactionLockCount() == 1;
  if (!both || LockingOffFor(object) || FFileStream == nullptr ||
      !FFileStream->UnlockPair(object.GetLockOffset(ltWrite), object.GetLockRange(ltWrite),
                               object.GetLockOffset(ltTransaction), object.GetLockRange(ltTransaction))) {
    try {
      UnlockObject(object, ltWrite);
    } catch (...) {
      // The transaction lock goes whatever became of the write lock, as the change's end gives it
      // back after a failure.
      try {
        UnlockObject(object, ltTransaction);
      } catch (...) {
      }
      throw;
    }
    UnlockObject(object, ltTransaction);
    return;
  }
  // UnlockPair has released the bytes but not the object's state, so the bookkeeping that two
  // UnlockObject calls would do follows here.
  object.Unlock(ltWrite);
  object.Unlock(ltTransaction);
  object.DecTransactionLockCount();
}

void TZDBLockManager::UnlockObject(TZDBLockableConfigObject& ObjectToUnlock, int32_t UnlockType) {
  TZDBLockableConfigObject& object = ObjectToUnlock;
  switch (UnlockType) {
    case ltShared:
      if (!Has(object, lsSharedLocked)) return;
      if (!UnlockObjectShared(object, UnlockType)) object.UnlockError(UnlockType);
      break;
    case ltExclusive:
      if (!Has(object, lsExclusiveLocked)) return;
      if (!UnlockObjectExclusive(object, UnlockType)) object.UnlockError(UnlockType);
      break;
    case ltRead:
      if (object.GetReadOnly() || Has(object, lsExclusiveLocked) || !Has(object, lsReadLocked)) return;
      if (!UnlockObjectShared(object, UnlockType)) object.UnlockError(UnlockType);
      break;
    case ltWrite:
      if (object.GetReadOnly() || Has(object, lsExclusiveLocked) || !Has(object, lsWriteLocked)) return;
      if (!UnlockObjectExclusive(object, UnlockType)) object.UnlockError(UnlockType);
      break;
    case ltTransaction:
      // The same test as in LockObject, which returned before counting in these cases; lowering
      // the count here would unbalance it.
      if (object.GetReadOnly() || Has(object, lsExclusiveLocked)) return;
      // The range goes with the last count: from 2 to 1 just the count drops, from 1 to 0 the
      // bytes and the state go first. The case returns by itself so that the common Unlock at the
      // end does not clear the state of a nested hold.
      if (Has(object, lsTransactionLocked) && object.GetTransactionLockCount() == 1) {
        if (!UnlockObjectExclusive(object, UnlockType)) object.UnlockError(UnlockType);
        object.Unlock(UnlockType);
      }
      object.DecTransactionLockCount();
      return;
    default:
      return;
  }
  object.Unlock(UnlockType);
}

}  // namespace zdb
