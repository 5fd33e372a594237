#pragma once
// Last-in, first-out containers: an owning stack of objects (pending requests, nested trigger
// states) and a thread-safe pool of idle threads that a server reuses for its next client.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/zdbcommon_thread.h"

namespace zdb {

// An owning stack. The objects on it are freed with it, from the top down; Pop hands the top
// object over to the caller. No lock of its own.
// Invariant: FObjects.size() is the capacity, a multiple of GetExpandCount() and at least Count;
// the slots from Count up are empty.
template <class T>
class TZDBObjectStack {
 public:
  TZDBObjectStack() = default;
  virtual ~TZDBObjectStack() { FreeAll(); }
  TZDBObjectStack(const TZDBObjectStack&) = delete;
  TZDBObjectStack& operator=(const TZDBObjectStack&) = delete;

  // Value becomes the top; the stack owns it.
  void Push(std::unique_ptr<T> Value) {
    EnsureCapacity(FCount + 1);
    FObjects[static_cast<size_t>(FCount)] = std::move(Value);
    ++FCount;
  }
  // Removes and gives the top object; nullptr when empty.
  std::unique_ptr<T> Pop() {
    if (FCount == 0) return nullptr;
    --FCount;
    return std::move(FObjects[static_cast<size_t>(FCount)]);
  }
  // The top object, still on the stack; nullptr when empty.
  T* Peek() const { return FCount == 0 ? nullptr : FObjects[static_cast<size_t>(FCount - 1)].get(); }

  int32_t GetCount() const { return FCount; }
  int32_t GetCapacity() const { return static_cast<int32_t>(FObjects.size()); }

  // Frees every object on the stack, from the top down.
  void FreeAll() {
    while (FCount > 0) {
      --FCount;
      FObjects[static_cast<size_t>(FCount)].reset();
    }
  }

 protected:
  // The step by which the array grows.
  virtual int32_t GetExpandCount() const { return 128; }

 private:
  void EnsureCapacity(int32_t Value) {
    if (Value <= GetCapacity()) return;
    FObjects.resize(static_cast<size_t>(RoundUpToMultiple(Value, GetExpandCount())));
  }

  int32_t FCount = 0;
  std::vector<std::unique_ptr<T>> FObjects;
};

// A pool of parked idle threads. Every operation holds the pool's critical section for its whole
// duration, Clear included while it waits for each thread to end: a thread that is ending must not
// call back into the same pool. A parked thread must wake and end on its own Terminate, since Clear
// relies on Terminate followed by WaitFor.
class TZDBThreadStack {
 public:
  TZDBThreadStack();
  virtual ~TZDBThreadStack();
  TZDBThreadStack(const TZDBThreadStack&) = delete;
  TZDBThreadStack& operator=(const TZDBThreadStack&) = delete;

  // Parks an idle thread; the pool owns it.
  void Push(std::unique_ptr<TZDBThread> Value);
  // Takes the most recently parked thread; nullptr when none.
  std::unique_ptr<TZDBThread> Pop();
  int32_t GetCount() const;
  // Ends and frees every parked thread.
  void Clear();

 private:
  std::unique_ptr<TZDBCriticalSection> FSection;
  std::unique_ptr<TZDBObjectStack<TZDBThread>> FStack;
};

}  // namespace zdb
