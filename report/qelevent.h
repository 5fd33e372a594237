#pragma once
// A manual-reset event of the library's threads: once set it lets every waiter through until reset.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qel {

class TManualEvent {
 public:
  explicit TManualEvent(bool Set = false) : FSet(Set) {}
  void Set() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FSet = true;
    }
    FChanged.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(FLock);
    FSet = false;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSet;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FSet; });
  }
  // True when the event is set within TimeoutMs.
  bool WaitFor(uint32_t TimeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return FSet; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet;  // guarded by FLock
};

}  // namespace qel
