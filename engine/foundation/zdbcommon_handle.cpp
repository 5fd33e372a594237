/*
 * Hands out objects by number, with a bitmap recording which numbers are taken, an array holding
 * the object pointers and, in a lockable table, one lock word for each slot. Adding takes the
 * lowest clear bit and stores the pointer through SetObjectAt, which raises the object count and
 * grows the arrays with it. Removal clears bit and slot but lowers neither count nor capacity, so
 * the lock word stays in place for the next object given that number. Look-ups ask the bitmap
 * first and read the array only for a registered handle.
 */
#include "engine/foundation/zdbcommon_handle.h"

#include <bit>
#include <string>

#include "engine/foundation/zdberror.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

namespace {

String IntToText(int64_t value) { return FromUtf8(std::to_string(value)); }

}  // namespace

TZDBHandleObjects::TZDBHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FMaximumSize(MaximumSize > 0 ? MaximumSize : 0),
      FHandles((static_cast<size_t>(FMaximumSize) + 63) / 64, 0),
      FLockableObjects(ObjectsAreLockable),
      // A table below 16 entries would have a growth step of 0: it grows one entry at a time.
      FObjectExpandCount(FMaximumSize / 16 > 0 ? FMaximumSize / 16 : 1) {
  // Sized in the body because FObjectLocks is declared before FObjectExpandCount, which the size
  // depends on. With MaximumSize 100 the step is 6, so 101 slots round up to 102 and make 17
  // chunks.
  if (FLockableObjects) {
    // Handles 0 ... MaximumSize need at most this many chunks; the table of chunks never moves.
    const int32_t words = RoundUpToMultiple(FMaximumSize + 1, FObjectExpandCount);
    FObjectLocks.resize(static_cast<size_t>(words / FObjectExpandCount));
  }
}

TZDBHandleObjects::~TZDBHandleObjects() { FreeObjects(); }

// Handle n is bit n - 1, so handle 65 is bit 0 of word 1. Callers check the range first: handle 0
// would wrap to a huge bit number.
bool TZDBHandleObjects::BitIsSet(int32_t Handle) const {
  const auto bit = static_cast<uint32_t>(Handle - 1);
  return (FHandles[bit / 64] >> (bit % 64)) & 1u;
}

void TZDBHandleObjects::SetBit(int32_t Handle) {
  const auto bit = static_cast<uint32_t>(Handle - 1);
  FHandles[bit / 64] |= uint64_t{1} << (bit % 64);
}

void TZDBHandleObjects::ClearBit(int32_t Handle) {
  const auto bit = static_cast<uint32_t>(Handle - 1);
  FHandles[bit / 64] &= ~(uint64_t{1} << (bit % 64));
}

int32_t TZDBHandleObjects::FirstClearHandle() const {
  for (size_t word = 0; word < FHandles.size(); ++word) {
    if (FHandles[word] == ~uint64_t{0}) continue;
    const auto bit = static_cast<int64_t>(word * 64) + std::countr_one(FHandles[word]);
    // The last word can have bits beyond MaximumSize that are never set. With 100 handles all in
    // use, word 1 has 36 ones, bit becomes 100 and the table counts as full.
    return bit < FMaximumSize ? static_cast<int32_t>(bit + 1) : 0;
  }
  return 0;
}

std::atomic<int32_t>* TZDBHandleObjects::LockWord(int32_t Handle) const {
  // The capacity bounds the index, as chunks above it are still null. With a step of 6, handle 20
  // is word 2 of chunk 3.
  if (Handle < 0 || Handle >= GetObjectCapacity()) return nullptr;
  return &FObjectLocks[static_cast<size_t>(Handle / FObjectExpandCount)][Handle % FObjectExpandCount];
}

void TZDBHandleObjects::AddObject(TZDBHandleObject* Value, bool AcquireLock) {
  const int32_t handle = FirstClearHandle();
  if (handle == 0) {
    throw EZDBRuntimeError(SubstituteArgs(ZDB_RTL_HANDLE_CAPACITY, {IntToText(FMaximumSize)}));
  }
  SetBit(handle);
  SetObjectAt(handle, Value, true);
  // Must come before the locking below, since LockObject finds the lock word through the object's
  // handle.
  Value->SetHandle(handle);
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1, 0)) {
    throw EZDBRuntimeError(SubstituteArgs(ZDB_RTL_HANDLE_LOCK, {IntToText(handle)}));
  }
}

void TZDBHandleObjects::SetObject(TZDBHandleObject* Value) {
  const int32_t handle = Value->GetHandle();
  if (!HandleInRange(handle)) return;
  SetBit(handle);
  SetObjectAt(handle, Value, false);
}

void TZDBHandleObjects::ClearObject(TZDBHandleObject* Value) {
  const int32_t handle = Value->GetHandle();
  if (!HandleInRange(handle)) return;
  ClearBit(handle);
  SetObjectAt(handle, nullptr, false);
}

bool TZDBHandleObjects::RemoveObject(TZDBHandleObject* Value, bool ReleaseLock) {
  const int32_t handle = Value->GetHandle();
  if (handle == 0) return false;
  bool registered = false;
  if (HandleInRange(handle) && BitIsSet(handle)) {
    registered = true;
    ClearBit(handle);
    SetObjectAt(handle, nullptr, false);
    // Works after the slot is emptied because NumObjects never falls, but has to precede
    // SetHandle(0), since UnlockObject reads the handle.
    if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
  }
  Value->SetHandle(0);
  return registered;
}

