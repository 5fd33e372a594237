#include "engine/client/zdbrowlocks.h"

#include <climits>
#include <memory>

namespace zdb {

TZDBRowLocks::TZDBRowLocks() = default;

TZDBSparseBitmap& TZDBRowLocks::Locks() {
  if (!FLocks) {
    FLocks = std::make_unique<TZDBSparseBitmap>(true, 0, true);
    FLocks->SetBitCount(INT32_MAX);
  }
  return *FLocks;
}

TZDBRowLocks::~TZDBRowLocks() = default;

void TZDBRowLocks::Add(void* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (!IsRow(RowNumber) || Find(RowNumber)) return;
  auto lock = std::make_unique<TZDBRowLock>(LockOwner, KeepTrans);
  Locks().SetBit(RowNumber, lock.get(), true);
  lock.release();
}

void TZDBRowLocks::AddRowLock(int32_t RowNumber, TZDBRowLock* RowLockToAdd) {
  std::unique_ptr<TZDBRowLock> lock(RowLockToAdd);
  if (!IsRow(RowNumber)) return;
  Locks().SetBit(RowNumber, lock.get(), true);
  lock.release();
}

bool TZDBRowLocks::Find(int32_t RowNumber) const { return IsRow(RowNumber) && FLocks && FLocks->BitSet(RowNumber); }

bool TZDBRowLocks::Find(int32_t RowNumber, TZDBRowLock*& RowLock) const {
  RowLock = nullptr;
  if (!IsRow(RowNumber) || !FLocks) return false;
  TZDBSparseBitmapObject* object = nullptr;
  const bool found = FLocks->BitSet(RowNumber, object);
  if (found) RowLock = static_cast<TZDBRowLock*>(object);
  return found;
}

bool TZDBRowLocks::FindNext(int32_t& RowNumber) const {
  if (RowNumber < 0) RowNumber = 0;
  return FLocks && FLocks->NextBitSet(RowNumber);
}

bool TZDBRowLocks::FindNext(int32_t& RowNumber, TZDBRowLock*& RowLock) const {
  RowLock = nullptr;
  if (RowNumber < 0) RowNumber = 0;
  if (!FLocks) return false;
  TZDBSparseBitmapObject* object = nullptr;
  const bool found = FLocks->NextBitSet(RowNumber, object);
  if (found) RowLock = static_cast<TZDBRowLock*>(object);
  return found;
}

void TZDBRowLocks::Delete(int32_t RowNumber) {
  if (IsRow(RowNumber) && FLocks) FLocks->ClearBit(RowNumber, false);
}

void TZDBRowLocks::Remove(int32_t RowNumber) {
  if (IsRow(RowNumber) && FLocks) FLocks->ClearBit(RowNumber, true);
}

void TZDBRowLocks::RemoveAll() {
  if (FLocks) FLocks->ClearBits();
}

}  // namespace zdb
