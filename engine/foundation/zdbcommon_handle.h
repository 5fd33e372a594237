#pragma once
// Handle objects and the handle tables in which every manager keeps the sessions, databases,
// statements, cursors and threads that it hands out by number.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zdb {

// An object that a table hands out by number. Handle is its number in its table, 0 while it is not
// registered. The handle is read and written atomically so that a look-up racing a removal reads
// either value, never a torn one.
class TZDBHandleObject {
 public:
  TZDBHandleObject() = default;
  virtual ~TZDBHandleObject() = default;
  TZDBHandleObject(const TZDBHandleObject&) = delete;
  TZDBHandleObject& operator=(const TZDBHandleObject&) = delete;

  int32_t GetHandle() const { return FHandle.load(std::memory_order_relaxed); }
  void SetHandle(int32_t Value) { FHandle.store(Value, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> FHandle{0};
};

// A table of handle objects, numbered 1 ... MaximumSize; the lowest free number is given first.
//
// Ownership: the table owns every object registered in it and frees them in FreeObjects and its
// destructor. RemoveObject and ClearObject give the object back to the caller without freeing it.
// An AddObject that raises the capacity error has not taken the object.
//
// Concurrency: the table itself is not thread-safe; its owner serialises additions and removals
// against look-ups (for example with a TZDBReadWriteSection: writers change, readers look up and
// lock). The lock words of a lockable table are reader-writer counters taken and released with
// interlocked operations by any thread, also while another handle is being added: they never move
// once allocated.
//
// Invariants: a handle's bit is set exactly while an object is registered under it; NumObjects is
// one more than the highest handle ever stored; Capacity (the length of the object and lock-word
// arrays) is a multiple of the expand count (MaximumSize div 16, at least 1) and at least
// NumObjects.
class TZDBHandleObjects {
 public:
  TZDBHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  virtual ~TZDBHandleObjects();
  TZDBHandleObjects(const TZDBHandleObjects&) = delete;
  TZDBHandleObjects& operator=(const TZDBHandleObjects&) = delete;

  // Registers Value under the lowest free handle and sets its Handle. Raises "Handle objects
  // container capacity (%s) exceeded" when none is free. With AcquireLock in a lockable table the
  // new handle's lock word is taken at once or "Cannot lock new handle object (%s)" is raised (the
  // object stays registered).
  void AddObject(TZDBHandleObject* Value, bool AcquireLock);
  // Registers Value under the handle it already carries (when in range), freeing nothing.
  void SetObject(TZDBHandleObject* Value);
  // Unregisters the handle of Value (when in range); the object keeps its Handle and is not freed.
  void ClearObject(TZDBHandleObject* Value);
  // Unregisters Value and sets its Handle to 0; with ReleaseLock in a lockable table (and outside
  // FreeObjects) its lock word is released. True when the handle was registered.
  bool RemoveObject(TZDBHandleObject* Value, bool ReleaseLock);

  bool ObjectExists(int32_t Handle) const;
  // The registered object or nullptr.
  TZDBHandleObject* FindObject(int32_t Handle) const;
  // Moves Handle to the next registered handle above it (start with 0) and gives its object;
  // false at the end.
  bool NextObject(int32_t& Handle, TZDBHandleObject*& HandleObject) const;
  // Unregisters and frees every registered object, in ascending handle order.
  void FreeObjects();

  // Takes the write side of the handle's lock word (BeginWriteCounter). False when the table is not
  // lockable, the handle is out of range or it has no lock word yet.
  bool LockObject(TZDBHandleObject* Value, int32_t WaitCount, uint32_t WaitTime);
  // Releases the write side (EndWriteCounter) of a handle below NumObjects.
  bool UnlockObject(TZDBHandleObject* Value);

  bool HandleInRange(int32_t Handle) const { return Handle >= 1 && Handle <= FMaximumSize; }
  int32_t GetMaximumSize() const { return FMaximumSize; }
  bool GetLockableObjects() const { return FLockableObjects; }
  bool GetFreeing() const { return FFreeing; }
  int32_t GetNumObjects() const { return FNumObjects.load(std::memory_order_acquire); }
  // Only raises the value, growing the arrays to it.
  void SetNumObjects(int32_t Value);
  int32_t GetObjectCapacity() const { return FObjectCapacity.load(std::memory_order_acquire); }
  int32_t GetObjectExpandCount() const { return FObjectExpandCount; }

 protected:
  // Stores HandleObject at Index (raising NumObjects to Index + 1), freeing the object stored there
  // first when FreeOld is set; a nullptr empties the slot (freeing its object when FreeOld is set).
  void SetObjectAt(int32_t Index, TZDBHandleObject* HandleObject, bool FreeOld);
  void EnsureObjectCapacity(int32_t Value);

 private:
  bool BitIsSet(int32_t Handle) const;
  void SetBit(int32_t Handle);
  void ClearBit(int32_t Handle);
  int32_t FirstClearHandle() const;
  std::atomic<int32_t>* LockWord(int32_t Handle) const;

  const int32_t FMaximumSize;
  // Not a TZDBBitmap: its 32-bit word scan made add/remove of a half-full 16384 table ~80% slower.
  std::vector<uint64_t> FHandles;  // bit (handle - 1) set = handle in use
  const bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TZDBHandleObject*> FObjects;  // owned; index 0 holds nothing
  // Lock words in chunks of FObjectExpandCount that never move; the chunk table is sized once.
  std::vector<std::unique_ptr<std::atomic<int32_t>[]>> FObjectLocks;
  std::atomic<int32_t> FNumObjects{0};
  const int32_t FObjectExpandCount;
  std::atomic<int32_t> FObjectCapacity{0};
};

}  // namespace zdb