bool TZDBHandleObjects::ObjectExists(int32_t Handle) const { return HandleInRange(Handle) && BitIsSet(Handle); }

TZDBHandleObject* TZDBHandleObjects::FindObject(int32_t Handle) const {
  return ObjectExists(Handle) ? FObjects[static_cast<size_t>(Handle)] : nullptr;
}

// Skips empty stretches a word at a time. With only 5 and 70 registered, a call with 5 starts at
// bit 5, finds the rest of word 0 empty, jumps to handle 65 and adds 5 trailing zeros to reach 70.
bool TZDBHandleObjects::NextObject(int32_t& Handle, TZDBHandleObject*& HandleObject) const {
  int32_t next = Handle < 0 ? 1 : Handle + 1;
  while (next <= FMaximumSize) {
    const auto bit = static_cast<uint32_t>(next - 1);
    const uint64_t rest = FHandles[bit / 64] >> (bit % 64);
    if (rest == 0) {
      next += static_cast<int32_t>(64 - bit % 64);  // nothing more in this word
      continue;
    }
    next += std::countr_zero(rest);
    if (next > FMaximumSize) break;
    Handle = next;
    HandleObject = FObjects[static_cast<size_t>(next)];
    return true;
  }
  HandleObject = nullptr;
  return false;
}

void TZDBHandleObjects::FreeObjects() {
  struct FreeingScope {
    bool& flag;
    explicit FreeingScope(bool& f) : flag(f) { flag = true; }
    ~FreeingScope() { flag = false; }
  } scope(FFreeing);
  int32_t handle = 0;
  TZDBHandleObject* object = nullptr;
  // Each object is unregistered before it is freed, so that its destructor finds it gone.
  while (NextObject(handle, object)) {
    // The next round reads the bitmap again, so an object that this destructor removes from the
    // table is not visited afterwards.
    ClearBit(handle);
    FObjects[static_cast<size_t>(handle)] = nullptr;
    delete object;
  }
}

bool TZDBHandleObjects::LockObject(TZDBHandleObject* Value, int32_t WaitCount, uint32_t WaitTime) {
  if (!FLockableObjects || Value == nullptr) return false;
  const int32_t handle = Value->GetHandle();
  if (!HandleInRange(handle)) return false;
  std::atomic<int32_t>* word = LockWord(handle);
  return word != nullptr && BeginWriteCounter(*word, WaitCount, WaitTime);
}

bool TZDBHandleObjects::UnlockObject(TZDBHandleObject* Value) {
  if (!FLockableObjects || Value == nullptr) return false;
  const int32_t handle = Value->GetHandle();
  if (!HandleInRange(handle) || handle >= GetNumObjects()) return false;
  std::atomic<int32_t>* word = LockWord(handle);
  return word != nullptr && EndWriteCounter(*word);
}

// The arrays grow before the count is published, so a count never covers a slot that does not
// exist. In a lockable table Value may be at most MaximumSize + 1, for which the chunk table was
// sized.
void TZDBHandleObjects::SetNumObjects(int32_t Value) {
  if (Value <= GetNumObjects()) return;
  EnsureObjectCapacity(Value);
  FNumObjects.store(Value, std::memory_order_release);
}

void TZDBHandleObjects::EnsureObjectCapacity(int32_t Value) {
  const int32_t capacity = RoundUpToMultiple(Value, FObjectExpandCount);
  const int32_t old = GetObjectCapacity();
  if (capacity <= old) return;
  FObjects.resize(static_cast<size_t>(capacity), nullptr);
  if (FLockableObjects) {
    // The old capacity is a multiple of the step, so chunks below this start are complete and stay
    // untouched. Growing from 6 to 12 with a step of 6 creates chunk 1 only.
    for (int32_t chunk = old / FObjectExpandCount; chunk < capacity / FObjectExpandCount; ++chunk) {
      auto words = std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(FObjectExpandCount));
      for (int32_t i = 0; i < FObjectExpandCount; ++i) words[static_cast<size_t>(i)].store(0);
      FObjectLocks[static_cast<size_t>(chunk)] = std::move(words);
    }
  }
  // Published after the chunks, so that a locker that sees the capacity sees its lock words.
  FObjectCapacity.store(capacity, std::memory_order_release);
}

void TZDBHandleObjects::SetObjectAt(int32_t Index, TZDBHandleObject* HandleObject, bool FreeOld) {
  TZDBHandleObject* old = nullptr;
  if (HandleObject != nullptr) {
    // Read before SetNumObjects raises the count: a slot at or above the old count has never held
    // an object.
    if (Index < GetNumObjects()) old = FObjects[static_cast<size_t>(Index)];
    SetNumObjects(Index + 1);
    FObjects[static_cast<size_t>(Index)] = HandleObject;
  } else if (Index < GetNumObjects()) {
    old = FObjects[static_cast<size_t>(Index)];
    FObjects[static_cast<size_t>(Index)] = nullptr;
  }
  // Freed last, and never the object just stored.
  if (FreeOld && old != nullptr && old != HandleObject) delete old;
}

}  // namespace zdb
