#pragma once
// Objects that processes lock through byte ranges of a lock file, and where each kind's ranges lie.
//
// Lock-file layouts (offsets and lengths in bytes; a lock slot counts from 1 and selects a block of
// 4096 bytes; bytes 0 ... 4095 of both files are the session slots). These values are shared by every
// process that opens the same files: they are fixed.
//
//   configuration lock file                      database lock file
//   4096            configuration transaction    4096 ... 8191        database shared/exclusive
//   4097 ... 8192   configuration read/write     8192                 catalog transaction
//   8193            log transaction              8193 ... 12288       catalog read/write
//   8194 ... 12289  log read/write               12289 + (s-1)*4096   table/view s shared/exclusive
//   12290    + (s-1)*4096  user s                16789505             database transaction (4096 bytes)
//   16789506 + (s-1)*4096  job s                 16789505 + (s-1)     table/view s transaction (1 byte)
//   33566722 + (s-1)*4096  store s               16793601             database read/write (16777216 bytes)
//   50343938 + (s-1)*4096  module s              16793601 + (s-1)*4096 table/view s read/write
//                                                33570817 + (s-1)*4096 routine s shared/exclusive
//
// A shared or read lock takes one byte of the range (offset + session slot - 1); an exclusive, write
// or transaction lock takes the whole range. Any kind and lock type not listed has offset 0 and
// range 0: the object takes no file lock of that type.
//
// The lock state describes only this process's locks. It is set by the lock manager after a file
// lock succeeded and cleared when the lock is released; it is never stored or copied. Transaction
// locks nest: the count rises on every request and the range is held from the first to the last.

#include <cstdint>

#include "engine/catalog/zdbconfig_object.h"

namespace zdb {

// Lock types (fixed values; lock listings show row locks as 6).
enum TZDBLockType : int32_t { ltNone = 0, ltShared = 1, ltExclusive = 2, ltRead = 3, ltWrite = 4, ltTransaction = 5 };

// Lock states: bit (1 << (LockType - 1)) of TZDBLockStates.
enum TZDBLockState : uint32_t {
  lsSharedLocked = 1,
  lsExclusiveLocked = 2,
  lsReadLocked = 4,
  lsWriteLocked = 8,
  lsTransactionLocked = 16
};
using TZDBLockStates = uint32_t;

// "none", "shared", "exclusive", "read", "write", "transaction"; empty for any other value.
String LockTypeName(int32_t LockType);

// The kinds that take ranges in a lock file.
enum class TZDBLockKind {
  None,
  Config,             // configuration lock file
  Log,
  User,
  Job,
  Store,
  Module,
  DatabaseContainer,  // database lock file
  Catalog,
  VirtualTable,       // tables and views
  Routine             // procedures and functions
};

// Offset and range of a kind's lock of a type; LockSlot is used by the kinds that have slots.
int32_t LockOffsetOf(TZDBLockKind Kind, int32_t LockType, int32_t LockSlot);
int32_t LockRangeOf(TZDBLockKind Kind, int32_t LockType);

inline constexpr Currency AttributesVersion = Currency::FromRaw(20400);

class TZDBLockableConfigObject : public TZDBConfigObject {
 public:
  using TZDBConfigObject::TZDBConfigObject;

  const String& GetAttributes() const { return FAttributes; }
  // Marks the object modified when the text differs exactly.
  void SetAttributes(StringView Value);
  TZDBLockStates GetLockState() const { return FLockState; }
  int32_t GetTransactionLockCount() const { return FTransactionLockCount; }

  void Assign(const TZDBConfigObject& FromObject, bool CopyReferences) override;
  bool Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const override;
  void Save(TZDBMemoryStream& Stream, bool CRCOnly) const override;
  void Load(TZDBMemoryStream& Stream) override;
  int64_t GetMemorySize() const override;

  virtual bool GetUseAttributes() const;
  virtual int32_t GetLockOffset(int32_t LockType) const;
  virtual int32_t GetLockRange(int32_t LockType) const;
  virtual int32_t GetLockRetries(int32_t LockType) const;
  virtual int32_t GetLockWaitTime(int32_t LockType) const;
  virtual void Lock(int32_t LockType);
  virtual void Unlock(int32_t LockType);
  [[noreturn]] virtual void LockError(int32_t LockType) const;
  [[noreturn]] virtual void UnlockError(int32_t LockType) const;
  virtual void IncTransactionLockCount();
  virtual void DecTransactionLockCount();

 protected:
  String FAttributes;
  TZDBLockStates FLockState = 0;
  int32_t FTransactionLockCount = 0;
};

}  // namespace zdb
