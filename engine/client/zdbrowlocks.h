#pragma once
// The rows a cursor holds locked: a sparse set of row numbers (1 .. 2,147,483,647), each with the
// record of who holds the lock. The set owns its records.
//
// Threads: one session's thread at a time; no locks of its own (the locks it records are between
// sessions and are taken by the cursor implementations).

#include <cstdint>
#include <memory>

#include "engine/foundation/zdbcommon_bitmap.h"

namespace zdb {

class TZDBRowLock : public TZDBSparseBitmapObject {
 public:
  TZDBRowLock(void* LockOwner, bool KeepTrans) : FOwner(LockOwner), FKeepTransaction(KeepTrans) {}
  ~TZDBRowLock() override { FOwner = nullptr; }
  // The object that holds the lock, usually a cursor; not owned.
  void* GetOwner() const { return FOwner; }
  void SetOwner(void* Value) { FOwner = Value; }
  bool GetKeepTransaction() const { return FKeepTransaction; }
  void SetKeepTransaction(bool Value) { FKeepTransaction = Value; }

 private:
  void* FOwner;
  bool FKeepTransaction;
};

class TZDBRowLocks {
 public:
  TZDBRowLocks();
  ~TZDBRowLocks();
  TZDBRowLocks(const TZDBRowLocks&) = delete;
  TZDBRowLocks& operator=(const TZDBRowLocks&) = delete;

  int32_t GetCount() const { return (FSingleRow != 0 ? 1 : 0) + (FLocks ? FLocks->TotalBitsSet() : 0); }
  // Records the row with a new record; a row already recorded keeps its first record. Row numbers
  // below 1 are not rows and are ignored.
  void Add(void* LockOwner, int32_t RowNumber, bool KeepTrans);
  // Stores an existing record (taken over) under the row; a record already there is freed.
  void AddRowLock(int32_t RowNumber, TZDBRowLock* RowLockToAdd);
  bool Find(int32_t RowNumber) const;
  // Also gives the record, null when there is none.
  bool Find(int32_t RowNumber, TZDBRowLock*& RowLock) const;
  // Moves RowNumber to the next recorded row above it; false when there is none.
  bool FindNext(int32_t& RowNumber) const;
  bool FindNext(int32_t& RowNumber, TZDBRowLock*& RowLock) const;
  // Forgets the row without freeing its record (the caller has taken it).
  void Delete(int32_t RowNumber);
  // Forgets the row and frees its record.
  void Remove(int32_t RowNumber);
  // Forgets every row, freeing the records.
  void RemoveAll();

 private:
  static bool IsRow(int32_t RowNumber) { return RowNumber >= 1; }
  TZDBSparseBitmap& Locks();
  bool BitmapEmpty() const;
  // The single row goes into the bitmap, before a second one joins it.
  void SpillSingle();
  // Records a row not recorded yet: as the single row when the set holds none, else in the bitmap.
  void Keep(int32_t RowNumber, std::unique_ptr<TZDBRowLock> Lock);
  // Forgets the single row, keeping its record as the spare.
  void DropSingle();

  // A set mostly holds one row at a time (a change locks its row, changes it and lets it go), and
  // the bitmap made and freed a path of nodes each time it went from empty to one row and back. A
  // set that gains a row while it holds none keeps it here instead; a second row moves it into the
  // bitmap. FSingleRow 0: none. While it holds a row the bitmap holds none.
  int32_t FSingleRow = 0;
  std::unique_ptr<TZDBRowLock> FSingleLock;
  // The single row's record once the row is forgotten, given to the next row added: a set that
  // locks, changes and lets go one row after another makes and frees no record for each.
  std::unique_ptr<TZDBRowLock> FSpareLock;
  // Made at the second row held at once: every cursor has a set, and most never lock two rows, so
  // such a set costs no bitmap (null stands for no rows).
  std::unique_ptr<TZDBSparseBitmap> FLocks;
};

}  // namespace zdb
