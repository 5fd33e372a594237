/*
 * Maps a kind of object, a lock type and a slot to a range in a lock file, and keeps the lock
 * state of a single object in memory. LockOffsetOf and LockRangeOf both search one table, so an
 * offset and its length come from the same row. The base class answers 0 for both, and derived
 * classes override that with their own kind. Lock and Unlock here only change bits in FLockState;
 * they do not touch a file.
 */
#include "engine/catalog/zdbconfig_lockable.h"

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_format.h"

namespace zdb {

// The names are indexed by lock type, so their order must match the constants. A value outside the
// range gives an empty string.
String LockTypeName(int32_t LockType) {
  static const char16_t* const names[] = {u"none", u"shared", u"exclusive", u"read", u"write", u"transaction"};
  return LockType >= ltNone && LockType <= ltTransaction ? String(names[LockType]) : String();
}

namespace {

// One row of the lock-file tables: which lock types it covers, where the range of slot 1 starts, how
// far each further slot moves it, and its length.
struct TLockRow {
  TZDBLockKind Kind;
  bool SharedExclusive;  // ltShared, ltExclusive
  bool ReadWrite;        // ltRead, ltWrite
  bool Transaction;      // ltTransaction
  int32_t Offset;
  int32_t SlotStep;
  int32_t Range;
};

// Ranges are laid end to end. User slot 1 covers 0x3002 to 0x4001 and slot 2 starts at 0x4002;
// 4096 such slots end at 0x1003001, just before Job begins. The database's read and write range
// starts where VirtualTable's does and spans 4096 slots of 4096, so it covers those slots
// together. Changing an offset, step or length can make unrelated locks collide.
constexpr TLockRow LockRows[] = {
    {TZDBLockKind::Config, false, true, false, 0x1001, 0, 4096},
    {TZDBLockKind::Config, false, false, true, 0x1000, 0, 1},
    {TZDBLockKind::Log, false, true, false, 0x2002, 0, 4096},
    {TZDBLockKind::Log, false, false, true, 0x2001, 0, 1},
    {TZDBLockKind::User, true, false, false, 0x3002, 4096, 4096},
    {TZDBLockKind::Job, true, false, false, 0x1003002, 4096, 4096},
    {TZDBLockKind::Store, true, false, false, 0x2003002, 4096, 4096},
    {TZDBLockKind::Module, true, false, false, 0x3003002, 4096, 4096},
    {TZDBLockKind::DatabaseContainer, true, false, false, 0x1000, 0, 4096},
    {TZDBLockKind::DatabaseContainer, false, true, false, 0x1004001, 0, 0x1000000},
    {TZDBLockKind::DatabaseContainer, false, false, true, 0x1003001, 0, 4096},
    {TZDBLockKind::Catalog, false, true, false, 0x2001, 0, 4096},
    {TZDBLockKind::Catalog, false, false, true, 0x2000, 0, 1},
    {TZDBLockKind::VirtualTable, true, false, false, 0x3001, 4096, 4096},
    {TZDBLockKind::VirtualTable, false, true, false, 0x1004001, 4096, 4096},
    {TZDBLockKind::VirtualTable, false, false, true, 0x1003001, 1, 1},
    {TZDBLockKind::Routine, true, false, false, 0x2004001, 4096, 4096},
};

// Both lock types of a pair find the same row, so shared and exclusive compete for one range, as
// do read and write. A pair the table lacks, such as User with ltRead, gives null.
const TLockRow* FindLockRow(TZDBLockKind Kind, int32_t LockType) {
  for (const TLockRow& row : LockRows) {
    if (row.Kind != Kind) continue;
    const bool covers = ((LockType == ltShared || LockType == ltExclusive) && row.SharedExclusive) ||
                        ((LockType == ltRead || LockType == ltWrite) && row.ReadWrite) ||
                        (LockType == ltTransaction && row.Transaction);
    if (covers) return &row;
  }
  return nullptr;
}

}  // namespace

int32_t LockOffsetOf(TZDBLockKind Kind, int32_t LockType, int32_t LockSlot) {
  const TLockRow* row = FindLockRow(Kind, LockType);
  if (row == nullptr) return 0;
  // Slots count from 1. Routine slot 3 with ltShared gives 0x2004001 + 2 * 4096 = 0x2006001.
  return row->Offset + (LockSlot - 1) * row->SlotStep;
}

int32_t LockRangeOf(TZDBLockKind Kind, int32_t LockType) {
  const TLockRow* row = FindLockRow(Kind, LockType);
  return row == nullptr ? 0 : row->Range;
}

void TZDBLockableConfigObject::SetAttributes(StringView Value) {
  if (Value == StringView(FAttributes)) return;
  FAttributes = String(Value);
  SetModified(true);
}

void TZDBLockableConfigObject::Assign(const TZDBConfigObject& FromObject, bool CopyReferences) {
  TZDBConfigObject::Assign(FromObject, CopyReferences);
  if (const auto* from = dynamic_cast<const TZDBLockableConfigObject*>(&FromObject)) FAttributes = from->FAttributes;
}

bool TZDBLockableConfigObject::Compare(const TZDBConfigObject& ObjectToCompare, bool CompareID) const {
  if (!TZDBConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  // Attributes that differ only in case count as equal. If the other object is not lockable, the
  // base comparison alone decides.
  if (const auto* other = dynamic_cast<const TZDBLockableConfigObject*>(&ObjectToCompare))
    return TextEqualsIgnoreCase(FAttributes, other->FAttributes);
  return true;
}

void TZDBLockableConfigObject::Save(TZDBMemoryStream& Stream, bool CRCOnly) const {
  TZDBConfigObject::Save(Stream, CRCOnly);
  // Written in the layout the stream's version reads: a catalog kept at an older version must read
  // back what it wrote.
  if (GetUseAttributes() && !CRCOnly && GetConfigVersion() >= AttributesVersion) Stream.WriteString(FAttributes);
}

void TZDBLockableConfigObject::Load(TZDBMemoryStream& Stream) {
  TZDBConfigObject::Load(Stream);
  // The same test as for the full form in Save; if the two differed, the fields after this one
  // would be read from the wrong position.
  if (GetUseAttributes() && GetConfigVersion() >= AttributesVersion) FAttributes = LoadString(Stream);
}

int64_t TZDBLockableConfigObject::GetMemorySize() const {
  return TZDBConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FAttributes.size());
}

// Attributes are neither saved nor loaded unless a derived class returns true here.
bool TZDBLockableConfigObject::GetUseAttributes() const { return false; }
int32_t TZDBLockableConfigObject::GetLockOffset(int32_t) const { return 0; }
int32_t TZDBLockableConfigObject::GetLockRange(int32_t) const { return 0; }

int32_t TZDBLockableConfigObject::GetLockRetries(int32_t LockType) const {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      return 256;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return 32768;
    default:
      return 0;
  }
}

