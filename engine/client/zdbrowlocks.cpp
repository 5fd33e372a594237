/*
 * Keeps locked rows in one of two places: a lone row with its record in two fields, or a sparse
 * bitmap that holds each row's record with its bit. Keep chooses: a row that joins an empty set
 * goes to the fields, and a second one first sends the lone row to the bitmap through SpillSingle.
 * Lookups and removals try the fields, then the bitmap. Once the bitmap is empty again, the next
 * row added goes back to the fields.
 */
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

bool TZDBRowLocks::BitmapEmpty() const {
  if (!FLocks) return true;
  // Each set bit of the root stands for rows below it: no bit, no row.
  int32_t child = 0;
  return !FLocks->GetRootNode().GetBitmap().NextBitSet(child);
}

void TZDBRowLocks::SpillSingle() {
  if (FSingleRow == 0) return;
  // The field still owns the record while SetBit runs, so an exception there does not leak it;
  // ownership is let go only afterwards.
  Locks().SetBit(FSingleRow, FSingleLock.get(), true);
  FSingleLock.release();
  FSingleRow = 0;
}

void TZDBRowLocks::Keep(int32_t RowNumber, std::unique_ptr<TZDBRowLock> Lock) {
  if (FSingleRow == 0 && BitmapEmpty()) {
    FSingleLock = std::move(Lock);
    FSingleRow = RowNumber;
    return;
  }
  // With row 5 held alone and row 9 arriving, 5 moves to the bitmap first and 9 follows it there.
  SpillSingle();
  Locks().SetBit(RowNumber, Lock.get(), true);
  Lock.release();
}

void TZDBRowLocks::Add(void* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (!IsRow(RowNumber) || Find(RowNumber)) return;
  if (FSpareLock) {
    FSpareLock->SetOwner(LockOwner);
    FSpareLock->SetKeepTransaction(KeepTrans);
    Keep(RowNumber, std::move(FSpareLock));
    return;
  }
  Keep(RowNumber, std::make_unique<TZDBRowLock>(LockOwner, KeepTrans));
}

void TZDBRowLocks::DropSingle() {
  // One spare is enough: when there is one already, the record is freed.
  if (!FSpareLock) {
    FSpareLock = std::move(FSingleLock);
  } else {
    FSingleLock.reset();
  }
  FSingleRow = 0;
}

void TZDBRowLocks::AddRowLock(int32_t RowNumber, TZDBRowLock* RowLockToAdd) {
  // Owned from the start, so a row number below 1 frees the record on return.
  std::unique_ptr<TZDBRowLock> lock(RowLockToAdd);
  if (!IsRow(RowNumber)) return;
  if (RowNumber == FSingleRow) {
    // The same record stored again stays; another replaces it.
    if (lock.get() == FSingleLock.get()) {
      lock.release();
    } else {
      FSingleLock = std::move(lock);
    }
    return;
  }
  Keep(RowNumber, std::move(lock));
}

bool TZDBRowLocks::Find(int32_t RowNumber) const {
  return IsRow(RowNumber) && (RowNumber == FSingleRow || (FLocks && FLocks->BitSet(RowNumber)));
}

bool TZDBRowLocks::Find(int32_t RowNumber, TZDBRowLock*& RowLock) const {
  RowLock = nullptr;
  if (!IsRow(RowNumber)) return false;
  if (RowNumber == FSingleRow) {
    RowLock = FSingleLock.get();
    return true;
  }
  if (!FLocks) return false;
  TZDBSparseBitmapObject* object = nullptr;
  const bool found = FLocks->BitSet(RowNumber, object);
  if (found) RowLock = static_cast<TZDBRowLock*>(object);
  return found;
}

bool TZDBRowLocks::FindNext(int32_t& RowNumber) const {
  TZDBRowLock* lock = nullptr;
  return FindNext(RowNumber, lock);
}

bool TZDBRowLocks::FindNext(int32_t& RowNumber, TZDBRowLock*& RowLock) const {
  RowLock = nullptr;
  if (RowNumber < 0) RowNumber = 0;
  // The bitmap is empty while a lone row is held, so this answer is final: with row 7 held, a
  // start of 3 gives 7 and a start of 7 gives false.
  if (FSingleRow != 0) {
    if (FSingleRow <= RowNumber) return false;
    RowNumber = FSingleRow;
    RowLock = FSingleLock.get();
    return true;
  }
  if (!FLocks) return false;
  TZDBSparseBitmapObject* object = nullptr;
  const bool found = FLocks->NextBitSet(RowNumber, object);
  if (found) RowLock = static_cast<TZDBRowLock*>(object);
  return found;
}

void TZDBRowLocks::Delete(int32_t RowNumber) {
  if (!IsRow(RowNumber)) return;
  if (RowNumber == FSingleRow) {
    // The caller has taken the record.
    static_cast<void>(FSingleLock.release());
    FSingleRow = 0;
  } else if (FLocks) {
    FLocks->ClearBit(RowNumber, false);
  }
}

void TZDBRowLocks::Remove(int32_t RowNumber) {
  if (!IsRow(RowNumber)) return;
  if (RowNumber == FSingleRow) {
    DropSingle();
  } else if (FLocks) {
    FLocks->ClearBit(RowNumber, true);
  }
}

void TZDBRowLocks::RemoveAll() {
  if (FSingleRow != 0) DropSingle();
  if (FLocks) FLocks->ClearBits();
}

}  // namespace zdb
