#pragma once
// The lock file protocol: processes that open the same configuration or database coordinate through
// byte-range locks on one lock file. Nothing is ever written into a lock file: all it says lies in
// which byte ranges are locked, so every lock of a process goes away when the process ends.
//
// Layout (offsets in bytes; every lock lies at or beyond the end of the empty file):
//   0 .. 4095            session slot s (1 .. 4096) is the one byte at s - 1
//   object ranges        per lockable object and lock type, an offset and a length given by the object
//                        (engine/catalog/zdbconfig_lockable.h); a 4096-byte range has one byte per slot
// A shared hold (ltShared, ltRead) by the session in slot s is the byte at offset + s - 1. An exclusive
// hold (ltExclusive, ltWrite, ltTransaction) is the whole range: it is taken only when no session holds
// a byte of it, and while it is held no session can take one.
//
// States: closed (no file, no slot held) -> Open -> open (file open, slot byte held) -> Close ->
// closed (the slot number is kept). Drop closes and deletes the file. Closing the file releases every
// byte the manager holds.
//
// Locking is switched off (every step succeeds at once, the file is not touched) when the manager's
// object is read-only or temporary; the object steps also succeed at once for an object to lock that
// is temporary or temporary for its session. A lock file that cannot be created makes the object
// read-only.
//
// Concurrency: the operating system refuses overlapping ranges between processes and between opens
// of one process; the file manager's in-process lock list keeps two managers sharing one open apart.
// A manager is used by one session at a time and keeps no lock of its own.

#include <cstdint>
#include <memory>

#include "engine/catalog/zdbconfig_lockable.h"
#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbbase.h"

namespace zdb {

class TZDBLockManager {
 public:
  static constexpr int32_t MaxSessionLockSlots = 4096;
  // Timeout that lets the retry count alone bound a lock.
  static constexpr int32_t NoTimeout = -1;

  TZDBLockManager(TZDBLockableConfigObject* ConfigObjectToManage, TZDBFileManager& FileManagerToUse);
  virtual ~TZDBLockManager();
  TZDBLockManager(const TZDBLockManager&) = delete;
  TZDBLockManager& operator=(const TZDBLockManager&) = delete;

  TZDBLockableConfigObject* GetConfigObject() const { return FConfigObject; }
  TZDBFileManager& GetFileManager() const { return FFileManager; }
  const String& GetFileName() const { return FFileName; }
  // Changes the name only while closed.
  void SetFileName(StringView Value);
  TZDBFileStream* GetFileStream() const { return FFileStream.get(); }
  bool GetOpened() const { return FOpened; }

  virtual String GetFullFileName() const { return FFileName; }
  virtual int32_t GetSessionLockSlot() const = 0;
  virtual void SetSessionLockSlot(int32_t Value) = 0;
  virtual int32_t GetMaxSessionLockSlots() const { return MaxSessionLockSlots; }

  // Opens (or creates) the file and takes the session slot: the one already set, else the lowest
  // free one; error 504 when all are taken.
  virtual void Open();
  virtual void Close();
  // Closes and deletes the file; every failure is ignored.
  virtual void Drop();

  // One attempt on the slot's byte; true on success.
  virtual bool LockSessionSlot(int32_t Slot);
  virtual bool UnlockSessionSlot(int32_t Slot);

  // True when this call took the lock, false when nothing had to be done; error 300 through the
  // object's LockError when the lock could not be taken within its retries or LockTimeout
  // (milliseconds slept in total; NoTimeout for none). The object's state is unchanged on failure.
  bool LockObject(TZDBLockableConfigObject& ObjectToLock, int32_t LockType, int32_t LockTimeout);
  // Error 301 through the object's UnlockError when the release fails.
  void UnlockObject(TZDBLockableConfigObject& ObjectToUnlock, int32_t UnlockType);
  // UnlockObject of ltWrite, then of ltTransaction, as a change made outside a transaction ends: when
  // both ranges go (the write range is held and this is the transaction lock's last count), one
  // release of the lock file lets them go together, unless another lock of this process lies
  // between them in the file.
  void UnlockWriteAndTransaction(TZDBLockableConfigObject& ObjectToUnlock);

  // The byte-range steps of LockObject and UnlockObject; true on success.
  virtual bool LockObjectShared(TZDBLockableConfigObject& Object, int32_t LockType, int32_t LockTimeout);
  virtual bool UnlockObjectShared(TZDBLockableConfigObject& Object, int32_t LockType);
  virtual bool LockObjectExclusive(TZDBLockableConfigObject& Object, int32_t LockType, int32_t LockTimeout);
  virtual bool UnlockObjectExclusive(TZDBLockableConfigObject& Object, int32_t LockType);

 protected:
  virtual void OpenLockFile();
  virtual void CloseLockFile();
  // Error 504 when no slot is free.
  virtual void AcquireSessionLockSlot();
  virtual void ReleaseSessionLockSlot();

  // Locking is off for this manager's object.
  bool LockingOff() const;
  // Locking is off for this manager or for the object to lock.
  bool LockingOffFor(const TZDBLockableConfigObject& Object) const;

 private:
  // The retry loop shared by both lock steps.
  bool LockRange(TZDBLockableConfigObject& Object, int32_t LockType, int64_t Offset, int64_t Length,
                 int32_t LockTimeout);

  TZDBLockableConfigObject* FConfigObject;
  TZDBFileManager& FFileManager;
  String FFileName = u"zdb.lock";
  std::unique_ptr<TZDBFileStream> FFileStream;
  bool FOpened = false;
};

}  // namespace zdb