int32_t TZDBLockableConfigObject::GetLockWaitTime(int32_t LockType) const {
  return LockType > ltNone && LockType <= ltTransaction ? 3 : 0;
}

void TZDBLockableConfigObject::Lock(int32_t LockType) {
  // Each type has its own bit: ltWrite, 4, sets 1 << 3 = 8. ltNone is kept out because its shift
  // would be negative. Bits are not counted, so one Unlock clears a type however often it was
  // locked.
  if (LockType > ltNone && LockType <= ltTransaction) FLockState |= 1u << (LockType - 1);
}

void TZDBLockableConfigObject::Unlock(int32_t LockType) {
  if (LockType > ltNone && LockType <= ltTransaction) FLockState &= ~(1u << (LockType - 1));
}

void TZDBLockableConfigObject::LockError(int32_t LockType) const {
  RaiseWithParent(ZDB_ERROR_LOCK, ZDB_MSG_LOCK, ZDB_MSG_LOCK_IN, {GetTypeName(), GetName()}, {LockTypeName(LockType)});
}

void TZDBLockableConfigObject::UnlockError(int32_t LockType) const {
  RaiseWithParent(ZDB_ERROR_UNLOCK, ZDB_MSG_UNLOCK, ZDB_MSG_UNLOCK_IN, {GetTypeName(), GetName()},
                  {LockTypeName(LockType)});
}

void TZDBLockableConfigObject::IncTransactionLockCount() { ++FTransactionLockCount; }

void TZDBLockableConfigObject::DecTransactionLockCount() {
  // Stops at zero, so a surplus call cannot make the count negative.
  if (FTransactionLockCount > 0) --FTransactionLockCount;
}

}  // namespace zdb
